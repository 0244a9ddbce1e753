// The studio GUI smoke test: builds the studio window (not shown) and the component gallery
// with its built-in industrial library list, counts the list's entries, closes both and
// writes a JSON report (SelfTestReport with checks "studio_window" and "gallery_open"
// {status, items}). The event loop never runs. While it runs, settings go to a temporary
// scope of their own and an unsaved-changes question is answered "No guardar", so the
// engineer's layout and files are left as they were.
//
// The studio release self-test (no window, no event loop): the registered components
// (core/base/component_registry.h), the required resources below the application folder,
// the installed files against the release manifest assets/release_expected.json
// ({"files": [{category, path, size, sha256}], "counts": {...}}; a row with an absolute, "..",
// "." or backslash path makes the manifest invalid and nothing is hashed), the built-in
// image library, the shipped integrity settings (read as shipped: the environment's key
// override is not consulted) and three model invariants. Report keys in order: product,
// version, timestamp_utc, qt_version, platform, executable, cwd, profile, imports,
// resources, warnings ("unlisted:plugins/<path>" for files of plugins/widgets the manifest
// does not list), errors, resource_manifest (not in the "simulator" profile),
// industrial_library, package_integrity_config, functional_invariants, result.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QDialog;
class QWidget;

namespace orva {

inline constexpr const char* STUDIO_SMOKE_PRODUCT = "ORVA HMI Zazovazir";
inline constexpr int GALLERY_MIN_ITEMS = 100;

// The gallery dialog built with `parent`, its list rebuilt for an empty search in the
// category it selects when built, and the number of entries in that list.
struct OpenedGallery {
    QDialog* dialog = nullptr;  // owned by the caller from here
    int items = 0;
};
using GalleryOpener = std::function<OpenedGallery(QWidget* parent)>;
// ComponentGalleryDialog with its rebuild, as the smoke test opens it by default.
OpenedGallery open_component_gallery(QWidget* parent);
// The opener the smoke test uses (tests); an empty one restores open_component_gallery.
void set_gallery_opener(GalleryOpener opener);

// Builds the main window (tests); the default builds StudioWindow.
using StudioSmokeWindowFactory = std::function<std::unique_ptr<QWidget>()>;

// "orva_hmi_gui_smoke.json" in the temporary folder.
std::string default_studio_gui_smoke_path();

// 0 "PASS", 2 "FAIL", 3 the report could not be written.
int run_release_gui_smoke(const std::optional<std::string>& output = std::nullopt,
                          const StudioSmokeWindowFactory& make_window = {});

// "orva_hmi_release_selftest.json" in the temporary folder.
std::string default_release_selftest_path();

// 0 "PASS", 2 "FAIL", 3 the report could not be written. The profile "simulator" (any case)
// leaves out help_manual, arduino_header, plugins_dir and the manifest check.
int run_release_selftest(const std::optional<std::string>& output_path = std::nullopt,
                         const std::string& profile = "zazovazir");

}  // namespace orva
