#include "tests/e2e/studio_hand.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QSettings>

#include <stdexcept>

#include "comm/model/device_config.h"
#include "core/base/resource_paths.h"
#include "core/base/strings.h"
#include "core/hmi_object.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/form_kit.h"
#include "designer/hmi_scene.h"
#include "designer/studio/studio_style.h"
#ifdef ORVA_E2E_STUDIO_LIFECYCLE
#include "designer/studio/new_project_wizard.h"
#endif
#include "designer/studio/studio_window.h"
#include "stage7/ui/publish_dialog.h"
#include "tests/support/gui/gui_events.h"
#include "tests/support/gui/snapshots.h"
#include "widgets/model/widget_registry.h"

namespace orva::e2e {

namespace {

HmiObject widget(const std::string& kind) {
    const auto spec = registry().get(kind);
    return spec ? spec->make() : HmiObject(kind);
}

// A library object dropped at a point of the canvas, at a size of the engineer's choice.
void drop(StudioWindow& w, HmiObject object, double x, double y, double width, double height) {
    object.set("x", x);
    object.set("y", y);
    object.set("width", width);
    object.set("height", height);
    w.scene->add_object(std::move(object));
}

// The field a form row labels `label` (as the engineer finds it), or nullptr.
QWidget* field(QWidget& dialog, const QString& label) {
    for (QLabel* text : dialog.findChildren<QLabel*>())
        if (text->text() == label && text->buddy()) return text->buddy();
    return nullptr;
}

}  // namespace

StudioHand::StudioHand(const std::string& folder, const std::string& pictures)
    : folder_(folder), pictures_(qs(pictures)) {
    QDir old(test::snapshot_path(pictures_ + QStringLiteral("/x")).section(QLatin1Char('/'), 0, -2));
    for (const QString& name : old.entryList({QStringLiteral("*.png")}, QDir::Files)) old.remove(name);
    static const bool themed = apply_app_theme(*qApp);
    (void)themed;
    // The studio program's names, under which it keeps its settings.
    QApplication::setApplicationName(QStringLiteral("ORVA HMI Zazovazir"));
    QApplication::setOrganizationName(QStringLiteral("ORVA Control"));
    const QString root = qs(folder);
    const QString config = root + "/config";
    QDir().mkpath(config);
    env_.set("XDG_CONFIG_HOME", u8(config));
    env_.set("LOCALAPPDATA", folder + "/localappdata");
    QDir().mkpath(root + "/localappdata");
    // Qt reads XDG_CONFIG_HOME once per process.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
    // The studio's icons come from the assets beside the program.
    const QString app = root + "/app";
    QDir().mkpath(app + "/plugins/widgets");
    if (!QFileInfo::exists(app + "/assets")) QFile::link(QStringLiteral(ORVA_SOURCE_ROOT "/assets"), app + "/assets");
    set_executable_dir_for_tests(u8(app));
    prompts.answer_question = true;
    window_ = std::make_unique<StudioWindow>();
    window_->resize(1780, 1000);
    window_->show();
    test::wait_ms(50);
}

StudioHand::~StudioHand() {
    if (window_) {
        window_->dirty = false;  // no unsaved-changes prompt on the way out
        window_->close();
        window_.reset();
    }
    set_executable_dir_for_tests({});
}

QString StudioHand::picture_name(const std::string& step) {
    return QStringLiteral("%1/%2-%3").arg(pictures_).arg(++picture_, 2, 10, QLatin1Char('0')).arg(qs(step));
}

void StudioHand::shot(const std::string& step) {
    test::wait_ms(30);
    test::save_snapshot(window_.get(), picture_name(step));
}

std::string StudioHand::boxes() const {
    std::string out;
    for (const auto& call : prompts.calls) out += u8(call.kind + ": " + call.title + ": " + call.text) + "\n";
    return out;
}

// ---- the plant project ------------------------------------------------------------------------

#ifdef ORVA_E2E_STUDIO_LIFECYCLE
void StudioHand::new_project(const std::string& name) {
    // Ctrl+N: the wizard's five pages with the name and the file typed, the rest as proposed.
    const QString file = qs(folder_ + "/planta_e2e.ruzi");
    dialogs.on(QStringLiteral("NewProjectWizard"), [this, name, file](QDialog& dialog) {
        auto* wizard = qobject_cast<NewProjectWizard*>(&dialog);
        if (!wizard) return int(QDialog::Rejected);
        wizard->show();
        wizard->name_edit->setText(qs(name));
        wizard->open_devices_check->setChecked(false);
        wizard->open_tags_check->setChecked(false);
        wizard->file_edit->setText(file);
        for (int page = 1; page <= 5; ++page) {
            test::wait_ms(30);
            test::save_snapshot(wizard, picture_name("wizard-page-" + std::to_string(page)));
            if (page < 5) wizard->next();
        }
        if (!wizard->validateCurrentPage()) return int(QDialog::Rejected);
        wizard->accept();
        return wizard->result();
    });
    EXPECT_TRUE(window_->new_project()) << boxes();
    EXPECT_EQ(window_->project->name, name);
    shot("new-project");
}
#else
void StudioHand::new_project(const std::string& name) {
    // Without the wizard: the studio's own blank project, named.
    StudioWindow& w = *window_;
    w.project->new_project();
    w.project->name = name;
    w._reset_screen_tabs();
    w.load_screen("Principal");
    w.reset_undo_history();
    w._stage4_reconfigure();
    w.mark_dirty();
    shot("new-project");
}
#endif

void StudioHand::add_modbus_device(int port) {
    DeviceConfig plc;
    plc.device_id = "DEV_PLC";
    plc.name = "PLC Planta";
    plc.driver = "MODBUS_TCP";
    plc.poll_ms = 100;
    plc.reconnect_ms = 200;
    plc.timeout_s = 0.5;
    plc.params = Json{{"host", "127.0.0.1"}, {"port", port}, {"retries", 0}};
    window_->project->add_device(plc);
    window_->_communication_configuration_changed();
    window_->mark_dirty();
    shot("device");
}

void StudioHand::add_tags() {
    TagStore& tags = *window_->tags;
    tags.add("Contador", "HR:0", "INT16", "MODBUS_TCP", 0, "Contador de ciclos", "DEV_PLC", 100, true);
    tags.add("Nivel", "HR:1", "INT16", "MODBUS_TCP", 0, "Nivel del tanque", "DEV_PLC", 100, false);
    tags.add("Modo", "", "INT", "SIM", 1, "Modo de operación");
    window_->mark_dirty();
    shot("tags");
}

void StudioHand::lay_out_screens() {
    StudioWindow& w = *window_;
    w.change_screen("Principal");
    HmiObject title = widget("text");
    title.set("text", "Planta E2E");
    title.set("font_size", 24);
    drop(w, title, 60, 40, 420, 50);
    HmiObject level = widget("numeric_display");
    level.set("tag", "Nivel");
    drop(w, level, 60, 130, 220, 80);
    HmiObject step = widget("button");
    step.set("text", "CONTAR");
    step.set("tag", "Contador");
    step.ref("events")["on_click"] = Json::array({Json{{"type", "INCREMENT"}, {"tag", "Contador"}, {"value", 1}}});
    drop(w, step, 320, 140, 180, 60);
    HmiObject go = widget("button");
    go.set("text", "DETALLE");
    go.ref("events")["on_click"] = Json::array({Json{{"type", "CHANGE_SCREEN"}, {"screen", "Detalle"}}});
    drop(w, go, 540, 140, 180, 60);
    w.mark_dirty();
    shot("principal");
    prompts.text_answers.push_back(QStringLiteral("Detalle"));
    w.add_screen();
    HmiObject back = widget("button");
    back.set("text", "VOLVER");
    back.ref("events")["on_click"] = Json::array({Json{{"type", "CHANGE_SCREEN"}, {"screen", "Principal"}}});
    drop(w, back, 60, 40, 180, 60);
    w.mark_dirty();
    shot("detalle");
    w.change_screen("Principal");
}

void StudioHand::add_schedule() {
    HmiProject& p = *window_->project;
    p.scheduler_settings = Json{{"enabled", true}, {"tick_ms", 100}};
    p.schedules = Json::array({Json{{"schedule_id", "SCH_E2E0000001"},
                                    {"name", "Avance del contador"},
                                    {"enabled", true},
                                    {"mode", "INTERVAL"},
                                    {"interval_seconds", 1},
                                    {"actions", Json::array({Json{{"type", "INCREMENT"}, {"tag", "Contador"}, {"value", 1}}})}}});
    window_->mark_dirty();
    shot("schedule");
}

void StudioHand::add_data_services() {
    HmiProject& p = *window_->project;
    p.alarms = Json::array({Json{{"alarm_id", "ALM_NIVEL_ALTO"},
                                 {"name", "Nivel alto"},
                                 {"tag", "Nivel"},
                                 {"condition", "HIGH"},
                                 {"threshold", 40},
                                 {"priority", "HIGH"},
                                 {"message", "Nivel del tanque alto"},
                                 {"ack_required", true}}});
    p.historian_tags = Json{{"Contador", Json{{"enabled", true}, {"mode", "PERIODIC"}, {"sample_ms", 500}}}};
    p.audit_settings = Json{{"enabled", true}, {"log_all_actions", true}};
    window_->_alarm_config_changed();
    window_->_historian_config_changed();
    window_->mark_dirty();
    shot("data-services");
}

void StudioHand::service_mode(int port) {
    // The runtime settings dialog: "Modo comunicación", "Host IPC" and "Puerto IPC".
    dialogs.on(QStringLiteral("RuntimeSettingsDialog"), [this, port](QDialog& dialog) {
        auto* mode = qobject_cast<KeyedCombo*>(field(dialog, QStringLiteral("Modo comunicación")));
        auto* host = qobject_cast<QLineEdit*>(field(dialog, QStringLiteral("Host IPC")));
        auto* service_port = qobject_cast<QSpinBox*>(field(dialog, QStringLiteral("Puerto IPC")));
        if (!mode || !host || !service_port) {
            ADD_FAILURE() << "the runtime settings dialog has no service-mode fields";
            return int(QDialog::Rejected);
        }
        mode->select_key(QStringLiteral("service"));
        host->setText(QStringLiteral("127.0.0.1"));
        service_port->setValue(port);
        dialog.show();
        test::wait_ms(30);
        test::save_snapshot(&dialog, picture_name("runtime-settings"));
        dialog.accept();
        return dialog.result();
    });
    window_->open_runtime_settings();
    const Json& settings = window_->project->runtime_settings;
    EXPECT_EQ(settings.value("comm_mode", Json("")), Json("service")) << settings.dump();
    EXPECT_EQ(settings.value("service_port", Json(0)), Json(port)) << settings.dump();
    shot("service-mode");
}

void StudioHand::make_plant_project(const PlantPorts& ports) {
    new_project("Planta E2E");
    add_modbus_device(ports.plant);
    add_tags();
    lay_out_screens();
    add_schedule();
    add_data_services();
    service_mode(ports.service);
}

void StudioHand::edit_principal(const std::string& caption) {
    StudioWindow& w = *window_;
    w.change_screen("Principal");
    HmiObject note = widget("text");
    note.set("text", caption);
    note.set("font_size", 18);
    drop(w, note, 60, 240, 420, 40);
    w.mark_dirty();
    shot("edit-principal");
}

// ---- F7 and publish -------------------------------------------------------------------------------

int StudioHand::compile() {
    const auto result = window_->compile_project();
    shot("compile");
    return result ? static_cast<int>(result->errors()) : -1;
}

std::optional<std::string> StudioHand::publish(const std::string& destination, const std::string& version) {
    QFile::remove(qs(destination));
    dialogs.on(QStringLiteral("PublishRuntimeDialog"), [this, destination, version](QDialog& dialog) {
        auto* publish = qobject_cast<PublishRuntimeDialog*>(&dialog);
        if (!publish) return int(QDialog::Rejected);
        publish->version_edit->setText(qs(version));
        publish->output_edit->setText(qs(destination));
        publish->show();
        test::wait_ms(30);
        test::save_snapshot(publish, picture_name("publish-dialog-" + version));
        publish->validate_accept();
        return publish->result() == QDialog::Accepted ? int(QDialog::Accepted) : int(QDialog::Rejected);
    });
    window_->publish_runtime_package();
    test::wait_ms(30);
    shot("published-" + version);
    if (!QFileInfo::exists(qs(destination))) return std::nullopt;
    return destination;
}

std::string StudioHand::save(const std::string& path) {
#ifdef ORVA_E2E_STUDIO_LIFECYCLE
    // Save as (Ctrl+Shift+S) to `path`.
    prompts.paths.push_back(qs(path));
    EXPECT_TRUE(window_->save_project(true)) << boxes();
    shot("saved");
    return window_->project->current_file.value_or(std::string());
#else
    const std::string written = window_->project->save(path);
    window_->dirty = false;
    window_->update_title();
    shot("saved");
    return written;
#endif
}

}  // namespace orva::e2e
