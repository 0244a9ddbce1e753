// The studio's TAG database grid: every tag of the tag table in an 18-column grid (live
// columns follow the table's signals, engineering columns are edited in place), filters
// by text, device, driver and quality, and the buttons to add, browse, import, export and
// delete tags. Structural changes rebuild the grid once per event-loop turn, keeping the
// scroll position and the current cell.
#pragma once
#include <QPointer>
#include <QString>
#include <QTableView>
#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace orva {

class CommunicationManager;
class DeferredRebuild;
class HmiProject;
class TagBrowserDialog;
class TagFilterProxy;
class TagGridModel;
class TagStore;

// The grid's view; tells whether an editor is open.
class TagGridView : public QTableView {
    Q_OBJECT
public:
    using QTableView::QTableView;
    bool editing() const { return state() == QAbstractItemView::EditingState; }
};

class TagManagerPanel : public QWidget {
    Q_OBJECT
public:
    TagManagerPanel(TagStore* tag_store, HmiProject* project = nullptr, CommunicationManager* comm_manager = nullptr,
                    QWidget* parent = nullptr);
    ~TagManagerPanel() override;

    // Runs the tag browser modally (the seam tests replace; null restores exec()).
    using BrowserRunner = std::function<void(TagBrowserDialog&)>;
    static void set_browser_runner(BrowserRunner runner);

    TagGridView* grid() const { return grid_; }
    TagGridModel* grid_model() const { return model_; }
    TagFilterProxy* filter_model() const { return proxy_; }
    QLineEdit* search_edit() const { return search_; }
    QComboBox* device_filter() const { return device_filter_; }
    QComboBox* driver_filter() const { return driver_filter_; }
    QComboBox* quality_filter() const { return quality_filter_; }
    QLabel* counter_label() const { return counter_; }
    // Runs a rebuild that is waiting for the event loop.
    void flush_rebuild();

public Q_SLOTS:
    void rebuild();
    void add_tag();
    void open_browser();
    void import_csv();
    void export_csv();
    void delete_tag();
    void apply_filters();

Q_SIGNALS:
    void engineering_changed();

private:
    void live_update(const QString& name);
    void refresh_filter_choices();
    void request_rebuild();

    QPointer<TagStore> tags_;
    QPointer<HmiProject> project_;
    QPointer<CommunicationManager> comm_;
    TagGridModel* model_ = nullptr;
    TagFilterProxy* proxy_ = nullptr;
    TagGridView* grid_ = nullptr;
    DeferredRebuild* deferred_ = nullptr;
    QLineEdit* search_ = nullptr;
    QComboBox* device_filter_ = nullptr;
    QComboBox* driver_filter_ = nullptr;
    QComboBox* quality_filter_ = nullptr;
    QLabel* counter_ = nullptr;
    bool filling_ = false;
};

}  // namespace orva
