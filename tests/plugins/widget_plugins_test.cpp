// Widget plug-in loader against real libraries built from tests/plugins/fixtures:
// - good registers "gauge_x"; bad registers "bad_first" then fails "boom": listed as an
//   error, its earlier kind stays, the next file still loads;
// - "_skip" is never loaded (its start-up code would leave a marker); noreg is loaded (its
//   marker appears) but not listed; README.txt is ignored; garbage.so is an error;
// - dupA and dupB register one kind: the one later in the returned list wins;
// - a symlink leading out of the folder is an error, one inside is loaded;
// - the host refuses a WidgetSpec without kind or with a non-numeric size, as an error the
//   plug-in reports; a missing folder gives [] and leaves the 29 built-in kinds;
// - loading twice registers again (a second studio window).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <string>
#include <vector>

#include "core/base/errors.h"
#include "core/base/strings.h"
#include "plugins/widget_plugin_loader.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

// Loads compiled fixture libraries into a WidgetRegistry and checks both results of a load: the
// returned list, with one text per listed file, and the kinds now in the registry. Each test fills
// a temporary plug-in folder with copies, links or plain files, starts from a registry holding the
// built-in kinds and calls the loader on the folder. Marker files written by the fixtures show
// whether library code ran, which the list alone cannot tell. The last test feeds JSON straight to
// widget_spec_from_json, without a library.
QString fixture(const QString& name) {
    return QStringLiteral(ORVA_PLUGIN_FIXTURE_DIR "/") + name + QLatin1String(widget_plugin_suffix());
}

// Each call gives a fresh registry, so kinds registered by one load cannot hide a missing
// registration in another.
WidgetRegistry builtin_registry() {
    WidgetRegistry registry;
    for (const WidgetSpec& spec : builtin_widget_specs()) registry.register_spec(spec);
    return registry;
}

class WidgetPlugins : public ::testing::Test {
protected:
    // The variable has to be set before a load, because the fixtures leave their markers in the
    // folder it names. The loader itself does not create the marker folder for them.
    void SetUp() override {
        QDir().mkpath(widgets_dir());
        QDir().mkpath(markers_dir());
        env_.set("ORVA_PLUGIN_MARKER_DIR", u8(markers_dir()));
    }
    QString widgets_dir() const { return qs(dir_.file("plugins/widgets")); }
    QString markers_dir() const { return qs(dir_.file("markers")); }
    // Copies a fixture library into the plug-in folder under `as` (default: its own name).
    void install(const QString& name, const QString& as = {}) {
        // Only the default name gets the platform suffix; a name passed in `as` must carry its
        // own.
        const QString target = widgets_dir() + "/" + (as.isEmpty() ? name + widget_plugin_suffix() : as);
        ASSERT_TRUE(QFile::copy(fixture(name), target)) << target.toStdString();
    }
    void write_file(const QString& name, const QByteArray& bytes) {
        QFile file(widgets_dir() + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // True once a fixture's code has left a file of this name in the marker folder.
    bool marker(const QString& name) const { return QFileInfo::exists(markers_dir() + "/" + name); }
    // Returns the loader's list: a bare file name for success, or the name followed by " (ERROR:
    // ...)" for a failure.
    std::vector<std::string> load(WidgetRegistry& registry) { return load_widget_plugins(registry, u8(widgets_dir())); }

    test::TempDir dir_;
    test::ScopedEnv env_;
};

// The loader follows the folder's own order, so tests that compare whole lists sort them first.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST_F(WidgetPlugins, MissingOrEmptyFolderGivesNothingAndTheBuiltinKinds) {
    WidgetRegistry registry = builtin_registry();
    // The first folder does not exist and the second, made by SetUp, is empty; both must give an
    // empty list without an error.
    EXPECT_TRUE(load_widget_plugins(registry, dir_.file("nowhere/plugins/widgets")).empty());
    EXPECT_TRUE(load(registry).empty());
    EXPECT_EQ(registry.size(), 29u);
}

TEST_F(WidgetPlugins, FolderOfEveryKindOfFile) {
    install("good");
    install("bad");
    install("_skip");
    install("noreg");
    // The right suffix with text inside, so the file is tried and refused by the system loader.
    write_file("garbage.so", "esto no es una biblioteca\n");
    write_file("README.txt", "Coloque aquí los plug-ins.\n");
    WidgetRegistry registry = builtin_registry();

    const std::vector<std::string> loaded = load(registry);

    // Six files are present, but only good, bad and garbage are listed; _skip, noreg and
    // README.txt leave no entry.
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(std::count(loaded.begin(), loaded.end(), "good.so"), 1);
    EXPECT_EQ(std::count(loaded.begin(), loaded.end(), "bad.so (ERROR: boom)"), 1);
    // The reason comes from the system's library loader and varies, so only the start of the text
    // and the closing bracket are checked.
    const auto garbage = std::find_if(loaded.begin(), loaded.end(),
                                      [](const std::string& e) { return e.rfind("garbage.so (ERROR: ", 0) == 0; });
    ASSERT_NE(garbage, loaded.end());
    EXPECT_EQ(garbage->back(), ')');

    const auto gauge = registry.get("gauge_x");
    ASSERT_TRUE(gauge.has_value());
    EXPECT_EQ(gauge->label, "Medidor X");
    EXPECT_EQ(gauge->category, "Metro");
    EXPECT_EQ(gauge->width, 160);
    EXPECT_EQ(gauge->height, 140);  // a real size is truncated
    EXPECT_EQ(gauge->appearance, "default");
    EXPECT_TRUE(registry.get("bad_first").has_value()) << "a failing plug-in keeps what it registered before";
    // 29 built-in kinds plus gauge_x and bad_first make 31.
    EXPECT_EQ(registry.size(), 31u);

    // Neither marker may exist: the first would mean that the library was opened, the second that
    // its registration ran.
    EXPECT_FALSE(marker("skip_loaded"));
    EXPECT_FALSE(marker("skip_registered"));
    // Being absent from the list does not mean being skipped; this library was opened.
    EXPECT_TRUE(marker("noreg_loaded"));
}

TEST_F(WidgetPlugins, LaterDuplicateWinsInListedOrder) {
    install("dupA");
    install("dupB");
    WidgetRegistry registry = builtin_registry();

    const std::vector<std::string> loaded = load(registry);

    ASSERT_EQ(sorted(loaded), (std::vector<std::string>{"dupA.so", "dupB.so"}));
    // The folder's own order, whatever it is: the one listed last registered last.
    const std::string last = loaded.back().substr(0, 4);
    // Each fixture uses its own name as label, so the label tells which registration survived. The
    // first four letters of "dupB.so" give "dupB".
    ASSERT_TRUE(registry.get("dup_kind").has_value());
    EXPECT_EQ(registry.get("dup_kind")->label, last);
    // Two registrations of one kind add a single entry: 29 + 1 = 30.
    EXPECT_EQ(registry.size(), 30u);
}

TEST_F(WidgetPlugins, BuiltinKindCanBeReplaced) {
    install("dupA");
    WidgetRegistry registry = builtin_registry();
    // Puts dup_kind in the registry before the load, so the plug-in meets a kind that already
    // exists and has to replace it.
    registry.register_spec({"dup_kind", "X", "antes", 1, 1, "", "", "", "default"});
    load(registry);
    EXPECT_EQ(registry.get("dup_kind")->label, "dupA");
}

TEST_F(WidgetPlugins, SymlinksMustStayInTheFolder) {
    const QString outside = qs(dir_.file("elsewhere"));
    QDir().mkpath(outside);
    ASSERT_TRUE(QFile::copy(fixture("good"), outside + "/good.so"));
    // The link itself lies in the folder and has the right suffix; only its target is outside.
    ASSERT_TRUE(QFile::link(outside + "/good.so", widgets_dir() + "/out.so"));
    install("dupA");
    ASSERT_TRUE(QFile::link(widgets_dir() + "/dupA.so", widgets_dir() + "/inside.so"));
    // missing.so is never created, so this link dangles. It must be listed as an error and not
    // passed over silently.
    ASSERT_TRUE(QFile::link(widgets_dir() + "/missing.so", widgets_dir() + "/broken.so"));
    WidgetRegistry registry = builtin_registry();

    const std::vector<std::string> loaded = load(registry);

    // inside.so leads to dupA.so in the same folder, and each name is listed as a load of its own.
    EXPECT_EQ(sorted(loaded), (std::vector<std::string>{"broken.so (ERROR: enlace roto)", "dupA.so", "inside.so",
                                                        "out.so (ERROR: enlace fuera de la carpeta de plug-ins)"}));
    EXPECT_FALSE(registry.get("gauge_x").has_value()) << "the library outside was never loaded";
}

TEST_F(WidgetPlugins, SubfoldersAreNotSearched) {
    QDir().mkpath(widgets_dir() + "/sub");
    ASSERT_TRUE(QFile::copy(fixture("good"), widgets_dir() + "/sub/good.so"));
    // A folder whose name ends in the library suffix must not be taken for a library, not even as
    // an error entry.
    QDir().mkpath(widgets_dir() + "/folder.so");
    WidgetRegistry registry = builtin_registry();
    EXPECT_TRUE(load(registry).empty());
    EXPECT_FALSE(registry.get("gauge_x").has_value());
}

TEST_F(WidgetPlugins, HostRefusalsReachThePlugin) {
    install("nokind");
    install("badsize");
    WidgetRegistry registry = builtin_registry();
    EXPECT_EQ(sorted(load(registry)),
              (std::vector<std::string>{"badsize.so (ERROR: Tamaño no numérico en 'width'.)",
                                        "nokind.so (ERROR: La especificación no tiene 'kind'.)"}));
    // A refused specification must leave nothing behind, so the count stays at the built-in 29.
    EXPECT_EQ(registry.size(), 29u);
}

TEST_F(WidgetPlugins, LoadingAgainRegistersAgain) {
    install("good");
    WidgetRegistry first = builtin_registry();
    WidgetRegistry second = builtin_registry();
    // Both loads happen in one process with the same library file. The second registry is a
    // different object and must receive the kind too.
    EXPECT_EQ(load(first), std::vector<std::string>{"good.so"});
    EXPECT_EQ(load(second), std::vector<std::string>{"good.so"});
    EXPECT_TRUE(second.get("gauge_x").has_value());
}

// Numbers are accepted whether whole, fractional or negative, while text and booleans are not
// numbers. 1e300 and NaN pass as numbers but cannot become an int, so they get a different
// message. The messages are compared in full because users see them in the list.
TEST_F(WidgetPlugins, SpecJsonTable) {
    struct Row {
        const char* json;
        const char* error;  // nullptr: accepted
    };
    const Row rows[] = {
        {R"({"kind": "k", "width": 10, "height": 20})", nullptr},
        {R"({"kind": "k", "width": 10.9, "height": -3})", nullptr},
        {R"({"width": 10, "height": 20})", "La especificación no tiene 'kind'."},
        {R"({"kind": "", "width": 10, "height": 20})", "La especificación no tiene 'kind'."},
        {R"({"kind": 5, "width": 10, "height": 20})", "La especificación no tiene 'kind'."},
        {R"({"kind": "k", "width": "10", "height": 20})", "Tamaño no numérico en 'width'."},
        {R"({"kind": "k", "width": 10})", "Tamaño no numérico en 'height'."},
        {R"({"kind": "k", "width": true, "height": 20})", "Tamaño no numérico en 'width'."},
        {R"({"kind": "k", "width": 1e300, "height": 20})", "Valor numérico inválido en 'width': 1e+300."},
        {R"({"kind": "k", "width": NaN, "height": 20})", "Valor numérico inválido en 'width': nan."},
        {R"([1, 2])", "La especificación no es un objeto JSON."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        if (!row.error) {
            EXPECT_NO_THROW(widget_spec_from_json(row.json));
            continue;
        }
        try {
            widget_spec_from_json(row.json);
            ADD_FAILURE() << "accepted";
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), row.error);
        }
    }
    // Sizes are cut, not rounded, so 10.9 gives 10. A number in a text field becomes its text, and
    // null becomes an empty string.
    const WidgetSpec spec =
        widget_spec_from_json(R"({"kind": "k", "width": 10.9, "height": 2, "label": "L", "text": 3, "color": null})");
    EXPECT_EQ(spec.width, 10);
    EXPECT_EQ(spec.label, "L");
    EXPECT_EQ(spec.text, "3");
    EXPECT_EQ(spec.color, "");
}

}  // namespace
}  // namespace orva
