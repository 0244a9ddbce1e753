// The formula language:
// - one table of expressions with tag values and the expected value (and its type) or the
//   refusal: operators, precedence, functions, literals, the check's messages, the bounds;
// - the reference order of the check (level by level, in the text's order, each name once);
// - evaluation order: short-circuit, the middle of a chain read once, getter faults.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "stage6/expression.h"

namespace orva {
namespace {

// One row of the table, filled in field order. A non-empty `error` makes it a refusal row, and
// `expected` is then a placeholder, written as nullptr. The same nullptr with an empty `error` is
// a real expectation: the row for None wants the null value back.
struct Case {
    std::string text;
    Json tags;          // name -> value; missing names read 0
    Json expected;      // the value (type compared too); ignored when `error` is set
    std::string error;  // the message; a trailing '*' compares only the part before it
};

// NaN and infinity as real Json values, for results that have no C++ literal. A NaN here matches
// only through same_value, because a plain == on it is false even against itself.
Json nan_value() { return std::nan(""); }
Json inf_value() { return std::numeric_limits<double>::infinity(); }

// Builds the function through which an expression reads its tags. The lambda holds its own copy of
// `tags`, so it stays valid after the argument is gone. A missing name gives the whole number 0,
// not a real or null, which is why the row reading "Falta" and adding 1 expects a whole 1.
TagGetter getter_of(const Json& tags) {
    return [tags](const std::string& name) -> Json {
        if (tags.is_object() && tags.contains(name)) return tags.at(name);
        return 0;
    };
}

// Strict equality for results. Types are compared first, so a whole number never passes for a
// real: 1 + 2 must give 3, while 1 + 2.0 must give 3.0. Reals are then compared exactly, with no
// tolerance, so a row has to name the very double the language produces, as round(2.675, 2) giving
// 2.67 does.
bool same_value(const Json& a, const Json& b) {
    if (a.type() != b.type()) return false;
    // NaN differs from everything, itself included, so the float("NaN") row could not pass the ==
    // below. Reading `b` as a double is fine here because the types already matched.
    if (a.is_number_float() && std::isnan(a.get<double>())) return std::isnan(b.get<double>());
    // 0.0 == -0.0 is true, so the sign bit is compared as well. This lets the row -0.0 % 5 insist
    // on a positive zero. Infinities need no special case, since == already tells the two signs
    // apart.
    if (a.is_number_float()) return a.get<double>() == b.get<double>() && std::signbit(a.get<double>()) == std::signbit(b.get<double>());
    return a == b;
}

// An empty set of tags, so whatever name an expression reads gives 0. Rows that use no tag pass it
// too, only to fill the field.
const Json none = Json::object();

// Runs each row through evaluate_expression, so syntax errors, refusals by the check and faults
// during evaluation all arrive the same way, as an ExpressionError whose text is compared. A row
// therefore says what the message is, not which phase raised it.
TEST(ExpressionTable, ValuesAndRefusals) {
    // The largest signed 64-bit number, kept as text so that rows can splice it into expressions.
    // One more than this is refused as a literal, so the smallest value has to be reached by
    // arithmetic: minus this number, then minus 1.
    const std::string big = "9223372036854775807";
    // Joins `n` copies of `part`. The rows on bounds use it to nest one construct 70 deep, past
    // the limit of 64 levels, once per kind of nesting: calls, powers, dicts, conditionals,
    // lambdas. With "[0]" it makes 300 subscripts in a row, which must be refused as a subscript
    // and not as nesting.
    const auto repeated = [](const std::string& part, int n) {
        std::string out;
        for (int k = 0; k < n; ++k) out += part;
        return out;
    };
    // A sum of n + 1 ones, so its value is n + 1 and its length 2n + 1 characters. chain(2047) is
    // 4095 characters long and gives 2048, while chain(2048) is 4097 characters and passes the
    // limit of 4096. The accepted one also shows that a long run of + does not count towards the
    // 64 nesting levels.
    const auto chain = [](int n) {
        std::string out;
        for (int k = 0; k < n; ++k) out += "1+";
        return out + "1";
    };
    // Some expected values need working out. Division rounds down: 7 // -2 is floor(-3.5) = -4, so
    // 7 % -2 is 7 - (-4 * -2) = -1. Ties go to the even neighbour: 2.5 to 2, 3.5 to 4, and 1250 at
    // -2 digits to 1200. 3037000500 squared is 9223372037000250000, just above the 64-bit maximum,
    // hence the overflow. 10000 opening parentheses report the length, not the nesting, so length
    // is judged first, and 4095 spaces on each side of a 1 do not count towards it.
    const std::vector<Case> cases = {
        // The documented examples.
        {R"(tag("Motor.RPM") / 60)", {{"Motor.RPM", 90}}, 1.5, ""},
        {R"(tag("Motor.RPM") * 2 + 1)", {{"Motor.RPM", 3}}, 7, ""},
        {"7 // -2", none, -4, ""},
        {"7 % -2", none, -1, ""},
        {"round(2.5)", none, 2, ""},
        {"round(3.5)", none, 4, ""},
        {"round(-2.5)", none, -2, ""},
        {R"(clamp(tag("Permiso"), 0, 1))", {{"Permiso", 5}}, 1, ""},
        {R"(tag("A") and tag("B"))", {{"A", 0}, {"B", 7}}, 0, ""},
        {R"(tag("Falta") + 1)", none, 1, ""},
        // Arithmetic: whole numbers stay whole, "/" gives a real, bools count as 1 and 0.
        {"1 + 2", none, 3, ""},
        {"1 + 2.0", none, 3.0, ""},
        {"7 / 7", none, 1.0, ""},
        {"True + True", none, 2, ""},
        {"True * 2.5", none, 2.5, ""},
        {"-True", none, -1, ""},
        {"+True", none, 1, ""},
        {"-7 // 2", none, -4, ""},
        {"-7 % 2", none, 1, ""},
        {"7.5 // 2", none, 3.0, ""},
        {"-7.5 % 2", none, 0.5, ""},
        {"7 % -2.0", none, -1.0, ""},
        {"-0.0 % 5", none, 0.0, ""},
        {"2 ** 10", none, 1024, ""},
        {"2 ** -1", none, 0.5, ""},
        {"4 ** 0.5", none, 2.0, ""},
        {"(-2) ** 3", none, -8, ""},
        {"(-8.0) ** 2", none, 64.0, ""},
        {"1e308 * 10", none, inf_value(), ""},
        // Precedence.
        {"-2 ** 2", none, -4, ""},
        {"2 ** 3 ** 2", none, 512, ""},
        {"(2 ** 3) ** 2", none, 64, ""},
        {"2 ** -1 ** 2", none, 0.5, ""},
        {"1 + 2 * 3", none, 7, ""},
        {"(1 + 2) * 3", none, 9, ""},
        {"10 - 4 - 3", none, 3, ""},
        {"2 * 3 % 4", none, 2, ""},
        {"-3 * -2", none, 6, ""},
        {"not 1 == 2", none, true, ""},
        {"not 0 and 5", none, 5, ""},
        {"1 or 0 and 0", none, 1, ""},
        {"0 and 1 or 7", none, 7, ""},
        {"1 if 0 else 2 if 0 else 3", none, 3, ""},
        {"(1 if 1 else 2) + 10", none, 11, ""},
        {"1 + 2 if 0 else 4 * 2", none, 8, ""},
        {"(1 +\n 2)", none, 3, ""},
        {"min(1,\r\n 2,)", none, 1, ""},
        // Text.
        {R"("ab" + "cd")", none, "abcd", ""},
        {R"("ab" * 3)", none, "ababab", ""},
        {R"("abc" * 5)", none, "abcabcabcabcabc", ""},
        {R"(2 * "ab")", none, "abab", ""},
        {R"("ab" * True)", none, "ab", ""},
        {R"("ab" * 0)", none, "", ""},
        {R"("ab" * -4)", none, "", ""},
        {R"("a" 'b' "c")", none, "abc", ""},
        {R"('x\ny\t\'\\')", none, "x\ny\t'\\", ""},
        {R"("\u00e9\x41\101")", none, "\xC3\xA9" "AA", ""},
        {R"("\d")", none, "\\d", ""},
        {R"(r"\d\n")", none, "\\d\\n", ""},
        {R"("""tri"ple""")", none, "tri\"ple", ""},
        {R"(tag("Nombre") + "!")", {{"Nombre", "Horno"}}, "Horno!", ""},
        // Comparisons.
        {"1 == 1.0", none, true, ""},
        {"True == 1", none, true, ""},
        {R"("a" < "b")", none, true, ""},
        {R"("B" < "a")", none, true, ""},
        {R"(1 == "1")", none, false, ""},
        {R"(1 != "1")", none, true, ""},
        {"None == None", none, true, ""},
        {"None == 0", none, false, ""},
        {"None != 0", none, true, ""},
        {"1 < 2 < 3", none, true, ""},
        {"1 < 2 > 3", none, false, ""},
        {"3 > 2 >= 2", none, true, ""},
        {"9007199254740993 == 9007199254740992.0", none, false, ""},
        {"9007199254740993 > 9007199254740992.0", none, true, ""},
        {R"(float("nan") == float("nan"))", none, false, ""},
        {R"(float("nan") != 1)", none, true, ""},
        {R"(1 < "a")", none, nullptr, "'<' not supported*"},
        {"None < 1", none, nullptr, "'<' not supported*"},
        // and / or / not / conditional.
        {"0 or 5", none, 5, ""},
        {"3 and 4", none, 4, ""},
        {"0 and 1 / 0", none, 0, ""},
        {"1 or 1 / 0", none, 1, ""},
        {R"("" or "x")", none, "x", ""},
        {"None or 0.0", none, 0.0, ""},
        {"not 0", none, true, ""},
        {R"(not "0")", none, false, ""},
        {"not None", none, true, ""},
        {R"("sí" if tag("A") else 1 / 0)", {{"A", 1}}, "sí", ""},
        {"1 / 0 if 0 else 2", none, 2, ""},
        // Functions.
        {"abs(-3)", none, 3, ""},
        {"abs(-2.5)", none, 2.5, ""},
        {"abs(True)", none, 1, ""},
        {"min(3, 1, 2)", none, 1, ""},
        {"min(1, 1.0)", none, 1, ""},
        {"max(1, 3.0, 3)", none, 3.0, ""},
        {R"(min("b", "a"))", none, "a", ""},
        {"round(2.675, 2)", none, 2.67, ""},
        {"round(0.125, 2)", none, 0.12, ""},
        {"round(1234.5678, -2)", none, 1200.0, ""},
        {"round(15.0, -1)", none, 20.0, ""},
        {"round(25.0, -1)", none, 20.0, ""},
        {"round(-25.0, -1)", none, -20.0, ""},
        {"round(25.1, -1)", none, 30.0, ""},
        {"round(1250, -2)", none, 1200, ""},
        {"round(1350, -2)", none, 1400, ""},
        {"round(-1250, -2)", none, -1200, ""},
        {"round(7, 2)", none, 7, ""},
        {"round(6000000000000000000, -19)", none, nullptr, "integer overflow"},
        {"round(5000000000000000000, -19)", none, 0, ""},  // a tie goes to the even 0
        {"round(4000000000000000000, -19)", none, 0, ""},
        {"round(" + big + ", -40)", none, 0, ""},
        {"round(2.5, None)", none, 2, ""},
        {"round(-0.5)", none, 0, ""},
        {"round(1.5, 400)", none, 1.5, ""},
        {"round(12.0, -400)", none, 0.0, ""},
        {"int(-3.9)", none, -3, ""},
        {"int(True)", none, 1, ""},
        {R"(int("  42 "))", none, 42, ""},
        {R"(int("-7"))", none, -7, ""},
        {R"(int("+007"))", none, 7, ""},
        {R"(int("1F", 16))", none, 31, ""},
        {R"(int("0x1f", 16))", none, 31, ""},
        {R"(int("z", 36))", none, 35, ""},
        {R"(int("-101", 2))", none, -5, ""},
        {R"(int("1.5"))", none, nullptr, "invalid literal*"},
        {R"(int("12", 2))", none, nullptr, "invalid literal*"},
        {R"(int("1_0"))", none, nullptr, "invalid literal*"},
        {R"(int("7", 1))", none, nullptr, "int() base*"},
        {"int(3.0, 10)", none, nullptr, "int() with a base*"},
        {R"(int(float("inf")))", none, nullptr, "cannot convert infinity*"},
        {R"(int(float("nan")))", none, nullptr, "cannot convert NaN*"},
        {R"(int("9223372036854775808"))", none, nullptr, "integer out of range"},
        {"int(None)", none, nullptr, "int() needs*"},
        {R"(float("2.5e3"))", none, 2500.0, ""},
        {R"(float(" 1.5 "))", none, 1.5, ""},
        {R"(float("inf"))", none, inf_value(), ""},
        {R"(float("-INF"))", none, -std::numeric_limits<double>::infinity(), ""},
        {R"(float("NaN"))", none, nan_value(), ""},
        {R"(float("abc"))", none, nullptr, "could not convert*"},
        {"float(3)", none, 3.0, ""},
        {"float()", none, nullptr, "float() takes 1 argument(s) (0 given)"},
        {"bool()", none, false, ""},
        {"bool(0.0)", none, false, ""},
        {R"(bool("0"))", none, true, ""},
        {R"(bool(""))", none, false, ""},
        {"bool(None)", none, false, ""},
        {"bool(-1)", none, true, ""},
        {"sqrt(16)", none, 4.0, ""},
        {"sqrt(-1)", none, nullptr, "math domain error"},
        {R"(sqrt("4"))", none, nullptr, "sqrt() needs a number*"},
        {"sin(0)", none, 0.0, ""},
        {"cos(0)", none, 1.0, ""},
        {"tan(0)", none, 0.0, ""},
        {R"(sin(float("inf")))", none, nullptr, "math domain error"},
        {"floor(-2.5)", none, -3, ""},
        {"ceil(2.1)", none, 3, ""},
        {"floor(3)", none, 3, ""},
        {"ceil(True)", none, 1, ""},
        {"clamp(-3, 0, 10)", none, 0, ""},
        {"clamp(0.5, 0, 1)", none, 0.5, ""},
        {"clamp(5, 10, 1)", none, 10, ""},
        {"abs()", none, nullptr, "abs() takes 1 argument(s) (0 given)"},
        {"min(1)", none, nullptr, "min() takes at least 2 argument(s) (1 given)"},
        {"max()", none, nullptr, "max() takes at least 2 argument(s) (0 given)"},
        {"bool(1, 2)", none, nullptr, "bool() takes 0 to 1 argument(s) (2 given)"},
        {"clamp(1, 2)", none, nullptr, "clamp() takes 3 argument(s) (2 given)"},
        // Literals.
        {".5", none, 0.5, ""},
        {"5.", none, 5.0, ""},
        {"1e3", none, 1000.0, ""},
        {"2.5E-4", none, 0.00025, ""},
        {"1e999", none, inf_value(), ""},
        {"0", none, 0, ""},
        {"000", none, 0, ""},
        {"None", none, nullptr, ""},
        {"True", none, true, ""},
        {big, none, std::numeric_limits<std::int64_t>::max(), ""},
        {"-" + big + " - 1", none, std::numeric_limits<std::int64_t>::min(), ""},
        {"007", none, nullptr, "Sintaxis inválida: *"},
        {"0x1F", none, nullptr, "Sintaxis inválida: *"},
        {"1_000", none, nullptr, "Sintaxis inválida: *"},
        {"1j", none, nullptr, "Sintaxis inválida: *"},
        {"9223372036854775808", none, nullptr, "Sintaxis inválida: whole number out of range*"},
        // Evaluation faults.
        {"1 / 0", none, nullptr, "division by zero"},
        {"1.0 / 0.0", none, nullptr, "division by zero"},
        {"1 // 0", none, nullptr, "division by zero"},
        {"1 % 0", none, nullptr, "modulo by zero"},
        {"0 ** -1", none, nullptr, "zero cannot be raised to a negative power"},
        {"0.0 ** -2.5", none, nullptr, "zero cannot be raised to a negative power"},
        {"(-8) ** (1 / 3)", none, nullptr, "negative number cannot be raised to a fractional power"},
        {"10.0 ** 400", none, nullptr, "numeric result out of range"},
        {big + " + 1", none, nullptr, "integer overflow"},
        {"-" + big + " - 2", none, nullptr, "integer overflow"},
        {"3037000500 * 3037000500", none, nullptr, "integer overflow"},
        {"2 ** 63", none, nullptr, "integer overflow"},
        {"2 ** 62", none, std::int64_t{4611686018427387904}, ""},
        {"9 ** 9 ** 9", none, nullptr, "integer overflow"},
        {"(-" + big + " - 1) // -1", none, nullptr, "integer overflow"},
        {"abs(-" + big + " - 1)", none, nullptr, "integer overflow"},
        {R"("x" * 10 ** 9)", none, nullptr, "text result too long"},
        {R"("ab" * 600000)", none, nullptr, "text result too long"},
        {R"("a" + 1)", none, nullptr, "unsupported operand types for +: 'str' and 'int'"},
        {R"("a" - "b")", none, nullptr, "unsupported operand types for -*"},
        {R"("a" * 2.0)", none, nullptr, "unsupported operand types for **"},
        {R"("a%s" % 1)", none, nullptr, "unsupported operand types for %*"},
        {"None + 1", none, nullptr, "unsupported operand types for +*"},
        {R"(-"a")", none, nullptr, "bad operand type for unary -*"},
        {"abs", none, nullptr, "Nombre no permitido: abs"},
        {"tag + 1", none, nullptr, "Nombre no permitido: tag"},
        // The check, in its own words.
        {"", none, nullptr, "La expresión está vacía."},
        {" \t\n ", none, nullptr, "La expresión está vacía."},
        {"tag(x)", none, nullptr, "tag() debe usar un nombre literal."},
        {"tag(1)", none, nullptr, "tag() debe usar un nombre literal."},
        {R"(tag("a" + "b"))", none, nullptr, "tag() debe usar un nombre literal."},
        {R"(tag("a", "b"))", none, nullptr, "tag() recibe exactamente un nombre."},
        {"tag()", none, nullptr, "tag() recibe exactamente un nombre."},
        {R"(tag(name="a"))", none, nullptr, "tag() recibe exactamente un nombre."},
        {R"(open("f"))", none, nullptr, "Función no permitida: open"},
        {R"(__import__("os"))", none, nullptr, "Función no permitida: __import__"},
        {"open(x)", none, nullptr, "Función no permitida: open"},
        {"x", none, nullptr, "Nombre no permitido: x"},
        {"abs(x)", none, nullptr, "Nombre no permitido: x"},
        {R"(tag("A") + y)", none, nullptr, "Nombre no permitido: y"},
        {"año + 1", none, nullptr, "Nombre no permitido: año"},
        {R"(tag("A").real)", none, nullptr, "Elemento no permitido: attribute"},
        {"abs.__class__", none, nullptr, "Elemento no permitido: attribute"},
        {R"(tag("A")[0])", none, nullptr, "Elemento no permitido: subscript"},
        {R"(tag("A")[1:2])", none, nullptr, "Elemento no permitido: subscript"},
        {"[1, 2]", none, nullptr, "Elemento no permitido: list"},
        {"[i for i in x]", none, nullptr, "Elemento no permitido: list"},
        {"(1, 2)", none, nullptr, "Elemento no permitido: tuple"},
        {"()", none, nullptr, "Elemento no permitido: tuple"},
        {"1, 2", none, nullptr, "Elemento no permitido: tuple"},
        {"{1: 2}", none, nullptr, "Elemento no permitido: dict"},
        {"{1}", none, nullptr, "Elemento no permitido: set"},
        {R"(1 in tag("A"))", none, nullptr, "Elemento no permitido: in"},
        {"1 not in 2", none, nullptr, "Elemento no permitido: not in"},
        {"1 is None", none, nullptr, "Elemento no permitido: is"},
        {"1 | 2", none, nullptr, "Elemento no permitido: bitwise operator"},
        {"1 & 2", none, nullptr, "Elemento no permitido: bitwise operator"},
        {"1 ^ 2", none, nullptr, "Elemento no permitido: bitwise operator"},
        {"~1", none, nullptr, "Elemento no permitido: bitwise operator"},
        {"1 << 2", none, nullptr, "Elemento no permitido: shift operator"},
        {"abs(x=1)", none, nullptr, "Elemento no permitido: named argument"},
        {"abs(*x)", none, nullptr, "Elemento no permitido: starred"},
        {"lambda: 1", none, nullptr, "Elemento no permitido: lambda"},
        {"(lambda a, b=2: a)(1)", none, nullptr, "Sólo se permiten funciones simples."},
        {R"(f"{1}")", none, nullptr, "Elemento no permitido: formatted text"},
        {R"(b"x")", none, nullptr, "Elemento no permitido: bytes"},
        {"(y := 1)", none, nullptr, "Elemento no permitido: assignment"},
        {"abs(v for v in w)", none, nullptr, "Elemento no permitido: generator"},
        {"abs(1)(2)", none, nullptr, "Sólo se permiten funciones simples."},
        {R"(tag("A").upper())", none, nullptr, "Sólo se permiten funciones simples."},
        // Level order: the first offence of the outermost level wins.
        {"open(1) + x", none, nullptr, "Función no permitida: open"},
        {"x + open(1)", none, nullptr, "Nombre no permitido: x"},
        {"abs(open(1)) + x", none, nullptr, "Nombre no permitido: x"},
        {"x if open(1) else 1", none, nullptr, "Nombre no permitido: x"},  // the first branch before the condition
        {"x is None", none, nullptr, "Nombre no permitido: x"},
        {"tag(x) | 1", none, nullptr, "tag() debe usar un nombre literal."},
        {"1 | tag(x)", none, nullptr, "Elemento no permitido: bitwise operator"},
        // Syntax.
        {"a = 1", none, nullptr, "Sintaxis inválida: *"},
        {"1 +", none, nullptr, "Sintaxis inválida: unexpected end of expression"},
        {"(1", none, nullptr, "Sintaxis inválida: *"},
        {"1 2", none, nullptr, "Sintaxis inválida: *"},
        {"import os", none, nullptr, "Sintaxis inválida: *"},
        {"1; 2", none, nullptr, "Sintaxis inválida: *"},
        {R"("abc)", none, nullptr, "Sintaxis inválida: unterminated text*"},
        {"1 if 2", none, nullptr, "Sintaxis inválida: *"},
        {"1 +\n 2", none, nullptr, "Sintaxis inválida: line break outside parentheses*"},
        {"$", none, nullptr, "Sintaxis inválida: unexpected character*"},
        {"1 < not 2", none, nullptr, "Sintaxis inválida: *"},
        {"1 +\\\n 2", none, nullptr, "Sintaxis inválida: *"},
        {R"("\N{DASH}")", none, nullptr, "Sintaxis inválida: *"},
        {"x := 1", none, nullptr, "Sintaxis inválida: *"},
        {std::string("1 + \xff"), none, nullptr, "Sintaxis inválida: the text is not valid UTF-8"},
        // Bounds.
        {std::string(10000, '('), none, nullptr, "La expresión supera el máximo de 4096 caracteres."},
        {std::string(4095, ' ') + "1" + std::string(4095, ' '), none, 1, ""},
        {chain(2047), none, 2048, ""},  // 4095 characters, a tree 2047 deep
        {chain(2048), none, nullptr, "La expresión supera el máximo de 4096 caracteres."},
        {std::string(70, '(') + "1" + std::string(70, ')'), none, nullptr,
         "La expresión supera el máximo de 64 niveles de anidamiento."},
        {std::string(60, '(') + "1" + std::string(60, ')'), none, 1, ""},
        {std::string(70, '[') + "1" + std::string(70, ']'), none, nullptr, "La expresión supera el máximo de 64 niveles*"},
        {repeated("abs(", 70) + "1" + std::string(70, ')'), none, nullptr, "La expresión supera el máximo de 64 niveles*"},
        {"2" + repeated("**2", 70), none, nullptr, "La expresión supera el máximo de 64 niveles*"},
        {repeated("{**", 70) + "{}" + std::string(70, '}'), none, nullptr, "La expresión supera el máximo de 64 niveles*"},
        {repeated("1 if 1 else ", 70) + "1", none, nullptr, "La expresión supera el máximo de 64 niveles*"},
        {repeated("lambda:", 70) + "1", none, nullptr, "La expresión supera el máximo de 64 niveles*"},
        {"x" + repeated("[0]", 300), none, nullptr, "Elemento no permitido: subscript"},
        {std::string(70, '-') + "1", none, nullptr, "La expresión supera el máximo de 64 niveles de anidamiento."},
        {std::string(70, '-').insert(0, "not ") + "1", none, nullptr,
         "La expresión supera el máximo de 64 niveles de anidamiento."},
    };
    // Rows are independent and failures here are non-fatal, so one run reports all the rows that
    // miss their value or message. Only ExpressionError is caught inside the loop; an exception of
    // another type leaves it, fails the test and keeps the remaining rows from running.
    for (const Case& c : cases) {
        // Puts the expression in each failure message, since all rows share the same assertion
        // lines. The text is cut at 80 bytes because the rows on bounds run to thousands of
        // characters.
        SCOPED_TRACE(c.text.size() > 80 ? c.text.substr(0, 80) + "…" : c.text);
        try {
            const Json got = evaluate_expression(c.text, getter_of(c.tags));
            // Reaching this point means nothing was thrown, so a row that wanted a refusal has
            // failed. The value is printed to show what was accepted, and `expected` is not looked
            // at, being only a placeholder in such rows.
            if (!c.error.empty()) {
                ADD_FAILURE() << "expected the error " << c.error << ", got " << got.dump();
                continue;
            }
            // Uses same_value in place of EXPECT_EQ so that type, NaN and the sign of zero count.
            // EXPECT_TRUE alone would print only false, so both values are added to the message.
            EXPECT_TRUE(same_value(got, c.expected)) << "got " << got.dump() << ", expected " << c.expected.dump();
        } catch (const ExpressionError& e) {
            // A row with no `error` wanted a value, so any ExpressionError is a failure. This test
            // must come first, because back() in the next branch needs a non-empty string.
            if (c.error.empty()) {
                ADD_FAILURE() << "unexpected error: " << e.what();
            } else if (c.error.back() == '*') {
                // Only the last character is dropped, so a message may itself contain a star:
                // "unsupported operand types for **" compares everything up to and including the
                // first one. If the real message is shorter than the prefix, substr returns what
                // there is and the comparison simply fails.
                const std::string prefix = c.error.substr(0, c.error.size() - 1);
                EXPECT_EQ(std::string(e.what()).substr(0, prefix.size()), prefix) << e.what();
            } else {
                // Without a trailing star the whole message has to match, accents and final full
                // stop included, so rewording a message means changing its rows here.
                EXPECT_EQ(std::string(e.what()), c.error);
            }
        }
    }
}

// Callers can catch ValueError without knowing ExpressionError, in both phases: the first line
// fails while parsing, the second only when evaluated. EXPECT_THROW accepts a class derived from
// the one named.
TEST(ExpressionTable, ErrorsAreValueErrors) {
    EXPECT_THROW(parse_expression("x"), ValueError);
    // 1 / 0 is a well-formed expression that the check lets through, as the reference rows below
    // confirm with their empty list of names, so the error here has to come from evaluation.
    EXPECT_THROW(evaluate_expression("1 / 0", getter_of(none)), ValueError);
}

// The order of the names is part of the result, not just which names there are. The vectors are
// compared element by element, so a depth-first walk would fail on several rows even if it found
// the same names.
TEST(ExpressionReferences, CheckOrderEachNameOnce) {
    // An expression and the names it must report, in the order the check meets them.
    struct Ref {
        std::string text;
        std::vector<std::string> names;
    };
    // In A * B + C the root is the +, whose direct operands are the product and C. C is therefore
    // met one level above A and B, which gives C, A, B. For the same reason max(X, Y * 2, Z) gives
    // X, Z, Y. A conditional lists its first branch, then the condition, then the other branch. 1
    // / 0 and abs() give an empty list and no error, because division and argument counts are
    // judged only on evaluation.
    const std::vector<Ref> cases = {
        {R"(tag("A") * tag("B") + tag("C"))", {"C", "A", "B"}},
        {R"(tag("A") + tag("B") * tag("C"))", {"A", "B", "C"}},
        {R"(tag("A") and tag("B") and tag("C"))", {"A", "B", "C"}},
        {R"(tag("A") or tag("B") and tag("C"))", {"A", "B", "C"}},
        {R"(tag("A") < tag("B") <= tag("C"))", {"A", "B", "C"}},
        {R"(tag("A") + tag("A"))", {"A"}},
        {R"(tag("A") if tag("B") else tag("C"))", {"A", "B", "C"}},
        {R"(tag("A") if tag("B") else tag("C") if tag("D") else tag("E"))", {"A", "B", "C", "D", "E"}},
        {R"((tag("A") + 1) if tag("B") else tag("C"))", {"B", "C", "A"}},
        {R"(max(tag("X"), tag("Y") * 2, tag("Z")))", {"X", "Z", "Y"}},
        {R"(-tag("A") + tag("B"))", {"B", "A"}},
        {R"(tag("Motor.RPM") / 60)", {"Motor.RPM"}},
        {R"(tag("") + tag("a b"))", {"", "a b"}},
        {R"(tag("A",))", {"A"}},
        {"1 / 0", {}},
        {"abs()", {}},
    };
    // Each row goes through both ways of getting the names, straight from the text and from a
    // parsed expression, so the two cannot drift apart.
    for (const Ref& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(extract_tag_references(c.text), c.names);
        EXPECT_EQ(parse_expression(c.text).references(), c.names);
    }
    // Asking for references also runs the check, so a tag() without a literal name throws here and
    // does not yield an empty or partial list.
    EXPECT_THROW(extract_tag_references("tag(x)"), ExpressionError);
}

// The getter records each read, which makes visible what a result alone hides: operands that were
// skipped, read twice or read in another order.
TEST(ExpressionEvaluation, ReadsOnlyWhatItNeedsInOrder) {
    std::vector<std::string> reads;
    // `reads` is captured by reference, so every evaluation adds to the same vector and it must be
    // cleared between cases. A reads as 0, which counts as false, and every other name as 5, which
    // counts as true.
    const TagGetter getter = [&](const std::string& name) -> Json {
        reads.push_back(name);
        return name == "A" ? Json(0) : Json(5);
    };
    // A is 0, so `and` stops there and returns that operand, 0. B must not appear among the reads.
    EXPECT_EQ(evaluate_expression(R"(tag("A") and tag("B"))", getter), 0);
    EXPECT_EQ(reads, std::vector<std::string>{"A"});

    reads.clear();
    // M is 5: 1 < 5 holds, 5 > 10 does not, so the result is false and Z is never asked for. If
    // the middle operand were evaluated for both comparisons, M would be listed twice.
    EXPECT_EQ(evaluate_expression(R"(1 < tag("M") > 10 < tag("Z"))", getter), false);
    EXPECT_EQ(reads, std::vector<std::string>{"M"});  // read once; the chain stops at 5 > 10

    reads.clear();
    // The condition C is read first and is 5, so A is read and gives the result 0, while B is left
    // alone. This differs from the reference order, which lists the first branch before the
    // condition.
    EXPECT_EQ(evaluate_expression(R"(tag("A") if tag("C") else tag("B"))", getter), 0);
    // The extra parentheses are required: the preprocessor does not treat braces as grouping, so
    // the comma inside the list would split the macro's arguments.
    EXPECT_EQ(reads, (std::vector<std::string>{"C", "A"}));

    reads.clear();
    // Arguments are read left to right, and the left operand of + is finished before the right
    // one: min(5, 5) + 5 = 10.
    EXPECT_EQ(evaluate_expression(R"(min(tag("P"), tag("Q")) + tag("R"))", getter), 10);
    EXPECT_EQ(reads, (std::vector<std::string>{"P", "Q", "R"}));
}

// Whatever goes wrong in the getter has to reach the caller as an ExpressionError, whether it
// throws a foreign exception, throws an ExpressionError itself or returns a value such as an
// array.
TEST(ExpressionEvaluation, GetterFaults) {
    // Throws a type unrelated to the language. Evaluation has to convert it and keep its text
    // unchanged; if it passed through as it is, the catch below would not match and the test would
    // fail.
    const TagGetter broken = [](const std::string&) -> Json { throw std::runtime_error("bus caído"); };
    try {
        evaluate_expression(R"(tag("A"))", broken);
        // Reached only when nothing was thrown; without it, a swallowed fault would let the test
        // pass.
        ADD_FAILURE();
    } catch (const ExpressionError& e) {
        // what() returns a char pointer, so EXPECT_STREQ is needed to compare the text; EXPECT_EQ
        // would compare addresses.
        EXPECT_STREQ(e.what(), "bus caído");
    }
    // An ExpressionError raised by the getter itself must arrive with the same message, with no
    // prefix or second wrapping added to the text.
    const TagGetter own = [](const std::string&) -> Json { throw ExpressionError("propio"); };
    try {
        evaluate_expression(R"(tag("A"))", own);
        ADD_FAILURE();
    } catch (const ExpressionError& e) {
        EXPECT_STREQ(e.what(), "propio");
    }
    // A value the language has no kind for.
    EXPECT_THROW(evaluate_expression(R"(tag("A"))", [](const std::string&) { return Json::array(); }),
                 ExpressionError);
}

// Guards reuse: evaluating a parsed expression must leave nothing behind that alters a later
// evaluation with other tags.
TEST(ExpressionEvaluation, ParsedOnceEqualsFreshParse) {
    // Parsed once, outside the loop, and evaluated seven times. The same text is repeated in the
    // comparison below, so the two copies must be changed together.
    const ParsedExpression parsed = parse_expression(R"(tag("A") * 2 + tag("B") / 3 - tag("C"))");
    for (int a = -3; a <= 3; ++a) {
        // Mixes the kinds of number: A is whole, B is real and C is a bool that counts as 1 or 0.
        // For a = -3 the values are -3, -4.5 and false, giving -6 - 1.5 - 0 = -7.5; for a = 2 they
        // are 2, 3.0 and true, giving 4 + 1 - 1 = 4.
        const Json tags = {{"A", a}, {"B", a * 1.5}, {"C", a % 2 == 0}};
        EXPECT_EQ(parsed.evaluate(getter_of(tags)),
                  evaluate_expression(R"(tag("A") * 2 + tag("B") / 3 - tag("C"))", getter_of(tags)));
    }
}

}  // namespace
}  // namespace orva
