// The records of a project compile: one coded finding and the outcome of one compile.
#pragma once
#include <string>
#include <vector>

#include "core/base/json.h"

namespace orva {

inline constexpr const char* SEVERITY_ERROR = "ERROR";
inline constexpr const char* SEVERITY_WARNING = "WARNING";
inline constexpr const char* SEVERITY_INFO = "INFO";

struct Diagnostic {
    std::string severity;  // "ERROR", "WARNING" or "INFO"
    std::string code;      // "P001", "DYN003", ...
    std::string location;  // segments joined by "/"
    std::string message;
    std::string suggestion;

    // {severity, code, location, message, suggestion} in this order.
    Json to_dict() const;
};

struct CompileResult {
    std::vector<Diagnostic> diagnostics;  // in the order the passes reported them
    std::string created_at;               // UTC, microseconds, "+00:00"
    std::string project_name;
    std::string report_dir;     // set by write_reports
    std::string compiled_copy;  // set by write_reports when it wrote the copy

    int errors() const { return count(SEVERITY_ERROR); }
    int warnings() const { return count(SEVERITY_WARNING); }
    int infos() const { return count(SEVERITY_INFO); }
    bool success() const { return errors() == 0; }

    // {created_at, project_name, success, errors, warnings, infos, report_dir,
    //  compiled_copy, diagnostics} in this order.
    Json to_dict() const;

private:
    int count(const char* severity) const;
};

}  // namespace orva
