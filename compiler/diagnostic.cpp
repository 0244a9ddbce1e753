/*
 * Converts findings and compile outcomes to JSON and counts findings by severity; the totals are
 * recomputed from the diagnostics list on each call, so they follow it without being stored.
 */
#include "compiler/diagnostic.h"

namespace orva {

Json Diagnostic::to_dict() const {
    Json out = Json::object();
    out["severity"] = severity;
    out["code"] = code;
    out["location"] = location;
    out["message"] = message;
    out["suggestion"] = suggestion;
    return out;
}

int CompileResult::count(const char* severity) const {
    int n = 0;
    // The comparison is exact, so a severity spelled "error" would enter none of the totals and
    // would leave success() true.
    for (const Diagnostic& d : diagnostics)
        if (d.severity == severity) ++n;
    return n;
}

Json CompileResult::to_dict() const {
    Json out = Json::object();
    out["created_at"] = created_at;
    out["project_name"] = project_name;
    out["success"] = success();
    out["errors"] = errors();
    out["warnings"] = warnings();
    out["infos"] = infos();
    out["report_dir"] = report_dir;
    out["compiled_copy"] = compiled_copy;
    Json list = Json::array();
    for (const Diagnostic& d : diagnostics) list.push_back(d.to_dict());
    out["diagnostics"] = std::move(list);
    return out;
}

}  // namespace orva
