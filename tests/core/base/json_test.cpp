// The JSON module: texts that survive a read and a write unchanged (numbers at their
// limits, NaN and infinities, Unicode, escapes, repeated keys, a byte-order mark), the
// exact pretty, compact, canonical and ASCII forms, the texts the reader refuses (and, when
// asked, integers beyond 64 bits), and the key-order-insensitive comparison.
#include "core/base/json.h"

#include "core/base/errors.h"

#include <QVariant>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/base/digest.h"

namespace orva {
namespace {

// Lists nested to the given depth: nested(2) is "[[]]". The depth tests use it with 512 and 513.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Each input is read, written in the pretty form and compared with an exact text. Reals keep a
// point or an exponent, so they read back as reals: 1e15 is written out in full with ".0", and
// from 1e16 the exponent form is used. Whole numbers beyond 64 bits become reals. Values just past
// the largest double, such as 1.8e308, read as Infinity, while 1e400 is listed under RefusedTexts.
TEST(Json, RoundTripTable) {
    struct Case { std::string input; std::string pretty; };
    const Case cases[] = {
        {"NaN", "NaN"},
        {"Infinity", "Infinity"},
        {"-Infinity", "-Infinity"},
        {"1e16", "1e+16"},
        {"1e15", "1000000000000000.0"},
        {"0.1", "0.1"},
        {"-0.0", "-0.0"},
        {"1.0", "1.0"},
        {"1E2", "100.0"},
        {"0.00001", "1e-05"},
        {"5e-324", "5e-324"},
        {"1.7976931348623157e308", "1.7976931348623157e+308"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"9223372036854775807", "9223372036854775807"},
        {"18446744073709551615", "18446744073709551615"},
        {"18446744073709551616", "1.8446744073709552e+19"},
        {"-9223372036854775809", "-9.223372036854776e+18"},
        {"1.8e308", "Infinity"},
        {"-1e-400", "-0.0"},
        {"0.000001e-99999999999999999999", "0.0"},
        {"123.4e307", "Infinity"},
        {"\"V\xC3\xA1lvula \xC3\xB1 \xE6\xB8\xA9\xE5\xBA\xA6 \xF0\x9F\x9A\x80\"",
         "\"V\xC3\xA1lvula \xC3\xB1 \xE6\xB8\xA9\xE5\xBA\xA6 \xF0\x9F\x9A\x80\""},
        {"\"\\u00e9\\ud83d\\ude80\"", "\"\xC3\xA9\xF0\x9F\x9A\x80\""},
        {R"("q\" b\\ n\n u\u0001 s\/ t\t r\r \b\f x\u001F")",
         R"("q\" b\\ n\n u\u0001 s/ t\t r\r \b\f x\u001f")"},
        {"  false\r\n", "false"},
        {"null", "null"},
        {"[]", "[]"},
        {"{}", "{}"},
        {"[{}, []]", "[\n  {},\n  []\n]"},
        {R"({"a": {"b": [1, {"c": null}], "d": "x"}, "e": true})",
         "{\n"
         "  \"a\": {\n"
         "    \"b\": [\n"
         "      1,\n"
         "      {\n"
         "        \"c\": null\n"
         "      }\n"
         "    ],\n"
         "    \"d\": \"x\"\n"
         "  },\n"
         "  \"e\": true\n"
         "}"},
        {R"({"a": 1, "b": 2, "a": 3})", "{\n  \"a\": 3,\n  \"b\": 2\n}"},
        {"\xEF\xBB\xBF{\"a\": []}", "{\n  \"a\": []\n}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const Json first = parse_json(c.input);
        const std::string text = pretty_json(first);
        EXPECT_EQ(text, c.pretty);
        // This comparison counts NaN as equal to NaN, which the NaN row needs.
        EXPECT_TRUE(json_equal_unordered(parse_json(text), first));
        // Writing must be stable: a second read and write gives the same bytes, so saving an
        // unchanged file does not alter it.
        EXPECT_EQ(pretty_json(parse_json(text)), text);
    }
}

TEST(Json, NumberKinds) {
    EXPECT_TRUE(parse_json("9223372036854775807").is_number_integer());
    // Paired with the line above, this pins the signed kind for 2^63-1. One more, 2^63, moves to
    // the unsigned kind, and 2^64 becomes a real.
    EXPECT_FALSE(parse_json("9223372036854775807").is_number_unsigned());
    EXPECT_TRUE(parse_json("9223372036854775808").is_number_unsigned());
    EXPECT_TRUE(parse_json("18446744073709551616").is_number_float());
    EXPECT_TRUE(parse_json("-0").is_number_integer());
    EXPECT_TRUE(parse_json("2.0").is_number_float());
    EXPECT_TRUE(std::isnan(parse_json("NaN").get<double>()));
}

TEST(Json, ExactIntegersRefuseWholeNumbersBeyond64Bits) {
    // The first member is the syntax and the second is exact_integers, which the other tests set
    // by name.
    const JsonReadOptions exact{JsonSyntax::Tolerant, true};
    EXPECT_TRUE(parse_json("18446744073709551615", exact).is_number_unsigned());
    EXPECT_TRUE(parse_json("-9223372036854775808", exact).is_number_integer());
    // A number written with a point or an exponent is a real, so its size does not matter here,
    // and the non-finite tokens stay allowed because the syntax is tolerant.
    EXPECT_TRUE(parse_json("[1e30, 18446744073709551616.0, NaN, -Infinity]", exact).is_array());
    struct Case { const char* text; const char* message; };
    // The position is the byte just after the number: 20 for the bare 20-digit text, and 26 in the
    // record, where the number fills bytes 6 to 25.
    const Case cases[] = {
        {"18446744073709551616", "JSON inválido en la posición 20: número entero fuera del rango de 64 bits"},
        {"{\"n\": -9223372036854775809}",
         "JSON inválido en la posición 26: número entero fuera del rango de 64 bits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Without the option the same texts are accepted. The first gives a real and the second an
        // object, hence the two alternatives.
        EXPECT_TRUE(parse_json(c.text).is_number_float() || parse_json(c.text).is_object());
        try {
            parse_json(c.text, exact);
            // Reached when nothing was raised. The failure is non-fatal, so the remaining rows
            // still run.
            ADD_FAILURE() << "accepted";
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// Strict differs from tolerant on the tokens NaN, Infinity and -Infinity at any depth. Numbers
// that underflow or exceed 64 bits are still accepted, and must then give the same value as the
// tolerant reader.
TEST(Json, StrictSyntaxRefusesNonFiniteTokens) {
    struct Case {
        const char* text;
        bool strict_ok;
    };
    const Case cases[] = {
        {R"({"v":NaN})", false},        {R"({"v":Infinity})", false}, {R"({"v":-Infinity})", false},
        {R"([1,{"v":[NaN]}])", false},  {R"({"v":1e-400})", true},    {R"({"v":1.5,"w":[2]})", true},
        {"18446744073709551616", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_NO_THROW(parse_json(c.text));  // the tolerant reader of our files
        if (c.strict_ok) {
            EXPECT_TRUE(json_equal_unordered(parse_json(c.text, JsonSyntax::Strict), parse_json(c.text)));
        } else {
            EXPECT_THROW(parse_json(c.text, JsonSyntax::Strict), ValueError);
        }
    }
    // Too large for a double: refused in both modes.
    EXPECT_THROW(parse_json("1e400"), ValueError);
    EXPECT_THROW(parse_json("1e400", JsonSyntax::Strict), ValueError);
}

// 40 keys with the first and the last repeated at the end. The repeats replace the values but add
// no entries, so the size stays 40, "k0" stays first and "k39" stays last.
TEST(Json, RepeatedKeyInLargeObject) {
    std::string text = "{";
    for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    text += "\"k0\": \"last\", \"k39\": \"end\"}";
    const Json doc = parse_json(text);
    ASSERT_EQ(doc.size(), 40u);
    EXPECT_EQ(doc.begin().key(), "k0");
    EXPECT_EQ(doc["k0"], "last");
    EXPECT_EQ((--doc.end()).key(), "k39");
    EXPECT_EQ(doc["k39"], "end");
    EXPECT_EQ(doc["k20"], 20);
}

TEST(Json, WriterForms) {
    const Json doc = parse_json(
        R"({"b": {"z": 1, "a": [{"y": 2.5, "x": NaN}]}, "\u00e9": 1, "a": [], "z": "\ud83d\ude80"})");
    EXPECT_EQ(compact_json(doc), "{\"b\":{\"z\":1,\"a\":[{\"y\":2.5,\"x\":NaN}]},\"\xC3\xA9\":1,\"a\":[],"
                                 "\"z\":\"\xF0\x9F\x9A\x80\"}");
    // Canonical form sorts keys at every level by their bytes, so "é" (C3 A9) comes after "z"
    // (7A). Compact form above keeps the stored order.
    EXPECT_EQ(canonical_json(doc), "{\"a\":[],\"b\":{\"a\":[{\"x\":NaN,\"y\":2.5}],\"z\":1},"
                                   "\"z\":\"\xF0\x9F\x9A\x80\",\"\xC3\xA9\":1}");
    // The second argument adds a final line break.
    EXPECT_EQ(pretty_json(Json::array({1}), true), "[\n  1\n]\n");
    const Json odd = {{"n", std::nan("")}, {"i", -HUGE_VAL}, {"x", 1.5}};
    // NonFinite::Text writes NaN and the infinities as quoted words in place of the bare tokens,
    // so the result is valid standard JSON.
    EXPECT_EQ(canonical_json(odd, NonFinite::Text), R"({"i":"-inf","n":"nan","x":1.5})");

    JsonWriteOptions ascii;
    ascii.ensure_ascii = true;
    // Characters beyond 16 bits become a surrogate pair (U+1F680 is d83d de80), and DEL is escaped
    // too. The literal is split before "a" because a hexadecimal escape takes every hex digit
    // after it, and \x7Fa would be one escape.
    EXPECT_EQ(write_json(Json("\xC3\xA9\xF0\x9F\x9A\x80\x7F" "a"), ascii), R"("\u00e9\ud83d\ude80\u007fa")");
    // A byte that is not valid UTF-8 is written as the replacement character, so the output stays
    // pure ASCII.
    EXPECT_EQ(write_json(Json("x\xFFy"), ascii), R"("x\ufffdy")");

    JsonWriteOptions four;
    four.indent = 4;
    EXPECT_EQ(write_json(Json::object({{"a", Json::array({true})}}), four),
              "{\n    \"a\": [\n        true\n    ]\n}");
}

// Each row must raise ValueError, and the check covers just the start of the message. The NUL row
// is built with an explicit length of 5, since a plain literal would stop after "[1]" and be
// accepted.
TEST(Json, RefusedTexts) {
    struct Case { const char* name; std::string input; };
    const Case cases[] = {
        {"truncated", R"({"a": [1, 2)"},
        {"truncated string", R"("abc)"},
        {"trailing comma in list", "[1, 2,]"},
        {"trailing comma in object", R"({"a": 1,})"},
        {"trailing garbage", "[1] x"},
        {"second value", "1 2"},
        {"garbage after NUL", std::string("[1]\0x", 5)},
        {"invalid UTF-8", "\"a\xFF\""},
        {"overlong UTF-8", "\"\xC0\xAF\""},
        {"encoded surrogate", "\"\xED\xA0\x80\""},
        {"lone high surrogate", R"("\ud800")"},
        {"lone low surrogate", R"("\udc00")"},
        {"surrogate in key", R"({"\udc00": 1})"},
        {"too deep", nested(513)},
        {"empty", ""},
        {"only white space", " \n "},
        {"comment", "// x\n1"},
        {"single quotes", "'a'"},
        {"raw control character", "\"a\tb\""},
        {"leading zero", "01"},
        {"bare word", "nul"},
        {"huge exponent", "1e400"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            parse_json(c.input);
            ADD_FAILURE() << "accepted";
        } catch (const ValueError& e) {
            // rfind with position 0 looks at the start alone, so it is a prefix test.
            EXPECT_EQ(std::string(e.what()).rfind("JSON inválido en la posición ", 0), 0u) << e.what();
        }
    }
}

TEST(Json, ErrorNamesPosition) {
    // The inner handler compares the message and raises again, so the outer check also fails when
    // nothing was raised. Position 7 is the byte offset of the "x", counted from 0 with the blank
    // skipped.
    EXPECT_THROW(
        {
            try {
                parse_json("[1, 2] x");
            } catch (const ValueError& e) {
                EXPECT_STREQ(e.what(), "JSON inválido en la posición 7: texto sobrante tras el valor");
                throw;
            }
        },
        ValueError);
    // The byte-order mark counts in the position.
    try {
        // The mark takes bytes 0 to 2, so "[" is at 3 and the "]" after the trailing comma is at
        // 6.
        parse_json("\xEF\xBB\xBF[1,]");
        ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("JSON inválido en la posición 6:", 0), 0u) << e.what();
    }
}

// The fast reader hands every fault back to the checking reader, so each message and
// position is the checking reader's, also where a text holds several faults.
TEST(Json, FaultMessagesExact) {
    // Builds 471 bytes: the brace, ten entries of 11 bytes and thirty of 12. A bad byte after the
    // next quote and "k" is therefore at 473, and the key with the lone surrogate ends just before
    // 479.
    std::string large = "{";
    for (int i = 0; i < 40; ++i) large += "\"k" + std::to_string(i) + "\": \"v\", ";
    struct Case { const char* name; std::string input; const char* message; };
    // The two kinds of text fault are placed differently. Invalid UTF-8 is reported at the first
    // byte of the bad sequence, even when a bad escape, a syntax fault or too deep a nesting
    // follows. A lone surrogate is reported just after the closing quote, as in position 16 of the
    // sixth row. Positions count bytes, so "é" takes two.
    const Case cases[] = {
        {"invalid UTF-8 after an escape", "[\"a\\n\xFF\"]", "JSON inválido en la posición 5: UTF-8 no válido"},
        {"invalid UTF-8 in a key", "{\"k\xFF\": 1}", "JSON inválido en la posición 3: UTF-8 no válido"},
        {"invalid UTF-8 before a bad escape", "\"\xFF\\q\"", "JSON inválido en la posición 1: UTF-8 no válido"},
        {"cut-off sequence", "\"ab\xC3\"", "JSON inválido en la posición 3: UTF-8 no válido"},
        {"invalid UTF-8 before a syntax fault", "[\"\xFF\", x]", "JSON inválido en la posición 2: UTF-8 no válido"},
        {"lone low surrogate after a text", "[\"ab\", \"x\\udc00\"]", "JSON inválido en la posición 16: par sustituto UTF-16 no válido"},
        {"invalid UTF-8 in a large object", large + "\"k\xE0\x80\": 1}", "JSON inválido en la posición 473: UTF-8 no válido"},
        {"lone low surrogate in a large object", large + "\"\\udc00\": 1}", "JSON inválido en la posición 479: par sustituto UTF-16 no válido"},
        {"too deep after invalid UTF-8", "[\"\xFF\"," + nested(513) + "]", "JSON inválido en la posición 2: UTF-8 no válido"},
        {"byte-order mark and invalid UTF-8", "\xEF\xBB\xBF[\"\xF4\x90\x80\x80\"]", "JSON inválido en la posición 5: UTF-8 no válido"},
        {"NUL inside a text", std::string("[\"a\0b\"]", 7), "JSON inválido en la posición 3: falta la comilla de cierre"},
        {"white space then garbage", "{\"a\": \"\xC3\xA9\"} \n x", "JSON inválido en la posición 14: texto sobrante tras el valor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            parse_json(c.input);
            ADD_FAILURE() << "accepted";
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(Json, RepeatedKeysAcrossIndexGrowth) {
    // 300 keys (the index of a large object grows several times), then each key again in
    // reverse order: every key keeps its first position and takes its last value.
    std::string text = "{";
    for (int i = 0; i < 300; ++i) text += "\"key" + std::to_string(i) + "\": " + std::to_string(i) + ",";
    for (int i = 299; i >= 0; --i) text += "\"key" + std::to_string(i) + "\": \"again" + std::to_string(i) + "\",";
    text += "\"tail\": true}";
    const Json doc = parse_json(text);
    ASSERT_EQ(doc.size(), 301u);
    int i = 0;
    // Stops before the 301st entry, "tail", which is checked on its own below. The iteration order
    // proves that each key kept its first place, although the repeats came in reverse.
    for (auto it = doc.begin(); i < 300; ++it, ++i) {
        ASSERT_EQ(it.key(), "key" + std::to_string(i));
        ASSERT_EQ(it.value(), "again" + std::to_string(i));
    }
    EXPECT_EQ((--doc.end()).key(), "tail");
}

// Random JSON texts: objects of 0..70 keys from a small pool (so repeated keys, and large
// objects beside small ones at the same depth), lists, numbers of every kind, the non-finite
// tokens, escapes and non-ASCII text; some texts are then cut or have a byte changed.
class RandomJsonText {
public:
    // The standard fixes the numbers std::mt19937 gives for a seed, so the same texts come out on
    // every platform. The standard distributions are not fixed that way, which is why pick uses a
    // plain remainder.
    explicit RandomJsonText(std::uint32_t seed) : random_(seed) {}

    std::string text() {
        std::string out;
        value(out, 0);
        const std::uint32_t damage = pick(10);
        // One text in ten on average is cut. pick gives at most size - 1, so at least one byte
        // goes and the text may end up empty.
        if (damage == 0 && !out.empty()) out.resize(pick(static_cast<std::uint32_t>(out.size())));
        if (damage == 1 && !out.empty()) {
            const std::uint32_t at = pick(static_cast<std::uint32_t>(out.size()));
            // One of ten bytes: the JSON punctuation, a quote, a backslash, an "x" or the byte 80,
            // which is not valid UTF-8 by itself. The result may still be valid JSON, so callers
            // must expect both outcomes.
            out[at] = "{}[],:\"\\x\x80"[pick(10)];
        }
        return out;
    }

private:
    // Gives 0 to n - 1, so n must not be zero; the callers test for an empty text first. Each call
    // takes one number from the generator, so adding, removing or moving a call changes every
    // later text and the recorded digest.
    std::uint32_t pick(std::uint32_t n) { return static_cast<std::uint32_t>(random_() % n); }

    void value(std::string& out, int depth) {
        // Kinds 0 and 1 are containers. Beyond depth 5 the draw starts at 2, which leaves scalars
        // only, so the recursion ends after at most six nested containers. Kinds 7 and 8 both
        // reach the default branch.
        const std::uint32_t kind = depth > 5 ? 2 + pick(7) : pick(9);
        switch (kind) {
        case 0: {
            // A quarter of the objects get 33 to 70 keys, the others 0 to 7, so that large and
            // small objects mix.
            const std::uint32_t keys = pick(4) == 0 ? 33 + pick(38) : pick(8);
            out += '{';
            for (std::uint32_t i = 0; i < keys; ++i) {
                if (i) out += ", ";
                // Key numbers come from a pool just three larger than the key count, so repeats
                // are frequent in the larger objects.
                out += "\"k" + std::to_string(pick(keys + 3));
                out += pick(5) == 0 ? "_é\": " : "\": ";
                value(out, depth + 1);
            }
            out += '}';
            return;
        }
        case 1: {
            const std::uint32_t items = pick(6);
            out += '[';
            for (std::uint32_t i = 0; i < items; ++i) {
                if (i) out += ",";
                value(out, depth + 1);
            }
            out += ']';
            return;
        }
        // Moves the 32-bit draw into -2147483648 to 2147483647. The cast to 64 bits comes first,
        // so the subtraction is not done in unsigned arithmetic.
        case 2: out += std::to_string(static_cast<std::int64_t>(random_()) - 2147483648LL); return;
        case 3: {
            static const char* const numbers[] = {"1.0", "-0.0", "1e+16", "1e-05", "18446744073709551615",
                                                  "-9223372036854775808", "1e400", "NaN", "-Infinity", "0.1"};
            // Holds 1e400, which the reader refuses, so a text can be a fault without being
            // damaged.
            out += numbers[pick(10)];
            return;
        }
        case 4: {
            static const char* const texts[] = {"\"\"", "\"plain\"", "\"Válvula ñ\"", "\"a\\nb\\t\\\"c\\\\\"",
                                                "\"\\u00e9\\ud83d\\ude00\"", "\"BUTTON_7F213BEE7690_long_text\""};
            out += texts[pick(6)];
            return;
        }
        case 5: out += pick(2) ? "true" : "false"; return;
        case 6: out += "null"; return;
        default:
            // The two draws are in separate statements on purpose: inside one expression their
            // order would be unspecified, and so would the recorded digest.
            out += std::to_string(random_() % 1000) + ".";
            out += std::to_string(random_() % 1000);
            return;
        }
    }

    std::mt19937 random_;
};

TEST(Json, RandomTextsReadAsRecorded) {
    // The digest of what the reader made of 3000 random texts (each value's pretty text, or the
    // fault message), taken from the reader before its containers were gathered per depth.
    RandomJsonText random(20261228);
    Sha256 digest;
    for (int i = 0; i < 3000; ++i) {
        const std::string text = random.text();
        try {
            // The true adds a line break after the value, and the fault branch adds its own, so
            // neighbouring results stay apart in the digest.
            digest.update(pretty_json(parse_json(text), true));
        } catch (const ValueError& e) {
            digest.update(std::string("fault: ") + e.what() + "\n");
        }
    }
    // Fails when a single value, message or position changes, but does not say which. A change to
    // the generator above, to the pretty form or to the error wording also alters it.
    EXPECT_EQ(digest.hex(), "5dc35aadf7164a4fdda6ccc0e27960d17c491e1121591bcfaf5981501d56cb15");
}

// What parse_json made of `text`: the value's pretty text and kinds, or the fault message.
template <typename Text>
std::string read_outcome(const Text& text, const JsonReadOptions& options) {
    try {
        const Json value = parse_json(text, options);
        // The pretty text alone cannot tell a signed from an unsigned number of the same value, so
        // the top-level kind is added. The same function serves both text types, which makes the
        // two results directly comparable.
        return pretty_json(value) + "\n" + canonical_json(value) + "\nkind " +
               std::to_string(static_cast<int>(value.type()));
    } catch (const ValueError& e) {
        return std::string("fault: ") + e.what();
    }
}

TEST(Json, PaddedTextReadsAsTheView) {
    // A padded text gives the value or the fault the reader gives for the same text as a view,
    // under every option, and is left unchanged.
    std::vector<std::string> texts = {
        "", "   ", "\xEF\xBB\xBF", "\xEF\xBB\xBF{\"a\": 1}", "\xEF\xBB\xBF\xEF\xBB\xBF" "1", "{\"a\": 1}  \n",
        "[1] x", std::string("[1]\0", 4), std::string("[\"a\0b\"]", 7), "\"\\udc00\"", "[\"\xed\xa0\x80\"]",
        "\"a\xc3\"", "{\"k\xff\": 1}", "18446744073709551616", "[1e400, -1e-400]", "NaN", "[Infinity, -NaN]",
        "{\"a\": 1, \"a\": 2, \"b\": [1, {\"a\": 3}]}", nested(512), nested(513), "\"\\u00e9\\n\"",
        "[\"" + std::string(100000, 'A') + "\", \"" + std::string(70000, 'b') + "\\t\"]", "[1,]", "{\"a\" 1}",
    };
    RandomJsonText random(20261229);
    for (int i = 0; i < 1500; ++i) texts.push_back(random.text());
    // Taken before the loop because the loop itself adds texts; testing size() there would also
    // put marks on the texts just added.
    const std::size_t count = texts.size();
    for (std::size_t i = 0; i < count; i += 7) texts.push_back("\xEF\xBB\xBF" + texts[i]);

    std::vector<JsonReadOptions> options(3);
    options[1].syntax = JsonSyntax::Strict;
    options[2].exact_integers = true;
    for (const std::string& text : texts) {
        // Cut to 80 bytes, as one of the texts is over 170000 bytes long.
        SCOPED_TRACE(text.substr(0, 80));
        for (const JsonReadOptions& option : options) {
            // A fresh copy for each option, because release below empties it. The order matters:
            // read first, then look at the view, and take the text out last.
            JsonText padded{std::string(text)};
            EXPECT_EQ(read_outcome(padded, option), read_outcome(std::string_view(text), option));
            EXPECT_EQ(padded.view(), text);
            EXPECT_EQ(std::move(padded).release(), text);
        }
    }
}

TEST(Json, DepthLimit) {
    EXPECT_NO_THROW(parse_json(nested(512)));
    EXPECT_THROW(parse_json(nested(513)), ValueError);
    // 100000 opening brackets with no end. The reader has to stop at its limit, since following
    // each one by recursion could exhaust the stack.
    EXPECT_THROW(parse_json(std::string(100000, '[')), ValueError);
}

TEST(Json, EqualUnordered) {
    struct Case { const char* a; const char* b; bool equal; };
    // Numbers compare by exact value across kinds. 9007199254740993 is 2^53 + 1, which as a double
    // would round to 9007199254740992 and look equal, so comparing through double is not enough.
    // Likewise -1 must not wrap round to 18446744073709551615. List order counts, key order does
    // not, and booleans never equal numbers.
    const Case cases[] = {
        {R"({"a": 1, "b": 2})", R"({"b": 2, "a": 1})", true},
        {R"({"a": {"x": 1, "y": [1, 2]}})", R"({"a": {"y": [1, 2], "x": 1.0}})", true},
        {"[1, 2]", "[2, 1]", false},
        {R"({"a": 1})", R"({"a": 1, "b": 2})", false},
        {R"({"a": 1})", R"({"b": 1})", false},
        {"1", "1.0", true},
        {"18446744073709551615", "18446744073709551615", true},
        {"9223372036854775808", "9223372036854775808.0", true},
        {"9223372036854775807", "9223372036854775808.0", false},
        {"9007199254740993", "9007199254740992.0", false},
        {"-1", "18446744073709551615", false},
        {"NaN", "NaN", true},  // an unchanged NaN is no change for the undo stack
        {"NaN", "1", false},
        {"-0.0", "0", true},
        {"true", "1", false},
        {"\"1\"", "1", false},
        {"null", "null", true},
        {"null", "{}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(json_equal_unordered(parse_json(c.a), parse_json(c.b)), c.equal);
        // Run both ways round, since a record with fewer keys could look equal when only its own
        // keys are looked up.
        EXPECT_EQ(json_equal_unordered(parse_json(c.b), parse_json(c.a)), c.equal);
    }
}

TEST(Json, IdenticalIsStrict) {
    struct Case { const char* a; const char* b; bool identical; };
    // Unlike the unordered comparison, this one also requires the same key order, the same number
    // kind and the same sign of zero. NaN is still identical to NaN.
    const Case cases[] = {
        {R"({"a": [1, "x", null], "b": {"c": true}})", R"({"a": [1, "x", null], "b": {"c": true}})", true},
        {R"({"a": 1, "b": 2})", R"({"b": 2, "a": 1})", false},
        {"1", "1.0", false},
        {"0.0", "-0.0", false},
        {"NaN", "NaN", true},
        {"1.5", "1.5", true},
        {"[1, 2]", "[1, 2, 3]", false},
        {R"({"a": 1})", R"({"a": 1, "b": 2})", false},
        {"\"1\"", "1", false},
        {"true", "1", false},
        {"null", "null", true},
        // the same rules inside records and lists
        {"[18446744073709551615, -1]", "[18446744073709551615, -1]", true},
        {"[18446744073709551615]", "[-1]", false},
        {R"({"a": [0.0]})", R"({"a": [-0.0]})", false},
        {"[NaN, null, false]", "[NaN, null, false]", true},
        {"[true]", "[1]", false},
        {"[1]", "[1.0]", false},
        {R"([[1], {"a": "x"}, []])", R"([[1], {"a": "x"}, []])", true},
        {R"([[1], {"a": "x"}])", R"([[1], {"a": "y"}])", false},
        {R"({"a": {}})", R"({"a": []})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(json_identical(parse_json(c.a), parse_json(c.b)), c.identical);
        EXPECT_EQ(json_identical(parse_json(c.b), parse_json(c.a)), c.identical);
    }
}

TEST(Json, IdenticalTextsDifferAtAnyByte) {
    // Texts and keys of every length up to 40, changed at each position in turn (a NUL
    // included), as values and as keys.
    for (std::size_t n = 0; n <= 40; ++n) {
        std::string text;
        // The texts are made of lower-case letters, so neither the NUL nor the "A" put in below
        // can equal the byte it replaces.
        for (std::size_t i = 0; i < n; ++i) text += static_cast<char>('a' + i % 26);
        EXPECT_TRUE(json_identical(Json(text), Json(std::string(text))));
        EXPECT_TRUE(json_identical(Json{{text, 1}}, Json{{std::string(text), 1}}));
        for (std::size_t at = 0; at < n; ++at) {
            for (const char other : {'\0', 'A'}) {
                std::string changed = text;
                changed[at] = other;
                SCOPED_TRACE(std::to_string(n) + " at " + std::to_string(at));
                EXPECT_FALSE(json_identical(Json(text), Json(changed)));
                EXPECT_FALSE(json_identical(Json{{text, 1}}, Json{{changed, 1}}));
            }
        }
        // Texts that agree up to the end of the shorter one must still differ; for n = 0 this
        // compares "" with "a".
        EXPECT_FALSE(json_identical(Json(text), Json(text + "a")));
    }
}

TEST(Json, CopyIntoMatchesAPlainCopy) {
    // Targets of every shape against sources of the same and of other shapes.
    const char* const values[] = {
        R"({"a": 1, "b": "x", "c": [1, 2], "d": {"e": null}})",
        R"({"a": 2.5, "b": "a much longer text than the first one", "c": [3, 4], "d": {"e": -0.0}})",
        R"({"a": 1, "b": "x", "c": [1, 2, 3], "d": {"e": null}})",
        R"({"b": "x", "a": 1, "c": [1, 2], "d": {"e": null}})",
        R"({"a": 1, "b": "x", "c": [1, 2]})",
        R"({"a": "1", "b": 1, "c": {"x": 1}, "d": [null]})",
        R"([1, "two", {"three": 3}])", R"(["1", 2.0, {"three": 3.0}])", R"("text")", "1", "1.0",
        "-0.0", "NaN", "true", "null", "18446744073709551615", "{}", "[]"};
    for (const char* source_text : values) {
        for (const char* target_text : values) {
            SCOPED_TRACE(std::string(target_text) + " <- " + source_text);
            const Json source = parse_json(source_text);
            // Read again for every pair, because the copy overwrites it.
            Json target = parse_json(target_text);
            copy_json_into(target, source);
            EXPECT_TRUE(json_identical(target, source));
            EXPECT_EQ(write_json(target), write_json(source));
        }
    }
}

TEST(Json, ReleasedValuesAreNull) {
    // Flat and nested records and lists, and a nesting deeper than any recursion would take
    // (the nested values go through their own destructors).
    Json deep = Json::array();
    Json* inner = &deep;
    for (int i = 0; i < 200000; ++i) {
        // Each round adds a record holding a list, two levels at a time, and the pointer then
        // moves to that inner list. Every list gets a single element, so no later insertion moves
        // the values the pointer has passed.
        inner->push_back(Json::object({{"k", Json::array()}}));
        inner = &(*inner)[0]["k"];
    }
    // An initializer list copies its elements into the vector, so the deep value cannot be put
    // here and is moved in afterwards.
    std::vector<Json> values = {parse_json(R"({"a": "a text longer than fifteen", "b": [1, {"c": "d"}], "e": {}})"),
                                parse_json(R"([{"a": 1}, "b", [2, [3]]])"), Json("text"), Json(1.5), Json()};
    values.push_back(std::move(deep));  // a copy would recurse
    for (Json& value : values) {
        release_json(value);
        EXPECT_TRUE(value.is_null());
    }
}

// The same 40 keys in opposite order, whole numbers on one side and reals on the other, must be
// equal.
TEST(Json, EqualUnorderedLargeObjects) {
    Json forward = Json::object(), backward = Json::object();
    for (int i = 0; i < 40; ++i) forward["k" + std::to_string(i)] = i;
    for (int i = 39; i >= 0; --i) backward["k" + std::to_string(i)] = static_cast<double>(i);
    EXPECT_TRUE(json_equal_unordered(forward, backward));
    backward["k7"] = "7";
    EXPECT_FALSE(json_equal_unordered(forward, backward));
    backward.erase("k7");
    // With "k7" replaced by "k40" both objects have 40 keys again, so the sizes cannot settle it
    // and the missing key has to be noticed.
    backward["k40"] = 7;
    EXPECT_FALSE(json_equal_unordered(forward, backward));
}

TEST(Json, SpacedWireForm) {
    Json doc = Json::object();
    doc["tipo"] = "Válvula";
    doc["rows"] = Json::array({1, 2.0, nullptr, true});
    // Neither FF nor C3 followed by "b" is valid UTF-8. Each is replaced by one U+FFFD (EF BF BD)
    // and the "b" is kept. The literal is split because "b" is a hex digit and would join the
    // escape.
    doc["bad"] = std::string("a\xff\xc3" "b");
    doc["nan"] = std::numeric_limits<double>::quiet_NaN();
    doc["inf"] = -std::numeric_limits<double>::infinity();
    doc["empty"] = Json::object();
    EXPECT_EQ(spaced_json(doc),
              "{\"tipo\": \"Válvula\", \"rows\": [1, 2.0, null, true], \"bad\": \"a\xef\xbf\xbd\xef\xbf\xbd"
              "b\", \"nan\": null, \"inf\": null, \"empty\": {}}");
    // With true, NaN and the infinities are written as quoted words; by default, as above, they
    // become null.
    EXPECT_EQ(spaced_json(doc["nan"], true), "\"nan\"");
    EXPECT_EQ(spaced_json(doc["inf"], true), "\"-inf\"");
    // The other forms are unchanged.
    EXPECT_EQ(compact_json(Json::array({1, 2})), "[1,2]");
}

TEST(Json, TravelsInQVariant) {
    const Json doc = parse_json(R"({"a": [1, "x"]})");
    const QVariant v = QVariant::fromValue(doc);
    // value gives a default Json, which is null, when the stored type does not match, so a failed
    // conversion would show up here.
    EXPECT_EQ(v.value<Json>(), doc);
}

// append_json nested at a level gives the lines of the same value inside its parent, and
// indents past the writer's short-indent fast path (over 64 spaces) stay exact.
TEST(Json, AppendedAtALevel) {
    const Json inner = parse_json(R"({"a": [1, "q\"\n"], "b": {}, "c": "é"})");
    // The parent is written by hand up to the value. Level 1 indents the following lines as a
    // child of a top-level record, while the first line continues after the key.
    std::string out = "{\n  \"k\": ";
    append_json(out, inner, {}, 1);
    out += "\n}";
    EXPECT_EQ(out, pretty_json(Json{{"k", inner}}));

    Json deep = "x";
    for (int i = 0; i < 40; ++i) deep = Json::array({deep});
    const std::string text = pretty_json(deep);
    // 40 lists at two spaces each put the innermost text behind 80 spaces, beyond the 64 of the
    // fast path.
    EXPECT_NE(text.find("\n" + std::string(80, ' ') + "\"x\""), std::string::npos);
    EXPECT_EQ(parse_json(text), deep);
}

TEST(Json, ChunkedWriterGivesTheSameText) {
    const Json doc = parse_json(R"({"b": [1, 2.5, "x\ny", {"é": null}], "a": {"k": true, "long": ")" +
                                std::string(5000, 'q') + R"("}, "c": NaN})");
    // The joined pieces must equal the one-call text for chunk sizes far below and far above its
    // length of over 5000 bytes.
    for (const JsonWriteOptions& options : {JsonWriteOptions{}, canonical_options()}) {
        for (std::size_t chunk : {std::size_t(1), std::size_t(7), std::size_t(1) << 20}) {
            SCOPED_TRACE(chunk);
            std::string joined;
            int pieces = 0;
            write_json_chunked(doc, options, [&](std::string_view piece) {
                joined += piece;
                ++pieces;
            }, chunk);
            EXPECT_EQ(joined, write_json(doc, options));
            if (chunk == 1) {
                // The number of pieces is checked for the smallest chunk alone, to show that the
                // text really arrives in parts.
                EXPECT_GT(pieces, 10);
            }
        }
    }
}

// A plain text is one the writer gives back as it stands between quotes, in every mode of the
// writer; without UTF-8 replacement (which copies valid sequences but is not asked about
// each) every text the writer copies is plain too.
TEST(Json, PlainTextsAreThoseTheWriterCopies) {
    std::vector<std::string> texts = {"", "abc", "Línea·Ñ", "a\"b", "a\\b", "tab\there", std::string("nul\0x", 5),
                                      "\x1f", " ", "~\x7f", "\xff\xfe", "\xc3", "\xe2\x82\xac", "\xed\xa0\x80",
                                      std::string(40, 'q') + "\n", "/slash", "\xf0\x9f\x98\x80"};
    // Adds every single byte, so all control characters, the quote, the backslash, DEL and each
    // byte from 80 up, invalid alone, are covered.
    for (int c = 0; c < 256; ++c) texts.push_back(std::string(1, static_cast<char>(c)));
    JsonWriteOptions ascii, replacing;
    ascii.ensure_ascii = true;
    replacing.replace_invalid_utf8 = true;
    for (const JsonWriteOptions& options : {JsonWriteOptions{}, ascii, replacing, canonical_options()})
        for (const std::string& text : texts) {
            SCOPED_TRACE(::testing::PrintToString(text));
            // Copied means that the writer added nothing but the two quotes. The same text can
            // differ by mode: "Línea·Ñ" is escaped when only ASCII is allowed.
            const bool copied = write_json(Json(text), options) == "\"" + text + "\"";
            // A text reported as plain must be copied in every mode. The reverse is checked just
            // without UTF-8 replacement: there, a text not reported as plain must come out
            // changed.
            if (json_text_is_plain(text, options)) EXPECT_TRUE(copied);
            else if (!options.replace_invalid_utf8) EXPECT_FALSE(copied);
        }
}

}  // namespace
}  // namespace orva
