// Node-id text form, DateTime ticks, Variant construction and its tag-value form.
#include "platform/opcua/ua_types.h"

#include <QByteArray>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <tuple>

#include "core/base/clock.h"
#include "core/base/number_text.h"

namespace orva::opcua {
namespace {

// Converts OPC UA values between text, JSON and one checked in-memory form. Incoming JSON enters
// at Variant::from_json, scalar_from_json picks a Scalar alternative by the kind of JSON value,
// and normalise checks the range and moves the value to the slot its type uses. scalar_to_json
// reads that slot back with std::get, so it depends on normalise having run. Node ids, GUIDs and
// ISO times have their own parsers: the GUID and time parsers report bad text as nullopt, while
// NodeId::parse throws ValueError. The DateTime functions get from the 1970 time base to the 1601
// one by adding kUnixEpochTicks.
constexpr const char* kTypeNames[] = {
    "Null", "Boolean", "SByte", "Byte", "Int16", "UInt16", "Int32", "UInt32", "Int64",
    "UInt64", "Float", "Double", "String", "DateTime", "Guid", "ByteString", "XmlElement",
    "NodeId", "ExpandedNodeId", "StatusCode", "QualifiedName", "LocalizedText",
    "ExtensionObject", "DataValue", "Variant", "DiagnosticInfo"};

// Ticks between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000LL;

// Accepts a run of decimal digits and nothing else: no sign, space or trailing text. The number
// must also fit T, so for a uint16_t "65535" succeeds and "65536" fails, in which case from_chars
// leaves out unchanged.
template <typename T>
bool parse_uint(std::string_view text, T& out) {
    // 20 digits is the length of the largest 64-bit value, 18446744073709551615. Longer text is
    // refused even when the extra digits are leading zeros.
    if (text.empty() || text.size() > 20) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && p == text.data() + text.size();
}

// -1 marks a character that is not a hex digit, so Guid::parse can test both halves of a pair
// before combining them.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Being [[noreturn]], it lets NodeId::parse end its failing branches, the default case included,
// without a return value.
[[noreturn]] void bad_node_id(std::string_view text) {
    throw ValueError("NodeId OPC UA no válido: '" + std::string(text) + "'");
}

std::string type_label(BuiltinType type) { return builtin_type_name(type); }

[[noreturn]] void out_of_range(BuiltinType type, const std::string& value) {
    throw ValueError("valor fuera de rango para " + type_label(type) + ": " + value);
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from 1 March, so January and February belong to the previous year and a
    // leap day comes last in its year.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. Subtracting 399 makes the division round down for
    // negative years, which keeps yoe within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day within the March-based year. March becomes month 0 and February month 11, and (153 *
    // month + 2) / 5 is the number of days before that month: for April, month 1, it is 155 / 5 =
    // 31, the length of March.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day number of 1970-01-01 in this count. Traced for that date: year 1969, era
    // 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool is_signed_int(BuiltinType t) {
    return t == BuiltinType::SByte || t == BuiltinType::Int16 || t == BuiltinType::Int32 ||
           t == BuiltinType::Int64;
}
// StatusCode counts as an unsigned integer here, so it gets the same 32-bit range check and
// uint64_t slot as UInt32.
bool is_unsigned_int(BuiltinType t) {
    return t == BuiltinType::Byte || t == BuiltinType::UInt16 || t == BuiltinType::UInt32 ||
           t == BuiltinType::UInt64 || t == BuiltinType::StatusCode;
}

void signed_range(BuiltinType t, std::int64_t& lo, std::int64_t& hi) {
    switch (t) {
        case BuiltinType::SByte: lo = INT8_MIN; hi = INT8_MAX; break;
        case BuiltinType::Int16: lo = INT16_MIN; hi = INT16_MAX; break;
        case BuiltinType::Int32: lo = INT32_MIN; hi = INT32_MAX; break;
        default: lo = INT64_MIN; hi = INT64_MAX; break;
    }
}
std::uint64_t unsigned_max(BuiltinType t) {
    switch (t) {
        case BuiltinType::Byte: return UINT8_MAX;
        case BuiltinType::UInt16: return UINT16_MAX;
        case BuiltinType::UInt32:
        case BuiltinType::StatusCode: return UINT32_MAX;
        default: return UINT64_MAX;
    }
}

// Normalises one element to the slot its type uses (see Scalar), checking ranges.
Scalar normalise(BuiltinType type, Scalar value) {
    // The input is described twice, as as_signed for signed targets and as magnitude plus negative
    // for unsigned ones, so the final range checks need no mixed-sign comparison. shown keeps the
    // input's text for the error message.
    if (is_signed_int(type) || is_unsigned_int(type)) {
        bool negative = false;
        std::uint64_t magnitude = 0;
        std::int64_t as_signed = 0;
        std::string shown;
        if (auto* b = std::get_if<bool>(&value)) {
            as_signed = *b ? 1 : 0;
            magnitude = static_cast<std::uint64_t>(as_signed);
            shown = *b ? "True" : "False";
        } else if (auto* i = std::get_if<std::int64_t>(&value)) {
            as_signed = *i;
            negative = *i < 0;
            // A negative number must not wrap to a huge magnitude, so it is left at 0 and the
            // negative flag makes unsigned targets refuse it.
            magnitude = negative ? 0 : static_cast<std::uint64_t>(*i);
            shown = int_text(*i);
        } else if (auto* u = std::get_if<std::uint64_t>(&value)) {
            magnitude = *u;
            // The cap only avoids a wrapped as_signed. Signed targets throw just below for such a
            // value, and unsigned ones go by magnitude.
            as_signed = *u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX
                                                                  : static_cast<std::int64_t>(*u);
            shown = uint_text(*u);
            if (is_signed_int(type) && *u > static_cast<std::uint64_t>(INT64_MAX))
                out_of_range(type, shown);
        } else if (auto* d = std::get_if<double>(&value)) {
            shown = py_repr(*d);
            // A real must be finite and whole to become an integer: 3.0 is stored as 3, while 3.5,
            // NaN and infinity are refused instead of being rounded.
            if (!std::isfinite(*d) || std::trunc(*d) != *d || *d < -9.3e18 || *d > 1.85e19)
                out_of_range(type, shown);
            negative = *d < 0;
            if (negative) {
                as_signed = static_cast<std::int64_t>(*d);
            } else if (*d >= 9.2e18) {
                magnitude = static_cast<std::uint64_t>(*d);
                as_signed = INT64_MAX;
                if (is_signed_int(type)) out_of_range(type, shown);
            } else {
                as_signed = static_cast<std::int64_t>(*d);
                magnitude = static_cast<std::uint64_t>(as_signed);
            }
        } else {
            throw ValueError("un valor " + type_label(type) + " debe ser un número entero");
        }
        if (is_signed_int(type)) {
            std::int64_t lo, hi;
            signed_range(type, lo, hi);
            // For example, 40000 for an Int16 exceeds 32767 and throws; it is not cut down to 16
            // bits.
            if (as_signed < lo || as_signed > hi) out_of_range(type, shown);
            return as_signed;
        }
        if (negative || magnitude > unsigned_max(type)) out_of_range(type, shown);
        return magnitude;
    }
    switch (type) {
        case BuiltinType::Null: return std::monostate{};
        case BuiltinType::Boolean:
            if (auto* b = std::get_if<bool>(&value)) return *b;
            // Any non-zero integer counts as true. Reals and text are not converted and reach the
            // throw.
            if (auto* i = std::get_if<std::int64_t>(&value)) return *i != 0;
            if (auto* u = std::get_if<std::uint64_t>(&value)) return *u != 0;
            throw ValueError("un valor Boolean debe ser verdadero o falso");
        case BuiltinType::Float:
        case BuiltinType::Double: {
            double d;
            if (auto* r = std::get_if<double>(&value)) d = *r;
            else if (auto* i = std::get_if<std::int64_t>(&value)) d = static_cast<double>(*i);
            else if (auto* u = std::get_if<std::uint64_t>(&value)) d = static_cast<double>(*u);
            else throw ValueError("un valor " + type_label(type) + " debe ser un número");
            // NaN and the infinities pass because a float can hold them, while a finite 1e39 is
            // refused. An accepted value stays a double and is not rounded to float precision
            // here.
            if (type == BuiltinType::Float && std::isfinite(d) &&
                std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max()))
                out_of_range(type, py_repr(d));
            return d;
        }
        case BuiltinType::DateTime:
            // Expects ticks already in the int64_t slot; an unsigned number or a real is not
            // converted and ends in the error below.
            if (auto* i = std::get_if<std::int64_t>(&value)) return *i;
            break;
        case BuiltinType::String:
        case BuiltinType::ByteString:
        case BuiltinType::XmlElement:
            if (std::holds_alternative<std::string>(value)) return value;
            break;
        case BuiltinType::Guid:
            if (std::holds_alternative<Guid>(value)) return value;
            break;
        case BuiltinType::NodeId:
            if (std::holds_alternative<NodeId>(value)) return value;
            break;
        case BuiltinType::ExpandedNodeId:
            if (std::holds_alternative<ExpandedNodeId>(value)) return value;
            break;
        case BuiltinType::QualifiedName:
            if (std::holds_alternative<QualifiedName>(value)) return value;
            break;
        case BuiltinType::LocalizedText:
            if (std::holds_alternative<LocalizedText>(value)) return value;
            break;
        case BuiltinType::ExtensionObject:
            if (std::holds_alternative<ExtensionObject>(value)) return value;
            break;
        case BuiltinType::DataValue:
            if (std::holds_alternative<std::shared_ptr<DataValue>>(value)) return value;
            break;
        case BuiltinType::Variant:
            if (std::holds_alternative<std::shared_ptr<Variant>>(value)) return value;
            break;
        case BuiltinType::DiagnosticInfo: return std::monostate{};
        default: break;
    }
    throw ValueError("valor no válido para el tipo OPC UA " + type_label(type));
}

// Chooses the alternative by JSON kind and leaves range checks to normalise. The result may not be
// in its final slot yet: an unsigned 5 meant for an Int32 leaves here as uint64_t and becomes
// int64_t there. Callers therefore have to pass it on through Variant::scalar or Variant::array.
Scalar scalar_from_json(const Json& v, BuiltinType type) {
    if (is_signed_int(type) || is_unsigned_int(type) || type == BuiltinType::Boolean ||
        type == BuiltinType::Float || type == BuiltinType::Double) {
        if (v.is_boolean()) {
            // true is accepted for the integer types, where normalise turns it into 1, but not for
            // the real types.
            if (type == BuiltinType::Float || type == BuiltinType::Double)
                throw ValueError("un valor " + type_label(type) + " debe ser un número");
            return v.get<bool>();
        }
        // Unsigned has to be tested first: the integer test also holds for unsigned numbers, and
        // reading one above INT64_MAX as int64_t would change its value.
        if (v.is_number_unsigned()) return v.get<std::uint64_t>();
        if (v.is_number_integer()) return v.get<std::int64_t>();
        if (v.is_number_float()) return v.get<double>();
        // Text is not parsed as a number, so the JSON string "12" for an Int32 ends here.
        throw ValueError("un valor " + type_label(type) + " debe ser un número");
    }
    const bool text = v.is_string();
    const std::string s = text ? v.get<std::string>() : std::string();
    switch (type) {
        case BuiltinType::String:
        case BuiltinType::XmlElement:
            if (text) return s;
            break;
        case BuiltinType::LocalizedText:
            if (text) return LocalizedText{"", s};
            break;
        case BuiltinType::ByteString:
            if (text) {
                // Without the abort flag Qt skips illegal characters and decodes the rest, which
                // would turn mistyped text into other bytes. Empty text is valid and gives an
                // empty byte string.
                auto decoded = QByteArray::fromBase64Encoding(
                    QByteArray::fromStdString(s), QByteArray::AbortOnBase64DecodingErrors);
                if (decoded) return decoded.decoded.toStdString();
            }
            break;
        case BuiltinType::DateTime:
            // Text that does not parse falls out of the switch to the common error at the end.
            if (text)
                if (auto t = parse_datetime_iso(s)) return *t;
            break;
        case BuiltinType::Guid:
            if (text)
                if (auto g = Guid::parse(s)) return *g;
            break;
        case BuiltinType::NodeId:
            if (text) return NodeId::parse(s);
            break;
        case BuiltinType::QualifiedName:
            if (text) {
                auto colon = s.find(':');
                std::uint16_t ns = 0;
                // The prefix counts as a namespace only if it is a number that fits 16 bits.
                // "2:Motor" gives namespace 2 and name "Motor", whereas "a:b" and "70000:b" stay
                // whole as names in namespace 0.
                if (colon != std::string::npos && parse_uint(std::string_view(s).substr(0, colon), ns))
                    return QualifiedName{ns, s.substr(colon + 1)};
                return QualifiedName{0, s};
            }
            break;
        default:
            // Reached by types with no writable JSON form. ExpandedNodeId is among them, although
            // scalar_to_json can show it as text.
            throw ValueError("el tipo OPC UA " + type_label(type) + " no se puede escribir");
    }
    throw ValueError("valor no válido para el tipo OPC UA " + type_label(type));
}

// std::get throws std::bad_variant_access if the slot does not match the type, so s must come from
// normalise for this same type. A type added to normalise with a new slot needs a matching case
// here.
Json scalar_to_json(BuiltinType type, const Scalar& s) {
    switch (type) {
        case BuiltinType::Boolean: return std::get<bool>(s);
        case BuiltinType::SByte: case BuiltinType::Int16: case BuiltinType::Int32:
        case BuiltinType::Int64: return std::get<std::int64_t>(s);
        case BuiltinType::Byte: case BuiltinType::UInt16: case BuiltinType::UInt32:
        case BuiltinType::UInt64: case BuiltinType::StatusCode: return std::get<std::uint64_t>(s);
        case BuiltinType::Float: case BuiltinType::Double: return std::get<double>(s);
        case BuiltinType::String: case BuiltinType::XmlElement: return std::get<std::string>(s);
        case BuiltinType::ByteString: {
            const auto& b = std::get<std::string>(s);
            // The string holds raw bytes that need not be valid UTF-8, so they cannot go into JSON
            // text as they are.
            return QByteArray(b.data(), static_cast<qsizetype>(b.size())).toBase64().toStdString();
        }
        case BuiltinType::DateTime: {
            const auto t = std::get<std::int64_t>(s);
            // 0 means "no time" and becomes null; datetime_iso would show it as a real date in
            // 1601.
            return t == 0 ? Json() : Json(datetime_iso(t));
        }
        case BuiltinType::Guid: return std::get<Guid>(s).to_string();
        case BuiltinType::NodeId: return std::get<NodeId>(s).to_string();
        case BuiltinType::ExpandedNodeId: return std::get<ExpandedNodeId>(s).to_string();
        case BuiltinType::QualifiedName: {
            const auto& q = std::get<QualifiedName>(s);
            return int_text(q.ns) + ":" + q.name;
        }
        case BuiltinType::LocalizedText: return std::get<LocalizedText>(s).text;
        default: return Json();
    }
}

}  // namespace

const char* builtin_type_name(BuiltinType type) {
    // The enum value is the index into kTypeNames, so the table must keep the enum's order. The
    // bounds check covers numbers cast to BuiltinType from outside its range.
    const auto i = static_cast<unsigned>(type);
    return i < std::size(kTypeNames) ? kTypeNames[i] : "";
}

// ---- Guid -------------------------------------------------------------------------------

std::string Guid::to_string() const {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // Writes the lowest nibbles * 4 bits, highest digit first, with leading zeros kept: put(0x2B,
    // 4) appends "002B".
    auto put = [&](std::uint64_t v, int nibbles) {
        for (int i = nibbles - 1; i >= 0; --i) out += digits[(v >> (i * 4)) & 0xF];
    };
    put(data1, 8);
    out += '-';
    put(data2, 4);
    out += '-';
    put(data3, 4);
    out += '-';
    for (int i = 0; i < 8; ++i) {
        // The text form splits data4 after its second byte, which gives the last two groups of 4
        // and 12 digits.
        if (i == 2) out += '-';
        put(data4[static_cast<std::size_t>(i)], 2);
    }
    return out;
}

std::optional<Guid> Guid::parse(std::string_view text) {
    // Fixing the length first makes the four index checks valid and rules out braces or
    // surrounding spaces.
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return std::nullopt;
    std::uint8_t bytes[16];
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
        // Hyphens are skipped only where a pair would start. One inside a pair fails in hex_value,
        // and an extra one between pairs leaves fewer than 16 bytes, which the count after the
        // loop catches.
        if (text[i] == '-') { ++i; continue; }
        const int hi = hex_value(text[i]);
        const int lo = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
        if (hi < 0 || lo < 0 || n >= 16) return std::nullopt;
        bytes[n++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    if (n != 16) return std::nullopt;
    Guid g;
    // The digits are most significant first, so shifting gives the same fields on any machine:
    // "72962B91" becomes 0x72962B91.
    g.data1 = (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) |
              (std::uint32_t(bytes[2]) << 8) | bytes[3];
    g.data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    g.data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) g.data4[static_cast<std::size_t>(i)] = bytes[8 + i];
    return g;
}

bool Guid::operator==(const Guid& o) const {
    return data1 == o.data1 && data2 == o.data2 && data3 == o.data3 && data4 == o.data4;
}
bool Guid::operator<(const Guid& o) const {
    return std::tie(data1, data2, data3, data4) < std::tie(o.data1, o.data2, o.data3, o.data4);
}

// ---- NodeId -----------------------------------------------------------------------------

NodeId NodeId::numeric(std::uint16_t ns, std::uint32_t id) {
    NodeId n;
    n.ns_ = ns;
    n.numeric_ = id;
    return n;
}
NodeId NodeId::string(std::uint16_t ns, std::string id) {
    NodeId n;
    n.ns_ = ns;
    n.kind_ = Kind::String;
    n.text_ = std::move(id);
    return n;
}
NodeId NodeId::guid(std::uint16_t ns, const Guid& id) {
    NodeId n;
    n.ns_ = ns;
    n.kind_ = Kind::Guid;
    n.guid_ = id;
    return n;
}
// Takes the raw bytes, not their Base64 form, and keeps them in text_, the member that string ids
// use too; kind_ tells the two apart.
NodeId NodeId::opaque(std::uint16_t ns, std::string bytes) {
    NodeId n;
    n.ns_ = ns;
    n.kind_ = Kind::Opaque;
    n.text_ = std::move(bytes);
    return n;
}

NodeId NodeId::parse(std::string_view text) {
    std::string_view rest = text;
    std::uint16_t ns = 0;
    if (rest.substr(0, 3) == "ns=") {
        // Cuts at the first semicolon, so a string id may contain more of them: "ns=2;s=a;b" gives
        // namespace 2 and id "a;b".
        const auto semi = rest.find(';');
        if (semi == std::string_view::npos) bad_node_id(text);
        std::uint32_t value = 0;
        // Parsed as 32 bits and then limited to 16, so "ns=70000;i=1" is an error and not a
        // wrapped namespace index.
        if (!parse_uint(rest.substr(3, semi - 3), value) || value > 0xFFFF) bad_node_id(text);
        ns = static_cast<std::uint16_t>(value);
        rest = rest.substr(semi + 1);
    }
    // What remains must be one type letter and '='. The length test comes first because rest may
    // be empty, as in "ns=2;".
    if (rest.size() < 2 || rest[1] != '=') bad_node_id(text);
    const std::string_view id = rest.substr(2);
    switch (rest[0]) {
        case 'i': {
            std::uint32_t value = 0;
            if (!parse_uint(id, value)) bad_node_id(text);
            return numeric(ns, value);
        }
        case 's':
            if (id.empty()) bad_node_id(text);
            return string(ns, std::string(id));
        case 'g': {
            auto g = Guid::parse(id);
            if (!g) bad_node_id(text);
            return guid(ns, *g);
        }
        case 'b': {
            // Strict decoding again, so a damaged id is reported and does not quietly name another
            // node. The view is not null-terminated, hence the explicit length.
            auto decoded = QByteArray::fromBase64Encoding(
                QByteArray(id.data(), static_cast<qsizetype>(id.size())),
                QByteArray::AbortOnBase64DecodingErrors);
            if (id.empty() || !decoded) bad_node_id(text);
            return opaque(ns, decoded.decoded.toStdString());
        }
        default: bad_node_id(text);
    }
}

std::string NodeId::to_string() const {
    std::string out = ns_ == 0 ? std::string() : "ns=" + int_text(ns_) + ";";
    switch (kind_) {
        case Kind::Numeric: return out + "i=" + uint_text(numeric_);
        case Kind::String: return out + "s=" + text_;
        case Kind::Guid: return out + "g=" + guid_.to_string();
        case Kind::Opaque:
            return out + "b=" +
                   QByteArray(text_.data(), static_cast<qsizetype>(text_.size())).toBase64().toStdString();
    }
    return out;
}

bool NodeId::operator==(const NodeId& o) const {
    // After this check only the member that belongs to the kind is compared. Without the kind
    // test, a string id and an opaque id with the same bytes would be equal.
    if (ns_ != o.ns_ || kind_ != o.kind_) return false;
    switch (kind_) {
        case Kind::Numeric: return numeric_ == o.numeric_;
        case Kind::Guid: return guid_ == o.guid_;
        default: return text_ == o.text_;
    }
}

// Orders by namespace, then kind, then the kind's own value. It looks at the same members as ==,
// so two ids are equal exactly when neither is less, as ordered containers require.
bool NodeId::operator<(const NodeId& o) const {
    if (ns_ != o.ns_) return ns_ < o.ns_;
    if (kind_ != o.kind_) return kind_ < o.kind_;
    switch (kind_) {
        case Kind::Numeric: return numeric_ < o.numeric_;
        case Kind::Guid: return guid_ < o.guid_;
        default: return text_ < o.text_;
    }
}

std::string ExpandedNodeId::to_string() const {
    std::string out;
    if (server_index != 0) out += "svr=" + uint_text(server_index) + ";";
    if (!namespace_uri.empty()) {
        // The namespace index is replaced by the URI in this form.
        std::string node_text = NodeId(node).to_string();
        // Drops the index that to_string wrote: "ns=3;i=7" becomes "i=7". rfind with position 0
        // matches at the start only, so a string id containing "ns=" is untouched.
        if (node_text.rfind("ns=", 0) == 0) node_text = node_text.substr(node_text.find(';') + 1);
        return out + "nsu=" + namespace_uri + ";" + node_text;
    }
    return out + node.to_string();
}

// ---- DateTime ---------------------------------------------------------------------------

DateTime datetime_now() {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        orva::clock().now().time_since_epoch()).count();
    // A microsecond is ten ticks, so times from here are multiples of 10.
    return kUnixEpochTicks + us * 10;
}

std::string datetime_iso(DateTime ticks) {
    // UA's earliest time (and anything before it) is 1601-01-01; the system clock's own
    // range (±292 years around 1970 in nanoseconds) caps the rest.
    if (ticks <= 0) return "1601-01-01T00:00:00+00:00";
    const std::int64_t since = ticks - kUnixEpochTicks;
    std::int64_t us = since / 10;
    // Integer division rounds towards zero. One tick before 1970 gives since = -1 and us = 0, and
    // this step corrects it to -1.
    if (since % 10 < 0) --us;  // floor for times before 1970
    constexpr std::int64_t kLimitUs = 9'000'000'000'000'000LL;
    // The cap is about 285 years either side of 1970. In nanoseconds it is 9e18, still below the
    // int64_t maximum of about 9.22e18, so the conversion that follows cannot overflow on a
    // nanosecond system clock.
    us = std::clamp(us, -kLimitUs, kLimitUs);
    return iso_utc(std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::microseconds(us))));
}

std::optional<DateTime> parse_datetime_iso(std::string_view t) {
    // Reads exactly len digits at pos. out is meaningful only when it returns true, so every
    // caller gives up on false before using its number.
    auto num = [&](std::size_t pos, std::size_t len, int& out) {
        if (pos + len > t.size()) return false;
        out = 0;
        for (std::size_t i = pos; i < pos + len; ++i) {
            if (t[i] < '0' || t[i] > '9') return false;
            out = out * 10 + (t[i] - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, s;
    if (t.size() < 19 || !num(0, 4, y) || t[4] != '-' || !num(5, 2, mo) || t[7] != '-' ||
        !num(8, 2, d) || (t[10] != 'T' && t[10] != ' ') || !num(11, 2, h) || t[13] != ':' ||
        !num(14, 2, mi) || t[16] != ':' || !num(17, 2, s))
        return std::nullopt;
    // Second 60 is let through for leap seconds; the arithmetic below carries it into the next
    // minute.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
    std::size_t pos = 19;
    std::int64_t ticks_fraction = 0;
    if (pos < t.size() && t[pos] == '.') {
        ++pos;
        // The first fraction digit is worth 1000000 ticks and each further one a tenth of that, so
        // ".25" gives 2000000 + 500000 = 2500000. After seven digits scale is 0, and the rest are
        // read but dropped.
        std::int64_t scale = 1000000;
        const std::size_t start = pos;
        while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
            if (scale > 0) {
                ticks_fraction += (t[pos] - '0') * scale;
                scale /= 10;
            }
            ++pos;
        }
        // A dot must be followed by at least one digit.
        if (pos == start) return std::nullopt;
    }
    std::int64_t offset_minutes = 0;
    if (pos < t.size()) {
        if (t[pos] == 'Z' && pos + 1 == t.size()) {
            pos += 1;
        } else if ((t[pos] == '+' || t[pos] == '-') && pos + 6 == t.size() && t[pos + 3] == ':') {
            int oh, om;
            if (!num(pos + 1, 2, oh) || !num(pos + 4, 2, om)) return std::nullopt;
            // The sign applies to hours and minutes together: "-03:30" gives -210, not -180 + 30.
            offset_minutes = (oh * 60 + om) * (t[pos] == '-' ? -1 : 1);
        } else {
            return std::nullopt;
        }
    }
    const std::int64_t days = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    // Local time minus the offset is UTC, so 12:00 at "+02:00" is counted as 10:00.
    const std::int64_t seconds = days * 86400 + h * 3600 + mi * 60 + s - offset_minutes * 60;
    return kUnixEpochTicks + seconds * 10000000LL + ticks_fraction;
}

// ---- Variant ----------------------------------------------------------------------------

Variant Variant::scalar(BuiltinType type, Scalar value) {
    Variant v;
    v.type_ = type;
    // For Null the given value is ignored and values_ stays empty. Any other type gets one checked
    // element.
    if (type != BuiltinType::Null) v.values_.push_back(normalise(type, std::move(value)));
    return v;
}

Variant Variant::array(BuiltinType type, std::vector<Scalar> values) {
    Variant v;
    v.type_ = type;
    v.array_ = true;
    v.values_.reserve(values.size());
    // Checks element by element, and one bad value throws for the whole array, so no partly filled
    // Variant reaches the caller.
    for (auto& value : values) v.values_.push_back(normalise(type, std::move(value)));
    return v;
}

Variant Variant::from_json(const Json& value, BuiltinType type) {
    if (value.is_array()) {
        std::vector<Scalar> items;
        // A null or a nested array as an element is refused by scalar_from_json. An empty JSON
        // array gives an empty array of the requested type.
        for (const auto& item : value) items.push_back(scalar_from_json(item, type));
        return array(type, std::move(items));
    }
    if (value.is_null()) throw ValueError("falta el valor a escribir");
    return scalar(type, scalar_from_json(value, type));
}

Variant Variant::from_json_auto(const Json& value) {
    // The first element alone decides the type, and from_json then holds the others to it: [1,
    // 3000000000] is taken as Int32 and throws on the second value. An empty array has nothing to
    // probe and ends in the throw below.
    const Json& probe = value.is_array() && !value.empty() ? value.front() : value;
    BuiltinType type = BuiltinType::Null;
    if (probe.is_boolean()) type = BuiltinType::Boolean;
    else if (probe.is_number_unsigned()) {
        const auto u = probe.get<std::uint64_t>();
        // So 5 becomes Int32, 5000000000 becomes Int64, and a number above INT64_MAX becomes
        // UInt64.
        type = u <= INT32_MAX ? BuiltinType::Int32 : u <= INT64_MAX ? BuiltinType::Int64 : BuiltinType::UInt64;
    } else if (probe.is_number_integer()) {
        const auto i = probe.get<std::int64_t>();
        type = i >= INT32_MIN && i <= INT32_MAX ? BuiltinType::Int32 : BuiltinType::Int64;
    } else if (probe.is_number_float()) type = BuiltinType::Double;
    else if (probe.is_string()) type = BuiltinType::String;
    else if (probe.is_null() && !value.is_array()) return Variant();
    else throw ValueError("no se puede elegir un tipo OPC UA para el valor");
    return from_json(value, type);
}

Json Variant::to_json() const {
    if (type_ == BuiltinType::Null) return Json();
    if (!array_) return values_.empty() ? Json() : scalar_to_json(type_, values_.front());
    Json out = Json::array();
    // The elements come out as one flat array, whatever dimensions_ says.
    for (const auto& s : values_) out.push_back(scalar_to_json(type_, s));
    return out;
}

bool Variant::operator==(const Variant& o) const {
    // DataValue and Variant elements are shared_ptr, so they compare by address and not by
    // content. A NaN element makes a Variant unequal even to a copy of itself.
    return type_ == o.type_ && array_ == o.array_ && values_ == o.values_ && dimensions_ == o.dimensions_;
}

std::string DataValue::timestamp_iso() const {
    // A timestamp of 0 counts as missing, so a zero source time falls back to the server time and
    // is not shown as 1601.
    if (source_timestamp && *source_timestamp != 0) return datetime_iso(*source_timestamp);
    if (server_timestamp && *server_timestamp != 0) return datetime_iso(*server_timestamp);
    return {};
}

}  // namespace orva::opcua
