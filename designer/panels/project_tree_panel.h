// The studio's "Proyecto" dock: a read-only summary tree of the open project (identity,
// resolution, screens, tags, devices, one line per engine's settings), rebuilt whole by
// rebuild(). It changes nothing itself: opening, adding, renaming and removing screens are
// requests by signal that the studio carries out.
#pragma once
#include <QString>
#include <QWidget>

class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

namespace orva {

class HmiProject;

class ProjectTreePanel : public QWidget {
    Q_OBJECT
public:
    // Data of a screen row: ("screen", name) in these two roles of column 0.
    static constexpr int KIND_ROLE = Qt::UserRole;
    static constexpr int NAME_ROLE = Qt::UserRole + 1;

    explicit ProjectTreePanel(QWidget* parent = nullptr);

    void rebuild(const HmiProject& project);

    QTreeWidget* tree() const { return tree_; }
    // The screen name of a row, empty for any other row.
    static QString screen_of(const QTreeWidgetItem* item);
    // The context menu of a row (owned by the caller), or nullptr: only screen rows have one.
    QMenu* context_menu_for(QTreeWidgetItem* item, QWidget* parent = nullptr);

Q_SIGNALS:
    void screen_requested(const QString& name);
    void add_screen_requested();
    void add_popup_requested();
    void remove_screen_requested(const QString& name);
    void rename_screen_requested(const QString& name);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void remove_current();
    void show_context_menu(const QPoint& at);

    QTreeWidget* tree_ = nullptr;
};

}  // namespace orva
