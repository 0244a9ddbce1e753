// The S7 memory scanner: reads a memory area of a direct S7 device several times on a
// DeviceTask ("ORVA-S7-detect" / "ORVA-S7-scan"), shows the candidates the driver proposes
// (bits, words, double words whose bytes change or are not zero) and imports the ticked ones
// as tags of the device. Range detection finds where the readable memory ends.
#pragma once
#include <QDialog>
#include <QObject>
#include <QString>

#include <any>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "comm/drivers/s7_browse.h"
#include "comm/model/device_config.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace orva {

class DeviceTask;
class DriverRegistry;
class HmiProject;
class KeyedCombo;
class TagStore;

// What the scanner needs of a "SIEMENS_S7" driver besides connect/disconnect. The real
// driver is adapted to it; a test class registered under that id implements it itself.
class S7ScanTarget {
public:
    virtual ~S7ScanTarget() = default;
    virtual Json prepare_scan_connection(const std::string& area, std::int64_t start) = 0;
    virtual std::int64_t probe_memory_limit(const S7ProbeOptions& options) = 0;
    virtual std::vector<BrowseItem> scan_memory(const S7ScanOptions& options) = 0;
    // Any thread, never waits: the operation under way ends at once.
    virtual void request_abort() = 0;
};

// The task's hand-over to the dialog (all three queued to the GUI thread).
class _ScanBridge : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void progress(double fraction, const QString& message);
    void finished(const QString& kind, const std::any& result);
    void failed(const QString& kind, const QString& error);
};

// ("Valor", "Evidencia") of a results row.
std::pair<QString, QString> _leaf_display(const BrowseItem& node);

class S7ActiveScannerDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* CANCELLED_TEXT = "Tarea cancelada por el usuario.";

    S7ActiveScannerDialog(HmiProject* project, TagStore* tags, QWidget* parent = nullptr);
    ~S7ActiveScannerDialog() override;

    // Tests use a registry of their own; the process registry otherwise.
    void set_driver_registry(const DriverRegistry* registry) { registry_ = registry; }

    void detect_range();
    void scan();
    void cancel_task();
    void import_checked();

    bool busy() const { return task_ != nullptr; }
    KeyedCombo* device() const { return device_; }
    QTreeWidget* tree() const { return tree_; }
    QProgressBar* progress_bar() const { return bar_; }
    QLabel* status_label() const { return status_; }
    QTabWidget* tabs() const { return tabs_; }
    _ScanBridge* bridge() const { return bridge_; }

    void _add_scan_item(QTreeWidgetItem* parent, const BrowseItem& node);

Q_SIGNALS:
    void tags_imported(int count);

public Q_SLOTS:
    void done(int result) override;

private:
    void merge_learned(const Json& learned);
    void start_task(const QString& kind);
    void set_busy(bool busy);
    void on_area_changed();
    void on_progress(double fraction, const QString& message);
    void on_finished(const QString& kind, const std::any& result);
    void on_failed(const QString& kind, const QString& error);
    void end_task();
    void set_status(const QString& text);
    void stop_for_close();
    const DeviceConfig* chosen_device() const;

    HmiProject* project_;
    TagStore* tags_;
    const DriverRegistry* registry_ = nullptr;
    bool has_device_ = false;
    _ScanBridge* bridge_ = nullptr;
    DeviceTask* task_ = nullptr;
    std::string task_device_id_;

    QTabWidget* tabs_ = nullptr;
    KeyedCombo* device_ = nullptr;
    QComboBox* area_ = nullptr;
    QSpinBox* start_ = nullptr;
    QSpinBox* end_ = nullptr;
    QSpinBox* samples_ = nullptr;
    QSpinBox* interval_ = nullptr;
    QCheckBox* changed_ = nullptr;
    QCheckBox* nonzero_ = nullptr;
    QCheckBox* bits_ = nullptr;
    QCheckBox* show_all_ = nullptr;
    QSpinBox* max_ = nullptr;
    QComboBox* preset_ = nullptr;
    QPushButton* detect_button_ = nullptr;
    QPushButton* scan_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QPushButton* import_button_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    QLineEdit* prefix_ = nullptr;
    QSpinBox* poll_ = nullptr;
    QLabel* status_ = nullptr;
    std::vector<std::unique_ptr<BrowseItem>> nodes_;
};

}  // namespace orva
