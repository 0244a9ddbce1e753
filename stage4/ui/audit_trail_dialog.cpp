/*
 * Builds a tabbed dialog over a normalized working copy of the project's audit settings, together
 * with a viewer of the events held by the audit engine. Edits live in the widgets until the Save
 * button runs save(), which merges them into that copy, stores it in the project and hands it to
 * the engine before closing. Cancel therefore leaves both untouched. The viewer and the CSV export
 * read the same filter widgets, so one function turns these into the query. All pages must exist
 * before the first load, because loading events also writes the state label on the settings page.
 */
#include "stage4/ui/audit_trail_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <set>
#include <string>

#include "core/action_specs.h"
#include "core/base/coerce.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/ui_prompts.h"
#include "stage4/audit_trail_engine.h"

namespace orva {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

QString cell(const Json& event, const char* key) {
    const auto it = event.find(key);
    if (it == event.end() || it->is_null()) return {};
    if (it->is_string()) return qs(it->get<std::string>());
    return qs(it->dump());
}

// One line of the action list: the key is what gets stored in the settings, the label is for
// display.
struct ActionRow {
    std::string key;
    std::string label;
};

// The 22 operator action types first, then the further audit keys, each once.
std::vector<ActionRow> action_rows() {
    std::vector<ActionRow> rows;
    // insert().second is false for a key met before, so a key present in both tables keeps the
    // label of ACTION_SPECS, which is walked first.
    std::set<std::string> seen;
    for (const auto& spec : ACTION_SPECS)
        if (seen.insert(spec.type).second) rows.push_back({spec.type, spec.label});
    for (const auto& entry : AUDIT_ACTION_LABELS)
        if (seen.insert(entry.key).second) rows.push_back({entry.key, entry.label});
    return rows;
}

// The item keeps its bare key under this role, so save() need not parse the visible "label  [key]"
// text.
constexpr int ACTION_KEY_ROLE = Qt::UserRole;

}  // namespace

QString format_bytes(double bytes) {
    static const char* units[] = {"B", "KB", "MB", "GB"};
    int unit = 0;
    // The bound on unit keeps the index inside the four names, so very large sizes stay in GB:
    // five times 1024 GB prints as "5120.0 GB". For 1536 one pass gives 1.5 and "KB". Negative
    // input never enters the loop and is printed in B.
    while (bytes >= 1024.0 && unit < 3) {
        bytes /= 1024.0;
        ++unit;
    }
    return QString::number(bytes, 'f', 1) + " " + units[unit];
}

AuditTrailDialog::AuditTrailDialog(HmiProject& project, TagStore* tags, AuditTrailEngine* engine, QWidget* parent)
    : QDialog(parent), project_(project), engine_(engine), working_(normalize_audit_settings(project.audit_settings)) {
    setWindowTitle("Audit Trail");
    resize(1220, 820);
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    tabs_->addTab(build_general(), "General");
    tabs_->addTab(build_actions(), "Acciones");
    tabs_->addTab(build_tags(tags), "TAGs");
    tabs_->addTab(build_viewer(), "Visor");
    layout->addWidget(tabs_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    // Save does not go straight to accept(): save() calls that as its last step, so an exception
    // on the way leaves the dialog unaccepted.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { guarded(this, "Audit Trail", [this] { save(); }); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Runs after the four pages are built, since load_viewer() uses the filter fields and the
    // table of the viewer page and state_ from the general page.
    guarded(this, "Audit Trail", [this] { load_viewer(); });
}

QWidget* AuditTrailDialog::build_general() {
    auto* page = new QWidget(this);
    auto* form = new QFormLayout(page);
    enabled_ = new QCheckBox(page);
    // Here and below, the default inside value() applies when the key is absent from working_.
    enabled_->setChecked(truthy(working_.value("enabled", Json(false))));
    add_row(form, "Habilitado", enabled_);
    storage_ = new KeyedCombo(page);
    // The second argument is the key that save() reads back and stores; the first is just the
    // visible text and can be reworded without touching saved projects.
    storage_->add_keyed("Local solamente", "LOCAL");
    storage_->add_keyed("Nube solamente (sin histórico local visible)", "CLOUD_ONLY");
    storage_->add_keyed("Local + nube", "BOTH");
    storage_->select_key(qs(to_text(working_.value("storage_mode", Json("LOCAL")))));
    add_row(form, "Destino del registro", storage_);
    strategy_ = new KeyedCombo(page);
    strategy_->add_keyed("CYCLIC", "CYCLIC");
    strategy_->add_keyed("FDA", "FDA");
    strategy_->select_key(qs(to_text(working_.value("strategy", Json("CYCLIC")))));
    add_row(form, "Estrategia local", strategy_);
    // A spin box cannot hold a number outside its range, so a size of 0.1 MB reaching this point
    // would show as 0.25 and be saved as 0.25.
    max_size_ = real_spin(0.25, 4096.0, 2, safe_float(working_.value("max_size_mb", Json(10.0)), 0.0), " MB", page);
    add_row(form, "Máx. base Audit Trail local", max_size_);
    warning_ = int_spin(50, 95, static_cast<int>(safe_int(working_.value("warning_percent", Json(80)), 0)), " %", page);
    add_row(form, "Avisar en FDA al", warning_);
    strict_ = new QCheckBox("Bloquear acciones de operador cuando Audit Trail FDA está lleno", page);
    strict_->setChecked(truthy(working_.value("strict_fda_block", Json(true))));
    add_row(form, "FDA estricto", strict_);
    // Left empty here; load_viewer() fills it, and without an engine it stays blank.
    state_ = new QLabel(page);
    state_->setWordWrap(true);
    add_row(form, "Estado actual", state_);
    return page;
}

QWidget* AuditTrailDialog::build_actions() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    auto* row = new QHBoxLayout;
    auto* all = new QPushButton("Log All", page);
    auto* none = new QPushButton("Log None", page);
    row->addWidget(all);
    row->addWidget(none);
    row->addStretch();
    layout->addLayout(row);
    layout->addWidget(new QLabel("Acciones de operador a registrar:", page));
    actions_ = new QListWidget(page);
    // Stored keys go into a set for the lookup per row below. Entries that are not strings are
    // skipped.
    std::set<std::string> chosen;
    for (const auto& key : working_.value("actions", Json::array()))
        if (key.is_string()) chosen.insert(key.get<std::string>());
    const bool log_all_actions = truthy(working_.value("log_all_actions", Json(false)));
    for (const auto& action : action_rows()) {
        // Passing the list as parent already appends the item, so no addItem() call follows.
        auto* item = new QListWidgetItem(qs(action.label) + "  [" + qs(action.key) + "]", actions_);
        item->setData(ACTION_KEY_ROLE, qs(action.key));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // log_all_actions ticks each row whatever the stored list says, which is how an action
        // type missing from that list still comes up ticked.
        item->setCheckState(log_all_actions || chosen.count(action.key) ? Qt::Checked : Qt::Unchecked);
    }
    layout->addWidget(actions_);
    connect(all, &QPushButton::clicked, this, [this] { log_all(true); });
    connect(none, &QPushButton::clicked, this, [this] { log_all(false); });
    return page;
}

// Changes the ticks and nothing else. save() later derives both the action list and
// log_all_actions from them, so Cancel undoes this.
void AuditTrailDialog::log_all(bool on) {
    for (int i = 0; i < actions_->count(); ++i) actions_->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

QWidget* AuditTrailDialog::build_tags(TagStore* tags) {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel("Equivalente a 'Log to Audit Trail' por TAG. La descripción admite {0} y {1}.", page));
    tag_table_ = new QTableWidget(page);
    tag_table_->setColumnCount(3);
    tag_table_->setHorizontalHeaderLabels({"Log", "TAG", "Descripción ({0}=antes, {1}=después)"});
    tag_table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // The call above sets the mode of all columns, so this override for column 0 has to come after
    // it.
    tag_table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tag_table_->horizontalHeader()->setStretchLastSection(true);
    tag_table_->setColumnWidth(1, 320);
    tag_table_->verticalHeader()->setVisible(false);
    const Json logged = working_.value("logged_tags", Json::object());
    // A null store gives a table without rows.
    const std::vector<std::string> names = tags ? tags->names() : std::vector<std::string>{};
    tag_table_->setRowCount(static_cast<int>(names.size()));
    for (int row = 0; row < static_cast<int>(names.size()); ++row) {
        const std::string& name = names[static_cast<std::size_t>(row)];
        // Being present as a key is what marks a tag as logged. One stored with an empty
        // description is therefore still ticked, and a logged_tags value that is not an object
        // ticks nothing.
        const bool is_logged = logged.is_object() && logged.contains(name);
        auto* mark = new QTableWidgetItem;
        mark->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        mark->setCheckState(is_logged ? Qt::Checked : Qt::Unchecked);
        tag_table_->setItem(row, 0, mark);
        auto* tag = new QTableWidgetItem(qs(name));
        // Without the editable flag the name cannot be changed in place, which matters because
        // save() uses this cell's text as the key in logged_tags.
        tag->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        tag_table_->setItem(row, 1, tag);
        // This item keeps the default flags, so the description is the column the user can type
        // in.
        tag_table_->setItem(row, 2, new QTableWidgetItem(is_logged ? qs(to_text(logged.at(name))) : QString()));
    }
    layout->addWidget(tag_table_);
    return page;
}

QWidget* AuditTrailDialog::build_viewer() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    auto* row = new QHBoxLayout;
    search_ = new QLineEdit(page);
    search_->setPlaceholderText("Buscar descripción, objeto, pantalla, TAG, usuario…");
    set_test_id(search_, "audit_search");
    user_ = new QLineEdit(page);
    user_->setPlaceholderText("Usuario");
    set_test_id(user_, "audit_user");
    action_filter_ = new QComboBox(page);
    action_filter_->setEditable(true);
    // The blank entry must stay at index 0: filters() treats index 0 as no choice from the list.
    action_filter_->addItem("", QString());
    for (const auto& entry : AUDIT_ACTION_LABELS) action_filter_->addItem(entry.key, QString(entry.key));
    set_test_id(action_filter_, "audit_action");
    result_filter_ = new QComboBox(page);
    // filters() decides by position, 1 for OK and 2 for ERROR, so the order matters and the texts
    // do not.
    result_filter_->addItems({"Todos", "OK", "ERROR"});
    set_test_id(result_filter_, "audit_result");
    auto* refresh = new QPushButton("Actualizar", page);
    auto* export_button = new QPushButton("Exportar CSV…", page);
    auto* verify_button = new QPushButton("Verificar integridad", page);
    row->addWidget(search_, 2);
    row->addWidget(user_, 1);
    row->addWidget(action_filter_, 1);
    row->addWidget(result_filter_);
    row->addWidget(refresh);
    row->addWidget(export_button);
    row->addWidget(verify_button);
    layout->addLayout(row);
    events_ = new QTableWidget(page);
    const QStringList headers{"Fecha/Hora", "Usuario", "Acción", "Descripción", "Objeto", "Pantalla", "TAG",
                              "Antes", "Después", "Resultado", "Origen", "Sesión", "Evento"};
    // One width per header, 13 of each, in the same order; the loop below indexes this array by
    // header count, so a new column needs an entry here and in the keys of load_viewer().
    const int widths[] = {190, 110, 150, 280, 130, 120, 120, 100, 100, 70, 90, 140, 200};
    events_->setColumnCount(static_cast<int>(headers.size()));
    events_->setHorizontalHeaderLabels(headers);
    events_->setSelectionBehavior(QAbstractItemView::SelectRows);
    events_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    events_->verticalHeader()->setVisible(false);
    events_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    events_->horizontalHeader()->setStretchLastSection(true);
    for (int column = 0; column < headers.size(); ++column) events_->setColumnWidth(column, widths[column]);
    layout->addWidget(events_);
    // Shared by the refresh button and Enter in the search field. A change in the user, action or
    // result filter is not connected to it and shows at the next reload.
    const auto reload = [this] { guarded(this, "Audit Trail", [this] { load_viewer(); }); };
    connect(refresh, &QPushButton::clicked, this, reload);
    connect(search_, &QLineEdit::returnPressed, this, reload);
    connect(export_button, &QPushButton::clicked, this, [this] { guarded(this, "Audit Trail", [this] { export_csv(); }); });
    connect(verify_button, &QPushButton::clicked, this,
            [this] { guarded(this, "Integridad Audit Trail", [this] { verify(); }); });
    return page;
}

Json AuditTrailDialog::filters() const {
    Json filters = Json::object();
    filters["text"] = search_->text().trimmed().toStdString();
    filters["user_name"] = user_->text().trimmed().toStdString();
    const QString typed = action_filter_->currentText().trimmed();
    // Looks for an exact, case-sensitive match of the untrimmed text. A listed entry yields its
    // item data; the blank entry (0) and free text (-1) fall back to the trimmed text, so " LOGIN
    // " is not found but still filters by "LOGIN".
    const int index = action_filter_->findText(action_filter_->currentText());
    filters["action_type"] = (index > 0 ? action_filter_->itemData(index).toString() : typed).toStdString();
    if (result_filter_->currentIndex() == 1) filters["success"] = true;
    if (result_filter_->currentIndex() == 2) filters["success"] = false;
    return filters;
}

void AuditTrailDialog::load_viewer() {
    // Cleared before anything can return or throw, so old rows never stand beside newer filters.
    events_->setRowCount(0);
    if (!engine_) return;
    const std::vector<Json> rows = engine_->query(2000, filters());
    // Parallel to the headers set in build_viewer(). The nullptr at index 9 is the result column,
    // which is computed from "success" and not copied from a field.
    static const char* keys[] = {"ts_iso", "user_name", "action_type", "description", "object_name", "screen", "tag",
                                 "old_value", "new_value", nullptr, "source", "session_id", "event_uuid"};
    events_->setRowCount(static_cast<int>(rows.size()));
    for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
        const Json& event = rows[static_cast<std::size_t>(row)];
        for (int column = 0; column < 13; ++column) {
            // An event without a success field counts as OK.
            const QString text = keys[column] ? cell(event, keys[column])
                                              : (truthy(event.value("success", Json(true))) ? "OK" : "ERROR");
            events_->setItem(row, column, new QTableWidgetItem(text));
        }
    }
    // Incremental: only events newer than the last verified one are walked for this line;
    // "Verificar integridad" walks the whole chain (an edit of an older row shows there).
    const Json status = engine_->status(true, true);
    // The % after %4 is a literal percent sign. With used_bytes 262144 and max_bytes 10485760 the
    // middle part reads "256.0 KB / 10.0 MB". A status without integrity_ok shows ERROR.
    state_->setText(QString("%1 eventos · %2 / %3 (%4%) · Integridad: %5 (%6 verificados)")
                        .arg(safe_int(status.value("count", Json(0)), 0))
                        .arg(format_bytes(safe_float(status.value("used_bytes", Json(0)), 0.0)))
                        .arg(format_bytes(safe_float(status.value("max_bytes", Json(0)), 0.0)))
                        .arg(qs(to_text(status.value("usage_percent", Json(0)))))
                        .arg(truthy(status.value("integrity_ok", Json(false))) ? "OK" : "ERROR")
                        .arg(safe_int(status.value("integrity_checked", Json(0)), 0)));
}

void AuditTrailDialog::export_csv() {
    if (!engine_) return;
    const QString path = ui_prompts().save_file(this, "Exportar Audit Trail", "AuditTrail.csv", "CSV (*.csv)");
    // An empty path means the file prompt was cancelled.
    if (path.isEmpty()) return;
    try {
        // The filters are read at this moment, so the file follows the fields as they stand now
        // even if the table was not reloaded after a change.
        const std::string written = engine_->export_csv(path.toStdString(), 500000, filters());
        ui_prompts().information(this, "Audit Trail",
                                 "Exportación creada:\n" + qs(written) + "\n\nEl histórico local no fue eliminado.");
    } catch (const std::exception& error) {
        ui_prompts().critical(this, "Audit Trail", QString::fromUtf8(error.what()));
    }
}

void AuditTrailDialog::verify() {
    if (!engine_) return;
    const AuditChainCheck check = engine_->verify_integrity();
    // The message goes in last, so a "%1" inside it cannot be taken for a placeholder by a later
    // arg(). The state line is not refreshed here.
    const QString text = QString("%1 · %2 evento(s) verificados\n%3")
                             .arg(check.ok ? "PASS" : "FAIL")
                             .arg(check.verified)
                             .arg(qs(check.message));
    if (check.ok)
        ui_prompts().information(this, "Integridad Audit Trail", text);
    else
        ui_prompts().critical(this, "Integridad Audit Trail", text);
}

void AuditTrailDialog::save() {
    Json actions = Json::array();
    // Starts false for an empty list, since no rows at all must not be stored as "log all". One
    // unticked row turns it off.
    bool every = actions_->count() > 0;
    for (int i = 0; i < actions_->count(); ++i) {
        QListWidgetItem* item = actions_->item(i);
        if (item->checkState() == Qt::Checked)
            actions.push_back(item->data(ACTION_KEY_ROLE).toString().toStdString());
        else
            every = false;
    }
    Json logged = Json::object();
    for (int row = 0; row < tag_table_->rowCount(); ++row) {
        if (tag_table_->item(row, 0)->checkState() != Qt::Checked) continue;
        // A table cell can have no item at all, so a null here is stored as an empty description.
        const QTableWidgetItem* description = tag_table_->item(row, 2);
        logged[tag_table_->item(row, 1)->text().toStdString()] = description ? description->text().toStdString() : "";
    }
    // Starting from the working copy carries over settings that have no control in this dialog.
    // One of them, max_events, is filled in below when absent and otherwise left alone.
    Json settings = working_;
    settings["enabled"] = enabled_->isChecked();
    settings["strategy"] = strategy_->current_key().toStdString();
    settings["max_size_mb"] = max_size_->value();
    settings["warning_percent"] = warning_->value();
    settings["strict_fda_block"] = strict_->isChecked();
    settings["storage_mode"] = storage_->current_key().toStdString();
    if (!working_.contains("max_events")) settings["max_events"] = 50000;
    settings["log_all_actions"] = every;  // a full tick keeps "log all", also for action types added later
    settings["actions"] = actions;
    settings["logged_tags"] = logged;
    // Normalized again after the edits, and the engine receives this stored form, so project and
    // engine hold the same settings.
    project_.audit_settings = normalize_audit_settings(settings);
    if (engine_) engine_->configure(project_.audit_settings);
    // Emitted after the project and the engine are updated, so a slot called directly sees the new
    // settings while the dialog is still open.
    Q_EMIT changed();
    accept();
}

}  // namespace orva
