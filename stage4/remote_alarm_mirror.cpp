/*
 * Keeps a local copy of the alarm list for readers and passes acknowledgements on through
 * callbacks. Each update swaps the list, raises the revision and then emits changed, so slots
 * already see the new state. Acknowledging leaves the list as it is: permission is checked first,
 * then the callback's presence.
 */
#include "stage4/remote_alarm_mirror.h"

#include "core/base/coerce.h"
#include "core/base/log.h"
#include "core/tag_store.h"

namespace orva {

RemoteAlarmMirror::RemoteAlarmMirror(QObject* parent, TagStore* tags) : QObject(parent), tags_(tags) {}

void RemoteAlarmMirror::update(const Json& alarms) {
    alarms_.clear();
    if (alarms.is_array()) alarms_.assign(alarms.begin(), alarms.end());
    ++revision_;
    Q_EMIT changed();
}

std::vector<Json> RemoteAlarmMirror::snapshot() { return alarms_; }

int RemoteAlarmMirror::active_count() { return static_cast<int>(alarms_.size()); }

bool RemoteAlarmMirror::ack_allowed() {
    // Without a tag table or a security source there is nothing to ask, and the acknowledgement is
    // allowed.
    SecuritySource* security = tags_ ? tags_->security_source() : nullptr;
    if (!security) return true;
    return fail_closed([&] { return !security->is_enabled() || security->can("ALARM_ACK"); });
}

void RemoteAlarmMirror::deny(const std::string& alarm_id) {
    SecuritySource* security = tags_ ? tags_->security_source() : nullptr;
    if (!security) return;
    // An exception from the security source is only logged, so the caller still returns its
    // refusal.
    try {
        security->deny("ALARM_ACK", "Alarma " + alarm_id);
    } catch (const std::exception& e) {
        named_logger("Alarms").error(std::string("Alarm mirror deny: ") + e.what());
    }
}

bool RemoteAlarmMirror::ack(const std::string& alarm_id, const std::string& user_name) {
    if (!ack_allowed()) {
        deny(alarm_id);
        return false;
    }
    if (!ack_callback) return false;
    ack_callback(alarm_id, user_name);
    return true;
}

bool RemoteAlarmMirror::ack_all(const std::string& user_name) {
    if (!ack_allowed()) {
        const std::vector<Json> held = alarms_;  // deny may re-enter update
        for (const Json& item : held) {
            // Only alarms still unacknowledged are reported as denied; an entry without "acked"
            // counts as one of them.
            if (!item.is_object() || truthy(item.value("acked", Json(false)))) continue;
            deny(to_text(item.value("alarm_id", Json(""))));
        }
        return false;
    }
    if (!ack_all_callback) return false;
    ack_all_callback(user_name);
    return true;
}

}  // namespace orva
