/*
 * Lets the user manage the project's devices: one dialog lists, adds, edits, deletes and tests
 * them, another edits a single device with a form built from a per-driver table of rows, and a
 * third shows a sample Arduino sketch. The editor does not write to the project; it returns a new
 * record, which the list dialog stores before it emits changed and refills its table. A connection
 * test runs as a separate task while a modal wait dialog keeps events flowing, and the parameters
 * it learned are then merged into the project's record. Device targets and test results are
 * redacted before they are shown.
 */
#include "comm/ui/device_dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>
#include <optional>

#include "comm/communication_manager.h"
#include "comm/driver_registry.h"
#include "comm/ui/connection_test_task.h"
#include "comm/ui/device_task.h"
#include "core/base/coerce.h"
#include "core/base/log.h"
#include "core/base/resource_paths.h"
#include "core/hmi_project.h"
#include "designer/dialogs/cell_text.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/secret_line_edit.h"
#include "designer/dialogs/table_kit.h"
#include "designer/dialogs/ui_prompts.h"

namespace orva {
namespace {

// Upper limit of the numeric parameter fields, whole and real. It fits an int, so a value clamped
// to it can be narrowed for a spin box.
constexpr int PARAM_MAX = 10000000;
// Zero-based position of the "ID" column in the device table. The selection is read and restored
// through this column, so it has to move together with the headings and the cells filled in
// rebuild().
constexpr int ID_COLUMN = 7;
// Pause between stopping a running manager and the test (the PLC frees its connection).
constexpr int TEST_PAUSE_MS = 200;

QString qs(const std::string& text) { return QString::fromStdString(text); }
std::string u8(const QString& text) { return text.toStdString(); }

DriverParamRow row(const char* key, const char* label, const char* kind, Json value,
                   std::vector<std::string> choices = {}) {
    return DriverParamRow{key, label, kind, std::move(value), std::move(choices)};
}

// Shared by the two plain OPC UA drivers, which differ only in the default endpoint.
std::vector<DriverParamRow> ua_rows(const char* endpoint) {
    return {row("endpoint", "Endpoint", "text", endpoint),
            row("username", "Usuario", "text", ""),
            row("password", "Contraseña", "password", ""),
            row("security_string", "Security string", "text", ""),
            row("mode", "Adquisición", "choice", "subscription", {"subscription", "polling"}),
            row("subscription_ms", "Publishing OPC", "int", 250),
            row("write_verify_delay_ms", "Write read-back (ms)", "int", 40),
            row("write_stable_delay_ms", "Write estabilidad (ms)", "int", 250)};
}

// Maps a driver id to its form rows, in display order. A row's key is the name under which the
// value is stored in the device's params, so renaming one makes the editor miss existing values
// and show the default. The kind selects the widget in rebuild_driver_fields(); "text" has no
// branch of its own there and is what remains after the others.
std::map<std::string, std::vector<DriverParamRow>> build_schemas() {
    std::map<std::string, std::vector<DriverParamRow>> s;
    // An entry with no rows, so driver_schema() returns an empty list here and not null. The
    // editor treats both cases alike and keeps the stored params.
    s["SIM"] = {};
    s["OPC_UA"] = ua_rows("opc.tcp://127.0.0.1:4840");
    // Two connections with separate credentials: the config_* rows belong to the configuration
    // API, the data_* rows to the endpoint that delivers values.
    s["KEPWARE_NATIVE"] = {
        row("config_api", "Configuration API", "text", "http://127.0.0.1:57412/config/v1"),
        row("config_username", "Usuario Config API", "text", ""),
        row("config_password", "Contraseña Config API", "password", ""),
        row("verify_ssl", "Verificar certificado HTTPS", "bool", true),
        row("data_endpoint", "Endpoint de datos Kepware", "text", "opc.tcp://127.0.0.1:49320"),
        row("data_username", "Usuario datos", "text", ""),
        row("data_password", "Contraseña datos", "password", ""),
        row("data_security_string", "Security string datos", "text", ""),
        row("mode", "Adquisición", "choice", "subscription", {"subscription", "polling"}),
        row("subscription_ms", "Publishing Kepware", "int", 250),
        row("write_verify_delay_ms", "Write read-back (ms)", "int", 40),
        row("write_stable_delay_ms", "Write estabilidad (ms)", "int", 250),
        row("ua_namespace_index", "Namespace UA", "int", 2),
        row("ua_node_template", "Plantilla NodeId", "text", "ns={namespace};s={item_id}")};
    s["KEPWARE_OPC_UA"] = ua_rows("opc.tcp://127.0.0.1:49320");
    s["MODBUS_TCP"] = {row("host", "IP / host", "text", "192.168.0.10"), row("port", "Puerto", "int", 502),
                       row("unit_id", "Unit ID", "int", 1), row("retries", "Reintentos", "int", 2)};
    s["MODBUS_RTU"] = {row("port", "Puerto COM", "text", "COM1"),      row("baudrate", "Baudrate", "int", 9600),
                       row("bytesize", "Bits", "int", 8),              row("parity", "Paridad N/E/O", "text", "N"),
                       row("stopbits", "Stop bits", "int", 1),         row("unit_id", "Unit ID", "int", 1),
                       row("retries", "Reintentos", "int", 2)};
    // Units differ from row to row: the keys ending in _ms hold whole milliseconds, while
    // retry_delay, heartbeat_interval and the identity interval hold seconds as real numbers.
    s["SIEMENS_S7"] = {
        row("host", "IP / host", "text", "192.168.0.10"),
        row("port", "Puerto S7", "int", 102),
        row("rack", "Rack", "int", 0),
        row("slot", "Slot", "int", 1),
        row("connection_mode", "Modo conexión S7 (AUTO/RACK_SLOT/AMX200)", "text", "AUTO"),
        row("local_tsap", "Local TSAP S7-200", "text", "0x1000"),
        row("remote_tsap", "Remote TSAP S7-200", "text", "0x0200"),
        row("scan_tsap_fallback", "Fallback TSAP en scanner", "bool", true),
        row("scan_reconnect_settle_ms", "Pausa reconexión scanner (ms)", "int", 350),
        row("max_retries", "Reintentos", "int", 3),
        row("retry_delay", "Delay reconexión (s)", "float", 1.0),
        row("heartbeat_interval", "Heartbeat interno Snap7 (s)", "float", 0.0),
        row("orva_identity_beacon", "Anunciar identidad ORVA_STUDIO_HMI", "bool", true),
        row("orva_identity_port", "Puerto identidad ORVA", "int", 49671),
        row("orva_identity_interval_s", "Intervalo identidad ORVA (s)", "float", 5.0),
        row("encoding", "Encoding STRING", "text", "latin-1"),
        row("batch_window_bytes", "Batch lectura S7 (bytes)", "int", 180),
        row("write_verify_delay_ms", "Verificar escritura (ms)", "int", 30)};
    s["ALLEN_BRADLEY"] = {row("host", "IP / host", "text", "192.168.0.10"), row("slot", "Processor slot", "int", 0),
                          row("micro800", "Micro800", "bool", false), row("route", "Route opcional", "text", "")};
    s["ARDUINO_NATIVE"] = {row("port", "Puerto COM / AUTO", "text", "AUTO"),
                           row("baudrate", "Baudrate", "int", 115200),
                           row("startup_delay_ms", "Espera al abrir USB (ms)", "int", 1800),
                           row("handshake_timeout_s", "Timeout handshake (s)", "float", 2.5),
                           row("request_timeout_s", "Timeout lectura/escritura (s)", "float", 1.2),
                           row("browse_timeout_s", "Timeout explorar variables (s)", "float", 4.0)};
    return s;
}

const DriverRegistry& registry_or_process(const DriverRegistry* registry) {
    return registry ? *registry : driver_registry();
}

// A param value as line-edit text.
QString value_text(const Json& value) {
    // Strings are returned as they are, without JSON quotes, and null gives an empty text. Numbers
    // and other values go through to_text.
    if (value.is_null()) return {};
    if (value.is_string()) return qs(value.get<std::string>());
    return qs(to_text(value));
}

// Gives an empty text when params is not an object or lacks the key, so callers can build a label
// without testing first.
QString param_text(const Json& params, const char* key) {
    if (!params.is_object()) return {};
    const auto it = params.find(key);
    return it == params.end() ? QString() : value_text(*it);
}

// Shows "0" for a device that has no statistics yet.
QString stat_text(const Json& state, const char* key) {
    const Json& stats = state.is_object() && state.contains("stats") ? state["stats"] : Json();
    const QString text = field_cell_text(stats, key);
    return text.isEmpty() ? QStringLiteral("0") : text;
}

QString redact(const QString& text, const std::vector<std::string>& secrets) {
    return qs(redact_text(u8(text), secrets));
}

}  // namespace

// Filled during static initialisation, whose order between source files is not defined, so the
// initialiser of another file's global must not read it. The pointers that driver_schema() hands
// out lead into this map, which does not change afterwards.
const std::map<std::string, std::vector<DriverParamRow>> DRIVER_SCHEMAS = build_schemas();

// Null means that the driver has no entry at all; a known driver without parameters gives a
// pointer to an empty list.
const std::vector<DriverParamRow>* driver_schema(const std::string& driver_id) {
    const auto it = DRIVER_SCHEMAS.find(driver_id);
    return it == DRIVER_SCHEMAS.end() ? nullptr : &it->second;
}

// A driver that is not registered is shown by its id, so the device can still be told apart in the
// table.
QString _driver_label(const std::string& driver_id, const DriverRegistry* registry) {
    DriverClassPtr cls = registry_or_process(registry).get(driver_id);
    return cls ? qs(cls->label) : qs(driver_id);
}

// Picks the parameter that tells where the device is, depending on its driver. A MODBUS_RTU device
// with port "COM1" and baudrate 9600 reads "COM1 @ 9600"; drivers without a branch of their own
// show their host, which is empty if they have none.
QString device_target(const DeviceConfig& device) {
    const std::string driver = device.driver_text();
    const Json& params = device.params_map();
    QString target;
    if (driver == "KEPWARE_NATIVE") {
        // Only a missing key brings in the default address, the same one as in the schema. A
        // stored empty text stays empty.
        target = params.is_object() && params.contains("config_api")
                     ? param_text(params, "config_api")
                     : QStringLiteral("http://127.0.0.1:57412/config/v1");
    } else if (driver == "OPC_UA" || driver == "KEPWARE_OPC_UA") {
        target = param_text(params, "endpoint");
    } else if (driver == "MODBUS_RTU" || driver == "ARDUINO_NATIVE") {
        target = param_text(params, "port") + QStringLiteral(" @ ") + param_text(params, "baudrate");
    } else {
        target = param_text(params, "host");
    }
    // An endpoint is free text and may repeat a value that is held as a secret in another
    // parameter.
    return redact(target, device_secrets(device));
}

// Finds secrets by comparison: a string that redact_params changed is one. With a host and a
// password of which only the password is masked, only the password's value is returned. Only the
// top level of params is walked, and values that are not strings are not collected.
std::vector<std::string> device_secrets(const DeviceConfig& device) {
    std::vector<std::string> out;
    const Json& params = device.params_map();
    if (!params.is_object()) return out;
    const Json masked = redact_params(params);
    for (auto it = params.begin(); it != params.end(); ++it) {
        // The lookup in the constant copy relies on redact_params keeping the keys. Empty strings
        // are left out because an empty search text would match everywhere.
        if (it->is_string() && masked[it.key()] != *it && !it->get<std::string>().empty())
            out.push_back(it->get<std::string>());
    }
    return out;
}

// ---- device editor ----------------------------------------------------------------------

DeviceEditDialog::DeviceEditDialog(const DeviceConfig* device, QWidget* parent, const DriverRegistry* registry)
    : QDialog(parent), registry_(registry) {
    // Keeps a copy, so the dialog does not depend on the caller's record once it has been built.
    // An unset device_ means that a new device is being made.
    if (device) device_ = *device;
    setWindowTitle(device ? QStringLiteral("Editar dispositivo") : QStringLiteral("Agregar dispositivo"));
    resize(600, 560);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    name_ = new QLineEdit(device ? qs(device->name_text()) : QStringLiteral("Nuevo dispositivo"));
    add_row(form, QStringLiteral("Nombre"), name_);
    driver_ = new KeyedCombo;
    // The explicit this is needed because the constructor's registry parameter hides the method of
    // the same name.
    for (const DriverEntry& entry : this->registry().entries()) {
        QString label = qs(entry.label);
        // Drivers with a missing dependency stay selectable, only marked, so a device that uses
        // one can still be edited on this machine.
        if (!entry.available) label += QStringLiteral("  [DEPENDENCIA FALTANTE]");
        driver_->add_keyed(label, qs(entry.id));
    }
    driver_->select_key(device ? qs(device->driver_text()) : QString(), 0);
    add_row(form, QStringLiteral("Driver"), driver_);
    enabled_ = new QCheckBox;
    enabled_->setChecked(device ? device->enabled_flag() : true);
    add_row(form, QStringLiteral("Habilitado"), enabled_);
    // Limits the value while it is still 64 bits wide. A stored 5000000000 becomes 600000, where a
    // direct cast to int would yield an unrelated number.
    const auto whole = [](std::int64_t value) { return static_cast<int>(clamp_int(value, 0, 600000)); };
    poll_ = int_spin(50, 600000, device ? whole(device->poll_ms_whole(500)) : 500, QStringLiteral(" ms"));
    add_row(form, QStringLiteral("Polling por defecto"), poll_);
    reconnect_ =
        int_spin(250, 600000, device ? whole(device->reconnect_ms_whole(2000)) : 2000, QStringLiteral(" ms"));
    add_row(form, QStringLiteral("Reconexión"), reconnect_);
    double timeout = device ? device->timeout_s_real(3.0) : 3.0;
    // An infinite or NaN time-out is replaced before it reaches the spin box, which cannot show it
    // meaningfully.
    if (!std::isfinite(timeout)) timeout = 3.0;
    timeout_ = real_spin(0.1, 120.0, 1, timeout, QStringLiteral(" s"));
    add_row(form, QStringLiteral("Timeout"), timeout_);
    layout->addLayout(form);

    auto* group = new QGroupBox(QStringLiteral("Parámetros del driver"));
    params_form_ = new QFormLayout(group);
    layout->addWidget(group, 1);
    status_ = new QLabel;
    status_->setWordWrap(true);
    layout->addWidget(status_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Runs once the combo, the parameter form and the status label exist, since it uses all three.
    // The signal is connected afterwards, so filling the combo above does not trigger extra
    // rebuilds.
    rebuild_driver_fields();
    connect(driver_, &QComboBox::currentIndexChanged, this, [this] {
        guarded(this, QStringLiteral("Dispositivo"), [this] { rebuild_driver_fields(); });
    });
}

const DriverRegistry& DeviceEditDialog::registry() const { return registry_or_process(registry_); }

// Builds the parameter form for the driver chosen in the combo. Edits made for the previous driver
// are discarded: going from the device's own driver to another and back shows the stored values
// again, not the typed ones.
void DeviceEditDialog::rebuild_driver_fields() {
    while (params_form_->rowCount() > 0) params_form_->removeRow(0);
    // Removing the rows deleted their widgets, so the pointers held here are stale and must go
    // before anything looks them up.
    fields_.clear();
    const std::string id = u8(driver_->current_key());
    // Stored values are used only for the driver they were saved with, because drivers share key
    // names with different meanings. "port" is a number such as 502 for MODBUS_TCP but a text such
    // as "COM1" for MODBUS_RTU.
    const bool own_driver = device_ && id == device_->driver_text();
    const Json stored = own_driver ? device_->params_map() : Json::object();
    const std::vector<DriverParamRow>* rows = driver_schema(id);
    // With no rows there is nothing on the form to read the params back from, so result_config()
    // is told to carry the stored ones over.
    keep_stored_params_ = own_driver && (!rows || rows->empty());
    if (rows) {
        for (const DriverParamRow& r : *rows) {
            // The default stands in only for a missing key. A stored value that does not suit its
            // kind is dealt with in the branches below.
            const Json value = stored.is_object() && stored.contains(r.key) ? stored[r.key] : r.default_value;
            QWidget* field = nullptr;
            if (r.kind == "bool") {
                auto* box = new QCheckBox;
                box->setChecked(truthy(value));
                field = box;
            } else if (r.kind == "choice") {
                auto* combo = new QComboBox;
                for (const std::string& choice : r.choices) combo->addItem(qs(choice));
                // A stored text that is not among the choices gives index -1 and selects the first
                // one. For "mode" that is "subscription".
                const int index = combo->findText(value_text(value));
                combo->setCurrentIndex(index >= 0 ? index : 0);
                field = combo;
            } else if (r.kind == "int") {
                // A value that does not read as a finite number takes the row's default, so an
                // unusable "port" of a MODBUS_TCP device shows 502. A usable one is brought to a
                // whole number between 0 and PARAM_MAX.
                const std::int64_t fallback = safe_int(r.default_value, 0);
                double real = 0.0;
                const std::int64_t whole =
                    reads_as_real(value, &real) && std::isfinite(real)
                        ? whole_via_real(value, fallback, 0, PARAM_MAX)
                        : fallback;
                // The second clamp also covers the default, which has not been limited yet, before
                // the cast to int.
                field = int_spin(0, PARAM_MAX, static_cast<int>(clamp_int(whole, 0, PARAM_MAX)));
            } else if (r.kind == "float") {
                double real = 0.0;
                // Same rule as for whole numbers: what is not a finite number gives way to the
                // row's default.
                if (!reads_as_real(value, &real) || !std::isfinite(real))
                    real = safe_float(r.default_value, 0.0);
                field = real_spin(0.0, PARAM_MAX, 3, real);
            } else {
                // SecretLineEdit is a QLineEdit too, and result_config() depends on that to read
                // passwords and plain texts through the same cast.
                QLineEdit* edit = r.kind == "password" ? new SecretLineEdit : new QLineEdit;
                edit->setText(value_text(value));
                field = edit;
            }
            add_row(params_form_, qs(r.label), field);
            // Keeps the form's order. The pointers do not own the fields, which belong to the form
            // and are deleted when its rows are removed.
            fields_.emplace_back(r.key, field);
        }
    }
    DriverClassPtr cls = registry().get(id);
    // Starts as available, so a driver class without a dependency check of its own is reported as
    // such.
    DependencyStatus dep{true, ""};
    if (cls && cls->dependency_status) dep = cls->dependency_status();
    if (dep.ok) {
        status_->setText(QStringLiteral("● Driver disponible"));
        status_->setStyleSheet(QStringLiteral("color: #43c978; font-weight: 600;"));
    } else {
        status_->setText(QStringLiteral("● Dependencia faltante: ") + qs(dep.detail));
        status_->setStyleSheet(QStringLiteral("color: #e7a23b; font-weight: 600;"));
    }
}

// Returns null for a key that the current driver does not have. The pointer holds only until the
// driver selection changes, since the form is then rebuilt.
QWidget* DeviceEditDialog::param_field(const std::string& key) const {
    for (const auto& [k, field] : fields_)
        if (k == key) return field;
    return nullptr;
}

std::vector<std::string> DeviceEditDialog::param_keys() const {
    std::vector<std::string> keys;
    for (const auto& entry : fields_) keys.push_back(entry.first);
    return keys;
}

// Builds a new record from the widgets and leaves the copy held by the dialog unchanged, so it can
// be called more than once.
DeviceConfig DeviceEditDialog::result_config() const {
    Json params = Json::object();
    // Without this branch, accepting the dialog for a driver that has no form rows would replace
    // its stored params with an empty object.
    if (keep_stored_params_ && device_) {
        params = device_->params_map();
        if (!params.is_object()) params = Json::object();
    } else {
        // The widget type decides the JSON type: a check box gives a boolean, a combo a string,
        // the spin boxes a whole or a real number, and a line edit a string. As params starts
        // empty here, it ends up with the keys of the form and no others.
        for (const auto& [key, field] : fields_) {
            if (auto* box = qobject_cast<QCheckBox*>(field)) params[key] = box->isChecked();
            else if (auto* combo = qobject_cast<QComboBox*>(field)) params[key] = u8(combo->currentText());
            else if (auto* spin = qobject_cast<QSpinBox*>(field)) params[key] = spin->value();
            else if (auto* real = qobject_cast<QDoubleSpinBox*>(field)) params[key] = real->value();
            else if (auto* edit = qobject_cast<QLineEdit*>(field)) params[key] = u8(edit->text());
        }
    }
    const QString name = name_->text().trimmed();
    // An edited device keeps its id in the form it was stored, and a new one leaves here with an
    // empty id. A name made only of blanks becomes "Dispositivo".
    Json fields = {{"device_id", device_ ? device_->device_id : Json("")},
                   {"name", name.isEmpty() ? std::string("Dispositivo") : u8(name)},
                   {"driver", u8(driver_->current_key())},
                   {"enabled", enabled_->isChecked()},
                   {"poll_ms", poll_->value()},
                   {"reconnect_ms", reconnect_->value()},
                   {"timeout_s", timeout_->value()},
                   {"params", params}};
    return DeviceConfig(fields);
}

// ---- Arduino bridge -----------------------------------------------------------------------

ArduinoBridgeDialog::ArduinoBridgeDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Arduino nativo — Puente ORVA HMI"));
    setModal(true);
    resize(820, 620);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral(
        "<b>Arduino nativo</b><br>Declara tus variables normalmente y expón sólo las que quieras ver en el "
        "HMI. Luego Tag Browser las descubre por nombre, tipo y permiso de escritura."));
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* code = new QPlainTextEdit(example_sketch());
    code->setReadOnly(true);
    set_test_id(code, QStringLiteral("sketch"));
    layout->addWidget(code, 1);
    auto* buttons = new QHBoxLayout;
    auto* copy = new QPushButton(QStringLiteral("Copiar ejemplo"));
    auto* open = new QPushButton(QStringLiteral("Abrir carpeta del puente"));
    auto* close = new QPushButton(QStringLiteral("Cerrar"));
    buttons->addWidget(copy);
    buttons->addWidget(open);
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    const QString title = QStringLiteral("Puente Arduino");
    // The title is captured by value, since the buttons are pressed long after this constructor
    // has returned.
    connect(copy, &QPushButton::clicked, this, [this, title] { guarded(this, title, [this] { copy_example(); }); });
    connect(open, &QPushButton::clicked, this, [this, title] { guarded(this, title, [this] { open_folder(); }); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

// The same text is shown in the dialog and copied to the clipboard. It opens the serial port at
// 115200 baud, the default baudrate of the ARDUINO_NATIVE rows; if the two differ, the user has to
// adjust one by hand.
QString ArduinoBridgeDialog::example_sketch() {
    return QStringLiteral(
        "#include \"ORVA_HMI_Arduino.h\"\n"
        "\n"
        "// Declara y expone variables al HMI en una sola línea.\n"
        "ORVA_HMI_BOOL(marcha, false, true);\n"
        "ORVA_HMI_FLOAT(temperatura, 22.5, false);\n"
        "ORVA_HMI_INT(setpoint, 50, true);\n"
        "\n"
        "void setup() {\n"
        "  Serial.begin(115200);\n"
        "  ORVA_HMI.begin(Serial, \"Mi Arduino\");\n"
        "}\n"
        "\n"
        "void loop() {\n"
        "  ORVA_HMI.poll();\n"
        "  // Tu lógica normal de Arduino continúa aquí.\n"
        "}\n"
        "\n"
        "// En proyectos existentes también puedes usar:\n"
        "// bool otra = false;\n"
        "// ORVA_HMI_EXPOSE(otra, true);  // dentro de setup()\n");
}

QString ArduinoBridgeDialog::bridge_folder() { return qs(examples_path({"arduino_native"})); }

void ArduinoBridgeDialog::copy_example() { QApplication::clipboard()->setText(example_sketch()); }

void ArduinoBridgeDialog::open_folder() {
    const QString folder = bridge_folder();
#ifdef Q_OS_WIN
    // Through the desktop services, never a command line built from the path.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        ui_prompts().warning(this, QStringLiteral("Puente Arduino"),
                             QStringLiteral("No se pudo abrir la carpeta:\nEl explorador no abrió la carpeta.\n\n") +
                                 folder);
#else
    // On other platforms the folder is not opened; its path is shown for the user to find.
    ui_prompts().information(this, QStringLiteral("Puente Arduino"), folder);
#endif
}

// ---- device manager -----------------------------------------------------------------------

DeviceManagerDialog::DeviceManagerDialog(HmiProject* project, CommunicationManager* manager, QWidget* parent)
    : QDialog(parent), project_(project), manager_(manager) {
    setWindowTitle(QStringLiteral("Communication Manager — Dispositivos"));
    resize(1050, 620);
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    auto* add = new QPushButton(QStringLiteral("＋ Dispositivo"));
    auto* edit = new QPushButton(QStringLiteral("Editar"));
    auto* remove = new QPushButton(QStringLiteral("Eliminar"));
    auto* test = new QPushButton(QStringLiteral("Probar conexión"));
    test->setObjectName(QStringLiteral("primaryButton"));
    auto* arduino = new QPushButton(QStringLiteral("Código Arduino"));
    arduino->setToolTip(QStringLiteral("Muestra el ejemplo y el header nativo ORVA para exponer variables del sketch."));
    for (QPushButton* button : {add, edit, remove, test, arduino}) bar->addWidget(button);
    bar->addStretch(1);
    layout->addLayout(bar);

    devices_ = new QTableWidget;
    setup_read_only_table(devices_,
                          {"Nombre", "Driver", "Destino", "Estado", "Polling", "Lecturas", "Errores", "ID"});
    layout->addWidget(devices_, 2);
    auto* group = new QGroupBox(QStringLiteral("Drivers instalados"));
    auto* group_layout = new QVBoxLayout(group);
    drivers_ = new QTableWidget;
    setup_read_only_table(drivers_, {"Driver", "Disponible", "Browse", "Write", "Detalle"});
    group_layout->addWidget(drivers_);
    layout->addWidget(group, 1);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);

    const QString title = QStringLiteral("Dispositivos");
    connect(add, &QPushButton::clicked, this, [this, title] { guarded(this, title, [this] { add_device(); }); });
    connect(edit, &QPushButton::clicked, this, [this, title] { guarded(this, title, [this] { edit_device(); }); });
    connect(remove, &QPushButton::clicked, this,
            [this, title] { guarded(this, title, [this] { delete_device(); }); });
    connect(test, &QPushButton::clicked, this,
            [this] { guarded(this, QStringLiteral("Probar conexión"), [this] { test_device(); }); });
    connect(arduino, &QPushButton::clicked, this,
            [this] { guarded(this, QStringLiteral("Puente Arduino"), [this] { show_arduino_code(); }); });
    // Double-clicking does the same as the edit button; the clicked cell is not passed on, as
    // edit_device() works from the table's current row.
    connect(devices_, &QTableWidget::cellDoubleClicked, this,
            [this, title] { guarded(this, title, [this] { edit_device(); }); });

    rebuild_timer_ = new QTimer(this);
    rebuild_timer_->setSingleShot(true);
    rebuild_timer_->setInterval(REBUILD_DELAY_MS);
    connect(rebuild_timer_, &QTimer::timeout, this, [this] { rebuild(); });
    // Without a manager no status arrives, and the table changes only after the dialog's own
    // actions.
    if (manager_) connect(manager_, &CommunicationManager::device_status, this, [this] { schedule_rebuild(); });

    // Comes after the timer has been made, because rebuild() stops it.
    rebuild();
    rebuild_drivers();
}

DeviceManagerDialog::~DeviceManagerDialog() {
    // A test still running goes on alone; its late answer reaches nobody.
    delete task_;
}

// Gathers a burst of status signals into one refresh. The timer is not restarted while active, so
// frequent signals cannot delay the table without end.
void DeviceManagerDialog::schedule_rebuild() {
    if (!rebuild_timer_->isActive()) rebuild_timer_->start();
}

void DeviceManagerDialog::rebuild() {
    guarded(this, QStringLiteral("Dispositivos"), [this] {
        rebuild_timer_->stop();
        ++rebuilds_;
        // The rows are thrown away and made again, so the selection is remembered by device id and
        // restored at the end. A row number would point to another device after an insertion or
        // removal.
        const QString selected = current_id(devices_, ID_COLUMN);
        devices_->setRowCount(0);
        if (!project_) return;
        const DriverRegistry* registry = manager_ ? &manager_->registry() : nullptr;
        devices_->setRowCount(static_cast<int>(project_->devices.size()));
        int r = 0;
        for (const auto& entry : project_->devices) {
            const DeviceConfig& device = entry.second;
            const std::string id = device.id_text();
            const Json state = manager_ ? manager_->get_device_state(id) : Json::object();
            QString state_text = field_cell_text(state, "state");
            if (state_text.isEmpty()) state_text = QStringLiteral("STOPPED");
            // The eight cells follow the headings set in the constructor, and the id has to stay
            // in column ID_COLUMN.
            set_row(devices_, r++,
                    {qs(device.name_text()), _driver_label(device.driver_text(), registry), device_target(device),
                     state_text, cell_text(device.poll_ms) + QStringLiteral(" ms"), stat_text(state, "read_count"),
                     stat_text(state, "error_count"), qs(id)});
        }
        reselect_id(devices_, ID_COLUMN, selected);
    });
}

// Filled by the constructor and kept apart from rebuild(), so device status signals do not query
// the drivers again. Without a manager the process-wide registry supplies the list.
void DeviceManagerDialog::rebuild_drivers() {
    guarded(this, QStringLiteral("Dispositivos"), [this] {
        const std::vector<DriverEntry> entries =
            manager_ ? manager_->available_drivers() : driver_registry().entries();
        drivers_->setRowCount(static_cast<int>(entries.size()));
        int r = 0;
        for (const DriverEntry& entry : entries)
            set_row(drivers_, r++,
                    {qs(entry.label), entry.available ? QStringLiteral("Sí") : QStringLiteral("NO"),
                     yes_no(entry.browse), yes_no(entry.write), qs(entry.detail)});
    });
}

// Callers take an empty id to mean that no device is selected and do nothing.
std::string DeviceManagerDialog::selected_id() const { return u8(current_id(devices_, ID_COLUMN)); }

void DeviceManagerDialog::add_device() {
    if (!project_) return;
    DeviceEditDialog dialog(nullptr, this, manager_ ? &manager_->registry() : nullptr);
    // exec() runs an event loop in which the project may go away, so project_ is tested again
    // before it is used. The other actions that open a modal dialog do the same.
    if (dialog.exec() != QDialog::Accepted || !project_) return;
    project_->add_device(dialog.result_config());
    Q_EMIT changed();
    rebuild();
}

void DeviceManagerDialog::edit_device() {
    const std::string id = selected_id();
    if (id.empty() || !project_) return;
    const DeviceConfig* device = project_->devices.find(id);
    if (!device) return;
    DeviceEditDialog dialog(device, this, manager_ ? &manager_->registry() : nullptr);
    if (dialog.exec() != QDialog::Accepted || !project_) return;
    // The dialog works on its own copy, so the device pointer found above is not needed after
    // exec(), during which the record could have been removed.
    DeviceConfig result = dialog.result_config();
    // Stored under the id that was selected at the start, so the edited record takes the place of
    // the old one.
    project_->devices.insert_or_assign(id, std::move(result));
    Q_EMIT changed();
    rebuild();
}

void DeviceManagerDialog::delete_device() {
    const std::string id = selected_id();
    if (id.empty() || !project_) return;
    if (!ui_prompts().question(this, QStringLiteral("Eliminar dispositivo"),
                               QStringLiteral("¿Eliminar este dispositivo? Los TAGs quedarán sin dispositivo.")))
        return;
    if (!project_) return;
    project_->remove_device(id);
    Q_EMIT changed();
    rebuild();
}

// Tests the selected device without blocking the window: it stops a running manager, starts the
// task, waits in a modal dialog, starts the manager again, and only then stores learned parameters
// and shows the outcome. Needs a selected device, a project and a manager; otherwise it does
// nothing.
void DeviceManagerDialog::test_device() {
    if (task_) return;  // one test at a time
    const std::string id = selected_id();
    if (id.empty() || !project_ || !manager_) return;
    const DeviceConfig* device = project_->devices.find(id);
    if (!device) return;
    const DeviceConfig copy = *device;
    // Collected before the wait, so the answer can be redacted even if the device is edited or
    // removed meanwhile.
    const std::vector<std::string> secrets = device_secrets(copy);
    const bool was_running = manager_->running();
    if (was_running) manager_->stop();

    // Stays empty until one of the task's callbacks fills it. After the wait, empty therefore
    // means that the user cancelled.
    std::optional<ConnectionTestAnswer> answer;
    QDialog wait(this);
    wait.setWindowTitle(QStringLiteral("Probar conexión"));
    wait.setModal(true);
    auto* wait_layout = new QVBoxLayout(&wait);
    wait_layout->addWidget(new QLabel(QStringLiteral("Probando conexión…")));
    auto* cancel = new QPushButton(QStringLiteral("Cancelar"));
    auto* row_layout = new QHBoxLayout;
    row_layout->addStretch(1);
    row_layout->addWidget(cancel);
    wait_layout->addLayout(row_layout);
    connect(cancel, &QPushButton::clicked, &wait, &QDialog::reject);

    // The pause applies only if the manager was running and has just been stopped; otherwise the
    // test connects at once.
    task_ = new DeviceTask(QStringLiteral("ORVA-device-test"),
                           connection_test_job(copy, &manager_->registry(), was_running ? TEST_PAUSE_MS : 0));
    QPointer<QDialog> waiting(&wait);
    // The callback writes to a local variable by reference, so the task must not outlive this
    // function; it is deleted right after the wait. The cast expects exactly the type that
    // connection_test_job returns and throws for another one.
    task_->on_finished = [&answer, waiting](const std::any& result) {
        answer = std::any_cast<const ConnectionTestAnswer&>(result);
        if (waiting) waiting->accept();
    };
    // A failure of the task itself is turned into a failed answer, so it reaches the user through
    // the same message as a failed connection.
    task_->on_failed = [&answer, waiting](const QString& error, bool) {
        answer = ConnectionTestAnswer{false, error, Json::object(), Json()};
        if (waiting) waiting->accept();
    };
    QApplication::setOverrideCursor(Qt::BusyCursor);
    task_->start();
    // Returns when a callback accepts the dialog or when the user closes or cancels it.
    wait.exec();
    QApplication::restoreOverrideCursor();
    // Cancelled: the late answer goes nowhere (the job ends alone).
    task_->cancel();
    delete task_;
    // Clearing the pointer lets the next test start and keeps the destructor from deleting the
    // task twice.
    task_ = nullptr;
    // Placed before the test for an empty answer, so communication resumes after a cancelled test
    // as well.
    if (was_running && manager_) manager_->start();
    if (!answer) return;

    // What the driver learned while connecting goes into the project's own record.
    if (project_ && answer->learned.is_object()) {
        // Looked up anew, because the pointer found before the wait may no longer be valid. Only
        // the learned keys are overwritten and the other params stay; this also happens when the
        // test failed.
        if (DeviceConfig* target = project_->devices.find(id)) {
            if (!target->params.is_object()) target->params = Json::object();
            for (auto it = answer->learned.begin(); it != answer->learned.end(); ++it)
                target->params[it.key()] = it.value();
        }
    }
    const QString message = redact(answer->message, secrets);
    if (answer->ok) {
        QString text = message;
        // Redacted in two passes: redact_params masks entries of the info object itself, then each
        // value's text is searched for the device's own secrets, which may turn up under a
        // harmless key.
        const Json info = redact_params(answer->info);
        if (info.is_object() && !info.empty()) {
            text += QStringLiteral("\n");
            for (auto it = info.begin(); it != info.end(); ++it)
                text += QStringLiteral("\n") + qs(it.key()) + QStringLiteral(": ") + redact(cell_text(*it), secrets);
        }
        ui_prompts().information(this, QStringLiteral("Conexión correcta"), text);
    } else {
        ui_prompts().critical(this, QStringLiteral("Error de conexión"), message);
    }
    // Shows the state after the manager's restart, and the target anew in case a learned parameter
    // changed it.
    rebuild();
}

void DeviceManagerDialog::show_arduino_code() {
    ArduinoBridgeDialog dialog(this);
    dialog.exec();
}

}  // namespace orva
