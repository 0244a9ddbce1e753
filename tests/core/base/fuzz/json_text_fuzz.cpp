// libFuzzer target for the reader over a padded text: under the tolerant, strict and
// exact-integer options it gives the value (same kinds, key order and canonical text) or
// the fault message the reader gives for the same bytes as a view, refuses with ValueError
// only, and leaves the text as it was.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/errors.h"
#include "core/base/json.h"

namespace {

struct Outcome {
    std::optional<orva::Json> value;
    std::string fault;
};

template <typename Text>
Outcome read(const Text& text, const orva::JsonReadOptions& options) {
    Outcome outcome;
    try {
        outcome.value = orva::parse_json(text, options);
    } catch (const orva::ValueError& e) {
        outcome.fault = e.what();
    }
    return outcome;
}

bool same(const Outcome& a, const Outcome& b) {
    if (a.value.has_value() != b.value.has_value()) return false;
    if (!a.value) return a.fault == b.fault;
    return orva::json_identical(*a.value, *b.value) && orva::canonical_json(*a.value) == orva::canonical_json(*b.value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    orva::JsonReadOptions options[3];
    options[1].syntax = orva::JsonSyntax::Strict;
    options[2].exact_integers = true;
    for (const orva::JsonReadOptions& option : options) {
        orva::JsonText padded{std::string(text)};
        if (!same(read(padded, option), read(std::string_view(text), option))) __builtin_trap();
        if (padded.view() != text || std::move(padded).release() != text) __builtin_trap();
    }
    return 0;
}
