/*
 * Simulates the byte memory of an S7 controller and moves typed values in and out of it. The
 * client upper-cases the type, parses the address and turns values into bytes, which the endpoint
 * bounds-checks and stores per area. Faults set on the endpoint surface as exceptions or, for a
 * partial read, as a missing last byte that the client reports.
 */
#include "comm/drivers/s7_harness.h"

#include "core/base/coerce.h"
#include "core/base/number_text.h"

namespace orva {

namespace {

constexpr const char* kOfflineLink = "pérdida de Ethernet simulada";
constexpr const char* kPartial = "respuesta parcial";

// Width in bytes of the client's value formats; 0 for a type without one.
int format_width(const std::string& type) {
    if (type == "BYTE") return 1;
    if (type == "WORD" || type == "INT") return 2;
    if (type == "DWORD" || type == "DINT" || type == "REAL") return 4;
    return 0;
}

// BOOL has no width either, so callers branch on it first, and the type must already be
// upper-cased.
int checked_width(const std::string& type) {
    const int width = format_width(type);
    if (width == 0) throw ValueError("tipo no soportado por harness");
    return width;
}

// Summed in 64 bits so that a large offset plus count cannot wrap round. With size 4096, offset
// 4094 takes 2 bytes (4096 is not above 4096) but not 3.
bool out_of_bounds(const S7Address& a, std::size_t count, int size) {
    return a.byte_offset < 0 || static_cast<std::int64_t>(a.byte_offset) + static_cast<std::int64_t>(count) > size;
}

}  // namespace

// ---- endpoint ----

void MemoryS7Endpoint::connect() {
    if (faults.offline) throw ConnectionError("PLC simulado fuera de línea");
    ++connections;
}

void MemoryS7Endpoint::disconnect() { ++disconnects; }

S7Bytes& MemoryS7Endpoint::area(const S7Address& a) {
    const int db = a.area == "DB" ? a.db_number : 0;
    auto [it, fresh] = areas_.try_emplace({a.area, db});
    // A new entry starts as an empty vector; filling it to size here is what lets read and write
    // rely on the bounds check alone.
    if (fresh) it->second.assign(static_cast<std::size_t>(size), 0);
    return it->second;
}

void MemoryS7Endpoint::check_block(const S7Address& a) const {
    if (a.area == "DB" && faults.missing_dbs.count(a.db_number))
        throw S7LookupError("DB" + int_text(a.db_number) + " no existe");
}

S7Bytes MemoryS7Endpoint::read(const S7Address& a, int count) {
    if (faults.offline) throw ConnectionError(kOfflineLink);
    if (count < 0 || out_of_bounds(a, static_cast<std::size_t>(count), size))
        throw ValueError("lectura fuera de límites");
    check_block(a);
    const S7Bytes& memory = area(a);
    const auto from = memory.begin() + a.byte_offset;
    S7Bytes out(from, from + count);
    // Only a read that passed the checks above uses up the switch, and a zero-byte read uses it up
    // without losing anything.
    if (faults.partial_read_once) {
        faults.partial_read_once = false;
        if (!out.empty()) out.pop_back();
    }
    return out;
}

void MemoryS7Endpoint::write(const S7Address& a, const S7Bytes& data) {
    if (faults.offline) throw ConnectionError(kOfflineLink);
    if (faults.protected_write) throw PermissionError("PUT/GET o escritura deshabilitada");
    if (out_of_bounds(a, data.size(), size)) throw ValueError("escritura fuera de límites");
    check_block(a);
    std::copy(data.begin(), data.end(), area(a).begin() + a.byte_offset);
}

// ---- client ----

void S7HarnessClient::connect() {
    endpoint.connect();
    connected = true;
}

void S7HarnessClient::disconnect() {
    if (connected) endpoint.disconnect();
    connected = false;
}

void S7HarnessClient::reconnect() {
    disconnect();
    connect();
    // Counted only once connect has succeeded; if it throws, connected is already false.
    ++reconnects;
}

void S7HarnessClient::write_value(std::string_view address, std::string_view type_in, const Json& value) {
    const std::string type = to_upper(type_in);
    const S7Address a = parse_s7_address(address, type);
    if (type == "BOOL") {
        // A bit is written by reading its byte, changing one bit and writing the byte back, so its
        // neighbours survive: bit 3 gives mask 0x08, and 0x05 becomes 0x0D when set. A partial
        // read throws before anything is written.
        S7Bytes byte = endpoint.read(a, 1);
        if (byte.size() < 1) throw IoError(kPartial);
        const auto mask = static_cast<std::uint8_t>(1u << a.bit_offset.value_or(0));
        byte[0] = s7_bit_value(value) ? static_cast<std::uint8_t>(byte[0] | mask)
                                      : static_cast<std::uint8_t>(byte[0] & ~mask);
        endpoint.write(a, byte);
        return;
    }
    checked_width(type);
    endpoint.write(a, encode_s7_value(value, type));
}

Json S7HarnessClient::read_value(std::string_view address, std::string_view type_in) {
    const std::string type = to_upper(type_in);
    const S7Address a = parse_s7_address(address, type);
    if (type == "BOOL") {
        const S7Bytes byte = endpoint.read(a, 1);
        if (byte.size() < 1) throw IoError(kPartial);
        return ((byte[0] >> a.bit_offset.value_or(0)) & 1) != 0;
    }
    const int width = checked_width(type);
    const S7Bytes bytes = endpoint.read(a, width);
    if (static_cast<int>(bytes.size()) < width) throw IoError(kPartial);
    return decode_s7_value(bytes, type);
}

}  // namespace orva
