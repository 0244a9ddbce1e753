// Hands session requests to the service's main thread (the thread this object lives on):
// snapshots and subscriptions, tag writes and alarm acknowledgements. Every handler runs
// there through a queued call, so the tag table and the alarm engine are never touched by a
// session thread, and a snapshot answer is ordered with the pushes of the main thread.
#pragma once
#include <QObject>

#include <functional>
#include <string>

#include "core/base/log.h"
#include "service/comm_ipc_server.h"

namespace orva {
class TagStore;
}

namespace orva::service {

// The alarm engine's acknowledgements (either may be empty: nothing to acknowledge).
struct AlarmAckTarget {
    std::function<void(const std::string& alarm_id, const std::string& user_name)> ack;
    std::function<void(const std::string& user_name)> ack_all;
};

class CommandBridge : public QObject, public SessionRequests {
    Q_OBJECT
public:
    CommandBridge(TagStore* tags, AlarmAckTarget alarms, std::function<Json()> snapshot_fn,
                  Logger* logger, QObject* parent = nullptr);

    void request_snapshot(const SessionPtr& session, bool subscribe) override;
    void request_write(const SessionPtr& session, const std::string& tag, const Json& value,
                       const Json& request_id) override;
    void request_ack(const std::string& alarm_id, const std::string& user_name) override;
    void request_ack_all(const std::string& user_name) override;
    void request_reply(const SessionPtr& session, const Json& record) override;

    // The main-thread handlers (public for the service and tests).
    void answer_snapshot(const SessionPtr& session, bool subscribe);
    void write_tag(const SessionPtr& session, const std::string& tag, const Json& value, const Json& request_id);
    void ack_alarm(const std::string& alarm_id, const std::string& user_name);
    void ack_all(const std::string& user_name);

private:
    template <typename F>
    void on_main(F&& call);
    // on_main for a request that the session answers: counted in flight until it ran.
    template <typename F>
    void answer_on_main(const SessionPtr& session, F&& call);

    TagStore* tags_;
    AlarmAckTarget alarms_;
    std::function<Json()> snapshot_fn_;
    Logger* logger_;
};

}  // namespace orva::service
