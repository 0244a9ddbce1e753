// A blocking EtherNet/IP CIP client for Logix and Micro800 controllers: one session over
// TCP, unconnected messaging routed to the processor slot, device identity, Read Tag and
// Write Tag of atomic and STRING tags, multi-tag reads packed into Multiple Service Packets
// and the controller's tag list. Every exchange is bounded by the time-out.
//
// Answers carry a status text: kSuccessText on success, else the CIP status or the reason
// (a bad tag name, an unsupported type, a value out of range). Transport failures (no
// connection, time-out, the peer closed, a broken frame) raise ConnectionError and close
// the session; open() starts a new one.
//
// One thread at a time: the socket belongs to the thread that called open().
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "platform/cip/cip_frames.h"
#include "platform/cip/cip_status.h"
#include "platform/cip/cip_types.h"
#include "platform/cip/epath.h"

class QTcpSocket;

namespace orva::cip {

// The status of an entry that a Multiple Service Packet reply left out before others that
// it did answer.
constexpr const char* kIncompleteReplyText = "Respuesta Allen-Bradley incompleta.";

struct CipResponse {
    std::string tag;
    Json value;           // null unless ok()
    std::string type;     // type name of the value ("DINT", "STRING"), when known
    std::string status = kSuccessText;

    bool ok() const { return status == kSuccessText; }
};

struct ClientSettings {
    std::string host;
    std::uint16_t port = kEnipPort;
    std::uint32_t slot = 0;
    bool micro800 = false;     // no routing: messages go to the module itself
    double timeout_s = 3.0;    // not above 0: 3 s; at most one day
    std::vector<RouteHop> route;  // hops before the backplane hop to `slot`
    std::size_t message_limit = kUnconnectedMessageLimit;
};

class LogixClient {
public:
    explicit LogixClient(ClientSettings settings);
    ~LogixClient();
    LogixClient(const LogixClient&) = delete;
    LogixClient& operator=(const LogixClient&) = delete;

    const ClientSettings& settings() const { return settings_; }

    // TCP connection and RegisterSession; ConnectionError on failure.
    void open();
    // UnRegisterSession when a session is open, then closes the socket; never throws.
    void close() noexcept;
    bool is_open() const;

    // Identity object: value {VendorID, DeviceType, ProductCode, Revision ("major.minor"),
    // Status, SerialNumber ("0x" + 8 hex digits), ProductName}.
    CipResponse get_device_properties();
    CipResponse read(const std::string& tag);
    // One answer per tag in order, except that answers missing at the end of the last
    // packet are left out. Raises ConnectionError (transport) or ProtocolError (a reply
    // that cannot be decoded) for the read as a whole.
    std::vector<CipResponse> read_many(const std::vector<std::string>& tags);
    // Writes `value` in the tag's own type (read first when not yet known); value is the
    // value written.
    CipResponse write(const std::string& tag, const Json& value);
    // Value: a list of {tag_name, data_type ("" for structures), instance_id, dimensions}
    // in the controller's order, system tags left out.
    CipResponse get_tag_list();

    // Type learned from reads and the tag list.
    std::optional<CipType> known_type(const std::string& tag) const;
    // Exchanges on the wire since construction (tests, statistics).
    std::uint64_t exchange_count() const { return exchanges_; }

private:
    MrReply transact(const std::string& mr_request);
    std::string exchange_frame(const std::string& frame, std::uint16_t command);
    [[noreturn]] void transport_failure(const std::string& text);
    std::string route_path() const;
    std::size_t wrapper_overhead() const;
    CipResponse tag_reply(const std::string& tag, const MrReply& reply);
    void read_chunk(const std::vector<std::size_t>& idx, const std::vector<std::string>& tags,
                    const std::vector<std::string>& requests,
                    std::vector<std::optional<CipResponse>>& out);

    ClientSettings settings_;
    std::unique_ptr<QTcpSocket> socket_;
    std::uint32_t session_ = 0;
    std::uint64_t context_ = 0;
    std::uint64_t exchanges_ = 0;
    std::map<std::string, CipType> types_;
};

}  // namespace orva::cip
