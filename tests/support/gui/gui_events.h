// Event helpers of the widget tests: waiting with the event loop running, and left-button
// mouse events sent straight to a widget (with modifiers, also on moves).
#pragma once
#include <QApplication>
#include <QEventLoop>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

namespace orva::test {

// Runs the event loop for about `ms` milliseconds (timers fire, posted events run).
inline void wait_ms(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// One left-button event: press and move carry the button as held, release none.
inline void send_mouse(QWidget* widget, QEvent::Type type, const QPoint& at, Qt::KeyboardModifiers modifiers = {}) {
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::MouseButtons(Qt::NoButton) : Qt::MouseButtons(Qt::LeftButton);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(at), widget->mapToGlobal(QPointF(at)), button, held, modifiers);
    QApplication::sendEvent(widget, &event);
}

inline void left_click(QWidget* widget, const QPoint& at) {
    send_mouse(widget, QEvent::MouseButtonPress, at);
    send_mouse(widget, QEvent::MouseButtonRelease, at);
}

}  // namespace orva::test
