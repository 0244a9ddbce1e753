/*
 * Collects the fields of one tag in a form and lets OK close it only once name, address and type
 * agree. The chosen device decides the driver id, which in turn picks the hint under the form and
 * the parser applied to the address. On OK, validate_accept takes one snapshot from values(),
 * hands driver, address and type to the static check_address, and calls accept() when no refusal
 * text comes back. Neither the project nor the tag store is written here: the outcome is whatever
 * values() returns after acceptance.
 */
#include "comm/ui/industrial_tag_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include <exception>

#include "comm/drivers/modbus_address.h"
#include "comm/drivers/s7_address.h"
#include "comm/ui/device_dialogs.h"
#include "core/base/coerce.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/ui_prompts.h"

namespace orva {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Ends both kinds of refusal, a parser error and a type mismatch, so the user reads in either case
// that the tag is not stored.
const QString REFUSAL_TAIL = QStringLiteral("\n\nEl TAG no se guardará hasta corregirlo.");

// rfind at position 0 is a prefix test. The underscore is part of it, so "SIEMENS_S7_X" matches
// while "SIEMENS_S7X" does not.
bool is_s7_driver(const std::string& driver) { return driver == "SIEMENS_S7" || driver.rfind("SIEMENS_S7_", 0) == 0; }
bool is_modbus_driver(const std::string& driver) { return driver == "MODBUS_TCP" || driver == "MODBUS_RTU"; }

// The kind of value a type carries: 'F' flag, 'W' whole number, 'R' real, 'T' text, 0 unknown.
char type_kind(const std::string& type) {
    const std::string t = to_upper(trimmed(type));
    if (t.empty()) return 0;
    if (t == "BOOL") return 'F';
    // A prefix test again, so a sized type such as "STRING[20]" counts as text too.
    if (t.rfind("STRING", 0) == 0 || t == "CHAR") return 'T';
    if (t == "REAL" || t == "LREAL" || t == "FLOAT" || t == "FLOAT32" || t == "FLOAT64" || t == "DOUBLE") return 'R';
    static const char* const WHOLE[] = {"BYTE",  "SBYTE", "USINT", "SINT",   "INT",    "UINT",   "WORD",
                                        "DINT",  "UDINT", "DWORD", "LINT",   "ULINT",  "INT16",  "UINT16",
                                        "INT32", "UINT32", "INT64", "UINT64"};
    for (const char* w : WHOLE)
        if (t == w) return 'W';
    // An unlisted type gives 0, which kind_refusal takes as "no objection" rather than as an
    // error.
    return 0;
}

// Compares kinds, not widths: an INT address with a DINT tag is 'W' against 'W' and passes, while
// a REAL address with an INT tag is 'R' against 'W' and is refused.
std::optional<QString> kind_refusal(const std::string& address_type, const std::string& type) {
    const char a = type_kind(address_type);
    const char t = type_kind(type);
    if (a == 0 || t == 0 || a == t) return std::nullopt;
    return QStringLiteral("El tipo de la dirección (%1) no coincide con el tipo del TAG (%2).")
               .arg(qs(address_type), qs(type)) +
           REFUSAL_TAIL;
}

}  // namespace

// The combo shows the types in this order, and the first one, BOOL, is what a new form starts
// with.
const QStringList IndustrialTagDialog::TYPES = {"BOOL",  "BYTE",   "INT",   "UINT",   "DINT",
                                                "UDINT", "REAL",   "LREAL", "STRING", "INT16",
                                                "UINT16", "INT32", "UINT32", "FLOAT32", "FLOAT64"};

IndustrialTagDialog::IndustrialTagDialog(HmiProject* project, TagStore* tags, QWidget* parent)
    : QDialog(parent), project_(project), tags_(tags) {
    setWindowTitle(QStringLiteral("Nuevo TAG industrial"));
    resize(560, 460);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    name_ = new QLineEdit;
    add_row(form, QStringLiteral("Nombre"), name_);
    device_ = new KeyedCombo;
    // The empty key stands for "no device"; current_driver turns it into "SIM".
    device_->add_keyed(QStringLiteral("SIM / sin dispositivo"), QString());
    if (project_) {
        for (const auto& entry : project_->devices)
            device_->add_keyed(qs(entry.second.name_text()) + QStringLiteral(" — ") +
                                   _driver_label(entry.second.driver_text()),
                               qs(entry.second.id_text()));
    }
    add_row(form, QStringLiteral("Dispositivo"), device_);
    address_ = new QLineEdit;
    add_row(form, QStringLiteral("Dirección"), address_);
    type_ = new QComboBox;
    type_->addItems(TYPES);
    add_row(form, QStringLiteral("Tipo"), type_);
    poll_ = int_spin(50, 600000, 500, QStringLiteral(" ms"));
    add_row(form, QStringLiteral("Polling"), poll_);
    writable_ = new QCheckBox;
    writable_->setChecked(true);
    add_row(form, QStringLiteral("Escribible"), writable_);
    description_ = new QLineEdit;
    add_row(form, QStringLiteral("Descripción"), description_);
    layout->addLayout(form);
    hint_ = new QLabel;
    hint_->setWordWrap(true);
    hint_->setStyleSheet(QStringLiteral("color: #66758a; padding: 8px;"));
    layout->addWidget(hint_);
    layout->addStretch(1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // OK is not tied to accept() directly, because validate_accept must be able to keep the dialog
    // open.
    connect(buttons, &QDialogButtonBox::accepted, this,
            [this] { guarded(this, QStringLiteral("TAG industrial"), [this] { validate_accept(); }); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Connected after the combo is filled and hint_ exists, so adding the entries cannot call
    // update_help on a null label. The direct call that follows supplies the first hint.
    connect(device_, &QComboBox::currentIndexChanged, this, [this] { update_help(); });
    update_help();
}

// Falls back to "SIM" in three cases: an empty key, a project that is gone (the QPointer is then
// null), and an id the project no longer holds.
std::string IndustrialTagDialog::current_driver() const {
    const std::string id = device_->current_key().toStdString();
    if (id.empty() || !project_) return "SIM";
    const DeviceConfig* device = project_->devices.find(id);
    return device ? device->driver_text() : "SIM";
}

// Reads the widgets as they are at the moment of the call, without any check, so before acceptance
// the name or address may be empty. The driver is worked out from the device and is not a field of
// its own.
Json IndustrialTagDialog::values() const {
    return Json{{"name", name_->text().trimmed().toStdString()},
                {"device_id", device_->current_key().toStdString()},
                {"driver", current_driver()},
                {"address", address_->text().trimmed().toStdString()},
                {"type", type_->currentText().toStdString()},
                {"poll_ms", poll_->value()},
                {"writable", writable_->isChecked()},
                {"description", description_->text().trimmed().toStdString()}};
}

QString IndustrialTagDialog::hint_for(const std::string& driver_id) {
    // Folds the S7 variants into one key, since the table has a single S7 entry.
    const std::string id = is_s7_driver(driver_id) ? "SIEMENS_S7" : driver_id;
    static const std::pair<const char*, const char*> HINTS[] = {
        {"SIM", "SIM: dirección libre, por ejemplo Motor1.Run."},
        {"OPC_UA", "OPC UA: NodeId, por ejemplo ns=2;s=Linea1.Y20_OPEN."},
        {"KEPWARE_NATIVE",
         "Kepware nativo: la dirección es el Item ID de Kepware, por ejemplo Channel1.Device1.Tag1. Se recomienda "
         "importarlo desde el explorador Kepware para conservar driver/canal/device."},
        {"KEPWARE_OPC_UA", "Kepware OPC UA legado: NodeId del Tag Browser."},
        {"MODBUS_TCP", "Modbus: C:0, DI:0, IR:0, HR:0, HR:100:FLOAT32:ABCD o 40001."},
        {"MODBUS_RTU", "Modbus RTU usa la misma sintaxis de dirección que TCP."},
        {"SIEMENS_S7",
         "S7-200: V100.0:BOOL, VB100:BYTE, VW100:INT, VD100:REAL, AIW0:INT, AQW0:INT. S7 general: M10.5:BOOL, "
         "MW20:INT, MD30:REAL, DB1.DBW10:INT, DB1.DBD20:REAL, DB1:30:STRING[20]. V-memory del S7-200 se traduce "
         "internamente a DB1."},
        {"ALLEN_BRADLEY", "Allen-Bradley: nombre Logix, por ejemplo Motor_01.Run o Program:MainProgram.Tag."},
        {"ARDUINO_NATIVE",
         "Arduino nativo: la dirección es exactamente el nombre de la variable expuesta en el sketch, por ejemplo "
         "marcha, temperatura o setpoint. Usa Tag Browser para descubrirlas automáticamente desde el Arduino."},
    };
    // The table holds narrow literals with accented letters, which is why they are decoded as
    // UTF-8.
    for (const auto& [driver, hint] : HINTS)
        if (id == driver) return QString::fromUtf8(hint);
    return {};
}

// Uses no widget, so it can be called without a dialog. A driver that is neither S7 nor Modbus
// gets no check at all: its address is accepted and `canonical` stays untouched.
std::optional<QString> IndustrialTagDialog::check_address(const std::string& driver_id, const std::string& address,
                                                          const std::string& type, std::string* canonical) {
    // The parsers report a malformed address by throwing; the catch below turns that message into
    // an ordinary refusal.
    try {
        if (is_s7_driver(driver_id)) {
            const S7Address parsed = parse_s7_address(address, type);
            // The kinds are compared before `canonical` is written, so a refused address leaves
            // the caller's string as it was.
            if (auto refusal = kind_refusal(parsed.data_type, type)) return refusal;
            if (canonical) *canonical = parsed.canonical();
        } else if (is_modbus_driver(driver_id)) {
            const ModbusAddress parsed = parse_modbus_address(address, type);
            // These two areas hold single bits, so their type counts as BOOL whatever the parser
            // put in data_type. "DI:0" with an INT tag is therefore 'F' against 'W' and is
            // refused.
            const bool bit_area = parsed.area == "C" || parsed.area == "DI";
            if (auto refusal = kind_refusal(bit_area ? std::string("BOOL") : parsed.data_type, type)) return refusal;
        }
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what()) + REFUSAL_TAIL;
    }
    return std::nullopt;
}

void IndustrialTagDialog::update_help() { hint_->setText(hint_for(current_driver())); }

void IndustrialTagDialog::validate_accept() {
    const Json record = values();
    const QString title = QStringLiteral("TAG industrial");
    if (record["name"].get<std::string>().empty()) {
        ui_prompts().warning(this, title, QStringLiteral("Escribe un nombre para el TAG."));
        return;
    }
    const std::string address = record["address"].get<std::string>();
    if (address.empty()) {
        ui_prompts().warning(this, title, QStringLiteral("Escribe una dirección."));
        return;
    }
    // Stays empty for drivers other than S7, and the field then keeps the text as typed.
    std::string canonical;
    if (auto refusal = check_address(record["driver"].get<std::string>(), address,
                                     record["type"].get<std::string>(), &canonical)) {
        ui_prompts().warning(this, QStringLiteral("Dirección / tipo incompatible"), *refusal);
        return;
    }
    // Has to happen before accept(), so that values() read afterwards returns the canonical
    // address. `record` still holds the typed one.
    if (!canonical.empty()) address_->setText(qs(canonical));
    accept();
}

}  // namespace orva
