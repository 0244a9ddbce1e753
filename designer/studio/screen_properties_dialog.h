// The screen properties dialog: a popup screen's size and any screen's background (solid
// colour, two-colour gradient or an embedded image with fit and opacity) with a live preview.
// It works on copies; the caller writes them into the screen with apply_to after OK.
#pragma once
#include <QDialog>
#include <QString>

#include <optional>
#include <utility>

#include "core/base/json.h"

class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace orva {

class KeyedCombo;
struct Screen;

class ScreenPropertiesDialog : public QDialog {
    Q_OBJECT
public:
    // Largest image file taken, in bytes (25 MiB).
    static constexpr qint64 MAX_IMAGE_BYTES = 26214400;

    ScreenPropertiesDialog(const Screen& screen, QWidget* parent = nullptr,
                           std::optional<std::pair<std::int64_t, std::int64_t>> project_size = std::nullopt);

    // Writes size (popup: the spins; normal: the project size) and background into `screen`.
    void apply_to(Screen& screen) const;

    void choose_color(int which);  // 1 or 2
    void select_image();
    void remove_image();
    void update_preview();

    QSpinBox* width_spin = nullptr;
    QSpinBox* height_spin = nullptr;
    KeyedCombo* mode_combo = nullptr;
    QPushButton* color1_button = nullptr;
    QPushButton* color2_button = nullptr;
    QLabel* image_state = nullptr;
    QPushButton* select_button = nullptr;
    QPushButton* remove_button = nullptr;
    KeyedCombo* fit_combo = nullptr;
    QDoubleSpinBox* opacity_spin = nullptr;
    QLabel* preview = nullptr;

private:
    void style_color_buttons();

    std::pair<std::int64_t, std::int64_t> project_size_;
    bool popup_ = false;
    QString color1_;
    QString color2_;
    std::optional<QString> image_b64_;
};

}  // namespace orva
