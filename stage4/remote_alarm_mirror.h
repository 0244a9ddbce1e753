// The alarm source of a runtime in service mode: holds the last current-alarm list that
// the communication service sent and hands the operators' acknowledgements to the link,
// after the runtime's own ALARM_ACK check. It keeps no alarm state of its own: an
// acknowledgement shows only when the service sends the list again. Main thread only.
#pragma once
#include <QObject>
#include <QPointer>

#include <functional>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/engine_refs.h"

namespace orva {

class TagStore;

class RemoteAlarmMirror : public QObject, public AlarmSource {
    Q_OBJECT
public:
    using AckCallback = std::function<void(const std::string& alarm_id, const std::string& user_name)>;
    using AckAllCallback = std::function<void(const std::string& user_name)>;

    // `tags`: the runtime's tag table, whose security_source decides acknowledgements.
    explicit RemoteAlarmMirror(QObject* parent = nullptr, TagStore* tags = nullptr);

    // Installed by the link client; empty until then.
    AckCallback ack_callback;
    AckAllCallback ack_all_callback;

    // Replaces the list with a copy (anything but a list gives the empty list); emits changed.
    void update(const Json& alarms);

    std::vector<Json> snapshot() override;
    // Grows with every update.
    std::optional<std::uint64_t> revision() override { return revision_; }
    int active_count() override;
    // True when handed to the link; false when refused locally or no link is installed.
    bool ack(const std::string& alarm_id, const std::string& user_name = "OPERADOR") override;
    bool ack_all(const std::string& user_name = "OPERADOR") override;

Q_SIGNALS:
    void changed();

private:
    // False when an enabled security engine does not grant ALARM_ACK (or fails to answer).
    bool ack_allowed();
    void deny(const std::string& alarm_id);

    QPointer<TagStore> tags_;
    std::vector<Json> alarms_;
    std::uint64_t revision_ = 1;
};

}  // namespace orva
