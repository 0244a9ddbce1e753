// The studio GUI smoke test. Proves:
// - in process, with a stand-in gallery (the opener seam): 100 entries pass with 0, 99 fail
//   with gallery_open {FAIL, 99}, "gallery_open:too_few_items" and 2; a window factory that
//   throws leaves checks empty, records "gui_smoke:exception" with its kind and at most 12
//   trace lines and still writes the report (2); an output folder that cannot be made is 3;
//   with no opener set the gallery step fails as not available; the settings the window
//   would write land in a scope of their own; the gallery is parented to the window;
// - the real program under a 60 s limit: it writes its report (keys in order, the window
//   check passed) and leaves the engineer's settings folder as it was.
#include <QDialog>
#include <QDirIterator>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QVBoxLayout>

#include <map>
#include <vector>

#include "core/base/atomic_file.h"
#include "core/base/errors.h"
#include "core/base/json.h"
#include "studio_release_diagnostics.h"
#include "tests/designer/studio/window/studio_window_env.h"
#include "tests/support/die_with_test.h"

namespace orva::test {
namespace {

Json json_file(const std::string& path) {
    const auto bytes = read_file_bytes(path);
    return bytes ? parse_json(*bytes) : Json();
}

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// A stand-in dialog with `items` entries, drawn to a review picture.
GalleryOpener stand_in_gallery(int items, bool* studio_parent = nullptr) {
    return [items, studio_parent](QWidget* parent) {
        if (studio_parent) *studio_parent = dynamic_cast<StudioWindow*>(parent) != nullptr;
        auto* dialog = new QDialog(parent);
        dialog->setWindowTitle(QStringLiteral("Galería de componentes"));
        auto* layout = new QVBoxLayout(dialog);
        layout->addWidget(new QLabel(QStringLiteral("Biblioteca industrial: %1 componentes").arg(items), dialog));
        dialog->resize(420, 120);
        save_snapshot(dialog, QStringLiteral("selftest/studio_gui_smoke_gallery_%1").arg(items));
        return OpenedGallery{dialog, items};
    };
}

// Writes a setting when it closes, as the workspace layout save does.
class SavingWindow : public QWidget {
protected:
    void closeEvent(QCloseEvent* event) override {
        QSettings(QStringLiteral("ORVA Control"), QStringLiteral("ORVA HMI Zazovazir")).setValue("layout", "nunca");
        QWidget::closeEvent(event);
    }
};

class StudioGuiSmoke : public StudioWindowTest {
protected:
    ~StudioGuiSmoke() override { set_gallery_opener({}); }
    std::string report_path() const { return app_root_.file("out/g.json"); }
    Json run(int expected_code, const StudioSmokeWindowFactory& factory = {}) {
        EXPECT_EQ(run_release_gui_smoke(report_path(), factory), expected_code);
        return json_file(report_path());
    }
};

TEST_F(StudioGuiSmoke, GalleryEntryCountTable) {
    struct Case {
        int items;
        int code;
        const char* status;
    };
    for (const Case& c : std::vector<Case>{{100, 0, "PASS"}, {250, 0, "PASS"}, {99, 2, "FAIL"}}) {
        SCOPED_TRACE(c.items);
        bool studio_parent = false;
        set_gallery_opener(stand_in_gallery(c.items, &studio_parent));
        const Json report = run(c.code);
        EXPECT_EQ(keys_of(report), (std::vector<std::string>{"product", "version", "timestamp_utc", "checks", "errors",
                                                              "result"}))
            << report.dump();
        EXPECT_EQ(report["product"], "ORVA HMI Zazovazir");
        EXPECT_EQ(report["checks"], (Json{{"studio_window", "PASS"},
                                          {"gallery_open", {{"status", c.status}, {"items", c.items}}}}));
        EXPECT_EQ(report["errors"], c.code == 0 ? Json::array() : Json::array({"gallery_open:too_few_items"}));
        EXPECT_TRUE(studio_parent);
    }
}

TEST_F(StudioGuiSmoke, WindowFactoryThatThrowsStillWritesTheReport) {
    set_gallery_opener(stand_in_gallery(150));
    const Json report = run(2, []() -> std::unique_ptr<QWidget> { throw TypeError("sin ventana"); });
    EXPECT_EQ(keys_of(report), (std::vector<std::string>{"product", "version", "timestamp_utc", "checks", "errors",
                                                          "exception", "traceback", "result"}));
    EXPECT_EQ(report["checks"], Json::object());
    EXPECT_EQ(report["errors"], Json::array({"gui_smoke:exception"}));
    EXPECT_EQ(report["exception"], "TypeError: sin ventana");
    const std::string trace = report["traceback"];
    EXPECT_LE(std::count(trace.begin(), trace.end(), '\n') + 1, 12);
    EXPECT_EQ(report["result"], "FAIL");
}

TEST_F(StudioGuiSmoke, WithoutAGalleryTheStepFailsAsNotAvailable) {
    set_gallery_opener({});
    const Json report = run(2);
    EXPECT_EQ(report["checks"], (Json{{"studio_window", "PASS"}}));
    EXPECT_EQ(report["exception"], "NotImplementedError: ComponentGalleryDialog no disponible en esta compilación");
}

TEST_F(StudioGuiSmoke, UnwritableOutputIsThree) {
    set_gallery_opener(stand_in_gallery(100));
    EXPECT_EQ(run_release_gui_smoke(std::string("/proc/x/g.json")), 3);
}

TEST_F(StudioGuiSmoke, SettingsWrittenOnCloseStayInTheirOwnScope) {
    set_gallery_opener(stand_in_gallery(100));
    QSettings settings(QStringLiteral("ORVA Control"), QStringLiteral("ORVA HMI Zazovazir"));
    settings.remove("layout");
    settings.sync();
    run(0, [] { return std::make_unique<SavingWindow>(); });
    settings.sync();
    EXPECT_FALSE(settings.contains("layout"));
    // The standard scope is back for what follows.
    QSettings after(QStringLiteral("ORVA Control"), QStringLiteral("ORVA HMI Zazovazir"));
    EXPECT_EQ(after.fileName(), settings.fileName());
}

// ---- the real program --------------------------------------------------------------------------

std::map<QString, QByteArray> folder_contents(const QString& folder) {
    std::map<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) out[path] = file.readAll();
    }
    return out;
}

TEST_F(StudioGuiSmoke, ProgramWritesItsReportAndLeavesTheSettings) {
    const QString config = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    ASSERT_FALSE(config.isEmpty());
    QSettings(QStringLiteral("ORVA Control"), QStringLiteral("ORVA HMI Zazovazir")).setValue("layout", "del ingeniero");
    const auto before = folder_contents(config);
    ASSERT_FALSE(before.empty());
    const QString out = QString::fromStdString(app_root_.file("prog/g.json"));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(environment);
    die_with_test(process);
    process.start(QStringLiteral("timeout"), {"60", QStringLiteral(ORVA_STUDIO_BIN), "--release-selftest", "--release-gui-smoke",
                                              "--output", out});
    ASSERT_TRUE(process.waitForFinished(90000));
    // Until the component gallery joins the build the gallery step fails (2); with it, 0.
    const int code = process.exitCode();
    EXPECT_TRUE(code == 0 || code == 2) << code << process.readAllStandardError().toStdString();
    const Json report = json_file(out.toStdString());
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(keys_of(report).front(), "product");
    EXPECT_EQ(keys_of(report).back(), "result");
    EXPECT_EQ(report["checks"]["studio_window"], "PASS");
    if (code == 0)
        EXPECT_GE(report["checks"]["gallery_open"]["items"].get<int>(), GALLERY_MIN_ITEMS);
    else
        EXPECT_EQ(report["exception"], "NotImplementedError: ComponentGalleryDialog no disponible en esta compilación");
    EXPECT_EQ(folder_contents(config), before);
}

}  // namespace
}  // namespace orva::test
