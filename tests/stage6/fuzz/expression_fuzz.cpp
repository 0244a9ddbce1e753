// libFuzzer target for the formula language: any bytes as an expression, parsed, checked
// and evaluated against a getter that answers every kind of value. The only allowed
// outcomes are a value or ExpressionError: never a crash, another exception or a hang.
// Built by `make fuzz` (fuzz_expression_fuzz).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "stage6/expression.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orva;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const TagGetter getter = [](const std::string& name) -> Json {
        switch (name.size() % 6) {
        case 0: return 0;
        case 1: return static_cast<std::int64_t>(name.size()) * 1000003;
        case 2: return -2.5;
        case 3: return name;
        case 4: return name.size() % 2 == 0;
        default: return nullptr;
        }
    };
    try {
        const ParsedExpression parsed = parse_expression(text);
        for (const std::string& name : parsed.references()) (void)name;
        const Json value = parsed.evaluate(getter);
        if (!(value.is_null() || value.is_boolean() || value.is_number_integer() || value.is_number_float() ||
              value.is_string()))
            __builtin_trap();
        if (value.is_string() && value.get_ref<const std::string&>().size() > EXPRESSION_MAX_TEXT) __builtin_trap();
    } catch (const ExpressionError&) {
        // refused or faulted: fine
    } catch (...) {
        __builtin_trap();
    }
    return 0;
}
