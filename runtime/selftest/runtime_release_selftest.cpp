/*
 * Runs three independent checks and gathers them into a single report. Each check returns its JSON
 * result or throws, and a shared wrapper turns a thrown exception into an error entry so that the
 * next check still runs. The two gates print to a string stream, which keeps their output off
 * standard output, where the report itself may go.
 */
#include "runtime/selftest/runtime_release_selftest.h"

#include <iostream>
#include <sstream>

#include "comm/drivers/s7_packaging_gate.h"
#include "core/base/atomic_file.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "runtime/selftest/functional_gate.h"
#include "runtime/selftest/selftest_report.h"
#include "stage7/package_integrity.h"

namespace orva {

namespace {

// Runs one check; its failure becomes "<name>:<Kind>:<message>".
template <typename F>
void run_check(SelfTestReport& report, const std::string& name, F&& body) {
    try {
        report.checks()[name] = body();
    } catch (const std::exception& e) {
        // Makes sure a failed check shows up among the errors alone, with no leftover entry under
        // its name.
        report.checks().erase(name);
        report.add_error(name + ":" + error_kind(e) + ":" + e.what());
    }
}

Json package_integrity_check() {
    const PackageIntegrityConfig config = load_package_integrity_config();
    // A configuration that demands signed packages fails the check, before its key is even looked
    // at.
    if (config.require_signed_packages) throw ValueError("la configuración exige paquetes firmados");
    const std::string key = unb64(trimmed(config.public_key_b64));
    if (key.size() != 32)
        throw ValueError("public_key_b64 no es una clave Ed25519 de 32 bytes (" + std::to_string(key.size()) + ")");
    return Json{{"status", "PASS"}, {"signed_packages_required", false}};
}

Json functional_check(const std::function<int(std::ostream&)>& gate) {
    std::ostringstream out;
    const int code = gate ? gate(out) : run_functional_gate(out);
    if (code != 0) throw Error("la puerta funcional terminó con " + std::to_string(code));
    // The gate's output must be one strict JSON value once trimmed; anything else raises and fails
    // the check despite a zero code.
    return parse_json(trimmed(out.str()), JsonSyntax::Strict);
}

Json s7_check(const std::function<int(std::ostream&)>& gate) {
    std::ostringstream out;
    const int code = gate ? gate(out) : run_bounded(S7_GATE_TIMEOUT_S, out);
    const std::string line = trimmed(out.str());
    // The captured output goes into the message, so a code of 1 reads "exit=1" followed by what
    // the gate printed.
    if (code != 0) throw Error("exit=" + std::to_string(code) + " " + line);
    return line;
}

}  // namespace

int run_runtime_release_selftest(const std::optional<std::string>& output, const RuntimeReleaseSeams& seams) {
    SelfTestReport report(RUNTIME_RELEASE_PRODUCT);
    run_check(report, "package_integrity", package_integrity_check);
    run_check(report, "functional_installed", [&] { return functional_check(seams.functional_gate); });
    run_check(report, "s7_packaging", [&] { return s7_check(seams.s7_gate); });
    report.finish();
    const std::string text = report.text();
    if (output) {
        atomic_write_file(*output, text);
    } else {
        std::cout << text;
        std::cout.flush();
    }
    return report.passed() ? 0 : 2;
}

}  // namespace orva
