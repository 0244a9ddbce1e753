/*
 * Builds the tag grid with its toolbar and filter row and keeps it in step with the tag store. A
 * changed value or field repaints one row through live_update(); a structural change, or a change
 * to a tag without a row, goes to deferred_, whose callback is rebuild(). rebuild() reloads the
 * model, then the filter choices, then applies the filters, and each step reads what the one
 * before it produced. The toolbar actions work on the store itself and emit engineering_changed()
 * after altering tags. Store, project and communication manager are held as QPointers and tested
 * before use, since they may be absent or go away.
 */
#include "designer/panels/tag_manager_panel.h"

#include <QAbstractItemDelegate>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <set>

#include "comm/communication_manager.h"
#include "comm/tag_csv.h"
#include "comm/ui/industrial_tag_dialog.h"
#include "comm/ui/tag_browser_dialog.h"
#include "core/base/coerce.h"
#include "core/base/strings.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/action_editor_dialog.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/ui_prompts.h"
#include "designer/panels/deferred_rebuild.h"
#include "designer/panels/tag_grid_model.h"

namespace orva {
namespace {

// Keeps the summary dialog after an import to a readable height.
constexpr int IMPORT_ERRORS_SHOWN = 20;

// One runner shared by all panels. It starts empty, and open_browser() then falls back to exec().
TagManagerPanel::BrowserRunner& browser_runner() {
    static TagManagerPanel::BrowserRunner runner;
    return runner;
}

// Selects the entry valued `value`, else the first entry.
void choose(QComboBox* combo, const QString& value) {
    const int at = combo->findData(value);
    combo->setCurrentIndex(at >= 0 ? at : 0);
}

}  // namespace

void TagManagerPanel::set_browser_runner(BrowserRunner runner) { browser_runner() = std::move(runner); }

TagManagerPanel::TagManagerPanel(TagStore* tag_store, HmiProject* project, CommunicationManager* comm_manager,
                                 QWidget* parent)
    : QWidget(parent), tags_(tag_store), project_(project), comm_(comm_manager) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);

    auto* top = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("BASE DE DATOS DE TAGS"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    top->addWidget(title);
    top->addStretch(1);
    // Each label is paired with the member function its button calls. The functions take no
    // argument, so the checked flag of clicked() is dropped.
    const std::pair<const char*, void (TagManagerPanel::*)()> buttons[] = {
        {"＋ TAG", &TagManagerPanel::add_tag},          {"Tag Browser", &TagManagerPanel::open_browser},
        {"Importar CSV", &TagManagerPanel::import_csv}, {"Exportar CSV", &TagManagerPanel::export_csv},
        {"Eliminar", &TagManagerPanel::delete_tag}};
    for (const auto& [text, slot] : buttons) {
        auto* button = new QPushButton(QString::fromUtf8(text), this);
        connect(button, &QPushButton::clicked, this, slot);
        top->addWidget(button);
    }
    layout->addLayout(top);

    auto* filters = new QHBoxLayout;
    filters->addWidget(new QLabel(QStringLiteral("Buscar:"), this));
    search_ = new QLineEdit(this);
    search_->setPlaceholderText(QStringLiteral("Buscar por nombre, dirección, descripción o dispositivo…"));
    filters->addWidget(search_, 1);
    device_filter_ = new QComboBox(this);
    // The empty string stored as data marks the "all" entry; set_criteria() treats an empty value
    // as no condition.
    device_filter_->addItem(QStringLiteral("Todos los dispositivos"), QString());
    driver_filter_ = new QComboBox(this);
    driver_filter_->addItem(QStringLiteral("Todos los drivers"), QString());
    quality_filter_ = new QComboBox(this);
    quality_filter_->addItem(QStringLiteral("Todas las calidades"), QString());
    // Text and data are the same word, and it must match the record's quality exactly for the
    // filter to accept a row.
    for (const char* q : {"GOOD", "BAD", "OFFLINE", "STALE"}) quality_filter_->addItem(q, QString(q));
    counter_ = new QLabel(QStringLiteral("0 TAGs"), this);
    for (QWidget* w : {static_cast<QWidget*>(device_filter_), static_cast<QWidget*>(driver_filter_),
                       static_cast<QWidget*>(quality_filter_), static_cast<QWidget*>(counter_)})
        filters->addWidget(w);
    layout->addLayout(filters);

    model_ = new TagGridModel(tag_store, project, this);
    proxy_ = new TagFilterProxy(model_, this);
    grid_ = new TagGridView(this);
    grid_->setModel(proxy_);
    // The rows stay in the order in which the store lists its names.
    grid_->setSortingEnabled(false);
    grid_->setAlternatingRowColors(true);
    grid_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                           QAbstractItemView::AnyKeyPressed);
    grid_->horizontalHeader()->setStretchLastSection(false);
    grid_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    grid_->horizontalHeader()->setSectionsClickable(false);
    grid_->verticalHeader()->setDefaultSectionSize(grid_->verticalHeader()->minimumSectionSize() + 6);
    // Done after setModel(), because the header has no sections to resize before that.
    for (int c = 0; c < TagGridModel::COLUMN_COUNT; ++c) grid_->setColumnWidth(c, TagGridModel::WIDTHS[c]);
    layout->addWidget(grid_, 1);

    deferred_ = new DeferredRebuild([this] { rebuild(); }, this);
    // A model reset would destroy an open cell editor together with the text being typed, so
    // deferred_ is given a way to see that one is open.
    deferred_->set_busy_check([this] { return grid_->editing(); });

    // Connected signal to signal: a committed cell edit leaves the panel as engineering_changed().
    connect(model_, &TagGridModel::edited, this, &TagManagerPanel::engineering_changed);
    connect(search_, &QLineEdit::textChanged, this, &TagManagerPanel::apply_filters);
    for (QComboBox* combo : {device_filter_, driver_filter_, quality_filter_})
        connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), this, &TagManagerPanel::apply_filters);
    // Without a store the panel still works as an empty grid, and nothing is connected.
    if (tags_) {
        // The table emits structure_changed from inside a cell's own edit: rebuild later.
        connect(tags_, &TagStore::structure_changed, this, &TagManagerPanel::request_rebuild);
        // The new value is ignored, because the cells read the record from the store when they are
        // painted.
        connect(tags_, &TagStore::changed, this, [this](const QString& name, const Json&) { live_update(name); });
        connect(tags_, &TagStore::meta_changed, this, &TagManagerPanel::live_update);
    }
    // Called directly and not through deferred_, so the grid is already filled when the
    // constructor returns.
    rebuild();
}

TagManagerPanel::~TagManagerPanel() = default;

void TagManagerPanel::request_rebuild() { deferred_->request(); }

void TagManagerPanel::flush_rebuild() { deferred_->flush(); }

void TagManagerPanel::rebuild() {
    // Keep the current cell (by tag name) and the scroll position across the refill.
    const QModelIndex current = grid_->currentIndex();
    // The cell is remembered by name, because its row number can change when tags are added or
    // removed.
    std::string current_name;
    int current_column = -1;
    if (current.isValid()) {
        // The view's indexes belong to the proxy. With a filter active, its row 0 may be row 7 of
        // the model, so the index has to be mapped before it is used with model_.
        current_name = model_->name_at(proxy_->mapToSource(current).row());
        current_column = current.column();
    }
    const int scroll_v = grid_->verticalScrollBar()->value();
    const int scroll_h = grid_->horizontalScrollBar()->value();
    {
        // While this is set, live_update() ignores signals, so no row is refreshed in a
        // half-filled model.
        filling_ = true;
        model_->reload();
        filling_ = false;
    }
    // Must follow reload(), which loads the device names shown in the list, and precede
    // apply_filters(), since a choice that has vanished is reset here.
    refresh_filter_choices();
    apply_filters();
    if (!current_name.empty()) {
        const int row = model_->row_of(current_name);
        if (row >= 0) {
            // The mapped index is invalid when the filter now hides the row; no current cell is
            // restored in that case.
            const QModelIndex at = proxy_->mapFromSource(model_->index(row, current_column));
            // NoUpdate moves the current cell without touching the selection.
            if (at.isValid()) grid_->selectionModel()->setCurrentIndex(at, QItemSelectionModel::NoUpdate);
        }
    }
    // Restored last, because changing the current cell can make the view scroll to it.
    grid_->verticalScrollBar()->setValue(scroll_v);
    grid_->horizontalScrollBar()->setValue(scroll_h);
}

void TagManagerPanel::refresh_filter_choices() {
    // The vectors keep the order of first appearance, and the sets only weed out duplicates. A
    // project device that no tag uses is therefore not offered.
    std::vector<std::string> devices, drivers;
    std::set<std::string> seen_devices, seen_drivers;
    if (tags_) {
        for (const std::string& name : tags_->names()) {
            const Json* record = tags_->find(name);
            if (!record) continue;
            const std::string device = record->contains("device_id") ? to_text((*record)["device_id"]) : "";
            const std::string driver = record->contains("driver") ? to_text((*record)["driver"]) : "";
            if (!device.empty() && seen_devices.insert(device).second) devices.push_back(device);
            if (!driver.empty() && seen_drivers.insert(driver).second) drivers.push_back(driver);
        }
    }
    // Read before clear(), which drops the entries along with the current choice.
    const QString chosen_device = device_filter_->currentData().toString();
    const QString chosen_driver = driver_filter_->currentData().toString();
    // Without the blockers, clear() and the first addItem() would each fire currentIndexChanged
    // and run apply_filters() on half-filled lists. The price is that the caller has to apply the
    // filters itself, as rebuild() does.
    const QSignalBlocker block_device(device_filter_);
    const QSignalBlocker block_driver(driver_filter_);
    device_filter_->clear();
    device_filter_->addItem(QStringLiteral("Todos los dispositivos"), QString());
    // Shows the name but stores the id, which is what the filter compares.
    for (const std::string& id : devices) device_filter_->addItem(model_->device_name(id), qs(id));
    driver_filter_->clear();
    driver_filter_->addItem(QStringLiteral("Todos los drivers"), QString());
    for (const std::string& driver : drivers) driver_filter_->addItem(qs(driver), qs(driver));
    choose(device_filter_, chosen_device);
    choose(driver_filter_, chosen_driver);
}

void TagManagerPanel::apply_filters() {
    // Lower-cased to match the haystack, and trimmed so that stray spaces around the search text
    // do not hide rows.
    proxy_->set_criteria(search_->text().trimmed().toLower(), device_filter_->currentData().toString(),
                         driver_filter_->currentData().toString(), quality_filter_->currentData().toString());
    // Rows that pass the filter, then all rows: "3 / 40 TAGs".
    counter_->setText(QStringLiteral("%1 / %2 TAGs").arg(proxy_->rowCount()).arg(model_->rowCount()));
}

void TagManagerPanel::live_update(const QString& name) {
    if (filling_) return;
    // False means the set of rows no longer matches the store, which repainting cannot repair, so
    // a rebuild is requested.
    if (!model_->refresh_row(u8(name))) {
        request_rebuild();
        return;
    }
    // The proxy re-filters the changed row by itself; the counter follows it.
    if (proxy_->quality_active())
        counter_->setText(QStringLiteral("%1 / %2 TAGs").arg(proxy_->rowCount()).arg(model_->rowCount()));
}

void TagManagerPanel::add_tag() {
    if (!tags_) return;
    guarded(this, QStringLiteral("TAG"), [&] {
        bool added = false;
        // With a project the tag can be bound to a device, so the full dialog is used; otherwise a
        // simpler one without device, polling or write settings.
        if (project_) {
            IndustrialTagDialog dialog(project_, tags_, this);
            if (dialog.exec() != QDialog::Accepted) return;
            const Json v = dialog.values();
            const std::string name = to_text(v["name"]);
            // A name of blanks only is caught here with a message of its own. The return leaves
            // just the lambda, before anything is added or signalled.
            if (trimmed(name).empty()) {
                ui_prompts().warning(this, QStringLiteral("TAG"), QStringLiteral("El nombre no puede estar vacío."));
                return;
            }
            // Tags from this dialog start with the value 0, whereas the simple dialog passes on
            // the initial value as typed, as a JSON string.
            added = tags_->add(name, to_text(v["address"]), to_text(v["type"]), to_text(v["driver"]), 0,
                               to_text(v["description"]), to_text(v["device_id"]), v["poll_ms"], truthy(v["writable"]));
        } else {
            AddTagDialog dialog(this);
            if (dialog.exec() != QDialog::Accepted) return;
            const NewTagValues v = dialog.values();
            added = tags_->add(u8(v.name), u8(v.address), u8(v.type), u8(v.driver), Json(u8(v.initial_value)),
                               u8(v.description));
        }
        if (!added) {
            ui_prompts().warning(this, QStringLiteral("TAG"), QStringLiteral("El nombre está vacío o ya existe."));
            return;
        }
        // The grid is not rebuilt here; it relies on the store's signals to bring in the new row.
        Q_EMIT engineering_changed();
    });
}

void TagManagerPanel::open_browser() {
    if (!project_ || !comm_) {
        ui_prompts().information(this, QStringLiteral("Tag Browser"),
                                 QStringLiteral("El Communication Manager no está disponible."));
        return;
    }
    if (project_->devices.empty()) {
        ui_prompts().information(this, QStringLiteral("Tag Browser"),
                                 QStringLiteral("Primero agrega un dispositivo en Comunicación → Dispositivos."));
        return;
    }
    // Remembered before stop(), so that communication which was already off stays off afterwards.
    const bool was_running = comm_->running();
    if (was_running) comm_->stop();
    // Communication runs again after the dialog, also when it failed.
    struct Restart {
        // A QPointer, because the manager could be deleted while the dialog runs its own event
        // loop; there is then nothing to restart.
        QPointer<CommunicationManager> comm;
        bool again;
        ~Restart() {
            // The running() test avoids a second start if communication was started again in the
            // meantime.
            if (again && comm && !comm->running()) comm->start();
        }
    } restart{comm_, was_running};
    // restart is declared outside the lambda, so its destructor runs only after the dialog has
    // been destroyed.
    guarded(this, QStringLiteral("Tag Browser"), [&] {
        TagBrowserDialog dialog(project_, tags_, comm_, this);
        connect(&dialog, &TagBrowserDialog::tags_imported, this, &TagManagerPanel::engineering_changed);
        if (browser_runner())
            browser_runner()(dialog);
        else
            dialog.exec();
    });
}

void TagManagerPanel::import_csv() {
    if (!project_ || !tags_) return;
    const QString path = ui_prompts().open_file(this, QStringLiteral("Importar TAGs CSV"), QString(),
                                                QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty()) return;
    const bool overwrite = ui_prompts().question(this, QStringLiteral("Importar CSV"),
                                                 QStringLiteral("¿Actualizar TAGs que ya existan con el mismo nombre?"));
    TagImportResult result;
    // An exception ends the import after the message, without a rebuild or a summary.
    try {
        result = import_tags(u8(path), *tags_, project_.data(), overwrite);
    } catch (const std::exception& e) {
        ui_prompts().critical(this, QStringLiteral("CSV inválido"), QString::fromUtf8(e.what()));
        return;
    }
    // Rebuilt at once, so the grid behind the summary dialog already shows the imported tags.
    rebuild();
    // A file that yields nothing but errors does not count as an engineering change.
    if (result.imported > 0 || result.updated > 0) Q_EMIT engineering_changed();
    QStringList lines{QStringLiteral("Importados: %1").arg(result.imported),
                      QStringLiteral("Actualizados: %1").arg(result.updated),
                      QStringLiteral("Advertencias/errores: %1").arg(result.errors.size())};
    if (!result.errors.empty()) {
        lines << QString();
        // With 25 errors, 20 are listed and the last line reads "... y 5 más."; with 20 or fewer
        // that line is left out.
        const std::size_t shown = std::min<std::size_t>(result.errors.size(), IMPORT_ERRORS_SHOWN);
        for (std::size_t i = 0; i < shown; ++i) lines << qs(result.errors[i]);
        if (result.errors.size() > shown)
            lines << QStringLiteral("... y %1 más.").arg(result.errors.size() - shown);
    }
    ui_prompts().information(this, QStringLiteral("Importación finalizada"), lines.join(QLatin1Char('\n')));
}

void TagManagerPanel::export_csv() {
    if (!tags_) return;
    const QString path = ui_prompts().save_file(this, QStringLiteral("Exportar TAGs CSV"), QStringLiteral("tags_orva.csv"),
                                                QStringLiteral("CSV (*.csv)"));
    // An empty path means that the file dialog was cancelled.
    if (path.isEmpty()) return;
    try {
        export_tags(u8(path), *tags_);
    } catch (const std::exception& e) {
        ui_prompts().critical(this, QStringLiteral("No se pudo exportar"), QString::fromUtf8(e.what()));
        return;
    }
    ui_prompts().information(this, QStringLiteral("Exportación"), QStringLiteral("TAGs exportados a:\n") + path);
}

void TagManagerPanel::delete_tag() {
    const QModelIndex current = grid_->currentIndex();
    if (!tags_ || !current.isValid()) return;
    // Works on the current cell and not on the selection, so one tag goes per click. The name is
    // copied, so it stays valid whatever happens to the rows during the removal.
    const std::string name = model_->name_at(proxy_->mapToSource(current).row());
    if (name.empty()) return;
    // Deleted without asking, as engineers expect of this grid.
    tags_->remove(name);
    Q_EMIT engineering_changed();
}

}  // namespace orva
