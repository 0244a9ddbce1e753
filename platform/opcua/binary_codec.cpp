// UA Binary encoding of the built-in types (OPC UA Part 6, 5.2). All integers little-endian.
//
//   Boolean            1 byte, 0 false, anything else true
//   SByte … UInt64     1, 2, 4, 8 bytes, two's complement
//   Float, Double      IEEE 754 binary32 / binary64
//   String             Int32 length (-1 = null) + UTF-8 bytes; ByteString and XmlElement alike
//   DateTime           Int64, 100 ns ticks since 1601-01-01 UTC
//   Guid               UInt32 Data1, UInt16 Data2, UInt16 Data3, 8 bytes Data4
//   NodeId             encoding byte, then by its low 6 bits:
//                        0 two-byte   UInt8 id (namespace 0)
//                        1 four-byte  UInt8 namespace, UInt16 id
//                        2 numeric    UInt16 namespace, UInt32 id
//                        3 string     UInt16 namespace, String
//                        4 guid       UInt16 namespace, Guid
//                        5 opaque     UInt16 namespace, ByteString
//   ExpandedNodeId     NodeId whose encoding byte may carry 0x80 (a String namespace URI
//                      follows) and 0x40 (a UInt32 server index follows)
//   StatusCode         UInt32
//   QualifiedName      UInt16 namespace, String name
//   LocalizedText      mask byte (0x01 locale, 0x02 text), then the present Strings
//   ExtensionObject    NodeId encoding id, Byte body kind (0 none, 1 ByteString, 2 XmlElement),
//                      Int32 length + body when kind is 1 or 2
//   Variant            mask byte: low 6 bits the built-in type id, 0x80 array, 0x40 array
//                      dimensions; a scalar, or Int32 count + elements, then (0x40) Int32 count
//                      + Int32 dimensions
//   DataValue          mask byte: 0x01 Variant, 0x02 StatusCode, 0x04 source DateTime,
//                      0x10 source picoseconds (UInt16), 0x08 server DateTime, 0x20 server
//                      picoseconds (UInt16); fields in the order value, status, source
//                      timestamp, source picoseconds, server timestamp, server picoseconds
//   DiagnosticInfo     mask byte: 0x01 symbolic id, 0x02 namespace, 0x08 locale, 0x04 localized
//                      text (Int32 each), 0x10 additional info String, 0x20 inner StatusCode,
//                      0x40 inner DiagnosticInfo (recursive); decoded only to be skipped
//   Arrays of anything Int32 count (-1 = null) + elements
//
// Invariants of the reader: every read is bounds-checked; array counts are checked against the
// bytes left before anything is allocated; nesting of Variant/DataValue/DiagnosticInfo is
// limited to kMaxNestingDepth; unknown type ids and node-id encodings raise DecodeError.
#include "platform/opcua/binary_codec.h"

#include <cstring>

#include "core/base/number_text.h"

namespace orva::opcua {
namespace {

// Every decoding failure raised in this file goes through here, so callers have one exception type
// to catch. The noreturn mark lets value-returning functions such as node_id_body() end in a call
// to it without a return statement.
[[noreturn]] void fail(const std::string& what) {
    throw DecodeError("OPC UA: mensaje no decodificable: " + what);
}

// Counts one level of nesting for as long as it lives. It refers to the reader's own counter, so
// the levels opened by variant(), data_value() and skip_diagnostic_info() add up along one call
// chain: a Variant inside a DataValue inside a Variant stands at 3. Level 16 is accepted and level
// 17 fails. Without the limit, a message made of nested mask bytes could drive the recursion until
// the stack runs out.
struct DepthGuard {
    explicit DepthGuard(int& depth) : depth_(depth) {
        if (++depth_ > kMaxNestingDepth) {
            // A destructor does not run for an object whose constructor throws, so the increment
            // is taken back here; otherwise the counter would stay one too high after the failure.
            --depth_;
            fail("anidamiento excesivo");
        }
    }
    ~DepthGuard() { --depth_; }
    int& depth_;
};

// Lower bound of the bytes one element takes on the wire, which variant() passes to array_length()
// to judge a count before reserving memory. It must never exceed the smallest real encoding, or
// valid arrays would be refused: a String counts as 4 because a null or empty one is just its
// length field.
std::size_t min_scalar_size(BuiltinType t) {
    switch (t) {
        case BuiltinType::Boolean: case BuiltinType::SByte: case BuiltinType::Byte: return 1;
        case BuiltinType::Int16: case BuiltinType::UInt16: return 2;
        case BuiltinType::Int32: case BuiltinType::UInt32: case BuiltinType::Float:
        case BuiltinType::String: case BuiltinType::ByteString: case BuiltinType::XmlElement:
        case BuiltinType::StatusCode: return 4;
        case BuiltinType::Int64: case BuiltinType::UInt64: case BuiltinType::Double:
        case BuiltinType::DateTime: return 8;
        case BuiltinType::Guid: return 16;
        // The remaining types have variable layouts, for which one byte is a bound that holds, if
        // a loose one. Null takes no bytes at all, but variant() deals with it before asking for a
        // size.
        default: return 1;
    }
}

}  // namespace

// ---- writer -----------------------------------------------------------------------------

void BinaryWriter::u16(std::uint16_t v) {
    // Shifting the value, instead of copying its memory, puts the low byte first whatever the
    // host's byte order: 0x1234 goes out as 34 12. The wider integers below follow the same
    // scheme.
    u8(static_cast<std::uint8_t>(v));
    u8(static_cast<std::uint8_t>(v >> 8));
}
void BinaryWriter::u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
}
void BinaryWriter::u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
}
void BinaryWriter::f32(float v) {
    std::uint32_t bits;
    // Copies the bit pattern without a numeric conversion; memcpy is the defined way to do that,
    // where a pointer cast would break the aliasing rules.
    std::memcpy(&bits, &v, 4);
    u32(bits);
}
void BinaryWriter::f64(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    u64(bits);
}
void BinaryWriter::string(std::string_view v) {
    // The length counts bytes, not characters: "AB" becomes 02 00 00 00 41 42. An empty view is
    // written with length 0, so a caller that needs a null string has to use null_string().
    i32(static_cast<std::int32_t>(v.size()));
    raw(v);
}
void BinaryWriter::patch_u32(std::size_t offset, std::uint32_t v) {
    // Overwrites four bytes already written, for a length known only after what follows it. There
    // is no bounds check: offset + 4 must not exceed size().
    for (int i = 0; i < 4; ++i) out_[offset + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

void BinaryWriter::guid(const Guid& v) {
    u32(v.data1);
    u16(v.data2);
    u16(v.data3);
    for (auto b : v.data4) u8(b);
}

void BinaryWriter::node_id(const NodeId& v) {
    const auto ns = v.namespace_index();
    switch (v.kind()) {
        case NodeId::Kind::Numeric:
            // Picks the shortest form that holds both numbers. Namespace 0, id 85 gives 00 55;
            // namespace 1, id 1001 gives 01 01 E9 03; namespace 300, id 5 needs the full form 02
            // 2C 01 05 00 00 00. The order of the tests matters, because the first case also
            // satisfies the second.
            if (ns == 0 && v.numeric_id() <= 0xFF) {
                u8(0);
                u8(static_cast<std::uint8_t>(v.numeric_id()));
            } else if (ns <= 0xFF && v.numeric_id() <= 0xFFFF) {
                u8(1);
                u8(static_cast<std::uint8_t>(ns));
                u16(static_cast<std::uint16_t>(v.numeric_id()));
            } else {
                u8(2);
                u16(ns);
                u32(v.numeric_id());
            }
            return;
        case NodeId::Kind::String:
            u8(3);
            u16(ns);
            string(v.text_id());
            return;
        case NodeId::Kind::Guid:
            u8(4);
            u16(ns);
            guid(v.guid_id());
            return;
        case NodeId::Kind::Opaque:
            u8(5);
            u16(ns);
            string(v.text_id());
            return;
    }
}

void BinaryWriter::expanded_node_id(const ExpandedNodeId& v) {
    // The flags belong in the encoding byte, which node_id() chooses and writes itself. Its
    // position is therefore remembered and the flags are merged in afterwards: namespace 0, id 85
    // with server index 2 ends as 40 55 02 00 00 00.
    const std::size_t at = out_.size();
    node_id(v.node);
    std::uint8_t flags = 0;
    if (!v.namespace_uri.empty()) flags |= 0x80;
    if (v.server_index != 0) flags |= 0x40;
    out_[at] = static_cast<char>(static_cast<std::uint8_t>(out_[at]) | flags);
    // The URI goes before the server index, the order in which expanded_node_id() of the reader
    // takes them back.
    if (!v.namespace_uri.empty()) string(v.namespace_uri);
    if (v.server_index != 0) u32(v.server_index);
}

void BinaryWriter::qualified_name(const QualifiedName& v) {
    u16(v.ns);
    string(v.name);
}

void BinaryWriter::localized_text(const LocalizedText& v) {
    std::uint8_t mask = 0;
    // An empty part is left out rather than sent with length 0. The reader leaves absent parts at
    // their defaults, so the difference between absent and empty is not kept.
    if (!v.locale.empty()) mask |= 0x01;
    if (!v.text.empty()) mask |= 0x02;
    u8(mask);
    if (mask & 0x01) string(v.locale);
    if (mask & 0x02) string(v.text);
}

void BinaryWriter::extension_object(const ExtensionObject& v) {
    node_id(v.type_id);
    u8(static_cast<std::uint8_t>(v.encoding));
    if (v.encoding != ExtensionObject::Encoding::None) string(v.body);
}

void BinaryWriter::extension_object_binary(std::uint32_t encoding_id, const std::string& body) {
    node_id(NodeId::numeric(0, encoding_id));
    u8(1);
    string(body);
}

void BinaryWriter::string_array(const std::vector<std::string>& v) {
    i32(static_cast<std::int32_t>(v.size()));
    for (const auto& s : v) string(s);
}

// A Scalar holds widened values: signed integers as int64, unsigned ones and status codes as
// uint64, both float types as double. Each case narrows back to the wire width, so an Int16 of -2
// leaves as FE FF. std::get throws std::bad_variant_access when the stored alternative does not
// fit the declared type, which means type and value must agree.
void BinaryWriter::scalar(BuiltinType type, const Scalar& s) {
    switch (type) {
        case BuiltinType::Boolean: boolean(std::get<bool>(s)); break;
        case BuiltinType::SByte: i8(static_cast<std::int8_t>(std::get<std::int64_t>(s))); break;
        case BuiltinType::Byte: u8(static_cast<std::uint8_t>(std::get<std::uint64_t>(s))); break;
        case BuiltinType::Int16: i16(static_cast<std::int16_t>(std::get<std::int64_t>(s))); break;
        case BuiltinType::UInt16: u16(static_cast<std::uint16_t>(std::get<std::uint64_t>(s))); break;
        case BuiltinType::Int32: i32(static_cast<std::int32_t>(std::get<std::int64_t>(s))); break;
        case BuiltinType::UInt32:
        case BuiltinType::StatusCode: u32(static_cast<std::uint32_t>(std::get<std::uint64_t>(s))); break;
        case BuiltinType::Int64:
        case BuiltinType::DateTime: i64(std::get<std::int64_t>(s)); break;
        case BuiltinType::UInt64: u64(std::get<std::uint64_t>(s)); break;
        case BuiltinType::Float: f32(static_cast<float>(std::get<double>(s))); break;
        case BuiltinType::Double: f64(std::get<double>(s)); break;
        case BuiltinType::String:
        case BuiltinType::ByteString:
        case BuiltinType::XmlElement: string(std::get<std::string>(s)); break;
        case BuiltinType::Guid: guid(std::get<Guid>(s)); break;
        case BuiltinType::NodeId: node_id(std::get<NodeId>(s)); break;
        case BuiltinType::ExpandedNodeId: expanded_node_id(std::get<ExpandedNodeId>(s)); break;
        case BuiltinType::QualifiedName: qualified_name(std::get<QualifiedName>(s)); break;
        case BuiltinType::LocalizedText: localized_text(std::get<LocalizedText>(s)); break;
        case BuiltinType::ExtensionObject: extension_object(std::get<ExtensionObject>(s)); break;
        case BuiltinType::DataValue: {
            // An empty pointer is written as a default-constructed value, so the element still
            // takes its place and the array count written earlier stays true.
            const auto& p = std::get<std::shared_ptr<DataValue>>(s);
            data_value(p ? *p : DataValue{});
            break;
        }
        case BuiltinType::Variant: {
            const auto& p = std::get<std::shared_ptr<Variant>>(s);
            variant(p ? *p : Variant{});
            break;
        }
        // A zero mask is a complete, empty DiagnosticInfo. The reader keeps nothing of one either,
        // so there is no content to write.
        case BuiltinType::DiagnosticInfo: u8(0); break;
        case BuiltinType::Null: break;
    }
}

void BinaryWriter::variant(const Variant& v) {
    if (v.is_null()) {
        u8(0);
        return;
    }
    std::uint8_t mask = static_cast<std::uint8_t>(v.type());
    if (v.is_array()) mask |= 0x80;
    // Dimensions are announced only for arrays, which matches the reader: it refuses the 0x40 bit
    // on a scalar. An Int32 array {1, 2} without dimensions is 86, then the count 02 00 00 00,
    // then the two elements of four bytes.
    if (v.is_array() && !v.dimensions().empty()) mask |= 0x40;
    u8(mask);
    if (v.is_array()) {
        i32(static_cast<std::int32_t>(v.values().size()));
        for (const auto& s : v.values()) scalar(v.type(), s);
        if (mask & 0x40) {
            i32(static_cast<std::int32_t>(v.dimensions().size()));
            for (auto d : v.dimensions()) i32(d);
        }
    } else if (!v.values().empty()) {
        scalar(v.type(), v.values().front());
    }
}

void BinaryWriter::data_value(const DataValue& v) {
    std::uint8_t mask = 0;
    if (v.has_value) mask |= 0x01;
    if (v.status) mask |= 0x02;
    if (v.source_timestamp) mask |= 0x04;
    if (v.server_timestamp) mask |= 0x08;
    // Picoseconds refine a timestamp, so they are sent only along with one, and zero is left out
    // because an absent field reads as zero refinement.
    if (v.source_timestamp && v.source_picoseconds) mask |= 0x10;
    if (v.server_timestamp && v.server_picoseconds) mask |= 0x20;
    u8(mask);
    if (mask & 0x01) variant(v.value);
    if (mask & 0x02) status(*v.status);
    if (mask & 0x04) datetime(*v.source_timestamp);
    // The fields do not follow the numeric order of their bits: 0x10 comes before 0x08. Sorting
    // these lines by mask value would shift the server timestamp for any peer.
    if (mask & 0x10) u16(v.source_picoseconds);
    if (mask & 0x08) datetime(*v.server_timestamp);
    if (mask & 0x20) u16(v.server_picoseconds);
}

// ---- reader -----------------------------------------------------------------------------

std::string_view BinaryReader::raw(std::size_t n) {
    // Every other read ends up here, so this is the one bounds check they rely on. Comparing n
    // with what is left, instead of adding it to pos_, cannot overflow for a huge n, and on
    // failure the position has not moved.
    if (n > remaining()) fail("faltan " + uint_text(n - remaining()) + " bytes");
    auto out = data_.substr(pos_, n);
    pos_ += n;
    return out;
}

std::uint8_t BinaryReader::u8() { return static_cast<std::uint8_t>(raw(1)[0]); }
std::uint16_t BinaryReader::u16() {
    auto b = raw(2);
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[0]) | (static_cast<std::uint8_t>(b[1]) << 8));
}
std::uint32_t BinaryReader::u32() {
    auto b = raw(4);
    std::uint32_t v = 0;
    // Starts at the most significant byte, which is the last one on the wire: 78 56 34 12 builds
    // up to 0x12345678. The cast to unsigned keeps a char above 0x7F from being sign-extended into
    // the upper bits.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[static_cast<std::size_t>(i)]);
    return v;
}
std::uint64_t BinaryReader::u64() {
    auto b = raw(8);
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[static_cast<std::size_t>(i)]);
    return v;
}
float BinaryReader::f32() {
    const std::uint32_t bits = u32();
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}
double BinaryReader::f64() {
    const std::uint64_t bits = u64();
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

std::string BinaryReader::string() {
    const std::int32_t n = i32();
    // Among negative lengths -1 alone has a meaning, null, and it reads as an empty string like 0
    // does. A positive length is checked by raw() before the string is allocated.
    if (n < -1) fail("longitud de texto negativa");
    if (n <= 0) return {};
    return std::string(raw(static_cast<std::size_t>(n)));
}

std::size_t BinaryReader::array_length(std::size_t min_element_size) {
    const std::int32_t n = i32();
    if (n < -1) fail("longitud de lista negativa");
    if (n <= 0) return 0;
    // Dividing what is left, rather than multiplying the count, avoids overflow. With 20 bytes
    // left and elements of at least 4, a count of 5 passes and 6 is refused. The callers can then
    // reserve the returned count without trusting the sender; a minimum of 0 is treated as 1.
    if (static_cast<std::size_t>(n) > remaining() / (min_element_size ? min_element_size : 1))
        fail("lista de " + int_text(n) + " elementos más larga que el mensaje");
    return static_cast<std::size_t>(n);
}

std::vector<std::string> BinaryReader::string_array() {
    // Four bytes is the smallest String, its length field alone.
    const std::size_t n = array_length(4);
    std::vector<std::string> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(string());
    return out;
}

void BinaryReader::expect_end(const char* what) {
    if (!at_end()) fail(std::string(what) + ": " + uint_text(remaining()) + " bytes de más");
}

Guid BinaryReader::guid() {
    Guid g;
    g.data1 = u32();
    g.data2 = u16();
    g.data3 = u16();
    for (auto& b : g.data4) b = u8();
    return g;
}

NodeId BinaryReader::node_id() {
    const std::uint8_t enc = u8();
    // A plain NodeId has no place for the URI or server index that these bits announce. Ignoring
    // them would leave those fields unread and every later field would be decoded from the wrong
    // offset.
    if (enc & 0xC0) fail("NodeId con marcas de ExpandedNodeId");
    return node_id_body(enc);
}

NodeId BinaryReader::node_id_body(std::uint8_t enc) {
    switch (enc) {
        case 0: return NodeId::numeric(0, u8());
        case 1: {
            // The namespace is read into a local first because C++ does not fix the order in which
            // function arguments are evaluated; with both reads inside the call, the id could be
            // taken before the namespace. The cases below do the same.
            const std::uint8_t ns = u8();
            return NodeId::numeric(ns, u16());
        }
        case 2: {
            const std::uint16_t ns = u16();
            return NodeId::numeric(ns, u32());
        }
        case 3: {
            const std::uint16_t ns = u16();
            return NodeId::string(ns, string());
        }
        case 4: {
            const std::uint16_t ns = u16();
            return NodeId::guid(ns, guid());
        }
        case 5: {
            const std::uint16_t ns = u16();
            return NodeId::opaque(ns, string());
        }
        default: fail("codificación de NodeId desconocida " + uint_text(enc));
    }
}

ExpandedNodeId BinaryReader::expanded_node_id() {
    const std::uint8_t flags = u8();
    ExpandedNodeId out;
    // Expects the encoding without its flag bits, since node_id_body() compares the whole byte and
    // would reject 0x80 or 0x40.
    out.node = node_id_body(flags & 0x3F);
    if (flags & 0x80) out.namespace_uri = string();
    if (flags & 0x40) out.server_index = u32();
    return out;
}

QualifiedName BinaryReader::qualified_name() {
    QualifiedName q;
    q.ns = u16();
    q.name = string();
    return q;
}

LocalizedText BinaryReader::localized_text() {
    LocalizedText t;
    const std::uint8_t mask = u8();
    if (mask & 0x01) t.locale = string();
    if (mask & 0x02) t.text = string();
    return t;
}

ExtensionObject BinaryReader::extension_object() {
    ExtensionObject e;
    e.type_id = node_id();
    const std::uint8_t enc = u8();
    // Checked before the cast, so that the enum never holds a value without a name. The body stays
    // as raw bytes; interpreting it by type_id is left to the caller.
    if (enc > 2) fail("codificación de ExtensionObject desconocida " + uint_text(enc));
    e.encoding = static_cast<ExtensionObject::Encoding>(enc);
    if (enc != 0) e.body = string();
    return e;
}

// Counterpart of the writer's scalar(): it widens each value to the alternative the writer expects
// to find there, so a decoded Scalar can be encoded again under the same type.
Scalar BinaryReader::scalar(BuiltinType type) {
    switch (type) {
        case BuiltinType::Boolean: return boolean();
        case BuiltinType::SByte: return static_cast<std::int64_t>(i8());
        case BuiltinType::Byte: return static_cast<std::uint64_t>(u8());
        case BuiltinType::Int16: return static_cast<std::int64_t>(i16());
        case BuiltinType::UInt16: return static_cast<std::uint64_t>(u16());
        case BuiltinType::Int32: return static_cast<std::int64_t>(i32());
        case BuiltinType::UInt32:
        case BuiltinType::StatusCode: return static_cast<std::uint64_t>(u32());
        case BuiltinType::Int64:
        case BuiltinType::DateTime: return i64();
        case BuiltinType::UInt64: return u64();
        case BuiltinType::Float: return static_cast<double>(f32());
        case BuiltinType::Double: return f64();
        case BuiltinType::String:
        case BuiltinType::ByteString:
        case BuiltinType::XmlElement: return string();
        case BuiltinType::Guid: return guid();
        case BuiltinType::NodeId: return node_id();
        case BuiltinType::ExpandedNodeId: return expanded_node_id();
        case BuiltinType::QualifiedName: return qualified_name();
        case BuiltinType::LocalizedText: return localized_text();
        case BuiltinType::ExtensionObject: return extension_object();
        case BuiltinType::DataValue: return std::make_shared<DataValue>(data_value());
        case BuiltinType::Variant: return std::make_shared<Variant>(variant());
        // Reads past the structure to keep the position right for the next element and leaves an
        // empty placeholder, so the array keeps its count.
        case BuiltinType::DiagnosticInfo: skip_diagnostic_info(); return std::monostate{};
        case BuiltinType::Null: return std::monostate{};
    }
    fail("tipo desconocido");
}

Variant BinaryReader::variant() {
    DepthGuard guard(depth_);
    const std::uint8_t mask = u8();
    const std::uint8_t type_id = mask & 0x3F;
    // The low six bits can express ids up to 63, more than the enum names, so the range is checked
    // before the cast.
    if (type_id > static_cast<std::uint8_t>(BuiltinType::DiagnosticInfo))
        fail("tipo de Variant desconocido " + uint_text(type_id));
    const auto type = static_cast<BuiltinType>(type_id);
    if (type == BuiltinType::Null) {
        if (mask & 0x80) array_length();  // a typeless array carries no elements we can read
        return Variant();
    }
    if (!(mask & 0x80)) {
        if (mask & 0x40) fail("dimensiones en un Variant escalar");
        return Variant::scalar(type, scalar(type));
    }
    // For an array of Double with 100 bytes left, a count of 13 is already refused, because 13 × 8
    // exceeds 100. The reserve below is thus bounded by the size of the message.
    const std::size_t n = array_length(min_scalar_size(type));
    std::vector<Scalar> values;
    values.reserve(n);
    for (std::size_t i = 0; i < n; ++i) values.push_back(scalar(type));
    Variant v = Variant::array(type, std::move(values));
    if (mask & 0x40) {
        const std::size_t d = array_length(4);
        std::vector<std::int32_t> dims;
        dims.reserve(d);
        for (std::size_t i = 0; i < d; ++i) dims.push_back(i32());
        v.set_dimensions(std::move(dims));
    }
    return v;
}

DataValue BinaryReader::data_value() {
    DepthGuard guard(depth_);
    DataValue v;
    const std::uint8_t mask = u8();
    // Unknown bits would announce fields of unknown length, after which the position could no
    // longer be trusted, so they are an error rather than ignored.
    if (mask & 0xC0) fail("marcas desconocidas en DataValue");
    if (mask & 0x01) {
        v.value = variant();
        v.has_value = true;
    }
    if (mask & 0x02) v.status = status();
    if (mask & 0x04) v.source_timestamp = datetime();
    if (mask & 0x10) v.source_picoseconds = u16();
    if (mask & 0x08) v.server_timestamp = datetime();
    if (mask & 0x20) v.server_picoseconds = u16();
    return v;
}

void BinaryReader::skip_diagnostic_info() {
    DepthGuard guard(depth_);
    const std::uint8_t mask = u8();
    if (mask & 0x01) i32();
    if (mask & 0x02) i32();
    if (mask & 0x08) i32();
    if (mask & 0x04) i32();
    if (mask & 0x10) string();
    if (mask & 0x20) status();
    // The inner structure comes last, so the recursion simply continues from the current position;
    // the guard above counts each level.
    if (mask & 0x40) skip_diagnostic_info();
}

}  // namespace orva::opcua
