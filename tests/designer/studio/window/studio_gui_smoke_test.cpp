// The studio GUI smoke test. Proves:
// - in process with the real ComponentGalleryDialog on a fixture catalogue (table): 100
//   valid rows pass with 0 and items 100; 99 valid rows and 1 invalid give gallery_open
//   {FAIL, 99}, "gallery_open:too_few_items" and 2; the dialog is drawn to a review picture
//   and parented to the studio window;
// - a window factory that throws leaves checks empty, records "gui_smoke:exception" with
//   its kind and at most 12 trace lines and still writes the report (2); an output folder
//   that cannot be made is 3; settings the window writes as it closes land in a scope of
//   their own, and an unsaved-changes question is answered "No guardar";
// - the real program under a 60 s limit on the committed library: 0, at least 100 items,
//   the smoke test winning over "--release-selftest", the engineer's settings folder as it was.
#include <QDialog>
#include <QDirIterator>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>

#include <map>
#include <vector>

#include "core/base/atomic_file.h"
#include "core/base/errors.h"
#include "core/base/json.h"
#include "core/base/resource_paths.h"
#include "gallery/image_library.h"
#include "studio_release_diagnostics.h"
#include "tests/designer/studio/window/studio_window_env.h"
#include "tests/support/die_with_test.h"

namespace orva::test {
namespace {

Json json_file(const std::string& path) {
    const auto bytes = read_file_bytes(path);
    return bytes ? parse_json(*bytes) : Json();
}

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// The real gallery, drawn to a review picture, noting whether its parent is the studio window.
GalleryOpener pictured_gallery(const QString& picture, bool* studio_parent = nullptr) {
    return [picture, studio_parent](QWidget* parent) {
        if (studio_parent) *studio_parent = dynamic_cast<StudioWindow*>(parent) != nullptr;
        OpenedGallery opened = open_component_gallery(parent);
        opened.dialog->resize(900, 640);
        save_snapshot(opened.dialog, QStringLiteral("selftest/") + picture);
        return opened;
    };
}

// An application root whose built-in catalogue holds the first `valid` rows of the committed
// one and `invalid` rows without a label; everything else links to the committed assets.
class FixtureLibrary {
public:
    FixtureLibrary(int valid, int invalid) {
        const QString source = QStringLiteral(ORVA_SOURCE_ROOT "/assets");
        const QString assets = QString::fromStdString(root_.file("assets"));
        QDir().mkpath(assets + "/industrial_library_pro");
        for (const QString& entry : QDir(source).entryList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot))
            if (entry != "industrial_library_pro") QFile::link(source + '/' + entry, assets + '/' + entry);
        for (const char* folder : {"png", "thumbs"})
            QFile::link(source + "/industrial_library_pro/" + folder, assets + "/industrial_library_pro/" + folder);
        const Json committed = parse_json(read_file_checked((source + "/industrial_library_pro/builtin_gallery.json").toStdString()));
        Json items = Json::array();
        for (int i = 0; i < valid; ++i) items.push_back(committed["items"].at(static_cast<std::size_t>(i)));
        for (int i = 0; i < invalid; ++i) items.push_back(Json{{"id", "sin_label_" + std::to_string(i)}, {"locked", true}});
        write_file_direct((assets + "/industrial_library_pro/builtin_gallery.json").toStdString(),
                          pretty_json(Json{{"items", items}}));
        set_executable_dir_for_tests(root_.path());
        clear_gallery_cache();
    }
    ~FixtureLibrary() {
        set_executable_dir_for_tests(QStringLiteral(ORVA_SNAPSHOT_DIR "/../studio_app_root").toStdString());
        clear_gallery_cache();
    }

private:
    TempDir root_;
};

// Writes a setting when it closes, as the workspace layout save does.
class SavingWindow : public QWidget {
protected:
    void closeEvent(QCloseEvent* event) override {
        QSettings(QStringLiteral("ORVA Control"), QStringLiteral("ORVA HMI Zazovazir")).setValue("layout", "nunca");
        QWidget::closeEvent(event);
    }
};

// Asks the unsaved-changes question as it closes and keeps the answer.
class AskingWindow : public QWidget {
public:
    explicit AskingWindow(QString* answer) : answer_(answer) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        const QStringList buttons = {QStringLiteral("Guardar"), QStringLiteral("No guardar"), QStringLiteral("Cancelar")};
        const int chosen = ui_prompts().choice(this, QStringLiteral("Cambios sin guardar"), QStringLiteral("¿Guardar?"),
                                               buttons, 0);
        *answer_ = chosen >= 0 ? buttons.at(chosen) : QString();
        QWidget::closeEvent(event);
    }

private:
    QString* answer_;
};

class StudioGuiSmoke : public StudioWindowTest {
protected:
    ~StudioGuiSmoke() override { set_gallery_opener({}); }
    std::string report_path() const { return app_root_.file("out/g.json"); }
    Json run(int expected_code, const StudioSmokeWindowFactory& factory = {}) {
        EXPECT_EQ(run_release_gui_smoke(report_path(), factory), expected_code);
        return json_file(report_path());
    }
};

TEST_F(StudioGuiSmoke, RealGalleryCountsTheValidBuiltInRows) {
    struct Case {
        int valid;
        int invalid;
        int code;
        const char* status;
    };
    for (const Case& c : std::vector<Case>{{100, 0, 0, "PASS"}, {99, 1, 2, "FAIL"}}) {
        SCOPED_TRACE(c.valid);
        const FixtureLibrary library(c.valid, c.invalid);
        bool studio_parent = false;
        set_gallery_opener(pictured_gallery(QStringLiteral("studio_gui_smoke_gallery_%1").arg(c.valid), &studio_parent));
        const Json report = run(c.code);
        EXPECT_EQ(keys_of(report), (std::vector<std::string>{"product", "version", "timestamp_utc", "checks", "errors",
                                                              "result"}))
            << report.dump();
        EXPECT_EQ(report["product"], "ORVA HMI Zazovazir");
        EXPECT_EQ(report["checks"], (Json{{"studio_window", "PASS"},
                                          {"gallery_open", {{"status", c.status}, {"items", c.valid}}}}));
        EXPECT_EQ(report["errors"], c.code == 0 ? Json::array() : Json::array({"gallery_open:too_few_items"}));
        EXPECT_TRUE(studio_parent);
    }
}

TEST_F(StudioGuiSmoke, WindowFactoryThatThrowsStillWritesTheReport) {
    const Json report = run(2, []() -> std::unique_ptr<QWidget> { throw TypeError("sin ventana"); });
    EXPECT_EQ(keys_of(report), (std::vector<std::string>{"product", "version", "timestamp_utc", "checks", "errors",
                                                          "exception", "traceback", "result"}));
    EXPECT_EQ(report["checks"], Json::object());
    EXPECT_EQ(report["errors"], Json::array({"gui_smoke:exception"}));
    EXPECT_EQ(report["exception"], "TypeError: sin ventana");
    const std::string trace = report["traceback"];
    EXPECT_LE(std::count(trace.begin(), trace.end(), '\n') + 1, 12);
    EXPECT_EQ(report["result"], "FAIL");
}

TEST_F(StudioGuiSmoke, UnwritableOutputIsThree) {
    EXPECT_EQ(run_release_gui_smoke(std::string("/proc/x/g.json")), 3);
}

TEST_F(StudioGuiSmoke, SettingsWrittenOnCloseStayInTheirOwnScope) {
    QSettings settings(QStringLiteral("ORVA Control"), QStringLiteral("ORVA HMI Zazovazir"));
    settings.remove("layout");
    settings.sync();
    run(0, [] { return std::make_unique<SavingWindow>(); });
    settings.sync();
    EXPECT_FALSE(settings.contains("layout"));
    // The standard scope is back for what follows.
    QSettings after(QStringLiteral("ORVA Control"), QStringLiteral("ORVA HMI Zazovazir"));
    EXPECT_EQ(after.fileName(), settings.fileName());
}

TEST_F(StudioGuiSmoke, UnsavedChangesQuestionIsAnsweredNoGuardar) {
    QString answer;
    run(0, [&answer] { return std::make_unique<AskingWindow>(&answer); });
    EXPECT_EQ(answer, QStringLiteral("No guardar"));
    EXPECT_TRUE(prompts.of("choice").empty());  // the smoke test's own prompts answered
}

// ---- the real program --------------------------------------------------------------------------

std::map<QString, QByteArray> folder_contents(const QString& folder) {
    std::map<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) out[path] = file.readAll();
    }
    return out;
}

TEST_F(StudioGuiSmoke, ProgramWritesItsReportAndLeavesTheSettings) {
    const QString config = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    ASSERT_FALSE(config.isEmpty());
    QSettings(QStringLiteral("ORVA Control"), QStringLiteral("ORVA HMI Zazovazir")).setValue("layout", "del ingeniero");
    const auto before = folder_contents(config);
    ASSERT_FALSE(before.empty());
    const QString out = QString::fromStdString(app_root_.file("prog/g.json"));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(environment);
    die_with_test(process);
    process.start(QStringLiteral("timeout"), {"60", QStringLiteral(ORVA_STUDIO_BIN), "--release-selftest", "--release-gui-smoke",
                                              "--output", out});
    ASSERT_TRUE(process.waitForFinished(90000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const Json report = json_file(out.toStdString());
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(keys_of(report).front(), "product");
    EXPECT_EQ(keys_of(report).back(), "result");
    EXPECT_EQ(report["checks"]["studio_window"], "PASS");
    EXPECT_EQ(report["checks"]["gallery_open"]["status"], "PASS");
    EXPECT_GE(report["checks"]["gallery_open"]["items"].get<int>(), GALLERY_MIN_ITEMS);
    EXPECT_EQ(report["result"], "PASS");
    EXPECT_EQ(folder_contents(config), before);
}

}  // namespace
}  // namespace orva::test
