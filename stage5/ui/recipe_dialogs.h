// The recipe manager (the engine's recipes, its application settings and the commands to
// create, edit, delete, capture, apply, import, export and restore them, each checked
// against the operator's rights at the click) and the editor of one recipe, which refuses
// a value its tag's type cannot read (a non-number for a numeric tag, an unknown word for a
// BOOL) instead of storing 0.
#pragma once
#include <QDialog>
#include <QMetaObject>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <string>

#include "core/base/json.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace orva {

class HmiProject;
class PermissionGate;
class RecipeEngine;
class SecuritySource;
class TagStore;

class RecipeEditDialog : public QDialog {
    Q_OBJECT
public:
    RecipeEditDialog(TagStore* tags, const std::optional<Json>& recipe = std::nullopt, QWidget* parent = nullptr);

    // The edited recipe, normalised; values converted by the tag table's coercion of each
    // tag's type (REAL for a tag that no longer exists).
    Json value() const;
    // "• {tag} ({type}): {text}" for each value its tag's type does not read.
    QStringList invalid_values() const;

    void add_tag();
    void remove_tag();
    void read_current();

    QLineEdit* name_field() const { return name_; }
    QLineEdit* description_field() const { return description_; }
    QCheckBox* enabled_box() const { return enabled_; }
    QTableWidget* table() const { return table_; }

public Q_SLOTS:
    void accept() override;

private:
    void append_row(const QString& tag, const QString& value, const QString& description);
    std::string type_of(const std::string& tag) const;

    TagStore* tags_;
    Json working_;
    QLineEdit* name_;
    QLineEdit* description_;
    QCheckBox* enabled_;
    QTableWidget* table_;
};

class RecipeManagerDialog : public QDialog {
    Q_OBJECT
public:
    RecipeManagerDialog(HmiProject& project, TagStore& tags, RecipeEngine& engine,
                        SecuritySource* security_engine = nullptr, bool runtime_mode = false,
                        QWidget* parent = nullptr);

    void new_recipe();
    void edit_recipe();
    void delete_recipe();
    void capture();
    void apply();
    void restore();
    void import_csv();
    void export_csv();
    // Writes the form's settings (normalised) to the project and the engine; outside
    // runtime mode only. Emits changed.
    void save_settings();

    QTableWidget* table() const { return table_; }
    QProgressBar* progress() const { return progress_; }
    QLabel* status() const { return status_; }
    QGroupBox* settings_group() const { return settings_; }
    // True while the engine's signals reach this dialog.
    bool connected() const;

    void done(int result) override;

Q_SIGNALS:
    void changed();

private:
    void rebuild();
    void refresh_enabled();
    bool allowed(const char* permission) const;
    // allowed(), else the refusal is reported through the security engine's deny.
    bool check(const char* permission);
    void show_status(const QString& text, const char* color);
    void disconnect_engine();
    void on_progress(int index, int total, const QString& tag);
    void on_finished(bool success, const QString& message);

    HmiProject& project_;
    TagStore& tags_;
    RecipeEngine& engine_;
    bool runtime_mode_;
    PermissionGate* gate_;
    std::array<QMetaObject::Connection, 3> engine_links_;
    QGroupBox* settings_;
    QCheckBox* verify_;
    QSpinBox* verify_timeout_;
    QSpinBox* delay_;
    QCheckBox* stop_on_error_;
    QCheckBox* rollback_;
    QCheckBox* confirm_;
    QPushButton* new_button_;
    QPushButton* edit_button_;
    QPushButton* delete_button_;
    QPushButton* capture_button_;
    QPushButton* apply_button_;
    QPushButton* import_button_;
    QPushButton* export_button_;
    QPushButton* restore_button_ = nullptr;
    QTableWidget* table_;
    QProgressBar* progress_;
    QLabel* status_;
};

}  // namespace orva
