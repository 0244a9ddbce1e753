// The simulator tag panel: every tag of one tag table with its value and quality in a
// three-column table whose value cells can be typed in; an edit goes straight to the tag
// table's `set`. Docked by the studio ("Prueba Offline") and by the simulator window.
// Notifications are coalesced into one rebuild per event-loop turn, held while a cell is
// being edited, so an open editor survives device results and timers.
#pragma once
#include <QPointer>
#include <QTableWidget>
#include <QWidget>

namespace orva {

class DeferredRebuild;
class TagStore;

// The panel's table; tells whether a cell editor is open.
class SimulatorTable : public QTableWidget {
    Q_OBJECT
public:
    using QTableWidget::QTableWidget;
    bool editing() const { return state() == QAbstractItemView::EditingState; }
};

class SimulatorPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int NAME_COLUMN = 0;
    static constexpr int VALUE_COLUMN = 1;
    static constexpr int QUALITY_COLUMN = 2;

    explicit SimulatorPanel(TagStore* tag_store, QWidget* parent = nullptr);
    ~SimulatorPanel() override;

    SimulatorTable* table() const { return table_; }
    // Rebuilds that ran so far (the initial fill counts).
    int rebuild_count() const { return rebuilds_; }
    // Runs a rebuild that waits for the event loop now.
    void flush_rebuild();

public Q_SLOTS:
    // Refills the table at once.
    void rebuild();
    // Asks for one rebuild on the next event-loop turn.
    void request_rebuild();

private:
    void cell_edited(int row, int column);

    QPointer<TagStore> tags_;
    SimulatorTable* table_ = nullptr;
    DeferredRebuild* deferred_ = nullptr;
    bool filling_ = false;
    int rebuilds_ = 0;
};

}  // namespace orva
