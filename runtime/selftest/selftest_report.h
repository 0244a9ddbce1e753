// The JSON report of the release self-tests: its fixed head (product, version, start time),
// checks, errors, the failure's kind and call trace, the result, and its file writer; plus
// the stable kind name of a caught failure and the call trace of the place that caught it.
//
// Report format: one UTF-8 JSON object, keys in this order: "product", "version",
// "timestamp_utc" ("YYYY-MM-DDTHH:MM:SS.ffffff+00:00", always six digits), "checks" (object),
// "errors" (list of text), the test's own keys, "exception" and "traceback" (only after a
// failure), "result" ("PASS" when "errors" is empty, else "FAIL"). Two-space indent,
// non-ASCII characters as themselves, a malformed byte as U+FFFD, a final line end.
#pragma once
#include <exception>
#include <string>

#include "core/base/json.h"

namespace orva {

class SelfTestReport {
public:
    explicit SelfTestReport(const std::string& product);

    Json& checks() { return data_["checks"]; }
    void add_error(const std::string& key);
    // "exception" and "traceback" for the failure being handled (inside a catch block):
    // "Kind: message" and at most `frames` call levels of the place that caught it.
    void record_current_exception(int frames);
    // Sets "result" (last key) and answers it.
    std::string finish();
    bool passed() const;

    const Json& data() const { return data_; }
    // For a test whose report lays its keys out otherwise (the head keys stay first).
    Json& data() { return data_; }
    // The report's text; `crlf` writes CR LF line ends.
    std::string text(bool crlf = false) const;
    // Creates the report's folder when needed and writes the file; false on any failure.
    bool write(const std::string& path, bool crlf = false) const;

private:
    Json data_;
};

// Whether the platform's line end is CR LF.
#ifdef _WIN32
inline constexpr bool PLATFORM_CRLF = true;
#else
inline constexpr bool PLATFORM_CRLF = false;
#endif

// The class name of a failure, demangled and without its namespaces ("ValueError",
// "runtime_error"); of the exception being handled when none is given.
std::string error_kind(const std::exception& error);
std::string error_kind();
// "Kind: message" of the exception being handled (inside a catch block).
std::string describe_current_exception();

// The caller's call levels, innermost last, one per line, at most `frames` of them;
// `skip` leaves out that many more of the innermost ones (helpers between).
std::string call_trace(int frames, int skip = 0);

}  // namespace orva
