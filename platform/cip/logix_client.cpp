/*
 * Runs CIP requests over one blocking TCP socket and turns the replies into CipResponse values.
 * open connects and registers a session; after that each request goes through transact, which adds
 * the routing envelope, and exchange_frame, which sends it and waits for the matching answer. A
 * transport fault drops socket and session and throws, so open must be called again, whereas a CIP
 * error status is reported in the response and leaves the session usable. Reads and the tag list
 * store tag types in types_, which write needs for encoding and read_many uses to size its
 * batches.
 */
#include "platform/cip/logix_client.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

#include <algorithm>

#include "core/base/errors.h"
#include "core/base/number_text.h"
#include "platform/cip/byte_io.h"

namespace orva::cip {

namespace {

// Reply data estimated for a Read Tag of a type not yet known: the widest atomic value.
constexpr std::size_t kUnknownValueEstimate = 8;
// Read Tag reply: 4 bytes of reply header, 2 of type code.
constexpr std::size_t kReadReplyOverhead = 6;
// Pages of the tag list before we stop trusting the peer.
constexpr int kMaxTagListPages = 10000;
// Longest time-out taken: the socket waits count in int milliseconds, where a larger value
// would overflow into "wait forever".
constexpr double kMaxTimeoutS = 86400.0;

// Qt's waits take a negative time as "no limit", so a negative remainder becomes 0. The upper
// bound keeps the cast within int.
int remaining_ms(const QDeadlineTimer& deadline) {
    const qint64 ms = deadline.remainingTime();
    return ms < 0 ? 0 : static_cast<int>(std::min<qint64>(ms, 1 << 30));
}

std::string host_port(const ClientSettings& s) { return s.host + ":" + std::to_string(s.port); }

std::string seconds_text(double s) { return py_repr(s); }

}  // namespace

LogixClient::LogixClient(ClientSettings settings) : settings_(std::move(settings)) {
    // Written as a negated comparison so that NaN, like zero and negative values, also falls back
    // to 3 seconds. It must run before the std::min below.
    if (!(settings_.timeout_s > 0)) settings_.timeout_s = 3.0;
    settings_.timeout_s = std::min(settings_.timeout_s, kMaxTimeoutS);
}

LogixClient::~LogixClient() { close(); }

// A connected socket is not enough: between the TCP connect and the registration reply session_ is
// still 0.
bool LogixClient::is_open() const {
    return socket_ && socket_->state() == QAbstractSocket::ConnectedState && session_ != 0;
}

// Never returns, and callers rely on that by having no code for the failed case after the call.
// Dropping the socket before the throw also discards a late or half-read reply, which the next
// request could otherwise take for its own. The learned types in types_ are kept.
void LogixClient::transport_failure(const std::string& text) {
    if (socket_) {
        socket_->abort();
        socket_.reset();
    }
    session_ = 0;
    throw ConnectionError(text);
}

// May be called on an open client, because the old session is closed first. Connecting and
// registering each get the full time-out, so a call can take about twice that long.
void LogixClient::open() {
    close();
    const int timeout_ms = static_cast<int>(settings_.timeout_s * 1000.0);
    socket_ = std::make_unique<QTcpSocket>();
    socket_->connectToHost(QString::fromStdString(settings_.host), settings_.port);
    if (!socket_->waitForConnected(timeout_ms)) {
        const std::string reason = socket_->error() == QAbstractSocket::SocketTimeoutError
                                       ? "connection timed out"
                                       : socket_->errorString().toStdString();
        transport_failure("EtherNet/IP " + host_port(settings_) + ": " + reason);
    }
    // Turns off the delay that TCP applies to small segments, since each request is a short frame
    // whose answer is awaited.
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const std::uint64_t ctx = ++context_;
    // Called for its side effect: exchange_frame stores the new session handle in session_, and
    // the reply body is not needed.
    const std::string data = exchange_frame(encode_register_session(ctx), command::REGISTER_SESSION);
    (void)data;
}

// Makes a best effort and never throws, so the destructor can call it. The unregister request gets
// at most 100 ms to leave and no answer is awaited. A second call does nothing, as the socket is
// already gone.
void LogixClient::close() noexcept {
    if (!socket_) return;
    try {
        if (session_ != 0 && socket_->state() == QAbstractSocket::ConnectedState) {
            const std::string frame = encode_unregister_session(session_);
            socket_->write(frame.data(), static_cast<qint64>(frame.size()));
            socket_->waitForBytesWritten(100);
        }
        socket_->abort();
    } catch (...) {
    }
    socket_.reset();
    session_ = 0;
}

// Sends one frame and returns the body of its reply without the encapsulation header. A single
// deadline covers writing and reading, so a slow write leaves less time for the answer.
std::string LogixClient::exchange_frame(const std::string& frame, std::uint16_t cmd) {
    if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState)
        transport_failure("Sesión EtherNet/IP no abierta (not connected).");
    const QDeadlineTimer deadline(static_cast<qint64>(settings_.timeout_s * 1000.0));
    ++exchanges_;
    // Recovers the context number from the frame itself, to be compared with the one in the reply.
    const EncapHeader sent = decode_encap_header(frame);
    if (socket_->write(frame.data(), static_cast<qint64>(frame.size())) !=
        static_cast<qint64>(frame.size()))
        transport_failure("EtherNet/IP write failed: " + socket_->errorString().toStdString());
    // write only queues the bytes; this loop waits until the socket has passed them all on.
    while (socket_->bytesToWrite() > 0) {
        if (!socket_->waitForBytesWritten(remaining_ms(deadline)))
            transport_failure("EtherNet/IP write failed: " + socket_->errorString().toStdString());
    }
    std::string buffer;
    auto fill = [&](std::size_t n) {
        while (buffer.size() < n) {
            // Data that has already arrived is used even if the deadline has just passed; only an
            // empty socket leads to the time-out check.
            if (socket_->bytesAvailable() == 0) {
                if (deadline.hasExpired() || !socket_->waitForReadyRead(remaining_ms(deadline))) {
                    if (socket_->state() != QAbstractSocket::ConnectedState ||
                        socket_->error() == QAbstractSocket::RemoteHostClosedError)
                        transport_failure("EtherNet/IP: remote host closed the connection.");
                    transport_failure("EtherNet/IP: no response within " +
                                      seconds_text(settings_.timeout_s) + " s (timed out).");
                }
            }
            // Asks for no more than the missing bytes, so nothing beyond the current reply is
            // taken from the socket.
            const QByteArray chunk = socket_->read(static_cast<qint64>(n - buffer.size()));
            buffer.append(chunk.constData(), static_cast<std::size_t>(chunk.size()));
        }
    };
    EncapHeader header;
    try {
        // Reads in two steps, because the size of the body is known only from the length field of
        // the header.
        fill(kEncapHeaderSize);
        header = decode_encap_header(buffer);
        fill(kEncapHeaderSize + header.length);
    } catch (const ProtocolError& e) {
        transport_failure(e.what());
    }
    // A reply with another command or context belongs to some other request. The stream is then
    // out of step, so the connection is dropped instead of waiting for the right one.
    if (header.command != cmd || header.context != sent.context)
        transport_failure("EtherNet/IP: respuesta que no corresponde a la petición (i/o error).");
    if (header.status != 0) {
        const std::string text = encapsulation_status_text(header.status);
        transport_failure(text);
    }
    if (cmd == command::REGISTER_SESSION) {
        // Zero means "no session" throughout this class, so it cannot be accepted as a handle.
        if (header.session == 0) transport_failure("EtherNet/IP: sesión rechazada (connection refused).");
        session_ = header.session;
    } else if (header.session != session_) {
        transport_failure("EtherNet/IP: sesión inesperada en la respuesta (i/o error).");
    }
    return buffer.substr(kEncapHeaderSize);
}

// The configured hops come first and the last one is port 1 to the configured slot. With no extra
// hops and slot 0 the path is 01 00. It works on a copy, so settings_.route does not grow.
std::string LogixClient::route_path() const {
    std::vector<RouteHop> hops = settings_.route;
    hops.push_back(RouteHop::to_slot(1, settings_.slot));
    return encode_route_path(hops);
}

// Bytes that the routing envelope takes from the message limit: 13 fixed ones plus the route, so
// 15 for the route 01 00.
std::size_t LogixClient::wrapper_overhead() const {
    if (settings_.micro800) return 0;
    // Unconnected Send header, path, tick fields, size, pad, route size and reserved.
    return 2 + 4 + 4 + 1 + 2 + route_path().size();
}

// Wraps a request, exchanges it and checks that the reply answers the same service. A CIP error
// status is not an exception here; callers must test reply.ok().
MrReply LogixClient::transact(const std::string& mr_request) {
    std::string payload = mr_request;
    // With micro800 set the request is sent bare, without envelope or route, and wrapper_overhead
    // returns 0 to match.
    if (!settings_.micro800) {
        payload = encode_unconnected_send(mr_request, route_path(), settings_.timeout_s * 1000.0);
    }
    const std::uint64_t ctx = ++context_;
    const std::string data =
        exchange_frame(encode_send_rr_data(session_, ctx, payload), command::SEND_RR_DATA);
    std::string mr;
    try {
        mr = decode_send_rr_data(data);
    } catch (const ProtocolError& e) {
        // An unreadable envelope ends the connection. The checks after this block throw without
        // closing it, since a whole frame has been consumed and the next request can still be
        // matched.
        transport_failure(e.what());
    }
    MrReply reply = decode_mr_reply(mr);
    // A reply repeats the service code of the request with the reply bit set; a Read Tag, 0x4C, is
    // answered with 0xCC.
    const std::uint8_t expected = static_cast<std::uint8_t>(
        static_cast<std::uint8_t>(mr_request.at(0)) | service::REPLY);
    const std::uint8_t routed_error = service::UNCONNECTED_SEND | service::REPLY;
    // When the request could not be delivered along the route, the answer comes from the
    // Unconnected Send itself. It is passed on only if it carries an error; a success under that
    // service holds no answer to the inner request.
    if (reply.service == routed_error && !settings_.micro800 && !reply.ok()) return reply;
    if (reply.service != expected)
        throw ProtocolError("Respuesta CIP de un servicio inesperado: " + hex_text(reply.service, 2));
    return reply;
}

// The type name is filled in before decoding, so a response with an unsupported type or bad data
// still tells which type was found.
CipResponse LogixClient::tag_reply(const std::string& tag, const MrReply& reply) {
    CipResponse r;
    r.tag = tag;
    if (!reply.ok()) {
        r.status = reply.status();
        return r;
    }
    try {
        const TagData data = decode_read_tag_data(reply.data);
        r.type = type_name(data.type);
        if (!is_supported(data.type)) {
            r.status = unsupported_type_text(data.type);
            return r;
        }
        r.value = decode_value(data.type, data.data);
        // Reached only after the value has been decoded, so a type stored here is one that
        // encode_value supports.
        types_[tag] = data.type;
    } catch (const Error& e) {
        r.value = nullptr;
        r.status = e.what();
    }
    return r;
}

// Unreadable identity data becomes a status, but a ProtocolError from transact happens outside the
// try and reaches the caller.
CipResponse LogixClient::get_device_properties() {
    CipResponse r;
    const MrReply reply = transact(encode_identity_request());
    if (!reply.ok()) {
        r.status = reply.status();
        return r;
    }
    try {
        const Identity id = decode_identity(reply.data);
        Json v = Json::object();
        v["VendorID"] = id.vendor_id;
        v["DeviceType"] = id.device_type;
        v["ProductCode"] = id.product_code;
        // Joined as text, because as numbers the revisions 1.1 and 1.10 would be the same.
        v["Revision"] = std::to_string(id.revision_major) + "." + std::to_string(id.revision_minor);
        v["Status"] = id.status;
        v["SerialNumber"] = hex_text(id.serial_number, 8);
        v["ProductName"] = id.product_name;
        r.value = std::move(v);
    } catch (const ProtocolError& e) {
        r.status = e.what();
    }
    return r;
}

// The name is encoded first, so an invalid one is answered without any exchange.
CipResponse LogixClient::read(const std::string& tag) {
    CipResponse r;
    r.tag = tag;
    std::string path;
    try {
        path = encode_tag_path(tag);
    } catch (const InvalidValueError& e) {
        r.status = e.what();
        return r;
    }
    try {
        return tag_reply(tag, transact(encode_read_tag(path)));
    } catch (const ProtocolError& e) {
        r.status = e.what();
        return r;
    }
}

// Reads the tags at the positions in idx and stores each answer at the same position in out.
// Refused batches are split or sent singly. Positions may remain empty when the reply holds too
// few answers; read_many deals with those.
void LogixClient::read_chunk(const std::vector<std::size_t>& idx,
                             const std::vector<std::string>& tags,
                             const std::vector<std::string>& requests,
                             std::vector<std::optional<CipResponse>>& out) {
    if (idx.empty()) return;
    // A single request goes out without the batch wrapper. This also ends the halving below: a
    // lone tag whose reply is too large simply gets that status.
    if (idx.size() == 1) {
        out[idx[0]] = tag_reply(tags[idx[0]], transact(requests[idx[0]]));
        return;
    }
    std::vector<std::string> reqs;
    for (std::size_t i : idx) reqs.push_back(requests[i]);
    const MrReply reply = transact(encode_multiple_service(reqs));
    if (reply.general == general_status::REPLY_DATA_TOO_LARGE) {
        // Five tags are split into two and three. Neither half is empty, as at least two tags are
        // left at this point, so the recursion ends.
        const auto half = static_cast<std::ptrdiff_t>(idx.size() / 2);
        read_chunk({idx.begin(), idx.begin() + half}, tags, requests, out);
        read_chunk({idx.begin() + half, idx.end()}, tags, requests, out);
        return;
    }
    if (reply.general == general_status::SERVICE_NOT_SUPPORTED) {
        // The peer does not know the batch service, so each tag costs one exchange.
        for (std::size_t i : idx) out[i] = tag_reply(tags[i], transact(requests[i]));
        return;
    }
    // The batch failed as a whole, so its tags share one status. An embedded service error is let
    // through, because it means that single requests failed and the reply still lists an answer
    // for each.
    if (!reply.ok() && reply.general != general_status::EMBEDDED_SERVICE_ERROR) {
        for (std::size_t i : idx) {
            CipResponse r;
            r.tag = tags[i];
            r.status = reply.status();
            out[i] = std::move(r);
        }
        return;
    }
    const std::vector<MrReply> replies = decode_multiple_service(reply.data);
    // Answers are matched to tags by position alone. The double bound covers a reply with fewer
    // answers than requests as well as one with more.
    for (std::size_t k = 0; k < idx.size() && k < replies.size(); ++k) {
        if (replies[k].service != (service::READ_TAG | service::REPLY))
            throw ProtocolError("Respuesta CIP de un servicio inesperado: " +
                                hex_text(replies[k].service, 2));
        out[idx[k]] = tag_reply(tags[idx[k]], replies[k]);
    }
}

// Encodes the names, packs the valid ones into batches, reads these and returns the answers in the
// order of tags. An invalid name gets its error at once and takes no room in a batch.
std::vector<CipResponse> LogixClient::read_many(const std::vector<std::string>& tags) {
    const std::size_t n = tags.size();
    std::vector<std::optional<CipResponse>> out(n);
    std::vector<std::string> requests(n);
    std::vector<std::size_t> reply_estimate(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        try {
            requests[i] = encode_read_tag(encode_tag_path(tags[i]));
        } catch (const InvalidValueError& e) {
            CipResponse r;
            r.tag = tags[i];
            r.status = e.what();
            out[i] = std::move(r);
            continue;
        }
        std::size_t value = kUnknownValueEstimate;
        if (auto t = known_type(tags[i])) {
            // A structure's type is followed by a 2-byte handle. A known STRING thus counts 88 +
            // 2, or 96 with the overhead, and a DINT 4 + 6 = 10.
            value = data_size(*t) + (t->is_struct() ? 2 : 0);
            if (value == 0) value = kUnknownValueEstimate;
        }
        reply_estimate[i] = kReadReplyOverhead + value;
    }
    // Pack requests in order while the request and the estimated reply fit.
    const std::size_t limit = settings_.message_limit;
    // A limit below the envelope size would wrap around in unsigned arithmetic; as 0 it puts every
    // tag in a batch of its own.
    const std::size_t request_room = limit > wrapper_overhead() ? limit - wrapper_overhead() : 0;
    std::vector<std::vector<std::size_t>> chunks;
    std::vector<std::size_t> current;
    std::size_t req_size = multiple_service_size({});
    // Reply header of 4 bytes and the 2-byte count of answers. Each answer then adds its size and
    // a 2-byte offset. With a limit of 500 and unknown types at 16 bytes each, the reply side
    // allows 30 tags: 6 + 480 = 486, while one more would give 502.
    std::size_t reply_size = 4 + 2;
    for (std::size_t i = 0; i < n; ++i) {
        if (out[i]) continue;
        const std::size_t add_req = requests[i].size() + 2;
        const std::size_t add_reply = reply_estimate[i] + 2;
        // The test for an empty batch lets a request that exceeds the limits by itself go out
        // alone, and keeps empty batches from being stored.
        if (!current.empty() &&
            (req_size + add_req > request_room || reply_size + add_reply > limit)) {
            chunks.push_back(std::move(current));
            // A moved-from vector has no guaranteed content, so it is emptied before reuse.
            current.clear();
            req_size = multiple_service_size({});
            reply_size = 4 + 2;
        }
        current.push_back(i);
        req_size += add_req;
        reply_size += add_reply;
    }
    if (!current.empty()) chunks.push_back(std::move(current));
    for (const auto& chunk : chunks) read_chunk(chunk, tags, requests, out);

    // Answers missing at the end are left out; inside, they are marked.
    std::size_t end = n;
    while (end > 0 && !out[end - 1]) --end;
    // Can be shorter than tags, so callers must go by its size; entry i still answers tags[i].
    std::vector<CipResponse> result;
    result.reserve(end);
    for (std::size_t i = 0; i < end; ++i) {
        if (out[i]) {
            result.push_back(std::move(*out[i]));
        } else {
            CipResponse r;
            r.tag = tags[i];
            r.status = kIncompleteReplyText;
            result.push_back(std::move(r));
        }
    }
    return result;
}

// The type must be known before the value can be encoded. For a tag not yet in types_ this costs
// an additional read.
CipResponse LogixClient::write(const std::string& tag, const Json& value) {
    CipResponse r;
    r.tag = tag;
    std::string path;
    try {
        path = encode_tag_path(tag);
    } catch (const InvalidValueError& e) {
        r.status = e.what();
        return r;
    }
    std::optional<CipType> type = known_type(tag);
    if (!type) {
        CipResponse current = read(tag);
        // A failed read is returned as the answer to the write, and nothing is sent.
        if (!current.ok()) return current;
        type = known_type(tag);
        if (!type) {
            r.status = current.status;
            return r;
        }
    }
    r.type = type_name(*type);
    std::string bytes;
    try {
        // Range and kind are checked here, before the request is built, so a refused value never
        // reaches the controller.
        bytes = encode_value(*type, value);
    } catch (const InvalidValueError& e) {
        r.status = e.what();
        return r;
    }
    try {
        const MrReply reply = transact(encode_write_tag(path, *type, bytes));
        if (!reply.ok()) {
            r.status = reply.status();
            return r;
        }
    } catch (const ProtocolError& e) {
        r.status = e.what();
        return r;
    }
    // This is the caller's value and not one read back: true written to a DINT is reported as
    // true, although 1 was sent.
    r.value = value;
    return r;
}

// Collects the tag list page by page, each request starting after the last instance received. An
// error on a later page discards the list gathered so far, but types already stored in types_
// remain.
CipResponse LogixClient::get_tag_list() {
    CipResponse r;
    Json list = Json::array();
    std::uint32_t start = 0;
    try {
        for (int page = 0;; ++page) {
            if (page >= kMaxTagListPages)
                throw ProtocolError("Lista de TAGs CIP sin final.");
            const MrReply reply = transact(encode_symbol_list_request(start));
            // A partial transfer is no failure here; it says that more pages follow.
            if (!reply.ok() && reply.general != general_status::PARTIAL_TRANSFER) {
                r.status = reply.status();
                return r;
            }
            const std::vector<SymbolEntry> entries = decode_symbol_list(reply.data);
            for (const auto& e : entries) {
                if (e.is_system() || e.name.rfind("__", 0) == 0 || e.name.empty()) continue;
                const CipType t = e.element_type();
                Json item = Json::object();
                item["tag_name"] = e.name;
                item["data_type"] = type_name(t);
                item["instance_id"] = e.instance;
                item["dimensions"] = e.dimensions();
                list.push_back(std::move(item));
                // Only the types of scalar tags are stored. An array element such as "Data[3]" is
                // learned under that full text when it is first read.
                if (e.dimensions() == 0 && is_supported(t)) types_[e.name] = t;
            }
            if (reply.general != general_status::PARTIAL_TRANSFER) break;
            // Guards the paging against running in circles. An empty page or one that ends before
            // start makes no progress, and adding 1 to 0xFFFFFFFF would wrap to 0 and begin the
            // list again. The empty test must come first, as back() needs an element.
            if (entries.empty() || entries.back().instance < start ||
                entries.back().instance == 0xFFFFFFFFu)
                throw ProtocolError("Paginación inválida en la lista de TAGs CIP.");
            start = entries.back().instance + 1;
        }
    } catch (const ProtocolError& e) {
        r.status = e.what();
        return r;
    }
    r.value = std::move(list);
    return r;
}

// Looks the tag up by the text the caller used. An empty result makes write read the tag first and
// read_many fall back to its estimate of 8 bytes.
std::optional<CipType> LogixClient::known_type(const std::string& tag) const {
    auto it = types_.find(tag);
    if (it == types_.end()) return std::nullopt;
    return it->second;
}

}  // namespace orva::cip
