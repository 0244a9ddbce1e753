// Component stores on real files: built-in then user components, {"items": [...]} files,
// non-records skipped on load, the written format, saving only the user's components, and
// add/delete refusing a damaged user file without touching its bytes.
#include <gtest/gtest.h>

#include <QDir>

#include <regex>

#include "core/base/atomic_file.h"
#include "core/base/errors.h"
#include "core/base/resource_paths.h"
#include "core/base/strings.h"
#include "gallery/component_store.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

class ComponentStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both files are found from process-wide settings: the built-in one from the executable's
        // folder, the user's from LOCALAPPDATA. Each is pointed into the temporary folder, and the
        // executable's folder is reset in TearDown so that later tests do not inherit a deleted
        // path.
        set_executable_dir_for_tests(dir.file("app"));
        make_dirs(dir.file("app/assets/industrial_library_v2"));
        env.set("LOCALAPPDATA", dir.file("local"));
    }
    void TearDown() override { set_executable_dir_for_tests({}); }
    test::TempDir dir;
    test::ScopedEnv env;
};

TEST_F(ComponentStoreTest, PathsAndLoadOrder) {
    EXPECT_EQ(component_file(), dir.file("local") + "/ORVA_HMI_Studio/custom_components.json");
    EXPECT_EQ(builtin_component_file(), dir.file("app") + "/assets/industrial_library_v2/builtin_components.json");
    // Neither file exists yet, which counts as no components rather than as an error.
    EXPECT_TRUE(load_components().empty());
    // Only objects count as components: "text" and 3 are dropped here and null below, which leaves
    // b1 and u1.
    write_file_direct(builtin_component_file(), R"({"items": [{"id": "b1", "locked": true}, "text", 3]})");
    write_file_direct(component_file(), R"({"items": [{"id": "u1", "locked": false}, null]})");
    const Json all = load_components();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["id"], "b1");
    EXPECT_EQ(all[1]["id"], "u1");
    EXPECT_EQ(load_components(false).size(), 1u);
    // Loading is lenient: each of these leaves the user's part empty and b1 still loads, so the
    // size is 1. Adding and deleting are strict about such files, as the last test shows.
    for (const char* malformed : {"{", R"({"items": 1})", R"({"other": []})", "7"}) {
        SCOPED_TRACE(malformed);
        write_file_direct(component_file(), malformed);
        EXPECT_EQ(load_components().size(), 1u);
    }
}

TEST_F(ComponentStoreTest, AddWritesAListAndSavingTheWholeListKeepsOnlyUserComponents) {
    write_file_direct(builtin_component_file(), R"([{"id": "b1", "name": "Built in", "objects": [], "locked": true}])");
    const Json objects = parse_json(R"([{"kind": "button", "x": 0, "y": 0}, {"kind": "text", "x": 10.5, "y": 40}])");
    // A name that is blank after trimming becomes "Componente".
    const Json added = add_component("   ", objects);
    EXPECT_TRUE(std::regex_match(added["id"].get<std::string>(), std::regex("component\\.[0-9a-f]{12}")));
    EXPECT_EQ(added["name"], "Componente");
    EXPECT_EQ(added["objects"], objects);
    EXPECT_EQ(added["locked"], false);
    const Json second = add_component(" Bombeo ñ ", Json::array());
    EXPECT_EQ(second["name"], "Bombeo ñ");
    const std::string text = *read_file_bytes(component_file());
    // The file ends at the bracket, with no newline after it.
    EXPECT_EQ(text.back(), ']');
    EXPECT_EQ(parse_json(text), Json::array({added, second}));
    EXPECT_NE(text.find("\n  {\n    \"id\": "), std::string::npos);
    EXPECT_NE(text.find("Bombeo ñ"), std::string::npos);

    const Json all = load_components();
    ASSERT_EQ(all.size(), 3u);
    // The list still holds the locked b1; saving must leave it out, or it would be loaded twice,
    // once from each file.
    save_components(all);
    EXPECT_EQ(parse_json(*read_file_bytes(component_file())), Json::array({added, second}));
    delete_component(added["id"].get<std::string>());
    EXPECT_EQ(load_components(false), Json::array({second}));
    // An unknown id changes nothing and raises no error.
    delete_component("component.none");
    EXPECT_EQ(load_components(false), Json::array({second}));
    // No temporary or backup file may stay beside the saved one.
    EXPECT_EQ(QDir(qs(dir.file("local/ORVA_HMI_Studio"))).entryList(QDir::Files),
              QStringList{"custom_components.json"});
}

TEST_F(ComponentStoreTest, AddAndDeleteRefuseADamagedUserFileAndKeepItsBytes) {
    const struct {
        const char* content;
        std::string message;  // prefix
    } cases[] = {
        {"[{\"id\": ", "Mis Componentes no se pudieron leer: "},
        {R"({"items": 3})", COMPONENTS_NOT_A_LIST},
        {R"({"list": []})", COMPONENTS_NOT_A_LIST},
        {R"("text")", COMPONENTS_NOT_A_LIST},
        {R"([{"id": "component.a"}, "text"])", COMPONENTS_INVALID_ELEMENTS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        write_file_direct(component_file(), c.content);
        // Add first, then delete, on the same file: the second call meets the same damage only
        // because the first left the bytes alone. In the last case component.a is there to delete,
        // yet the "text" beside it is enough to refuse.
        for (int op = 0; op < 2; ++op) {
            try {
                if (op == 0) add_component("x", Json::array());
                else delete_component("component.a");
                ADD_FAILURE() << "accepted";
            } catch (const Error& e) {
                // Only the start is compared, since the read error goes on with details.
                EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
            }
            EXPECT_EQ(read_file_bytes(component_file()), c.content);
        }
    }
    // a path that cannot be read as a file
    QFile::remove(qs(component_file()));
    // A folder in the file's place exists but cannot be read, so it must be reported and not taken
    // for a missing file.
    QDir().mkpath(qs(component_file()));
    try {
        add_component("x", Json::array());
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Mis Componentes no se pudieron leer: ", 0), 0u) << e.what();
    }
}

}  // namespace
}  // namespace orva
