// The device dialogs: the parameter table of every driver (DRIVER_SCHEMAS), the editor of
// one device record (DeviceEditDialog), the device manager with its live device table,
// installed-driver table, connection test and the Arduino bridge example.
#pragma once
#include <QDialog>
#include <QPointer>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "comm/model/device_config.h"
#include "core/base/json.h"

class QCheckBox;
class QDoubleSpinBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTableWidget;
class QTimer;

namespace orva {

class CommunicationManager;
class DriverRegistry;
class HmiProject;
class KeyedCombo;
class DeviceTask;

// One parameter row of a driver: the `params` key, the form label, the field kind ("text",
// "password", "int", "float", "bool", "choice") and the default (for "choice" the default
// value; its choices in `choices`).
struct DriverParamRow {
    std::string key;
    std::string label;
    std::string kind;
    Json default_value;
    std::vector<std::string> choices;
};

// Driver id -> its parameter rows, in form order. "SIM" has none; the Siemens family ids
// have no entry.
extern const std::map<std::string, std::vector<DriverParamRow>> DRIVER_SCHEMAS;
// The rows of `driver_id` (exact id), or nullptr when the table has no entry for it.
const std::vector<DriverParamRow>* driver_schema(const std::string& driver_id);

// LABEL of the class registered under the id (upper-cased by the registry), else the id.
// `registry` null: the process registry.
QString _driver_label(const std::string& driver_id, const DriverRegistry* registry = nullptr);

// The "Destino" column of a device (URL userinfo removed).
QString device_target(const DeviceConfig& device);

// The string values of the device's credential params (for redacting messages).
std::vector<std::string> device_secrets(const DeviceConfig& device);

class DeviceEditDialog : public QDialog {
    Q_OBJECT
public:
    // Edits `device` (a deep copy is kept) or, without one, a new device. `registry` null:
    // the process registry.
    explicit DeviceEditDialog(const DeviceConfig* device = nullptr, QWidget* parent = nullptr,
                              const DriverRegistry* registry = nullptr);

    DeviceConfig result_config() const;

    QLineEdit* name_edit() const { return name_; }
    KeyedCombo* driver_combo() const { return driver_; }
    QCheckBox* enabled_box() const { return enabled_; }
    QSpinBox* poll_spin() const { return poll_; }
    QSpinBox* reconnect_spin() const { return reconnect_; }
    QDoubleSpinBox* timeout_spin() const { return timeout_; }
    QLabel* status_label() const { return status_; }
    // The field built for a parameter key, or nullptr.
    QWidget* param_field(const std::string& key) const;
    // Parameter keys in form order.
    std::vector<std::string> param_keys() const;

public Q_SLOTS:
    void rebuild_driver_fields();

private:
    const DriverRegistry& registry() const;

    const DriverRegistry* registry_;
    std::optional<DeviceConfig> device_;
    QLineEdit* name_ = nullptr;
    KeyedCombo* driver_ = nullptr;
    QCheckBox* enabled_ = nullptr;
    QSpinBox* poll_ = nullptr;
    QSpinBox* reconnect_ = nullptr;
    QDoubleSpinBox* timeout_ = nullptr;
    QFormLayout* params_form_ = nullptr;
    QLabel* status_ = nullptr;
    std::vector<std::pair<std::string, QWidget*>> fields_;
    // Params kept as stored for the device's own driver when it has no schema rows.
    bool keep_stored_params_ = false;
};

// The example window of the Arduino bridge: the sketch, copy and open-folder buttons.
class ArduinoBridgeDialog : public QDialog {
    Q_OBJECT
public:
    explicit ArduinoBridgeDialog(QWidget* parent = nullptr);
    // The 20-line example sketch.
    static QString example_sketch();
    // The examples folder of the bridge.
    static QString bridge_folder();

public Q_SLOTS:
    void copy_example();
    void open_folder();
};

class DeviceManagerDialog : public QDialog {
    Q_OBJECT
public:
    // Burst coalescing of the device table after `device_status`.
    static constexpr int REBUILD_DELAY_MS = 100;

    DeviceManagerDialog(HmiProject* project, CommunicationManager* manager, QWidget* parent = nullptr);
    ~DeviceManagerDialog() override;

    QTableWidget* device_table() const { return devices_; }
    QTableWidget* driver_table() const { return drivers_; }
    // Full rebuilds of the device table so far.
    int rebuild_count() const { return rebuilds_; }
    // True while a connection test waits for its answer.
    bool test_busy() const { return task_ != nullptr; }

public Q_SLOTS:
    void rebuild();
    void rebuild_drivers();
    void add_device();
    void edit_device();
    void delete_device();
    // Runs the connection test of the selected device on a worker, behind a modal wait
    // box with Cancel; returns when the answer came or the wait was cancelled.
    void test_device();
    void show_arduino_code();

Q_SIGNALS:
    void changed();

private:
    void schedule_rebuild();
    std::string selected_id() const;

    QPointer<HmiProject> project_;
    QPointer<CommunicationManager> manager_;
    QTableWidget* devices_ = nullptr;
    QTableWidget* drivers_ = nullptr;
    QTimer* rebuild_timer_ = nullptr;
    int rebuilds_ = 0;
    DeviceTask* task_ = nullptr;  // the connection test under way
};

}  // namespace orva
