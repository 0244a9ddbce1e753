#include "studio_startup.h"

#include <QApplication>
#include <QFileInfo>
#include <QScreen>
#include <QSplashScreen>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "core/base/log.h"
#include "core/base/strings.h"
#include "designer/dialog_polish.h"
#include "designer/dialogs/ui_prompts.h"
#include "designer/fonts.h"
#include "designer/studio/studio_style.h"
#include "designer/studio/studio_window.h"
#include "designer/translations.h"
#include "runtime/selftest/selftest_report.h"
#include "runtime_startup.h"
#include "studio_release_diagnostics.h"

namespace orva {

namespace {

Logger& studio_log() { return named_logger("Studio"); }

#ifdef ORVA_TEST_HOOKS
// Test builds with ORVA_TEST_STUDIO_QUIT=1: once the start has settled, one line
// "started title=<title> flow=<0|1>" on standard output, then the event loop ends with 0.
void install_quit_hook(StudioWindow& window, const bool& flow_ran) {
    const char* quit = std::getenv("ORVA_TEST_STUDIO_QUIT");
    if (!quit || std::string(quit) != "1") return;
    QTimer::singleShot(400, &window, [&window, &flow_ran] {
        std::printf("started title=%s flow=%d size=%dx%d\n", u8(window.windowTitle()).c_str(), flow_ran ? 1 : 0,
                    window.width(), window.height());
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
}
#endif

}  // namespace

bool names_project_file(const std::vector<std::string>& args) {
    if (args.empty()) return false;
    const QFileInfo info(qs(args.front()));
    return info.exists() && info.suffix().compare(QStringLiteral("ruzi"), Qt::CaseInsensitive) == 0;
}

void startup_flow(StudioWindow& window) {
    if (!window.offer_startup_recovery()) window.show_welcome_center();
}

int run_studio_bootstrap(const std::vector<std::string>& argv) {
    const std::vector<std::string> args(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
    // 1-2. Reserved self-test switches (the smoke test wins over the self-test).
    const StartChoice choice = choose_start_path(args);
    if (choice.self_test == "--release-gui-smoke" || choice.self_test == "--release-selftest") {
        if (choice.output_missing) return 4;
        if (choice.self_test == "--release-gui-smoke") {
            try {
                return run_release_gui_smoke(choice.output);
            } catch (...) {
                std::fprintf(stderr, "%s\n", describe_current_exception().c_str());
                return 1;
            }
        }
        try {
            return run_release_selftest(choice.output);
        } catch (...) {
            std::fprintf(stderr, "%s\n", describe_current_exception().c_str());
            return 1;
        }
    }

    // 3. The application, with the program name as its only argument.
    std::unique_ptr<QApplication> own_app;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    static int app_argc = 1;
    static std::string program;
    static char* app_argv[2] = {nullptr, nullptr};
    if (!app) {
        program = argv.empty() ? std::string("ORVA_HMI_Zazovazir") : argv.front();
        app_argv[0] = program.data();
        own_app = std::make_unique<QApplication>(app_argc, app_argv);
        install_font_substitutions();
        install_qt_translations();
        app = own_app.get();
    }
    // 4-5. Names of the default settings store; dialog polish.
    QApplication::setApplicationName(QStringLiteral("ORVA HMI Zazovazir"));
    QApplication::setOrganizationName(QStringLiteral("ORVA Control"));
    install_dialog_polish(app);

    // 6-8. Splash, theme.
    std::unique_ptr<QSplashScreen> splash(_make_splash(*app));
    _msg(*app, splash.get(), QString::fromUtf8("Inicializando ORVA HMI Zazovazir…"));
    _msg(*app, splash.get(), QString::fromUtf8("Cargando diseñador y biblioteca…"));
    apply_app_theme(*app);
    _msg(*app, splash.get(), QString::fromUtf8("Cargando comunicación industrial…"));
    _msg(*app, splash.get(), QString::fromUtf8("Cargando alarmas e historiador…"));

    // 9. The window; a failure ends the start.
    std::unique_ptr<StudioWindow> window;
    try {
        window = std::make_unique<StudioWindow>();
    } catch (const std::exception& e) {
        studio_log().critical(std::string("No se pudo construir la ventana del estudio: ") + e.what());
        if (splash) splash->close();
        ui_prompts().critical(nullptr, QStringLiteral("ORVA HMI Zazovazir"),
                              QString::fromUtf8("No se pudo iniciar el estudio:\n") + QString::fromUtf8(e.what()));
        return 1;
    }

    // A stop by signal keeps the work in the recovery files and ends without prompts.
    window->install_stop_handlers();

    // 10. A project named as the first argument.
    bool loaded = false;
    if (names_project_file(args)) loaded = window->open_project_path(qs(args.front()));

    // 11. Show, within the screen: the 1780 x 1000 window is larger than many plant screens.
    _msg(*app, splash.get(), QString::fromUtf8("Preparando interfaz…"));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        if (window->width() > area.width() || window->height() > area.height()) {
            window->resize(std::min(window->width(), area.width()), std::min(window->height(), area.height()));
            window->move(area.topLeft());
        }
    }
    window->show();
    QApplication::processEvents();
    if (splash) splash->finish(window.get());

    // 12. Recovery offer, then the welcome centre.
    bool flow_ran = false;
    if (!loaded) {
        StudioWindow* shown = window.get();
        QTimer::singleShot(100, shown, [shown, &flow_ran] {
            flow_ran = true;
            startup_flow(*shown);
        });
    }
#ifdef ORVA_TEST_HOOKS
    install_quit_hook(*window, flow_ran);
#endif
    // 13. Event loop.
    return app->exec();
}

}  // namespace orva
