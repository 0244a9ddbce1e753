// The one JSON module: a reader (RapidJSON SAX building ordered_json) and our own writer.
//
// Reader: strict JSON plus the tokens NaN, Infinity and -Infinity (JsonSyntax::Strict refuses
// them); a real too large for a double is an error; full-precision numbers
// (int64, else uint64, else double); a repeated key keeps its first position and takes the
// last value; invalid UTF-8 is an error; nesting deeper than 512 is an error; a leading
// UTF-8 byte-order mark is skipped.
//
// Writer, pretty form: 2-space indent, ": " between key and value, "," at line ends,
// raw UTF-8 (only '"', '\\' and control characters are escaped), empty containers as
// [] and {}, reals in their shortest round-trip text with the original's form (1.0, 1e+16,
// 1e-05), NaN/Infinity/-Infinity as tokens; the trailing line feed is optional.
// Canonical form: keys sorted by code point at every level, "," and ":" without spaces,
// the same number text. Used for every digest and signature. Never use dump() for either.
// With NonFinite::Text, NaN and the infinities are written as the strings "nan", "inf" and
// "-inf" (for digests over values that plain JSON cannot hold).
#pragma once
#include <QMetaType>
#include <cstdint>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace orva {

using Json = nlohmann::ordered_json;

// What the reader takes beyond plain JSON.
enum class JsonSyntax {
    Tolerant,  // the tokens NaN, Infinity and -Infinity (our files)
    Strict,    // plain JSON only (lines from other processes)
};

struct JsonReadOptions {
    JsonSyntax syntax = JsonSyntax::Tolerant;
    // An integer token beyond int64 and uint64 is an error instead of becoming a double
    // (for records whose digest writes integers in plain decimal).
    bool exact_integers = false;
};

// Parses text; raises ValueError with the position of the fault.
Json parse_json(std::string_view text, JsonSyntax syntax = JsonSyntax::Tolerant);
Json parse_json(std::string_view text, const JsonReadOptions& options);

// A text held with zero bytes after its end, which the reader reads where it stands
// instead of taking a private copy (for large documents). Taking the string costs no copy
// when its capacity has room for the padding.
class JsonText {
public:
    static constexpr std::size_t kPadding = 16;  // the reader scans 16 bytes at a time

    explicit JsonText(std::string text);
    std::string_view view() const { return std::string_view(text_.data(), size_); }
    std::string release() &&;  // the text, without the padding

private:
    std::string text_;  // the text, then kPadding zero bytes
    std::size_t size_ = 0;
};

// The same value, or the same fault, as parse_json(text.view(), options).
Json parse_json(const JsonText& text, const JsonReadOptions& options = {});

// How reals that JSON cannot hold (NaN, infinities) are written.
enum class NonFinite {
    Tokens,  // NaN, Infinity, -Infinity (what our reader takes back)
    Null,    // null
    Text,    // the strings "nan", "inf", "-inf" (their text form; plain JSON readers)
};

struct JsonWriteOptions {
    int indent = 2;             // < 0: compact (",", ":" without spaces), keys in given order
    bool trailing_newline = false;
    bool sort_keys = false;
    bool ensure_ascii = false;  // escape every non-ASCII character (and DEL) as \uXXXX
                                // (UTF-16, lower-case hex; a malformed byte becomes \ufffd)
    bool spaced = false;        // with indent < 0: ", " and ": " on one line
    bool replace_invalid_utf8 = false;  // a malformed UTF-8 byte becomes U+FFFD (raw)
    using NonFinite = orva::NonFinite;
    NonFinite non_finite = NonFinite::Tokens;
};

std::string write_json(const Json& value, const JsonWriteOptions& options = {});

// Appends the text write_json would give for `value` nested `level` levels deep (inner
// lines indented by level * indent), so that a large document can be laid out piece by
// piece without building it first.
void append_json(std::string& out, const Json& value, const JsonWriteOptions& options = {}, int level = 0);

// Whether write_json with `options` writes `text` as it stands between its quotes (no byte
// of it escaped or replaced): a writer of its own may then copy it straight.
bool json_text_is_plain(std::string_view text, const JsonWriteOptions& options = {});

// The same text as write_json, handed to `sink` in pieces of about `chunk` bytes (a long
// string goes in one piece), so that no copy of the whole text is ever held.
using JsonSink = std::function<void(std::string_view)>;
void write_json_chunked(const Json& value, const JsonWriteOptions& options, const JsonSink& sink,
                        std::size_t chunk = 1 << 20);

// The options of canonical_json.
JsonWriteOptions canonical_options();

// Pretty form with 2-space indent (the document and state-file form).
std::string pretty_json(const Json& value, bool trailing_newline = false);

// Compact form in the value's own key order: "," and ":" without spaces.
std::string compact_json(const Json& value);

// The one-line wire form of the data connectors: ", " and ": ", raw UTF-8 with malformed
// bytes replaced by U+FFFD; NaN and infinities as null, or as their text ("nan", "inf").
std::string spaced_json(const Json& value, bool non_finite_as_text = false);

// Sorted, compact form for digests and signatures.
std::string canonical_json(const Json& value, NonFinite non_finite = NonFinite::Tokens);

// An empty object with room for `capacity` entries. Entries are copied whole when an object
// grows (their key is const), so an object that takes large values is sized first.
Json json_object(std::size_t capacity);

// Equality that ignores the key order of objects (list order still matters).
// Integers and reals compare by value (1 == 1.0), as the stored documents do; NaN equals
// NaN (an unchanged NaN is no change for the undo stack); true is not 1.
bool json_equal_unordered(const Json& a, const Json& b);

namespace json_detail {

template <typename Word>
inline Word load_word(const char* p) {
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Whether the n bytes at a and at b are the same; up to 16 compared in place (two words
// that may overlap).
inline bool same_bytes(const char* a, const char* b, std::size_t n) {
    if (n > 16) return std::memcmp(a, b, n) == 0;
    if (n >= 8) {
        return ((load_word<std::uint64_t>(a) ^ load_word<std::uint64_t>(b)) |
                (load_word<std::uint64_t>(a + n - 8) ^ load_word<std::uint64_t>(b + n - 8))) == 0;
    }
    if (n >= 4) {
        return ((load_word<std::uint32_t>(a) ^ load_word<std::uint32_t>(b)) |
                (load_word<std::uint32_t>(a + n - 4) ^ load_word<std::uint32_t>(b + n - 4))) == 0;
    }
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

inline bool same_text(const std::string& a, const std::string& b) {
    return a.size() == b.size() && same_bytes(a.data(), b.data(), a.size());
}

// json_identical for two values of the same kind: texts, objects, lists and the rarer kinds.
bool identical_other(const Json& a, const Json& b);

}  // namespace json_detail

// Whether two values read the same in every respect a normaliser can see: the same kinds
// (an integer is not a real), the same key order, reals bit for bit (-0.0 is not 0.0, a
// NaN only equals the same NaN). Numbers, booleans and null are compared in place.
inline bool json_identical(const Json& a, const Json& b) {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
    case Json::value_t::boolean: return *a.get_ptr<const Json::boolean_t*>() == *b.get_ptr<const Json::boolean_t*>();
    case Json::value_t::number_integer:
        return *a.get_ptr<const Json::number_integer_t*>() == *b.get_ptr<const Json::number_integer_t*>();
    case Json::value_t::number_float:
        return std::memcmp(a.get_ptr<const Json::number_float_t*>(), b.get_ptr<const Json::number_float_t*>(),
                           sizeof(Json::number_float_t)) == 0;
    case Json::value_t::null: return true;
    default: return json_detail::identical_other(a, b);
    }
}

// Makes `target` a copy of `source` (json_identical afterwards), reusing target's storage
// where both have the same shape: objects with the same keys in the same order, lists of
// the same length, texts. Cheaper than `target = source` for a record refreshed in place.
void copy_json_into(Json& target, const Json& source);

// Frees `value` (null afterwards): a record's or list's entries first, then the empty
// container. The same work as its destructor, without the heap stack nlohmann's destructor
// builds for each record or list, which is most of freeing many small flat records.
void release_json(Json& value);

}  // namespace orva

// Lets signals and QVariant carry Json.
Q_DECLARE_METATYPE(orva::Json)
