// The engineer's hand on a studio: a StudioWindow in the test process (offscreen), driven
// through its own panels and dialogs as an engineer would — the new-project wizard, the
// device manager, the tag database's rows, the library's double click and the properties
// fields, the scheduler, alarm, historian, audit and runtime settings editors, F7 and the
// publish dialog — by filling the widgets they show and pressing their buttons. Boxes go to
// RecordingPrompts; the dialogs the studio runs go to RecordingDialogs (whose scripts fill
// them), the dialogs those open are driven by a ModalDriver. After each step the window (and
// each dialog filled) is pictured into <build>/snapshots/<pictures>/NN-step.png (NN counts the
// pictures of the hand; the folder's earlier pictures are removed first).
// Its settings (XDG_CONFIG_HOME) live in the given folder, inside the station's data root.
#pragma once
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.h"

#include "designer/dialogs/ui_prompts.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/scoped_env.h"
#include "tests/support/studio/recording_dialogs.h"

class QWidget;

namespace orva {
class StudioWindow;
}

namespace orva::e2e {

// What the engineer's plant project names: the plant's Modbus port and the station's
// communication-service port.
struct PlantPorts {
    int plant = 0;
    int service = 0;
};

class StudioHand {
public:
    StudioHand(const std::string& folder, const std::string& pictures = "e2e/engineer");
    ~StudioHand();
    StudioHand(const StudioHand&) = delete;
    StudioHand& operator=(const StudioHand&) = delete;

    StudioWindow& window() { return *window_; }

    // ---- the plant project, step by step (each ends with a picture) ----------------------
    // A new project named `name`: through the new-project wizard (saved in the hand's
    // folder) where the studio has it, else the studio's own blank project.
    void new_project(const std::string& name);
    // The Modbus TCP device "PLC Planta" on 127.0.0.1:port (the device manager's "＋ Dispositivo").
    void add_modbus_device(int port);
    // `Contador` (HR0, writable), `Nivel` (HR1) on the device and the memory tag `Modo`
    // (the tag database's "＋ TAG"; `Modo`'s description typed into its row).
    void add_tags();
    // "Principal": a numeric display on `Nivel`, a button incrementing `Contador`, a button
    // to a second screen "Detalle" (which has one back). Objects by a double click in the
    // library, then placed, captioned, bound and given actions through the properties panel.
    void lay_out_screens();
    // The 1 s schedule incrementing `Contador`.
    void add_schedule();
    // An alarm on `Nivel` above 40 (the plant holds 42), the historian on `Contador` and the
    // audit trail of every action.
    void add_data_services();
    // The id the alarm editor gave the `Nivel` alarm (empty before add_data_services).
    const std::string& alarm_id() const { return alarm_id_; }
    // Service mode on the station's port.
    void service_mode(int port);
    // All of the above for "Planta E2E".
    void make_plant_project(const PlantPorts& ports);
    // A text changed on "Principal" (the republished edit).
    void edit_principal(const std::string& caption);

    // ---- F7 and publish ----------------------------------------------------------------------
    // F7: the error count, or -1 when the compile could not run.
    int compile();
    // The publish command with its dialog: version and destination typed, "Publicar".
    // The package written, or nullopt (what went wrong is in prompts).
    std::optional<std::string> publish(const std::string& destination, const std::string& version);
    // Saves the project document as `path` (the studio's save-as where it has one, else the
    // project's own save); the document written.
    std::string save(const std::string& path);

    // A picture of the window (of `widget`) as the next step.
    void shot(const std::string& step);
    void shot(QWidget* widget, const std::string& step);
    // The snapshot name of the next picture of `step` (another window's picture, in order).
    QString picture_name(const std::string& step);
    // The boxes shown so far, one a line ("kind: title: text").
    std::string boxes() const;

    test::RecordingPrompts prompts;
    test::RecordingDialogs dialogs;

private:
    test::ScopedEnv env_;
    ScopedUiPrompts prompts_scope_{&prompts};
    std::unique_ptr<StudioWindow> window_;
    struct Placement {
        double x = 0, y = 0, width = 0, height = 0;
        std::string text;
        std::string tag;
        double font_size = 0;  // 0: as the library gives it
    };
    // The library's object of `kind` (searched by its label, double-clicked) placed through
    // the properties fields; the new object's actions (on_click) through the action editor.
    void place(const std::string& kind, const Placement& placement, const std::vector<Json>& on_click = {});
    // The screen tab of `name` chosen.
    void open_screen(const std::string& name);

    std::string folder_;
    std::string device_id_;
    std::string alarm_id_;
    QString pictures_;
    int picture_ = 0;
};

}  // namespace orva::e2e
