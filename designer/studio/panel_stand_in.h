// A stand-in for a studio panel that is not built yet: a labelled empty panel with the
// operations the window calls, all no-ops, so the window never fails for a missing one.
// The window makes its panels in StudioWindow::_make_panels; a real panel replaces its
// stand-in there and in the member's type.
#pragma once
#include <QString>
#include <QWidget>

namespace orva {

class HmiGraphicsObject;

class PanelStandIn : public QWidget {
    Q_OBJECT
public:
    explicit PanelStandIn(const QString& title, QWidget* parent = nullptr);

    const QString& title() const { return title_; }
    // What the properties and offline test panels offer the window; all do nothing here.
    void rebuild() {}
    void refresh() {}
    void set_object(HmiGraphicsObject*) {}

private:
    QString title_;
};

}  // namespace orva
