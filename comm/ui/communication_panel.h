// The communication dock panel (run state, device table, the manager's log, Online and
// Stop) and the diagnostics snapshot of devices and tags.
#pragma once
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTimer;

namespace orva {

class CommunicationManager;
class HmiProject;
class PermissionGate;
class TagStore;

class CommunicationPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int LOG_LINES = 500;
    // Burst coalescing of the device table after `device_status`.
    static constexpr int REBUILD_DELAY_MS = 100;
    // Online and Stop need this permission when the tag table has a security source.
    static constexpr const char* PERMISSION = "RUNTIME_CONTROL";

    CommunicationPanel(HmiProject* project, CommunicationManager* manager, QWidget* parent = nullptr);

    QTableWidget* device_table() const { return table_; }
    QPlainTextEdit* log_view() const { return log_; }
    QPushButton* run_button() const { return run_; }
    QPushButton* stop_button() const { return stop_; }
    int rebuild_count() const { return rebuilds_; }
    // The text colour of a device state in the table (empty: the default colour).
    static QString state_color(const QString& state);

public Q_SLOTS:
    void rebuild();
    void update_running(bool running);
    void append_log(const QString& level, const QString& message);
    // The buttons: ask the permission, then start or stop the manager.
    void start_communication();
    void stop_communication();

private:
    void schedule_rebuild();
    void apply_buttons();

    QPointer<HmiProject> project_;
    QPointer<CommunicationManager> manager_;
    PermissionGate* gate_ = nullptr;
    QTableWidget* table_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
    QPushButton* run_ = nullptr;
    QPushButton* stop_ = nullptr;
    QTimer* rebuild_timer_ = nullptr;
    std::optional<bool> running_;  // unknown until the first running_changed
    int rebuilds_ = 0;
};

class DiagnosticsDialog : public QDialog {
    Q_OBJECT
public:
    DiagnosticsDialog(HmiProject* project, CommunicationManager* manager, TagStore* tags, QWidget* parent = nullptr);

    QTableWidget* device_table() const { return devices_; }
    QTableWidget* tag_table() const { return tags_table_; }

public Q_SLOTS:
    void rebuild();

private:
    QPointer<HmiProject> project_;
    QPointer<CommunicationManager> manager_;
    QPointer<TagStore> tags_;
    QTableWidget* devices_ = nullptr;
    QTableWidget* tags_table_ = nullptr;
};

}  // namespace orva
