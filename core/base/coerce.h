// The dynamic-typing rules of the records, each defined once.
//
// truthy: null, false, 0, 0.0, "", [] and {} are false; everything else is true,
//   the text "false" included (NaN is true).
// to_text: text as is; null -> ""; true/false -> "True"/"False"; integers in decimal;
//   reals by py_repr; lists and maps in compact JSON.
// Numeric text: after trimming Unicode blanks, whole numbers match [+-]?[0-9]+ and reals
//   [+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?; "inf", "nan", "1_000" and
//   non-ASCII digits are not numbers.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.h"

namespace orva {

bool truthy(const Json& value);
inline bool is_falsy(const Json& value) { return !truthy(value); }

std::string to_text(const Json& value);
// The literal notation of values inside driver messages: text in single quotes, True/False,
// whole numbers in decimal, reals by py_repr ("3.0", "1e-05"), null as None.
std::string literal_text(const Json& value);

// Strict whole number: integer stays; bool -> 1/0; finite real truncated toward zero
// (outside int64 raises); whole-number text; anything else raises ValueError.
// `field` names the field in the message: "Valor numérico inválido en '<field>': <text>."
std::int64_t whole_strict(const Json& value, std::string_view field = {});
// The same rule with a fallback instead of raising.
std::int64_t safe_int(const Json& value, std::int64_t fallback);
// Whole-number text after the trim; nullopt when it is not one or lies outside int64.
std::optional<std::int64_t> parse_whole_text(std::string_view text);

// "Converts to a whole number" (the project checks): the whole-number rule, except that
// numbers and whole-number text beyond int64 saturate to its ends instead of failing;
// NaN, infinities and everything else give nullopt.
std::optional<std::int64_t> whole_saturating(const Json& value);

// Strict real: numbers and bools; real text; NaN, infinities and anything else raise.
double real_strict(const Json& value, std::string_view field = {});
// The same rule without raising: nullopt for bad or non-finite values.
std::optional<double> finite_real(const Json& value);
// The same rule with a fallback for bad or non-finite values.
double safe_float(const Json& value, double fallback);
// Real text after the trim; too large gives +-inf, too small +-0.0.
std::optional<double> parse_real_text(std::string_view text);

// A whole number read as a real (safe_float's rule) and truncated toward zero, limited to
// lo..hi (lo <= hi) before the cast, so huge reals never overflow; bad or non-finite values
// give the fallback, which is limited too. 12.9 and "12.9" give 12, "abc" the fallback.
std::int64_t whole_via_real(const Json& value, std::int64_t fallback, std::int64_t lo,
                            std::int64_t hi);

// True (with the value in *out) for numbers, bools and real text; NaN/inf numbers pass.
bool reads_as_real(const Json& value, double* out = nullptr);

// Like reads_as_real, but text may also name infinity or NaN ("inf", "-Infinity", "nan",
// any case, surrounding blanks allowed): the number reading of the dynamics records.
bool reads_as_real_or_special(const Json& value, double* out = nullptr);

// The truth of a condition value: bool as is; null false; numbers by value != 0 (NaN true);
// anything else as its text, trimmed and lower-cased: "", "0", "false", "off", "no",
// "reset", "inactive" are false, every other text true (the text "0.0" included).
bool truth_word(const Json& value);

// The tag table's BOOL rule: bool as is; null false; numbers by value != 0 (NaN true);
// text (trimmed, lower-cased) "1","true","on","yes","si","sí","set","high","active",
// "activo" -> true, "0","false","off","no","","reset","low","inactive","inactivo" -> false,
// other numeric text by its value != 0, anything else false.
bool bool_word(const Json& value);
// True when bool_word reads the value by a rule rather than by default: bools, numbers,
// null, one of the listed words or numeric text (the text "abc" is not a BOOL word).
bool reads_as_bool_word(const Json& value);

// A driver's own Boolean words: text is true when, trimmed and case folded, it is one of
// `true_words` (every other text is false); any other value counts by its truth.
bool listed_true_word(const Json& value, std::initializer_list<std::string_view> true_words);

// to_text, then Unicode case mapping / trimming through QString.
std::string lower_text(const Json& value);
std::string upper_text(const Json& value);
std::string trimmed(std::string_view text);
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// max(lo, min(value, hi)): never undefined when lo > hi (gives lo); NaN gives lo.
std::int64_t clamp_int(std::int64_t value, std::int64_t lo, std::int64_t hi);
double clamp_real(double value, double lo, double hi);

}  // namespace orva
