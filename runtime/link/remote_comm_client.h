// The runtime's end of the local link in service mode. A link thread keeps a connection to
// the communication service for as long as the client runs, reconnecting after every
// failure; the service's tag rows, device states and active alarms are mirrored on the main
// thread, and operator writes and alarm acknowledgements are sent to the service.
//
// Writes carry a request id and their enqueue time. A write stays unconfirmed until the
// service answers "write_queued" with its id; a connection that fails first puts it back
// in the queue (same id, same order), and one not handed over within the maximum age ends
// "ERROR" on its row. While a row has an unconfirmed write, received records leave its
// write fields alone, and so do they after a write of the row ended here (dropped or
// refused) until the service confirms the next one: an old "OK" never covers a write that
// did not run.
//
// The client is the tag table's tag mirror: every device tag and, once the service's
// snapshot named them (before it, all), its memory tags live in the service. A write to
// one is handed on and the row keeps the service's value until the service sends the new
// one; a memory-tag write ends "OK" with the first record the service sends after it took
// the write. While the link is down every mirrored row is "OFFLINE" with the reason.
#pragma once
#include <QObject>
#include <QPointer>
#include <QString>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "core/base/json.h"
#include "core/engine_refs.h"

namespace orva {

class Logger;
class RemoteAlarmMirror;
class TagStore;

using JsonPtr = std::shared_ptr<const Json>;

class RemoteCommClient : public QObject, public TagMirror {
    Q_OBJECT
public:
    static constexpr const char* THREAD_NAME = "ORVA-Runtime-IPC";
    static constexpr double CONNECT_TIMEOUT_S = 3.0;
    static constexpr double PING_INTERVAL_S = 2.0;
    static constexpr int WAIT_SLICE_MS = 250;            // longest wait of the link thread
    static constexpr std::size_t READ_CHUNK = 65536;
    static constexpr std::size_t MAX_LINE_BYTES = std::size_t(256) << 20;  // inbound line cap
    static constexpr double MIN_RECONNECT_S = 0.2;
    static constexpr double DEFAULT_HEARTBEAT_TIMEOUT_S = 5.0;
    static constexpr double DEFAULT_WRITE_MAX_AGE_S = 10.0;

    static constexpr const char* CONNECTED_TEXT = "Communication Service conectado";
    static constexpr const char* CLOSED_TEXT = "Communication Service cerró la conexión.";
    static constexpr const char* STOPPED_TEXT = "Detenido";
    static constexpr const char* AUTH_ERROR_TEXT = "IPC auth error";
    static constexpr const char* NO_HEARTBEAT_TEXT = "Communication Service sin heartbeat.";
    static constexpr const char* LINE_TOO_LONG_TEXT = "Línea IPC demasiado larga.";
    static constexpr const char* OFFLINE_PREFIX = "Communication Service desconectado. ";
    static constexpr const char* WRITE_NOT_SENT_TEXT = "Escritura no enviada: Communication Service desconectado.";
    static constexpr const char* CONNECTING_TEXT = "Conectando Communication Service…";

    // Keys of a received tag record that stay the runtime's own.
    static const std::set<std::string>& local_keys();
    // Keys of the write outcome, left alone while a write of the row is unconfirmed.
    static const std::set<std::string>& write_keys();

    RemoteCommClient(TagStore* tag_store, std::string host = "127.0.0.1", int port = 37651,
                     std::string token = "", double reconnect_s = 1.0, QObject* parent = nullptr);
    // Ends the link thread (within about one wait slice) without touching the tag table.
    ~RemoteCommClient() override;

    bool connected() const { return _connected; }
    bool running() const;

    // Starts the link thread unless it runs; the tag table goes online with this client as
    // its tag mirror, the mirrored rows "OFFLINE" until the link is up.
    void start();
    // Ends the link thread, reports the link down with "Detenido", drops what is queued and
    // takes the tag table offline (device tags "OFFLINE", no pending write); memory rows are
    // the table's own again.
    void stop();

    void request_write(const QString& name, const Json& value);
    void request_snapshot();
    void set_alarm_mirror(RemoteAlarmMirror* mirror);
    void ack_alarm(const std::string& alarm_id, const std::string& user_name = "OPERADOR");
    void ack_all_alarms(const std::string& user_name = "OPERADOR");

    // No "heartbeat" for this long fails the link; a write not confirmed by the service
    // within this age is dropped. Both apply at once.
    void set_heartbeat_timeout_s(double seconds);
    void set_write_max_age_s(double seconds);

    // Writes of the tag that the service has not confirmed yet.
    std::size_t unconfirmed_writes(const std::string& tag) const;

    // Whether the row lives in the service (TagMirror).
    bool mirrors(const std::string& name) const override;

    QPointer<TagStore> tags;
    const std::string host;
    const int port;
    const std::string token;
    const double reconnect_s;
    Json device_states = Json::object();  // device id -> device state record
    Json active_alarms = Json::array();
    QPointer<RemoteAlarmMirror> alarm_mirror;
    Logger* logger = nullptr;

Q_SIGNALS:
    void connected_changed(bool connected, const QString& message);
    void heartbeat(const QString& timestamp);
    void device_status(const QString& device_id, const orva::Json& record);
    void log_message(const QString& level, const QString& message);
    void alarm_changed(const orva::Json& alarms);

    // Link thread -> main thread, queued.
    void _tag_packet(const QString& name, orva::JsonPtr meta);
    void _snapshot_packet(orva::JsonPtr payload);
    void _alarm_packet(orva::JsonPtr alarms);
    void _device_packet(const QString& device_id, orva::JsonPtr payload);
    void _connection_packet(bool connected, const QString& message);
    // outcome: 0 confirmed, 1 not sent in time, 2 refused by the service (error text).
    void _write_packet(const QString& request_id, const QString& tag, int outcome, const QString& error);

private:
    struct Link;
    static void run_link(std::shared_ptr<Link> link, RemoteCommClient* owner);

    void _set_connected(bool value, const std::string& message);
    void _apply_tag(const std::string& name, const Json& record);
    void _apply_snapshot(const Json& payload);
    void _apply_alarms(const Json& alarms);
    void _settle_write(const std::string& request_id, const std::string& tag, int outcome, const std::string& error);
    void mark_mirrored_offline(const std::string& message, bool memory_only);
    void release_memory_rows(bool all);
    void release_mirror();
    void enqueue(std::string line, std::string request_id = {}, std::string tag = {});
    void end_thread();

    std::shared_ptr<Link> link_;
    std::thread thread_;
    bool _connected = false;
    std::string _last_connection_message;
    std::set<std::string> service_tags_;          // names the service holds (from its snapshot)
    bool have_snapshot_ = false;                  // until then every row counts as the service's
    std::map<std::string, Json> offline_memory_;  // memory rows marked offline: quality, error before
    std::set<std::string> awaiting_value_;        // memory tags whose confirmed write awaits its record
    std::map<std::string, std::set<std::string>> unconfirmed_;  // tag -> request ids
    // Tags whose last write ended here (dropped or refused): the service's write fields are
    // older than that outcome until it confirms a new write of the tag.
    std::set<std::string> settled_here_;
};

}  // namespace orva

Q_DECLARE_METATYPE(orva::JsonPtr)
