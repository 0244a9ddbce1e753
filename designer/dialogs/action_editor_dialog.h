// The editor of operator action lists ("Eventos y acciones") and the simple "Nuevo TAG" form.
// ActionEditorDialog edits a deep copy of an events mapping (event key -> list of action
// records); "on_click", "on_press" and "on_release" are always present and other keys are
// kept. After "Aplicar" the caller reads events(). Callers that edit one list pass it as
// "on_click" and may ask for `single_list`, which hides the event choice.
#pragma once
#include <QDialog>
#include <QStringList>

#include <array>

#include "core/base/json.h"

class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace orva {

class KeyedCombo;

// A list row: the type's label, "  →  " and the detail of the record.
QString action_row_text(const Json& action);

class ActionEditorDialog : public QDialog {
    Q_OBJECT
public:
    ActionEditorDialog(const Json& events, const QStringList& tag_names, const QStringList& screen_names = {},
                       const Json& export_profiles = Json::array(), const Json& connectors = Json::array(),
                       const Json& recipes = Json::array(), const Json& macros = Json::array(),
                       QWidget* parent = nullptr, bool allow_momentary = true, bool single_list = false);

    const Json& events() const { return events_; }

    // The form's controls, for the callers' and tests' use.
    KeyedCombo* event_choice() const { return event_combo_; }
    KeyedCombo* type_choice() const { return type_combo_; }
    QComboBox* tag_choice() const { return tag_combo_; }
    QDoubleSpinBox* value_field() const { return value_spin_; }
    QSpinBox* delay_field() const { return delay_spin_; }
    QComboBox* screen_choice() const { return screen_combo_; }
    KeyedCombo* target_choice() const { return target_combo_; }
    QListWidget* action_list() const { return list_; }

    void add_action();
    void quick_momentary();
    void remove_action();

private:
    void on_type_changed();
    void refresh_list();
    Json& list_of(const QString& event);

    Json events_;
    Json profiles_, connectors_, recipes_, macros_;
    KeyedCombo* event_combo_;
    QListWidget* list_;
    KeyedCombo* type_combo_;
    QComboBox* tag_combo_;
    QDoubleSpinBox* value_spin_;
    QSpinBox* delay_spin_;
    QComboBox* screen_combo_;
    KeyedCombo* target_combo_;
};

// The six answers of the new-tag form: trimmed name, address, initial value and
// description; type; driver id ("SIM" or "OPC_UA", while the form shows the labels).
struct NewTagValues {
    QString name;
    QString address;
    QString type;
    QString driver;
    QString initial_value;
    QString description;
};

class AddTagDialog : public QDialog {
    Q_OBJECT
public:
    explicit AddTagDialog(QWidget* parent = nullptr);
    NewTagValues values() const;

private:
    QLineEdit* name_;
    QLineEdit* address_;
    QComboBox* type_;
    KeyedCombo* driver_;
    QLineEdit* initial_;
    QLineEdit* description_;
};

}  // namespace orva
