// A deterministic stand-in for an S7 controller's memory, with switchable faults, for
// exercising S7 addressing, value encoding and fault reactions without a device or a
// network. It never represents a real controller and nothing in the system calls it.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "comm/drivers/s7_address.h"
#include "core/base/errors.h"

namespace orva {

// A data block that does not exist: "DB{n} no existe".
class S7LookupError : public Error { using Error::Error; };

// Fault switches, all off at start.
struct HarnessFaults {
    bool offline = false;            // the endpoint is unreachable
    bool protected_write = false;    // the controller refuses writes
    bool partial_read_once = false;  // the next read comes back one byte short, then off
    std::set<int> missing_dbs;       // data block numbers that do not exist
};

// The memory areas: `size` zero bytes per (area, data block), created on first use. V
// memory parses as DB1, so V and DB1 addresses share one area.
class MemoryS7Endpoint {
public:
    explicit MemoryS7Endpoint(int size = 4096) : size(size) {}

    // ConnectionError "PLC simulado fuera de línea" while offline; counts a connection.
    void connect();
    // Counts a disconnect.
    void disconnect();
    // `count` bytes at the address's byte offset. ConnectionError (offline), ValueError
    // (out of bounds), S7LookupError (missing block), in this order.
    S7Bytes read(const S7Address& address, int count);
    // ConnectionError, PermissionError (protected), ValueError, S7LookupError, in this order.
    void write(const S7Address& address, const S7Bytes& data);

    const int size;
    HarnessFaults faults;
    int connections = 0;
    int disconnects = 0;

private:
    S7Bytes& area(const S7Address& address);
    void check_block(const S7Address& address) const;

    std::map<std::pair<std::string, int>, S7Bytes> areas_;
};

// Typed reads and writes at S7 addresses through an endpoint. Formats, big-endian: BYTE
// 1 byte, WORD 2, DWORD 4 unsigned; INT 2, DINT 4 signed; REAL IEEE 754 single; BOOL one
// bit of one byte. Other types: ValueError "tipo no soportado por harness". `connected`
// does not gate reads and writes; only the endpoint's faults refuse them.
class S7HarnessClient {
public:
    explicit S7HarnessClient(MemoryS7Endpoint& endpoint) : endpoint(endpoint) {}

    void connect();
    void disconnect();
    void reconnect();
    // IoError "respuesta parcial" when fewer bytes come back than the type needs.
    void write_value(std::string_view address, std::string_view type, const Json& value);
    Json read_value(std::string_view address, std::string_view type);

    MemoryS7Endpoint& endpoint;
    bool connected = false;
    int reconnects = 0;
};

}  // namespace orva
