// The closed formula language of calculated tags and macro conditions: a hand-written
// tokenizer and parser to a closed tree, a whitelist check, reference extraction and an
// evaluator. An expression reads tag values only through tag("NAME") and calls only the
// functions of the table; nothing else is reachable (no names, attributes, indexing,
// assignment or any call into the host).
//
// Bounds: at most 4096 characters and 64 levels of nesting; whole numbers are int64 with
// checked arithmetic (an overflow is an error, never a wrap); text results at most 1 MiB.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/errors.h"
#include "core/base/json.h"

namespace orva {

// Every refusal and evaluation fault of the language.
class ExpressionError : public ValueError {
public:
    using ValueError::ValueError;
};

inline constexpr std::size_t EXPRESSION_MAX_LENGTH = 4096;
inline constexpr int EXPRESSION_MAX_NESTING = 64;
inline constexpr std::size_t EXPRESSION_MAX_TEXT = 1024 * 1024;

// The value of a tag by name (both engines answer 0 for a missing tag).
using TagGetter = std::function<Json(const std::string& name)>;

namespace expr {
struct Tree;
}

// A verified expression: parse once, evaluate many times. Copies share the tree.
class ParsedExpression {
public:
    // The tag names it reads, each once, in the check's visiting order.
    const std::vector<std::string>& references() const;
    // Evaluates with the getter; raises ExpressionError.
    Json evaluate(const TagGetter& getter) const;

private:
    friend ParsedExpression parse_expression(const std::string& text);
    std::shared_ptr<const expr::Tree> tree_;
};

// Syntax and whitelist; raises ExpressionError.
ParsedExpression parse_expression(const std::string& text);
// The tag names the expression reads (parses and checks first).
std::vector<std::string> extract_tag_references(const std::string& text);
// Parses, checks and evaluates.
Json evaluate_expression(const std::string& text, const TagGetter& getter);

}  // namespace orva
