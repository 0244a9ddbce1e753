// The export profile dialogs: ExportProfileEditDialog edits one CSV/Excel profile on three
// tabs and closes only on a valid profile; ExportProfilesDialog lists, adds, edits, deletes
// and runs the project's profiles on a working copy that Save writes back. SOURCES and
// TRIGGERS are the label tables that the connector dialogs share.
#pragma once
#include <QStringList>

#include <array>
#include <utility>

#include "core/base/json.h"
#include "designer/dialogs/validated_dialog.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;

namespace orva {

class ExportControl;
class HmiProject;
class KeyedCombo;
class TagSelectorWidget;
class TagStore;

using LabelKey = std::pair<const char*, const char*>;

inline constexpr std::array<LabelKey, 8> SOURCES{{
    {"Lecturas periódicas de TAGs (directo)", "TAG_SAMPLES"},
    {"Cambios de estado/valor de TAGs (evento directo)", "TAG_CHANGES"},
    {"Eventos de alarmas (evento directo)", "ALARM_EVENTS"},
    {"Audit Trail (evento directo)", "AUDIT_EVENTS"},
    {"Valores actuales de TAGs (snapshot)", "CURRENT_TAGS"},
    {"Historiador / Data Logger local", "HISTORIAN"},
    {"Histórico local de alarmas", "ALARM_HISTORY"},
    {"Audit Trail local", "AUDIT_TRAIL_LOCAL"},
}};

inline constexpr std::array<LabelKey, 5> TRIGGERS{{
    {"Evento automático de la fuente", "SOURCE_EVENT"},
    {"Por acción / evento de objeto", "ACTION"},
    {"Por tiempo / intervalo", "INTERVAL"},
    {"Cuando cambia un TAG disparador", "TAG_CHANGE"},
    {"Cuando ocurre una alarma (legacy)", "ALARM_EVENT"},
}};

// Fill a combo with SOURCES / TRIGGERS (label shown, key carried).
void add_sources(KeyedCombo* combo);
void add_triggers(KeyedCombo* combo);

class ExportProfileEditDialog : public ValidatedDialog {
    Q_OBJECT
public:
    // `profile` null: a new default profile. `project` may be null (no historian rule).
    ExportProfileEditDialog(const QStringList& tag_names, const Json& profile = nullptr, QWidget* parent = nullptr,
                            const HmiProject* project = nullptr);

    Json value() const;
    // The six field rules; a change they make themselves does not run them again.
    void apply_rules();
    void browse();

    // Controls by field key ("source", "format", "trigger", "interval_seconds", "trigger_tag",
    // "write_mode", "row_order", "max_file_rows", "full_action", "deduplicate", "xlsx_pretty",
    // "sheet_name", "destination", "path", "filename", "delimiter", ...).
    QWidget* field(const QString& key) const;
    QTabWidget* tabs() const { return tabs_; }
    int rule_runs() const { return rule_runs_; }

protected:
    QStringList validation_errors() const override;

private:
    QStringList tag_names_;
    const HmiProject* project_;
    Json incoming_;
    QTabWidget* tabs_;
    QLineEdit* name_;
    QCheckBox* enabled_;
    KeyedCombo* source_;
    KeyedCombo* format_;
    KeyedCombo* trigger_;
    QSpinBox* interval_;
    QComboBox* trigger_tag_;
    TagSelectorWidget* tags_;
    QDoubleSpinBox* lookback_;
    QSpinBox* max_rows_;
    KeyedCombo* write_mode_;
    KeyedCombo* row_order_;
    QSpinBox* max_file_rows_;
    KeyedCombo* full_action_;
    QCheckBox* deduplicate_;
    QCheckBox* xlsx_pretty_;
    QLineEdit* sheet_name_;
    KeyedCombo* destination_;
    QLineEdit* path_;
    QPushButton* browse_;
    QLineEdit* filename_;
    KeyedCombo* delimiter_;
    QSpinBox* folder_limit_;
    KeyedCombo* folder_strategy_;
    bool in_rules_ = false;
    int rule_runs_ = 0;
};

class ExportProfilesDialog : public QDialog {
    Q_OBJECT
public:
    // `manager` may be null ("Exportar ahora" then does nothing).
    ExportProfilesDialog(HmiProject& project, TagStore* tags, ExportControl* manager, QWidget* parent = nullptr);

    void rebuild();
    void add();
    void edit();
    void remove();
    void export_now();
    void save();
    void done(int result) override;

    const Json& working() const { return working_; }
    QTableWidget* table() const { return table_; }

Q_SIGNALS:
    void changed();

private:
    QStringList tag_names() const;
    Json normalised_list() const;

    HmiProject& project_;
    TagStore* tags_;
    ExportControl* manager_;
    Json working_;
    QTableWidget* table_;
    bool exported_ = false;
};

}  // namespace orva
