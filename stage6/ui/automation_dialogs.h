// The studio editors of calculated tags and macros: each manager edits a copy of its
// project list and writes it (normalised, without `changed`) on Save; the item editors
// check the name and the expression or condition before OK.
#pragma once
#include <QDialog>

#include <optional>

#include "core/base/json.h"
#include "stage6/ui/record_list_editor.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace orva {

class HmiProject;
class TagStore;

class CalculatedTagEditDialog : public QDialog {
    Q_OBJECT
public:
    CalculatedTagEditDialog(TagStore* tags, const Json* row = nullptr, QWidget* parent = nullptr);

    // "Probar expresión": the value over the tag table's current values (a missing tag
    // counts as 0) in green, or the error in red.
    void test_expression();
    // The OK handler: a name and an expression that parses, else a warning.
    void validate_accept();
    Json value() const;

    QLineEdit* name_field() const { return name_; }
    QLineEdit* expression_field() const { return expression_; }
    QComboBox* type_choice() const { return type_; }
    QCheckBox* enabled_box() const { return enabled_; }
    QLineEdit* description_field() const { return description_; }
    QLabel* result_label() const { return result_; }

private:
    TagStore* tags_;
    Json row_;
    QLineEdit* name_;
    QLineEdit* expression_;
    QComboBox* type_;
    QCheckBox* enabled_;
    QLineEdit* description_;
    QLabel* result_;
};

class CalculatedTagsDialog : public RecordListEditor {
    Q_OBJECT
public:
    CalculatedTagsDialog(HmiProject& project, TagStore* tags, QWidget* parent = nullptr);

protected:
    QStringList cells(const Json& row) const override;
    std::optional<Json> edit_row(const Json* row) override;
    std::optional<std::pair<QString, QString>> save_refusal() const override;
    void write_back() override;

private:
    HmiProject& project_;
    TagStore* tags_;
};

class MacroEditDialog : public QDialog {
    Q_OBJECT
public:
    MacroEditDialog(HmiProject& project, TagStore* tags, const Json* row = nullptr, QWidget* parent = nullptr);

    void refresh();
    // The action editor over the macro's actions, offering the project's saved macros.
    void edit_actions();
    void validate_accept();
    Json value() const;

    QLineEdit* name_field() const { return name_; }
    QLineEdit* condition_field() const { return condition_; }
    QCheckBox* enabled_box() const { return enabled_; }
    QLineEdit* description_field() const { return description_; }
    QLabel* count_label() const { return count_; }

private:
    HmiProject& project_;
    Json row_;
    Json actions_;
    QLineEdit* name_;
    QLineEdit* condition_;
    QCheckBox* enabled_;
    QLineEdit* description_;
    QLabel* count_;
};

class MacroManagerDialog : public RecordListEditor {
    Q_OBJECT
public:
    MacroManagerDialog(HmiProject& project, TagStore* tags, QWidget* parent = nullptr);

protected:
    QStringList cells(const Json& row) const override;
    std::optional<Json> edit_row(const Json* row) override;
    void after_change() override;
    void write_back() override;

private:
    HmiProject& project_;
    TagStore* tags_;
};

}  // namespace orva
