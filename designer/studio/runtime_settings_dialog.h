// The studio's form over the project's logical resolution and the 29 runtime settings an
// engineer sets (kiosk, on-screen keyboard, simulator window, communication, watchdog).
// It changes nothing in the project: the caller reads target_size() and values() after OK.
#pragma once
#include <QDialog>

#include <cstdint>
#include <utility>
#include <vector>

#include "core/base/json.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QSpinBox;

namespace orva {

class HmiProject;
class KeyedCombo;

class RuntimeSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit RuntimeSettingsDialog(HmiProject& project, QWidget* parent = nullptr);

    // The resolution selector; the caller may give it the focus before running the dialog.
    QComboBox* project_resolution;

    // "Ancho proyecto" x "Alto proyecto".
    std::pair<std::int64_t, std::int64_t> target_size() const;
    // The stored block with the 29 edited keys from the widgets, normalised against the
    // project's screens (the 7 other keys and unknown keys kept).
    Json values() const;

    // OK: a "Host IPC" that is not a loopback name is asked about first (default No).
    void accept() override;

private:
    void apply_preset();
    void on_size_edited();
    void on_presentation_changed();
    std::vector<std::string> screen_names() const;

    HmiProject& project_;
    QSpinBox* width_;
    QSpinBox* height_;
    QComboBox* startup_;
    QCheckBox* fullscreen_;
    QCheckBox* kiosk_;
    QSpinBox* screen_index_;
    QCheckBox* status_bar_;
    QCheckBox* kb_enabled_;
    QCheckBox* kb_numeric_;
    QCheckBox* kb_alpha_;
    KeyedCombo* kb_layout_;
    QSpinBox* kb_scale_;
    KeyedCombo* kb_position_;
    KeyedCombo* sim_mode_;
    QSpinBox* sim_screen_;
    QSpinBox* sim_width_;
    QSpinBox* sim_height_;
    KeyedCombo* sim_startup_;
    QCheckBox* sim_tags_;
    QCheckBox* sim_on_top_;
    KeyedCombo* comm_mode_;
    KeyedCombo* launch_mode_;
    QLineEdit* host_;
    QSpinBox* port_;
    QCheckBox* auto_online_;
    QCheckBox* restart_runtime_;
    QCheckBox* restart_clean_;
    QCheckBox* restart_comm_;
    QDoubleSpinBox* runtime_timeout_;
    QDoubleSpinBox* comm_timeout_;
    QCheckBox* state_cache_;
};

}  // namespace orva
