/*
 * Searches the memory of an S7-200 for addresses that look alive and imports the ticked ones as
 * tags. start_task copies the form and the device record into a DeviceTask, which creates its own
 * driver, connects, and returns a TaskResult or a TaskFailure. The callbacks pass through the
 * signals of bridge_ to on_progress, on_finished and on_failed. A detect run only adjusts the end
 * byte, while a scan rebuilds the tree, whose rows point into nodes_. Parameters the driver
 * learned on the way are merged into the device record, also when the run returned a failure.
 */
#include "comm/ui/s7_scanner_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>

#include "comm/base_driver.h"
#include "comm/driver_registry.h"
#include "comm/drivers/s7_driver.h"
#include "comm/ui/device_dialogs.h"
#include "comm/ui/device_task.h"
#include "comm/ui/tag_importer.h"
#include "core/base/errors.h"
#include "core/base/log.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/cell_text.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/ui_prompts.h"

namespace orva {
namespace {

// Limits how long closing the dialog waits for a running task after asking it to stop.
constexpr int CLOSE_WAIT_MS = 2000;
// Read size requested from the driver, the same for a detect run and a scan.
constexpr int CHUNK_BYTES = 32;
const char* const TITLE = "Explorador S7-200";

QString qs(const std::string& text) { return QString::fromStdString(text); }
std::string u8(const QString& text) { return text.toStdString(); }

// The real driver seen as a scan target.
class S7DriverTarget : public S7ScanTarget {
public:
    // Holds a reference and owns nothing, so the driver has to outlive the adapter. In start_task
    // the driver is declared first and is therefore destroyed after it.
    explicit S7DriverTarget(SiemensS7Driver& driver) : driver_(driver) {}
    Json prepare_scan_connection(const std::string& area, std::int64_t start) override {
        return driver_.prepare_scan_connection(area, start);
    }
    std::int64_t probe_memory_limit(const S7ProbeOptions& options) override {
        return driver_.probe_memory_limit(options);
    }
    std::vector<BrowseItem> scan_memory(const S7ScanOptions& options) override {
        return driver_.scan_memory(options);
    }
    void request_abort() override { driver_.request_abort(); }

private:
    SiemensS7Driver& driver_;
};

// A plain copy of the form, filled in start_task, so that the job reads no widget. The defaults
// match the initial values of the form.
struct TaskOptions {
    QString kind;
    std::string area;
    std::int64_t start = 0, end = 0, samples = 4, interval_ms = 250, max_candidates = 1200;
    bool include_changed = true, include_nonzero = true, include_bits = true, show_all = false;
};

// What a task hands back: the detect limit or the scan roots, and the learned params.
struct TaskResult {
    std::int64_t limit = 0;
    std::vector<BrowseItem> roots;
    Json learned;
};

// Returned as a normal result instead of being thrown, because an exception would lose the
// parameters learned before the error.
struct TaskFailure {
    QString error;
    Json learned;
};

// Tells importable addresses from grouping rows: a node without an address, or of type OBJECT or
// DB, only gives structure. The tick boxes and the count in the status line both rest on this
// test.
bool is_candidate(const BrowseItem& node) {
    return !node.address.empty() && node.data_type != "OBJECT" && node.data_type != "DB";
}

// Works on rows made by _add_scan_item, which stores the pointer in column 0 of each one. That is
// why count_candidates can dereference it without a null test.
const BrowseItem* node_of(const QTreeWidgetItem* row) {
    return reinterpret_cast<const BrowseItem*>(row->data(0, Qt::UserRole).value<quintptr>());
}

// Depth first, so the ticked addresses are imported in the order of the tree.
void collect_checked(QTreeWidgetItem* row, std::vector<const BrowseItem*>& out) {
    if ((row->flags() & Qt::ItemIsUserCheckable) && row->checkState(0) == Qt::Checked) out.push_back(node_of(row));
    for (int i = 0; i < row->childCount(); ++i) collect_checked(row->child(i), out);
}

// Counts the row itself and everything below it: a group with two childless candidates gives 0 + 1
// + 1 = 2.
int count_candidates(QTreeWidgetItem* row) {
    int n = is_candidate(*node_of(row)) ? 1 : 0;
    for (int i = 0; i < row->childCount(); ++i) n += count_candidates(row->child(i));
    return n;
}

QString meta_text(const Json& metadata, const char* key) {
    return metadata.is_object() ? field_cell_text(metadata, key) : QString();
}

// Accepts nothing but a JSON true; a number 1 or the text "true" counts as false.
bool meta_true(const Json& metadata, const char* key) {
    if (!metadata.is_object()) return false;
    auto it = metadata.find(key);
    return it != metadata.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// Works out the value and evidence columns of a row. The value is "current", or "real_value" if
// that is empty. The evidence joins the flags that are set, for example "CAMBIA + NO CERO", and
// with no flag set it is the "activity" text.
std::pair<QString, QString> _leaf_display(const BrowseItem& node) {
    QString value = meta_text(node.metadata, "current");
    if (value.isEmpty()) value = meta_text(node.metadata, "real_value");
    QStringList evidence;
    if (meta_true(node.metadata, "changed")) evidence << QStringLiteral("CAMBIA");
    if (meta_true(node.metadata, "nonzero")) evidence << QStringLiteral("NO CERO");
    const QString shown = evidence.isEmpty() ? meta_text(node.metadata, "activity") : evidence.join(QStringLiteral(" + "));
    return {value, shown};
}

S7ActiveScannerDialog::S7ActiveScannerDialog(HmiProject* project, TagStore* tags, QWidget* parent)
    : QDialog(parent), project_(project), tags_(tags), bridge_(new _ScanBridge(this)) {
    setWindowTitle(QStringLiteral("Explorador Activo S7-200 — Memoria V / Analógicos"));
    resize(1320, 820);
    auto* root = new QVBoxLayout(this);
    tabs_ = new QTabWidget;
    tabs_->setDocumentMode(true);
    root->addWidget(tabs_, 1);

    // ---- configuration page
    auto* config = new QWidget;
    auto* cfg = new QVBoxLayout(config);
    cfg->setContentsMargins(8, 8, 8, 8);
    cfg->setSpacing(8);
    auto* intro = new QLabel(QStringLiteral(
        "<b>Escaneo activo S7-200</b><br>Busca candidatos en memoria V, M y analógicos sin bloquear el Studio. "
        "Las lecturas grandes se dividen automáticamente si el PLC o adaptador acepta paquetes pequeños."));
    intro->setTextFormat(Qt::RichText);
    intro->setWordWrap(true);
    cfg->addWidget(intro);
    auto* warning = new QLabel(QStringLiteral(
        "El protocolo S7 clásico no publica la tabla simbólica de MicroWIN. CAMBIA y NO CERO son evidencias de "
        "memoria viva, no nombres simbólicos confirmados."));
    warning->setWordWrap(true);
    warning->setStyleSheet(
        QStringLiteral("background:#fff7df; border:1px solid #e0bd59; padding:8px; color:#6f5310;"));
    cfg->addWidget(warning);

    auto* group = new QGroupBox(QStringLiteral("Configuración del escaneo"));
    auto* form = new QFormLayout(group);
    device_ = new KeyedCombo;
    device_->setObjectName(QStringLiteral("device"));
    if (project_)
        for (const auto& entry : project_->devices)
            if (entry.second.driver_text() == "SIEMENS_S7")
                device_->add_keyed(qs(entry.second.name_text()), qs(entry.second.id_text()));
    // Decided once at construction; set_busy consults it so that the end of a task cannot enable
    // buttons that have no device to work on.
    has_device_ = device_->count() > 0;
    add_row(form, QStringLiteral("PLC"), device_);
    area_ = new QComboBox;
    area_->setObjectName(QStringLiteral("area"));
    // The second argument is the short area code that on_area_changed and the driver work with;
    // the first is only for display.
    area_->addItem(QStringLiteral("V memory S7-200 (recomendado)"), QStringLiteral("V"));
    area_->addItem(QStringLiteral("Memoria M"), QStringLiteral("M"));
    area_->addItem(QStringLiteral("Entradas analógicas AIW"), QStringLiteral("AI"));
    area_->addItem(QStringLiteral("Salidas analógicas AQW"), QStringLiteral("AQ"));
    add_row(form, QStringLiteral("Área"), area_);
    start_ = int_spin(0, 65535, 0);
    start_->setObjectName(QStringLiteral("start"));
    add_row(form, QStringLiteral("Byte inicial"), start_);
    // The end is exclusive, so 0 to 2048 covers the bytes 0 to 2047. Its maximum is one above that
    // of the start byte, which lets the last byte, 65535, be included.
    end_ = int_spin(2, 65536, 2048);
    end_->setObjectName(QStringLiteral("end"));
    add_row(form, QStringLiteral("Byte final (exclusivo)"), end_);
    samples_ = int_spin(2, 20, 4);
    samples_->setObjectName(QStringLiteral("samples"));
    add_row(form, QStringLiteral("Muestras"), samples_);
    interval_ = int_spin(50, 5000, 250, QStringLiteral(" ms"));
    interval_->setObjectName(QStringLiteral("interval"));
    add_row(form, QStringLiteral("Intervalo"), interval_);
    changed_ = new QCheckBox(QStringLiteral("Incluir direcciones que cambian"));
    changed_->setChecked(true);
    nonzero_ = new QCheckBox(QStringLiteral("Incluir direcciones no cero"));
    nonzero_->setChecked(true);
    bits_ = new QCheckBox(QStringLiteral("Buscar también bits discretos"));
    bits_->setChecked(true);
    show_all_ = new QCheckBox(QStringLiteral("Mostrar también direcciones sin actividad"));
    for (QCheckBox* box : {changed_, nonzero_, bits_, show_all_}) form->addRow(box);
    set_test_id(changed_, QStringLiteral("changed"));
    set_test_id(nonzero_, QStringLiteral("nonzero"));
    set_test_id(bits_, QStringLiteral("bits"));
    set_test_id(show_all_, QStringLiteral("show_all"));
    max_ = int_spin(50, 10000, 1200);
    max_->setObjectName(QStringLiteral("max_candidates"));
    add_row(form, QStringLiteral("Máx. candidatos"), max_);
    cfg->addWidget(group);

    auto* actions = new QHBoxLayout;
    detect_button_ = new QPushButton(QStringLiteral("Auto detectar rango"));
    detect_button_->setToolTip(QStringLiteral("Busca en segundo plano el último byte legible. Sólo realiza lecturas."));
    scan_button_ = new QPushButton(QStringLiteral("Escanear memoria activa"));
    scan_button_->setObjectName(QStringLiteral("primaryButton"));
    scan_button_->setToolTip(QStringLiteral("Toma varias muestras en segundo plano y compara cambios."));
    preset_ = new QComboBox;
    set_test_id(preset_, QStringLiteral("preset"));
    // The byte count travels as item data, and the signal that copies it into the end field is
    // connected further down. Filling the combo therefore does not replace the default end with
    // 512.
    for (const auto& [label, bytes] : std::vector<std::pair<const char*, int>>{
             {"Preset 512 B", 512}, {"Preset 1 KB", 1024}, {"Preset 2 KB", 2048},
             {"Preset 4 KB", 4096}, {"Preset 8 KB", 8192}, {"Preset 16 KB", 16384}})
        preset_->addItem(QString::fromUtf8(label), bytes);
    preset_->setToolTip(QStringLiteral(
        "Rango máximo a revisar. El scanner lo reduce automáticamente si el PLC no expone todo el rango."));
    cancel_button_ = new QPushButton(QStringLiteral("Cancelar tarea"));
    cancel_button_->setEnabled(false);
    actions->addWidget(detect_button_);
    actions->addWidget(scan_button_);
    actions->addWidget(preset_);
    actions->addWidget(cancel_button_);
    actions->addStretch(1);
    cfg->addLayout(actions);
    auto* hint = new QLabel(QStringLiteral(
        "Al iniciar el escaneo, Zazovazir cambia automáticamente a <b>Resultados / TAGs</b>. La configuración queda "
        "disponible en la primera pestaña sin ocupar espacio del listado."));
    hint->setTextFormat(Qt::RichText);
    hint->setWordWrap(true);
    cfg->addWidget(hint);
    cfg->addStretch(1);
    tabs_->addTab(config, QStringLiteral("1 · Configuración"));

    // ---- results page
    auto* results = new QWidget;
    auto* res = new QVBoxLayout(results);
    res->setContentsMargins(6, 6, 6, 6);
    res->setSpacing(6);
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral(
        "<b>RESULTADOS DEL ESCANEO</b> · Selecciona sólo las interpretaciones que quieras convertir en TAGs."));
    title->setTextFormat(Qt::RichText);
    header->addWidget(title, 1);
    auto* back = new QPushButton(QStringLiteral("Volver a configuración"));
    header->addWidget(back);
    res->addLayout(header);
    bar_ = new QProgressBar;
    // The bar works in thousandths: on_progress multiplies a fraction from 0 to 1 by 1000.
    bar_->setRange(0, 1000);
    bar_->setValue(0);
    bar_->setTextVisible(true);
    res->addWidget(bar_);
    tree_ = new QTreeWidget;
    tree_->setHeaderLabels({QStringLiteral("Candidato"), QStringLiteral("Dirección"), QStringLiteral("Tipo"),
                            QStringLiteral("Valor"), QStringLiteral("Evidencia"), QStringLiteral("Write")});
    tree_->setAlternatingRowColors(true);
    // Lets Qt skip measuring each row, which counts when a scan lists thousands of candidates.
    tree_->setUniformRowHeights(true);
    tree_->header()->setStretchLastSection(false);
    const int widths[] = {390, 220, 115, 180, 170, 80};
    for (int i = 0; i < 6; ++i) tree_->setColumnWidth(i, widths[i]);
    res->addWidget(tree_, 1);
    auto* import_row = new QHBoxLayout;
    import_row->addWidget(new QLabel(QStringLiteral("Prefijo TAG:")));
    prefix_ = new QLineEdit;
    prefix_->setPlaceholderText(QStringLiteral("Prefijo opcional, ej.: PLC_TORVI."));
    set_test_id(prefix_, QStringLiteral("prefix"));
    import_row->addWidget(prefix_, 1);
    import_row->addWidget(new QLabel(QStringLiteral("Polling:")));
    poll_ = int_spin(50, 600000, 250, QStringLiteral(" ms"));
    set_test_id(poll_, QStringLiteral("poll"));
    import_row->addWidget(poll_);
    import_button_ = new QPushButton(QStringLiteral("Importar seleccionados"));
    import_button_->setObjectName(QStringLiteral("primaryButton"));
    import_row->addWidget(import_button_);
    res->addLayout(import_row);
    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    res->addWidget(status_);
    tabs_->addTab(results, QStringLiteral("2 · Resultados / TAGs"));

    auto* close = new QPushButton(QStringLiteral("Cerrar"));
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(close);
    root->addLayout(bottom);
    // Keeps Enter in the prefix field from pressing one of these buttons, as a QDialog would
    // otherwise let it.
    for (QPushButton* b : {detect_button_, scan_button_, cancel_button_, import_button_, back, close})
        b->setAutoDefault(false);

    connect(area_, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { on_area_changed(); });
    connect(preset_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this] { end_->setValue(preset_->currentData().toInt()); });
    connect(detect_button_, &QPushButton::clicked, this, [this] { guarded(this, QString::fromUtf8(TITLE), [this] { detect_range(); }); });
    connect(scan_button_, &QPushButton::clicked, this, [this] { guarded(this, QString::fromUtf8(TITLE), [this] { scan(); }); });
    connect(cancel_button_, &QPushButton::clicked, this, [this] { cancel_task(); });
    connect(import_button_, &QPushButton::clicked, this,
            [this] { guarded(this, QStringLiteral("Importar S7-200"), [this] { import_checked(); }); });
    connect(back, &QPushButton::clicked, this, [this] { tabs_->setCurrentIndex(0); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(bridge_, &_ScanBridge::progress, this, &S7ActiveScannerDialog::on_progress);
    connect(bridge_, &_ScanBridge::finished, this, &S7ActiveScannerDialog::on_finished);
    connect(bridge_, &_ScanBridge::failed, this, &S7ActiveScannerDialog::on_failed);

    // The area combo was filled before its signal was connected, so the limits that belong to the
    // first area are applied by hand.
    on_area_changed();
    if (!has_device_) {
        detect_button_->setEnabled(false);
        scan_button_->setEnabled(false);
        import_button_->setEnabled(false);
        set_status(QStringLiteral(
            "No existe ningún dispositivo Siemens S7. Créalo primero en Comunicación → Dispositivos / Drivers."));
    }
}

// Also stops the task when the dialog is deleted without being closed, since the task's callbacks
// capture this object.
S7ActiveScannerDialog::~S7ActiveScannerDialog() { stop_for_close(); }

// Gives a pointer into the project's records, or null without a project, a selection or a matching
// id. A task takes a copy of the record instead of keeping this pointer.
const DeviceConfig* S7ActiveScannerDialog::chosen_device() const {
    if (!project_) return nullptr;
    const QString id = device_->current_key();
    return id.isEmpty() ? nullptr : project_->devices.find(u8(id));
}

void S7ActiveScannerDialog::set_status(const QString& text) { status_->setText(text); }

// Puts the end byte back to the default of the new area, 2048 for V, 256 for M and 64 for the
// analogue areas, replacing whatever the user had typed.
void S7ActiveScannerDialog::on_area_changed() {
    const QString area = area_->currentData().toString();
    if (area == QLatin1String("V")) {
        end_->setValue(2048);
        bits_->setEnabled(true);
        bits_->setChecked(true);
    } else if (area == QLatin1String("M")) {
        end_->setValue(256);
        // Enables the box without ticking it, so a tick cleared by an analogue area stays cleared;
        // choosing V sets it again.
        bits_->setEnabled(true);
    } else {
        end_->setValue(64);
        // Analogue inputs and outputs are read as whole words, so a search for single bits is
        // switched off and locked.
        bits_->setChecked(false);
        bits_->setEnabled(false);
    }
}

void S7ActiveScannerDialog::set_busy(bool busy) {
    detect_button_->setEnabled(!busy && has_device_);
    scan_button_->setEnabled(!busy && has_device_);
    import_button_->setEnabled(!busy);
    // Device and area stay fixed during a task, so that its outcome is shown against the same
    // selection it was started with.
    device_->setEnabled(!busy);
    area_->setEnabled(!busy);
    cancel_button_->setEnabled(busy);
    // The bar returns to 0 when a task ends, whether it succeeded or not.
    if (!busy) bar_->setValue(0);
}

void S7ActiveScannerDialog::detect_range() { start_task(QStringLiteral("detect")); }
void S7ActiveScannerDialog::scan() { start_task(QStringLiteral("scan")); }

// Runs in two parts: checks and copies made here, then a job that works only on those copies. A
// second call while a task runs does nothing. The checks come before any control is locked, so an
// early return leaves the dialog as it was.
void S7ActiveScannerDialog::start_task(const QString& kind) {
    if (busy()) return;
    const DeviceConfig* device = chosen_device();
    if (!device) return;
    // A registry set on the dialog takes precedence over the global one, which allows another
    // driver class to stand behind "SIEMENS_S7".
    const DriverRegistry& registry = registry_ ? *registry_ : driver_registry();
    DriverClassPtr cls = registry.get("SIEMENS_S7");
    if (!cls) {
        ui_prompts().critical(this, QString::fromUtf8(TITLE), QStringLiteral("Driver SIEMENS_S7 no registrado."));
        return;
    }
    // A driver class without a status function is judged by a default DependencyStatus.
    const DependencyStatus dependency = cls->dependency_status ? cls->dependency_status() : DependencyStatus{};
    if (!dependency.ok) {
        ui_prompts().critical(this, QString::fromUtf8(TITLE), qs(dependency.detail));
        return;
    }
    // With an exclusive end, equal values would mean an empty range. The test applies to detect
    // runs too, although they use a limit of their own.
    if (end_->value() <= start_->value()) {
        ui_prompts().warning(this, QString::fromUtf8(TITLE), QStringLiteral("El byte final debe ser mayor que el byte inicial."));
        return;
    }
    TaskOptions options;
    options.kind = kind;
    options.area = u8(area_->currentData().toString());
    options.start = start_->value();
    options.end = end_->value();
    options.samples = samples_->value();
    options.interval_ms = interval_->value();
    options.include_changed = changed_->isChecked();
    options.include_nonzero = nonzero_->isChecked();
    // A disabled box counts as unticked, whatever its check state.
    options.include_bits = bits_->isChecked() && bits_->isEnabled();
    options.show_all = show_all_->isChecked();
    options.max_candidates = max_->value();

    // The task works on a copy of the record; the profile it learns is merged back here.
    const DeviceConfig copy = *device;
    // Kept as an id and not as a pointer, because the device may be gone when the task ends.
    // merge_learned and on_failed use it to find the record.
    task_device_id_ = device->id_text();
    task_ = new DeviceTask(
        QStringLiteral("ORVA-S7-") + kind,
        [cls, copy, options](DeviceTaskControl& control) -> std::any {
            // Declared outside the try block so that both the result and the failure can carry it,
            // and before the driver, which is destroyed first: the hook below writes to it by
            // reference.
            Json learned;
            std::unique_ptr<BaseDriver> driver;
            try {
                driver = cls->create(copy);
                // Each call replaces the whole value, so the last set of parameters reported is
                // the one that counts.
                driver->set_params_hook([&learned](const Json& params) { learned = params; });
                // A driver that implements S7ScanTarget itself is used directly. The real S7
                // driver is wrapped in the adapter, and any other class ends in the error below.
                S7ScanTarget* target = dynamic_cast<S7ScanTarget*>(driver.get());
                std::unique_ptr<S7DriverTarget> adapter;
                if (!target) {
                    auto* s7 = dynamic_cast<SiemensS7Driver*>(driver.get());
                    if (!s7) throw Error("Driver SIEMENS_S7 no registrado.");
                    adapter = std::make_unique<S7DriverTarget>(*s7);
                    target = adapter.get();
                }
                // Installed before connect(), so that a cancel during a slow connection already
                // has something to call.
                control.set_abort([target] { target->request_abort(); });
                // Catches a cancel that came before the abort hook was in place and so could not
                // have called it.
                if (control.cancelled()) throw Error(CANCELLED_TEXT);
                driver->connect();
                const Json prepared = target->prepare_scan_connection(options.area, options.start);
                QString message = QStringLiteral("Conexión S7 validada");
                // contains() has to come before the lookup: operator[] on a const Json must not be
                // used with a missing key.
                if (prepared.is_object() && prepared.contains("profile") && prepared["profile"].is_string() &&
                    !prepared["profile"].get<std::string>().empty())
                    message += QStringLiteral(" · ") + qs(prepared["profile"].get<std::string>());
                message += QStringLiteral(" · iniciando escaneo…");
                // 0.01 appears as 10 of 1000, a first sign that the connection stands before any
                // memory is read.
                control.progress(0.01, message);
                const bool detect = options.kind == QLatin1String("detect");
                const QString step = detect ? QStringLiteral("Detectando rango legible…")
                                            : QStringLiteral("Leyendo y comparando memoria…");
                // Doubles as the point where a scan can be cancelled: the exception leaves the
                // driver's read loop and lands in the catch below. How quickly that happens
                // depends on how often the driver reports progress.
                S7ScanProgress progress = [&control, step](double fraction) {
                    if (control.cancelled()) throw Error(CANCELLED_TEXT);
                    control.progress(fraction, step);
                };
                TaskResult result;
                if (detect) {
                    S7ProbeOptions probe;
                    probe.area = options.area;
                    probe.start = options.start;
                    // A detect run ignores the end field and probes up to a fixed limit: 65536 for
                    // V and M, 4096 for the analogue areas.
                    probe.max_end = (options.area == "V" || options.area == "M") ? 65536 : 4096;
                    probe.chunk_bytes = CHUNK_BYTES;
                    probe.progress = progress;
                    result.limit = target->probe_memory_limit(probe);
                } else {
                    S7ScanOptions scan;
                    scan.area = options.area;
                    scan.start = options.start;
                    scan.end = options.end;
                    scan.samples = options.samples;
                    scan.interval_ms = options.interval_ms;
                    scan.include_changed = options.include_changed;
                    scan.include_nonzero = options.include_nonzero;
                    scan.include_bits = options.include_bits;
                    scan.show_all = options.show_all;
                    scan.max_candidates = options.max_candidates;
                    scan.chunk_bytes = CHUNK_BYTES;
                    scan.progress = progress;
                    scan.auto_clamp = true;
                    result.roots = target->scan_memory(scan);
                }
                // A driver told to abort may simply return early. This test turns such a partial
                // result into a cancellation instead of showing it as complete.
                if (control.cancelled()) throw Error(CANCELLED_TEXT);
                // The hook holds a raw pointer to the target, so it is removed before this block
                // ends and the target goes away.
                control.set_abort(nullptr);
                // The data is already complete here, so an error while disconnecting must not
                // throw it away.
                try {
                    driver->disconnect();
                } catch (...) {
                }
                // Copied after disconnect(), so parameters reported as late as that are still
                // included.
                result.learned = learned;
                return result;
            } catch (const std::exception& error) {
                control.set_abort(nullptr);
                // The driver is null if create() itself failed, and then there is no connection to
                // close.
                if (driver) {
                    try {
                        driver->disconnect();
                    } catch (...) {
                    }
                }
                TaskFailure failure;
                // An abort usually surfaces as some connection error. After a cancel that text is
                // replaced, so that on_failed shows a cancellation and not a fault.
                failure.error = control.cancelled() ? QString::fromUtf8(CANCELLED_TEXT) : QString::fromUtf8(error.what());
                failure.learned = learned;
                return failure;
            }
        },
        this);
    task_->on_progress = [this](double fraction, const QString& message) {
        Q_EMIT bridge_->progress(fraction, message);
    };
    task_->on_finished = [this, kind](const std::any& result) {
        // A failure inside the job arrives here as an ordinary result and is told apart by its
        // type. What the driver learned is merged before the failure is announced.
        if (const auto* failure = std::any_cast<TaskFailure>(&result)) {
            merge_learned(failure->learned);
            Q_EMIT bridge_->failed(kind, failure->error);
            return;
        }
        Q_EMIT bridge_->finished(kind, result);
    };
    // No TaskFailure comes with this path, so there is nothing to merge.
    task_->on_failed = [this, kind](const QString& error, bool cancelled) {
        Q_EMIT bridge_->failed(kind, cancelled ? QString::fromUtf8(CANCELLED_TEXT) : error);
    };

    // Locked before start(), so that the end of a very short task cannot be followed by a late
    // lock.
    set_busy(true);
    bar_->setValue(0);
    // Only a scan moves to the results tab; a detect run leaves the user beside the range it is
    // about to fill in.
    if (kind == QLatin1String("scan")) tabs_->setCurrentIndex(1);
    // Clears the red style that an earlier failure may have left on the label.
    status_->setStyleSheet(QString());
    set_status(QStringLiteral("Conectando al PLC en segundo plano…"));
    task_->start();
}

// Only asks the task to stop. The controls stay locked until its final callback arrives and
// end_task runs.
void S7ActiveScannerDialog::cancel_task() {
    if (task_) task_->cancel();
}

// Runs within the task's own callback chain, so the object is released with deleteLater and not
// deleted under the running function.
void S7ActiveScannerDialog::end_task() {
    if (task_) {
        task_->deleteLater();
        task_ = nullptr;
    }
    set_busy(false);
}

void S7ActiveScannerDialog::on_progress(double fraction, const QString& message) {
    // NaN and infinity become 0 first, because clamp lets NaN through and converting it to int is
    // undefined. Other values are held to 0..1, so 0.4567 shows as 456 and 1.2 as 1000.
    const double clamped = std::clamp(std::isfinite(fraction) ? fraction : 0.0, 0.0, 1.0);
    bar_->setValue(static_cast<int>(std::trunc(clamped * 1000.0)));
    set_status(message);
}

// Unlocks the dialog first, then takes one of two paths: a detect run sets the end byte and
// returns, a scan goes on to rebuild the tree.
void S7ActiveScannerDialog::on_finished(const QString& kind, const std::any& result) {
    end_task();
    const auto* done = std::any_cast<TaskResult>(&result);
    if (!done) return;
    merge_learned(done->learned);
    if (kind == QLatin1String("detect")) {
        const std::int64_t start = start_->value();
        const std::int64_t limit = done->limit;
        // The limit is exclusive, so a limit equal to the start means that not even the first byte
        // could be read. The end field is then left alone.
        if (limit <= start) {
            set_status(QStringLiteral("El PLC conectó, pero no se encontró memoria legible desde el byte seleccionado."));
            return;
        }
        // With start 0 and limit 2048 the field gets 2048 and the text reads "0 .. 2047 (2048
        // bytes)". The cap is the maximum of the spin box.
        end_->setValue(static_cast<int>(std::min<std::int64_t>(limit, 65536)));
        set_status(QStringLiteral("Rango legible detectado: %1 .. %2 (%3 bytes).")
                       .arg(start)
                       .arg(limit - 1)
                       .arg(limit - start));
        return;
    }
    tabs_->setCurrentIndex(1);
    tree_->setUpdatesEnabled(false);
    // Rows go before nodes_, since they hold raw pointers into it.
    tree_->clear();
    nodes_.clear();
    for (const BrowseItem& node : done->roots) _add_scan_item(nullptr, node);
    int count = 0;
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = tree_->topLevelItem(i);
        top->setExpanded(true);
        for (int j = 0; j < top->childCount(); ++j) top->child(j)->setExpanded(true);
        // Grouping rows do not count, so the total can be smaller than the number of rows on
        // screen.
        count += count_candidates(top);
    }
    tree_->setUpdatesEnabled(true);
    set_status(QStringLiteral("Escaneo finalizado. %1 interpretación(es) candidatas. Prioriza CAMBIA; después revisa NO CERO.")
                   .arg(count));
}

void S7ActiveScannerDialog::on_failed(const QString&, const QString& error) {
    end_task();
    // A cancellation is recognised by this word alone, in any letter case. Changing the
    // cancellation text to one without it would make a cancel appear as a red error.
    if (error.contains(QStringLiteral("cancelada"), Qt::CaseInsensitive)) {
        status_->setStyleSheet(QString());
        set_status(error);
        return;
    }
    std::vector<std::string> secrets;
    // The secrets come from the device the task ran on, not from the one selected in the combo.
    if (project_)
        if (const DeviceConfig* device = project_->devices.find(task_device_id_)) secrets = device_secrets(*device);
    QString message = qs(redact_text(u8(error.trimmed()), secrets));
    // A bare connection reset tells the user little, so an explanation goes in front and the
    // original text stays at the end as detail.
    if (message.contains(QStringLiteral("connection closed by peer"), Qt::CaseInsensitive))
        message = QStringLiteral(
                      "El PLC/adaptador cerró la conexión TCP. ORVA intentó reconectar y reducir automáticamente el "
                      "tamaño de lectura. Si el mensaje persiste incluso en la prueba de 1 byte, revisa el perfil "
                      "S7-200/TSAP del dispositivo. Detalle: ") +
                  message;
    status_->setStyleSheet(QStringLiteral("color:#ff8b8b; font-weight:700; padding:4px;"));
    set_status(QStringLiteral("ESCANEO DETENIDO — ") + message);
}

// Adds a row with its own copy of the node and recurses into the children. The copies let the tree
// outlive the task result it was built from.
void S7ActiveScannerDialog::_add_scan_item(QTreeWidgetItem* parent, const BrowseItem& node) {
    // Stored without children, which get copies of their own. The heap address stays the same when
    // nodes_ grows, so the pointer kept in the row remains good.
    auto stored = std::make_unique<BrowseItem>(node.name, node.address, node.data_type, node.writable, node.path,
                                               std::vector<BrowseItem>{}, node.metadata);
    auto* row = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
    const auto [value, evidence] = _leaf_display(node);
    row->setText(0, qs(node.name));
    row->setText(1, qs(node.address));
    row->setText(2, qs(node.data_type));
    row->setText(3, value);
    row->setText(4, evidence);
    row->setText(5, node.writable ? QStringLiteral("Sí") : QStringLiteral("No"));
    if (is_candidate(node)) {
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(0, Qt::Unchecked);
    } else {
        // New tree items are user-checkable by default, so grouping rows need the flag removed to
        // stay out of the import.
        row->setFlags(row->flags() & ~Qt::ItemIsUserCheckable);
    }
    const QString tip = plain_tooltip({QStringLiteral("Escaneo heurístico de memoria viva."),
                                       QStringLiteral("No representa la tabla simbólica de MicroWIN."),
                                       QStringLiteral("Dirección: ") + qs(node.address),
                                       QStringLiteral("Tipo: ") + qs(node.data_type),
                                       QStringLiteral("Actividad: ") + meta_text(node.metadata, "activity"),
                                       QStringLiteral("Score: ") + meta_text(node.metadata, "score"),
                                       QStringLiteral("Hex: ") + meta_text(node.metadata, "hex")});
    row->setToolTip(0, tip);
    row->setToolTip(1, tip);
    // Taken while `stored` still owns the item; the next line hands ownership to nodes_ without
    // moving the item itself.
    row->setData(0, Qt::UserRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(stored.get())));
    nodes_.push_back(std::move(stored));
    for (const BrowseItem& child : node.children) _add_scan_item(row, child);
}

// Turns each ticked row into a tag of the selected device, using the address and type that the
// scan proposed. Polling and prefix apply to the whole batch.
void S7ActiveScannerDialog::import_checked() {
    const DeviceConfig* device = chosen_device();
    if (!device || !tags_) return;
    std::vector<const BrowseItem*> checked;
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) collect_checked(tree_->topLevelItem(i), checked);
    if (checked.empty()) {
        ui_prompts().information(this, QStringLiteral("Importar S7-200"),
                                 QStringLiteral("Marca al menos una dirección candidata."));
        return;
    }
    TagImporter importer(*tags_);
    const std::string prefix = u8(prefix_->text().trimmed());
    for (const BrowseItem* node : checked) {
        // The tag name is derived from the path, then from the address, and only if both are empty
        // from the node name.
        const std::string& base = !node->path.empty() ? node->path : !node->address.empty() ? node->address : node->name;
        TagImporter::Tag tag;
        tag.base_name = prefix + s7_tag_name(base);
        tag.address = node->address;
        tag.data_type = node->data_type;
        tag.driver = device->driver_text();
        tag.description = "S7-200 Active Scan";
        const QString activity = meta_text(node->metadata, "activity");
        // The activity text is appended only if there is one, so that the description does not end
        // in a bare separator.
        if (!activity.isEmpty()) tag.description += " · " + u8(activity);
        tag.device_id = device->id_text();
        tag.poll_ms = poll_->value();
        tag.writable = node->writable;
        // The returned name is not needed; created() supplies the number that goes into the signal
        // and the status line.
        importer.add(tag);
    }
    Q_EMIT tags_imported(importer.created());
    set_status(QStringLiteral("Importados: %1 TAG(s) S7.").arg(importer.created()));
}

// Asks the task to stop and then waits for a limited time, so that a PLC that does not answer
// cannot hold the dialog open indefinitely.
void S7ActiveScannerDialog::stop_for_close() {
    if (!task_) return;
    task_->cancel();
    task_->cancel_and_wait(CLOSE_WAIT_MS);
}

void S7ActiveScannerDialog::done(int result) {
    // "Cerrar", Escape and the close box all end here.
    stop_for_close();
    QDialog::done(result);
}

// Merges key by key: learned values replace those of the same name and the other parameters stay.
// If the hook was never called, `learned` is null and nothing changes.
void S7ActiveScannerDialog::merge_learned(const Json& learned) {
    if (!project_ || !learned.is_object()) return;
    // A device removed while the task ran is not found, and what was learned about it is dropped.
    if (DeviceConfig* target = project_->devices.find(task_device_id_)) {
        // Keys can only be assigned by name on an object, so parameters of another JSON type are
        // replaced by an empty one first.
        if (!target->params.is_object()) target->params = Json::object();
        for (auto it = learned.begin(); it != learned.end(); ++it) target->params[it.key()] = it.value();
    }
}

}  // namespace orva
