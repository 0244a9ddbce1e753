/*
 * Shows a project's runtime settings and its logical resolution as a form, and hands back what the
 * user edited. The constructor normalises the stored block, fills the fields from it and connects
 * the handlers last; these tie the resolution list to the width and height fields and the
 * simulation window size to the presentation mode. Nothing here writes to the project: values()
 * answers the settings block and target_size() the resolution, each read from the live fields. The
 * settings pass through normalize_runtime_settings with the project's screen names on the way in
 * and again on the way out.
 */
#include "designer/studio/runtime_settings_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <array>

#include "core/base/coerce.h"
#include "core/base/strings.h"
#include "core/hmi_project.h"
#include "designer/dialog_polish.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/ui_prompts.h"
#include "runtime/model/runtime_settings.h"

namespace orva {
namespace {

// One row of the resolution list: the UTF-8 label shown, and the size in pixels that choosing it
// puts into the width and height fields.
struct Preset {
    const char* label;
    int width;
    int height;
};

// The position in this table is also the row in the resolution list, because the constructor adds
// the labels in this order. Rows may be added or moved freely as long as both keep sharing the
// index.
constexpr std::array<Preset, 10> PRESETS{{{"800 × 480", 800, 480},
                                          {"1024 × 600", 1024, 600},
                                          {"1024 × 768", 1024, 768},
                                          {"1280 × 720", 1280, 720},
                                          {"1280 × 800", 1280, 800},
                                          {"1366 × 768", 1366, 768},
                                          {"1600 × 900", 1600, 900},
                                          {"1920 × 1080 — Full HD", 1920, 1080},
                                          {"2560 × 1440 — QHD", 2560, 1440},
                                          {"3840 × 2160 — 4K", 3840, 2160}}};
// The row just after the presets, 10 with the table above. The constructor must add the custom
// entry right after the preset labels for this to hold.
constexpr int CUSTOM = int(PRESETS.size());
constexpr const char* LOOPBACK = "127.0.0.1";

bool loopback_host(const QString& host) {
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("::1") ||
           host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
}

// A missing key gives an unticked box. A stored value that is not a boolean is judged by truthy().
QCheckBox* check(const Json& settings, const char* key, const QString& text = {}) {
    auto* box = new QCheckBox(text);
    box->setChecked(truthy(settings.value(key, Json(false))));
    return box;
}

// The bounds keep the result within int, so the cast cannot overflow; each field's own, narrower
// range is given where its spin box is made.
int whole(const Json& settings, const char* key) {
    return int(whole_via_real(settings.value(key, Json(0)), 0, -2147483647, 2147483647));
}

// The user sees the label, while the key is what gets stored. The stored text is lower-cased
// before the lookup, so "Windowed" selects the entry keyed "windowed"; the keys in the entries
// must therefore be lower case.
KeyedCombo* keyed(const Json& settings, const char* key,
                  std::initializer_list<std::pair<const char*, const char*>> entries) {
    auto* combo = new KeyedCombo;
    for (const auto& [label, value] : entries) combo->add_keyed(QString::fromUtf8(label), value);
    combo->select_key(qs(lower_text(settings.value(key, Json("")))));
    return combo;
}

// Adds a titled box at the end of the layout and answers its form through the out parameter, so
// the sections appear in the order of the calls.
QGroupBox* group(QVBoxLayout* layout, const char* title, QFormLayout** form) {
    auto* box = new QGroupBox(QString::fromUtf8(title));
    *form = new QFormLayout(box);
    layout->addWidget(box);
    return box;
}

}  // namespace

RuntimeSettingsDialog::RuntimeSettingsDialog(HmiProject& project, QWidget* parent)
    : QDialog(parent), project_(project) {
    setWindowTitle(QStringLiteral("Configuración Runtime y Simulación — ORVA HMI"));
    resize(680, 850);
    Json s;
    try {
        // Fields are filled from this normalised copy, not from the stored block, which stays as
        // it was.
        s = normalize_runtime_settings(project.runtime_settings, screen_names());
    } catch (const std::exception&) {
        // A stored number that is no number: the form shows the defaults for the block.
        s = normalize_runtime_settings(Json::object(), screen_names());
    }

    auto* layout = new QVBoxLayout(this);

    auto* intro = note(QStringLiteral(
        "Estas opciones se guardan dentro del .ruzi. Runtime de producción y las simulaciones son procesos "
        "separados. F5 abre Simular Offline; Shift+F5 abre Simular Online con drivers reales. F6 continúa siendo "
        "Online de ingeniería dentro del Studio."));
    layout->addWidget(intro);

    // One pointer serves all sections: each group() call redirects it to the new box, so a
    // section's rows must be added before the next call.
    QFormLayout* form = nullptr;
    group(layout, "Pantalla / Kiosk", &form);
    project_resolution = new QComboBox;
    for (const Preset& preset : PRESETS) project_resolution->addItem(QString::fromUtf8(preset.label));
    project_resolution->addItem(QStringLiteral("Personalizada…"));
    // The resolution comes from the project itself, not from the settings block. It is clamped to
    // the field ranges: a width of 8000 shows as 7680, and target_size() then answers 7680 too.
    const auto [target_w, target_h] = project.target_size();
    width_ = int_spin(320, 7680, int(clamp_int(target_w, 320, 7680)), QStringLiteral(" px"));
    height_ = int_spin(240, 4320, int(clamp_int(target_h, 240, 4320)), QStringLiteral(" px"));
    add_row(form, QStringLiteral("Resolución proyecto"), project_resolution);
    add_row(form, QStringLiteral("Ancho proyecto"), width_);
    add_row(form, QStringLiteral("Alto proyecto"), height_);
    form->addRow(note(QStringLiteral(
        "Esta es la resolución lógica REAL del proyecto HMI. Al cambiarla, todas las pantallas normales cambian "
        "de tamaño en el Zazovazir y en Runtime. Los Popup conservan sus dimensiones independientes.")));
    startup_ = new QComboBox;
    for (const std::string& name : screen_names()) startup_->addItem(qs(name));
    // findText answers -1 for a name that is not in the list; max() turns that into 0, the first
    // screen. With no screens the list is empty and nothing is selected.
    startup_->setCurrentIndex(std::max(0, startup_->findText(qs(to_text(s.value("startup_screen", Json("")))))));
    fullscreen_ = check(s, "fullscreen");
    kiosk_ = check(s, "kiosk_mode");
    screen_index_ = int_spin(0, 15, whole(s, "screen_index"));
    status_bar_ = check(s, "show_status_bar");
    add_row(form, QStringLiteral("Pantalla inicial"), startup_);
    add_row(form, QStringLiteral("Fullscreen"), fullscreen_);
    add_row(form, QStringLiteral("Kiosk mode"), kiosk_);
    add_row(form, QStringLiteral("Monitor"), screen_index_);
    add_row(form, QStringLiteral("Barra estado"), status_bar_);

    group(layout, "Entrada táctil / teclado ORVA", &form);
    kb_enabled_ = check(s, "virtual_keyboard_enabled");
    kb_numeric_ = check(s, "virtual_keyboard_numeric");
    kb_alpha_ = check(s, "virtual_keyboard_alphanumeric");
    kb_layout_ = keyed(s, "virtual_keyboard_layout", {{"Español", "es"}, {"Inglés", "en"}});
    kb_scale_ = int_spin(60, 140, whole(s, "virtual_keyboard_scale_percent"), QStringLiteral(" %"));
    kb_position_ = keyed(s, "virtual_keyboard_position",
                         {{"Automática", "auto"}, {"Parte inferior", "bottom"}, {"Centrada", "center"}});
    add_row(form, QStringLiteral("Teclado virtual"), kb_enabled_);
    add_row(form, QStringLiteral("Teclado numérico"), kb_numeric_);
    add_row(form, QStringLiteral("Teclado alfanumérico"), kb_alpha_);
    add_row(form, QStringLiteral("Idioma"), kb_layout_);
    add_row(form, QStringLiteral("Escala"), kb_scale_);
    add_row(form, QStringLiteral("Posición"), kb_position_);
    form->addRow(note(QStringLiteral(
        "Runtime y Simulador usan el teclado propio de ORVA; nunca abren el teclado en pantalla ni el teclado "
        "de accesibilidad de Windows.")));

    group(layout, "Simulación Offline / Online — ventana independiente", &form);
    sim_mode_ = keyed(s, "simulation_mode", {{"Modo ventana", "windowed"}, {"Pantalla completa", "fullscreen"}});
    sim_screen_ = int_spin(0, 15, whole(s, "simulation_screen_index"));
    sim_width_ = int_spin(320, 7680, whole(s, "simulation_window_width"), QStringLiteral(" px"));
    sim_height_ = int_spin(240, 4320, whole(s, "simulation_window_height"), QStringLiteral(" px"));
    sim_startup_ = keyed(s, "simulation_startup_screen",
                         {{"Pantalla que estoy editando", "current"}, {"Pantalla inicial del Runtime", "runtime_startup"}});
    sim_tags_ = check(s, "simulation_show_tag_panel");
    sim_on_top_ = check(s, "simulation_always_on_top");
    add_row(form, QStringLiteral("Presentación"), sim_mode_);
    add_row(form, QStringLiteral("Monitor"), sim_screen_);
    add_row(form, QStringLiteral("Ancho ventana"), sim_width_);
    add_row(form, QStringLiteral("Alto ventana"), sim_height_);
    add_row(form, QStringLiteral("Pantalla inicial"), sim_startup_);
    add_row(form, QStringLiteral("Panel de TAGs"), sim_tags_);
    add_row(form, QStringLiteral("Siempre encima"), sim_on_top_);

    group(layout, "Comunicación", &form);
    comm_mode_ = keyed(s, "comm_mode", {{"Communication Service separado", "service"},
                                        {"Embebido en Runtime (compatibilidad)", "embedded"}});
    launch_mode_ = keyed(s, "service_launch_mode",
                         {{"Supervisor inicia proceso", "supervisor_process"}, {"Windows Service", "windows_service"}});
    // The text is shown as stored; trimming and the fallback for an empty field happen in
    // values().
    host_ = new QLineEdit(qs(to_text(s.value("service_host", Json(LOOPBACK)))));
    set_test_id(host_, QStringLiteral("service_host"));
    port_ = int_spin(1024, 65535, whole(s, "service_port"));
    auto_online_ = check(s, "auto_start_online");
    add_row(form, QStringLiteral("Modo comunicación"), comm_mode_);
    add_row(form, QStringLiteral("Lanzamiento servicio"), launch_mode_);
    add_row(form, QStringLiteral("Host IPC"), host_);
    add_row(form, QStringLiteral("Puerto IPC"), port_);
    add_row(form, QStringLiteral("Online automático"), auto_online_);

    group(layout, "Watchdog / Recuperación", &form);
    restart_runtime_ = check(s, "restart_runtime");
    restart_clean_ = check(s, "restart_on_clean_exit");
    restart_comm_ = check(s, "restart_comm");
    // The default 12.0 stands in for a missing key, as 5.0 does for the Comm timeout below. Both
    // are in seconds and keep their fraction, unlike the fields read through whole().
    runtime_timeout_ = real_spin(3, 300, 2, safe_float(s.value("runtime_hang_timeout_s", Json(12.0)), 12.0),
                                 QStringLiteral(" s"));
    comm_timeout_ = real_spin(2, 300, 2, safe_float(s.value("service_heartbeat_timeout_s", Json(5.0)), 5.0),
                              QStringLiteral(" s"));
    state_cache_ = check(s, "state_cache_enabled");
    add_row(form, QStringLiteral("Reiniciar Runtime"), restart_runtime_);
    add_row(form, QStringLiteral("Reiniciar salida limpia"), restart_clean_);
    add_row(form, QStringLiteral("Reiniciar Comm"), restart_comm_);
    add_row(form, QStringLiteral("Timeout Runtime"), runtime_timeout_);
    add_row(form, QStringLiteral("Timeout Comm"), comm_timeout_);
    add_row(form, QStringLiteral("Caché último estado"), state_cache_);
    layout->addStretch(1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    // Goes to this class's accept(), which may keep the dialog open, while Cancel closes directly.
    connect(buttons, &QDialogButtonBox::accepted, this, &RuntimeSettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The notes wrap: only a scrolling body gives every row its height at any dialog height.
    scroll_dialog_body(this);

    // Looks for a preset with exactly the project's size: 1280 × 720 gives row 3, while 1300 × 720
    // matches none and stays on the custom row.
    int selected = CUSTOM;
    for (int i = 0; i < CUSTOM; ++i)
        if (PRESETS[i].width == width_->value() && PRESETS[i].height == height_->value()) {
            selected = i;
            break;
        }
    project_resolution->setCurrentIndex(selected);
    // The handlers are not connected yet, so both are called by hand to set which fields are
    // enabled at the start.
    apply_preset();
    on_presentation_changed();
    // Connected only now, so that filling the form does not trigger the handlers. These signals
    // also fire when code changes a value, which is why the handlers below use blockers.
    connect(project_resolution, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &RuntimeSettingsDialog::apply_preset);
    connect(width_, qOverload<int>(&QSpinBox::valueChanged), this, &RuntimeSettingsDialog::on_size_edited);
    connect(height_, qOverload<int>(&QSpinBox::valueChanged), this, &RuntimeSettingsDialog::on_size_edited);
    connect(sim_mode_, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &RuntimeSettingsDialog::on_presentation_changed);
}

// Read from the project at each call, in its own order, so values() checks against the screens
// that exist at that moment.
std::vector<std::string> RuntimeSettingsDialog::screen_names() const {
    std::vector<std::string> names;
    for (const auto& entry : project_.screens) names.push_back(entry.first);
    return names;
}

// A preset locks the two size fields and fills them. The custom row unlocks them and leaves their
// numbers alone, so editing starts from the last size shown.
void RuntimeSettingsDialog::apply_preset() {
    const int index = project_resolution->currentIndex();
    const bool preset = index >= 0 && index < CUSTOM;
    width_->setEnabled(!preset);
    height_->setEnabled(!preset);
    if (!preset) return;
    // Without the blockers, going from 1920 × 1080 to 800 × 480 would call on_size_edited after
    // the width alone had changed; it would see 800 × 1080, which is not the chosen preset, and
    // jump to the custom row.
    const QSignalBlocker block_w(width_);
    const QSignalBlocker block_h(height_);
    width_->setValue(PRESETS[index].width);
    height_->setValue(PRESETS[index].height);
}

// Moves the list to the custom row when the size no longer equals the chosen preset. The fields
// are disabled under a preset, so this serves values set by code.
void RuntimeSettingsDialog::on_size_edited() {
    const int index = project_resolution->currentIndex();
    if (index < 0 || index >= CUSTOM) return;
    if (PRESETS[index].width == width_->value() && PRESETS[index].height == height_->value()) return;
    {
        // With the list's signal blocked apply_preset does not run, so the fields are enabled by
        // hand below.
        const QSignalBlocker block(project_resolution);
        project_resolution->setCurrentIndex(CUSTOM);
    }
    width_->setEnabled(true);
    height_->setEnabled(true);
}

// The window size applies to windowed mode only. Disabled fields keep their numbers, and values()
// still stores them, so switching back to windowed finds the earlier size.
void RuntimeSettingsDialog::on_presentation_changed() {
    const bool windowed = sim_mode_->current_key() == QLatin1String("windowed");
    sim_width_->setEnabled(windowed);
    sim_height_->setEnabled(windowed);
}

// values() does not carry the project's resolution, so a caller saving the form must take this as
// well.
std::pair<std::int64_t, std::int64_t> RuntimeSettingsDialog::target_size() const {
    return {width_->value(), height_->value()};
}

Json RuntimeSettingsDialog::values() const {
    // The edited keys go over the stored block before the one normalisation, so a stored
    // value the normaliser refuses under an edited key never reaches it.
    Json out = project_.runtime_settings.is_object() ? project_.runtime_settings : Json::object();
    // Keys without a field in this form stay in the block as stored. With no screens this text is
    // empty.
    out["startup_screen"] = u8(startup_->currentText());
    out["fullscreen"] = fullscreen_->isChecked();
    out["kiosk_mode"] = kiosk_->isChecked();
    out["screen_index"] = screen_index_->value();
    out["show_status_bar"] = status_bar_->isChecked();
    out["virtual_keyboard_enabled"] = kb_enabled_->isChecked();
    out["virtual_keyboard_numeric"] = kb_numeric_->isChecked();
    out["virtual_keyboard_alphanumeric"] = kb_alpha_->isChecked();
    out["virtual_keyboard_layout"] = u8(kb_layout_->current_key());
    out["virtual_keyboard_scale_percent"] = kb_scale_->value();
    out["virtual_keyboard_position"] = u8(kb_position_->current_key());
    out["simulation_mode"] = u8(sim_mode_->current_key());
    out["simulation_screen_index"] = sim_screen_->value();
    out["simulation_window_width"] = sim_width_->value();
    out["simulation_window_height"] = sim_height_->value();
    out["simulation_startup_screen"] = u8(sim_startup_->current_key());
    out["simulation_show_tag_panel"] = sim_tags_->isChecked();
    out["simulation_always_on_top"] = sim_on_top_->isChecked();
    out["comm_mode"] = u8(comm_mode_->current_key());
    out["service_launch_mode"] = u8(launch_mode_->current_key());
    const QString host = host_->text().trimmed();
    // A field left blank or holding only spaces becomes the loopback address, which is why
    // accept() does not ask about it.
    out["service_host"] = host.isEmpty() ? std::string(LOOPBACK) : u8(host);
    out["service_port"] = port_->value();
    out["auto_start_online"] = auto_online_->isChecked();
    out["restart_runtime"] = restart_runtime_->isChecked();
    out["restart_on_clean_exit"] = restart_clean_->isChecked();
    out["restart_comm"] = restart_comm_->isChecked();
    out["runtime_hang_timeout_s"] = runtime_timeout_->value();
    out["service_heartbeat_timeout_s"] = comm_timeout_->value();
    out["state_cache_enabled"] = state_cache_->isChecked();
    // An exception from the normaliser reaches the caller here; the constructor's fallback to
    // defaults would discard the edits.
    return normalize_runtime_settings(out, screen_names());
}

void RuntimeSettingsDialog::accept() {
    const QString host = host_->text().trimmed();
    if (!host.isEmpty() && !loopback_host(host) &&
        !ui_prompts().question(this, QStringLiteral("Host IPC"),
                               QStringLiteral("El Communication Service escuchará en «%1», fuera de este equipo, "
                                              "sin cifrado y protegido solo por el token. ¿Continuar?")
                                   .arg(host)))
        return;
    QDialog::accept();
}

}  // namespace orva
