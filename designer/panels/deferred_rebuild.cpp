/*
 * Turns requests into a single-shot timer whose timeout runs the rebuild, or starts the timer
 * again while the busy check answers true.
 */
#include "designer/panels/deferred_rebuild.h"

namespace orva {
namespace {
constexpr int BUSY_RETRY_MS = 100;
}

DeferredRebuild::DeferredRebuild(std::function<void()> rebuild, QObject* parent)
    : QObject(parent), rebuild_(std::move(rebuild)) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &DeferredRebuild::fire);
}

// An active timer absorbs the request, a busy retry included.
void DeferredRebuild::request() {
    if (!timer_.isActive()) timer_.start(0);
}

void DeferredRebuild::flush() {
    if (!timer_.isActive()) return;
    timer_.stop();
    rebuild_();
}

void DeferredRebuild::fire() {
    if (busy_ && busy_()) {
        timer_.start(BUSY_RETRY_MS);
        return;
    }
    rebuild_();
}

}  // namespace orva
