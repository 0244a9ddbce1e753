// Records every emission of one Qt signal with its arguments, in order.
//   SignalRecorder<QString, orva::Json> rec(&store, &TagStore::changed);
//   ASSERT_EQ(rec.count(), 1); auto [name, value] = rec.at(0);
// The record belongs to the thread that built the recorder: an emission on that thread is
// recorded at once, one on another thread is queued to it and recorded when that thread
// runs its events (so the test never reads a record another thread is writing).
#pragma once
#include <QObject>
#include <tuple>
#include <vector>

namespace orva::test {

template <typename... Args>
class SignalRecorder {
public:
    template <typename Sender, typename Signal>
    SignalRecorder(Sender* sender, Signal signal) {
        connection_ = QObject::connect(sender, signal, &context_, [this](auto&&... args) {
            calls_.emplace_back(std::forward<decltype(args)>(args)...);
        });
    }
    ~SignalRecorder() { QObject::disconnect(connection_); }
    SignalRecorder(const SignalRecorder&) = delete;
    SignalRecorder& operator=(const SignalRecorder&) = delete;

    std::size_t count() const { return calls_.size(); }
    const std::tuple<Args...>& at(std::size_t i) const { return calls_.at(i); }
    const std::vector<std::tuple<Args...>>& calls() const { return calls_; }
    void clear() { calls_.clear(); }
private:
    QObject context_;  // in the building thread; receives the calls
    QMetaObject::Connection connection_;
    std::vector<std::tuple<Args...>> calls_;
};

}  // namespace orva::test
