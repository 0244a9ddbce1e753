/*
 * Translates tag address text into area, offset, type and order, and converts between 16-bit
 * registers and JSON values. Parser and codec share normalize_modbus_type, so REAL and FLOAT32
 * take the same path. Decoding goes from registers to a byte image, undoes the byte order and then
 * reads the value; encoding runs those steps backwards. register_count links the two halves: the
 * parser uses it to keep a value inside the table, the string encoder to size its padding. No
 * state is kept between calls, and refusals leave as exceptions.
 */
#include "comm/drivers/modbus_address.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include <QString>

#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/strings.h"

namespace orva {

// Each refusal in the parser raises this same text through invalid_address(), so the message does
// not tell which check failed.
const char* const MODBUS_INVALID_ADDRESS =
    "Dirección Modbus inválida. Use C:0, DI:0, IR:0, HR:0 o referencias 00001/10001/30001/40001.";

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reference ranges of the classic numbering (first reference, last reference, area).
struct ReferenceRange {
    // Both ends are inclusive. The first reference is also what the parser subtracts to get the
    // 0-based offset: 40010 - 40001 = 9.
    int first;
    int last;
    const char* area;
};
// The ranges do not overlap, so at most one matches; numbers in the gaps, such as 0, 10000 or
// 25000, match none and are refused. This form reaches offset 9998 at most (49999 - 40001); higher
// offsets need the HR:n form.
constexpr ReferenceRange kReferences[] = {
    {1, 9999, "C"},
    {10001, 19999, "DI"},
    {30001, 39999, "IR"},
    {40001, 49999, "HR"},
};

bool is_ascii_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits only (leading zeros allowed); nullopt when not digits or above `limit`.
std::optional<long long> small_number(std::string_view text, long long limit) {
    if (!is_ascii_digits(text)) return std::nullopt;
    long long n = 0;
    for (char c : text) {
        n = n * 10 + (c - '0');
        // Checked after each digit, so a very long text stops early and n cannot overflow. Leading
        // zeros cost nothing: "000001" still gives 1.
        if (n > limit) return std::nullopt;
    }
    return n;
}

// Empty fields are kept: "HR:5::CDAB" gives four fields with the third empty, which lets an
// address name an order without a type. Text without a colon comes back as a single field, and the
// parser uses that count to recognise a classic reference.
std::vector<std::string> split_fields(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = text.find(':', start);
        out.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return out;
}

[[noreturn]] void invalid_address() { throw InvalidValueError(MODBUS_INVALID_ADDRESS); }

// Width in bytes of the whole-number types, 0 for others.
int integer_width(const std::string& type, bool* is_signed) {
    *is_signed = type == "INT16" || type == "INT32" || type == "INT64";
    if (type == "INT16" || type == "UINT16") return 2;
    if (type == "INT32" || type == "UINT32") return 4;
    if (type == "INT64" || type == "UINT64") return 8;
    // Floats and unknown names also end here. The callers give the floats their own width and
    // treat what remains as one 16-bit word.
    return 0;
}

// A prefix test, so STRING, STRING20 and STRING[20] all count; register_count reads the length
// from the rest of the name.
bool is_string_type(const std::string& type) { return type.rfind("STRING", 0) == 0; }

// Rearranges a big-endian image into the named order; its own inverse.
void apply_order(Bytes& bytes, const std::string& order) {
    // The length of the image decides, not the type, so a STRING[4] is rearranged like a FLOAT32.
    // Example: 1.0 is 3F 80 00 00, and CDAB makes it 00 00 3F 80, that is registers 0x0000 and
    // 0x3F80.
    if (bytes.size() == 4) {
        if (order == "CDAB") {
            std::swap(bytes[0], bytes[2]);
            std::swap(bytes[1], bytes[3]);
        } else if (order == "BADC") {
            std::swap(bytes[0], bytes[1]);
            std::swap(bytes[2], bytes[3]);
        } else if (order == "DCBA") {
            std::reverse(bytes.begin(), bytes.end());
        }
        return;
    }
    // This reaches single registers too: DCBA turns 0x1234 into 0x3412.
    if (order == "DCBA") std::reverse(bytes.begin(), bytes.end());
}

Bytes image_of(const ModbusRegisters& registers) {
    Bytes out;
    out.reserve(registers.size() * 2);
    for (std::uint16_t r : registers) {
        out.push_back(static_cast<std::uint8_t>(r >> 8));
        out.push_back(static_cast<std::uint8_t>(r & 0xFF));
    }
    return out;
}

ModbusRegisters registers_of(const Bytes& bytes) {
    ModbusRegisters out;
    out.reserve(bytes.size() / 2);
    // An odd last byte would be dropped, but the encoder builds images of even length only. The
    // bytes are promoted to int before the shift, so the high byte keeps its bits.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<std::uint16_t>((bytes[i] << 8) | bytes[i + 1]));
    return out;
}

// Reads the first `width` bytes without checking the size; decode_registers makes sure beforehand
// that there are enough.
std::uint64_t big_endian(const Bytes& bytes, int width) {
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | bytes[static_cast<std::size_t>(i)];
    return v;
}

Bytes to_big_endian(std::uint64_t v, int width) {
    Bytes out(static_cast<std::size_t>(width));
    // Filled from the last byte backwards. Bits above the width are dropped, which is how a
    // negative number shrinks to its type.
    for (int i = width - 1; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v & 0xFF);
        v >>= 8;
    }
    return out;
}

[[noreturn]] void out_of_range(const std::string& type, const Json& value) {
    throw ValueError("Valor fuera de rango para " + type + ": " + to_text(value) + ".");
}
[[noreturn]] void not_a_number(const std::string& type, const Json& value) {
    throw ValueError("Valor no numérico para " + type + ": " + to_text(value) + ".");
}

// The value as a whole number (reals truncated toward zero), wide enough for UINT64.
__int128 whole_value(const Json& value, const std::string& type) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    // Must come before the integer test, which also accepts unsigned numbers: a value above
    // 9223372036854775807 read as int64 would turn negative.
    if (value.is_number_unsigned()) return static_cast<__int128>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return static_cast<__int128>(value.get<std::int64_t>());
    if (value.is_number_float()) {
        // 3.9 becomes 3 and -3.9 becomes -3. NaN and the infinities pass through trunc unchanged
        // and are refused by the next test.
        const double d = std::trunc(value.get<double>());
        if (!std::isfinite(d)) not_a_number(type, value);
        // 2^64: beyond every packable width.
        if (std::fabs(d) >= 18446744073709551616.0) out_of_range(type, value);
        // The magnitude is converted and then negated, because converting a negative double to an
        // unsigned type is undefined. The check above keeps it below 2^64, so the cast fits.
        return d < 0 ? -static_cast<__int128>(static_cast<std::uint64_t>(-d))
                     : static_cast<__int128>(static_cast<std::uint64_t>(d));
    }
    if (value.is_string()) {
        const std::string text = trimmed(value.get<std::string>());
        if (auto n = parse_whole_text(text)) return *n;
        // Digits beyond int64 (a UINT64 value, or a value out of any range).
        std::string digits = text;
        bool negative = false;
        // One sign is taken off. A sign alone leaves no digits, fails the digit test and ends as
        // not a number.
        if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
            negative = digits[0] == '-';
            digits.erase(0, 1);
        }
        if (is_ascii_digits(digits)) {
            __int128 big = 0;
            for (char c : digits) {
                big = big * 10 + (c - '0');
                // Stops the loop long before __int128 could overflow. It limits the magnitude
                // only; encode_registers applies the range of the actual type afterwards.
                if (big > static_cast<__int128>(std::numeric_limits<std::uint64_t>::max())) out_of_range(type, value);
            }
            return negative ? -big : big;
        }
    }
    // Null, arrays and objects arrive here, as does text that neither parsing step accepted.
    not_a_number(type, value);
}

}  // namespace

std::string normalize_modbus_type(std::string_view data_type) {
    const std::string t = to_upper(trimmed(data_type));
    // Leaves before the alias table, but already trimmed and upper-cased: " string[20] " gives
    // "STRING[20]".
    if (is_string_type(t)) return t;
    static const std::pair<const char*, const char*> kAliases[] = {
        {"BYTE", "UINT16"},  {"SBYTE", "INT16"},  {"INT", "INT16"},    {"UINT", "UINT16"},
        {"WORD", "UINT16"},  {"DINT", "INT32"},   {"UDINT", "UINT32"}, {"DWORD", "UINT32"},
        {"REAL", "FLOAT32"}, {"FLOAT", "FLOAT32"}, {"LREAL", "FLOAT64"}, {"DOUBLE", "FLOAT64"},
        {"LINT", "INT64"},   {"ULINT", "UINT64"},
    };
    // One pass is enough because no alias leads to another alias. A name that is not listed passes
    // through unchanged, so an unknown type is not an error here.
    for (const auto& [alias, type] : kAliases) {
        if (t == alias) return type;
    }
    return t;
}

int register_count(std::string_view data_type) {
    const std::string t = normalize_modbus_type(data_type);
    if (t == "BOOL" || t == "INT16" || t == "UINT16") return 1;
    if (t == "INT32" || t == "UINT32" || t == "FLOAT32") return 2;
    if (t == "INT64" || t == "UINT64" || t == "FLOAT64") return 4;
    if (is_string_type(t)) {
        // 6 is the length of "STRING". Brackets are removed wherever they stand, so STRING[20] and
        // STRING20 both leave "20".
        std::string rest = t.substr(6);
        rest.erase(std::remove_if(rest.begin(), rest.end(), [](char c) { return c == '[' || c == ']'; }),
                   rest.end());
        constexpr long long kHuge = 1 << 20;  // far beyond any request; refused when read
        long long length = 0;
        if (auto n = parse_whole_text(rest)) {
            // The cap keeps the count within int. A capped length gives 524288 registers, which
            // the parser refuses for IR and HR because it runs past the table.
            length = std::min<long long>(*n, kHuge);
        } else {
            const std::string digits = trimmed(rest);
            if (!is_ascii_digits(digits)) return 8;
            length = kHuge;
        }
        // Two bytes per register, rounded up: length 5 gives 3 registers. Length 0 gives 0 here
        // and is raised to 1 below.
        const long long count = (length + 1) / 2;
        return static_cast<int>(std::max<long long>(1, count));
    }
    return 1;
}

ModbusAddress parse_modbus_address(std::string_view address, std::string_view data_type) {
    // Upper-casing the whole text covers area, type and order at once, so "hr:5:real:cdab" is
    // accepted.
    const std::string text = u8(qs(address).trimmed().toUpper());
    // Stays empty when the tag has no type, which tells both branches below to use the area's
    // default.
    const std::string tag_type = trimmed(data_type).empty() ? std::string() : normalize_modbus_type(data_type);
    const std::vector<std::string> fields = split_fields(text);

    ModbusAddress out;
    if (fields.size() >= 2) {
        const std::string word = trimmed(fields[0]);
        if (word == "C" || word == "COIL") out.area = "C";
        else if (word == "DI" || word == "IR" || word == "HR") out.area = word;
        else invalid_address();
        const auto offset = parse_whole_text(fields[1]);
        // Tested on the wide number, before the cast to int could change it.
        if (!offset || *offset < 0 || *offset > MODBUS_MAX_OFFSET) invalid_address();
        out.offset = static_cast<int>(*offset);
        const bool bits = out.area == "C" || out.area == "DI";
        std::string type = fields.size() > 2 ? trimmed(fields[2]) : std::string();
        // The address wins over the tag, and the tag over the default: HR:100:REAL on an INT32 tag
        // is a FLOAT32.
        if (!type.empty()) out.data_type = normalize_modbus_type(type);
        else if (!tag_type.empty()) out.data_type = tag_type;
        else out.data_type = bits ? "BOOL" : "UINT16";
        // The order is stored without a check; an empty field keeps "ABCD".
        if (fields.size() > 3 && !trimmed(fields[3]).empty()) out.order = trimmed(fields[3]);
    } else {
        // Classic references; leading zeros allowed ("00001" is coil 0).
        const auto number = small_number(text, 99999);
        if (!number) invalid_address();
        const ReferenceRange* range = nullptr;
        for (const auto& r : kReferences) {
            if (*number >= r.first && *number <= r.last) range = &r;
        }
        if (!range) invalid_address();
        out.area = range->area;
        out.offset = static_cast<int>(*number - range->first);
        const bool bits = out.area == "C" || out.area == "DI";
        // In this form the bit areas ignore the tag's type and are BOOL.
        out.data_type = bits ? "BOOL" : (tag_type.empty() ? "UINT16" : tag_type);
    }
    // The registers of the value must lie inside the table: the protocol address is 16
    // bits, and a longer run would reach another register.
    const int count = (out.area == "IR" || out.area == "HR") ? register_count(out.data_type) : 1;
    // HR:65534 can hold a FLOAT32, since 65534 + 2 - 1 = 65535; HR:65535 cannot. Bit areas count
    // as one element whatever their type.
    if (static_cast<long long>(out.offset) + count - 1 > MODBUS_MAX_OFFSET) invalid_address();
    return out;
}

Json decode_registers(const ModbusRegisters& registers, std::string_view data_type,
                      std::string_view order_in) {
    const std::string type = normalize_modbus_type(data_type);
    const std::string order(order_in);
    if (registers.empty()) throw ValueError("Respuesta Modbus sin registros.");
    // Any non-zero word is true, not only one with bit 0 set, and the byte order plays no part.
    if (type == "BOOL") return registers[0] != 0;

    Bytes bytes = image_of(registers);
    // The order is undone over the whole image, so callers should pass exactly register_count
    // registers: with DCBA, a surplus register would move to the front and be read as the value.
    apply_order(bytes, order);
    if (is_string_type(type)) {
        // Drops the zero padding that encode_registers adds. Zeros inside the text and trailing
        // spaces stay.
        std::size_t end = bytes.size();
        while (end > 0 && bytes[end - 1] == 0) --end;
        return u8(QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()),
                                    static_cast<qsizetype>(end)));
    }
    bool is_signed = false;
    int width = integer_width(type, &is_signed);
    const bool is_float = type == "FLOAT32" || type == "FLOAT64";
    if (is_float) width = type == "FLOAT32" ? 4 : 8;
    if (width == 0) return static_cast<std::int64_t>(registers[0]);
    if (bytes.size() < static_cast<std::size_t>(width))
        throw ValueError("Faltan registros para " + type + ".");

    const std::uint64_t raw = big_endian(bytes, width);
    if (type == "FLOAT32") {
        const auto bits = static_cast<std::uint32_t>(raw);
        float f;
        // Copies the bit pattern; a cast would convert the number instead. 0x3F800000 becomes 1.0.
        std::memcpy(&f, &bits, sizeof f);
        return static_cast<double>(f);
    }
    if (type == "FLOAT64") {
        double d;
        std::memcpy(&d, &raw, sizeof d);
        return d;
    }
    // Kept unsigned, because values from 2^63 up would turn negative as int64. The narrower
    // unsigned types below fit in int64.
    if (type == "UINT64") return raw;
    if (!is_signed) return static_cast<std::int64_t>(raw);
    const int bits = width * 8;
    // A 64-bit value already has its sign in place, and the subtraction below would overflow for a
    // negative one.
    if (bits == 64) return static_cast<std::int64_t>(raw);
    const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
    // Gives the top bit its negative weight. INT16 0xFFFE: 0x7FFE - 0x8000 = 32766 - 32768 = -2.
    const std::int64_t v = static_cast<std::int64_t>(raw & (sign - 1)) - static_cast<std::int64_t>(raw & sign);
    return v;
}

ModbusRegisters encode_registers(const Json& value, std::string_view data_type, std::string_view order_in) {
    const std::string type = normalize_modbus_type(data_type);
    const std::string order(order_in);
    if (type == "BOOL") return {static_cast<std::uint16_t>(bool_word(value) ? 1 : 0)};

    Bytes bytes;
    if (is_string_type(type)) {
        const std::string text = to_text(value);
        const std::size_t size = static_cast<std::size_t>(register_count(type)) * 2;
        // Longer text is cut by bytes, not characters; shorter text is padded with zeros, so
        // leftovers of an earlier, longer text are overwritten. STRING[5] fills 6 bytes.
        bytes.assign(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(size, text.size())));
        bytes.resize(size, 0);
    } else if (type == "FLOAT32" || type == "FLOAT64") {
        double d = 0;
        if (!reads_as_real(value, &d)) not_a_number(type, value);
        if (type == "FLOAT32") {
            // Must precede the cast, since converting a finite double outside the float range is
            // undefined. The test leaves out infinity and NaN, which have float forms of their
            // own.
            if (std::isfinite(d) && std::fabs(d) > static_cast<double>(FLT_MAX)) out_of_range(type, value);
            const float f = static_cast<float>(d);
            std::uint32_t bits;
            std::memcpy(&bits, &f, sizeof bits);
            bytes = to_big_endian(bits, 4);
        } else {
            std::uint64_t bits;
            std::memcpy(&bits, &d, sizeof bits);
            bytes = to_big_endian(bits, 8);
        }
    } else {
        bool is_signed = false;
        int width = integer_width(type, &is_signed);
        if (width == 0) width = 2;  // packed as UINT16
        const __int128 v = whole_value(value, type);
        const int bits = width * 8;
        __int128 lo = 0, hi = 0;
        // INT16 allows -32768 to 32767, UINT16 0 to 65535. The 128-bit arithmetic is needed for
        // UINT64, where 1 << 64 does not fit in 64 bits.
        if (is_signed) {
            lo = -(static_cast<__int128>(1) << (bits - 1));
            hi = (static_cast<__int128>(1) << (bits - 1)) - 1;
        } else {
            hi = (static_cast<__int128>(1) << bits) - 1;
        }
        if (v < lo || v > hi) out_of_range(type, value);
        // Two's complement in the type's width.
        const auto raw = static_cast<std::uint64_t>(static_cast<unsigned __int128>(v));
        // -2 as INT16 arrives as FF...FE and leaves as the two bytes FF FE.
        bytes = to_big_endian(raw, width);
    }
    apply_order(bytes, order);
    return registers_of(bytes);
}

}  // namespace orva
