// The studio's panels in one of three modes, kept per user and per dock in
// QSettings("ORVA Control", "ORVA HMI Studio") under "workspace/docks/<key>":
// "pinned" (shown in its area), "autohide" (hidden; a button with its title waits on an edge
// bar and shows it temporarily; it hides 700 ms after the pointer leaves it) and "hidden".
// Bulk operations, the recommended layout and a focus mode that hides every dock and edge
// bar without changing or storing any mode.
#pragma once
#include <QDockWidget>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <map>
#include <utility>
#include <vector>

class QAction;
class QLabel;
class QMainWindow;
class QToolBar;

namespace orva {

class DockManager;

// One dock's title row: its title, the pin button and the hide button.
class DockTitleBar : public QWidget {
    Q_OBJECT
public:
    DockTitleBar(QDockWidget* dock, DockManager* manager, QWidget* parent = nullptr);
    // Pinned -> "autohide", any other mode -> "pinned"; stored.
    void toggle_pin();
    // "hidden", stored.
    void hide_permanently();
    // Pinned: icon "pin", tooltip "Auto-ocultar panel"; else icon "autohide", "Fijar panel".
    void sync(const QString& mode);

    QLabel* title_label() const { return title_; }
    QToolButton* pin_button() const { return pin_; }
    QToolButton* hide_button() const { return hide_; }

private:
    QDockWidget* dock_;
    QPointer<DockManager> manager_;
    QLabel* title_;
    QToolButton* pin_;
    QToolButton* hide_;
};

// A dock that, in "autohide", hides again 700 ms after the pointer left it. It stays while
// a pop-up of its own (a combo list, a menu) is open or the pointer is back inside.
class AutoHideDock : public QDockWidget {
    Q_OBJECT
public:
    static constexpr int auto_hide_timeout = 700;  // ms

    AutoHideDock(const QString& title, DockManager* manager, QWidget* parent = nullptr);
    // Marks the dock as open temporarily, shows and raises it.
    void show_temporary();

    bool temporary() const { return temporary_; }
    DockManager* manager() const { return manager_.data(); }
    DockTitleBar* title_bar() const { return title_bar_; }
    QTimer& hide_timer() { return hide_timer_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void on_hide_timer();
    bool own_popup_open() const;
    bool pointer_inside() const;

    QPointer<DockManager> manager_;
    bool temporary_ = false;
    QTimer hide_timer_;
    DockTitleBar* title_bar_;
};

// The edge bar's button of one dock: its title, text only; a click shows the dock
// temporarily (or pins a dock that is not in "autohide").
class EdgeButton : public QToolButton {
    Q_OBJECT
public:
    EdgeButton(QDockWidget* dock, DockManager* manager, QWidget* parent = nullptr);
    QDockWidget* dock() const { return dock_.data(); }

private:
    QPointer<QDockWidget> dock_;
};

class DockManager : public QObject {
    Q_OBJECT
public:
    // Creates the three edge bars on the window ("edge_autohide_left|right|bottom").
    // The parent is the given one, else the window.
    explicit DockManager(QMainWindow* window, QObject* parent = nullptr);

    // Records the dock (object name "dock_<key>"), gives it an edge button on its area's
    // bar (other areas: the right one) and applies the stored mode (an unknown stored text
    // gives `default_mode`) without storing it.
    void register_dock(const QString& key, QDockWidget* dock, Qt::DockWidgetArea area,
                       const QString& default_mode = QStringLiteral("pinned"));
    QString key_for(const QDockWidget* dock) const;
    // "pinned" for a dock that is not registered.
    QString mode(const QDockWidget* dock) const;
    // Unknown modes and unregistered docks are ignored.
    void set_mode(QDockWidget* dock, const QString& mode, bool persist = true);

    void reveal(const QString& key);
    void show_temporary(QDockWidget* dock);
    void show_pinned(const QString& key);
    void autohide(const QString& key);
    void hide_permanently(const QString& key);
    void pin_all();
    void auto_hide_all();
    void hide_all();
    void restore_defaults();
    void enter_focus_mode();
    void exit_focus_mode();

    QMainWindow* window() const { return window_; }
    bool focus_mode() const { return focus_; }
    // Registered docks in registration order.
    const std::vector<std::pair<QString, QDockWidget*>>& docks() const { return docks_; }
    QDockWidget* dock(const QString& key) const;
    const std::map<QString, QString>& modes() const { return modes_; }
    EdgeButton* edge_button(const QString& key) const;
    // Whether the key's edge button is shown on its bar (the bar itself may be hidden).
    bool edge_button_shown(const QString& key) const;
    QToolBar* edge_bar_for_key(const QString& key) const;
    // Keyed by Qt::LeftDockWidgetArea, Qt::RightDockWidgetArea, Qt::BottomDockWidgetArea.
    const std::map<Qt::DockWidgetArea, QToolBar*>& edge_bars() const { return edge_bars_; }
    QSettings& settings() { return settings_; }

    // The recommended mode of a key ("autohide" for keys the layout does not name).
    static QString recommended_mode(const QString& key);

Q_SIGNALS:
    void mode_changed(const QString& key, const QString& mode);

private:
    struct Edge {
        EdgeButton* button = nullptr;
        QAction* action = nullptr;  // the button's place on its bar
        QToolBar* bar = nullptr;
    };
    void set_edge_shown(const QString& key, bool shown);
    void refresh_edge_bars();

    QMainWindow* window_;
    QSettings settings_;
    std::vector<std::pair<QString, QDockWidget*>> docks_;
    std::map<QString, QString> modes_;
    std::map<QString, Edge> edges_;
    std::map<Qt::DockWidgetArea, QToolBar*> edge_bars_;
    bool focus_ = false;
};

}  // namespace orva
