// Runs the GUI thread's events until a condition holds or the time is up.
#pragma once
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace orva::test {

template <typename Done>
bool pump_until(Done done, int ms = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

}  // namespace orva::test
