/*
 * Turns the program arguments into one running simulation and a process exit code. The arguments
 * are parsed first, so a run that ends there needs no application object; after that come the
 * application, its theme and the window. A window that cannot be built leads to a log entry, an
 * error text and a message box instead of the event loop. Stop signals are caught from the first
 * step, but acted on only once the window or the error box has a watcher for them.
 */
#include "simulator/run_simulator.h"

#include <QApplication>
#include <QImage>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "core/base/log.h"
#include "runtime/model/data_folders.h"
#include "core/base/strings.h"
#include "designer/dialog_polish.h"
#include "designer/dialogs/auto_accept_prompts.h"
#include "designer/dialogs/ui_prompts.h"
#include "designer/studio/studio_style.h"
#include "designer/translations.h"
#include "platform/process/stop_signal_watcher.h"
#include "platform/process/stop_signals.h"
#include "simulator/simulation_window.h"
#include "simulator/simulator_command_line.h"

namespace orva {

namespace {

// If the log file cannot be set up, the logger is taken by name alone, so a logging problem does
// not prevent the simulation.
Logger& start_log() {
    try {
        return get_logger("Simulator", "simulator.log");
    } catch (const std::exception&) {
        return named_logger("Simulator");
    }
}

void print(std::FILE* stream, const std::string& text) {
    // The parser's output and error texts are both passed here unconditionally, so an empty one
    // must write nothing.
    if (text.empty()) return;
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

#ifdef ORVA_TEST_HOOKS
void grab_when_shown(SimulationWindow& window) {
    const char* target = std::getenv("ORVA_TEST_SIMULATOR_GRAB");
    if (!target || !*target) return;
    const QString path = QString::fromLocal8Bit(target);
    // The zero delay puts the grab into the event loop, which starts only after the window has
    // been shown.
    QTimer::singleShot(0, &window, [&window, path] {
        if (!window.grab().toImage().save(path, "PNG")) start_log().error("No se pudo guardar " + u8(path));
    });
}
#else
void grab_when_shown(SimulationWindow&) {}
#endif

}  // namespace

int run_simulator(const std::vector<std::string>& args) {
    // A stop that arrives from here on is kept for the window to act on.
    platform::install_stop_signals();
    // 1. Command line.
    const SimulatorParse parsed = parse_simulator_options(args);
    print(stdout, parsed.out);
    print(stderr, parsed.err);
    // Tested for presence, not value: a parse that answers 0 also ends the run here.
    if (parsed.exit_code) return *parsed.exit_code;

    // 2. Application with the program name only; polish and theme.
    static int qt_argc = 1;
    // QApplication keeps references to argc and argv for its whole life, hence static storage and
    // a writable name.
    static char program_name[] = "ORVA_HMI_Simulator";
    static char* qt_argv[] = {program_name, nullptr};
    QApplication app(qt_argc, qt_argv);
    QApplication::setApplicationName(QStringLiteral("ORVA HMI Simulator"));
    Logger& log = start_log();
    if (!install_qt_translations())
        log.warning("Traducciones de Qt no disponibles (qtbase_es): los botones estándar quedan en inglés.");
    install_dialog_polish(&app);
    apply_app_theme(app);
#ifdef ORVA_TEST_HOOKS
    install_auto_accept_prompts_from_env(&log);
#endif
    log.info("Simulación " + std::string(parsed.options.online ? "ONLINE" : "OFFLINE") + ": " +
             parsed.options.project);

    // 3. The window; a failure is told on standard error and in the log, then in the box.
    std::unique_ptr<SimulationWindow> window;
    try {
        window = std::make_unique<SimulationWindow>(parsed.options.project, parsed.options.screen,
                                                    parsed.options.online);
    } catch (const std::exception& e) {
        const QString text = QStringLiteral("No se pudo iniciar la simulación:\n\n") + QString::fromUtf8(e.what());
        log.error(u8(text));
        print(stderr, u8(text) + "\n");
        // A stop signal ends the box too.
        platform::watch_stop_signals(&app, L"Local\\ORVA_HMI_Simulator_Stop_",
                                     [] { QCoreApplication::exit(1); });
        ui_prompts().critical(nullptr, QStringLiteral("ORVA HMI Simulator"), text);
        return 1;
    }
    // 4. Event loop.
    window->install_stop_handlers();
    // Construction normally shows the window already, in apply_display_mode().
    if (!window->isVisible()) window->show();
    grab_when_shown(*window);
    log.info("Simulación en marcha: " + u8(window->windowTitle()));
    const int code = app.exec();
    // Destroyed here, while the application object still exists and before the closing log line.
    window.reset();
    log.info("Simulación terminada (" + std::to_string(code) + ").");
    return code;
}

int run_simulator(int argc, char** argv) {
    std::vector<std::string> args;
    // Starts at 1 to leave out the program name.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return run_simulator(args);
}

}  // namespace orva
