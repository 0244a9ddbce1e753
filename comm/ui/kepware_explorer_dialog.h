// The Kepware explorer: reads a "KEPWARE_NATIVE" device's Configuration API catalogue (the
// installed drivers and the project of channels, devices, tag groups and tags) on a
// DeviceTask, imports the ticked Kepware tags with their item ids as addresses and their
// provenance in five kepware_* keys, and shows one driver's definitions as JSON.
#pragma once
#include <QDialog>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "comm/model/device_config.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace orva {

class CommunicationManager;
class DeviceTask;
class HmiProject;
class KeyedCombo;
class TagStore;

class KepwareNativeExplorerDialog : public QDialog {
    Q_OBJECT
public:
    KepwareNativeExplorerDialog(HmiProject* project, TagStore* tags, CommunicationManager* manager,
                                QWidget* parent = nullptr);
    ~KepwareNativeExplorerDialog() override;

    void refresh();
    void show_selected_driver_definitions();
    void import_checked();
    // Gives up the read under way ("Cancelar"); its late answer is dropped.
    void cancel_read();

    bool busy() const { return task_ != nullptr; }
    QTableWidget* driver_table() const { return drivers_; }
    QTreeWidget* tree() const { return tree_; }
    QPlainTextEdit* definitions() const { return definitions_; }
    QTabWidget* tabs() const { return tabs_; }
    QLabel* info_label() const { return info_; }
    QLabel* status_label() const { return status_; }
    // Refills the tree from the catalogue's channel nodes (top two levels expanded).
    void fill_tree(const std::vector<BrowseItem>& channels);

Q_SIGNALS:
    void tags_imported(int count);

public Q_SLOTS:
    // Closing gives up a read under way; the job ends on its own.
    void done(int result) override;

private:
    const DeviceConfig* chosen_device() const;
    void set_busy(bool busy);
    void end_task();
    void update_info();
    void add_node(QTreeWidgetItem* parent, const BrowseItem& node);
    QString redacted(const QString& text) const;

    HmiProject* project_;
    TagStore* tags_;
    bool has_device_ = false;
    KeyedCombo* device_ = nullptr;
    QPushButton* read_button_ = nullptr;
    QPushButton* definitions_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QPushButton* import_button_ = nullptr;
    QLabel* info_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QTableWidget* drivers_ = nullptr;
    QLineEdit* prefix_ = nullptr;
    QSpinBox* poll_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    QLabel* status_ = nullptr;
    QPlainTextEdit* definitions_ = nullptr;
    DeviceTask* task_ = nullptr;
    std::vector<std::unique_ptr<BrowseItem>> nodes_;
};

}  // namespace orva
