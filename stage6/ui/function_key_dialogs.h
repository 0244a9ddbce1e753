// The studio editors of the function keys F1..F12: the manager of the project's definitions
// (saved, with `changed`, only when no two share context, screen and key) and the editor of
// one definition (key, context, screen, press and release actions, roles).
#pragma once
#include <QDialog>

#include <optional>

#include "core/base/json.h"
#include "stage6/ui/record_list_editor.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace orva {

class HmiProject;
class KeyedCombo;

class FunctionKeyItemDialog : public QDialog {
    Q_OBJECT
public:
    FunctionKeyItemDialog(HmiProject& project, const Json* row = nullptr, QWidget* parent = nullptr);

    Json value() const;
    void edit_press_actions();
    void edit_release_actions();

    QCheckBox* enabled_box() const { return enabled_; }
    KeyedCombo* key_choice() const { return key_; }
    KeyedCombo* context_choice() const { return context_; }
    QComboBox* screen_choice() const { return screen_; }
    QLineEdit* description_field() const { return description_; }
    QListWidget* role_list() const { return roles_; }

private:
    void edit_actions(const char* key);
    void refresh();

    HmiProject& project_;
    Json record_;
    QCheckBox* enabled_;
    KeyedCombo* key_;
    KeyedCombo* context_;
    QComboBox* screen_;
    QLineEdit* description_;
    QPushButton* press_;
    QPushButton* release_;
    QListWidget* roles_;
};

class FunctionKeysManagerDialog : public RecordListEditor {
    Q_OBJECT
public:
    explicit FunctionKeysManagerDialog(HmiProject& project, QWidget* parent = nullptr);

protected:
    QStringList cells(const Json& row) const override;
    std::optional<Json> edit_row(const Json* row) override;
    std::optional<std::pair<QString, QString>> save_refusal() const override;
    void write_back() override;

private:
    HmiProject& project_;
};

}  // namespace orva
