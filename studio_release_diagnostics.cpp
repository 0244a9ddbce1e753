#include "studio_release_diagnostics.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdlib>

#include "core/base/errors.h"
#include "designer/dialogs/unattended_prompts.h"
#include "designer/studio/studio_window.h"
#include "runtime/selftest/self_test_application.h"
#include "runtime/selftest/selftest_report.h"

namespace orva {

namespace {

constexpr int TRACE_FRAMES = 12;

GalleryOpener& gallery_opener() {
    static GalleryOpener opener;
    return opener;
}

void ensure_application() {
    if (QCoreApplication::instance()) return;
    // Without a window system Qt would end the process before any report is written.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!platform || !*platform) && (!display || !*display) && (!wayland || !*wayland))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ensure_self_test_application("ORVA_HMI_Zazovazir");
}

// User settings in a temporary folder for the life of the object.
class TemporarySettingsScope {
public:
    TemporarySettingsScope() {
        if (!folder_.isValid()) throw IoError("No se pudo crear la carpeta temporal de configuración");
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, folder_.path());
    }
    ~TemporarySettingsScope() {
        const QString standard = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, standard);
    }
    TemporarySettingsScope(const TemporarySettingsScope&) = delete;
    TemporarySettingsScope& operator=(const TemporarySettingsScope&) = delete;

private:
    QTemporaryDir folder_;
};

void close_all(std::unique_ptr<QDialog>& gallery, std::unique_ptr<QWidget>& window) {
    if (gallery) gallery->close();
    if (window) window->close();
    gallery.reset();
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

}  // namespace

void set_gallery_opener(GalleryOpener opener) { gallery_opener() = std::move(opener); }

std::string default_studio_gui_smoke_path() {
    return QDir(QDir::tempPath()).filePath(QStringLiteral("orva_hmi_gui_smoke.json")).toStdString();
}

int run_release_gui_smoke(const std::optional<std::string>& output, const StudioSmokeWindowFactory& make_window) {
    SelfTestReport report(STUDIO_SMOKE_PRODUCT);
    std::unique_ptr<QWidget> window;
    std::unique_ptr<QDialog> gallery;
    UnattendedPrompts prompts(false, QStringLiteral("No guardar"));
    ScopedUiPrompts unattended(&prompts);
    std::optional<TemporarySettingsScope> settings;  // outlives the window's close
    try {
        ensure_application();
        settings.emplace();
        window = make_window ? make_window() : std::make_unique<StudioWindow>();
        if (!window) throw Error("La fábrica de ventanas no devolvió ninguna ventana");
        report.checks()["studio_window"] = "PASS";
        if (!gallery_opener())
            throw NotImplementedError("ComponentGalleryDialog no disponible en esta compilación");
        const OpenedGallery opened = gallery_opener()(window.get());
        gallery.reset(opened.dialog);
        const bool enough = opened.items >= GALLERY_MIN_ITEMS;
        report.checks()["gallery_open"] = Json{{"status", enough ? "PASS" : "FAIL"}, {"items", opened.items}};
        if (!enough) report.add_error("gallery_open:too_few_items");
        close_all(gallery, window);
    } catch (...) {
        report.add_error("gui_smoke:exception");
        report.record_current_exception(TRACE_FRAMES);
        try {
            close_all(gallery, window);
        } catch (...) {
            (void)gallery.release();  // left to the process end
            (void)window.release();
        }
    }
    report.finish();
    if (!report.write(output.value_or(default_studio_gui_smoke_path()), PLATFORM_CRLF)) return 3;
    return report.passed() ? 0 : 2;
}

}  // namespace orva
