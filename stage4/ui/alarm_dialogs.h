// The engineering dialogs of alarms: the definition list (AlarmManagerDialog), the editor of
// one definition (AlarmEditDialog) and the configuration of an alarm viewer object
// (AlarmViewerConfigDialog), plus the priority colours that every alarm table uses.
#pragma once
#include <QDialog>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <utility>

#include "core/base/json.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace orva {

class HmiProject;
class KeyedCombo;
class TagStore;

// Text colour of a priority in alarm tables.
inline constexpr std::array<std::pair<const char*, const char*>, 4> PRIORITY_COLORS{{
    {"CRITICAL", "#ff4040"},
    {"HIGH", "#ff8a3d"},
    {"MEDIUM", "#ffd23f"},
    {"LOW", "#4aa3ff"},
}};
inline constexpr const char* OTHER_PRIORITY_COLOR = "#ddd";
QString priority_color(const QString& priority);

// What the action editor of an alarm may offer: the project's screens and the records of its
// export profiles, connectors, recipes and macros (empty lists when there is no project).
struct ActionTargets {
    QStringList screens;
    Json export_profiles = Json::array();
    Json connectors = Json::array();
    Json recipes = Json::array();
    Json macros = Json::array();
    static ActionTargets of(const HmiProject& project);
};

class AlarmEditDialog : public QDialog {
    Q_OBJECT
public:
    // `alarm` absent: a new alarm with a fresh id.
    AlarmEditDialog(const QStringList& tag_names, const std::optional<Json>& alarm = std::nullopt,
                    QWidget* parent = nullptr, ActionTargets targets = {});

    Json value() const;

    // Opens the colour picker for one of "color_active", "color_returned", "color_acked",
    // "color_normal".
    void pick_color(const char* key);
    // Opens the action editor on one of the four action lists.
    void edit_actions(const char* key);

    QDoubleSpinBox* threshold_field() const { return threshold_; }
    QDoubleSpinBox* deadband_field() const { return deadband_; }
    KeyedCombo* condition_choice() const { return condition_; }

private:
    void on_condition_changed();
    void refresh_buttons();

    QStringList tag_names_;
    ActionTargets targets_;
    Json working_;
    Json actions_;  // key -> list
    QLineEdit *name_, *group_, *area_, *message_, *info_;
    QComboBox* tag_;
    KeyedCombo* condition_;
    QDoubleSpinBox *threshold_, *deadband_;
    QComboBox* priority_;
    QSpinBox* delay_;
    QCheckBox *ack_required_, *latching_, *store_local_, *enabled_;
    std::array<QPushButton*, 4> color_buttons_{};
    std::array<QPushButton*, 4> action_buttons_{};
};

class AlarmManagerDialog : public QDialog {
    Q_OBJECT
public:
    AlarmManagerDialog(HmiProject& project, TagStore* tags, QWidget* parent = nullptr);

    const Json& working() const { return working_; }
    QTableWidget* table() const { return table_; }

    void add_alarm();
    void edit_alarm();
    void remove_alarm();
    void save();

Q_SIGNALS:
    void changed();

private:
    void rebuild();

    HmiProject& project_;
    QStringList tag_names_;
    Json working_;
    QTableWidget* table_;
};

class AlarmViewerConfigDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr std::array<std::pair<const char*, const char*>, 9> COLUMN_LABELS{{
        {"time", "Fecha/Hora"},
        {"priority", "Prioridad"},
        {"state", "Estado"},
        {"ack", "ACK"},
        {"tag", "TAG"},
        {"value", "Valor"},
        {"message", "Mensaje"},
        {"name", "Nombre"},
        {"id", "ID"},
    }};

    AlarmViewerConfigDialog(const Json& config = nullptr, const QStringList& groups = {},
                            QWidget* parent = nullptr);
    Json value() const;

private:
    Json base_;
    KeyedCombo* mode_;
    QComboBox* group_;
    QDoubleSpinBox* history_hours_;
    QSpinBox* max_rows_;
    QCheckBox* sort_desc_;
    std::array<QCheckBox*, 4> priorities_{};
    QCheckBox *show_active_, *show_returned_, *show_acked_, *show_unacked_;
    QCheckBox *show_headers_, *show_summary_;
    std::array<QCheckBox*, 9> columns_{};
    QDoubleSpinBox* font_size_;
    QSpinBox* row_height_;
    KeyedCombo* ack_method_;
    QCheckBox *show_ack_selected_, *show_ack_all_;
};

}  // namespace orva
