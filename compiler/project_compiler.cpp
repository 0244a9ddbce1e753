/*
 * Runs the check passes over one payload, gathers their diagnostics and renders a finished result
 * as report files. compile clears the state of the previous run, calls the passes in table order
 * and moves the collected rows into the result. A pass adds its rows through report, which finds
 * severity and suggestion by code. The tag caches are filled on first use within a run and dropped
 * at its end. write_reports takes only the payload from the compiler; the rest comes from the
 * result it is given.
 */
#include "compiler/project_compiler.h"

#include <array>

#include "compiler/diagnostic_codes.h"
#include "compiler/pass_support.h"
#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/hmi_project.h"
#include "stage6/model/automation_model.h"
#include "stage7/runtime_package.h"

namespace orva {

using namespace compile_detail;

ProjectCompiler::ProjectCompiler() : payload_(Json::object()) {}

ProjectCompiler::ProjectCompiler(Json payload) : payload_(std::move(payload)) {}

ProjectCompiler ProjectCompiler::from_project(HmiProject& project) { return ProjectCompiler(project.to_dict()); }

void ProjectCompiler::add(const std::string& severity, const std::string& code, const std::string& location,
                          const std::string& message, const std::string& suggestion) {
    diagnostics_.push_back({to_upper(severity), code, location, message, suggestion});
}

void ProjectCompiler::report(const char* code, const std::string& location, const std::string& message) {
    const DiagnosticCode* row = find_diagnostic_code(code);
    // Without a row there is no severity to report, so an unknown code ends the whole compile with
    // an exception.
    if (!row) throw Error(std::string("Código de diagnóstico desconocido: ") + code);
    add(row->severity, row->code, location, message, row->suggestion);
}

CompileResult ProjectCompiler::compile() {
    using Pass = void (ProjectCompiler::*)();
    // The order here is the order of the rows in the result. The size is fixed: an extra entry
    // does not compile, but a missing one would leave a null member pointer for the loop in
    // compile to call.
    static constexpr std::array<Pass, 17> passes{
        &ProjectCompiler::_check_project,   &ProjectCompiler::_check_runtime,
        &ProjectCompiler::_check_devices,   &ProjectCompiler::_check_tags,
        &ProjectCompiler::_check_screens,   &ProjectCompiler::_check_dynamics,
        &ProjectCompiler::_check_alarms,    &ProjectCompiler::_check_historian,
        &ProjectCompiler::_check_audit,     &ProjectCompiler::_check_exports,
        &ProjectCompiler::_check_connectors, &ProjectCompiler::_check_security,
        &ProjectCompiler::_check_recipes,   &ProjectCompiler::_check_stage6,
        &ProjectCompiler::_check_scheduler, &ProjectCompiler::_check_function_keys,
        &ProjectCompiler::_check_stage7,
    };
    // The reset is needed here as well as at the end, because a compile that threw leaves partial
    // rows and caches behind. Rows passed to add before compile are dropped too.
    diagnostics_.clear();
    known_tags_.reset();
    calculated_tags_.reset();
    if (!payload_.is_object()) throw TypeError("El documento del proyecto no es un mapa.");
    for (const Pass pass : passes) (this->*pass)();

    CompileResult result;
    result.diagnostics = std::move(diagnostics_);
    // A moved-from vector has no specified content, so it is cleared explicitly.
    diagnostics_.clear();
    known_tags_.reset();
    calculated_tags_.reset();
    result.created_at = iso_utc(clock().now(), true);
    const Json& head = map_at(payload_, "project", "project");
    result.project_name = text_of(head, "name", "Proyecto HMI");
    return result;
}

namespace {

Json normalized_calculated_tags(const Json& payload) {
    return normalize_calculated_tags(stored_or_null(map_at(payload, "stage6", "stage6"), "calculated_tags"));
}

// The set merges duplicates: a calculated tag named like a key of `tags` counts once.
std::unordered_set<std::string> tag_names(const Json& payload, const Json& calculated) {
    std::unordered_set<std::string> names;
    for (const auto& entry : map_at(payload, "tags", "tags").items()) names.insert(entry.key());
    // Relies on the normaliser leaving a text `name` in each row; get throws for another type.
    for (const Json& calc : calculated) names.insert(calc["name"].get<std::string>());
    return names;
}

}  // namespace

std::unordered_set<std::string> ProjectCompiler::_known_tag_names() const {
    return tag_names(payload_, normalized_calculated_tags(payload_));
}

const Json& ProjectCompiler::calculated_tags() {
    if (!calculated_tags_) calculated_tags_ = normalized_calculated_tags(payload_);
    return *calculated_tags_;
}

const std::unordered_set<std::string>& ProjectCompiler::known_tags() {
    // Goes through calculated_tags, so one normalisation serves both caches.
    if (!known_tags_) known_tags_ = tag_names(payload_, calculated_tags());
    return *known_tags_;
}

void ProjectCompiler::_check_stage7() {
    _check_release();
    report("R704", "Release/Runtime",
           "El proyecto contiene " + std::to_string(runtime_tag_count(payload_)) + " TAGs.");
}

// ---- reports -------------------------------------------------------------------------

namespace {

bool safe_char(unsigned char c) {
    // Explicit ASCII ranges keep the answer independent of the locale, and each byte of a
    // multi-byte UTF-8 character falls outside them.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

// The names Windows keeps for devices, whatever the extension ("CON.compiled.ruzi").
bool windows_device_name(const std::string& name) {
    // Only the part before the first dot counts, so "con.v2" gives "CON"; without a dot the whole
    // name is taken.
    const std::string stem = to_upper(name.substr(0, name.find('.')));
    for (const char* device : {"CON", "PRN", "AUX", "NUL"})
        if (stem == device) return true;
    // Matches COM1 to COM9 and LPT1 to LPT9; "COM0" and "COM10" are ordinary names.
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           stem[3] >= '1' && stem[3] <= '9';
}

#ifdef _WIN32
constexpr const char* LINE_END = "\r\n";
#else
constexpr const char* LINE_END = "\n";
#endif

}  // namespace

std::string ProjectCompiler::safe_name(const std::string& project_name) {
    // Runs of other bytes become one "_"; a UTF-8 character is a run of non-ASCII bytes.
    std::string out;
    for (const char ch : project_name) {
        // "Línea 1 / Sur" becomes "L_nea_1_Sur": the two bytes of "í" share one "_", as do the
        // three characters around the slash. An underscore already in the name is a permitted
        // character and is copied, so "a__b" keeps both.
        if (safe_char(static_cast<unsigned char>(ch))) out += ch;
        else if (out.empty() || out.back() != '_') out += '_';
    }
    const auto first = out.find_first_not_of('_');
    if (first == std::string::npos) return "Proyecto";
    out = out.substr(first, out.find_last_not_of('_') - first + 1);
    // Tested after the stripping, since that can produce a device name: "_CON_" is cut to "CON"
    // and then becomes "_CON".
    if (windows_device_name(out)) out.insert(0, "_");
    return out;
}

std::string ProjectCompiler::json_report(const CompileResult& result) {
    return pretty_json(result.to_dict());
}

std::string ProjectCompiler::text_report(const CompileResult& result) {
    std::vector<std::string> lines{
        "ORVA HMI COMPILE REPORT — " + result.project_name,
        std::string(68, '='),
        "Fecha UTC: " + result.created_at,
        std::string("Resultado: ") + (result.success() ? "OK" : "ERROR"),
        "Errores: " + std::to_string(result.errors()),
        "Advertencias: " + std::to_string(result.warnings()),
        "Información: " + std::to_string(result.infos()),
        "",
    };
    for (const Diagnostic& d : result.diagnostics) {
        lines.push_back("[" + d.severity + "] " + d.code + " — " + d.location);
        lines.push_back(d.message);
        if (!d.suggestion.empty()) lines.push_back("Sugerencia: " + d.suggestion);
        lines.push_back("");
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The break goes between entries, not after each. The last entry is the empty one that
        // closes the header or a diagnostic, so the text still finishes with a line break.
        if (i) out += LINE_END;
        out += lines[i];
    }
    return out;
}

Json ProjectCompiler::write_reports(CompileResult& result, const std::string& output_dir,
                                    bool write_compiled_copy) const {
    make_dirs(output_dir);
    const std::string safe = safe_name(result.project_name);
    // The folder, and below it the path of the copy, are stored before the reports are rendered
    // from the same result, so to_dict runs on the filled-in values.
    result.report_dir = output_dir;
    const std::string base = output_dir + "/" + safe;
    // The compiled copy is written first; if that throws, neither report of this call is written.
    if (result.success() && write_compiled_copy) {
        const std::string copy = base + ".compiled.ruzi";
        atomic_write_file(copy, pretty_json(payload_));
        result.compiled_copy = copy;
    }
    const std::string json_path = base + "_compile_report.json";
    atomic_write_file(json_path, json_report(result));
    const std::string txt_path = base + "_compile_report.txt";
    atomic_write_file(txt_path, text_report(result));
    Json out = Json::object();
    out["json"] = json_path;
    out["txt"] = txt_path;
    out["compiled"] = result.compiled_copy;
    return out;
}

}  // namespace orva
