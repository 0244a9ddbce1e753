/*
 * Lets the user browse a device's address space in the background and turn ticked nodes into tags.
 * browse() hands a copy of the chosen device to a DeviceTask, whose callbacks run on_result() and
 * then end_browse(). on_result() merges learned params into the project and fills the tree. Each
 * row holds a plain pointer to an item owned by nodes_, so the tree and nodes_ are filled and
 * cleared together. A non-null task_ is the sign of a running browse, and the buttons, reject()
 * and closeEvent() go by it. import_checked() and create_modbus_range() write to the tag store and
 * emit tags_imported with their count.
 */
#include "comm/ui/tag_browser_dialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <any>
#include <cctype>
#include <exception>

#include "comm/communication_manager.h"
#include "comm/driver_registry.h"
#include "comm/ui/device_dialogs.h"
#include "comm/ui/device_task.h"
#include "comm/ui/tag_importer.h"
#include "core/base/log.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/ui_prompts.h"

namespace orva {
namespace {

// Limit in milliseconds that the destructor gives a running browse to stop.
constexpr int CLOSE_WAIT_MS = 2000;
// Offsets start at 0, so 65536 addresses exist and the exclusive end of a range may be 65536.
constexpr int MODBUS_LAST_ADDRESS = 65535;

QString qs(const std::string& text) { return QString::fromStdString(text); }
std::string u8(const QString& text) { return text.toStdString(); }

// The lambda takes unsigned char because std::toupper is undefined for negative values, which the
// bytes of non-ASCII text have where char is signed.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

bool is_modbus(const std::string& driver) { return driver == "MODBUS_TCP" || driver == "MODBUS_RTU"; }

// One opener serves the whole process, so a change also reaches dialogs that are already open. The
// function-local static is built on first use, which makes it usable during static initialisation
// elsewhere.
TagBrowserDialog::S7ScannerOpener& s7_opener() {
    static TagBrowserDialog::S7ScannerOpener opener;
    return opener;
}

// Reads back the address _add_browse_item stored in column 0. It is valid only while nodes_ still
// owns the item.
const BrowseItem* node_of(const QTreeWidgetItem* row) {
    return reinterpret_cast<const BrowseItem*>(row->data(0, Qt::UserRole).value<quintptr>());
}

// Walks parent before children and goes below unticked rows too. A ticked branch brings in only
// itself; its children need their own tick.
void collect_checked(QTreeWidgetItem* row, std::vector<const BrowseItem*>& out) {
    if (row->checkState(0) == Qt::Checked) out.push_back(node_of(row));
    for (int i = 0; i < row->childCount(); ++i) collect_checked(row->child(i), out);
}

}  // namespace

std::string _normalize_type(const std::string& type) {
    const std::string name = upper(type);
    if (name.empty()) return "REAL";
    if (name == "BOOLEAN") return "BOOL";
    if (name == "INT16") return "INT";
    if (name == "INT32") return "DINT";
    if (name == "FLOAT") return "REAL";
    if (name == "DOUBLE") return "LREAL";
    // Only whole names are mapped, so "float32" comes out as "FLOAT32" and not as "REAL".
    return name;
}

// The device is held by value, but manager and cancel are borrowed and must outlive run().
_TagBrowseWorker::_TagBrowseWorker(const CommunicationManager* manager, DeviceConfig device,
                                   const std::atomic<bool>* cancel, int max_nodes)
    : manager_(manager), device_(std::move(device)), cancel_(cancel), max_nodes_(max_nodes) {}

// Turns exceptions from the browse into an error text in the result, so the caller gets the
// learned params even when the browse failed.
TagBrowseResult _TagBrowseWorker::run() {
    TagBrowseResult result;
    try {
        CommunicationManager local(nullptr, CommunicationManager::DeviceSource{});
        if (manager_) local.set_driver_registry(&manager_->registry());
        Json learned;
        // The direct connection stores the params during the emit itself. Each emit replaces the
        // earlier value, so the last one wins.
        QObject::connect(&local, &CommunicationManager::device_params_changed, &local,
                         [&learned](const QString&, const Json& params) { learned = params; },
                         Qt::DirectConnection);
        try {
            result.items = local.browse_device(device_, "", max_nodes_, cancel_);
        } catch (...) {
            // Settings learned before the failure are still waiting as posted calls. They are
            // delivered here, before the rethrow leaves the scope of the local manager; the outer
            // handlers clear the items but leave learned alone.
            QCoreApplication::sendPostedEvents(&local);
            result.learned = learned;
            throw;
        }
        // The manager hands learned settings on by a posted call to itself (this thread).
        QCoreApplication::sendPostedEvents(&local);
        result.learned = learned;
    } catch (const std::exception& error) {
        result.items.clear();
        result.error = QString::fromUtf8(error.what());
        // on_result() takes an empty error as success, so an exception without text must be given
        // one.
        if (result.error.isEmpty()) result.error = QStringLiteral("Error de browse");
    } catch (...) {
        result.items.clear();
        result.error = QStringLiteral("Error inesperado.");
    }
    // Read after the browse has ended, so a cancel that surfaced as an exception sets both
    // cancelled and error. A cancel that arrives just as the browse completes also counts.
    result.cancelled = cancel_ && cancel_->load();
    return result;
}

void TagBrowserDialog::set_s7_scanner_opener(S7ScannerOpener opener) { s7_opener() = std::move(opener); }

TagBrowserDialog::TagBrowserDialog(HmiProject* project, TagStore* tags, CommunicationManager* manager,
                                   QWidget* parent)
    : QDialog(parent), project_(project), tags_(tags), manager_(manager) {
    setWindowTitle(QStringLiteral("Tag Browser / Importación"));
    resize(1180, 720);
    auto* root = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Dispositivo:")));
    device_ = new KeyedCombo;
    device_->setObjectName(QStringLiteral("device"));
    // Devices are listed by display text but keyed by id, and chosen_device() looks the id up
    // again on each use.
    if (project_)
        for (const auto& entry : project_->devices)
            device_->add_keyed(qs(entry.second.name_text()) + QStringLiteral(" — ") +
                                   _driver_label(entry.second.driver_text(),
                                                 manager_ ? &manager_->registry() : nullptr),
                               qs(entry.second.id_text()));
    top->addWidget(device_, 1);
    browse_button_ = new QPushButton(QStringLiteral("Examinar"));
    browse_button_->setObjectName(QStringLiteral("primaryButton"));
    cancel_button_ = new QPushButton(QStringLiteral("Cancelar examen"));
    cancel_button_->setEnabled(false);
    modbus_button_ = new QPushButton(QStringLiteral("Crear rango Modbus"));
    s7_button_ = new QPushButton(QStringLiteral("Escaneo activo S7-200"));
    s7_button_->setToolTip(
        QStringLiteral("Escanea memoria V/M/AI/AQ y muestra candidatos que cambian o contienen valores no cero."));
    // Push buttons in a QDialog are auto-default, so without this Enter in the prefix field would
    // press one of them.
    for (QPushButton* b : {browse_button_, cancel_button_, modbus_button_, s7_button_}) {
        b->setAutoDefault(false);
        top->addWidget(b);
    }
    root->addLayout(top);

    auto* second = new QHBoxLayout;
    second->addWidget(new QLabel(QStringLiteral("Prefijo de TAG:")));
    prefix_ = new QLineEdit;
    prefix_->setPlaceholderText(QStringLiteral("Ej.: PLC1.   (opcional)"));
    set_test_id(prefix_, QStringLiteral("prefix"));
    second->addWidget(prefix_, 1);
    second->addWidget(new QLabel(QStringLiteral("Polling:")));
    // One interval serves both the tree import and the Modbus range.
    poll_ = int_spin(50, 600000, 500, QStringLiteral(" ms"));
    set_test_id(poll_, QStringLiteral("poll"));
    second->addWidget(poll_);
    root->addLayout(second);

    tree_ = new QTreeWidget;
    tree_->setHeaderLabels({QStringLiteral("Nombre"), QStringLiteral("Dirección"), QStringLiteral("Tipo"),
                            QStringLiteral("Write")});
    tree_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    root->addWidget(tree_, 1);

    auto* bottom = new QHBoxLayout;
    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("status"));
    bottom->addWidget(status_, 1);
    import_button_ = new QPushButton(QStringLiteral("Importar seleccionados"));
    import_button_->setObjectName(QStringLiteral("primaryButton"));
    close_button_ = new QPushButton(QStringLiteral("Cerrar"));
    for (QPushButton* b : {import_button_, close_button_}) {
        b->setAutoDefault(false);
        bottom->addWidget(b);
    }
    root->addLayout(bottom);

    // Connected after the list is filled, so filling it does not trigger the slot; the direct call
    // at the end of the constructor sets the first button state instead.
    connect(device_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this] { update_driver_buttons(); });
    connect(browse_button_, &QPushButton::clicked, this, [this] { guarded(this, QStringLiteral("Browse"), [this] { browse(); }); });
    connect(cancel_button_, &QPushButton::clicked, this, [this] { cancel_browse(); });
    connect(modbus_button_, &QPushButton::clicked, this,
            [this] { guarded(this, QStringLiteral("Modbus"), [this] { create_modbus_range(); }); });
    connect(s7_button_, &QPushButton::clicked, this,
            [this] { guarded(this, QStringLiteral("Escaneo activo S7-200"), [this] { open_s7_active_scan(); }); });
    connect(import_button_, &QPushButton::clicked, this,
            [this] { guarded(this, QStringLiteral("Importar"), [this] { import_checked(); }); });
    connect(close_button_, &QPushButton::clicked, this, &QDialog::accept);
    update_driver_buttons();
}

// The task's callbacks hold a plain this, so the browse has to be stopped before the dialog's
// members go.
TagBrowserDialog::~TagBrowserDialog() {
    // A browse still running is cancelled; its late answer goes nowhere.
    if (task_) task_->cancel_and_wait(CLOSE_WAIT_MS);
}

// Stays true while on_result() runs, including its modal error box, because task_ is cleared only
// in end_browse(). No second browse can start in that time.
bool TagBrowserDialog::browsing() const { return task_ != nullptr; }

// Gives null without a project, without a selection, or when the id is no longer in the project;
// callers must test for it. The pointer refers to the project's own entry, not to a copy.
const DeviceConfig* TagBrowserDialog::chosen_device() const {
    if (!project_) return nullptr;
    const QString id = device_->current_key();
    if (id.isEmpty()) return nullptr;
    return project_->devices.find(u8(id));
}

// Depends on both the browse state and the driver, so it runs on a change of selection and from
// set_busy().
void TagBrowserDialog::update_driver_buttons() {
    const DeviceConfig* device = chosen_device();
    const std::string driver = device ? device->driver_text() : std::string();
    modbus_button_->setEnabled(!browsing() && is_modbus(driver));
    s7_button_->setEnabled(!browsing() && driver == "SIEMENS_S7");
}

void TagBrowserDialog::set_status(const QString& text) { status_->setText(text); }

// task_ must already have its new value when this is called, since update_driver_buttons() asks
// browsing(). With the old value, the Modbus and S7 buttons would stay disabled after a browse.
void TagBrowserDialog::set_busy(bool busy) {
    browse_button_->setEnabled(!busy);
    device_->setEnabled(!busy);
    import_button_->setEnabled(!busy);
    close_button_->setEnabled(!busy);
    cancel_button_->setEnabled(busy);
    update_driver_buttons();
}

void TagBrowserDialog::browse() {
    const DeviceConfig* device = chosen_device();
    if (!device || browsing() || !manager_) return;
    DriverClassPtr cls = manager_->registry().get(device->driver_text());
    if (!cls) return;
    if (!cls->supports_browse) {
        ui_prompts().information(
            this, QStringLiteral("Browse"),
            QStringLiteral("Este protocolo no dispone de browse simbólico. Usa Nuevo TAG industrial o Crear rango Modbus."));
        return;
    }
    // The browse works on a copy; what the driver learns is merged back here.
    DeviceConfig copy = *device;
    // A local pointer keeps this out of the work lambda, which runs in the background and must not
    // touch the dialog.
    const CommunicationManager* manager = manager_;
    // The result is matched to the device by id, not by pointer, so a device removed in the
    // meantime is simply not found.
    task_device_id_ = device->id_text();
    task_ = new DeviceTask(
        QStringLiteral("ORVA-Browse"),
        [manager, copy](DeviceTaskControl& control) -> std::any {
            _TagBrowseWorker worker(manager, copy, control.cancel_flag(), NODE_LIMIT);
            return worker.run();
        },
        this);
    // The cast needs exactly the type the work lambda returns; any other makes any_cast throw.
    // end_browse() comes last because it may close the dialog.
    task_->on_finished = [this](const std::any& result) {
        guarded(this, QStringLiteral("Error de browse"),
                [&] { on_result(std::any_cast<const TagBrowseResult&>(result)); });
        end_browse();
    };
    // run() reports its own exceptions inside a result, so this covers failures outside it.
    // Building a result with null learned params lets both outcomes share on_result().
    task_->on_failed = [this](const QString& error, bool cancelled) {
        TagBrowseResult result;
        result.error = error;
        result.cancelled = cancelled;
        guarded(this, QStringLiteral("Error de browse"), [&] { on_result(result); });
        end_browse();
    };
    set_busy(true);
    set_status(QStringLiteral("Examinando dispositivo en segundo plano..."));
    // Started last, so the callbacks, the busy state and the status text are in place however soon
    // the task ends.
    task_->start();
}

// Only asks the task to stop. task_ stays set and the dialog stays busy until a callback reaches
// end_browse(); the button is disabled so the request is made once.
void TagBrowserDialog::cancel_browse() {
    if (!task_) return;
    task_->cancel();
    cancel_button_->setEnabled(false);
    set_status(QStringLiteral("Cancelando examen..."));
}

void TagBrowserDialog::on_result(const TagBrowseResult& result) {
    // Done before the cancel and error checks, because what the driver learned holds even if the
    // browse did not finish. The merge goes key by key: params {a:1, b:2} with learned {b:3} give
    // {a:1, b:3}.
    if (project_ && result.learned.is_object()) {
        if (DeviceConfig* target = project_->devices.find(task_device_id_)) {
            if (!target->params.is_object()) target->params = Json::object();
            for (auto it = result.learned.begin(); it != result.learned.end(); ++it)
                target->params[it.key()] = it.value();
        }
    }
    // Tested before the error, since a cancelled browse may also carry one and should not raise an
    // error box. The previous tree stays on screen.
    if (result.cancelled) {
        set_status(QStringLiteral("Examen cancelado por el usuario."));
        return;
    }
    if (!result.error.isEmpty()) {
        // A driver's error text may repeat credentials of the device, so its secrets are collected
        // and removed before the text is shown.
        std::vector<std::string> secrets;
        if (project_)
            if (const DeviceConfig* device = project_->devices.find(task_device_id_)) secrets = device_secrets(*device);
        ui_prompts().critical(this, QStringLiteral("Error de browse"),
                              qs(redact_text(u8(result.error), secrets)));
        set_status(QStringLiteral("Error."));
        return;
    }
    // Rows go before the items they point at; the other order would leave rows with dangling
    // pointers.
    tree_->clear();
    nodes_.clear();
    for (const BrowseItem& item : result.items) _add_browse_item(nullptr, item);
    set_status(QStringLiteral("Browse completado: %1 raíz(es).").arg(result.items.size()));
}

// Runs inside the task's own callback, so the task is released with deleteLater(); a direct delete
// would destroy the function being executed. task_ is cleared before set_busy(false), which reads
// it.
void TagBrowserDialog::end_browse() {
    if (task_) {
        task_->deleteLater();
        task_ = nullptr;
    }
    set_busy(false);
    // Completes an Escape or window close that arrived during the browse; both end as a rejection.
    if (close_pending_) {
        close_pending_ = false;
        QDialog::reject();
    }
}

void TagBrowserDialog::_add_browse_item(QTreeWidgetItem* parent, const BrowseItem& item) {
    // The stored copy leaves out the children, as each child gets its own row and copy below. Heap
    // allocation keeps its address fixed while nodes_ grows.
    auto node = std::make_unique<BrowseItem>(item.name, item.address, item.data_type, item.writable, item.path,
                                             std::vector<BrowseItem>{}, item.metadata);
    auto* row = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
    row->setText(0, qs(item.name));
    row->setText(1, qs(item.address));
    row->setText(2, qs(item.data_type));
    row->setText(3, item.writable ? QStringLiteral("Sí") : QStringLiteral("No"));
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    row->setCheckState(0, Qt::Unchecked);
    row->setData(0, Qt::UserRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(node.get())));
    nodes_.push_back(std::move(node));
    for (const BrowseItem& child : item.children) _add_browse_item(row, child);
}

void TagBrowserDialog::import_checked() {
    const DeviceConfig* device = chosen_device();
    if (!device || !tags_) return;
    std::vector<const BrowseItem*> checked;
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) collect_checked(tree_->topLevelItem(i), checked);
    // Built afresh on each import, so it sees the current tags and its counts start at 0.
    // Importing the same ticks twice therefore skips the known addresses.
    TagImporter importer(*tags_, true);
    const std::string driver = upper(device->driver_text());
    const std::string prefix = u8(prefix_->text());
    for (const BrowseItem* node : checked) {
        // These nodes make no tag and are not counted as skipped, even when ticked.
        if (node->data_type == "OBJECT" || node->data_type == "DB") continue;
        TagImporter::Tag tag;
        tag.base_name = prefix + browse_tag_name(node->path.empty() ? node->name : node->path);
        tag.address = node->address;
        tag.data_type = _normalize_type(node->data_type);
        tag.driver = driver;
        tag.description = "Importado desde " + device->name_text();
        tag.device_id = device->id_text();
        tag.poll_ms = poll_->value();
        tag.writable = node->writable;
        importer.add(tag);
    }
    Q_EMIT tags_imported(importer.created());
    QString text = QStringLiteral("Importados: %1 TAG(s).").arg(importer.created());
    // Counts known addresses only; a tag the store refuses appears in neither number.
    if (importer.skipped() > 0)
        text += QStringLiteral(" Omitidos por dirección ya existente: %1.").arg(importer.skipped());
    set_status(text);
}

// Asks for everything first and creates tags only after the range check, so leaving any prompt
// creates nothing.
void TagBrowserDialog::create_modbus_range() {
    const DeviceConfig* device = chosen_device();
    if (!device || !is_modbus(device->driver_text())) {
        ui_prompts().information(this, QStringLiteral("Modbus"), QStringLiteral("Selecciona un dispositivo Modbus."));
        return;
    }
    const QStringList areas{QStringLiteral("C"), QStringLiteral("DI"), QStringLiteral("IR"), QStringLiteral("HR")};
    auto area = ui_prompts().item(this, QStringLiteral("Área Modbus"), QStringLiteral("Área:"), areas, 3, false);
    if (!area) return;
    auto first = ui_prompts().integer(this, QStringLiteral("Dirección inicial"),
                                      QStringLiteral("Offset inicial (0-based):"), 0, 0, 1000000);
    if (!first) return;
    auto count = ui_prompts().integer(this, QStringLiteral("Cantidad"), QStringLiteral("Cantidad de TAGs:"), 10, 1, 10000);
    if (!count) return;
    // C and DI hold single bits and offer BOOL alone; the other two areas hold 16-bit registers
    // and offer types of different widths.
    const bool bits = *area == QLatin1String("C") || *area == QLatin1String("DI");
    const QStringList types = bits ? QStringList{QStringLiteral("BOOL")}
                                   : QStringList{QStringLiteral("UINT16"), QStringLiteral("INT16"),
                                                 QStringLiteral("UINT32"), QStringLiteral("INT32"),
                                                 QStringLiteral("FLOAT32"), QStringLiteral("FLOAT64")};
    auto type = ui_prompts().item(this, QStringLiteral("Tipo"), QStringLiteral("Tipo:"), types, 0, false);
    if (!type) return;
    const QString proposed = qs(device->name_text()) + QStringLiteral(".") + *area;
    auto base = ui_prompts().item(this, QStringLiteral("Prefijo"), QStringLiteral("Nombre base:"), {proposed}, 0, true);
    if (!base) return;

    // Addresses taken by one tag: a 32-bit type fills two registers, FLOAT64 four. Three UINT32
    // tags from offset 100 land on 100, 102 and 104.
    long long step = 1;
    if (*type == QLatin1String("UINT32") || *type == QLatin1String("INT32") || *type == QLatin1String("FLOAT32")) step = 2;
    if (*type == QLatin1String("FLOAT64")) step = 4;
    // The last register of the last tag must still be a Modbus address.
    if (static_cast<long long>(*first) + static_cast<long long>(*count) * step > MODBUS_LAST_ADDRESS + 1LL) {
        // From 65530 with step 2, three tags end at 65536 and fit, as the last register is 65535.
        // Four would end at 65538 and are refused as a whole.
        ui_prompts().warning(this, QStringLiteral("Modbus"),
                             QStringLiteral("El rango supera la dirección 65535. Reduce la cantidad o el offset inicial."));
        return;
    }
    const std::string driver = device->driver_text();
    // Modbus has write functions for coils and holding registers only.
    const bool writable = *area == QLatin1String("C") || *area == QLatin1String("HR");
    int created = 0;
    for (int i = 0; i < *count; ++i) {
        const long long offset = *first + i * step;
        // Base "PLC.HR" at offset 102 with UINT32 gives the name "PLC.HR.102" and the address
        // "HR:102:UINT32". Bit areas leave out the type, as in "C:5".
        const std::string name = u8(*base) + "." + std::to_string(offset);
        std::string address = u8(*area) + ":" + std::to_string(offset);
        if (!bits) address += ":" + u8(*type);
        // Goes to the store directly, without TagImporter's search for a free name or a known
        // address. A tag the store refuses is left out of the count.
        if (tags_ && tags_->add(name, address, u8(*type), driver, 0, "Importado por rango Modbus", device->id_text(),
                                poll_->value(), writable))
            ++created;
    }
    Q_EMIT tags_imported(created);
    set_status(QStringLiteral("Rango Modbus creado: %1 TAG(s).").arg(created));
}

void TagBrowserDialog::open_s7_active_scan() {
    const DeviceConfig* device = chosen_device();
    if (!device || device->driver_text() != "SIEMENS_S7") {
        ui_prompts().information(this, QStringLiteral("Escaneo activo S7-200"),
                                 QStringLiteral("Selecciona un dispositivo Siemens S7."));
        return;
    }
    if (!s7_opener()) return;
    // The scanner may call back after this dialog is gone; the QPointer is null by then and the
    // count is dropped.
    QPointer<TagBrowserDialog> self(this);
    s7_opener()(this, project_, tags_, device_->current_key(), [self](int count) {
        if (self) Q_EMIT self->tags_imported(count);
    });
}

void TagBrowserDialog::reject() {
    // Escape while browsing acts as "Cancelar examen"; the dialog closes when it ends.
    if (browsing()) {
        close_pending_ = true;
        cancel_browse();
        return;
    }
    QDialog::reject();
}

void TagBrowserDialog::closeEvent(QCloseEvent* event) {
    if (browsing()) {
        close_pending_ = true;
        cancel_browse();
        // Without ignore() the window would close while the browse still runs. end_browse() closes
        // it later through close_pending_.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace orva
