// Drives a nested modal dialog from a test or a tour: once a modal widget other than the
// one that was active at the start appears (polled on a timer), runs the step on it.
// Stops after the deadline; `fired()` tells whether the step ran.
#pragma once
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace orva {

class ModalDriver : public QObject {
    Q_OBJECT
public:
    using Step = std::function<void(QWidget* modal)>;
    explicit ModalDriver(Step step, int deadline_ms = 5000, QObject* parent = nullptr);
    bool fired() const { return fired_; }

private:
    void poll();
    Step step_;
    QPointer<QWidget> start_modal_;
    QTimer timer_;
    int remaining_ms_;
    bool fired_ = false;
};

}  // namespace orva
