// UA Binary encoding of the built-in types: a writer that appends to a byte string and a
// bounded reader that raises DecodeError on anything truncated, oversized or unknown.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/opcua/ua_types.h"

namespace orva::opcua {

// Nesting depth allowed for Variant / DataValue / DiagnosticInfo inside each other.
constexpr int kMaxNestingDepth = 16;

class BinaryWriter {
public:
    const std::string& bytes() const { return out_; }
    std::string take() { return std::move(out_); }
    std::size_t size() const { return out_.size(); }

    void boolean(bool v) { u8(v ? 1 : 0); }
    void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
    void i8(std::int8_t v) { u8(static_cast<std::uint8_t>(v)); }
    void u16(std::uint16_t v);
    void i16(std::int16_t v) { u16(static_cast<std::uint16_t>(v)); }
    void u32(std::uint32_t v);
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void u64(std::uint64_t v);
    void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
    void f32(float v);
    void f64(double v);
    void string(std::string_view v);  // also ByteString and XmlElement
    void null_string() { i32(-1); }
    void raw(std::string_view v) { out_.append(v.data(), v.size()); }
    void datetime(DateTime v) { i64(v); }
    void guid(const Guid& v);
    void node_id(const NodeId& v);
    void expanded_node_id(const ExpandedNodeId& v);
    void status(StatusCode v) { u32(v); }
    void qualified_name(const QualifiedName& v);
    void localized_text(const LocalizedText& v);
    void extension_object(const ExtensionObject& v);
    void variant(const Variant& v);
    void data_value(const DataValue& v);
    // An extension object with a binary body: encoding id, then the body's length and bytes.
    void extension_object_binary(std::uint32_t encoding_id, const std::string& body);
    void string_array(const std::vector<std::string>& v);
    void patch_u32(std::size_t offset, std::uint32_t v);

private:
    void scalar(BuiltinType type, const Scalar& s);
    std::string out_;
};

class BinaryReader {
public:
    // The reader keeps a view: the bytes must outlive it.
    explicit BinaryReader(std::string_view bytes) : data_(bytes) {}
    explicit BinaryReader(std::string&&) = delete;

    std::size_t remaining() const { return data_.size() - pos_; }
    std::size_t position() const { return pos_; }
    bool at_end() const { return pos_ == data_.size(); }
    std::string_view rest() const { return data_.substr(pos_); }

    bool boolean() { return u8() != 0; }
    std::uint8_t u8();
    std::int8_t i8() { return static_cast<std::int8_t>(u8()); }
    std::uint16_t u16();
    std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
    std::uint32_t u32();
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::uint64_t u64();
    std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
    float f32();
    double f64();
    std::string string();  // null (-1) reads as ""
    std::string_view raw(std::size_t n);
    void skip(std::size_t n) { raw(n); }
    DateTime datetime() { return i64(); }
    Guid guid();
    NodeId node_id();
    ExpandedNodeId expanded_node_id();
    StatusCode status() { return u32(); }
    QualifiedName qualified_name();
    LocalizedText localized_text();
    ExtensionObject extension_object();
    Variant variant();
    DataValue data_value();
    void skip_diagnostic_info();
    std::vector<std::string> string_array();
    // Array length: -1 (null) reads as 0; a length that cannot fit in what is left (each
    // element takes at least `min_element_size` bytes) raises DecodeError.
    std::size_t array_length(std::size_t min_element_size = 1);
    // Fails when bytes are left over.
    void expect_end(const char* what);

private:
    Scalar scalar(BuiltinType type);
    NodeId node_id_body(std::uint8_t encoding);
    std::string_view data_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

}  // namespace orva::opcua
