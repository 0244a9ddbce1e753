#include "studio_release_diagnostics.h"

#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdlib>

#include "core/base/errors.h"
#include "designer/dialogs/auto_accept_prompts.h"
#include "designer/studio/galleries/component_gallery_dialog.h"
#include "designer/studio/studio_window.h"
#include "runtime/selftest/self_test_application.h"
#include "runtime/selftest/selftest_report.h"

namespace orva {

namespace {

constexpr int TRACE_FRAMES = 12;

GalleryOpener& gallery_opener() {
    static GalleryOpener opener = open_component_gallery;
    return opener;
}

// No boxes, choosers cancelled, questions answered No, the unsaved-changes box "No guardar".
class SmokePrompts final : public AutoAcceptPrompts {
public:
    bool question(QWidget*, const QString&, const QString&) override { return false; }
    int choice(QWidget*, const QString&, const QString&, const QStringList& buttons, int default_button) override {
        const int keep = static_cast<int>(buttons.indexOf(QStringLiteral("No guardar")));
        return keep >= 0 ? keep : default_button;
    }
};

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

OpenedGallery open_component_gallery(QWidget* parent) {
    auto* dialog = new ComponentGalleryDialog(parent);
    dialog->rebuild();
    return {dialog, dialog->list->count()};
}

void set_gallery_opener(GalleryOpener opener) {
    gallery_opener() = opener ? std::move(opener) : GalleryOpener(open_component_gallery);
}

std::string default_studio_gui_smoke_path() {
    return QDir(QDir::tempPath()).filePath(QStringLiteral("orva_hmi_gui_smoke.json")).toStdString();
}

int run_release_gui_smoke(const std::optional<std::string>& output, const StudioSmokeWindowFactory& make_window) {
    SelfTestReport report(STUDIO_SMOKE_PRODUCT);
    std::unique_ptr<QWidget> window;
    std::unique_ptr<QDialog> gallery;
    SmokePrompts prompts;
    ScopedUiPrompts unattended(&prompts);
    std::optional<TemporarySettingsScope> settings;  // outlives the window's close
    try {
        ensure_application();
        settings.emplace();
        window = make_window ? make_window() : std::make_unique<StudioWindow>();
        if (!window) throw Error("La fábrica de ventanas no devolvió ninguna ventana");
        report.checks()["studio_window"] = "PASS";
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
