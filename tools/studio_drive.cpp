// Test tool: drives one offscreen studio window through steps given as arguments and prints
// one JSON line per step: {"step", "ok", "title", "dirty", "screen", "objects", "boxes",
// "compile", "mode", "online", "file", "zoom", "focus"} (the compile and mode lamps' texts,
// communication running, the project document, the zoom, focus mode).
//   studio_drive [--answer no] STEP...
// Steps: open=PATH, add_screen=NAME, change_screen=NAME, add_object=KIND, undo, redo,
// wait=MS, shot=FILE (a PNG of the window), compile (F7; ok without errors), publish=DEST
// (the publish dialog with its defaults and the destination DEST; ok when DEST exists
// afterwards), online (F6; ok when communication runs), sim_offline (F5; ok when the
// simulator started), sim_stop, save, save_as=PATH, new=PATH (the wizard's defaults, saved
// as PATH), recover (the start-up offer answered "Recuperar proyecto"), recovery_write (a
// forced recovery write), close (the window's close handling; without it the tool ends with
// none), focus (F11), zoom=PCT (the status bar's slider), export_backup=P, export_tags=P,
// export_json=P (the export into P; ok when the file exists afterwards, P with the export's
// extension), resolution=WxH (the project resolution; ok when the display has that size),
// select_all (ok with every object selected), faceplate=NAME (a faceplate from the selection,
// its parameters as proposed; ok when it exists), insert_faceplate=NAME (its parameters at
// their defaults; ok when objects were added).
// Questions are answered Yes, three-button boxes with their default (No / the second button
// with "--answer no"); the name prompt of add_screen gets NAME; save_as and the exports answer
// their PATH, other file choosers are cancelled; feature dialogs other than the publish dialog
// and the wizard are cancelled; every message box counts in "boxes". SIGTERM, SIGINT and SIGHUP
// end it as they end the studio. Runs in the caller's data root (HOME, PROGRAMDATA, LOCALAPPDATA,
// XDG_CONFIG_HOME). Exit 0 when every step ran, 1 when one failed, 2 for a step it does not know.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "comm/communication_manager.h"
#include "core/base/json.h"
#include "core/base/strings.h"
#include "core/hmi_object.h"
#include "core/hmi_project.h"
#include "designer/dialogs/ui_prompts.h"
#include "designer/fonts.h"
#include "designer/hmi_scene.h"
#include "designer/hmi_view.h"
#include "designer/studio/new_project_wizard.h"
#include "designer/studio/studio_dialogs.h"
#include "designer/studio/studio_style.h"
#include "designer/studio/studio_window.h"
#include "platform/process/stop_signals.h"
#include "stage7/ui/publish_dialog.h"
#include "widgets/model/widget_registry.h"

namespace {

using namespace orva;

class DrivePrompts final : public UiPrompts {
public:
    bool yes = true;
    int boxes = 0;
    std::optional<QString> next_text;
    QString next_path;  // the next save chooser's answer
    // Text prompts after next_text answer with the value they propose.
    bool accept_defaults = false;

    void information(QWidget*, const QString&, const QString&) override { ++boxes; }
    void warning(QWidget*, const QString&, const QString&) override { ++boxes; }
    void critical(QWidget*, const QString&, const QString&) override { ++boxes; }
    bool question(QWidget*, const QString&, const QString&) override {
        ++boxes;
        return yes;
    }
    QString save_file(QWidget*, const QString&, const QString&, const QString&) override {
        QString answer = next_path;
        next_path.clear();
        return answer;
    }
    QString open_file(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString folder(QWidget*, const QString&, const QString&) override { return {}; }
    std::optional<QString> item(QWidget*, const QString&, const QString&, const QStringList&, int, bool) override {
        return std::nullopt;
    }
    std::optional<int> integer(QWidget*, const QString&, const QString&, int, int, int) override {
        return std::nullopt;
    }
    QColor color(QWidget*, const QColor&, const QString&) override { return {}; }
    std::optional<double> real(QWidget*, const QString&, const QString&, double, double, double, int) override {
        return std::nullopt;
    }
    std::optional<QString> text(QWidget*, const QString&, const QString&, const QString& value) override {
        std::optional<QString> answer = next_text;
        next_text.reset();
        if (!answer && accept_defaults) return value;
        return answer;
    }
    int choice(QWidget*, const QString&, const QString&, const QStringList&, int default_button) override {
        ++boxes;
        return yes ? default_button : 1;
    }
    QStringList open_files(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
};

// The publish dialog gets the destination of the step, the wizard the file of new=PATH; both
// are accepted, every other feature dialog is cancelled.
class DriveDialogs final : public StudioDialogs {
public:
    QString destination;
    QString wizard_path;
    int run(const QString& name, QDialog& dialog) override {
        if (auto* wizard = qobject_cast<NewProjectWizard*>(&dialog); wizard && name == QStringLiteral("NewProjectWizard")) {
            wizard->file_edit->setText(wizard_path);
            return QDialog::Accepted;
        }
        auto* publish = qobject_cast<PublishRuntimeDialog*>(&dialog);
        if (name != QStringLiteral("PublishRuntimeDialog") || !publish) return QDialog::Rejected;
        publish->output_edit->setText(destination);
        return QDialog::Accepted;
    }
};

void wait_ms(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms && !platform::stop_signalled())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::vector<std::string> steps;
    DrivePrompts prompts;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--answer" && i + 1 < argc) {
            prompts.yes = std::string(argv[++i]) != "no";
            continue;
        }
        steps.push_back(arg);
    }
    static int app_argc = 1;
    static char* app_argv[] = {argv[0], nullptr};
    QApplication app(app_argc, app_argv);
    QApplication::setApplicationName(QStringLiteral("ORVA HMI Zazovazir"));
    QApplication::setOrganizationName(QStringLiteral("ORVA Control"));
    install_font_substitutions();
    apply_app_theme(app);
    set_ui_prompts(&prompts);
    DriveDialogs dialogs;
    set_studio_dialogs(&dialogs);

    int code = 0;
    {
        StudioWindow window;
        window.install_stop_handlers();
        window.show();
        QApplication::processEvents();
        for (const std::string& step : steps) {
            if (platform::stop_signalled()) break;
            const auto eq = step.find('=');
            const std::string name = step.substr(0, eq);
            const std::string value = eq == std::string::npos ? std::string() : step.substr(eq + 1);
            bool ok = true;
            try {
                if (name == "open") {
                    ok = window.open_project_path(qs(value));
                } else if (name == "add_screen") {
                    prompts.next_text = qs(value);
                    window.add_screen();
                } else if (name == "change_screen") {
                    window.change_screen(value);
                    ok = window.current_screen == value;
                } else if (name == "add_object") {
                    const auto spec = registry().get(value);
                    window.add_object(spec ? spec->make() : HmiObject(value));
                } else if (name == "undo") {
                    window.undo();
                } else if (name == "redo") {
                    window.redo();
                } else if (name == "compile") {
                    const auto result = window.compile_project();
                    ok = result && result->errors() == 0;
                } else if (name == "publish") {
                    dialogs.destination = qs(value);
                    QFile::remove(qs(value));
                    window.publish_runtime_package();
                    ok = QFileInfo::exists(qs(value));
                } else if (name == "online") {
                    window.toggle_online();
                    ok = window.comm->running();
                } else if (name == "sim_offline") {
                    window.toggle_offline_simulation();
                    ok = window.simulator_process != nullptr;
                } else if (name == "sim_stop") {
                    window.stop_simulation();
                    ok = window.simulator_process == nullptr;
                } else if (name == "export_backup" || name == "export_tags" || name == "export_json") {
                    const QString extension = name == "export_backup" ? ".zip" : name == "export_tags" ? ".csv" : ".json";
                    QString target = qs(value);
                    if (!target.endsWith(extension, Qt::CaseInsensitive))
                        target = QFileInfo(target).path() + "/" + QFileInfo(target).completeBaseName() + extension;
                    QFile::remove(target);
                    prompts.next_path = qs(value);
                    if (name == "export_backup") window.export_project_backup();
                    else if (name == "export_tags") window.export_tags_definition_csv();
                    else window.export_project_json();
                    ok = QFileInfo::exists(target);
                } else if (name == "resolution") {
                    const auto x = value.find('x');
                    const int width = std::atoi(value.substr(0, x).c_str());
                    const int height = x == std::string::npos ? 0 : std::atoi(value.substr(x + 1).c_str());
                    window._apply_project_target_size(width, height);
                    const auto [now_width, now_height] = window.project->target_size();
                    ok = now_width == width && now_height == height;
                } else if (name == "select_all") {
                    window.scene->select_all_hmi();
                    ok = window.scene->selected_hmi().size() == window.scene->hmi_items().size();
                } else if (name == "faceplate" || name == "insert_faceplate") {
                    prompts.accept_defaults = true;
                    if (name == "faceplate") {
                        prompts.next_text = qs(value);
                        window.create_faceplate_from_selection();
                    }
                    std::string id;
                    for (const Json& row : window.project->faceplates)
                        if (row.value("name", std::string()) == value) id = row.value("faceplate_id", std::string());
                    ok = !id.empty();
                    if (ok && name == "insert_faceplate") {
                        const std::size_t before = window.scene->hmi_items().size();
                        window.insert_faceplate(id);
                        ok = window.scene->hmi_items().size() > before;
                    }
                    prompts.accept_defaults = false;
                    prompts.next_text.reset();
                } else if (name == "wait") {
                    wait_ms(std::atoi(value.c_str()));
                } else if (name == "save") {
                    ok = window.save_project();
                } else if (name == "save_as") {
                    prompts.next_path = qs(value);
                    ok = window.save_project(true);
                } else if (name == "new") {
                    dialogs.wizard_path = qs(value);
                    ok = window.new_project();
                } else if (name == "recover") {
                    ok = window.offer_startup_recovery();
                } else if (name == "recovery_write") {
                    ok = !window._write_recovery_snapshot(true).isEmpty();
                } else if (name == "close") {
                    ok = window.close();
                } else if (name == "focus") {
                    window.toggle_focus_workspace();
                } else if (name == "zoom") {
                    window.zoom_slider->setValue(std::atoi(value.c_str()));
                } else if (name == "shot") {
                    QApplication::processEvents();
                    ok = window.grab().save(qs(value), "PNG");
                } else {
                    std::fprintf(stderr, "studio_drive: unknown step %s\n", step.c_str());
                    code = 2;
                    break;
                }
            } catch (const std::exception& e) {
                std::fprintf(stderr, "studio_drive: %s: %s\n", step.c_str(), e.what());
                ok = false;
            }
            QApplication::processEvents();
            Json line = Json::object();
            line["step"] = step;
            line["ok"] = ok;
            line["title"] = u8(window.windowTitle());
            line["dirty"] = window.dirty;
            line["screen"] = window.current_screen;
            line["objects"] = window.scene->hmi_items().size();
            line["boxes"] = prompts.boxes;
            line["compile"] = u8(window.compile_label->text());
            line["mode"] = u8(window.mode_label->text());
            line["online"] = window.comm->running();
            line["file"] = window.project->current_file.value_or(std::string());
            line["zoom"] = window.view->zoom_percent();
            line["focus"] = window._focus_workspace;
            std::printf("%s\n", write_json(line, {-1}).c_str());
            std::fflush(stdout);
            if (!ok) code = 1;
        }
        // A stop that ended a step before its notifier ran is handled here.
        if (platform::stop_signalled()) window._stop_requested();
    }
    set_studio_dialogs(nullptr);
    set_ui_prompts(nullptr);
    return code;
}
