// A stand-in for a studio panel that is not built yet: a labelled empty panel with the
// signals the window wires and no-op rebuilds, so the window never fails for a missing one.
// The window makes its panels in StudioWindow::_make_panels; a real panel replaces its
// stand-in there and in the member's type (the signal names are the real panels').
#pragma once
#include <QString>
#include <QWidget>

class QTabWidget;

namespace orva {

class HmiGraphicsObject;
class HmiObject;

class PanelStandIn : public QWidget {
    Q_OBJECT
public:
    explicit PanelStandIn(const QString& title, QWidget* parent = nullptr);

    const QString& title() const { return title_; }
    // What the real panels offer the window; all do nothing here.
    void rebuild() {}
    void refresh() {}
    void set_object(HmiGraphicsObject*) {}
    void edit_actions() {}
    QTabWidget* tabs() const { return nullptr; }
    int text_tab_index() const { return -1; }

Q_SIGNALS:
    void object_requested(const orva::HmiObject& object);
    void screen_requested(const QString& name);
    void add_screen_requested();
    void add_popup_requested();
    void remove_screen_requested(const QString& name);
    void rename_screen_requested(const QString& name);
    void engineering_changed();

private:
    QString title_;
};

}  // namespace orva
