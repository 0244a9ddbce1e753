// A write over the link to a tag the service does not have is refused with an "error" line
// "TAG desconocido: {name}" (with the write's `tag` and `request_id`) and changes nothing: a
// remote client must not create tags in the service's table, and a memory tag made for it
// would report a write that reached no device. An empty tag name is answered "write_queued"
// and changes nothing. (docs/comm-service.md)
#include "service/command_bridge.h"

#include <QMetaObject>

#include "core/tag_store.h"
#include "runtime/link/link_protocol.h"

namespace orva::service {

CommandBridge::CommandBridge(TagStore* tags, AlarmAckTarget alarms, std::function<Json()> snapshot_fn,
                             Logger* logger, QObject* parent)
    : QObject(parent), tags_(tags), alarms_(std::move(alarms)), snapshot_fn_(std::move(snapshot_fn)),
      logger_(logger) {}

template <typename F>
void CommandBridge::on_main(F&& call) {
    QMetaObject::invokeMethod(
        this,
        [this, call = std::forward<F>(call)]() {
            try {
                call();
            } catch (const std::exception& e) {
                logger_->error(std::string("Error atendiendo una petición IPC: ") + e.what());
            }
        },
        Qt::QueuedConnection);
}

template <typename F>
void CommandBridge::answer_on_main(const SessionPtr& session, F&& call) {
    session->requests_in_flight.fetch_add(1);
    on_main([session, call = std::forward<F>(call)]() {
        // Counted down once the answer is queued (also when the call raised).
        struct Done {
            ClientSession& s;
            ~Done() { s.requests_in_flight.fetch_sub(1); }
        } done{*session};
        call();
    });
}

void CommandBridge::request_snapshot(const SessionPtr& session, bool subscribe) {
    answer_on_main(session, [this, session, subscribe] { answer_snapshot(session, subscribe); });
}

void CommandBridge::request_write(const SessionPtr& session, const std::string& tag, const Json& value,
                                  const Json& request_id) {
    answer_on_main(session, [this, session, tag, value, request_id] { write_tag(session, tag, value, request_id); });
}

void CommandBridge::request_reply(const SessionPtr& session, const Json& record) {
    answer_on_main(session, [session, record] { session->send(record); });
}

void CommandBridge::request_ack(const std::string& alarm_id, const std::string& user_name) {
    on_main([this, alarm_id, user_name] { ack_alarm(alarm_id, user_name); });
}

void CommandBridge::request_ack_all(const std::string& user_name) {
    on_main([this, user_name] { ack_all(user_name); });
}

void CommandBridge::answer_snapshot(const SessionPtr& session, bool subscribe) {
    if (session->closed()) return;
    Json payload = snapshot_fn_ ? snapshot_fn_() : Json::object();
    session->send_snapshot(link::encode_message(Json{{"type", "snapshot"}, {"payload", std::move(payload)}}),
                           subscribe);
}

void CommandBridge::write_tag(const SessionPtr& session, const std::string& tag, const Json& value,
                              const Json& request_id) {
    const Json queued{{"type", "write_queued"}, {"tag", tag}, {"request_id", request_id}};
    if (tag.empty()) {
        session->send(queued);
        return;
    }
    if (!tags_ || !tags_->contains(tag)) {
        // An unknown tag is refused: creating it would report a write that reached no device.
        logger_->error("Escritura IPC rechazada: TAG desconocido: " + tag);
        session->send(Json{{"type", "error"}, {"error", "TAG desconocido: " + tag}, {"tag", tag},
                           {"request_id", request_id}});
        return;
    }
    session->send(queued);
    tags_->set(tag, value);
}

void CommandBridge::ack_alarm(const std::string& alarm_id, const std::string& user_name) {
    if (alarms_.ack) alarms_.ack(alarm_id, user_name.empty() ? "OPERADOR" : user_name);
}

void CommandBridge::ack_all(const std::string& user_name) {
    if (alarms_.ack_all) alarms_.ack_all(user_name.empty() ? "OPERADOR" : user_name);
}

}  // namespace orva::service
