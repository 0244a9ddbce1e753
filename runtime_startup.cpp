/*
 * Takes the process from its raw arguments to an exit code. The start script runs a lone self-test
 * if a switch asks for one; otherwise it normalises the arguments and enters run_runtime, which
 * parses them, installs or restores a package, and then either hands over to a runtime already
 * alive or opens the window and its event loop. The splash start-up reaches the same run_runtime
 * with an application object and splash of its own. Whether another runtime is alive is decided
 * once, before any install, and governs both the heartbeat writes and the handover. Stop requests
 * are polled between the steps until the window exists.
 */
#include "runtime_startup.h"

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSplashScreen>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <sstream>
#include <memory>
#include <stdexcept>

#include "comm/drivers/s7_packaging_gate.h"
#include "core/base/coerce.h"
#include "core/base/log.h"
#include "core/base/resource_paths.h"
#include "core/base/strings.h"
#include "core/base/version.h"
#include "designer/dialog_polish.h"
#include "designer/dialogs/auto_accept_prompts.h"
#include "designer/dialogs/ui_prompts.h"
#include "designer/fonts.h"
#include "designer/translations.h"
#include "platform/process/stop_signals.h"
#include "runtime/model/data_folders.h"
#include "runtime/model/deployment.h"
#include "runtime/selftest/functional_gate.h"
#include "runtime/selftest/runtime_gui_smoke.h"
#include "runtime/selftest/runtime_release_selftest.h"
#include "runtime/selftest/selftest_report.h"
#include "runtime/store/installed_program_store.h"
#include "runtime/window/runtime_heartbeat.h"
#include "runtime/window/runtime_style.h"
#include "runtime/window/runtime_window.h"
#include "runtime_crash_hook.h"

namespace orva {

const std::vector<std::string> RUNTIME_SELF_TEST_SWITCHES = {
    "--release-gui-smoke", "--release-selftest", "--qa-s7-packaging-worker", "--qa-s7-packaging",
    "--qa-functional-installed"};

namespace {

// Becomes argv[0] of the application object. runtime_start_script replaces it with the real
// program path before run_runtime; the splash start-up reads whatever value it holds, so this
// default serves when the start script was not used.
std::string g_program_path = "ORVA_HMI_Runtime";

// Fetched anew at each use and usable before the application object exists, as no_display and the
// heartbeat error path need.
Logger& runtime_log() {
    try {
        return get_logger("Runtime", "runtime.log");
    } catch (const std::exception&) {
        // A failure to set up the logger with its file falls back to the named one, so a logging
        // problem does not by itself stop the start.
        return named_logger("Runtime");
    }
}

// Boxes are logged first, so a run without anyone at the screen still tells what happened.
void runtime_box(bool critical, const QString& title, const QString& text) {
    const std::string line = u8(title) + ": " + u8(text);
    if (critical) {
        runtime_log().error(line);
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
        ui_prompts().critical(nullptr, title, text);
    } else {
        runtime_log().info(line);
        ui_prompts().information(nullptr, title, text);
    }
}

// Qt's standard buttons in Spanish; without the catalogue they stay English (logged).
void install_runtime_translations() {
    if (!install_qt_translations())
        runtime_log().warning("Traducciones de Qt no disponibles (qtbase_es): los botones estándar quedan en inglés.");
}

#ifdef ORVA_TEST_HOOKS
void install_test_hooks(QApplication& app) {
    install_auto_accept_prompts_from_env(&runtime_log());
    // ORVA_TEST_FORCE_ERROR: "slot" throws out of a timer slot, "signal" raises SIGSEGV.
    const char* force = std::getenv("ORVA_TEST_FORCE_ERROR");
    // getenv gives null for an unset variable, and a std::string must not be built from null; the
    // empty text then matches neither case below.
    const std::string what = force ? force : "";
    if (what == "slot")
        QTimer::singleShot(1500, &app, [] { throw std::runtime_error("Error forzado de prueba en un slot"); });
    else if (what == "signal")
        QTimer::singleShot(1500, &app, [] { std::raise(SIGSEGV); });
}
#else
// Same signature as the hook above, so run_runtime can call it without a condition in either
// build.
void install_test_hooks(QApplication&) {}
#endif

// The whole text must parse as a number: "-1.5" leaves strtod's end on the terminator and counts,
// "-1.5x" stops at the "x" and does not. A lone "-" is too short.
bool is_negative_number(const std::string& text) {
    if (text.size() < 2 || text[0] != '-') return false;
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    return end && *end == '\0';
}

// Decides whether the word after "--package" and the like can be its value. "-5" and a lone "-"
// can be values, "--windowed" and "-x" cannot.
bool looks_like_option(const std::string& text) {
    return text.size() > 1 && text[0] == '-' && !is_negative_number(text);
}

// The extension of the last path part (Windows separators too), with its dot, any case.
std::string extension_of(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // Leading dots belong to the name, not to an extension: ".orvarun" is cut to "orvarun", which
    // has no dot left and gives an empty result. "C:\jobs\demo.v2.OrvaRun" gives ".OrvaRun".
    const auto first = base.find_first_not_of('.');
    if (first == std::string::npos) return {};
    base = base.substr(first);
    const auto dot = base.rfind('.');
    return dot == std::string::npos ? std::string() : base.substr(dot);
}

std::string lower_ascii(std::string text) {
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // of accented UTF-8 characters become where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Accepts "--package" and "--package=x" but not "--packages", because the prefix test includes the
// equals sign.
bool names_option(const std::string& arg, const std::string& option) {
    return arg == option || arg.rfind(option + "=", 0) == 0;
}

// A heartbeat that cannot be written is logged and the start goes on.
void write_early_heartbeat() {
    try {
        write_runtime_heartbeat(RuntimeHeartbeat{});
    } catch (const std::exception& e) {
        runtime_log().error(std::string("No se pudo escribir runtime heartbeat: ") + e.what());
    }
}

}  // namespace

// ---- start script ------------------------------------------------------------------------------

StartChoice choose_start_path(const std::vector<std::string>& args) {
    StartChoice choice;
    // The list's order decides, not the command line's: "--qa-s7-packaging --release-selftest"
    // picks "--release-selftest". Words are compared whole, so the "-worker" switch is not
    // mistaken for the shorter one it begins with.
    for (const std::string& name : RUNTIME_SELF_TEST_SWITCHES) {
        if (std::find(args.begin(), args.end(), name) == args.end()) continue;
        choice.self_test = name;
        break;
    }
    // Only these two take a report path. The word after the first "--output" is accepted as it
    // stands, even if it begins with a dash; elsewhere "--output" is left unread.
    if (choice.self_test == "--release-gui-smoke" || choice.self_test == "--release-selftest") {
        const auto at = std::find(args.begin(), args.end(), "--output");
        if (at != args.end()) {
            if (at + 1 == args.end())
                choice.output_missing = true;
            else
                choice.output = *(at + 1);
        }
    }
    return choice;
}

std::vector<std::string> normalize_runtime_argv(const std::vector<std::string>& argv) {
    if (argv.empty()) return argv;
    // An explicit "--package" in either form wins, and the arguments then stay untouched.
    for (std::size_t i = 1; i < argv.size(); ++i)
        if (names_option(argv[i], "--package")) return argv;
    // The first plain word with the package extension is moved: {"rt", "--windowed",
    // "demo.orvarun"} becomes {"rt", "--package", "demo.orvarun", "--windowed"}. The other
    // arguments keep their order, and a second package word stays a plain argument.
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        if (!arg.empty() && arg[0] == '-') continue;
        if (lower_ascii(extension_of(arg)) != ".orvarun") continue;
        std::vector<std::string> out;
        out.reserve(argv.size() + 1);
        out.push_back(argv[0]);
        out.push_back("--package");
        out.push_back(arg);
        for (std::size_t j = 1; j < argv.size(); ++j)
            if (j != i) out.push_back(argv[j]);
        return out;
    }
    return argv;
}

#ifdef ORVA_TEST_HOOKS
// ORVA_TEST_GATE_HTTP_STATUS: the status the functional gate's loopback peer answers.
FunctionalGateSeams gate_seams() {
    FunctionalGateSeams seams;
    if (const char* status = std::getenv("ORVA_TEST_GATE_HTTP_STATUS")) seams.http_status = std::atoi(status);
    return seams;
}
// ORVA_TEST_S7_WORKER ("program arg ...", split at blanks) replaces the S7 gate's worker and
// ORVA_TEST_S7_TIMEOUT its limit in seconds.
std::function<int(std::ostream&)> s7_gate_seam() {
    // Either variable alone is enough: with only the limit set the command stays empty, with only
    // the worker set the limit is S7_GATE_TIMEOUT_S.
    const char* worker = std::getenv("ORVA_TEST_S7_WORKER");
    const char* limit = std::getenv("ORVA_TEST_S7_TIMEOUT");
    if (!worker && !limit) return {};
    std::optional<WorkerCommand> command;
    if (worker) {
        std::istringstream words(worker);
        WorkerCommand parsed;
        // The first word is the program and the rest its arguments, so "tool a b" gives "tool"
        // with {"a", "b"}. Quotes have no meaning here, so a path with blanks cannot be given.
        words >> parsed.program;
        for (std::string word; words >> word;) parsed.arguments.push_back(word);
        command = parsed;
    }
    const double seconds = limit ? std::atof(limit) : S7_GATE_TIMEOUT_S;
    // Captured by value, because the returned function is called after the locals here are gone.
    return [command, seconds](std::ostream& out) { return run_bounded(seconds, out, command); };
}
#else
FunctionalGateSeams gate_seams() { return {}; }
// An empty function means that no replacement for the gate is given.
std::function<int(std::ostream&)> s7_gate_seam() { return {}; }
#endif

int run_self_test(const StartChoice& choice) {
    if (choice.output_missing) return 4;
    try {
        if (choice.self_test == "--release-gui-smoke") return run_runtime_gui_smoke(choice.output);
        if (choice.self_test == "--qa-s7-packaging-worker") return run_probe(std::cout);
        if (choice.self_test == "--qa-s7-packaging") return run_bounded(S7_GATE_TIMEOUT_S);
        if (choice.self_test == "--qa-functional-installed") return run_functional_gate(std::cout, gate_seams());
        if (choice.self_test == "--release-selftest") {
            // The release self-test receives the functional gate as a callable, so it runs the
            // same gate as "--qa-functional-installed", but writes to the stream the self-test
            // passes in.
            RuntimeReleaseSeams seams;
            seams.functional_gate = [](std::ostream& out) { return run_functional_gate(out, gate_seams()); };
            seams.s7_gate = s7_gate_seam();
            return run_runtime_release_selftest(choice.output, seams);
        }
    } catch (...) {
        // An error reaching the start script ends the process with 1, never an abort.
        const std::string text = describe_current_exception();
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
        return 1;
    }
    // Reached when no branch above matches the name. Each switch in RUNTIME_SELF_TEST_SWITCHES has
    // a branch, so one newly added to that list would answer 2 until it gets its own.
    std::fprintf(stderr, "ORVA_HMI_Runtime: %s is not available in this build\n", choice.self_test.c_str());
    return 2;
}

int runtime_start_script(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    // argc can be 0; without this entry the begin() + 1 below would step past the end of an empty
    // vector.
    if (args.empty()) args.push_back("ORVA_HMI_Runtime");
    const StartChoice choice = choose_start_path(std::vector<std::string>(args.begin() + 1, args.end()));
    if (!choice.self_test.empty()) return run_self_test(choice);
    const std::vector<std::string> normalized = normalize_runtime_argv(args);
    // Must be set before run_runtime, which copies it into the application's argv. The normaliser
    // keeps the program path first, so front() is still that path.
    g_program_path = normalized.front();
    try {
        return run_runtime(std::vector<std::string>(normalized.begin() + 1, normalized.end()));
    } catch (...) {
        // An error outside the event loop: recorded like any other, then a failed start.
        report_current_exception();
        return 1;
    }
}

// ---- parser ------------------------------------------------------------------------------------

std::string runtime_usage(const std::string& program) {
    // Printed alone for help and ahead of the error line for a bad command line. The text is not
    // derived from the parser, so a new option has to be added both here and in
    // parse_runtime_options.
    return "usage: " + program +
           " [-h] [--package PACKAGE] [--project PROJECT] [--deployment DEPLOYMENT] [--windowed] [--embedded]\n"
           "       [--service] [--update-project] [--rollback-project]\n"
           "\n"
           "options:\n"
           "  -h, --help            show this help message and exit\n"
           "  --package PACKAGE\n"
           "  --project PROJECT     Compatibilidad de soporte; producción usa --package .orvarun\n"
           "  --deployment DEPLOYMENT\n"
           "  --windowed\n"
           "  --embedded\n"
           "  --service\n"
           "  --update-project      Instala una nueva versión del desarrollo y reemplaza la activa de forma atómica.\n"
           "  --rollback-project    Restaura la última versión del desarrollo guardada en historial.\n";
}

ParseResult parse_runtime_options(const std::vector<std::string>& args, const std::string& program) {
    ParseResult result;
    RuntimeOptions& o = result.options;
    // Only fills in the result; each caller must return right after it, or parsing would go on.
    const auto fail = [&](const std::string& message) {
        result.exit_code = 2;
        result.err = runtime_usage(program) + program + ": error: " + message + "\n";
    };
    // One pass from left to right: a repeated value option keeps its last value, and help or an
    // error ends the pass at once. In "--package -h" the error comes first, since "-h" cannot be a
    // value.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            result.exit_code = 0;
            result.out = runtime_usage(program);
            return result;
        }
        std::string name = arg;
        std::optional<std::string> inline_value;
        // Only words with two dashes are split at "=", and only at the first one: "--project=a=b"
        // gives the name "--project" and the value "a=b".
        if (arg.rfind("--", 0) == 0) {
            const auto eq = arg.find('=');
            if (eq != std::string::npos) {
                name = arg.substr(0, eq);
                inline_value = arg.substr(eq + 1);
            }
        }
        std::string* value_target = name == "--package"      ? &o.package
                                    : name == "--project"    ? &o.project
                                    : name == "--deployment" ? &o.deployment
                                                             : nullptr;
        if (value_target) {
            // A value after "=" is taken as it stands, so it may be empty or begin with a dash. An
            // empty value is later treated as if the option had not been given. The separate form
            // consumes the next word and refuses one that looks like an option.
            if (inline_value) {
                *value_target = *inline_value;
            } else if (i + 1 < args.size() && !looks_like_option(args[i + 1])) {
                *value_target = args[++i];
            } else {
                fail("argument " + name + ": expected one argument");
                return result;
            }
            continue;
        }
        bool* flag_target = name == "--windowed"           ? &o.windowed
                            : name == "--embedded"         ? &o.embedded
                            : name == "--service"          ? &o.service
                            : name == "--update-project"   ? &o.update_project
                            : name == "--rollback-project" ? &o.rollback_project
                                                           : nullptr;
        if (flag_target) {
            if (inline_value) {
                fail("argument " + name + ": ignored explicit argument '" + *inline_value + "'");
                return result;
            }
            *flag_target = true;
            continue;
        }
        // The value of an unknown option lands here too, as a word of its own: "-platform
        // offscreen" leaves two entries in order, which is the form the application object and
        // display_available expect.
        o.unknown.push_back(arg);
    }
    return result;
}

std::vector<std::string> relaunch_arguments(const RuntimeOptions& options) {
    std::vector<std::string> out;
    if (!options.deployment.empty()) {
        out.push_back("--deployment");
        // Resolved against the current folder of this process, so it has to be computed before the
        // relaunch. An absolute path begins with "/", so the new process's parser cannot take it
        // for an option.
        out.push_back(u8(QFileInfo(qs(options.deployment)).absoluteFilePath()));
    }
    if (options.windowed) out.push_back("--windowed");
    if (options.embedded) out.push_back("--embedded");
    if (options.service) out.push_back("--service");
    out.insert(out.end(), options.unknown.begin(), options.unknown.end());
    return out;
}

// Whether the window system the application would use can be reached. Qt ends a process
// that finds no display with an abort; the runtime says "no display" and ends with 1 instead.
bool display_available(const std::vector<std::string>& qt_args) {
    std::string platform;
    if (const char* env = std::getenv("QT_QPA_PLATFORM")) platform = env;
    // The command line overrides the environment, and the last "-platform" wins. The i + 1 bound
    // skips a trailing "-platform" without a value and also holds for an empty list.
    for (std::size_t i = 0; i + 1 < qt_args.size(); ++i)
        if (qt_args[i] == "-platform" || qt_args[i] == "--platform") platform = qt_args[i + 1];
    // Drops the platform's parameters: "vnc:size=800x600" becomes "vnc". Without a colon, find
    // gives npos and the whole name stays.
    platform = platform.substr(0, platform.find(':'));
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    // With no platform named, either display variable will do; an explicit "xcb" needs DISPLAY. A
    // variable set to empty text counts as unset.
    if (platform.empty() || platform == "xcb") return set("DISPLAY") || (platform.empty() && set("WAYLAND_DISPLAY"));
    if (platform == "wayland" || platform == "wayland-egl") return set("WAYLAND_DISPLAY");
    return true;  // offscreen, vnc, eglfs, linuxfb, minimal, ...
}

int no_display() {
    std::fputs("no display\n", stderr);
    // Logging may throw; the caller still has to get its 1.
    try {
        runtime_log().error("no display");
    } catch (...) {
    }
    return 1;
}

// ---- run_runtime -------------------------------------------------------------------------------

bool _runtime_heartbeat_is_recent(double max_age_s) {
    try {
        // Our own pid is passed so that this process is not taken for another runtime.
        return runtime_heartbeat_is_recent_at(runtime_heartbeat_file(), max_age_s, static_cast<long long>(::getpid()));
    } catch (...) {
        // An error while checking counts as no other runtime, so the start goes on as the only
        // one.
        return false;
    }
}

int run_runtime(const std::vector<std::string>& args, QApplication* app, QSplashScreen* splash) {
    // A stop is kept from the first instant: until the window exists, start-up asks between
    // its steps and ends with 0 at the next one (an install under way completes or rolls back
    // as the store guarantees, a restart request it made is still filed); from then on the
    // window closes in order.
    platform::install_stop_signals();

    // 1. Options.
    const ParseResult parsed = parse_runtime_options(args);
    // Tests whether a code is set, not whether it is nonzero: help carries 0 and must end the
    // process as well.
    if (parsed.exit_code) {
        if (!parsed.out.empty()) std::fputs(parsed.out.c_str(), stdout);
        if (!parsed.err.empty()) std::fputs(parsed.err.c_str(), stderr);
        return *parsed.exit_code;
    }
    const RuntimeOptions& options = parsed.options;

    // 2-3. Crash hook, application, style.
    install_exception_hook();
    // Declared before the window, so it is destroyed after it; widgets must not outlive the
    // application object.
    std::unique_ptr<RuntimeApplication> own_app;
    // Qt keeps references to argc and argv for the life of the application object, so their
    // storage is static instead of local.
    static std::vector<std::string> app_args;
    static std::vector<char*> app_argv;
    static int app_argc = 0;
    if (!app) {
        if (!display_available(options.unknown)) return no_display();
        app_args.clear();
        app_args.push_back(g_program_path);
        app_args.insert(app_args.end(), options.unknown.begin(), options.unknown.end());
        app_argv.clear();
        // Pointers are taken only once app_args is complete, since a later push_back could move
        // the strings and leave them dangling. The closing null follows the argv convention and is
        // not counted in app_argc.
        for (std::string& a : app_args) app_argv.push_back(a.data());
        app_argv.push_back(nullptr);
        app_argc = static_cast<int>(app_args.size());
        own_app = std::make_unique<RuntimeApplication>(app_argc, app_argv.data());
        install_font_substitutions();
        install_runtime_translations();
        app = own_app.get();
    }
    QApplication::setApplicationName(QStringLiteral("ORVA HMI Runtime"));
    app->setStyleSheet(QString::fromUtf8(RUNTIME_QSS));
    install_test_hooks(*app);
    Logger& log = runtime_log();
    // Logs the moment and closes the splash; the caller must then return 0 itself.
    const auto stopped = [&](const char* moment) {
        if (!platform::stop_signalled()) return false;
        log.info(std::string("Parada solicitada durante el arranque (") + moment + "): el Runtime termina sin ventana.");
        if (splash) splash->close();
        return true;
    };
    platform::test_pause_point("before_heartbeat");
    if (stopped("antes del heartbeat")) return 0;

    // 4. Another runtime alive? Decided once, before anything is installed. A heartbeat of
    // our own only once no other runtime is alive: a process that merely files a request
    // must not overwrite the live runtime's heartbeat.
    const bool other_alive = _runtime_heartbeat_is_recent(5.0);
    if (!other_alive) write_early_heartbeat();
    platform::test_pause_point("after_heartbeat");
    if (stopped("heartbeat escrito")) return 0;

    // 5. Deployment record.
    Json deployment = Json::object();
    // Not guarded here: an exception leaves run_runtime, and runtime_start_script records it and
    // returns 1.
    if (!options.deployment.empty()) deployment = load_deployment(options.deployment);
    // Anything but an object is replaced, so the value() lookups further down have an object to
    // work on.
    if (!deployment.is_object()) deployment = Json::object();

    // 6-8. Install, restore, update.
    const std::string version = product_version_part();
    bool installed = false;
    const auto install = [&](const std::string& path) {
        // Read before the install, because afterwards there would be an active package even on a
        // first install.
        const std::string reason = get_active_package() ? "UPDATE" : "FIRST_INSTALL";
        InstallResult result = install_runtime_package(path, version, reason);
        // An install can outlast the 5 s after which a heartbeat no longer counts as recent, so it
        // is renewed at once.
        if (!other_alive) write_early_heartbeat();
        return result;
    };
    // A rejected package does not end the start: after the box, the runtime goes on with whatever
    // project the steps below find, and "installed" stays false.
    if (!options.package.empty()) {
        try {
            install(options.package);
            installed = true;
        } catch (const std::exception& e) {
            runtime_box(true, QStringLiteral("ORVA HMI Runtime — paquete rechazado"), QString::fromUtf8(e.what()));
        }
    }
    // Asked again because a stop may have arrived during the install above; the remaining changes
    // are then skipped.
    if (options.rollback_project && !platform::stop_signalled()) {
        try {
            const InstallResult result = rollback_latest(version);
            installed = true;
            runtime_box(false, QStringLiteral("ORVA HMI Runtime"),
                        result.message.empty() ? QStringLiteral("Se restauró la versión anterior del desarrollo.")
                                               : qs(result.message));
        } catch (const std::exception& e) {
            runtime_box(true, QStringLiteral("No se pudo restaurar"), QString::fromUtf8(e.what()));
        }
    }
    if (options.update_project && !platform::stop_signalled()) {
        const QString chosen = ui_prompts().open_file(nullptr, QStringLiteral("Actualizar desarrollo ORVA HMI"),
                                                      QString(), QStringLiteral("ORVA Runtime (*.orvarun)"));
        // With no file chosen nothing is installed, and the start continues as usual.
        if (!chosen.isEmpty()) {
            try {
                const InstallResult result = install(u8(chosen));
                installed = true;
                runtime_box(false, QStringLiteral("Actualización instalada"),
                            result.message.empty() ? QStringLiteral("Actualización instalada.") : qs(result.message));
            } catch (const std::exception& e) {
                runtime_box(true, QStringLiteral("Actualización rechazada"), QString::fromUtf8(e.what()));
            }
        }
    }

    // 9. The live runtime takes over the new package.
    if (installed && other_alive) {
        // This process opens no window: two runtimes would otherwise run side by side. "installed"
        // stays true if one step succeeded and a later one failed, so that change is still
        // announced.
        try {
            request_runtime_restart("PROJECT_UPDATE");
        } catch (const std::exception& e) {
            // Not filed: the live runtime would never learn of the update.
            log.error(std::string("No se pudo solicitar el reinicio del Runtime activo: ") + e.what());
            if (splash) splash->close();
            return 1;
        }
        log.info("Reinicio solicitado al Runtime activo (PROJECT_UPDATE).");
        if (splash) splash->close();
        return 0;
    }

    // Placed after the handover on purpose: checked earlier, a stop during the install would leave
    // the live runtime unaware of the new package.
    if (stopped("instalación terminada")) return 0;

    // 10-11. Project, forced mode.
    std::string project_path;
    Json window_deployment = Json::object();
    // Precedence is deployment, then "--project", then the active package. A package installed
    // above is not passed on directly; it is found through the store in the last branch. A
    // deployment without either path leaves the project empty instead of falling back to the
    // active package.
    if (!options.deployment.empty()) {
        project_path = to_text(deployment.value("package_path", Json("")));
        if (project_path.empty()) project_path = to_text(deployment.value("project_path", Json("")));
        window_deployment = deployment;
    } else if (!options.project.empty()) {
        project_path = options.project;
    } else if (const auto active = get_active_package()) {
        project_path = *active;
    }
    // "--embedded" wins if both are given; with neither, no mode is forced.
    std::optional<std::string> forced_mode;
    if (options.embedded)
        forced_mode = "embedded";
    else if (options.service)
        forced_mode = "service";

    // 12-13. Window.
    if (stopped("antes de la ventana")) return 0;
    RuntimeWindow window(project_path.empty() ? std::nullopt : std::optional<std::string>(project_path),
                         window_deployment, options.windowed, forced_mode);
    window.relaunch_arguments = relaunch_arguments(options);
    window.install_stop_handlers();
    // A stop that came while a box of the load was open has ended it already.
    if (window.exit_code) return *window.exit_code;
    // Without a project the window appears first and asks for one 100 ms later, once events are
    // being processed. The timer is tied to the window, so it cannot fire after the window is
    // gone. With a project, the window is shown here only if it is not visible already.
    if (project_path.empty()) {
        window.show();
        QTimer::singleShot(100, &window, [&window] { window.open_project(); });
    } else if (!window.isVisible()) {
        window.show();
    }

    // 14. Event loop.
    QApplication::processEvents();
    // The splash closes itself once the window is displayed; its owner still deletes it.
    if (splash) splash->finish(&window);
    platform::test_pause_point("event_loop");
    const int code = app->exec();
    // A code set by the window takes precedence over the one the event loop returned.
    return window.exit_code.value_or(code);
}

// ---- splash ------------------------------------------------------------------------------------

std::string splash_path() { return resource_path({"assets", "splash", "ORVA_HMI_SPLASH.png"}); }

// The caller owns the result. Null means the picture could not be loaded; _msg and run_runtime
// both accept that and go on without a splash.
QSplashScreen* _make_splash(QApplication& app) {
    QPixmap picture(qs(splash_path()));
    if (picture.isNull()) return nullptr;
    // At most 1100 pixels and at most 72% of the usable screen width: 1920 gives 1382, capped to
    // 1100, while 1366 gives 983. The height follows in proportion.
    int width = 1100;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        width = std::min(1100, static_cast<int>(screen->availableGeometry().width() * 0.72));
    auto* splash = new QSplashScreen(picture.scaledToWidth(width, Qt::SmoothTransformation), Qt::WindowStaysOnTopHint);
    splash->show();
    // No event loop runs yet, so pending events are processed by hand to get the splash painted;
    // _msg does the same after each text.
    app.processEvents();
    return splash;
}

void _msg(QApplication& app, QSplashScreen* splash, const QString& text) {
    if (!splash) return;
    splash->showMessage(text, Qt::AlignBottom | Qt::AlignHCenter, QColor(QStringLiteral("#eaf7ff")));
    app.processEvents();
}

int run_runtime_bootstrap(const std::vector<std::string>& args) {
    platform::install_stop_signals();
    // Declared before the splash, so the splash is deleted first, while the application object
    // still exists.
    std::unique_ptr<RuntimeApplication> own_app;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // Static for the same reason as in run_runtime: the application object refers to this count
    // and array, and argv[0] points into "program".
    static int argc = 1;
    static std::string program;
    static char* argv[2] = {nullptr, nullptr};
    if (!app) {
        // No arguments are passed to Qt on this path, so the environment alone decides.
        if (!display_available({})) return no_display();
        // Needed this early because the splash and translations come before run_runtime, which
        // installs the hook again.
        install_exception_hook();
        program = g_program_path;
        argv[0] = program.data();
        own_app = std::make_unique<RuntimeApplication>(argc, argv);
        install_font_substitutions();
        install_runtime_translations();
        app = own_app.get();
    }
    QApplication::setApplicationName(QStringLiteral("ORVA HMI Runtime"));
    install_dialog_polish(app);
    std::unique_ptr<QSplashScreen> splash(_make_splash(*app));
    _msg(*app, splash.get(), QStringLiteral("Inicializando ORVA HMI Runtime…"));
    _msg(*app, splash.get(), QStringLiteral("Cargando proyecto y motores industriales…"));
    // run_runtime only borrows both pointers. Because it receives an application object, it skips
    // its own display check, fonts and translations.
    return run_runtime(args, app, splash.get());
}

}  // namespace orva
