// The formula language: tokenizer, recursive-descent parser, level-order check and a tree
// evaluator.
//
// Grammar, loosest to tightest (a Python-like subset):
//   expr    := or ["if" or "else" expr]            (right-associative)
//   or      := and ("or" and)*                     (one node for the whole chain)
//   and     := not ("and" not)*
//   not     := "not" not | compare
//   compare := sum (("=="|"!="|"<"|"<="|">"|">=") sum)*   (one node; middle operands once)
//   sum     := term (("+"|"-") term)*
//   term    := factor (("*"|"/"|"//"|"%") factor)*
//   factor  := ("+"|"-") factor | power
//   power   := postfix ["**" factor]               (so -2 ** 2 is -4, 2 ** -1 is 0.5)
//   postfix := atom ("(" args ")")*
//   atom    := number | text+ | True | False | None | name | "(" expr ")"
// Constructs of the wider language that the check refuses (attributes, indexing, lists,
// tuples, sets, maps, "in", "is", bitwise and shift operators, named and starred arguments,
// lambda, comprehensions, formatted text, ":=") are parsed into marker nodes, so that the
// check reports the first offence in its level order. Line breaks only inside brackets.
//
// Tree children follow the visiting order of the check, which is the text's order: a
// conditional lists its first branch, its condition, then the other branch (so
// tag("A") if tag("B") else tag("C") reads A, B, C); a call its callee, its positional
// arguments, then its named ones.
#include "stage6/expression.h"

#include "core/base/utf8.h"

#include <QChar>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <new>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/base/coerce.h"
#include "core/base/number_text.h"

namespace orva {
namespace expr {
namespace {

// ---- values ------------------------------------------------------------------------------

struct Value {
    enum Kind : std::uint8_t { None, Bool, Int, Float, Str };
    // Selects which of the fields below is meaningful; the others keep their defaults. Code that
    // reads a field directly has to test the kind first.
    Kind kind = None;
    bool b = false;
    std::int64_t i = 0;
    double d = 0.0;
    std::string s;

    static Value none() { return {}; }
    static Value boolean(bool v) { Value x; x.kind = Bool; x.b = v; return x; }
    static Value integer(std::int64_t v) { Value x; x.kind = Int; x.i = v; return x; }
    static Value real(double v) { Value x; x.kind = Float; x.d = v; return x; }
    static Value text(std::string v) { Value x; x.kind = Str; x.s = std::move(v); return x; }

    // Booleans count as numbers, as in Python, so True + 1 gives 2 and a boolean tag can be summed
    // or multiplied.
    bool is_number() const { return kind == Bool || kind == Int || kind == Float; }
    bool is_whole() const { return kind == Bool || kind == Int; }
    std::int64_t whole() const { return kind == Bool ? (b ? 1 : 0) : i; }
    // Whole numbers beyond 2^53 may be rounded here: 9007199254740993 becomes 9007199254740992.
    // Comparisons of a whole with a real therefore go through compare_whole_real. Call it for
    // numbers only, as None and text would give 0.
    double as_real() const {
        return kind == Float ? d : static_cast<double>(whole());
    }
};

const char* type_name(const Value& v) {
    switch (v.kind) {
    case Value::None: return "NoneType";
    case Value::Bool: return "bool";
    case Value::Int: return "int";
    case Value::Float: return "float";
    case Value::Str: return "str";
    }
    return "?";
}

// The one rule for conditions: "if", "and", "or", "not" and bool() all use it. None, False, zero
// and the empty text are false, and any other value is true, so the text "0" is true.
bool truth(const Value& v) {
    switch (v.kind) {
    case Value::None: return false;
    case Value::Bool: return v.b;
    case Value::Int: return v.i != 0;
    case Value::Float: return v.d != 0.0;  // NaN is true
    case Value::Str: return !v.s.empty();
    }
    return false;
}

// Every refusal in parsing, checking and evaluating ends in this exception type, so callers need a
// single handler.
[[noreturn]] void fail(const std::string& message) { throw ExpressionError(message); }

Value from_json(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return Value::none();
    case Json::value_t::boolean: return Value::boolean(value.get<bool>());
    case Json::value_t::number_integer: return Value::integer(value.get<std::int64_t>());
    // Unsigned values above 9223372036854775807 are refused, since the cast would turn them into
    // negative numbers. Arrays and objects fall to the default case and are refused as well.
    case Json::value_t::number_unsigned: {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            fail("integer out of range");
        return Value::integer(static_cast<std::int64_t>(u));
    }
    case Json::value_t::number_float: return Value::real(value.get<double>());
    case Json::value_t::string: return Value::text(value.get<std::string>());
    default: fail("unsupported tag value");
    }
}

// Takes the value as an rvalue so that a long text is moved into the result and not copied.
Json to_json(Value&& v) {
    switch (v.kind) {
    case Value::None: return nullptr;
    case Value::Bool: return v.b;
    case Value::Int: return v.i;
    case Value::Float: return v.d;
    case Value::Str: return std::move(v.s);
    }
    return nullptr;
}

// ---- tree ------------------------------------------------------------------------------

enum class Kind : std::uint8_t {
    Const, Name, Binary, Unary, And, Or, Not, Compare, IfElse, Call,
    Wrap,    // a refused construct's shell; its children keep the visiting order
    Marker,  // a refused construct; `text` names its kind
};
enum class Op : std::uint8_t { Add, Sub, Mul, Div, FloorDiv, Mod, Pow, Neg, Pos, Eq, Ne, Lt, Le, Gt, Ge };
enum class Fn : std::uint8_t {
    Unknown, Tag, Abs, Min, Max, Round, Int, Float, Bool, Sqrt, Sin, Cos, Tan, Floor, Ceil, Clamp
};

struct Node;
using NodePtr = std::unique_ptr<Node>;

// The children's places are fixed per kind and eval indexes them directly. Binary has left and
// right; IfElse has the first branch, the condition and the other branch; Compare has one operand
// more than ops; Call has the callee at 0. Change a layout here, in the parser and in eval
// together.
struct Node {
    Kind kind = Kind::Const;
    Op op = Op::Add;
    Fn fn = Fn::Unknown;
    int nargs = 0;            // Call: positional arguments (children 1..nargs)
    std::vector<Op> ops;      // Compare: one per link
    Value value;              // Const
    std::string text;         // Name: the name; Marker: the construct's kind
    std::vector<NodePtr> kids;
};

NodePtr make(Kind kind) {
    auto node = std::make_unique<Node>();
    node->kind = kind;
    return node;
}

// Stands for a construct that is parsed but refused. validate() fails on it with this text, so a
// marker does not reach evaluation.
NodePtr marker(const char* what) {
    auto node = make(Kind::Marker);
    node->text = what;
    return node;
}

// Maps a function name to its code, case-sensitively. A new function needs an entry here, a value
// in Fn and a case in call_function; unknown names are refused by validate().
Fn function_of(std::string_view name) {
    static const std::pair<std::string_view, Fn> table[] = {
        {"tag", Fn::Tag},     {"abs", Fn::Abs},     {"min", Fn::Min},   {"max", Fn::Max},
        {"round", Fn::Round}, {"int", Fn::Int},     {"float", Fn::Float}, {"bool", Fn::Bool},
        {"sqrt", Fn::Sqrt},   {"sin", Fn::Sin},     {"cos", Fn::Cos},   {"tan", Fn::Tan},
        {"floor", Fn::Floor}, {"ceil", Fn::Ceil},   {"clamp", Fn::Clamp},
    };
    for (const auto& [n, fn] : table)
        if (n == name) return fn;
    return Fn::Unknown;
}

}  // namespace

// The result of one parse: the checked tree and the tag names validate() found in it. It sits
// outside the unnamed namespaces because ParsedExpression holds a pointer to it.
struct Tree {
    NodePtr root;
    std::vector<std::string> references;
};

namespace {

// ---- tokens ------------------------------------------------------------------------------

enum class Tok : std::uint8_t { End, Int, Float, Str, Name, Op };

// One lexical unit. Keywords arrive as Name and are told apart by the parser. The list ends with
// an End token, which lets the parser look at the current token without a bounds check.
struct Token {
    Tok kind = Tok::End;
    std::string text;  // operator, name or the text literal's value
    std::int64_t whole = 0;
    double real = 0.0;
    bool formatted = false;  // f"..."
    bool bytes = false;      // b"..."
    std::size_t pos = 0;
};

[[noreturn]] void syntax(const std::string& what) { fail("Sintaxis inválida: " + what); }

// Holds Python's reserved words, including those the grammar has no use for. A word such as
// "class" is therefore a syntax error and not an unknown name.
bool is_keyword(std::string_view w) {
    static const std::unordered_set<std::string_view> words = {
        "False", "None", "True", "and", "as", "assert", "async", "await", "break", "class",
        "continue", "def", "del", "elif", "else", "except", "finally", "for", "from", "global",
        "if", "import", "in", "is", "lambda", "nonlocal", "not", "or", "pass", "raise",
        "return", "try", "while", "with", "yield"};
    return words.count(w) != 0;
}

// Decodes one UTF-8 sequence at `i` (the text is known to be valid).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t* length) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length and its low bits start the code point; each further byte adds
    // six bits. For C3 B3 that is 0x03 shifted by six plus 0x33, which makes F3, the letter "ó".
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    *length = static_cast<std::size_t>(n);
    return cp;
}

// Has to pass before the lexer runs, because decode_at reads the following bytes without checking
// that they exist or have the right form.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) { ++i; continue; }
        int n;
        char32_t min;
        // C0 and C1 could only start overlong two-byte forms, and bytes from F5 up would exceed
        // the last code point, so neither is accepted as a lead byte.
        if (c >= 0xC2 && c <= 0xDF) { n = 2; min = 0x80; }
        else if (c >= 0xE0 && c <= 0xEF) { n = 3; min = 0x800; }
        else if (c >= 0xF0 && c <= 0xF4) { n = 4; min = 0x10000; }
        else return false;
        if (i + static_cast<std::size_t>(n) > s.size()) return false;
        char32_t cp = n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < n; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // min catches overlong forms: E0 80 80 decodes to 0, below the 0x800 a three-byte sequence
        // must reach. Surrogates and values above 10FFFF are refused too.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += static_cast<std::size_t>(n);
    }
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Turns the text into tokens in one pass from left to right. It keeps only the position and the
// bracket depth; whether brackets match and tokens fit together is left to the parser.
class Lexer {
public:
    explicit Lexer(std::string_view text) : s_(text) {}

    std::vector<Token> run() {
        std::vector<Token> out;
        int depth = 0;
        while (true) {
            skip_blanks(depth);
            Token t;
            t.pos = i_;
            if (i_ >= s_.size()) {
                out.push_back(std::move(t));
                return out;
            }
            const char c = s_[i_];
            // A dot starts a number only when a digit follows it, so .5 is a number while the dot
            // in a.b becomes an operator.
            if (is_digit(c) || (c == '.' && i_ + 1 < s_.size() && is_digit(s_[i_ + 1]))) {
                number(t);
            } else if (c == '"' || c == '\'') {
                text(t, {});
            } else if (ident_start(i_)) {
                const std::size_t start = i_;
                while (i_ < s_.size() && ident_part(i_)) advance_char();
                t.kind = Tok::Name;
                t.text = std::string(s_.substr(start, i_ - start));
                // A name that touches a quote may be a text prefix such as r or f. Any other word
                // stays a name, so tag"A" gives a name followed by a text, which the parser
                // refuses.
                if (i_ < s_.size() && (s_[i_] == '"' || s_[i_] == '\'') && string_prefix(t.text)) {
                    text(t, t.text);
                }
            } else {
                op(t, depth);
            }
            out.push_back(std::move(t));
        }
    }

private:
    void skip_blanks(int depth) {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == ' ' || c == '\t' || c == '\f') {
                ++i_;
            } else if (c == '\n' || c == '\r') {
                // Inside brackets a line break is plain white space; outside them it would end the
                // expression, so it is refused.
                if (depth <= 0) syntax("line break outside parentheses at column " + column(i_));
                ++i_;
            } else {
                break;
            }
        }
    }

    // Turns a zero-based byte offset into the position shown in messages. It counts bytes of the
    // trimmed text, so a letter such as "ó" takes up two columns.
    std::string column(std::size_t at) const { return int_text(static_cast<std::int64_t>(at) + 1); }

    // Letters beyond ASCII may start a name as well. Whether the name is allowed is decided later
    // by validate(), which can then show it whole in its message.
    bool ident_start(std::size_t at) const {
        const char c = s_[at];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') return true;
        if (static_cast<unsigned char>(c) < 0x80) return false;
        std::size_t n = 0;
        const char32_t cp = decode_at(s_, at, &n);
        return QChar::isLetter(cp);
    }
    bool ident_part(std::size_t at) const {
        const char c = s_[at];
        if (is_digit(c) || ident_start(at)) return true;
        if (static_cast<unsigned char>(c) < 0x80) return false;
        std::size_t n = 0;
        const char32_t cp = decode_at(s_, at, &n);
        return QChar::isLetterOrNumber(cp) || QChar::isMark(cp);
    }
    // Steps over a whole UTF-8 sequence, so that i_ does not stop in the middle of a character.
    void advance_char() {
        std::size_t n = 1;
        if (static_cast<unsigned char>(s_[i_]) >= 0x80) decode_at(s_, i_, &n);
        i_ += n;
    }

    static bool string_prefix(const std::string& word) {
        const std::string w = to_lower(word);
        return w == "r" || w == "u" || w == "f" || w == "b" || w == "br" || w == "rb" || w == "fr" ||
               w == "rf";
    }

    void number(Token& t) {
        const std::size_t start = i_;
        bool real = false;
        while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
        if (i_ < s_.size() && s_[i_] == '.') {
            real = true;
            ++i_;
            while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            // The exponent is taken only when a digit follows, with or without a sign. In "1e" the
            // position stays on the "e", and the check after the literal then refuses it.
            std::size_t j = i_ + 1;
            if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
            if (j < s_.size() && is_digit(s_[j])) {
                real = true;
                i_ = j;
                while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
            }
        }
        const std::string_view literal = s_.substr(start, i_ - start);
        // A number has to end at something that cannot belong to a name. This refuses 12abc, and
        // also 0x10 and 1_000, where the digits stop at the "x" and the "_".
        if (i_ < s_.size() && ident_part(i_))
            syntax("invalid number literal at column " + column(start));
        if (real) {
            const auto value = parse_real_text(literal);
            if (!value) syntax("invalid number literal at column " + column(start));
            t.kind = Tok::Float;
            t.real = *value;
            return;
        }
        // As in Python, 007 is refused while 0 and 00 are accepted.
        if (literal.size() > 1 && literal.front() == '0' &&
            literal.find_first_not_of('0') != std::string_view::npos)
            syntax("leading zeros in a whole number at column " + column(start));
        std::int64_t value = 0;
        // Refuses whole numbers above 9223372036854775807. A minus sign is a token of its own, so
        // the smallest 64-bit value cannot be written as a literal.
        const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
        if (ec != std::errc() || end != literal.data() + literal.size())
            syntax("whole number out of range at column " + column(start));
        t.kind = Tok::Int;
        t.whole = value;
    }

    void text(Token& t, const std::string& prefix) {
        // Copied before t.text is cleared below: for a prefixed literal run() passes t.text itself
        // as the prefix, so reading it later would find it empty.
        const std::string p = to_lower(prefix);
        const bool raw = p.find('r') != std::string::npos;
        t.kind = Tok::Str;
        t.formatted = p.find('f') != std::string::npos;
        t.bytes = p.find('b') != std::string::npos;
        t.text.clear();
        const std::size_t start = i_;
        const char q = s_[i_];
        // Three equal quotes open a text that may span lines. Two quotes with no third are the
        // empty text: the first opens it and the second closes it in the loop.
        const bool triple = i_ + 2 < s_.size() && s_[i_ + 1] == q && s_[i_ + 2] == q;
        i_ += triple ? 3 : 1;
        while (true) {
            if (i_ >= s_.size()) syntax("unterminated text at column " + column(start));
            const char c = s_[i_];
            if (c == q) {
                if (!triple) { ++i_; return; }
                if (i_ + 2 < s_.size() && s_[i_ + 1] == q && s_[i_ + 2] == q) { i_ += 3; return; }
                // Inside a triple-quoted text, one or two quotes in a row are content.
                t.text += c;
                ++i_;
                continue;
            }
            if ((c == '\n' || c == '\r') && !triple) syntax("unterminated text at column " + column(start));
            if (c != '\\') {
                t.text += c;
                ++i_;
                continue;
            }
            if (i_ + 1 >= s_.size()) syntax("unterminated text at column " + column(start));
            // In a raw text the backslash still shields the next character from ending the text,
            // but both are kept: r"a\"b" holds a, backslash, quote, b.
            if (raw) {
                t.text += c;
                t.text += s_[i_ + 1];
                i_ += 2;
                continue;
            }
            escape(t.text);
        }
    }

    // One backslash escape at i_ (which points at the backslash).
    void escape(std::string& out) {
        const std::size_t at = i_;
        const char e = s_[i_ + 1];
        i_ += 2;
        switch (e) {
        // A backslash before a line break joins the lines and adds nothing; a carriage return with
        // its line feed counts as one break.
        case '\n': return;
        case '\r': if (i_ < s_.size() && s_[i_] == '\n') ++i_; return;
        case '\\': out += '\\'; return;
        case '\'': out += '\''; return;
        case '"': out += '"'; return;
        case 'a': out += '\a'; return;
        case 'b': out += '\b'; return;
        case 'f': out += '\f'; return;
        case 'n': out += '\n'; return;
        case 'r': out += '\r'; return;
        case 't': out += '\t'; return;
        case 'v': out += '\v'; return;
        // Takes exactly 2, 4 or 8 hex digits as a code point, not as a byte: \xf3 appends "ó",
        // which is two bytes in UTF-8.
        case 'x': case 'u': case 'U': {
            const int digits = e == 'x' ? 2 : e == 'u' ? 4 : 8;
            char32_t cp = 0;
            for (int k = 0; k < digits; ++k) {
                const int h = i_ < s_.size() ? hex_value(s_[i_]) : -1;
                if (h < 0) syntax("invalid escape at column " + column(at));
                cp = (cp << 4) | static_cast<char32_t>(h);
                ++i_;
            }
            // Surrogates and values past the last code point have no UTF-8 form, and accepting
            // them would spoil the validity the text had on entry.
            if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) syntax("invalid escape at column " + column(at));
            append_utf8(out, cp);
            return;
        }
        case 'N': syntax("named escapes are not supported (column " + column(at) + ")");
        default: break;
        }
        // Up to three octal digits: \101 gives (1 * 8 + 0) * 8 + 1 = 65, the letter A.
        if (e >= '0' && e <= '7') {
            char32_t cp = static_cast<char32_t>(e - '0');
            for (int k = 0; k < 2 && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '7'; ++k, ++i_)
                cp = cp * 8 + static_cast<char32_t>(s_[i_] - '0');
            append_utf8(out, cp);
            return;
        }
        out += '\\';  // an unknown escape keeps its backslash
        i_ -= 1;      // the escaped character is read as ordinary text
    }

    void op(Token& t, int& depth) {
        static const char* const three[] = {"**=", "//=", ">>=", "<<=", "..."};
        static const char* const two[] = {"**", "//", "==", "!=", "<=", ">=", "<<", ">>", ":=", "->",
                                          "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "@="};
        const std::string_view rest = s_.substr(i_);
        t.kind = Tok::Op;
        // The longest operators are tried first. Otherwise 2 ** 3 would be read as two
        // multiplication signs and <= as < followed by =.
        for (const char* o : three)
            if (rest.substr(0, 3) == o) { t.text = o; i_ += 3; return; }
        for (const char* o : two)
            if (rest.substr(0, 2) == o) { t.text = o; i_ += 2; return; }
        const char c = s_[i_];
        static const std::string_view one = "+-*/%@<>()[]{},:.~&|^=;";
        if (one.find(c) == std::string_view::npos) {
            std::size_t n = 1;
            if (static_cast<unsigned char>(c) >= 0x80) decode_at(s_, i_, &n);
            syntax("unexpected character '" + std::string(s_.substr(i_, n)) + "' at column " + column(i_));
        }
        // Only a count for the line-break rule: "(]" brings it back to zero here and is refused by
        // the parser.
        if (c == '(' || c == '[' || c == '{') ++depth;
        if (c == ')' || c == ']' || c == '}') --depth;
        t.text = std::string(1, c);
        ++i_;
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

// ---- parser ------------------------------------------------------------------------------

class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

    // Parses one expression and requires all tokens to be used, so "1 2" is refused at the 2. A
    // top-level comma makes a tuple, whose entries are still parsed, so a syntax error in them is
    // reported before the tuple is refused.
    NodePtr run() {
        NodePtr e = expression();
        if (is_op(",")) {  // a bare tuple
            while (accept_op(",")) {
                if (at_end()) break;
                element();
            }
            e = marker("tuple");
        }
        if (!at_end()) unexpected();
        return e;
    }

private:
    // Nesting guard: every recursive path of the grammar passes through one (brackets
    // through expression(), signs, powers and "not" through their own).
    struct Nest {
        explicit Nest(int& depth) : d(depth) {
            // The outermost expression() takes one level itself, hence the + 1:
            // EXPRESSION_MAX_NESTING brackets inside it still pass and one more is refused. The
            // limit bounds the parser's recursion.
            if (++d > EXPRESSION_MAX_NESTING + 1)
                fail("La expresión supera el máximo de " + int_text(EXPRESSION_MAX_NESTING) +
                     " niveles de anidamiento.");
        }
        ~Nest() { --d; }
        int& d;
    };

    const Token& cur() const { return t_[k_]; }
    // Looks one token ahead and stays on the End token when there is nothing further, so the
    // lookahead tests need no bounds check.
    const Token& next() const { return t_[k_ + 1 < t_.size() ? k_ + 1 : k_]; }
    bool at_end() const { return cur().kind == Tok::End; }
    bool is_op(std::string_view o) const { return cur().kind == Tok::Op && cur().text == o; }
    bool is_word(std::string_view w) const { return cur().kind == Tok::Name && cur().text == w; }
    bool accept_op(std::string_view o) {
        if (!is_op(o)) return false;
        ++k_;
        return true;
    }
    bool accept_word(std::string_view w) {
        if (!is_word(w)) return false;
        ++k_;
        return true;
    }
    void expect_op(std::string_view o) {
        if (!accept_op(o)) unexpected();
    }
    [[noreturn]] void unexpected() const {
        const Token& t = cur();
        if (t.kind == Tok::End) syntax("unexpected end of expression");
        std::string shown;
        switch (t.kind) {
        case Tok::Int: shown = "number"; break;
        case Tok::Float: shown = "number"; break;
        case Tok::Str: shown = "text"; break;
        default: shown = "'" + t.text + "'"; break;
        }
        syntax("unexpected " + shown + " at column " + int_text(static_cast<std::int64_t>(t.pos) + 1));
    }

    // The first branch and the condition are disjunctions, while the else branch is a full
    // expression. So "a if b else c if d else e" puts the second conditional into the else branch
    // of the first.
    NodePtr expression() {
        Nest nest(depth_);
        if (is_word("lambda")) return lambda();
        NodePtr body = disjunction();
        if (!accept_word("if")) return body;
        NodePtr test = disjunction();
        if (!accept_word("else")) unexpected();
        NodePtr orelse = expression();
        auto node = make(Kind::IfElse);
        node->kids.push_back(std::move(body));
        node->kids.push_back(std::move(test));
        node->kids.push_back(std::move(orelse));
        return node;
    }

    // An expression where ":=" may stand (parentheses, arguments, brackets).
    NodePtr named() {
        // Two tokens of lookahead tell "x := 1" from an expression that begins with x. The
        // assigned value is parsed for its syntax and then dropped in favour of the marker.
        if (cur().kind == Tok::Name && !is_keyword(cur().text) && next().kind == Tok::Op &&
            next().text == ":=") {
            k_ += 2;
            expression();
            return marker("assignment");
        }
        return expression();
    }

    // One entry of a tuple, list or set display (starred entries allowed).
    NodePtr element() {
        if (accept_op("*")) {
            expression();
            return marker("starred");
        }
        return named();
    }

    NodePtr lambda() {
        ++k_;
        // Parameters and defaults are read only to find the colon and the end of the body. Nothing
        // of them is kept, since the whole lambda becomes one marker.
        while (!is_op(":")) {
            if (cur().kind == Tok::Name && !is_keyword(cur().text)) {
                ++k_;
                if (accept_op("=")) expression();
            } else if (!(accept_op("*") || accept_op("**") || accept_op("/"))) {
                unexpected();
            }
            if (!accept_op(",")) break;
        }
        expect_op(":");
        expression();
        return marker("lambda");
    }

    // Skips the "for ... in ... if ..." clauses of a comprehension.
    void comprehension_clauses() {
        while (is_word("for") || is_word("async")) {
            accept_word("async");
            if (!accept_word("for")) unexpected();
            // Targets are read one level below comparisons, since a comparison would take the "in"
            // as its own operator. In the same way the source is read as a disjunction, so that a
            // following "if" stays available as a filter.
            do {
                bitwise_or();
            } while (accept_op(",") && !is_word("in"));
            if (!accept_word("in")) unexpected();
            disjunction();
            while (accept_word("if")) disjunction();
        }
    }

    // A lone operand is returned as it is, without an Or node around it. A chain such as a or b or
    // c becomes one node with three children, which eval tries in order.
    NodePtr disjunction() {
        NodePtr first = conjunction();
        if (!is_word("or")) return first;
        auto node = make(Kind::Or);
        node->kids.push_back(std::move(first));
        while (accept_word("or")) node->kids.push_back(conjunction());
        return node;
    }

    NodePtr conjunction() {
        NodePtr first = inversion();
        if (!is_word("and")) return first;
        auto node = make(Kind::And);
        node->kids.push_back(std::move(first));
        while (accept_word("and")) node->kids.push_back(inversion());
        return node;
    }

    NodePtr inversion() {
        if (!accept_word("not")) return comparison();
        // "not not not x" recurses without any bracket, so each "not" has to count towards the
        // nesting limit itself.
        Nest nest(depth_);
        auto node = make(Kind::Not);
        node->kids.push_back(inversion());
        return node;
    }

    NodePtr comparison() {
        NodePtr left = bitwise_or();
        // Collects the whole chain before choosing a node. 1 < x < 3 gives ops [<, <] and operands
        // [1, x, 3], so the shared middle operand is evaluated once.
        std::vector<Op> ops;
        std::vector<const char*> refused;  // per link: nullptr or the refused operator's kind
        std::vector<NodePtr> rights;
        while (true) {
            Op op = Op::Eq;
            const char* bad = nullptr;
            if (accept_op("==")) op = Op::Eq;
            else if (accept_op("!=")) op = Op::Ne;
            else if (accept_op("<")) op = Op::Lt;
            else if (accept_op("<=")) op = Op::Le;
            else if (accept_op(">")) op = Op::Gt;
            else if (accept_op(">=")) op = Op::Ge;
            else if (accept_word("in")) bad = "in";
            else if (is_word("not") && next().kind == Tok::Name && next().text == "in") {
                k_ += 2;
                bad = "not in";
            } else if (accept_word("is")) {
                bad = accept_word("not") ? "is not" : "is";
            } else {
                break;
            }
            ops.push_back(op);
            refused.push_back(bad);
            rights.push_back(bitwise_or());
        }
        if (ops.empty()) return left;
        // One refused link turns the whole chain into a Wrap. The markers stand before the right
        // operands, so an offending operator is reported ahead of a problem in an operand to its
        // right.
        bool any_refused = false;
        for (const char* r : refused) any_refused = any_refused || r;
        auto node = make(any_refused ? Kind::Wrap : Kind::Compare);
        node->kids.push_back(std::move(left));
        if (any_refused) {
            for (const char* r : refused)
                if (r) node->kids.push_back(marker(r));
        } else {
            node->ops = std::move(ops);
        }
        for (auto& r : rights) node->kids.push_back(std::move(r));
        return node;
    }

    // Refused binary operators keep their operands around a marker.
    static NodePtr wrap_binary(NodePtr left, const char* what, NodePtr right) {
        auto node = make(Kind::Wrap);
        node->kids.push_back(std::move(left));
        node->kids.push_back(marker(what));
        node->kids.push_back(std::move(right));
        return node;
    }

    // The refused bitwise and shift levels are still parsed at their proper precedence, so that
    // the operands around them group as in Python and the check meets them in the expected order.
    NodePtr bitwise_or() {
        NodePtr left = bitwise_xor();
        while (accept_op("|")) left = wrap_binary(std::move(left), "bitwise operator", bitwise_xor());
        return left;
    }
    NodePtr bitwise_xor() {
        NodePtr left = bitwise_and();
        while (accept_op("^")) left = wrap_binary(std::move(left), "bitwise operator", bitwise_and());
        return left;
    }
    NodePtr bitwise_and() {
        NodePtr left = shift();
        while (accept_op("&")) left = wrap_binary(std::move(left), "bitwise operator", shift());
        return left;
    }
    NodePtr shift() {
        NodePtr left = sum();
        while (is_op("<<") || is_op(">>")) {
            ++k_;
            left = wrap_binary(std::move(left), "shift operator", sum());
        }
        return left;
    }

    static NodePtr binary(Op op, NodePtr left, NodePtr right) {
        auto node = make(Kind::Binary);
        node->op = op;
        node->kids.push_back(std::move(left));
        node->kids.push_back(std::move(right));
        return node;
    }

    // The loop groups to the left: 10 - 4 - 3 becomes (10 - 4) - 3 = 3. Recursing on the right
    // side would give 9.
    NodePtr sum() {
        NodePtr left = term();
        while (true) {
            if (accept_op("+")) left = binary(Op::Add, std::move(left), term());
            else if (accept_op("-")) left = binary(Op::Sub, std::move(left), term());
            else return left;
        }
    }

    NodePtr term() {
        NodePtr left = factor();
        while (true) {
            if (accept_op("*")) left = binary(Op::Mul, std::move(left), factor());
            else if (accept_op("/")) left = binary(Op::Div, std::move(left), factor());
            else if (accept_op("//")) left = binary(Op::FloorDiv, std::move(left), factor());
            else if (accept_op("%")) left = binary(Op::Mod, std::move(left), factor());
            else if (accept_op("@")) left = wrap_binary(std::move(left), "matrix multiplication", factor());
            else return left;
        }
    }

    // Each sign recurses, so a run of signs counts towards the nesting limit. "~" is parsed like a
    // sign but wrapped with a marker, which makes the check refuse it.
    NodePtr factor() {
        if (is_op("+") || is_op("-") || is_op("~")) {
            const std::string o = cur().text;
            ++k_;
            Nest nest(depth_);
            NodePtr operand = factor();
            if (o == "~") {
                auto node = make(Kind::Wrap);
                node->kids.push_back(marker("bitwise operator"));
                node->kids.push_back(std::move(operand));
                return node;
            }
            auto node = make(Kind::Unary);
            node->op = o == "-" ? Op::Neg : Op::Pos;
            node->kids.push_back(std::move(operand));
            return node;
        }
        return power();
    }

    NodePtr power() {
        NodePtr base = postfix();
        if (!accept_op("**")) return base;
        Nest nest(depth_);
        // The exponent is a factor, so it may carry a sign and it groups to the right: 2 ** 3 ** 2
        // is 2 ** 9 = 512.
        return binary(Op::Pow, std::move(base), factor());
    }

    NodePtr postfix() {
        NodePtr node = atom();
        // Calls, indexes and attributes may follow one another. An index or attribute replaces all
        // that came before it with one marker, so tag("A").x is reported as an attribute.
        while (true) {
            if (accept_op("(")) {
                node = call(std::move(node));
            } else if (accept_op("[")) {
                subscript();
                node = marker("subscript");
            } else if (accept_op(".")) {
                if (cur().kind != Tok::Name || is_keyword(cur().text)) unexpected();
                ++k_;
                node = marker("attribute");
            } else {
                return node;
            }
        }
    }

    NodePtr call(NodePtr callee) {
        auto node = make(Kind::Call);
        // Only a plain name can select a function. Any other callee leaves fn Unknown, and
        // validate() refuses it by the kind of the callee.
        if (callee->kind == Kind::Name) node->fn = function_of(callee->text);
        node->kids.push_back(std::move(callee));
        // Named arguments are held back and appended after the positional ones, so that nargs can
        // describe children 1 to nargs without gaps.
        std::vector<NodePtr> named_args;
        while (!is_op(")")) {
            if (accept_op("*")) {
                expression();
                node->kids.push_back(marker("starred"));
            } else if (accept_op("**")) {
                expression();
                named_args.push_back(marker("named argument"));
            } else if (cur().kind == Tok::Name && !is_keyword(cur().text) && next().kind == Tok::Op &&
                       next().text == "=") {
                k_ += 2;
                expression();
                named_args.push_back(marker("named argument"));
            } else {
                NodePtr arg = named();
                // "for" after an argument means that the argument just parsed was the head of a
                // generator, so its node is replaced by the marker.
                if (is_word("for") || is_word("async")) {
                    comprehension_clauses();
                    arg = marker("generator");
                }
                node->kids.push_back(std::move(arg));
            }
            if (!accept_op(",")) break;
        }
        expect_op(")");
        node->nargs = static_cast<int>(node->kids.size()) - 1;
        for (auto& n : named_args) node->kids.push_back(std::move(n));
        return node;
    }

    void subscript() {
        // Accepts indexes, slices with optional parts such as [1:2:3] and [:], and comma-separated
        // lists of them. All of it is parsed for syntax alone.
        while (!is_op("]")) {
            if (!is_op(":")) expression();
            if (accept_op(":")) {
                if (!is_op(":") && !is_op(",") && !is_op("]")) expression();
                if (accept_op(":") && !is_op(",") && !is_op("]")) expression();
            }
            if (!accept_op(",")) break;
        }
        expect_op("]");
    }

    NodePtr atom() {
        const Token& t = cur();
        switch (t.kind) {
        case Tok::End: unexpected();
        case Tok::Int: {
            auto node = make(Kind::Const);
            node->value = Value::integer(t.whole);
            ++k_;
            return node;
        }
        case Tok::Float: {
            auto node = make(Kind::Const);
            node->value = Value::real(t.real);
            ++k_;
            return node;
        }
        case Tok::Str: return texts();
        case Tok::Name: {
            if (t.text == "True" || t.text == "False" || t.text == "None") {
                auto node = make(Kind::Const);
                node->value = t.text == "None" ? Value::none() : Value::boolean(t.text == "True");
                ++k_;
                return node;
            }
            // Reserved words left over at this point, such as a stray "else", cannot start an
            // operand.
            if (is_keyword(t.text)) unexpected();
            auto node = make(Kind::Name);
            node->text = t.text;
            ++k_;
            return node;
        }
        case Tok::Op: break;
        }
        if (accept_op("(")) {
            if (accept_op(")")) return marker("tuple");
            NodePtr first = element();
            if (is_word("for") || is_word("async")) {
                comprehension_clauses();
                expect_op(")");
                return marker("generator");
            }
            // The comma makes the tuple, not the brackets: (1,) is a tuple while (1) is just 1.
            if (accept_op(",")) {
                while (!is_op(")")) {
                    element();
                    if (!accept_op(",")) break;
                }
                expect_op(")");
                return marker("tuple");
            }
            expect_op(")");
            if (first->kind == Kind::Marker && first->text == std::string("starred")) syntax("starred expression in parentheses");
            // Brackets leave no node behind; the grouping is already expressed by the shape of the
            // tree.
            return first;
        }
        if (accept_op("[")) {
            if (!is_op("]")) {
                element();
                if (is_word("for") || is_word("async")) comprehension_clauses();
                else
                    while (accept_op(",") && !is_op("]")) element();
            }
            expect_op("]");
            return marker("list");
        }
        if (accept_op("{")) {
            // The first entry decides: without a colon the display is a set, with a colon or "**"
            // it is a map. This affects only the name in the refusal.
            bool is_map = true;  // {} is an empty map
            bool first = true;
            while (!is_op("}")) {
                if (accept_op("**")) {
                    expression();
                } else {
                    element();
                    if (accept_op(":")) {
                        expression();
                    } else if (first) {
                        is_map = false;
                    }
                }
                if (first && (is_word("for") || is_word("async"))) {
                    comprehension_clauses();
                    break;
                }
                first = false;
                if (!accept_op(",")) break;
            }
            expect_op("}");
            return marker(is_map ? "dict" : "set");
        }
        if (accept_op("...")) return marker("ellipsis");
        unexpected();
    }

    // Adjacent text literals joined into one.
    NodePtr texts() {
        std::string joined;
        bool formatted = false, bytes = false, plain = false;
        // Joins neighbouring literals, so "ab" 'cd' becomes "abcd". Prefixes are kept per literal,
        // and one formatted part makes the whole text formatted and so refused.
        while (cur().kind == Tok::Str) {
            formatted = formatted || cur().formatted;
            if (cur().bytes) bytes = true;
            else plain = true;
            joined += cur().text;
            ++k_;
        }
        if (bytes && plain) syntax("cannot mix bytes and text literals");
        if (bytes) return marker("bytes");
        if (formatted) return marker("formatted text");
        // The joined text falls under the same size limit as texts built at evaluation. It is
        // measured in bytes.
        if (joined.size() > EXPRESSION_MAX_TEXT) fail("text result too long");
        auto node = make(Kind::Const);
        node->value = Value::text(std::move(joined));
        return node;
    }

    std::vector<Token> t_;
    std::size_t k_ = 0;
    int depth_ = 0;
};

// ---- check ---------------------------------------------------------------------------------

// Visits the tree level by level, left to right, refusing the first offence; collects the
// names of the tag calls in the same order.
std::vector<std::string> validate(const Node& root) {
    std::vector<std::string> refs;
    std::unordered_set<std::string> seen;
    // A queue gives the level order. In sqrt(x) + foo(1) both calls lie one level above x, so foo
    // is reported and x is not reached.
    std::deque<const Node*> queue{&root};
    while (!queue.empty()) {
        const Node* n = queue.front();
        queue.pop_front();
        switch (n->kind) {
        case Kind::Marker: fail("Elemento no permitido: " + n->text);
        case Kind::Call: {
            const Node& callee = *n->kids.front();
            if (callee.kind != Kind::Name) fail("Sólo se permiten funciones simples.");
            // Argument counts are checked here for tag() only; for the other functions
            // call_function checks them at evaluation.
            if (n->fn == Fn::Unknown) fail("Función no permitida: " + callee.text);
            if (n->fn == Fn::Tag) {
                if (n->nargs != 1) fail("tag() recibe exactamente un nombre.");
                const Node& arg = *n->kids[1];
                // A literal name lets the references be known without evaluating anything, which
                // the calculated tags need for their order and for finding missing tags.
                if (arg.kind != Kind::Const || arg.value.kind != Value::Str)
                    fail("tag() debe usar un nombre literal.");
                // A tag named several times is listed once, at its first place in the visiting
                // order.
                if (seen.insert(arg.value.s).second) refs.push_back(arg.value.s);
            }
            break;
        }
        case Kind::Name:
            // A callee is queued as a child of its call, so function names have to pass here. One
            // used as a bare value, such as sqrt + 1, is refused later by eval.
            if (function_of(n->text) == Fn::Unknown) fail("Nombre no permitido: " + n->text);
            break;
        default: break;
        }
        for (const auto& kid : n->kids) queue.push_back(kid.get());
    }
    return refs;
}

// ---- arithmetic ----------------------------------------------------------------------------

[[noreturn]] void overflow() { fail("integer overflow"); }

[[noreturn]] void bad_operands(const char* op, const Value& a, const Value& b) {
    fail(std::string("unsupported operand types for ") + op + ": '" + type_name(a) + "' and '" +
         type_name(b) + "'");
}

bool odd_whole(double v) { return std::fmod(v, 2.0) != 0.0 && std::floor(v) == v; }

double real_power(double x, double y) {
    // The special cases are settled before std::pow, and their order matters: an exponent of zero
    // gives 1 even when the base is NaN, because it is tested first.
    if (y == 0.0) return 1.0;
    if (std::isnan(x)) return x;
    if (std::isnan(y)) return x == 1.0 ? 1.0 : y;
    if (std::isinf(y)) {
        const double ax = std::fabs(x);
        if (ax == 1.0) return 1.0;
        // An infinite exponent leads to infinity or zero depending on the base's size: 0.5 ** -inf
        // has both tests false, thus equal, and gives infinity, while 0.5 ** inf gives 0.
        if ((y > 0.0) == (ax > 1.0)) return std::fabs(y);
        return 0.0;
    }
    if (std::isinf(x)) {
        // The sign of an infinite base survives only an odd exponent: (-inf) ** 3 is -inf and
        // (-inf) ** 2 is inf.
        const bool odd = odd_whole(y);
        if (y > 0.0) return odd ? x : std::fabs(x);
        return odd ? std::copysign(0.0, x) : 0.0;
    }
    if (x == 0.0) {
        if (y < 0.0) fail("zero cannot be raised to a negative power");
        return odd_whole(y) ? x : 0.0;
    }
    bool negate = false;
    if (x < 0.0) {
        // Python would answer with a complex number here, which no tag type could hold, so it is
        // an error. For whole exponents the power is taken of the positive base and the sign is
        // put back after: (-2.0) ** 3 gives 8, then -8.
        if (std::floor(y) != y) fail("negative number cannot be raised to a fractional power");
        x = -x;
        negate = odd_whole(y);
    }
    if (x == 1.0) return negate ? -1.0 : 1.0;
    double r = std::pow(x, y);
    // The base and exponent are finite by now, so an infinite result means overflow, which a power
    // reports. Sums and products of reals let infinity through.
    if (std::isinf(r)) fail("numeric result out of range");
    return negate ? -r : r;
}

// Squares and multiplies along the exponent's bits. For 3 ** 5, result takes 3, b goes to 9 and
// then 81, and result becomes 3 * 81 = 243. The exponent must not be negative; arithmetic() sends
// those to real_power.
std::int64_t whole_power(std::int64_t base, std::int64_t exp) {
    if (exp == 0) return 1;
    if (base == 0 || base == 1) return base;
    if (base == -1) return exp % 2 ? -1 : 1;
    // Any base left here doubles at least with each step, so an exponent of 64 or more cannot fit.
    // 63 stays allowed because (-2) ** 63 is exactly the smallest 64-bit value.
    if (exp > 63) overflow();  // |base| >= 2: checked before computing
    std::int64_t result = 1;
    std::int64_t b = base;
    while (true) {
        if (exp & 1)
            if (__builtin_mul_overflow(result, b, &result)) overflow();
        exp >>= 1;
        // Returns before the next squaring, whose result would not be used and could overflow
        // although the power itself fits.
        if (!exp) return result;
        if (__builtin_mul_overflow(b, b, &b)) overflow();
    }
}

// Python's float divmod: floor quotient and the remainder with the divisor's sign.
void real_divmod(double x, double y, double* quotient, double* remainder) {
    // fmod takes the sign of the dividend, so it is corrected below. For -7.0 and 2.0, mod is -1
    // and div is -3; the signs differ, so mod becomes 1 and div becomes -4.
    double mod = std::fmod(x, y);
    double div = (x - mod) / y;
    if (mod != 0.0) {
        if ((y < 0.0) != (mod < 0.0)) {
            mod += y;
            div -= 1.0;
        }
    } else {
        mod = std::copysign(0.0, y);
    }
    double floordiv;
    if (div != 0.0) {
        floordiv = std::floor(div);
        // div should be whole, but rounding can leave it just below; floor would then be one too
        // low, and this step puts it back.
        if (div - floordiv > 0.5) floordiv += 1.0;
    } else {
        // A zero quotient keeps the sign of the true quotient, as the zero remainder above takes
        // that of the divisor.
        floordiv = std::copysign(0.0, x / y);
    }
    *quotient = floordiv;
    *remainder = mod;
}

Value repeat(const std::string& s, std::int64_t count) {
    if (count <= 0 || s.empty()) return Value::text({});
    // Dividing the limit avoids a product that could overflow before it is compared. The check
    // also comes before any memory is reserved.
    if (static_cast<std::uint64_t>(count) > EXPRESSION_MAX_TEXT / s.size()) fail("text result too long");
    const std::size_t total = s.size() * static_cast<std::size_t>(count);
    std::string out;
    out.reserve(total);  // no reallocation below, so appending out to itself is safe
    // Grows by doubling: "ab" five times goes from 2 to 4 to 8 bytes, stops because 16 exceeds 10,
    // and then appends the missing 2.
    out = s;
    while (out.size() * 2 <= total) out.append(out.data(), out.size());
    out.append(out.data(), total - out.size());
    return Value::text(std::move(out));
}

const char* op_symbol(Op op) {
    switch (op) {
    case Op::Add: return "+";
    case Op::Sub: return "-";
    case Op::Mul: return "*";
    case Op::Div: return "/";
    case Op::FloorDiv: return "//";
    case Op::Mod: return "%";
    case Op::Pow: return "**";
    case Op::Neg: return "-";
    case Op::Pos: return "+";
    case Op::Eq: return "==";
    case Op::Ne: return "!=";
    case Op::Lt: return "<";
    case Op::Le: return "<=";
    case Op::Gt: return ">";
    case Op::Ge: return ">=";
    }
    return "?";
}

// One real operand makes the result real, while two wholes or booleans stay whole except for "/"
// and negative powers. Texts allow "+" with text and "*" with a whole. Other pairs reach
// bad_operands. The operands are not const because joining texts reuses the storage of a.
Value arithmetic(Op op, Value& a, Value& b) {
    if (a.is_number() && b.is_number()) {
        if (a.kind == Value::Float || b.kind == Value::Float) {
            const double x = a.as_real(), y = b.as_real();
            switch (op) {
            case Op::Add: return Value::real(x + y);
            case Op::Sub: return Value::real(x - y);
            case Op::Mul: return Value::real(x * y);
            case Op::Div:
                if (y == 0.0) fail("division by zero");
                return Value::real(x / y);
            case Op::FloorDiv:
            case Op::Mod: {
                if (y == 0.0) fail(op == Op::Mod ? "modulo by zero" : "division by zero");
                double q, r;
                real_divmod(x, y, &q, &r);
                return Value::real(op == Op::Mod ? r : q);
            }
            case Op::Pow: return Value::real(real_power(x, y));
            default: break;
            }
        } else {
            const std::int64_t x = a.whole(), y = b.whole();
            std::int64_t r = 0;
            switch (op) {
            case Op::Add:
                if (__builtin_add_overflow(x, y, &r)) overflow();
                return Value::integer(r);
            case Op::Sub:
                if (__builtin_sub_overflow(x, y, &r)) overflow();
                return Value::integer(r);
            case Op::Mul:
                if (__builtin_mul_overflow(x, y, &r)) overflow();
                return Value::integer(r);
            case Op::Div:
                if (y == 0) fail("division by zero");
                // The quotient of two wholes is real, so 7 / 2 is 3.5. Dividing in long double
                // keeps operands beyond 2^53 from being rounded first where that type has 64 bits
                // of precision.
                return Value::real(static_cast<double>(static_cast<long double>(x) / static_cast<long double>(y)));
            case Op::FloorDiv: {
                if (y == 0) fail("division by zero");
                // The one quotient that does not fit in 64 bits; the division would be undefined
                // in C++.
                if (x == std::numeric_limits<std::int64_t>::min() && y == -1) overflow();
                std::int64_t q = x / y;
                // C++ rounds toward zero and the language rounds down: for -7 // 2, q is -3 with a
                // remainder of -1, the signs differ, so the result is -4.
                if (x % y != 0 && ((x < 0) != (y < 0))) --q;
                return Value::integer(q);
            }
            case Op::Mod: {
                if (y == 0) fail("modulo by zero");
                // Any whole number divides evenly by -1. Answering here avoids the remainder of
                // the smallest value, which is undefined in C++.
                if (y == -1) return Value::integer(0);
                std::int64_t m = x % y;
                // Gives the remainder the divisor's sign, matching the floor division: -7 % 2
                // starts as -1 and becomes 1, and 7 % -2 starts as 1 and becomes -1.
                if (m != 0 && ((m < 0) != (y < 0))) m += y;
                return Value::integer(m);
            }
            case Op::Pow:
                // A negative exponent leaves the whole numbers: 2 ** -1 is 0.5. With base 0
                // real_power reports the error.
                if (y < 0) return Value::real(real_power(static_cast<double>(x), static_cast<double>(y)));
                return Value::integer(whole_power(x, y));
            default: break;
            }
        }
    }
    if (op == Op::Add && a.kind == Value::Str && b.kind == Value::Str) {
        if (a.s.size() + b.s.size() > EXPRESSION_MAX_TEXT) fail("text result too long");
        a.s += b.s;
        return std::move(a);
    }
    if (op == Op::Mul) {
        if (a.kind == Value::Str && b.is_whole()) return repeat(a.s, b.whole());
        if (b.kind == Value::Str && a.is_whole()) return repeat(b.s, a.whole());
    }
    bad_operands(op_symbol(op), a, b);
}

// -1, 0 or 1; *unordered for NaN.
int compare_whole_real(std::int64_t i, double d, bool* unordered) {
    if (std::isnan(d)) {
        *unordered = true;
        return 0;
    }
    // The bound is 2^63, one above the largest whole number. Reals outside the range are decided
    // here, since casting them below would be undefined.
    if (d >= 9223372036854775808.0) return -1;
    if (d < -9223372036854775808.0) return 1;
    // Compares whole parts first and the fraction only on a tie, so nothing is rounded. For 3 and
    // 3.5 the whole parts match and the fraction 0.5 makes the whole number smaller. Converting to
    // double instead would make 9007199254740993 equal to 9007199254740992.0.
    const double t = std::trunc(d);
    const auto ti = static_cast<std::int64_t>(t);
    if (i < ti) return -1;
    if (i > ti) return 1;
    const double frac = d - t;
    return frac > 0.0 ? -1 : frac < 0.0 ? 1 : 0;
}

// Three-way comparison of two numbers; *unordered when either is NaN.
int compare_numbers(const Value& a, const Value& b, bool* unordered) {
    *unordered = false;
    if (a.is_whole() && b.is_whole()) {
        const auto x = a.whole(), y = b.whole();
        return x < y ? -1 : x > y ? 1 : 0;
    }
    if (a.kind == Value::Float && b.kind == Value::Float) {
        if (std::isnan(a.d) || std::isnan(b.d)) {
            *unordered = true;
            return 0;
        }
        return a.d < b.d ? -1 : a.d > b.d ? 1 : 0;
    }
    if (a.is_whole()) return compare_whole_real(a.whole(), b.d, unordered);
    // The arguments are swapped to fit the helper, so the sign is turned back.
    return -compare_whole_real(b.whole(), a.d, unordered);
}

bool compare(Op op, const Value& a, const Value& b) {
    if (a.is_number() && b.is_number()) {
        bool unordered = false;
        const int c = compare_numbers(a, b, &unordered);
        // NaN is neither equal to, below nor above anything, itself included, so "!=" is the one
        // comparison that holds.
        if (unordered) return op == Op::Ne;
        switch (op) {
        case Op::Eq: return c == 0;
        case Op::Ne: return c != 0;
        case Op::Lt: return c < 0;
        case Op::Le: return c <= 0;
        case Op::Gt: return c > 0;
        case Op::Ge: return c >= 0;
        default: return false;
        }
    }
    if (a.kind == Value::Str && b.kind == Value::Str) {
        // Compares bytes, which for valid UTF-8 is the order of the code points: upper-case ASCII
        // sorts before lower-case, and accented letters after both.
        const int c = a.s.compare(b.s);
        switch (op) {
        case Op::Eq: return c == 0;
        case Op::Ne: return c != 0;
        case Op::Lt: return c < 0;
        case Op::Le: return c <= 0;
        case Op::Gt: return c > 0;
        case Op::Ge: return c >= 0;
        default: return false;
        }
    }
    if (op == Op::Eq || op == Op::Ne) {
        // Reached when the operands are not both numbers or both texts. They are equal only if
        // both are None, so "1" == 1 is false without an error, whereas "<" between such values
        // raises.
        const bool equal = a.kind == Value::None && b.kind == Value::None;
        return op == Op::Eq ? equal : !equal;
    }
    fail(std::string("'") + op_symbol(op) + "' not supported between '" + type_name(a) + "' and '" +
         type_name(b) + "'");
}

// ---- functions ------------------------------------------------------------------------------

using Args = std::vector<Value>;

// Accepts lo to hi arguments, both included. The largest size_t as hi stands for no upper limit
// and changes the wording to "at least".
void arity(const char* name, const Args& args, std::size_t lo, std::size_t hi) {
    if (args.size() >= lo && args.size() <= hi) return;
    std::string expected = lo == hi ? int_text(static_cast<std::int64_t>(lo))
                                    : int_text(static_cast<std::int64_t>(lo)) + " to " + int_text(static_cast<std::int64_t>(hi));
    if (hi == std::numeric_limits<std::size_t>::max())
        expected = "at least " + int_text(static_cast<std::int64_t>(lo));
    fail(std::string(name) + "() takes " + expected + " argument(s) (" +
         int_text(static_cast<std::int64_t>(args.size())) + " given)");
}

const Value& real_argument(const char* name, const Value& v) {
    if (!v.is_number()) fail(std::string(name) + "() needs a number, not '" + type_name(v) + "'");
    return v;
}

// A finite real as a whole number (toward zero unless already rounded), range-checked.
std::int64_t whole_of_real(double d) {
    // These tests come before the cast, which would be undefined for NaN, infinity or values
    // beyond 64 bits. The cast itself drops the fraction, so callers that round do it beforehand.
    if (std::isnan(d)) fail("cannot convert NaN to integer");
    if (std::isinf(d)) fail("cannot convert infinity to integer");
    if (d >= 9223372036854775808.0 || d < -9223372036854775808.0) fail("integer out of range");
    return static_cast<std::int64_t>(d);
}

// Reads "[+-]digits" in `base` (blanks around allowed; 0x/0o/0b prefixes for their base).
std::int64_t parse_in_base(const std::string& given, int base) {
    const std::string t = trimmed(given);
    std::string_view s = t;
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // A prefix needs at least one character after it. "0x" alone is kept whole, and the "x" then
    // fails as a digit in base 16. The 0x20 bit folds upper case, so 0X works too.
    if (s.size() > 2 && s[0] == '0') {
        const char p = static_cast<char>(s[1] | 0x20);
        if ((p == 'x' && base == 16) || (p == 'o' && base == 8) || (p == 'b' && base == 2)) s.remove_prefix(2);
    }
    const auto invalid = [&] {
        fail("invalid literal for int() with base " + int_text(base) + ": '" + given + "'");
    };
    if (s.empty()) invalid();
    // Accumulate negatively so that the minimum fits.
    std::int64_t value = 0;
    for (char c : s) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'z') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z') digit = c - 'A' + 10;
        if (digit < 0 || digit >= base) invalid();
        // For "128" the value runs -1, -12, -128 and is negated at the end; for "-128" it is
        // returned as it stands.
        if (__builtin_mul_overflow(value, base, &value) || __builtin_sub_overflow(value, digit, &value))
            fail("integer out of range");
    }
    if (negative) return value;
    // The smallest value has no positive counterpart, so 9223372036854775808 without a minus sign
    // is out of range.
    if (value == std::numeric_limits<std::int64_t>::min()) fail("integer out of range");
    return -value;
}

// Rounds the decimal digits string `digits` (no sign) up by one unit of its last digit.
std::string decimal_increment(std::string digits) {
    // Carries from the right: "129" becomes "130", and "99" turns into "00" and gets a leading 1,
    // giving "100".
    std::size_t k = digits.size();
    while (k > 0) {
        --k;
        if (digits[k] != '9') {
            ++digits[k];
            return digits;
        }
        digits[k] = '0';
    }
    return "1" + digits;
}

double parse_double_text(const std::string& text) {
    const auto v = parse_real_text(text);
    return v ? *v : 0.0;
}

// round(x, n) on the exact binary value, halves to even.
double round_real(double x, std::int64_t n) {
    if (!std::isfinite(x)) return x;
    // Past 323 decimals rounding leaves a double unchanged. Below -308 the unit exceeds twice the
    // largest double, so the result is a zero that keeps the sign of x.
    if (n > 323) return x;
    if (n < -308) return 0.0 * x;
    double result;
    if (n >= 0) {
        // Works on the decimal text of the stored value, so round(2.675, 2) is 2.67: the nearest
        // double lies slightly below 2.675.
        result = parse_double_text(format_fixed(x, static_cast<int>(n)));
    } else {
        const std::size_t k = static_cast<std::size_t>(-n);
        const double ax = std::fabs(x);
        const double whole = std::trunc(ax);
        const bool has_fraction = ax - whole != 0.0;
        std::string digits = format_fixed(whole, 0);
        // Padding guarantees k low digits: for 7.0 and n = -2, "7" becomes "07", high is empty and
        // counts as 0, and low "07" is below "50", so the result is 0.
        if (digits.size() < k) digits.insert(0, k - digits.size(), '0');
        std::string high = digits.substr(0, digits.size() - k);
        const std::string low = digits.substr(digits.size() - k);
        if (high.empty()) high = "0";
        const std::string half = "5" + std::string(k - 1, '0');
        // Both texts have k digits, so comparing them as text compares the numbers. 1250.0 at -2
        // splits into 12 and 50, an exact half; 12 is even and stays, giving 1200. 1350.0 gives
        // 1400, and 1250.5 is above the half and gives 1300.
        const int c = low.compare(half);
        bool up = c > 0 || (c == 0 && has_fraction);
        if (c == 0 && !has_fraction) up = (high.back() - '0') % 2 == 1;
        if (up) high = decimal_increment(high);
        result = parse_double_text(high + std::string(k, '0'));
        result = std::copysign(result, x);
    }
    if (std::isinf(result)) fail("rounded value too large to represent");
    return result;
}

std::int64_t round_whole(std::int64_t x, std::int64_t n) {
    if (n >= 0) return x;
    if (n < -19) return 0;  // |x| < 5e19 / 10: always rounds to 0 (and 2 * r stays in range)
    // Powers up to 10^19 do not fit in 64 bits, nor might the rounded result, so the work is done
    // in 128 bits and the range is checked at the end.
    __int128 p = 1;
    for (std::int64_t k = 0; k < -n; ++k) p *= 10;
    const __int128 v = x;
    __int128 q = v / p;
    __int128 r = v % p;
    // Moves the remainder into 0 to p - 1 so that one half-way test serves both signs. For -25 at
    // -1, q is -2 and r is -5, which become -3 and 5; that is a half with q odd, so q returns to
    // -2 and the result is -20.
    if (r < 0) {
        r += p;
        q -= 1;
    }
    if (2 * r > p || (2 * r == p && (q % 2 != 0))) q += 1;
    const __int128 result = q * p;
    if (result > std::numeric_limits<std::int64_t>::max() || result < std::numeric_limits<std::int64_t>::min())
        overflow();
    return static_cast<std::int64_t>(result);
}

// Runs a built-in on arguments that are already evaluated, and may move a result out of them.
// tag() is handled in eval, so it is not expected here.
Value call_function(Fn fn, Args& a) {
    switch (fn) {
    case Fn::Abs: {
        arity("abs", a, 1, 1);
        const Value& v = a[0];
        if (v.is_whole()) {
            const std::int64_t x = v.whole();
            if (x == std::numeric_limits<std::int64_t>::min()) overflow();
            return Value::integer(x < 0 ? -x : x);
        }
        if (v.kind == Value::Float) return Value::real(std::fabs(v.d));
        fail(std::string("bad operand type for abs(): '") + type_name(v) + "'");
    }
    case Fn::Min:
    case Fn::Max: {
        const bool is_min = fn == Fn::Min;
        arity(is_min ? "min" : "max", a, 2, std::numeric_limits<std::size_t>::max());
        // The strict comparison keeps the first of equal values with its kind: min(1, 1.0) is the
        // whole 1. A NaN in first place stays, since no comparison with it holds.
        std::size_t best = 0;
        for (std::size_t k = 1; k < a.size(); ++k)
            if (compare(is_min ? Op::Lt : Op::Gt, a[k], a[best])) best = k;
        return std::move(a[best]);
    }
    case Fn::Round: {
        arity("round", a, 1, 2);
        const Value& v = a[0];
        // With a digit count a real stays real, so round(2.5, 0) is 2.0. Without one, or with
        // None, the result is whole: round(2.5) is 2, as halves go to the even neighbour in the
        // default rounding mode.
        if (a.size() == 2 && a[1].kind != Value::None) {
            if (!a[1].is_whole())
                fail(std::string("round() digits must be a whole number, not '") + type_name(a[1]) + "'");
            const std::int64_t n = a[1].whole();
            if (v.is_whole()) return Value::integer(round_whole(v.whole(), n));
            if (v.kind == Value::Float) return Value::real(round_real(v.d, n));
        } else {
            if (v.is_whole()) return Value::integer(v.whole());
            if (v.kind == Value::Float) return Value::integer(whole_of_real(std::nearbyint(v.d)));
        }
        fail(std::string("round() needs a number, not '") + type_name(v) + "'");
    }
    case Fn::Int: {
        arity("int", a, 1, 2);
        const Value& v = a[0];
        if (a.size() == 2) {
            if (!a[1].is_whole()) fail(std::string("int() base must be a whole number, not '") + type_name(a[1]) + "'");
            const std::int64_t base = a[1].whole();
            if (base < 2 || base > 36) fail("int() base must be from 2 to 36");
            // A base makes sense for text alone: int("ff", 16) is 255, while int(255, 16) is
            // refused.
            if (v.kind != Value::Str) fail("int() with a base needs text");
            return Value::integer(parse_in_base(v.s, static_cast<int>(base)));
        }
        if (v.is_whole()) return Value::integer(v.whole());
        if (v.kind == Value::Float) return Value::integer(whole_of_real(std::trunc(v.d)));
        // Text must hold a whole number: int("3.5") is refused at the dot, while int(3.5) drops
        // the fraction and gives 3.
        if (v.kind == Value::Str) return Value::integer(parse_in_base(v.s, 10));
        fail(std::string("int() needs a number or text, not '") + type_name(v) + "'");
    }
    case Fn::Float: {
        arity("float", a, 1, 1);
        const Value& v = a[0];
        if (v.is_number()) return Value::real(v.as_real());
        if (v.kind == Value::Str) {
            const std::string t = trimmed(v.s);
            std::string_view body = t;
            bool negative = false;
            if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
                negative = body.front() == '-';
                body.remove_prefix(1);
            }
            // The words for infinity and NaN are matched here, in any case and with an optional
            // sign, before the text goes to the number parser.
            const std::string word = to_lower(body);
            if (word == "inf" || word == "infinity")
                return Value::real(negative ? -std::numeric_limits<double>::infinity()
                                            : std::numeric_limits<double>::infinity());
            if (word == "nan") return Value::real(std::numeric_limits<double>::quiet_NaN());
            if (const auto parsed = parse_real_text(t)) return Value::real(*parsed);
            fail("could not convert text to float: '" + v.s + "'");
        }
        fail(std::string("float() needs a number or text, not '") + type_name(v) + "'");
    }
    case Fn::Bool:
        // bool() without an argument is false, as in Python.
        arity("bool", a, 0, 1);
        return Value::boolean(!a.empty() && truth(a[0]));
    case Fn::Sqrt: {
        arity("sqrt", a, 1, 1);
        const double x = real_argument("sqrt", a[0]).as_real();
        // The test is false for NaN, which therefore passes through and comes out as NaN.
        if (x < 0.0) fail("math domain error");
        return Value::real(std::sqrt(x));
    }
    case Fn::Sin:
    case Fn::Cos:
    case Fn::Tan: {
        const char* name = fn == Fn::Sin ? "sin" : fn == Fn::Cos ? "cos" : "tan";
        arity(name, a, 1, 1);
        const double x = real_argument(name, a[0]).as_real();
        if (std::isinf(x)) fail("math domain error");
        return Value::real(fn == Fn::Sin ? std::sin(x) : fn == Fn::Cos ? std::cos(x) : std::tan(x));
    }
    case Fn::Floor:
    case Fn::Ceil: {
        const char* name = fn == Fn::Floor ? "floor" : "ceil";
        arity(name, a, 1, 1);
        const Value& v = real_argument(name, a[0]);
        if (v.is_whole()) return Value::integer(v.whole());
        // The result is a whole number, so a real beyond 64 bits raises an error: floor(-2.5) is
        // -3 and floor(1e300) is refused.
        return Value::integer(whole_of_real(fn == Fn::Floor ? std::floor(v.d) : std::ceil(v.d)));
    }
    case Fn::Clamp: {
        arity("clamp", a, 3, 3);
        // max(minimum, min(maximum, value)): the minimum wins when it exceeds the maximum.
        Value& value = a[0];
        Value& lo = a[1];
        Value& hi = a[2];
        // References are picked and the winner is moved at the end, so no text is copied. On a tie
        // the bound itself is returned: clamp(10.0, 0, 10) gives the whole 10.
        Value& smaller = compare(Op::Lt, value, hi) ? value : hi;
        return std::move(compare(Op::Gt, smaller, lo) ? smaller : lo);
    }
    case Fn::Tag:
    case Fn::Unknown: break;
    }
    fail("function not callable");
}

// ---- evaluation ------------------------------------------------------------------------------

Value eval(const Node& n, const TagGetter& getter) {
    // Walks the tree recursively and reads tags as it meets them. The operands of "and", "or",
    // comparisons and conditionals that are not needed are not evaluated, so their tags are not
    // read and their errors do not arise.
    switch (n.kind) {
    case Kind::Const: return n.value;
    case Kind::Name: fail("Nombre no permitido: " + n.text);
    case Kind::Binary: {
        // Two statements fix the left-to-right order, which C++ does not promise for function
        // arguments. The calculated tags depend on it, since the first input that is not GOOD sets
        // the quality.
        Value a = eval(*n.kids[0], getter);
        Value b = eval(*n.kids[1], getter);
        return arithmetic(n.op, a, b);
    }
    case Kind::Unary: {
        Value v = eval(*n.kids[0], getter);
        // A sign turns a boolean into a whole number: -True is -1.
        if (v.is_whole()) {
            const std::int64_t x = v.whole();
            if (n.op == Op::Pos) return Value::integer(x);
            if (x == std::numeric_limits<std::int64_t>::min()) overflow();
            return Value::integer(-x);
        }
        if (v.kind == Value::Float) return Value::real(n.op == Op::Neg ? -v.d : v.d);
        fail(std::string("bad operand type for unary ") + op_symbol(n.op) + ": '" + type_name(v) + "'");
    }
    case Kind::Not: return Value::boolean(!truth(eval(*n.kids[0], getter)));
    case Kind::And:
    case Kind::Or: {
        const bool is_and = n.kind == Kind::And;
        for (std::size_t k = 0; k + 1 < n.kids.size(); ++k) {
            Value v = eval(*n.kids[k], getter);
            // "and" stops at the first false operand and "or" at the first true one, and the
            // operand itself is the result, not a boolean: 0 or 7 gives 7, and 0 and 7 gives 0.
            if (truth(v) != is_and) return v;
        }
        return eval(*n.kids.back(), getter);
    }
    case Kind::Compare: {
        Value left = eval(*n.kids[0], getter);
        for (std::size_t k = 0; k < n.ops.size(); ++k) {
            Value right = eval(*n.kids[k + 1], getter);
            // The first failing link ends the chain, so in 5 < 3 < tag("A") the tag is not read.
            // Otherwise the right operand moves on to become the next left one.
            if (!compare(n.ops[k], left, right)) return Value::boolean(false);
            left = std::move(right);
        }
        return Value::boolean(true);
    }
    case Kind::IfElse: return truth(eval(*n.kids[1], getter)) ? eval(*n.kids[0], getter) : eval(*n.kids[2], getter);
    case Kind::Call: {
        if (n.fn == Fn::Tag) {
            const std::string& name = n.kids[1]->value.s;
            Json value;
            try {
                // The getter is the caller's code and may throw anything. Its errors are turned
                // into ExpressionError with their message kept, and an ExpressionError passes
                // unchanged.
                value = getter(name);
            } catch (const ExpressionError&) {
                throw;
            } catch (const std::exception& e) {
                fail(e.what());
            } catch (...) {
                fail("tag read failed");
            }
            return from_json(value);
        }
        Args args;
        args.reserve(static_cast<std::size_t>(n.nargs));
        // Reads the positional children alone. Named arguments come after them as markers, and
        // validate() has refused any tree that holds one.
        for (int k = 1; k <= n.nargs; ++k) args.push_back(eval(*n.kids[static_cast<std::size_t>(k)], getter));
        return call_function(n.fn, args);
    }
    case Kind::Wrap:
    case Kind::Marker: break;
    }
    fail("construct not evaluable");
}

std::size_t code_points(std::string_view s) {
    // Counts the bytes that do not continue a sequence: "año" has four bytes and three code
    // points. The length limit is thus in characters, not bytes.
    std::size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace
}  // namespace expr

const std::vector<std::string>& ParsedExpression::references() const {
    // A ParsedExpression without a tree has no references; the static empty list lets a reference
    // be returned in that case too.
    static const std::vector<std::string> none;
    return tree_ ? tree_->references : none;
}

Json ParsedExpression::evaluate(const TagGetter& getter) const {
    if (!tree_) throw ExpressionError("La expresión está vacía.");
    // Whatever goes wrong inside leaves as an ExpressionError. Memory exhaustion is caught before
    // the general case because it derives from std::exception and would otherwise be reported with
    // the library's wording.
    try {
        return expr::to_json(expr::eval(*tree_->root, getter));
    } catch (const ExpressionError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw ExpressionError("out of memory");
    } catch (const std::exception& e) {
        throw ExpressionError(e.what());
    }
}

ParsedExpression parse_expression(const std::string& text) {
    // Comes first because the character count and the lexer both rely on valid UTF-8.
    if (!expr::valid_utf8(text)) throw ExpressionError("Sintaxis inválida: the text is not valid UTF-8");
    const std::string body = trimmed(text);
    if (body.empty()) throw ExpressionError("La expresión está vacía.");
    if (expr::code_points(body) > EXPRESSION_MAX_LENGTH)
        throw ExpressionError("La expresión supera el máximo de " + int_text(EXPRESSION_MAX_LENGTH) +
                              " caracteres.");
    auto tree = std::make_shared<expr::Tree>();
    // The lexer only views body, which lives until the function returns, and its tokens own their
    // texts, so the finished tree does not depend on the input string.
    tree->root = expr::Parser(expr::Lexer(body).run()).run();
    tree->references = expr::validate(*tree->root);
    ParsedExpression parsed;
    parsed.tree_ = std::move(tree);
    return parsed;
}

// Checks the text as fully as parse_expression does, so an invalid expression raises
// ExpressionError and gives no partial list.
std::vector<std::string> extract_tag_references(const std::string& text) {
    return parse_expression(text).references();
}

// Parses again on each call. For repeated evaluation keep a ParsedExpression, as the calculated
// tags do in their cache.
Json evaluate_expression(const std::string& text, const TagGetter& getter) {
    return parse_expression(text).evaluate(getter);
}

}  // namespace orva
