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

void CommandBridge::request_snapshot(const SessionPtr& session, bool subscribe) {
    on_main([this, session, subscribe] { answer_snapshot(session, subscribe); });
}

void CommandBridge::request_write(const SessionPtr& session, const std::string& tag, const Json& value,
                                  const Json& request_id) {
    on_main([this, session, tag, value, request_id] { write_tag(session, tag, value, request_id); });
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
