// The publish dialog: target, package version, publisher, notes and output file of a runtime
// package, with the project's tag count and a live compatibility report for the target. It
// builds nothing and writes nothing to the project; the caller reads values() after OK.
#pragma once
#include <QDialog>
#include <QString>

#include "core/base/json.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace orva {

class HmiProject;
class KeyedCombo;

class PublishRuntimeDialog : public QDialog {
    Q_OBJECT
public:
    explicit PublishRuntimeDialog(HmiProject& project, QWidget* parent = nullptr);

    // "windows", "android" or "universal"; "windows" when nothing is selected.
    QString selected_target() const;
    // validate_publish_target on the project's document as it is now.
    Json compatibility_report() const;
    void refresh_compatibility();
    // "Publicar": refuses a blocked target or an empty output file (the dialog stays open).
    void validate_accept();
    // The save-file chooser of the output field.
    void browse();
    // {target, compatibility, package_version, publisher, release_notes, destination}.
    Json values() const;

    // The project name with every character but letters, digits, "-" and "_" as "_"
    // ("Proyecto_ORVA" when empty) and ".orvarun".
    static QString default_file_name(const QString& project_name);

    KeyedCombo* target_combo = nullptr;
    QLabel* tag_count_label = nullptr;
    QLabel* summary_label = nullptr;
    QPlainTextEdit* detail = nullptr;
    QLineEdit* version_edit = nullptr;
    QLineEdit* publisher_edit = nullptr;
    QPlainTextEdit* notes_edit = nullptr;
    QLineEdit* output_edit = nullptr;

private:
    HmiProject& project_;
};

}  // namespace orva
