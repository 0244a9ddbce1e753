// Hands the process's stop signals (stop_signals.h) to a Qt event loop: a notifier on the
// self-pipe (Windows: on the named event "<prefix><pid>") calls `on_stop` on the owner's
// thread. A stop that came before the watcher existed is acted on at the next loop turn.
#pragma once
#include <functional>
#include <string>

class QObject;

namespace orva::platform {

// The notifier (a child of `owner`), or nullptr when none could be made (`error` tells why;
// the signals still set the flag then). Installs the stop signals when not done yet.
QObject* watch_stop_signals(QObject* owner, const std::wstring& windows_event_prefix, std::function<void()> on_stop,
                            std::string* error = nullptr);

}  // namespace orva::platform
