/*
 * Polls the active modal widget from a timer, which keeps firing inside a nested exec(), and hands
 * the first one that differs from the one active at construction to the step, once.
 */
#include "designer/dialogs/modal_driver.h"

#include <QApplication>

#include "designer/dialogs/form_kit.h"

namespace orva {

namespace {
constexpr int POLL_MS = 10;
}

ModalDriver::ModalDriver(Step step, int deadline_ms, QObject* parent)
    : QObject(parent), step_(std::move(step)), start_modal_(QApplication::activeModalWidget()),
      remaining_ms_(deadline_ms) {
    timer_.setInterval(POLL_MS);
    connect(&timer_, &QTimer::timeout, this, &ModalDriver::poll);
    timer_.start();
}

void ModalDriver::poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != start_modal_.data()) {
        // Stopped before the step runs, because a step that spins its own event loop would
        // otherwise be entered again by the next tick.
        timer_.stop();
        fired_ = true;
        guarded(nullptr, QStringLiteral("ModalDriver"), [&] { step_(modal); });
        return;
    }
    // Counts ticks, not elapsed time: 5000 ms means 500 polls, so late ticks stretch the deadline.
    remaining_ms_ -= POLL_MS;
    if (remaining_ms_ <= 0) timer_.stop();
}

}  // namespace orva
