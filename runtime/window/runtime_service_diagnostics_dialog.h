// The runtime's diagnostics view outside embedded mode: whether the link to the
// communication service is up, whether the service runs its data engines (from its
// heartbeat file), every project device as the service reports it, and the live record of
// every tag, rebuilt every second. The tables are models updated row by
// row (only rows whose texts or colours changed are signalled).
#pragma once
#include <QAbstractTableModel>
#include <QColor>
#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <vector>

class QLabel;
class QPushButton;
class QTableView;

namespace orva {

class HmiProject;
class RemoteCommClient;
class TagStore;

// A read-only table of texts with an optional background colour per cell.
class DiagnosticsTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Row {
        QStringList cells;
        std::vector<QColor> colours;  // per column; invalid = uncoloured
        bool operator==(const Row& other) const { return cells == other.cells && colours == other.colours; }
    };

    explicit DiagnosticsTableModel(QStringList headers, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Takes the new rows: rows added or removed at the end, changed rows signalled one by one.
    void set_rows(std::vector<Row> rows);
    // Rows signalled as changed by the last set_rows (for tests and the benchmark).
    int last_changed_rows() const { return last_changed_; }

private:
    QStringList headers_;
    std::vector<Row> rows_;
    int last_changed_ = 0;
};

class RuntimeServiceDiagnosticsDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int REFRESH_MS = 1000;
    static const QColor GREEN;  // "#45d27a"
    static const QColor RED;    // "#ef5a5a"
    static const QColor AMBER;  // "#d5a13d"

    RuntimeServiceDiagnosticsDialog(HmiProject* project, TagStore* tags, RemoteCommClient* remote_client = nullptr,
                                    QWidget* parent = nullptr);

    // Rebuilds the summary and both tables (also run by the timer).
    void refresh();

    QLabel* summary_label = nullptr;
    // The service's alarms, history, audit and exports: running, or stopped with the reason.
    QLabel* engines_label = nullptr;
    QTableView* device_table = nullptr;
    QTableView* tag_table = nullptr;
    DiagnosticsTableModel* device_model = nullptr;
    DiagnosticsTableModel* tag_model = nullptr;
    QPushButton* close_button = nullptr;
    QTimer timer;

private:
    QPointer<HmiProject> project_;
    QPointer<TagStore> tags_;
    QPointer<RemoteCommClient> remote_;
};

}  // namespace orva
