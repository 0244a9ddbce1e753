/*
 * Turns a stop request from outside into a call of `on_stop` in a Qt event loop. Windows waits on
 * a named event that carries the process id; elsewhere the stop signals are installed and their
 * pipe is watched. A stop already flagged also queues a call, so `on_stop` can run more than once
 * and must bear it.
 */
#include "platform/process/stop_signal_watcher.h"

#include <QObject>
#include <QTimer>

#ifdef Q_OS_WIN
#include <QWinEventNotifier>
#include <windows.h>
#else
#include <QSocketNotifier>
#endif

#include "platform/process/stop_signals.h"

namespace orva::platform {

QObject* watch_stop_signals(QObject* owner, const std::wstring& windows_event_prefix, std::function<void()> on_stop,
                            std::string* error) {
    QObject* notifier = nullptr;
#ifdef Q_OS_WIN
    const std::wstring name = windows_event_prefix + std::to_wstring(::GetCurrentProcessId());
    // Manual-reset and initially unset: with prefix "x-" and process 4321 the name is "x-4321".
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    if (!event) {
        if (error) *error = "no se pudo crear el evento de parada";
        return nullptr;
    }
    auto* win = new QWinEventNotifier(event, owner);
    QObject::connect(win, &QWinEventNotifier::activated, owner, [on_stop] { on_stop(); });
    notifier = win;
#else
    (void)windows_event_prefix;
    install_stop_signals();
    if (stop_signal_fd() < 0) {
        if (error) *error = "no se pudo preparar la parada ordenada por señal";
        return nullptr;
    }
    auto* socket = new QSocketNotifier(stop_signal_fd(), QSocketNotifier::Read, owner);
    // `owner` is the context object, so its destruction ends the connection. The pipe is drained
    // first, because unread bytes would fire the notifier again.
    QObject::connect(socket, &QSocketNotifier::activated, owner, [on_stop] {
        drain_stop_signal_fd();
        on_stop();
    });
    notifier = socket;
#endif
    // A stop that came before the notifier existed (its byte may have been read already).
    if (stop_signalled()) QTimer::singleShot(0, owner, [on_stop] { on_stop(); });
    return notifier;
}

}  // namespace orva::platform
