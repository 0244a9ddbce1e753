// The five-page new-project wizard: identity, first screen and display size, runtime and
// simulation presentation, planned communication technology and the ".ruzi" to save. It only
// collects the 20 values; the studio creates the project from them.
#pragma once
#include <QString>
#include <QWizard>

#include <array>

#include "core/base/json.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace orva {

struct WizardResolution {
    const char* label;
    int width;  // 0: typed by hand
    int height;
};
extern const std::array<WizardResolution, 6> RESOLUTIONS;

struct WizardTechnology {
    const char* label;
    const char* value;
};
extern const std::array<WizardTechnology, 8> TECHNOLOGIES;

class NewProjectWizard : public QWizard {
    Q_OBJECT
public:
    explicit NewProjectWizard(QWidget* parent = nullptr);

    // The 20 values, in a fixed key order (read after acceptance).
    Json values() const;
    // The page checks on leaving a page forward (a warning "Nuevo proyecto"; the page stays).
    bool validateCurrentPage() override;

    // The proposed file name (without folder and extension) for the project name.
    static QString proposed_file_name(const QString& project_name);

    // Page 1
    QLineEdit* name_edit = nullptr;
    QLineEdit* code_edit = nullptr;
    QLineEdit* company_edit = nullptr;
    QLineEdit* author_edit = nullptr;
    QPlainTextEdit* description_edit = nullptr;
    // Page 2
    QLineEdit* screen_edit = nullptr;
    QComboBox* resolution_combo = nullptr;
    QSpinBox* width_spin = nullptr;
    QSpinBox* height_spin = nullptr;
    QPushButton* color_button = nullptr;
    QString background = QStringLiteral("#10151a");
    // Page 3
    QComboBox* runtime_mode_combo = nullptr;
    QSpinBox* runtime_monitor_spin = nullptr;
    QCheckBox* kiosk_check = nullptr;
    QCheckBox* auto_online_check = nullptr;
    QComboBox* simulation_mode_combo = nullptr;
    QSpinBox* simulation_monitor_spin = nullptr;
    QCheckBox* simulation_tags_check = nullptr;
    // Page 4
    QComboBox* technology_combo = nullptr;
    QCheckBox* open_devices_check = nullptr;
    QCheckBox* open_tags_check = nullptr;
    // Page 5
    QLineEdit* file_edit = nullptr;
    QPushButton* browse_button = nullptr;
    QLabel* summary_label = nullptr;

    void apply_resolution(int index);
    void choose_color();
    void browse_file();
    // Entering the last page: the proposed file when the field is empty, the summary.
    void enter_last_page();

private:
    void paint_color_button();
};

}  // namespace orva
