// The studio's engine configuration commands on a real window:
// - a change notified by the alarm or historian dialog reaches the engine at once and marks
//   the project changed; a dialog closed without a change leaves it untouched;
// - recipes come back from the engine into the project;
// - the export destination asks for Excel for an "xlsx" profile (any case), else CSV;
// - the project resolution scales the normal screens and reports both factors; the runtime
//   settings accepted unchanged move nothing and still mark the project changed.
#include <QComboBox>
#include <QLocale>
#include <QStatusBar>

#include "core/hmi_object.h"
#include "core/hmi_project.h"
#include "core/screen.h"
#include "core/tag_store.h"
#include "stage4/alarm_engine.h"
#include "stage4/export_manager.h"
#include "stage4/export_profile.h"
#include "stage4/historian_engine.h"
#include "stage4/integration_manager.h"
#include "stage4/model/alarm_model.h"
#include "stage4/stage4_services.h"
#include "stage4/ui/active_alarm_panel.h"
#include "stage4/ui/alarm_dialogs.h"
#include "stage4/ui/historian_dialogs.h"
#include "stage5/recipe_engine.h"
#include "tests/designer/studio/window/studio_window_env.h"

namespace orva::test {
namespace {

using StudioEngines = StudioWindowTest;

TEST_F(StudioEngines, AlarmAndHistorianChangesReachTheEnginesAtOnce) {
    auto window = make_window();
    window->tags->add("Nivel", "", "REAL");
    // Adding a tag through the table must not set the mark by itself, or the later checks on dirty
    // would say nothing about the dialogs.
    ASSERT_FALSE(window->dirty);

    // Closed without a change: nothing moves.
    dialogs.reject("AlarmManagerDialog");
    window->open_alarm_manager();
    EXPECT_FALSE(window->dirty);
    EXPECT_EQ(window->stage4->alarm_engine->definitions().size(), 0u);

    dialogs.on("AlarmManagerDialog", [&](QDialog& dialog) {
        Json alarm = normalize_alarm(Json{{"alarm_id", "ALM_A"}, {"name", "Nivel alto"}, {"tag", "Nivel"},
                                          {"condition", "HIGH"}, {"threshold", 80}});
        // changed() carries no argument, so the window can pick up the alarm only from the
        // project. The push therefore has to come before the signal; the other way round the
        // engine would still count 0 definitions.
        window->project->alarms.push_back(alarm);
        Q_EMIT static_cast<AlarmManagerDialog&>(dialog).changed();
        // The engine has it while the dialog is still open.
        EXPECT_EQ(window->stage4->alarm_engine->definitions().size(), 1u);
        return int(QDialog::Accepted);
    });
    window->open_alarm_manager();
    EXPECT_TRUE(window->dirty);
    // Fatal on purpose: the next line indexes element 0, which needs the list to hold an alarm.
    ASSERT_EQ(window->stage4->alarm_engine->definitions().size(), 1u);
    EXPECT_EQ(window->stage4->alarm_engine->definitions()[0]["alarm_id"], "ALM_A");

    dialogs.on("HistorianManagerDialog", [&](QDialog& dialog) {
        window->project->historian_tags["Nivel"] = Json{{"enabled", true}, {"mode", "PERIODIC"}, {"sample_ms", 1000}};
        Q_EMIT static_cast<HistorianManagerDialog&>(dialog).changed();
        return int(QDialog::Accepted);
    });
    window->open_historian_manager();
    const Json configs = window->stage4->historian_engine->configs();
    ASSERT_EQ(configs.size(), 1u);
    // Rejected runs are recorded too, which is why AlarmManagerDialog appears twice for its two
    // opens.
    EXPECT_EQ(dialogs.runs, (QStringList{"AlarmManagerDialog", "AlarmManagerDialog", "HistorianManagerDialog"}));
}

// Each row opens its dialog twice, first closed without a change, then with an edit and a
// notification. Rows whose reached returns true outright test only the change mark; the export and
// connector rows also count what their engine holds.
TEST_F(StudioEngines, EveryDialogsChangeMarksTheProjectAndReachesItsEngine) {
    auto window = make_window();
    struct Row {
        const char* dialog;
        std::function<void()> open;
        std::function<void()> edit;     // what the dialog changed before it notified
        std::function<bool()> reached;  // the engine has it
    };
    const std::vector<Row> rows{
        {"SecurityManagerDialog", [&] { window->open_security_manager(); }, [] {}, [] { return true; }},
        {"RecipeManagerDialog", [&] { window->open_recipe_manager(); }, [] {}, [] { return true; }},
        {"AuditTrailDialog", [&] { window->open_audit_trail(); }, [] {}, [] { return true; }},
        {"ExportProfilesDialog", [&] { window->open_export_profiles(); },
         [&] {
             // The whole array is replaced rather than extended, so the engine must report exactly
             // one profile whatever the project held before. The connector row works the same way.
             window->project->export_profiles =
                 Json::array({normalize_export_profile(Json{{"profile_id", "EXP_A"}, {"name", "Turno"}})});
         },
         [&] { return window->stage4->export_manager->profiles().size() == 1u; }},
        {"ConnectorsDialog", [&] { window->open_data_connectors(); },
         [&] {
             window->project->data_connectors =
                 Json::array({Json{{"connector_id", "CON_A"}, {"name", "API"}, {"type", "REST"}}});
         },
         [&] { return window->stage4->integration_manager->connectors().size() == 1u; }}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.dialog);
        // The previous row ends with the mark set, so it is cleared here to let the rejected open
        // be judged on its own.
        window->dirty = false;
        dialogs.reject(row.dialog);
        row.open();
        EXPECT_FALSE(window->dirty);
        // Registered under the same name as the reject above, this handler takes over for the
        // second open.
        dialogs.on(row.dialog, [&](QDialog& dialog) {
            row.edit();
            // The rows have different dialog classes, so the signal is raised by name through Qt's
            // meta-object system instead of a cast per class. invokeMethod returns false when the
            // class has no such method, so a renamed signal fails here.
            EXPECT_TRUE(QMetaObject::invokeMethod(&dialog, "changed"));
            return int(QDialog::Accepted);
        });
        row.open();
        EXPECT_TRUE(window->dirty);
        EXPECT_TRUE(row.reached());
    }
}

TEST_F(StudioEngines, ExportDestinationFilterFollowsTheProfileFormat) {
    auto window = make_window();
    struct Row {
        Json profile;
        const char* filter;
    };
    // The empty object covers a profile with no format at all, which falls back to CSV just as
    // "csv" does.
    for (const Row& row : {Row{Json{{"format", "xlsx"}}, "Excel (*.xlsx)"}, Row{Json{{"format", "XLSX"}}, "Excel (*.xlsx)"},
                           Row{Json{{"format", "csv"}}, "CSV (*.csv)"}, Row{Json::object(), "CSV (*.csv)"}}) {
        // A queued path answers one prompt, so the queue is filled again on every turn.
        prompts.paths = {"/x/out"};
        // The chosen path comes back exactly as typed: "/x/out" gains no extension at this stage,
        // even for an Excel profile.
        EXPECT_EQ(window->_select_export_path(row.profile, "datos.xlsx"), "/x/out");
        EXPECT_EQ(prompts.save_filters.back(), row.filter);
        EXPECT_EQ(prompts.calls.back().title, "Seleccionar destino de exportación");
        EXPECT_EQ(prompts.calls.back().text, "datos.xlsx");
    }
    // The tag table's exports ask through the same prompt.
    prompts.paths = {"/x/tabla"};
    EXPECT_EQ(window->tags->export_path_selector()(Json{{"format", "XLSX"}}, "t.xlsx"), "/x/tabla");
}

TEST_F(StudioEngines, ResolutionScalesTheNormalScreensAndReportsTheFactors) {
    auto window = make_window();
    window->project->set_target_size(1280, 720);
    window->load_screen(window->current_screen);
    HmiObject button("button");
    button.set("x", 100);
    button.set("y", 40);
    button.set("width", 200);
    button.set("height", 60);
    window->add_object(button);
    // The checks below read the screen from project->screens, not from the editor, so the new
    // button is saved there before the resolution changes.
    window->save_current_screen();

    // Applying the size the project already has returns false; only the real change on the next
    // line returns true and scales.
    EXPECT_FALSE(window->_apply_project_target_size(1280, 720));
    EXPECT_TRUE(window->_apply_project_target_size(1920, 1080));
    EXPECT_EQ(window->project->target_size(), (std::pair<std::int64_t, std::int64_t>{1920, 1080}));
    const Screen& screen = window->project->screens.at(window->current_screen);
    EXPECT_EQ(screen.width, 1920);
    ASSERT_EQ(screen.objects.size(), 1u);
    // Both factors are 1920/1280 = 1080/720 = 1.5, so x goes from 100 to 150 and the width from
    // 200 to 300.
    EXPECT_DOUBLE_EQ(screen.objects[0]["x"].get<double>(), 150.0);
    EXPECT_DOUBLE_EQ(screen.objects[0]["width"].get<double>(), 300.0);
    EXPECT_EQ(window->statusBar()->currentMessage(),
              "Resolución actualizada: 1920 × 1080 px · contenido X1.500/Y1.500 · Zazovazir y Runtime");
}

TEST_F(StudioEngines, ResolutionFactorsUseAPointUnderACommaLocale) {
    // A default-constructed QLocale copies the current default, kept here so the process-wide
    // setting can be put back for the tests that follow.
    const QLocale before;
    // Spanish formatting would write the factor as 1,500; the status text must keep 1.500.
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
    auto window = make_window();
    window->project->set_target_size(1280, 720);
    EXPECT_TRUE(window->_apply_project_target_size(1920, 1080));
    QLocale::setDefault(before);
    EXPECT_EQ(window->statusBar()->currentMessage(),
              "Resolución actualizada: 1920 × 1080 px · contenido X1.500/Y1.500 · Zazovazir y Runtime");
}

// Prompts whose file chooser, while open, lets the export timer ask again.
class ReenteringPrompts : public RecordingPrompts {
public:
    std::function<void()> while_open;
    QString save_file(QWidget* parent, const QString& title, const QString& suggested, const QString& filter) override {
        // The hook runs before the base class records the call or takes a path, so the nested
        // request arrives while the outer one is still unanswered.
        if (while_open) {
            auto again = std::move(while_open);
            again();
        }
        return RecordingPrompts::save_file(parent, title, suggested, filter);
    }
};

TEST_F(StudioEngines, TheExportChooserIsNeverOpenedTwice) {
    auto window = make_window();
    ReenteringPrompts reentering;
    // Declared after the prompts object it points to, so it is destroyed first and never outlives
    // it.
    ScopedUiPrompts scope(&reentering);
    // A starting value that differs from the empty result, so the check below can tell a refused
    // request from a hook that never ran.
    QString nested = "not asked";
    reentering.while_open = [&] { nested = window->_select_export_path(Json::object(), "b.csv"); };
    reentering.paths = {"/x/a.csv", "/x/b.csv"};
    // The outer request must get the first queued path. Had the nested one reached the chooser, it
    // would have taken "/x/a.csv" and left "/x/b.csv" to the outer one.
    EXPECT_EQ(window->_select_export_path(Json::object(), "a.csv"), "/x/a.csv");
    EXPECT_EQ(nested, "");
    // One recorded call means the nested request was turned away before any chooser was shown, not
    // merely answered with an empty path.
    EXPECT_EQ(reentering.of("save_file").size(), 1u);
    // Closed again: the next export asks.
    EXPECT_EQ(window->_select_export_path(Json::object(), "b.csv"), "/x/b.csv");
}

TEST_F(StudioEngines, AfterAnOpenTheTagTableAndAlarmPanelFollowTheNewEngines) {
    auto window = make_window();
    const AlarmEngine* first = window->stage4->alarm_engine;
    ASSERT_TRUE(window->open_project_path(example_copy()));
    const AlarmEngine* opened = window->stage4->alarm_engine;
    // Without this, two null pointers would compare equal below and the test would pass with no
    // engine at all.
    ASSERT_NE(opened, nullptr);
    // The table knows the engine only as an AlarmSource. Converting the engine pointer to that
    // base first makes both sides the same type and the same subobject address.
    EXPECT_EQ(window->tags->alarm_source(), static_cast<const AlarmSource*>(opened));
    EXPECT_EQ(window->alarm_panel->source(), opened);
    (void)first;
}

TEST_F(StudioEngines, RuntimeSettingsAcceptedUnchangedMoveNothingButMarkTheProject) {
    auto window = make_window();
    // Saving first puts whatever the save itself writes into the snapshot, so a later difference
    // can come only from the dialog.
    window->save_current_screen();
    const Json before = window->project->to_dict()["screens"];
    dialogs.accept("RuntimeSettingsDialog");
    // This command opens the same RuntimeSettingsDialog as open_runtime_settings below, so between
    // them the two halves of the test cover both entry points.
    window->open_project_resolution();
    EXPECT_TRUE(window->dirty);
    EXPECT_EQ(window->project->to_dict()["screens"], before);
    EXPECT_TRUE(window->project->runtime_settings.is_object());

    // Cancelled: nothing, not even the change mark.
    auto other = make_window();
    // A second window is used because the first already carries the change mark.
    dialogs.reject("RuntimeSettingsDialog");
    other->open_runtime_settings();
    EXPECT_FALSE(other->dirty);
}

}  // namespace
}  // namespace orva::test
