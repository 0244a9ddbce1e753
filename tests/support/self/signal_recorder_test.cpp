// SignalRecorder: an emission on the test's thread is recorded at once; one on another
// thread is recorded on the test's thread when it runs its events, never by the emitter.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <thread>

#include "tests/support/signal_recorder.h"

namespace orva::test {
namespace {

class Emitter : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void said(const QString& text, int n);
};

TEST(SignalRecorder, RecordsOnTheTestsThread) {
    Emitter sender;
    SignalRecorder<QString, int> said(&sender, &Emitter::said);
    Q_EMIT sender.said("here", 1);
    ASSERT_EQ(said.count(), 1u);
    EXPECT_EQ(said.at(0), std::make_tuple(QString("here"), 1));

    std::thread other([&] { Q_EMIT sender.said("there", 2); });
    other.join();
    EXPECT_EQ(said.count(), 1u);  // queued to this thread, not written by the emitter
    QCoreApplication::processEvents();
    ASSERT_EQ(said.count(), 2u);
    EXPECT_EQ(said.at(1), std::make_tuple(QString("there"), 2));
}

}  // namespace
}  // namespace orva::test

#include "signal_recorder_test.moc"
