/*
 * Edits the project's historian configuration on a private copy, so that cancelling leaves the
 * project untouched. The manager lists the copy's entries by TAG, passes one at a time to the
 * modal editor, applies the accepted result with store() and refills the table with rebuild().
 * Editor and table both read the stored JSON through the tolerant stored_ helpers, which put a
 * default in place of a missing or mistyped field. save() writes the copy back and then emits
 * changed().
 */
#include "stage4/ui/historian_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/cell_text.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/table_kit.h"

namespace orva {
namespace {

const QString MANAGER_TITLE = QStringLiteral("Historian / Registro de datos");
const QString EDITOR_TITLE = QStringLiteral("Configurar registro histórico");
// The MIN and MAX pairs bound the editor's spin boxes. The defaults serve both the editor and the
// table, so an entry without a period shows 1000 ms in each of them.
constexpr int SAMPLE_MIN = 50;
constexpr int SAMPLE_MAX = 3600000;
constexpr int SAMPLE_DEFAULT = 1000;
constexpr double DEADBAND_MAX = 1e12;
constexpr int RETENTION_MIN = 1;
constexpr int RETENTION_MAX = 3650;
constexpr int RETENTION_DEFAULT = 30;

// The stored number of `key`, else `fallback` (absent, not numeric or not finite).
double stored_number(const Json& config, const char* key, double fallback) {
    if (!config.is_object() || !config.contains(key)) return fallback;
    const Json& value = config[key];
    // A stored true or false is not read as 1 or 0.
    if (value.is_boolean()) return fallback;
    if (value.is_number()) {
        const double number = value.get<double>();
        return std::isfinite(number) ? number : fallback;
    }
    if (value.is_string()) {
        bool ok = false;
        const double number = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
        return ok && std::isfinite(number) ? number : fallback;
    }
    return fallback;
}

// Clamps while still a double, because casting a double beyond the int range is undefined. With
// the sample limits 1e12 gives 3600000, 5 gives 50 and 250.9 is cut to 250. The value must not be
// NaN, which stored_number() ensures.
int clamped_int(double value, int lo, int hi) {
    return static_cast<int>(std::clamp(value, static_cast<double>(lo), static_cast<double>(hi)));
}

// An entry counts as enabled unless it holds false or the number 0; a missing field, a null or any
// text gives true.
bool stored_enabled(const Json& config) {
    if (!config.is_object() || !config.contains("enabled")) return true;
    const Json& value = config["enabled"];
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0;
    return true;
}

// Ignores case and outer spaces, so " on_change " gives ON_CHANGE; any other content gives
// PERIODIC. The result is therefore one of the two keys that the editor's combo offers.
QString stored_mode(const Json& config) {
    if (!config.is_object() || !config.contains("mode") || !config["mode"].is_string()) return "PERIODIC";
    const QString mode = QString::fromStdString(config["mode"].get<std::string>()).trimmed().toUpper();
    return mode == "ON_CHANGE" ? mode : QStringLiteral("PERIODIC");
}

}  // namespace

// ---- tag editor ---------------------------------------------------------------------------

HistorianTagDialog::HistorianTagDialog(const QStringList& tag_names, const QString& tag,
                                       const std::optional<Json>& config, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(EDITOR_TITLE);
    resize(480, 360);
    // Without a config the empty object sends each field to its default: enabled, PERIODIC, 1000
    // ms, deadband 0 and 30 days.
    const Json record = config ? *config : Json::object();
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    tag_ = new QComboBox;
    tag_->setEditable(true);
    tag_->addItems(tag_names);
    // Must follow addItems(), which makes the first name current and puts it in the edit field. A
    // new entry thus starts blank, and a TAG absent from the list still shows its own name.
    tag_->setEditText(tag);
    tag_->setObjectName("historian_tag");
    add_row(form, QStringLiteral("TAG"), tag_);
    enabled_ = new QCheckBox;
    enabled_->setChecked(stored_enabled(record));
    enabled_->setObjectName("historian_enabled");
    add_row(form, QStringLiteral("Habilitado"), enabled_);
    mode_ = new KeyedCombo;
    mode_->add_keyed("PERIODIC", "PERIODIC");
    mode_->add_keyed("ON_CHANGE", "ON_CHANGE");
    mode_->select_key(stored_mode(record));
    mode_->setObjectName("historian_mode");
    add_row(form, QStringLiteral("Modo"), mode_);
    sample_ = int_spin(SAMPLE_MIN, SAMPLE_MAX,
                       clamped_int(stored_number(record, "sample_ms", SAMPLE_DEFAULT), SAMPLE_MIN, SAMPLE_MAX),
                       QStringLiteral(" ms"));
    sample_->setObjectName("historian_sample_ms");
    add_row(form, QStringLiteral("Periodo"), sample_);
    deadband_ = real_spin(0.0, DEADBAND_MAX, 6, stored_number(record, "deadband", 0.0));
    deadband_->setObjectName("historian_deadband");
    add_row(form, QStringLiteral("Deadband"), deadband_);
    retention_ = int_spin(
        RETENTION_MIN, RETENTION_MAX,
        clamped_int(stored_number(record, "retention_days", RETENTION_DEFAULT), RETENTION_MIN, RETENTION_MAX),
        QStringLiteral(" días"));
    retention_->setObjectName("historian_retention_days");
    add_row(form, QStringLiteral("Retención"), retention_);
    layout->addLayout(form);
    layout->addStretch(1);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);
}

// Builds the object from nothing, so keys of the opened config other than these five are not
// carried over. A blank TAG is not refused here; store() decides what it means.
std::pair<QString, Json> HistorianTagDialog::values() const {
    Json config = Json::object();
    config["enabled"] = enabled_->isChecked();
    config["mode"] = mode_->current_key().toStdString();
    config["sample_ms"] = sample_->value();
    config["deadband"] = deadband_->value();
    config["retention_days"] = retention_->value();
    return {tag_->currentText().trimmed(), config};
}

// ---- manager ------------------------------------------------------------------------------

HistorianManagerDialog::HistorianManagerDialog(HmiProject& project, TagStore* tags, QWidget* parent)
    : QDialog(parent), project_(project),
      working_(project.historian_tags.is_object() ? project.historian_tags : Json::object()) {
    // The names are read once, on opening. A null store leaves the suggestions empty, but a TAG
    // can still be typed because the editor's combo is editable.
    if (tags)
        for (const std::string& name : tags->names()) tag_names_.append(QString::fromStdString(name));
    setWindowTitle(MANAGER_TITLE);
    resize(950, 620);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* heading = new QLabel(QStringLiteral("TAGS HISTORIZADOS"));
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    top->addWidget(heading);
    top->addStretch(1);
    auto* add = new QPushButton(QStringLiteral("＋ TAG"));
    auto* edit = new QPushButton(QStringLiteral("Editar"));
    auto* remove = new QPushButton(QStringLiteral("Eliminar"));
    // Push buttons inside a QDialog are auto-default unless told otherwise, and Enter could then
    // press one of these.
    for (QPushButton* button : {add, edit, remove}) {
        button->setAutoDefault(false);
        top->addWidget(button);
    }
    layout->addLayout(top);
    table_ = new QTableWidget;
    setup_read_only_table(table_, {"TAG", "Enabled", "Modo", "Periodo", "Deadband", "Retención"});
    layout->addWidget(table_, 1);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    // Save is not wired straight to accept(): save() has to write the copy back first and closes
    // the dialog itself.
    connect(box, &QDialogButtonBox::accepted, this, [this] { guarded(this, MANAGER_TITLE, [this] { save(); }); });
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);
    connect(add, &QPushButton::clicked, this, [this] { guarded(this, MANAGER_TITLE, [this] { add_tag(); }); });
    connect(edit, &QPushButton::clicked, this, [this] { guarded(this, MANAGER_TITLE, [this] { edit_tag(); }); });
    // The clicked row and column are dropped; edit_tag() works on the table's current row, which
    // the double click has just set.
    connect(table_, &QTableWidget::cellDoubleClicked, this,
            [this] { guarded(this, MANAGER_TITLE, [this] { edit_tag(); }); });
    connect(remove, &QPushButton::clicked, this, [this] { guarded(this, MANAGER_TITLE, [this] { remove_tag(); }); });
    rebuild();
}

void HistorianManagerDialog::rebuild(const QString& select) {
    std::vector<std::string> names;
    for (const auto& entry : working_.items()) names.push_back(entry.key());
    std::sort(names.begin(), names.end());  // plain code-point order of UTF-8
    // Going through zero rows discards the old cells before the new ones are written.
    table_->setRowCount(0);
    table_->setRowCount(static_cast<int>(names.size()));
    int row = 0;
    for (const std::string& name : names) {
        const Json& config = working_[name];
        const double sample = stored_number(config, "sample_ms", SAMPLE_DEFAULT);
        const double deadband = stored_number(config, "deadband", 0.0);
        const double retention = stored_number(config, "retention_days", RETENTION_DEFAULT);
        // Shows whole numbers as integers: 1000.0 is passed on as 1000, while 2.5 stays a double.
        // Below 9e15 the cast fits a long long and each whole double is exact.
        const auto number = [](double value) {
            return value == std::trunc(value) && std::fabs(value) < 9e15 ? cell_text(Json(static_cast<long long>(value)))
                                                                          : cell_text(Json(value));
        };
        // The cells show what is stored, not what the editor would make of it: a sample_ms of 5
        // reads "5 ms" here but opens as 50, and a mode "on_change" keeps its lower case.
        set_row(table_, row++,
                {QString::fromStdString(name), yes_no(stored_enabled(config)),
                 config.is_object() && config.contains("mode") && config["mode"].is_string()
                     ? QString::fromStdString(config["mode"].get<std::string>())
                     : QStringLiteral("PERIODIC"),
                 number(sample) + " ms", cell_text(Json(deadband)), number(retention) + " días"});
    }
    if (!select.isEmpty()) reselect_id(table_, 0, select);
}

// A name already in use is overwritten: renaming A to B removes A and replaces any B. With a blank
// new name an edit removes the old entry and stores nothing, and an add changes nothing.
void HistorianManagerDialog::store(const QString& old_tag, const std::pair<QString, Json>& edited) {
    if (!old_tag.isEmpty() && edited.first != old_tag) working_.erase(old_tag.toStdString());
    if (!edited.first.isEmpty()) working_[edited.first.toStdString()] = edited.second;
    rebuild(edited.first);
}

// The empty old name tells store() that there is no entry to drop.
void HistorianManagerDialog::add_tag() {
    HistorianTagDialog editor(tag_names_, {}, std::nullopt, this);
    if (editor.exec() != QDialog::Accepted) return;
    store({}, editor.values());
}

void HistorianManagerDialog::edit_tag() {
    const QString tag = current_id(table_, 0);
    if (tag.isEmpty()) return;
    const std::string key = tag.toStdString();
    // Tested first because operator[] on a missing key would insert a null entry into the copy.
    if (!working_.contains(key)) return;
    HistorianTagDialog editor(tag_names_, tag, working_[key], this);
    if (editor.exec() != QDialog::Accepted) return;
    store(tag, editor.values());
}

// Takes effect on the copy at once and without a question; the project keeps the entry until Save.
void HistorianManagerDialog::remove_tag() {
    const QString tag = current_id(table_, 0);
    if (tag.isEmpty()) return;
    working_.erase(tag.toStdString());
    rebuild();
}

void HistorianManagerDialog::save() {
    // Written before the signal, so that a directly connected slot already finds the new entries
    // in the project.
    project_.historian_tags = working_;
    Q_EMIT changed();
    accept();
}

}  // namespace orva
