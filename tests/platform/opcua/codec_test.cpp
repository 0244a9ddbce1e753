// UA Binary codec and value types:
// - node-id text forms parse and print back the same; bad texts raise ValueError;
// - every built-in scalar and arrays survive encode → decode; DataValue masks and timestamps;
// - known byte layouts (node-id short forms, Variant array with dimensions);
// - range checks instead of silent wrap-around; the automatic type of a write;
// - truncated, oversized, deeply nested and unknown encodings raise DecodeError, never crash;
// - status names and DateTime ISO text.
#include <gtest/gtest.h>

#include "platform/opcua/binary_codec.h"
#include "platform/opcua/services.h"

namespace orva::opcua {
namespace {

// Gives two lowercase digits per byte. The loop variable is unsigned so that a byte such as 0xC4
// indexes the table at 12 and then 4; as a negative char it would index before the table.
std::string hex(const std::string& bytes) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

TEST(NodeIdText, ParsesAndPrintsTheStandardForms) {
    struct Case {
        const char* text;
        NodeId::Kind kind;
        int ns;
    };
    const Case cases[] = {
        {"i=2258", NodeId::Kind::Numeric, 0},
        {"ns=2;s=Linea1.Y20_OPEN", NodeId::Kind::String, 2},
        {"ns=2;s=a;b=c", NodeId::Kind::String, 2},  // the string id keeps its ';'
        {"ns=1;g=72962B91-FA75-4AE6-8D28-B404DC7DAF63", NodeId::Kind::Guid, 1},
        {"ns=1;b=AAEC/w==", NodeId::Kind::Opaque, 1},
        {"ns=65535;i=4294967295", NodeId::Kind::Numeric, 65535},
        {"s=Sin.Espacio", NodeId::Kind::String, 0},
    };
    // The printed text must equal the input, so this table can hold only texts already in the
    // printed form; inputs that print differently are checked after the loop.
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.text);
        const NodeId n = NodeId::parse(tc.text);
        EXPECT_EQ(n.kind(), tc.kind);
        EXPECT_EQ(n.namespace_index(), tc.ns);
        EXPECT_EQ(n.to_string(), tc.text);
    }
    // Namespace 0 is accepted but left out when printing, and GUID digits are printed in upper
    // case.
    EXPECT_EQ(NodeId::parse("ns=0;i=85").to_string(), "i=85");
    EXPECT_EQ(NodeId::parse("ns=1;g=72962b91-fa75-4ae6-8d28-b404dc7daf63").to_string(),
              "ns=1;g=72962B91-FA75-4AE6-8D28-B404DC7DAF63");
}

TEST(NodeIdText, BadTextsRaiseValueError) {
    // Several entries sit just outside a rule: 4294967296 is one past UInt32, 70000 does not fit a
    // 16-bit namespace, " i=1" shows that spaces are not trimmed, and "I=5" that the prefix is
    // case-sensitive.
    const char* bad[] = {"", "i=", "i=abc", "i=-1", "i=4294967296", "ns=70000;i=1", "ns=2;", "ns=2",
                         "ns=x;i=1", "x=1", "s=", "ns=1;g=1234", "ns=1;g=72962B91-FA75-4AE6-8D28-B404DC7DAF6Z",
                         "ns=1;b=***", "ns=1;b=", " i=1", "I=5"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_THROW(NodeId::parse(text), ValueError);
    }
}

TEST(Codec, NodeIdUsesTheShortestBinaryForm) {
    struct Case {
        NodeId id;
        const char* bytes;
    };
    // The first byte picks the form. 85 fits one byte in namespace 0 (00 55); 1000 is 0x03E8,
    // written low byte first after a one-byte namespace (01 02 e803). Namespace 300 does not fit
    // one byte, so form 02 takes two bytes for it and four for the id. A string has form 03 with a
    // four-byte length before its text.
    const Case cases[] = {
        {NodeId::numeric(0, 85), "0055"},
        {NodeId::numeric(2, 1000), "0102e803"},
        {NodeId::numeric(300, 70000), "022c0170110100"},
        {NodeId::string(2, "ab"), "030200020000006162"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.bytes);
        BinaryWriter w;
        w.node_id(tc.id);
        EXPECT_EQ(hex(w.bytes()), tc.bytes);
        BinaryReader r(w.bytes());
        EXPECT_EQ(r.node_id(), tc.id);
        // Comparing ids alone would miss a reader that leaves bytes behind, which would shift
        // every field after it.
        EXPECT_TRUE(r.at_end());
    }
}

TEST(Codec, EveryBuiltInScalarRoundTrips) {
    struct Case {
        BuiltinType type;
        Json value;
    };
    // Integers sit at a limit of their type, where a wrong width or sign shows. Texts are in the
    // form to_json() prints, because the result is compared with this same value; 0.25 is exact in
    // a Float, so that comparison holds too.
    const Case cases[] = {
        {BuiltinType::Boolean, false},
        {BuiltinType::SByte, -128},
        {BuiltinType::Byte, 255},
        {BuiltinType::Int16, -32768},
        {BuiltinType::UInt16, 65535},
        {BuiltinType::Int32, 2147483647},
        {BuiltinType::UInt32, 4294967295u},
        {BuiltinType::Int64, -9223372036854775807LL - 1},
        {BuiltinType::UInt64, 18446744073709551615ull},
        {BuiltinType::Float, 0.25},
        {BuiltinType::Double, -1e-300},
        {BuiltinType::String, "ñandú"},
        {BuiltinType::DateTime, "1999-12-31T23:59:59.500000+00:00"},
        {BuiltinType::Guid, "72962B91-FA75-4AE6-8D28-B404DC7DAF63"},
        {BuiltinType::ByteString, "AP8="},
        {BuiltinType::XmlElement, "<x/>"},
        {BuiltinType::NodeId, "ns=4;s=Q"},
        {BuiltinType::StatusCode, 2147483648u},
        {BuiltinType::QualifiedName, "3:Nombre"},
        {BuiltinType::LocalizedText, "hola"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(builtin_type_name(tc.type));
        DataValue dv;
        dv.value = Variant::from_json(tc.value, tc.type);
        dv.has_value = true;
        dv.status = 0x00300000;  // GoodClamped
        // The two timestamps differ by almost a second, so the timestamp_iso() check below proves
        // that it reports the source time and not the server time.
        dv.source_timestamp = *parse_datetime_iso("2024-01-02T03:04:05.000006Z");
        dv.server_picoseconds = 7;
        dv.server_timestamp = *parse_datetime_iso("2024-01-02T03:04:06Z");
        BinaryWriter w;
        w.data_value(dv);
        BinaryReader r(w.bytes());
        const DataValue back = r.data_value();
        EXPECT_TRUE(r.at_end());
        EXPECT_EQ(back.value, dv.value);
        EXPECT_EQ(back.value.to_json(), tc.value);
        EXPECT_EQ(back.status, dv.status);
        // Good covers every code whose top two bits are zero, not just 0, so a clamped value still
        // counts as good.
        EXPECT_TRUE(back.good());
        EXPECT_EQ(back.server_picoseconds, 7);
        EXPECT_EQ(back.timestamp_iso(), "2024-01-02T03:04:05.000006+00:00");
    }
}

TEST(Codec, ArraysCarryTheirDimensions) {
    Variant v = Variant::from_json(Json{1, 2, 3, 4}, BuiltinType::Int16);
    v.set_dimensions({2, 2});
    BinaryWriter w;
    w.variant(v);
    // 0xc4 is 0x80 (array) plus 0x40 (dimensions) plus type 4, Int16. Then come the count 4, the
    // elements 1 to 4 in two bytes each, the dimension count 2 and the dimensions 2 and 2: 25
    // bytes in all.
    EXPECT_EQ(hex(w.bytes()), "c4040000000100020003000400020000000200000002000000");
    // The cut falls in the last dimension, after all four elements, so a reader that stopped at
    // the elements would wrongly succeed.
    const std::string short_bytes = w.bytes().substr(0, w.size() - 1);
    BinaryReader short_by_one(short_bytes);
    EXPECT_THROW(short_by_one.variant(), DecodeError);
    BinaryReader full(w.bytes());
    const Variant back = full.variant();
    EXPECT_EQ(back.dimensions(), (std::vector<std::int32_t>{2, 2}));
    // JSON stays a flat list; the 2 x 2 shape is kept only in dimensions().
    EXPECT_EQ(back.to_json(), (Json{1, 2, 3, 4}));
}

TEST(Codec, EmptyDataValueMeansGoodWithoutTimestamps) {
    // The count constructor is needed because a "\0" literal would convert to an empty string. A
    // zero mask says that no field follows, so one byte is the whole value.
    const std::string empty_mask(1, '\0');
    BinaryReader r(empty_mask);
    const DataValue v = r.data_value();
    EXPECT_TRUE(v.good());
    EXPECT_FALSE(v.has_value);
    EXPECT_EQ(v.timestamp_iso(), "");
}

TEST(VariantValues, RangeIsCheckedInsteadOfWrapping) {
    struct Case {
        BuiltinType type;
        Json value;
        bool ok;
    };
    // Conversion must keep the value exactly or refuse: 12.0 is whole and fits Int32, while 12.7
    // would lose its fraction. 18446744073709551615 would wrap to -1 in Int64, and 1e39 is above
    // the Float maximum of about 3.4e38. Boolean takes the number 1, but Double does not take
    // true.
    const Case cases[] = {
        {BuiltinType::Int16, 40000, false},   {BuiltinType::Int16, -32768, true},
        {BuiltinType::Byte, -1, false},       {BuiltinType::Byte, 255, true},
        {BuiltinType::UInt32, 4294967296LL, false},
        {BuiltinType::Int64, 18446744073709551615ull, false},
        {BuiltinType::Int32, 12.0, true},     {BuiltinType::Int32, 12.7, false},
        {BuiltinType::Float, 1e39, false},    {BuiltinType::Float, 3.0e38, true},
        {BuiltinType::Boolean, 1, true},      {BuiltinType::Int32, "12", false},
        {BuiltinType::Double, true, false},   {BuiltinType::String, 5, false},
        {BuiltinType::DateTime, "ayer", false},
        {BuiltinType::ExtensionObject, "x", false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(std::string(builtin_type_name(tc.type)) + " " + tc.value.dump());
        if (tc.ok) {
            EXPECT_NO_THROW(Variant::from_json(tc.value, tc.type));
        } else {
            EXPECT_THROW(Variant::from_json(tc.value, tc.type), ValueError);
        }
    }
}

TEST(VariantValues, AutomaticTypeOfAWrite) {
    EXPECT_EQ(Variant::from_json_auto(true).type(), BuiltinType::Boolean);
    EXPECT_EQ(Variant::from_json_auto(7).type(), BuiltinType::Int32);
    // Integers get the first type that holds them: -3000000000 is below the Int32 minimum of
    // -2147483648, and the next value, 10^19, is above the Int64 maximum of about 9.22 x 10^18.
    EXPECT_EQ(Variant::from_json_auto(-3000000000LL).type(), BuiltinType::Int64);
    EXPECT_EQ(Variant::from_json_auto(10000000000000000000ull).type(), BuiltinType::UInt64);
    EXPECT_EQ(Variant::from_json_auto(1.5).type(), BuiltinType::Double);
    EXPECT_EQ(Variant::from_json_auto("x").type(), BuiltinType::String);
    // An array takes its type from its elements by the same rules.
    EXPECT_EQ(Variant::from_json_auto(Json{1, 2}).type(), BuiltinType::Int32);
}

TEST(Codec, MalformedInputRaisesDecodeError) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    // The explicit lengths here and below keep embedded zero bytes, at which a plain literal would
    // end. This count must be refused as a DecodeError; an allocation failure from trusting it
    // would fail the test.
    const std::string huge_array = std::string("\x86\xff\xff\xff\x7f", 5);  // Int32 array of 2^31-1
    std::string deep;
    for (int i = 0; i < 100; ++i) deep += '\x18';  // Variant in Variant in …
    // The low six bits of the first byte are the type, so 0x46 is Int32 with the dimensions bit
    // but no array bit. The string length is -2, because -1 is the valid encoding of a null
    // string.
    const Case cases[] = {
        {"unknown variant type", std::string("\x1f", 1)},
        {"unknown node-id encoding", std::string("\x11\x07", 2)},
        {"unknown extension-object body", std::string("\x16\x00\x00\x03", 4)},
        {"array longer than the message", huge_array},
        {"negative string length", std::string("\x0c\xfe\xff\xff\xff", 5)},
        {"nesting too deep", deep},
        {"scalar with dimensions", std::string("\x46\x01\x00\x00\x00", 5)},
        {"truncated double", std::string("\x0b\x00\x00", 3)},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        BinaryReader r(tc.bytes);
        EXPECT_THROW(r.variant(), DecodeError);
    }
}

TEST(Codec, EveryTruncationOfAReadResponseFailsCleanly) {
    BinaryWriter w;
    // The response header is written by hand in wire order: type id, timestamp, request handle,
    // service result, empty diagnostics mask, null string table and an empty additional header.
    // The result count follows.
    w.node_id(NodeId::numeric(0, encoding::ReadResponse));
    w.datetime(1);
    w.u32(7);
    w.status(0);
    w.u8(0);
    w.i32(-1);
    w.node_id(NodeId());
    w.u8(0);
    w.i32(2);
    DataValue a;
    a.value = Variant::from_json(Json{"uno", "dos"}, BuiltinType::String);
    a.has_value = true;
    a.source_timestamp = 5;
    w.data_value(a);
    DataValue b;
    // This item has a bad status and no value; one failed node still counts as a result and does
    // not fail the whole read.
    b.status = status::BadNodeIdUnknown;
    w.data_value(b);
    w.i32(0);
    const std::string full = w.bytes();
    // The whole message must decode first, otherwise the failures below could come from a badly
    // built message and not from the cut.
    ASSERT_EQ(decode_read_response(full, 2).size(), 2u);
    EXPECT_EQ(decode_any_response(full), encoding::ReadResponse);
    // Covers each proper prefix, from no bytes to all but the last one.
    for (std::size_t n = 0; n < full.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_THROW(decode_read_response(full.substr(0, n), 2), DecodeError);
    }
    EXPECT_THROW(decode_read_response(full, 3), DecodeError);  // count must match the request
}

TEST(Codec, ServiceFaultBecomesStatusError) {
    BinaryWriter w;
    // A fault is a response header with nothing after it. The read decoder must recognise the type
    // id and throw the header's service result instead of looking for results.
    w.node_id(NodeId::numeric(0, encoding::ServiceFault));
    w.datetime(0);
    w.u32(1);
    w.status(status::BadSessionIdInvalid);
    w.u8(0);
    w.i32(0);
    w.node_id(NodeId());
    w.u8(0);
    try {
        decode_read_response(w.bytes(), 1);
        FAIL();
    } catch (const StatusError& e) {
        EXPECT_EQ(e.code(), status::BadSessionIdInvalid);
        EXPECT_STREQ(e.what(), "OPC UA Read: BadSessionIdInvalid (0x80250000)");
    }
}

TEST(StatusCodes, NamesAndSeverity) {
    EXPECT_EQ(status_text(0x80340000), "BadNodeIdUnknown (0x80340000)");
    EXPECT_EQ(status_text(0x00000000), "Good (0x00000000)");
    EXPECT_EQ(status_text(0x803B0000), "BadNotWritable (0x803B0000)");
    EXPECT_EQ(status_text(0x80AE0000), "BadConnectionClosed (0x80AE0000)");
    EXPECT_EQ(status_text(0x80340400), "BadNodeIdUnknown (0x80340400)");  // info bits ignored
    // Codes without a known name fall back to their severity, the top two bits: 10 is Bad and 01
    // is Uncertain.
    EXPECT_EQ(status_text(0x80FF0000), "Bad (0x80FF0000)");
    EXPECT_EQ(status_text(0x40FF0000), "Uncertain (0x40FF0000)");
    EXPECT_TRUE(is_good(0x00300000));
    EXPECT_TRUE(is_uncertain(0x40920000));
    EXPECT_FALSE(is_good(0x40920000));
    EXPECT_TRUE(is_bad(0x800A0000));
}

TEST(DateTimeText, IsoTextAndTicks) {
    EXPECT_EQ(parse_datetime_iso("1601-01-01T00:00:00Z"), 0);
    // Ticks are 100 ns counted from 1601: 11644473600 seconds up to 1970, times 10^7.
    EXPECT_EQ(parse_datetime_iso("1970-01-01T00:00:00+00:00"), 116444736000000000LL);
    EXPECT_EQ(parse_datetime_iso("1970-01-01T01:00:00+01:00"), 116444736000000000LL);
    // 15 ticks are 1.5 microseconds, and the text cuts this to 1 instead of rounding to 2.
    EXPECT_EQ(datetime_iso(116444736000000000LL + 15), "1970-01-01T00:00:00.000001+00:00");
    // A text without an offset is read as UTC.
    EXPECT_EQ(datetime_iso(*parse_datetime_iso("2024-02-29T12:30:00")), "2024-02-29T12:30:00+00:00");
    // Ticks before 1601 are held at the epoch.
    EXPECT_EQ(datetime_iso(-5), "1601-01-01T00:00:00+00:00");
    EXPECT_FALSE(datetime_iso(INT64_MAX).empty());  // capped, no overflow
    EXPECT_FALSE(parse_datetime_iso("2024-13-01T00:00:00Z"));
    EXPECT_FALSE(parse_datetime_iso("2024-01-01"));
    EXPECT_FALSE(parse_datetime_iso("2024-01-01T00:00:00Zjunk"));
}

}  // namespace
}  // namespace orva::opcua
