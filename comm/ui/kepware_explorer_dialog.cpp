/*
 * Reads a Kepware server's configuration in a DeviceTask and turns ticked entries into tags.
 * refresh and show_selected_driver_definitions each start a task and keep it in task_, which
 * doubles as the busy flag, so one read runs at a time. A catalogue fills the driver table and,
 * through fill_tree and add_node, the tree. Tree rows carry raw pointers to items owned by nodes_,
 * which import_checked follows later, so rows and nodes_ have to be cleared together. Both finish
 * handlers call end_task before using the result, which brings the controls back first.
 */
#include "comm/ui/kepware_explorer_dialog.h"

#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <any>
#include <exception>

#include "comm/drivers/kepware_driver.h"
#include "comm/kepware_config_client.h"
#include "comm/ui/device_dialogs.h"
#include "comm/ui/device_task.h"
#include "comm/ui/tag_importer.h"
#include "core/base/log.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/cell_text.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/ui_prompts.h"

namespace orva {
namespace {

constexpr const char* INFO_TEXT =
    "Este explorador lee la Configuration API de Kepware. No está mostrando solamente el namespace OPC UA.";

QString qs(const std::string& text) { return QString::fromStdString(text); }
std::string u8(const QString& text) { return text.toStdString(); }

// Missing keys, nulls and metadata that is not an object all give an empty string. A string comes
// back without quotes and other values as JSON text, so the number 5 becomes "5" and true becomes
// "true".
std::string meta_string(const Json& metadata, const char* key) {
    if (!metadata.is_object()) return {};
    auto it = metadata.find(key);
    if (it == metadata.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// Reverses the cast made in add_node, where the pointer is stored as an integer in column 0. The
// result is valid only while nodes_ still owns the item.
const BrowseItem* node_of(const QTreeWidgetItem* row) {
    return reinterpret_cast<const BrowseItem*>(row->data(0, Qt::UserRole).value<quintptr>());
}

// Walks depth first, parent before children, so the tags are imported in the order the tree shows
// them. The flag is tested along with the state because add_node leaves only tag rows checkable.
void collect_checked(QTreeWidgetItem* row, std::vector<const BrowseItem*>& out) {
    if ((row->flags() & Qt::ItemIsUserCheckable) && row->checkState(0) == Qt::Checked) out.push_back(node_of(row));
    for (int i = 0; i < row->childCount(); ++i) collect_checked(row->child(i), out);
}

// Gives the JSON a type of its own inside std::any, so the finish handler casts to exactly what
// the job returned.
struct Definitions {
    Json document;
};

}  // namespace

KepwareNativeExplorerDialog::KepwareNativeExplorerDialog(HmiProject* project, TagStore* tags,
                                                         CommunicationManager*, QWidget* parent)
    : QDialog(parent), project_(project), tags_(tags) {
    setWindowTitle(QStringLiteral("Kepware Native Explorer — Drivers / Channels / Devices / TAGs"));
    resize(1280, 780);
    auto* root = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    auto* server = new QLabel(QStringLiteral("<b>Servidor Kepware:</b>"));
    server->setTextFormat(Qt::RichText);
    top->addWidget(server);
    device_ = new KeyedCombo;
    device_->setObjectName(QStringLiteral("device"));
    // Matches this one driver id exactly, so a device reached through Kepware's OPC UA interface
    // is not offered. The combo keeps the device id as key, and chosen_device looks the record up
    // again whenever it is needed.
    if (project_)
        for (const auto& entry : project_->devices)
            if (entry.second.driver_text() == "KEPWARE_NATIVE")
                device_->add_keyed(qs(entry.second.name_text()) + QStringLiteral(" — Kepware Native"),
                                   qs(entry.second.id_text()));
    // Set once, here. A device added to the project while the dialog is open does not change it.
    has_device_ = device_->count() > 0;
    top->addWidget(device_, 1);
    read_button_ = new QPushButton(QStringLiteral("Leer Kepware"));
    read_button_->setObjectName(QStringLiteral("primaryButton"));
    definitions_button_ = new QPushButton(QStringLiteral("Ver definiciones del driver"));
    cancel_button_ = new QPushButton(QStringLiteral("Cancelar"));
    cancel_button_->setEnabled(false);
    for (QPushButton* b : {read_button_, definitions_button_, cancel_button_}) {
        // Without this, Enter in the prefix field could press one of these buttons, since a
        // QDialog makes its push buttons auto-default.
        b->setAutoDefault(false);
        top->addWidget(b);
    }
    root->addLayout(top);

    info_ = new QLabel;
    info_->setObjectName(QStringLiteral("info"));
    info_->setWordWrap(true);
    info_->setTextFormat(Qt::PlainText);
    info_->setStyleSheet(QStringLiteral("color:#66758a; padding:4px;"));
    root->addWidget(info_);

    tabs_ = new QTabWidget;
    drivers_ = new QTableWidget(0, 3);
    drivers_->setHorizontalHeaderLabels(
        {QStringLiteral("Driver Kepware"), QStringLiteral("Disponible en servidor"), QStringLiteral("Datos")});
    drivers_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    drivers_->setSelectionBehavior(QAbstractItemView::SelectRows);
    drivers_->setSelectionMode(QAbstractItemView::SingleSelection);
    drivers_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tabs_->addTab(drivers_, QStringLiteral("Drivers Kepware"));

    auto* project_page = new QWidget;
    auto* page = new QVBoxLayout(project_page);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Prefijo ORVA:")));
    prefix_ = new QLineEdit;
    prefix_->setPlaceholderText(QStringLiteral("Opcional. Ej.: KEP."));
    set_test_id(prefix_, QStringLiteral("prefix"));
    row->addWidget(prefix_, 1);
    row->addWidget(new QLabel(QStringLiteral("Polling:")));
    poll_ = int_spin(50, 600000, 250, QStringLiteral(" ms"));
    set_test_id(poll_, QStringLiteral("poll"));
    row->addWidget(poll_);
    page->addLayout(row);
    tree_ = new QTreeWidget;
    tree_->setHeaderLabels({QStringLiteral("Kepware / Driver / TAG"), QStringLiteral("Item ID / Dirección"),
                            QStringLiteral("Tipo"), QStringLiteral("Write")});
    tree_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    page->addWidget(tree_, 1);
    auto* bottom = new QHBoxLayout;
    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("status"));
    status_->setTextFormat(Qt::PlainText);
    bottom->addWidget(status_, 1);
    import_button_ = new QPushButton(QStringLiteral("Importar TAGs seleccionados"));
    import_button_->setObjectName(QStringLiteral("primaryButton"));
    import_button_->setAutoDefault(false);
    bottom->addWidget(import_button_);
    page->addLayout(bottom);
    tabs_->addTab(project_page, QStringLiteral("Proyecto Kepware"));

    definitions_ = new QPlainTextEdit;
    definitions_->setReadOnly(true);
    definitions_->setFont(QFont(QStringLiteral("Consolas")));
    // This is the tab with index 2, which show_selected_driver_definitions selects by number.
    // Inserting a tab in front of it means changing that number too.
    tabs_->addTab(definitions_, QStringLiteral("Definiciones driver"));
    root->addWidget(tabs_, 1);

    auto* close_row = new QHBoxLayout;
    close_row->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("Close"));
    close->setAutoDefault(false);
    close_row->addWidget(close);
    root->addLayout(close_row);

    connect(read_button_, &QPushButton::clicked, this,
            [this] { guarded(this, QStringLiteral("Kepware Config API"), [this] { refresh(); }); });
    connect(definitions_button_, &QPushButton::clicked, this, [this] {
        guarded(this, QStringLiteral("Definiciones Kepware"), [this] { show_selected_driver_definitions(); });
    });
    connect(cancel_button_, &QPushButton::clicked, this, [this] { cancel_read(); });
    connect(import_button_, &QPushButton::clicked, this,
            [this] { guarded(this, QStringLiteral("Importar"), [this] { import_checked(); }); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(device_, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { update_info(); });
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [](QTreeWidgetItem* item, int) {
        // Channel, device and group rows are skipped: giving them a check state would make a box
        // appear on them.
        if (!(item->flags() & Qt::ItemIsUserCheckable)) return;
        item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    });

    // set_busy also tests has_device_, so these buttons stay disabled later on as well.
    if (!has_device_) {
        read_button_->setEnabled(false);
        definitions_button_->setEnabled(false);
        import_button_->setEnabled(false);
    }
    update_info();
}

KepwareNativeExplorerDialog::~KepwareNativeExplorerDialog() {
    // The HTTP requests cannot be cut: the job ends within its time-outs, its answer dropped.
    if (task_) task_->cancel();
}

// Returns a pointer into the project's own records, or null without a project, without a selection
// or for an unknown id. It is meant for immediate use; the jobs work on a copy.
const DeviceConfig* KepwareNativeExplorerDialog::chosen_device() const {
    if (!project_) return nullptr;
    const QString id = device_->current_key();
    return id.isEmpty() ? nullptr : project_->devices.find(u8(id));
}

void KepwareNativeExplorerDialog::update_info() {
    if (!has_device_) {
        info_->setText(QStringLiteral(
            "No existe ningún dispositivo 'Kepware nativo'. Créalo primero en Comunicación → Dispositivos / Drivers."));
        return;
    }
    QString text = QString::fromUtf8(INFO_TEXT);
    if (const DeviceConfig* device = chosen_device()) {
        // A client is built just to ask whether the credentials would travel unencrypted. If the
        // record does not allow one, the exception only costs the notice, and the label is still
        // set below.
        try {
            if (make_config_client(*device).basic_auth_in_clear())
                text += QStringLiteral(" Aviso: usuario y contraseña viajan sin cifrar (http).");
        } catch (const std::exception&) {
        }
    }
    info_->setText(text);
}

// Removes the device's secrets from an error text before it is shown. They come from the device
// selected now, which is the one the job used, because the combo is locked while a job runs.
QString KepwareNativeExplorerDialog::redacted(const QString& text) const {
    std::vector<std::string> secrets;
    if (const DeviceConfig* device = chosen_device()) secrets = device_secrets(*device);
    return qs(redact_text(u8(text), secrets));
}

void KepwareNativeExplorerDialog::set_busy(bool busy) {
    read_button_->setEnabled(!busy && has_device_);
    definitions_button_->setEnabled(!busy && has_device_);
    import_button_->setEnabled(!busy && has_device_);
    // Locked so that the device chosen when the answer arrives is still the one that was asked.
    device_->setEnabled(!busy);
    cancel_button_->setEnabled(busy);
}

// Called from inside the task's own callbacks, hence deleteLater: a direct delete would destroy
// the object, and the function being run, in the middle of the call. Clearing task_ makes busy()
// false again.
void KepwareNativeExplorerDialog::end_task() {
    if (task_) {
        task_->deleteLater();
        task_ = nullptr;
    }
    set_busy(false);
}

void KepwareNativeExplorerDialog::cancel_read() {
    if (!task_) return;
    // The HTTP requests cannot be cut from here; the answer is dropped when it comes.
    task_->cancel();
    // With both handlers removed, an answer already on its way cannot reach the dialog, so the
    // table, the tree and the definitions keep their former contents.
    task_->on_finished = nullptr;
    task_->on_failed = nullptr;
    DeviceTask* abandoned = task_;
    // Cleared at once so that busy() turns false and a new read may start without waiting for the
    // abandoned one.
    task_ = nullptr;
    abandoned->deleteLater();
    set_busy(false);
    status_->setText(QStringLiteral("Lectura cancelada."));
}

// QDialog sends accept, reject and Escape through here, which makes it the one place to give up a
// read on closing. Without a running task cancel_read returns at once and leaves the status text
// alone.
void KepwareNativeExplorerDialog::done(int result) {
    cancel_read();
    QDialog::done(result);
}

void KepwareNativeExplorerDialog::refresh() {
    const DeviceConfig* device = chosen_device();
    if (!device || busy()) return;
    // The job gets its own record, because the project may edit or remove the device while the
    // request is under way.
    const DeviceConfig copy = *device;
    status_->setText(QStringLiteral("Leyendo Configuration API de Kepware..."));
    task_ = new DeviceTask(
        QStringLiteral("ORVA-Kepware-catalog"),
        [copy](DeviceTaskControl&) -> std::any { return read_kepware_catalog(copy); }, this);
    task_->on_finished = [this](const std::any& result) {
        // Comes first so that the controls are usable again even if handling the result throws.
        end_task();
        const auto& catalog = std::any_cast<const KepwareCatalog&>(result);
        drivers_->setRowCount(0);
        // Anything but an array counts as an empty list, which gives an empty table and a count of
        // 0 in the status line.
        const Json drivers = catalog.drivers.is_array() ? catalog.drivers : Json::array();
        for (const Json& entry : drivers) {
            const int r = drivers_->rowCount();
            drivers_->insertRow(r);
            const QString name = qs(meta_string(entry, "name"));
            auto* cell = new QTableWidgetItem(name);
            // The name is also kept as data, and show_selected_driver_definitions reads it from
            // there instead of from the visible text.
            cell->setData(Qt::UserRole, name);
            drivers_->setItem(r, 0, cell);
            // A constant is enough, since each row comes from the list the server itself returned.
            drivers_->setItem(r, 1, new QTableWidgetItem(QStringLiteral("Sí")));
            drivers_->setItem(r, 2, new QTableWidgetItem(QStringLiteral("Configuration API")));
        }
        fill_tree(catalog.tree);
        status_->setText(QStringLiteral("Drivers detectados: %1 · Channels configurados: %2")
                             .arg(drivers.size())
                             .arg(catalog.channel_count));
    };
    task_->on_failed = [this](const QString& error, bool) {
        // The message box below is modal, so the task is ended first; otherwise the dialog would
        // still look busy behind it.
        end_task();
        ui_prompts().critical(this, QStringLiteral("Kepware Config API"), redacted(error));
        status_->setText(QStringLiteral("Error."));
    };
    // Set before start(), so that a job that ends quickly cannot have its end_task undone by a
    // late set_busy(true).
    set_busy(true);
    task_->start();
}

// Replaces the whole tree, so ticks made before a new read are lost. Repainting is suspended
// meanwhile to avoid a redraw for each row.
void KepwareNativeExplorerDialog::fill_tree(const std::vector<BrowseItem>& channels) {
    tree_->setUpdatesEnabled(false);
    tree_->clear();
    // Emptied after the rows, because they hold raw pointers into it.
    nodes_.clear();
    for (const BrowseItem& channel : channels) add_node(nullptr, channel);
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = tree_->topLevelItem(i);
        top->setExpanded(true);
        for (int j = 0; j < top->childCount(); ++j) top->child(j)->setExpanded(true);
    }
    tree_->setUpdatesEnabled(true);
}

// Adds one row for the node and then recurses into its children. Each row gets its own copy of the
// node, so the catalogue can be released once the tree is filled.
void KepwareNativeExplorerDialog::add_node(QTreeWidgetItem* parent, const BrowseItem& node) {
    // The copy is made without children, as these get rows and copies of their own. It lives on
    // the heap so that its address stays the same when nodes_ grows.
    auto stored = std::make_unique<BrowseItem>(node.name, node.address, node.data_type, node.writable, node.path,
                                               std::vector<BrowseItem>{}, node.metadata);
    auto* row = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
    const std::string kind = meta_string(node.metadata, "kepware_kind");
    const QString driver = qs(meta_string(node.metadata, "driver_name"));
    QString label = qs(node.name);
    // A channel "C1" with driver "D" reads "CHANNEL · C1 → D". A tag, or any kind not listed here,
    // keeps its plain node name.
    if (kind == "channel")
        label = QStringLiteral("CHANNEL · ") + qs(meta_string(node.metadata, "channel")) + QStringLiteral(" → ") + driver;
    else if (kind == "device")
        label = QStringLiteral("DEVICE · ") + qs(meta_string(node.metadata, "device")) + QStringLiteral(" → ") + driver;
    else if (kind == "tag_group")
        label = QStringLiteral("GROUP · ") + qs(meta_string(node.metadata, "group"));
    row->setText(0, label);
    row->setText(1, qs(node.address));
    row->setText(2, qs(node.data_type));
    row->setText(3, node.writable ? QStringLiteral("Sí") : QStringLiteral("No"));
    if (kind == "tag") {
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(0, Qt::Unchecked);
        // Server-given names: escaped, tooltips render rich text.
        row->setToolTip(0, plain_tooltip({QStringLiteral("Kepware driver: ") + driver,
                                          QStringLiteral("Device address: ") +
                                              qs(meta_string(node.metadata, "device_address")),
                                          QStringLiteral("Item ID: ") + qs(node.address)}));
    } else {
        // A new QTreeWidgetItem is user-checkable by default, so the flag has to be taken away
        // from rows that are not tags.
        row->setFlags(row->flags() & ~Qt::ItemIsUserCheckable);
    }
    // The address is taken before the move on the next line empties `stored`. Moving the
    // unique_ptr does not move the item, so the pointer stays good.
    row->setData(0, Qt::UserRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(stored.get())));
    nodes_.push_back(std::move(stored));
    for (const BrowseItem& child : node.children) add_node(row, child);
}

void KepwareNativeExplorerDialog::import_checked() {
    const DeviceConfig* device = chosen_device();
    if (!device || !tags_) return;
    std::vector<const BrowseItem*> checked;
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) collect_checked(tree_->topLevelItem(i), checked);
    TagImporter importer(*tags_);
    const std::string prefix = u8(prefix_->text().trimmed());
    for (const BrowseItem* node : checked) {
        // The item id from the metadata takes precedence, with the node's address as fallback. The
        // same text then serves as tag address and as source of the tag name.
        std::string item_id = meta_string(node->metadata, "item_id");
        if (item_id.empty()) item_id = node->address;
        const std::string driver = meta_string(node->metadata, "driver_name");
        const std::string device_address = meta_string(node->metadata, "device_address");
        TagImporter::Tag tag;
        // The prefix goes in front as typed, without a separator, so "KEP." needs its own dot.
        tag.base_name = prefix + kepware_tag_name(item_id);
        tag.address = item_id;
        tag.data_type = node->data_type;
        tag.driver = "KEPWARE_NATIVE";
        tag.description = meta_string(node->metadata, "description");
        if (tag.description.empty()) tag.description = "Kepware " + driver + " · " + device_address;
        tag.device_id = device->id_text();
        tag.poll_ms = poll_->value();
        tag.writable = node->writable;
        const std::string name = importer.add(tag);
        // An empty name means there is no row to complete, so the Kepware keys are skipped.
        if (name.empty()) continue;
        // These keys are not filled through TagImporter::Tag, so they are written into the stored
        // row. It is looked up by the name add() returned, not by base_name.
        if (Json* row = tags_->find(name)) {
            (*row)["kepware_driver"] = driver;
            (*row)["kepware_channel"] = meta_string(node->metadata, "channel");
            (*row)["kepware_device"] = meta_string(node->metadata, "device");
            (*row)["kepware_device_address"] = device_address;
            (*row)["kepware_access"] = meta_string(node->metadata, "kepware_access");
        }
    }
    // Emitted once, after the extra keys are in place, so that listeners find complete rows. Both
    // signals go out even if nothing was ticked, with a count of 0.
    Q_EMIT tags_->structure_changed();
    Q_EMIT tags_imported(importer.created());
    status_->setText(QStringLiteral("Importados desde Kepware: %1 TAG(s).").arg(importer.created()));
}

// Depends on a row of the driver table, so a catalogue must have been read before there is
// anything to ask for.
void KepwareNativeExplorerDialog::show_selected_driver_definitions() {
    const DeviceConfig* device = chosen_device();
    if (!device || busy()) return;
    const int row = drivers_->currentRow();
    // currentRow() is -1 when no row is current, which includes an empty table before the first
    // read.
    if (row < 0 || !drivers_->item(row, 0)) {
        ui_prompts().information(this, QStringLiteral("Driver Kepware"),
                                 QStringLiteral("Selecciona un driver en la pestaña Drivers Kepware."));
        return;
    }
    const std::string name = u8(drivers_->item(row, 0)->data(Qt::UserRole).toString());
    if (name.empty()) return;
    const DeviceConfig copy = *device;
    task_ = new DeviceTask(
        QStringLiteral("ORVA-Kepware-definitions"),
        [copy, name](DeviceTaskControl&) -> std::any {
            // The client is created inside the job from the captured copies, so the lambda touches
            // neither the project nor a widget.
            return Definitions{make_config_client(copy).driver_definitions(name)};
        },
        this);
    task_->on_finished = [this](const std::any& result) {
        end_task();
        const auto& defs = std::any_cast<const Definitions&>(result);
        // The replace handler puts a substitute character where the server sent invalid UTF-8; the
        // default handler would throw and nothing would be shown.
        definitions_->setPlainText(qs(defs.document.dump(2, ' ', false, Json::error_handler_t::replace)));
        tabs_->setCurrentIndex(2);
    };
    // Only reports the error; the definitions shown before stay in the tab.
    task_->on_failed = [this](const QString& error, bool) {
        end_task();
        ui_prompts().critical(this, QStringLiteral("Definiciones Kepware"), redacted(error));
    };
    set_busy(true);
    task_->start();
}

}  // namespace orva
