// The audit trail dialog of the studio: the project's audit settings, the audited operator
// actions and tags, and a viewer of the stored events with filters, CSV export and the chain
// check, all through the audit trail engine (which may be absent).
#pragma once
#include <QDialog>
#include <QString>

#include "core/base/json.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QSpinBox;
class QTabWidget;
class QTableWidget;

namespace orva {

class AuditTrailEngine;
class HmiProject;
class KeyedCombo;
class TagStore;

// Bytes divided by 1024 while 1024 or more, through "B", "KB", "MB", "GB" (never beyond),
// one decimal: 262144 -> "256.0 KB".
QString format_bytes(double bytes);

class AuditTrailDialog : public QDialog {
    Q_OBJECT
public:
    AuditTrailDialog(HmiProject& project, TagStore* tags, AuditTrailEngine* engine, QWidget* parent = nullptr);

    // The viewer's filters: text, user_name, action_type, success (absent when unset).
    Json filters() const;
    // Refills the viewer and the state line.
    void load_viewer();
    void export_csv();
    // The whole chain, in a PASS or FAIL box (the state line walks only newer events).
    void verify();
    // Stores the settings and configures the engine once: the ticked keys, with
    // log_all_actions true when every row is ticked. Action keys without a row and logged
    // tags no longer in the tag table are dropped.
    void save();
    void log_all(bool on);

    QTabWidget* tabs() const { return tabs_; }
    QListWidget* action_list() const { return actions_; }
    QTableWidget* tag_table() const { return tag_table_; }
    QTableWidget* event_table() const { return events_; }
    QLabel* state_label() const { return state_; }
    QLineEdit* search_line() const { return search_; }
    QLineEdit* user_line() const { return user_; }
    QComboBox* action_filter() const { return action_filter_; }
    QComboBox* result_filter() const { return result_filter_; }
    QCheckBox* enabled_box() const { return enabled_; }
    KeyedCombo* storage_combo() const { return storage_; }

Q_SIGNALS:
    void changed();

private:
    QWidget* build_general();
    QWidget* build_actions();
    QWidget* build_tags(TagStore* tags);
    QWidget* build_viewer();

    HmiProject& project_;
    AuditTrailEngine* engine_;
    Json working_;
    QTabWidget* tabs_;
    QCheckBox* enabled_ = nullptr;
    KeyedCombo* storage_ = nullptr;
    KeyedCombo* strategy_ = nullptr;
    QDoubleSpinBox* max_size_ = nullptr;
    QSpinBox* warning_ = nullptr;
    QCheckBox* strict_ = nullptr;
    QLabel* state_ = nullptr;
    QListWidget* actions_ = nullptr;
    QTableWidget* tag_table_ = nullptr;
    QLineEdit* search_ = nullptr;
    QLineEdit* user_ = nullptr;
    QComboBox* action_filter_ = nullptr;
    QComboBox* result_filter_ = nullptr;
    QTableWidget* events_ = nullptr;
};

}  // namespace orva
