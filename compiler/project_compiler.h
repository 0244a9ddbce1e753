// The project compiler: seventeen check passes over a project document that collect coded
// diagnostics, and the report files of a compile.
//
// Report files, written by write_reports into one folder, named after the safe project name
// (runs of characters outside [A-Za-z0-9_.-] become "_", "_" stripped from both ends,
// "Proyecto" when nothing is left, "_" in front of a Windows device name such as "CON"):
//   "{safe}.compiled.ruzi"        only for a successful result when asked: the payload as
//                                  JSON, 2-space indent, non-ASCII as is, in its own key order;
//   "{safe}_compile_report.json"  CompileResult::to_dict in the same JSON form;
//   "{safe}_compile_report.txt"   the text report (text_report below).
// Each file goes through the atomic writer: a reader never sees half a file.
#pragma once
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "compiler/diagnostic.h"
#include "core/base/json.h"

namespace orva {

class HmiProject;

class ProjectCompiler {
public:
    // An empty payload.
    ProjectCompiler();
    // A copy of the document; nothing is validated here.
    explicit ProjectCompiler(Json payload);
    // A compiler of the project's to_dict (raises as to_dict does). A factory rather than a
    // constructor, so that a Json argument never considers converting to a project.
    static ProjectCompiler from_project(HmiProject& project);

    const Json& payload() const { return payload_; }

    // Runs the passes in order over the payload and returns a new result. Raises an
    // orva::Error (TypeError for a block of the wrong shape, a normaliser's ValueError) when
    // the payload cannot be checked; the payload is never changed.
    CompileResult compile();

    // Appends a diagnostic; the severity is upper-cased.
    void add(const std::string& severity, const std::string& code, const std::string& location,
             const std::string& message, const std::string& suggestion = {});

    // Writes the report files into output_dir (created with its parents) and returns
    // {json, txt, compiled}. Sets result.report_dir first and result.compiled_copy when the
    // copy is written. Raises IoError; files written before a failure stay.
    Json write_reports(CompileResult& result, const std::string& output_dir,
                       bool write_compiled_copy = true) const;

    static std::string safe_name(const std::string& project_name);
    // The bytes of the two reports of a result, as write_reports writes them.
    static std::string json_report(const CompileResult& result);
    static std::string text_report(const CompileResult& result);

    // The tag names of the payload: its `tags` keys and the calculated tags that
    // normalize_calculated_tags keeps from `stage6`. Built afresh for each call.
    std::unordered_set<std::string> _known_tag_names() const;

private:
    // _known_tag_names and normalize_calculated_tags of `stage6`, built once per compile
    // (the payload never changes).
    const std::unordered_set<std::string>& known_tags();
    const Json& calculated_tags();
    // Reports a code of the table with its severity and suggestion.
    void report(const char* code, const std::string& location, const std::string& message);

    // The passes, in compile order (checks_project.cpp, checks_screens.cpp,
    // checks_data.cpp, checks_security.cpp, checks_automation.cpp).
    void _check_project();
    void _check_runtime();
    void _check_devices();
    void _check_tags();
    void _check_screens();
    void _check_dynamics();
    void _check_alarms();
    void _check_historian();
    void _check_audit();
    void _check_exports();
    void _check_connectors();
    void _check_security();
    void _check_recipes();
    void _check_stage6();
    void _check_scheduler();
    void _check_function_keys();
    // Release settings (_check_release), then the closing tag count.
    void _check_stage7();
    void _check_release();

    Json payload_;
    std::vector<Diagnostic> diagnostics_;
    std::optional<std::unordered_set<std::string>> known_tags_;
    std::optional<Json> calculated_tags_;
};

}  // namespace orva
