// The runtime release self-test: proves an installed runtime complete with three checks in
// one process and one JSON report (SelfTestReport, product "ORVA HMI Runtime Windows"):
//   package_integrity     {"status": "PASS", "signed_packages_required": false}: the loaded
//                         integrity settings (the key's environment override honoured) do
//                         not require signing and their key is strict Base64 of 32 bytes;
//   functional_installed  the installed functional gate's line as an object;
//   s7_packaging          the S7 packaging gate's trimmed line (Snap7 is linked in, so it
//                         always runs).
// A check that fails adds "<check>:<Kind>:<message>" to "errors" and is left out of
// "checks"; every check runs. Report: two-space indent, on standard output, or in the file
// named by "--output".
#pragma once
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

namespace orva {

inline constexpr const char* RUNTIME_RELEASE_PRODUCT = "ORVA HMI Runtime Windows";

// Replaceable gates (tests); empty: the installed functional gate and the S7 gate's
// bounded runner.
struct RuntimeReleaseSeams {
    std::function<int(std::ostream&)> functional_gate;
    std::function<int(std::ostream&)> s7_gate;
};

// 0 "PASS", 2 "FAIL". A report that cannot be written raises IoError.
int run_runtime_release_selftest(const std::optional<std::string>& output = std::nullopt,
                                 const RuntimeReleaseSeams& seams = {});

}  // namespace orva
