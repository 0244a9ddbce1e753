// The tag browser: reads a device's address space on a DeviceTask (node limit 3000), shows
// it as a tree with a tick box per node and imports the ticked nodes as tags of the device,
// skipping addresses it already has. Modbus devices get a numbered range generator; direct
// S7 devices open the memory scanner.
#pragma once
#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/model/device_config.h"

class QCloseEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;
class QTreeWidgetItem;

namespace orva {

class CommunicationManager;
class DeviceTask;
class HmiProject;
class KeyedCombo;
class TagStore;

// The browsed type as a tag type: upper-cased; BOOLEAN BOOL, INT16 INT, INT32 DINT, FLOAT
// REAL, DOUBLE LREAL, empty REAL; others unchanged.
std::string _normalize_type(const std::string& type);

// What a browse hands back: the roots (empty after an error), whether it was cancelled, the
// error text, and the params the driver learned (null: none).
struct TagBrowseResult {
    std::vector<BrowseItem> items;
    bool cancelled = false;
    QString error;
    Json learned;
};

// Runs one browse through a manager of its own on the calling thread.
class _TagBrowseWorker {
public:
    _TagBrowseWorker(const CommunicationManager* manager, DeviceConfig device,
                     const std::atomic<bool>* cancel, int max_nodes);
    TagBrowseResult run();

private:
    const CommunicationManager* manager_;
    DeviceConfig device_;
    const std::atomic<bool>* cancel_;
    int max_nodes_;
};

class TagBrowserDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int NODE_LIMIT = 3000;

    TagBrowserDialog(HmiProject* project, TagStore* tags, CommunicationManager* manager,
                     QWidget* parent = nullptr);
    ~TagBrowserDialog() override;

    // Opens the S7 memory scanner on the device; `imported` is called per scanner import.
    using S7ScannerOpener = std::function<void(QWidget* parent, HmiProject* project, TagStore* tags,
                                               const QString& device_id, std::function<void(int)> imported)>;
    // The seam the S7 button uses (tests put their own; null restores the scanner dialog).
    static void set_s7_scanner_opener(S7ScannerOpener opener);

    void browse();
    void cancel_browse();
    void import_checked();
    void create_modbus_range();
    void open_s7_active_scan();

    bool browsing() const;
    QTreeWidget* tree() const { return tree_; }
    KeyedCombo* device_list() const { return device_; }

    // Adds the node under `parent` (null: top level) with its children.
    void _add_browse_item(QTreeWidgetItem* parent, const BrowseItem& item);

Q_SIGNALS:
    void tags_imported(int count);

protected:
    void closeEvent(QCloseEvent* event) override;

public Q_SLOTS:
    void reject() override;

private:
    const DeviceConfig* chosen_device() const;
    void update_driver_buttons();
    void set_busy(bool busy);
    void on_result(const TagBrowseResult& result);
    void end_browse();
    void set_status(const QString& text);

    HmiProject* project_;
    TagStore* tags_;
    CommunicationManager* manager_;
    KeyedCombo* device_ = nullptr;
    QPushButton* browse_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QPushButton* modbus_button_ = nullptr;
    QPushButton* s7_button_ = nullptr;
    QPushButton* import_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
    QLineEdit* prefix_ = nullptr;
    QSpinBox* poll_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    QLabel* status_ = nullptr;
    DeviceTask* task_ = nullptr;
    std::string task_device_id_;
    bool close_pending_ = false;
    std::vector<std::unique_ptr<BrowseItem>> nodes_;  // the items the rows point at
};

}  // namespace orva
