// The stored alarm events of the data-services database: filtered by text, priority and
// event type (queried only at opening and on "Actualizar", at most 3000, newest first) and
// exported as a viewer CSV file. With a security source, viewing needs "HISTORY_VIEW", asked
// at each query; when the session loses it the rows shown are dropped.
#pragma once
#include <QDialog>
#include <QString>

#include <optional>
#include <vector>

#include "core/base/json.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace orva {

class HistorianReader;
class PermissionGate;
class TagStore;

class AlarmHistoryDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int QUERY_LIMIT = 3000;

    explicit AlarmHistoryDialog(HistorianReader* database, QWidget* parent = nullptr, TagStore* tags = nullptr);

    // Runs the query with the filters shown (nothing when viewing is refused).
    void rebuild();
    // Asks for a path and writes the rows of the last query; a failure shows a critical box.
    void export_csv();
    // Writes the rows of the last query to `path`; the error text on failure.
    std::optional<QString> export_to(const QString& path) const;

    const std::vector<Json>& rows() const { return rows_; }
    QTableWidget* table() const { return table_; }
    QLineEdit* search() const { return search_; }
    QComboBox* priority_choice() const { return priority_; }
    QComboBox* event_choice() const { return event_; }

private:
    HistorianReader* database_;
    PermissionGate* gate_;
    std::vector<Json> rows_;
    QLineEdit* search_;
    QComboBox* priority_;
    QComboBox* event_;
    QTableWidget* table_;
};

}  // namespace orva
