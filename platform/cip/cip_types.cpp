/*
 * Turns single CIP values into JSON and back into their wire bytes, and maps type codes to names
 * and sizes. The table kAtomics drives the names, sizes and support checks of the atomic types,
 * while STRING is a structure recognised by its handle. Both directions of the codec first refuse
 * a type whose size is 0. Integers are encoded through a sign and magnitude, so that one range
 * check serves widths of 1 to 8 bytes before anything is written. No state is kept between calls.
 */
#include "platform/cip/cip_types.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "platform/cip/byte_io.h"

namespace orva::cip {

namespace {

struct AtomicInfo {
    std::uint16_t code;
    const char* name;
    std::size_t size;
};

// A row here makes a type supported. A new row also needs a case in decode_value, and an entry in
// is_signed if the type can be negative; encode_value picks the integer width from the size alone.
constexpr AtomicInfo kAtomics[] = {
    {type_code::BOOL, "BOOL", 1},   {type_code::SINT, "SINT", 1},   {type_code::INT, "INT", 2},
    {type_code::DINT, "DINT", 4},   {type_code::LINT, "LINT", 8},   {type_code::USINT, "USINT", 1},
    {type_code::UINT, "UINT", 2},   {type_code::UDINT, "UDINT", 4}, {type_code::ULINT, "ULINT", 8},
    {type_code::REAL, "REAL", 4},   {type_code::LREAL, "LREAL", 8}, {type_code::BYTE, "BYTE", 1},
    {type_code::WORD, "WORD", 2},   {type_code::DWORD, "DWORD", 4}, {type_code::LWORD, "LWORD", 8},
};

// Gives nullptr for a code without a row, which includes the structure marker and the 0 that
// type_from_name returns for an unknown name.
const AtomicInfo* atomic_info(std::uint16_t code) {
    for (const auto& a : kAtomics)
        if (a.code == code) return &a;
    return nullptr;
}

// Integer codes not named here are range-checked as unsigned, bit strings included, so -1 is
// refused for WORD just as for UINT.
bool is_signed(std::uint16_t code) {
    return code == type_code::SINT || code == type_code::INT || code == type_code::DINT ||
           code == type_code::LINT;
}

[[noreturn]] void out_of_range(const Json& value, const CipType& type) {
    throw InvalidValueError("Valor fuera de rango para " + type_name(type) + ": " +
                            to_text(value));
}

// Signed or unsigned whole value of a JSON number or bool, refusing fractions and
// non-finite reals.
struct Whole {
    bool negative = false;
    // Absolute value, kept unsigned so that both 2^64-1 (the top of ULINT) and the 2^63 of the
    // lowest LINT fit.
    std::uint64_t magnitude = 0;
};

// The unsigned test comes before the integer test, because is_number_integer also holds for
// unsigned numbers and reading one above 2^63-1 as int64 would turn it negative.
Whole whole_of(const Json& value, const CipType& type) {
    if (value.is_boolean()) return {false, value.get<bool>() ? 1u : 0u};
    if (value.is_number_unsigned()) return {false, value.get<std::uint64_t>()};
    if (value.is_number_integer()) {
        const std::int64_t v = value.get<std::int64_t>();
        // Negating the lowest int64 directly would overflow. Adding 1 first avoids that: -2^63
        // becomes 2^63-1 after the negation, and the final 1 is added in unsigned arithmetic,
        // giving 2^63.
        if (v < 0) return {true, static_cast<std::uint64_t>(-(v + 1)) + 1u};
        return {false, static_cast<std::uint64_t>(v)};
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The finite test is needed for infinity, which equals its own truncation and would
        // otherwise pass as whole.
        if (!std::isfinite(d) || std::trunc(d) != d) out_of_range(value, type);
        // 2^64 and beyond do not fit any type.
        if (std::fabs(d) >= 18446744073709551616.0) out_of_range(value, type);
        // Converting a double outside the target's range is undefined, so both casts rely on the
        // 2^64 check above.
        if (d < 0) return {true, static_cast<std::uint64_t>(-d)};
        return {false, static_cast<std::uint64_t>(d)};
    }
    throw InvalidValueError("Valor no numérico para " + type_name(type) + ": " + to_text(value));
}

}  // namespace

// The string test must precede the struct test, since a STRING is also a struct; data_size depends
// on the same order.
std::string type_name(const CipType& type) {
    if (type.is_string()) return "STRING";
    if (type.is_struct()) return "STRUCT";
    if (const auto* a = atomic_info(type.code)) return a->name;
    return "";
}

// "STRUCT" yields code 0 although type_name can return it, because the name alone does not tell
// the handle.
CipType type_from_name(std::string_view name) {
    const std::string upper = to_upper(trimmed(name));
    if (upper == "STRING") return CipType::string();
    for (const auto& a : kAtomics)
        if (upper == a.name) return CipType::atomic(a.code);
    return {};
}

std::size_t data_size(const CipType& type) {
    if (type.is_string()) return kStringDataSize;
    if (type.is_struct()) return 0;
    if (const auto* a = atomic_info(type.code)) return a->size;
    return 0;
}

bool is_supported(const CipType& type) { return data_size(type) > 0; }

std::string unsupported_type_text(const CipType& type) {
    if (type.is_struct())
        return "Tipo de dato CIP no soportado: estructura " + hex_text(type.handle, 4);
    return "Tipo de dato CIP no soportado: " + hex_text(type.code, 4);
}

Json decode_value(const CipType& type, std::string_view data) {
    if (!is_supported(type)) throw InvalidValueError(unsupported_type_text(type));
    ByteReader r(data);
    if (type.is_string()) {
        // LEN is read as unsigned, so a negative length also fails the capacity check: -1 arrives
        // as 4294967295.
        const std::uint32_t len = r.u32();
        if (len > kStringCapacity)
            throw ProtocolError("Longitud de STRING inválida en la respuesta: " +
                                std::to_string(len));
        // Only LEN bytes are taken; the filler and pad bytes after the text are not examined.
        return std::string(r.bytes(len));
    }
    // The casts to a signed type of equal width restore the sign: the byte 0xFF gives -1 as SINT
    // but 255 as USINT.
    switch (type.code) {
        case type_code::BOOL: return r.u8() != 0;
        case type_code::SINT: return static_cast<std::int8_t>(r.u8());
        case type_code::INT: return static_cast<std::int16_t>(r.u16());
        case type_code::DINT: return static_cast<std::int32_t>(r.u32());
        case type_code::LINT: return static_cast<std::int64_t>(r.u64());
        case type_code::USINT:
        case type_code::BYTE: return r.u8();
        case type_code::UINT:
        case type_code::WORD: return r.u16();
        case type_code::UDINT:
        case type_code::DWORD: return r.u32();
        case type_code::ULINT:
        case type_code::LWORD: return r.u64();
        case type_code::REAL: return static_cast<double>(r.f32());
        case type_code::LREAL: return r.f64();
        default: break;
    }
    throw InvalidValueError(unsupported_type_text(type));
}

std::string encode_value(const CipType& type, const Json& value) {
    if (!is_supported(type)) throw InvalidValueError(unsupported_type_text(type));
    ByteWriter w;
    if (type.is_string()) {
        if (!value.is_string())
            throw InvalidValueError("Valor no textual para STRING: " + to_text(value));
        const std::string& text = value.get_ref<const std::string&>();
        // The limit counts bytes, not characters, so accented text in UTF-8 reaches it sooner.
        if (text.size() > kStringCapacity)
            throw InvalidValueError("Texto demasiado largo para STRING (máximo " +
                                    std::to_string(kStringCapacity) +
                                    " bytes): " + std::to_string(text.size()));
        w.u32(static_cast<std::uint32_t>(text.size()));
        w.bytes(text);
        // Zeros fill the value up to its fixed 88 bytes: 5 bytes of text take 79 of them. The
        // length check above keeps this subtraction from wrapping below zero.
        w.bytes(std::string(kStringDataSize - 4 - text.size(), '\0'));
        return w.take();
    }
    if (type.code == type_code::REAL || type.code == type_code::LREAL) {
        double d = 0;
        if (value.is_boolean()) d = value.get<bool>() ? 1.0 : 0.0;
        else if (value.is_number()) d = value.get<double>();
        else
            throw InvalidValueError("Valor no numérico para " + type_name(type) + ": " +
                                    to_text(value));
        if (type.code == type_code::REAL) {
            // A finite value beyond the float range, such as 1e39, is refused; infinities and NaN
            // skip the check and are written as such.
            if (std::isfinite(d) && std::fabs(d) > static_cast<double>(FLT_MAX))
                out_of_range(value, type);
            w.f32(static_cast<float>(d));
        } else {
            w.f64(d);
        }
        return w.take();
    }
    if (type.code == type_code::BOOL) {
        // Text and null are refused here, before truthy gets to judge them.
        if (!value.is_boolean() && !value.is_number())
            throw InvalidValueError("Valor no booleano para BOOL: " + to_text(value));
        w.u8(truthy(value) ? 1 : 0);
        return w.take();
    }
    const Whole v = whole_of(value, type);
    const std::size_t size = data_size(type);
    const unsigned bits = static_cast<unsigned>(size * 8);
    if (is_signed(type.code)) {
        // For SINT this is 127; a negative value may have a magnitude one larger, 128.
        const std::uint64_t max_pos = (std::uint64_t{1} << (bits - 1)) - 1;
        if (v.negative ? v.magnitude > max_pos + 1 : v.magnitude > max_pos)
            out_of_range(value, type);
    } else {
        // Shifting a 64-bit value by 64 is undefined, so the widest types take their maximum from
        // numeric_limits.
        const std::uint64_t max = bits == 64 ? std::numeric_limits<std::uint64_t>::max()
                                             : (std::uint64_t{1} << bits) - 1;
        if ((v.negative && v.magnitude != 0) || v.magnitude > max) out_of_range(value, type);
    }
    // Two's complement of the magnitude. For -128 it ends in the byte 0x80, and the narrowing
    // casts below keep just the low bytes, which the range check has shown to be enough.
    const std::uint64_t raw = v.negative ? (~v.magnitude + 1) : v.magnitude;
    switch (size) {
        case 1: w.u8(static_cast<std::uint8_t>(raw)); break;
        case 2: w.u16(static_cast<std::uint16_t>(raw)); break;
        case 4: w.u32(static_cast<std::uint32_t>(raw)); break;
        default: w.u64(raw); break;
    }
    return w.take();
}

}  // namespace orva::cip
