// Coalesced, deferred rebuilds: any number of request() calls within one event-loop turn run
// the rebuild once, on the next turn, never inside the caller's own notification. While
// `busy` answers true (an editor open), the run waits and is tried again.
#pragma once
#include <QObject>
#include <QTimer>

#include <functional>

namespace orva {

class DeferredRebuild : public QObject {
    Q_OBJECT
public:
    DeferredRebuild(std::function<void()> rebuild, QObject* parent = nullptr);
    void set_busy_check(std::function<bool()> busy) { busy_ = std::move(busy); }

    void request();
    bool pending() const { return timer_.isActive(); }
    // Runs a pending rebuild now (tests, and callers that need the result at once).
    void flush();

private:
    void fire();

    std::function<void()> rebuild_;
    std::function<bool()> busy_;
    QTimer timer_;
};

}  // namespace orva
