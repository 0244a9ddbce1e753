// CIP codecs against byte vectors worked out from the public EtherNet/IP and Logix data
// access references:
//  - symbolic tag paths (members, program scope, array elements), refused tag names;
//  - port segments of routes (slot, text address, large port), logical paths;
//  - RegisterSession, SendRRData, Read Tag, Unconnected Send and Multiple Service frames;
//  - value encoding with range checks, and decoding;
//  - truncated, oversized and garbled replies raising ProtocolError, status texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "core/base/errors.h"
#include "platform/cip/byte_io.h"
#include "platform/cip/cip_frames.h"
#include "platform/cip/cip_status.h"
#include "platform/cip/cip_types.h"
#include "platform/cip/epath.h"

using namespace orva;
using namespace orva::cip;

namespace {

// "91 0A 54 ..." -> bytes
std::string hex(const char* text) {
    // Works in two passes: first keep the hex digits, then turn each pair into a byte, so spaces
    // in a vector are layout only. "91 0A" becomes the digits "910A" and then the two bytes 0x91
    // and 0x0A.
    std::string out;
    std::string digits;
    for (const char* p = text; *p; ++p)
        if (std::isxdigit(static_cast<unsigned char>(*p))) digits.push_back(*p);
    // The bound i + 1 leaves out a single digit at the end, so an odd count never reads past the
    // string.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// The reverse of hex(): bytes to upper-case pairs split by one space. Comparisons pass both sides
// through it, so a mismatch prints as readable bytes and layout differences in a vector do not
// matter.
std::string show(const std::string& bytes) {
    static const char* d = "0123456789ABCDEF";
    std::string out;
    // The unsigned loop variable keeps c >> 4 between 0 and 15; a signed char such as 0x91 would
    // give a negative index into the digit table.
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

}  // namespace

// A name part is 0x91, a length byte, the characters and a zero when the length is odd: "Tag" has
// 3, so one 00 follows. The program prefix and name stay in a single segment of 19 (0x13)
// characters. An index takes the shortest form that holds it: 5 is 28 05, 300 is 29 00 2C 01,
// 70000 is 2A 00 70 11 01 00.
TEST(CipEpath, TagPathsMatchTheirSegments) {
    struct Case {
        const char* name;
        const char* bytes;
    } cases[] = {
        {"TotalCount", "91 0A 54 6F 74 61 6C 43 6F 75 6E 74"},
        {"Tag", "91 03 54 61 67 00"},
        {"Program:MainProgram.Counter",
         "91 13 50 72 6F 67 72 61 6D 3A 4D 61 69 6E 50 72 6F 67 72 61 6D 00 "
         "91 07 43 6F 75 6E 74 65 72 00"},
        {"Tag[5]", "91 03 54 61 67 00 28 05"},
        {"Arr[1,300]", "91 03 41 72 72 00 28 01 29 00 2C 01"},
        {"Big[70000]", "91 03 42 69 67 00 2A 00 70 11 01 00"},
        {"Motor[2].Speed", "91 05 4D 6F 74 6F 72 00 28 02 91 05 53 70 65 65 64 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(show(encode_tag_path(c.name)), show(hex(c.bytes)));
    }
}

TEST(CipEpath, RefusesMalformedTagNames) {
    // The list covers empty parts, unclosed or empty brackets, a leading digit, a space, a colon
    // prefix other than Program, Program after the first part, four indices, a numeric member and
    // text straight after a closing bracket.
    const char* bad[] = {"",        ".a",      "a.",     "a[",       "a[]",        "a[1",
                         "1abc",    "a b",     "Prog:X.y", "a[1,2,3,4]", "a.5",      "a[x]",
                         "a..b",    "Program:", "a.Program:B", "a[1]b"};
    for (const char* name : bad) {
        SCOPED_TRACE(name);
        try {
            encode_tag_path(name);
            // Reached only when the name was taken. The message check also requires the refused
            // name to be quoted unchanged.
            ADD_FAILURE() << "accepted";
        } catch (const InvalidValueError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Nombre de TAG inválido: '") + name + "'");
        }
    }
    // The segment stores the length in one byte, so 255 characters is the longest name part and
    // 256 must be refused, not wrapped to 0.
    EXPECT_THROW(encode_tag_path(std::string(256, 'a')), InvalidValueError);
    EXPECT_NO_THROW(encode_tag_path(std::string(255, 'a')));
}

// A slot hop is the port byte and the slot byte. A text address adds 0x10 to the port, giving 0x12
// for port 2, then a length byte and the text, with a zero after an odd length: 8 characters need
// none, 9 need one. Port 18 does not fit the low four bits, so they hold 15 and the port follows
// as 12 00.
TEST(CipEpath, PortSegmentsAndLogicalPaths) {
    struct Case {
        RouteHop hop;
        const char* bytes;
    } cases[] = {
        {RouteHop::to_slot(1, 0), "01 00"},
        {RouteHop::to_slot(1, 3), "01 03"},
        {RouteHop::to_address(2, "10.0.0.5"), "12 08 31 30 2E 30 2E 30 2E 35"},
        {RouteHop::to_address(2, "10.0.0.50"), "12 09 31 30 2E 30 2E 30 2E 35 30 00"},
        {RouteHop::to_slot(18, 3), "0F 12 00 03"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(show(encode_port_segment(c.hop)), show(hex(c.bytes)));
    }
    // Port 0, a slot above one byte and an empty address have no valid segment, so they must throw
    // instead of being cut to fit.
    EXPECT_THROW(encode_port_segment(RouteHop::to_slot(0, 1)), InvalidValueError);
    EXPECT_THROW(encode_port_segment(RouteHop::to_slot(1, 256)), InvalidValueError);
    EXPECT_THROW(encode_port_segment(RouteHop::to_address(2, "")), InvalidValueError);

    // Class, instance and optional attribute segments follow in that order. The instance grows
    // with its value: 1 is 24 01, 0x1234 is 25 00 34 12 and 0x12345 is 26 00 45 23 01 00, where
    // the 00 after the type byte keeps the path on 16-bit words.
    EXPECT_EQ(show(logical_path(0x01, 1)), "20 01 24 01");
    EXPECT_EQ(show(logical_path(0x6B, 0x1234)), "20 6B 25 00 34 12");
    EXPECT_EQ(show(logical_path(0x6B, 0x12345)), "20 6B 26 00 45 23 01 00");
    EXPECT_EQ(show(logical_path(0x01, 1, 7)), "20 01 24 01 30 07");
}

TEST(CipFrames, RequestFramesMatchReferenceLayouts) {
    // A 24-byte header with the body length 4 and a zero session, then version 1 and zero option
    // flags. The context is written lowest byte first, so 0x01...08 appears as 08 ... 01.
    EXPECT_EQ(show(encode_register_session(0x0102030405060708ull)),
              show(hex("65 00 04 00 00 00 00 00 00 00 00 00 08 07 06 05 04 03 02 01 "
                       "00 00 00 00 01 00 00 00")));
    // The path size is counted in 16-bit words: 2 + 10 characters are 12 bytes, written as 06. The
    // last 01 00 asks for one element.
    const std::string read = encode_read_tag(encode_tag_path("TotalCount"));
    EXPECT_EQ(show(read), show(hex("4C 06 91 0A 54 6F 74 61 6C 43 6F 75 6E 74 01 00")));

    // 3000 ms as 2^4 ms ticks: 188 ticks; embedded size 16; route 01 00 (backplane, slot 0).
    const std::string routed = encode_unconnected_send(read, encode_route_path({RouteHop::to_slot(1, 0)}), 3000);
    // After the path come the tick exponent 04, the tick count BC (188) and the size 10 00. The
    // tail is the route length in words, a zero byte and the route itself.
    EXPECT_EQ(show(routed), show(hex("52 02 20 06 24 01 04 BC 10 00") + read + hex("01 00 01 00")));

    // The header length counts 16 bytes ahead of the routed request: handle 4, time-out 2, item
    // count 2, an empty address item 4 and the data item's header 4. With 30 routed bytes that
    // makes 46. The expected text builds only the low byte of each length, which holds while these
    // sizes stay below 256.
    const std::string frame = encode_send_rr_data(0x11223344, 7, routed);
    EXPECT_EQ(show(frame.substr(0, 24)),
              show(hex("6F 00") + std::string(1, static_cast<char>(16 + routed.size())) +
                   hex("00 44 33 22 11 00 00 00 00 07 00 00 00 00 00 00 00 00 00 00 00")));
    EXPECT_EQ(show(frame.substr(24, 16)),
              show(hex("00 00 00 00 00 00 02 00 00 00 00 00 B2 00") +
                   std::string(1, static_cast<char>(routed.size())) + std::string(1, '\0')));

    // Offsets are counted from the service count word. Two offsets make the table 2 + 2 * 2 = 6
    // bytes, so the first request starts at 6. Each request here is 8 bytes long, which puts the
    // second at 14.
    const std::string a = encode_read_tag(encode_tag_path("A"));
    const std::string b = encode_read_tag(encode_tag_path("Bb"));
    const std::string msp = encode_multiple_service({a, b});
    EXPECT_EQ(show(msp), show(hex("0A 02 20 02 24 01 02 00 06 00") +
                              std::string(1, static_cast<char>(6 + a.size())) + std::string(1, '\0') + a + b));
    // The size forecast has to equal the built packet, so a caller can work out what fits before
    // encoding anything.
    EXPECT_EQ(multiple_service_size({a.size(), b.size()}), msp.size());

    // Odd-sized embedded requests are padded before the route.
    const std::string odd = encode_unconnected_send(hex("01 02 20 01 24 01 AA"), hex("01 00"), 1);
    // The size field keeps the real length 7; the pad byte after AA is not counted in it.
    EXPECT_EQ(show(odd), "52 02 20 06 24 01 00 01 07 00 01 02 20 01 24 01 AA 00 01 00 01 00");

    // A STRING is a structure, so its type takes two words, A0 02 and the handle CE 0F, before the
    // element count. The value bytes are appended as given: encode_write_tag does not turn "xy"
    // into a full STRING value.
    const std::string write = encode_write_tag(encode_tag_path("S"), CipType::string(), "xy");
    EXPECT_EQ(show(write), "4D 02 91 01 53 00 A0 02 CE 0F 01 00 78 79");
}

TEST(CipFrames, TimeoutTicksCoverTheTimeout) {
    struct Case {
        double ms;
        int tick, ticks;
    } cases[] = {{1, 0, 1}, {255, 0, 255}, {256, 1, 128}, {3000, 4, 188}, {1e9, 15, 255}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        const auto t = timeout_ticks(c.ms);
        EXPECT_EQ(t.first, c.tick);
        EXPECT_EQ(t.second, c.ticks);
    }
}

TEST(CipFrames, DecodesReplies) {
    // CC is the Read Tag service 4C with the reply bit 0x80 set. The data starts with the type
    // word C4 00, and the value 2A 00 00 00 after it is 42.
    const MrReply ok = decode_mr_reply(hex("CC 00 00 00 C4 00 2A 00 00 00"));
    EXPECT_TRUE(ok.ok());
    const TagData data = decode_read_tag_data(ok.data);
    EXPECT_EQ(data.type, CipType::atomic(type_code::DINT));
    EXPECT_EQ(decode_value(data.type, data.data), 42);

    // The fourth byte counts extended status words: one here, 04 02, which reads as 0x0204.
    const MrReply err = decode_mr_reply(hex("D2 00 01 01 04 02"));
    EXPECT_EQ(err.status(), "Connection failure (0x0204: Unconnected request timed out)");

    // Fixed fields take 14 bytes, then a length byte 0B announces the 11 characters of the name.
    // Revision bytes 20 0B are major 32 and minor 11.
    const std::string identity = hex("01 00 0E 00 A6 00 20 0B 60 30 01 EE FF C0 0B") + "1756-L83E/B";
    const Identity id = decode_identity(identity);
    EXPECT_EQ(id.vendor_id, 1);
    EXPECT_EQ(id.device_type, 14);
    EXPECT_EQ(id.product_code, 166);
    EXPECT_EQ(id.revision_major, 32);
    EXPECT_EQ(id.revision_minor, 11);
    EXPECT_EQ(id.serial_number, 0xC0FFEE01u);
    EXPECT_EQ(id.product_name, "1756-L83E/B");

    // Each entry is a 4-byte instance, a 2-byte name length, the name and a type word. 0x82A3 has
    // its top bit set, which marks a structure; the list does not give a type to read it with, so
    // the element code is 0.
    const auto list = decode_symbol_list(hex("03 00 00 00 02 00 41 42 C4 00 06 00 00 00 01 00 53 A3 82"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "AB");
    EXPECT_EQ(list[0].element_type(), CipType::atomic(type_code::DINT));
    EXPECT_TRUE(list[1].is_struct());
    EXPECT_EQ(list[1].element_type().code, 0);

    // Offsets 6 and 14 split the data into an 8-byte reply with a value and a 4-byte reply with
    // status 04. One failed service must not hide the result of the other.
    const auto replies = decode_multiple_service(
        hex("02 00 06 00 0E 00 CC 00 00 00 C1 00 01 00 CC 00 04 00"));
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_TRUE(replies[0].ok());
    EXPECT_EQ(replies[1].status(), "Path segment error");
}

// Each row breaks one length or offset rule. A count of 7F FF claims 32767 offsets in 4 bytes of
// data; a string length of 83 comes with 84 bytes behind it, so only the capacity of 82 can refuse
// it; the oversized header announces 0x1001 = 4097 body bytes. The decoders sit in lambdas so that
// one loop can run calls with different arguments and result types.
TEST(CipFrames, BrokenRepliesRaiseProtocolError) {
    struct Case {
        const char* what;
        std::function<void()> decode;
    } cases[] = {
        {"empty reply", [] { decode_mr_reply(""); }},
        {"request bit", [] { decode_mr_reply(hex("4C 00 00 00")); }},
        {"extended status beyond end", [] { decode_mr_reply(hex("CC 00 01 05 00 00")); }},
        {"short identity", [] { decode_identity(hex("01 00 0E 00 A6 00 20 0B 60 30 01 EE FF C0 0B 31")); }},
        {"offset before table", [] { decode_multiple_service(hex("01 00 00 00 CC 00 00 00")); }},
        {"offset beyond end", [] { decode_multiple_service(hex("01 00 40 00 CC 00 00 00")); }},
        {"offsets going back", [] { decode_multiple_service(hex("02 00 0A 00 06 00 CC 00 00 00 CC 00 00 00")); }},
        {"count beyond data", [] { decode_multiple_service(hex("FF 7F 06 00")); }},
        {"symbol name beyond end", [] { decode_symbol_list(hex("03 00 00 00 40 00 41 42")); }},
        {"string length 83", [] { decode_value(CipType::string(), hex("53 00 00 00") + std::string(84, 'a')); }},
        {"string shorter than its length", [] { decode_value(CipType::string(), hex("05 00 00 00 61 62")); }},
        {"short DINT", [] { decode_value(CipType::atomic(type_code::DINT), hex("01 02 03")); }},
        {"oversized frame", [] { decode_encap_header(hex("6F 00 01 10") + std::string(20, '\0')); }},
        {"short header", [] { decode_encap_header(hex("6F 00 00 00")); }},
        {"no data item", [] { decode_send_rr_data(hex("00 00 00 00 00 00 01 00 00 00 00 00")); }},
        {"item beyond end", [] { decode_send_rr_data(hex("00 00 00 00 00 00 01 00 B2 00 10 00 CC")); }},
        {"type without handle", [] { decode_read_tag_data(hex("A0 02 CE")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(c.decode(), ProtocolError);
    }
    // The bytes are not at fault here, the type is: an unknown structure handle raises
    // InvalidValueError, which callers can tell apart from a broken reply.
    EXPECT_THROW(decode_value(CipType{type_code::STRUCT, 0x1234}, "x"), InvalidValueError);
    EXPECT_EQ(unsupported_type_text(CipType{type_code::STRUCT, 0x1234}),
              "Tipo de dato CIP no soportado: estructura 0x1234");
    EXPECT_EQ(unsupported_type_text(CipType::atomic(0xDA)), "Tipo de dato CIP no soportado: 0x00DA");
}

TEST(CipTypes, EncodingRefusesValuesThatDoNotFit) {
    // 2 to the power of 40 has zeros in its low 32 bits, so an encoder that merely cut the value
    // to a DINT would write 0 without notice. The row expects a refusal.
    const double two40 = 1099511627776.0;
    struct Case {
        // Limits are tried on both sides: 2147483647 fits a DINT and 2147483648 does not. A double
        // passes only when it is whole, so 3.0 is taken and 3.5 refused. Text is never parsed as a
        // number, while true counts as 1. The largest unsigned 64-bit value fits ULINT but not
        // LINT, and 1e39 fits LREAL but exceeds REAL.
        std::uint16_t code;
        Json value;
        const char* bytes;  // nullptr: refused
    } cases[] = {
        {type_code::DINT, 42, "2A 00 00 00"},
        {type_code::DINT, -1, "FF FF FF FF"},
        {type_code::DINT, 2147483647, "FF FF FF 7F"},
        {type_code::DINT, 2147483648LL, nullptr},
        {type_code::DINT, static_cast<std::int64_t>(two40), nullptr},
        {type_code::DINT, 3.0, "03 00 00 00"},
        {type_code::DINT, 3.5, nullptr},
        {type_code::DINT, std::numeric_limits<double>::quiet_NaN(), nullptr},
        {type_code::DINT, "12", nullptr},
        {type_code::DINT, true, "01 00 00 00"},
        {type_code::SINT, -128, "80"},
        {type_code::SINT, 300, nullptr},
        {type_code::SINT, -129, nullptr},
        {type_code::USINT, 255, "FF"},
        {type_code::USINT, -1, nullptr},
        {type_code::UINT, 65536, nullptr},
        {type_code::INT, -32768, "00 80"},
        {type_code::LINT, std::numeric_limits<std::int64_t>::min(), "00 00 00 00 00 00 00 80"},
        {type_code::ULINT, std::numeric_limits<std::uint64_t>::max(), "FF FF FF FF FF FF FF FF"},
        {type_code::ULINT, -1, nullptr},
        {type_code::LINT, std::numeric_limits<std::uint64_t>::max(), nullptr},
        {type_code::LINT, 1e19, nullptr},
        {type_code::BOOL, true, "01"},
        {type_code::BOOL, 0, "00"},
        {type_code::BOOL, "on", nullptr},
        {type_code::REAL, 1.5, "00 00 C0 3F"},
        {type_code::REAL, 1e39, nullptr},
        {type_code::REAL, "1.5", nullptr},
        {type_code::LREAL, 1e39, "1D 4A 9C F4 87 82 07 48"},
        {type_code::DWORD, 4294967295LL, "FF FF FF FF"},
    };
    for (const auto& c : cases) {
        // The trace names the type and the value, since many rows share the same code.
        SCOPED_TRACE(type_name(CipType::atomic(c.code)) + " " + c.value.dump());
        if (c.bytes) {
            EXPECT_EQ(show(encode_value(CipType::atomic(c.code), c.value)), show(hex(c.bytes)));
        } else {
            EXPECT_THROW(encode_value(CipType::atomic(c.code), c.value), InvalidValueError);
        }
    }
    // The text must carry both the type name and the refused value.
    try {
        encode_value(CipType::atomic(type_code::SINT), 300);
        ADD_FAILURE();
    } catch (const InvalidValueError& e) {
        EXPECT_STREQ(e.what(), "Valor fuera de rango para SINT: 300");
    }
}

// The capacity is counted in bytes, not characters. An encoded value has the full structure size
// however short the text is, and the length field lets decoding drop the filler.
TEST(CipTypes, StringsRoundTripUpToTheirCapacity) {
    const std::string text = "Línea 1";
    const std::string bytes = encode_value(CipType::string(), text);
    EXPECT_EQ(bytes.size(), kStringDataSize);
    EXPECT_EQ(decode_value(CipType::string(), bytes), text);
    // 82 bytes is the last size that fits; 83 is refused, not cut.
    EXPECT_NO_THROW(encode_value(CipType::string(), std::string(82, 'x')));
    try {
        encode_value(CipType::string(), std::string(83, 'x'));
        ADD_FAILURE();
    } catch (const InvalidValueError& e) {
        EXPECT_STREQ(e.what(), "Texto demasiado largo para STRING (máximo 82 bytes): 83");
    }
    EXPECT_THROW(encode_value(CipType::string(), 5), InvalidValueError);

    // Equal bytes must decode by type: FF is -1 as SINT and 255 as USINT, 00 80 is -32768 or
    // 32768. A BOOL of FF reads as true although encoding writes 01.
    struct Decode {
        std::uint16_t code;
        const char* bytes;
        Json value;
    } cases[] = {
        {type_code::SINT, "FF", -1},      {type_code::USINT, "FF", 255},
        {type_code::INT, "00 80", -32768}, {type_code::UINT, "00 80", 32768},
        {type_code::BOOL, "FF", true},    {type_code::BOOL, "00", false},
        {type_code::REAL, "00 00 C0 3F", 1.5},
        {type_code::ULINT, "FF FF FF FF FF FF FF FF", std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(decode_value(CipType::atomic(c.code), hex(c.bytes)), c.value);
    }
}

// A known extended code adds its number and text in brackets, an unknown one only its number.
// Unknown general and encapsulation codes still give a text with the number in hex, so no status
// is lost.
TEST(CipStatus, Texts) {
    EXPECT_EQ(status_text(0), "Success");
    EXPECT_EQ(status_text(0x04), "Path segment error");
    EXPECT_EQ(status_text(0x05), "Path destination unknown");
    EXPECT_EQ(status_text(0xFF, {0x2107}), "General error (0x2107: Data type does not match the tag)");
    EXPECT_EQ(status_text(0x01, {0x0999}), "Connection failure (0x0999)");
    EXPECT_EQ(status_text(0x2A), "Unknown CIP status 0x2A");
    EXPECT_EQ(encapsulation_status_text(0x64), "Encapsulation: invalid session handle");
    EXPECT_EQ(encapsulation_status_text(0x1234), "Encapsulation: status 0x00001234");
}
