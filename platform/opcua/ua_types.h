// OPC UA values as the client hands them out: node ids (with their standard text form),
// the other built-in structured types, Variant, DataValue and the errors of the layer.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/errors.h"
#include "core/base/json.h"
#include "platform/opcua/status_codes.h"

namespace orva::opcua {

// Built-in type ids of the binary encoding (Variant type byte, DataType ids i=1 … i=25).
enum class BuiltinType : std::uint8_t {
    Null = 0, Boolean = 1, SByte = 2, Byte = 3, Int16 = 4, UInt16 = 5, Int32 = 6, UInt32 = 7,
    Int64 = 8, UInt64 = 9, Float = 10, Double = 11, String = 12, DateTime = 13, Guid = 14,
    ByteString = 15, XmlElement = 16, NodeId = 17, ExpandedNodeId = 18, StatusCode = 19,
    QualifiedName = 20, LocalizedText = 21, ExtensionObject = 22, DataValue = 23, Variant = 24,
    DiagnosticInfo = 25,
};
// "Boolean", "Int16", …, "Null"; "" for a number outside 0 … 25.
const char* builtin_type_name(BuiltinType type);

// A failure the server reported as a status code (service fault or bad item result).
class StatusError : public Error {
public:
    StatusError(const std::string& message, StatusCode code) : Error(message), code_(code) {}
    StatusCode code() const { return code_; }
private:
    StatusCode code_;
};

// A frame or message that cannot be decoded.
class DecodeError : public ProtocolError { using ProtocolError::ProtocolError; };

struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};
    // "72962B91-FA75-4AE6-8D28-B404DC7DAF63" (upper-case hex).
    std::string to_string() const;
    // 8-4-4-4-12 hex digits, either case; nullopt otherwise.
    static std::optional<Guid> parse(std::string_view text);
    bool operator==(const Guid& o) const;
    bool operator<(const Guid& o) const;
};

class NodeId {
public:
    enum class Kind : std::uint8_t { Numeric, String, Guid, Opaque };
    NodeId() = default;
    static NodeId numeric(std::uint16_t ns, std::uint32_t id);
    static NodeId string(std::uint16_t ns, std::string id);
    static NodeId guid(std::uint16_t ns, const Guid& id);
    static NodeId opaque(std::uint16_t ns, std::string bytes);

    // "ns=2;s=Name", "i=2258", "ns=1;g=…", "ns=1;b=<Base64>"; raises ValueError with a
    // Spanish message on any other text.
    static NodeId parse(std::string_view text);
    // The standard text form; namespace 0 without "ns=".
    std::string to_string() const;

    Kind kind() const { return kind_; }
    std::uint16_t namespace_index() const { return ns_; }
    std::uint32_t numeric_id() const { return numeric_; }
    const std::string& text_id() const { return text_; }  // string id or opaque bytes
    const Guid& guid_id() const { return guid_; }
    bool is_null() const { return ns_ == 0 && kind_ == Kind::Numeric && numeric_ == 0; }

    bool operator==(const NodeId& o) const;
    bool operator!=(const NodeId& o) const { return !(*this == o); }
    bool operator<(const NodeId& o) const;

private:
    std::uint16_t ns_ = 0;
    Kind kind_ = Kind::Numeric;
    std::uint32_t numeric_ = 0;
    std::string text_;
    Guid guid_;
};

struct ExpandedNodeId {
    NodeId node;
    std::string namespace_uri;
    std::uint32_t server_index = 0;
    // The node's text form, prefixed "svr=N;" and "nsu=URI;" when those are set.
    std::string to_string() const;
    bool operator==(const ExpandedNodeId& o) const {
        return node == o.node && namespace_uri == o.namespace_uri && server_index == o.server_index;
    }
};

struct QualifiedName {
    std::uint16_t ns = 0;
    std::string name;
    bool operator==(const QualifiedName& o) const { return ns == o.ns && name == o.name; }
};

struct LocalizedText {
    std::string locale;
    std::string text;
    bool operator==(const LocalizedText& o) const { return locale == o.locale && text == o.text; }
};

// A structure the layer does not decode: its encoding id and raw body.
struct ExtensionObject {
    enum class Encoding : std::uint8_t { None = 0, Binary = 1, Xml = 2 };
    NodeId type_id;
    Encoding encoding = Encoding::None;
    std::string body;
    bool operator==(const ExtensionObject& o) const {
        return type_id == o.type_id && encoding == o.encoding && body == o.body;
    }
};

// DateTime: 100 ns ticks since 1601-01-01 UTC; 0 is "no time".
using DateTime = std::int64_t;
DateTime datetime_now();
// "YYYY-MM-DDTHH:MM:SS.ffffff+00:00" (microseconds; fraction left out when zero); times
// at or before 1601 read as 1601-01-01, times beyond the system clock's range are capped.
std::string datetime_iso(DateTime ticks);
// ISO 8601 text with "Z", "+00:00" or no zone (UTC); nullopt when it is not one.
std::optional<DateTime> parse_datetime_iso(std::string_view text);

struct DataValue;
class Variant;

// One element of a Variant. The Variant's type says how to read it:
//   Boolean → bool; SByte, Int16, Int32, Int64, DateTime → int64_t;
//   Byte, UInt16, UInt32, UInt64, StatusCode → uint64_t; Float, Double → double;
//   String, ByteString, XmlElement → std::string (bytes); the structured types → their struct;
//   DataValue, Variant → shared_ptr; DiagnosticInfo → monostate (decoded and dropped).
using Scalar = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string,
                            Guid, NodeId, ExpandedNodeId, QualifiedName, LocalizedText,
                            ExtensionObject, std::shared_ptr<DataValue>, std::shared_ptr<Variant>>;

class Variant {
public:
    Variant() = default;
    // A scalar or an array of one built-in type; integer and float values are range-checked
    // for that type (ValueError in Spanish), so nothing wraps around silently.
    static Variant scalar(BuiltinType type, Scalar value);
    static Variant array(BuiltinType type, std::vector<Scalar> values);

    // From a tag value of the given type: bool, whole numbers (a real only when whole),
    // reals, text; DateTime from ISO text, ByteString from Base64, Guid/NodeId from text;
    // a JSON array gives an array. Raises ValueError when the value does not fit the type.
    static Variant from_json(const Json& value, BuiltinType type);
    // The type a write without a known data type uses: bool → Boolean, an integer → Int32
    // when it fits, else Int64 (UInt64 above that); a real → Double; text → String.
    static Variant from_json_auto(const Json& value);

    BuiltinType type() const { return type_; }
    bool is_array() const { return array_; }
    bool is_null() const { return type_ == BuiltinType::Null; }
    const std::vector<Scalar>& values() const { return values_; }
    const std::vector<std::int32_t>& dimensions() const { return dimensions_; }
    void set_dimensions(std::vector<std::int32_t> dims) { dimensions_ = std::move(dims); }

    // Tag value: bool, numbers, text (String, LocalizedText text, XmlElement), ISO text
    // (DateTime), text forms (Guid, NodeId, ExpandedNodeId), the code number (StatusCode), "ns:name"
    // (QualifiedName), Base64 (ByteString), arrays as JSON arrays; ExtensionObject, DataValue,
    // Variant and DiagnosticInfo as null.
    Json to_json() const;

    bool operator==(const Variant& o) const;

private:
    BuiltinType type_ = BuiltinType::Null;
    bool array_ = false;
    std::vector<Scalar> values_;
    std::vector<std::int32_t> dimensions_;
};

struct DataValue {
    Variant value;
    bool has_value = false;
    std::optional<StatusCode> status;  // absent means Good
    std::optional<DateTime> source_timestamp;
    std::optional<DateTime> server_timestamp;
    std::uint16_t source_picoseconds = 0;
    std::uint16_t server_picoseconds = 0;

    StatusCode status_code() const { return status.value_or(status::Good); }
    bool good() const { return is_good(status_code()); }
    // The source timestamp, else the server one, as ISO text; "" without either.
    std::string timestamp_iso() const;
};

// Attribute ids (UA Part 6 attribute table).
namespace attribute {
constexpr std::uint32_t NodeClass = 2;
constexpr std::uint32_t BrowseName = 3;
constexpr std::uint32_t DisplayName = 4;
constexpr std::uint32_t Value = 13;
constexpr std::uint32_t DataType = 14;
constexpr std::uint32_t AccessLevel = 17;
constexpr std::uint32_t UserAccessLevel = 18;
}  // namespace attribute

// AccessLevel / UserAccessLevel flags.
namespace access {
constexpr std::uint8_t CurrentRead = 0x01;
constexpr std::uint8_t CurrentWrite = 0x02;
}  // namespace access

// Well-known node ids of namespace 0.
namespace ids {
constexpr std::uint32_t ObjectsFolder = 85;
constexpr std::uint32_t ServerStatusState = 2259;
// Server.ServerCapabilities.OperationLimits.*
constexpr std::uint32_t MaxNodesPerRead = 11705;
constexpr std::uint32_t MaxNodesPerWrite = 11707;
constexpr std::uint32_t MaxNodesPerBrowse = 11710;
constexpr std::uint32_t HierarchicalReferences = 33;
constexpr std::uint32_t HasSubtype = 45;
constexpr std::uint32_t BaseDataType = 24;
constexpr std::uint32_t Enumeration = 29;
}  // namespace ids

}  // namespace orva::opcua
