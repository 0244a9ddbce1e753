// The table of every diagnostic code the compile passes report: its severity, the pass that
// reports it and its suggestion. Passes give only the code, location and message.
#pragma once
#include <string_view>
#include <vector>

namespace orva {

struct DiagnosticCode {
    const char* code;
    const char* severity;  // SEVERITY_ERROR, SEVERITY_WARNING or SEVERITY_INFO
    int pass;              // 1..17, the compile pass that reports it
    const char* suggestion;
};

// Every row, in pass order and, within a pass, in the order its checks run.
const std::vector<DiagnosticCode>& diagnostic_codes();
// The row of a code, or nullptr.
const DiagnosticCode* find_diagnostic_code(std::string_view code);

}  // namespace orva
