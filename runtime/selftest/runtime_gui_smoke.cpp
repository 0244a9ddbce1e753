/*
 * Checks that the runtime window can be built and shown, and reports the outcome as an exit code
 * and a JSON file. The platform is settled first, then the application object is made, and only
 * then the window, since a QWidget needs a running QApplication. Exceptions from any of these
 * steps are caught and recorded, so the report is still written after a failure.
 */
#include "runtime/selftest/runtime_gui_smoke.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QWidget>

#include <cstdlib>
#include <vector>

#include "core/base/errors.h"
#include "core/base/json.h"
#include "runtime/selftest/self_test_application.h"
#include "runtime/selftest/selftest_report.h"
#include "runtime/window/runtime_window.h"

namespace orva {

namespace {

constexpr int TRACE_FRAMES = 16;

// An unset variable and an empty one both come back as an empty string.
std::string env_text(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void ensure_application() {
    if (QCoreApplication::instance()) return;
    // Asked before the application object is made, because Qt aborts the process on a missing
    // platform instead of throwing; this way the problem reaches the report.
    const std::string problem = qt_platform_problem();
    if (!problem.empty()) throw Error(problem);
    ensure_self_test_application("ORVA_HMI_Runtime");
}

void delete_window(std::unique_ptr<QWidget>& window) {
    if (!window) return;
    window->close();  // a kiosk window refuses; it is deleted all the same
    window.reset();
    // Objects given to deleteLater are not freed by processEvents when no event loop is running,
    // so their deletion events are sent explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

}  // namespace

std::string default_runtime_gui_smoke_path() {
    return QDir(QDir::tempPath()).filePath(QStringLiteral("orva_runtime_gui_smoke.json")).toStdString();
}

std::string qt_platform_problem() {
    std::string platform = env_text("QT_QPA_PLATFORM");
    // Drops plug-in options after a colon, so "offscreen:x" becomes "offscreen". Without a colon,
    // find gives npos and the whole text stays.
    platform = platform.substr(0, platform.find(':'));
    if (platform.empty()) platform = "xcb";
    if (platform == "xcb" && env_text("DISPLAY").empty()) return "Sin pantalla: DISPLAY no está definido";
    if ((platform == "wayland" || platform == "wayland-egl") && env_text("WAYLAND_DISPLAY").empty())
        return "Sin pantalla: WAYLAND_DISPLAY no está definido";
    const QString file = QStringLiteral("libq%1.so").arg(QString::fromStdString(platform));
    std::vector<QString> folders;
    // This variable names the folder holding the plug-ins itself, whereas the entries of
    // QT_PLUGIN_PATH are roots with a "platforms" folder below them.
    if (const std::string own = env_text("QT_QPA_PLATFORM_PLUGIN_PATH"); !own.empty())
        folders.push_back(QString::fromStdString(own));
    for (const QString& entry : QString::fromStdString(env_text("QT_PLUGIN_PATH")).split(':', Qt::SkipEmptyParts))
        folders.push_back(entry + QStringLiteral("/platforms"));
    folders.push_back(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
    // Resolves the link to the running executable and takes its folder, which works before any
    // application object exists.
    folders.push_back(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() + QStringLiteral("/platforms"));
    for (const QString& folder : folders)
        if (QFileInfo::exists(folder + '/' + file)) return {};
    return "No se encontró el plug-in de plataforma de Qt " + file.toStdString();
}

int run_runtime_gui_smoke(const std::optional<std::string>& output, const RuntimeSmokeWindowFactory& make_window) {
    // Has to happen before the application is made, as Qt reads the variable at that point. A
    // value already set is respected.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    SelfTestReport report(RUNTIME_SMOKE_PRODUCT);
    std::unique_ptr<QWidget> window;
    try {
        ensure_application();
        report.checks()["qapplication"] = "PASS";
        if (make_window)
            window = make_window();
        else
            window = std::make_unique<RuntimeWindow>(std::nullopt, Json::object(), true, std::string("embedded"));
        if (!window) throw Error("La fábrica de ventanas no devolvió ninguna ventana");
        // A factory may supply another kind of widget, in which case there is no heartbeat to
        // stop.
        if (auto* runtime = qobject_cast<RuntimeWindow*>(window.get())) runtime->heartbeat_timer.stop();
        report.checks()["runtime_window"] = "PASS";
        window->show();
        QCoreApplication::processEvents();
        const bool visible = window->isVisible();
        report.checks()["visible"] = visible ? "PASS" : "FAIL";
        if (!visible) report.add_error("runtime_window:not_visible");
        delete_window(window);
    } catch (...) {
        report.add_error("runtime_gui_smoke:exception");
        // Checks passed before the exception stay in the report, so it shows how far the test got.
        report.record_current_exception(TRACE_FRAMES);
        try {
            delete_window(window);
        } catch (...) {
            (void)window.release();  // a window that cannot even be deleted is left to the process end
        }
    }
    report.finish();
    // A report that cannot be written gives 3 even if every check passed.
    if (!report.write(output.value_or(default_runtime_gui_smoke_path()))) return 3;
    return report.passed() ? 0 : 2;
}

}  // namespace orva
