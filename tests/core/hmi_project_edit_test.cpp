// Project editing: conversion to a new display size (objects, popups, strokes, dynamics,
// bounds, half-to-even rounding), the display size limits, adding screens (names, popup
// sizes), removing screens with their references, renaming with every reference carried
// along (actions, start screens, popup record, smart connections, screen roles, function
// keys; alarms left alone), rename refusals that change nothing, devices added and removed.
#include <gtest/gtest.h>

#include "core/base/errors.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "tests/support/signal_recorder.h"

namespace orva {
namespace {

using test::SignalRecorder;
using Size = std::pair<std::int64_t, std::int64_t>;

// Checks edits that reach across a whole project: scaling to another display size, adding,
// removing and renaming screens, and attaching or detaching devices. Each test starts from a fresh
// project that has one screen, "Principal", and is tied to its own tag store. Tests fill the
// public settings directly, call one operation, then compare every place that refers to the screen
// or device. Signal recorders are created after the preparation, so they count only what the
// operation itself emits.
class HmiProjectEditTest : public ::testing::Test {
protected:
    // Declared before the project, which takes its address: members are built in this order and
    // destroyed in reverse, so the store outlives its user.
    TagStore tags;
    HmiProject project{&tags};

    Json& add_object(const std::string& screen, Json record) {
        auto& objects = project.screens.at(screen).objects;
        // Once the room is there, later calls reserve nothing and move nothing. A seventeenth
        // object on one screen would move the others and leave earlier references dangling.
        objects.reserve(16);  // the returned references stay valid within a test
        objects.push_back(std::move(record));
        return objects.back();
    }
};

TEST_F(HmiProjectEditTest, ConvertingTo1920x1080ScalesObjectsPopupsAndDynamics) {
    Json& obj = add_object("Principal", parse_json(R"({"kind": "button", "x": 100, "y": 50, "width": 140,
        "height": 60, "font_size": 12, "line_width": 3, "shape_corner_radius": "10", "shape_points": [[0.5, 1]],
        "bindings": {"dynamics": {"move": {"x_from": 10, "x_to": 20, "y_from": 2, "y_to": "x"},
                                  "size": {"width_from": 0.1, "height_to": 40},
                                  "outline": {"width_from": 2}, "fill": {"x_from": 5}}}})"));
    project.add_screen("Emergente", "popup", 640, 480);
    Json& in_popup = add_object("Emergente", parse_json(R"({"kind": "text", "x": 10})"));
    // An entry that is not a record has to be passed over without an error and without adding to
    // the count.
    add_object("Principal", "not a record");

    const auto [old_w, old_h] = project.target_size();
    SignalRecorder<> changed(&project, &HmiProject::changed);
    const Json result = project.scale_normal_screen_contents(old_w, old_h, 1920, 1080);
    // Scaling alone is silent; the signal comes with set_target_size further down, so a full
    // conversion notifies listeners once.
    EXPECT_EQ(changed.count(), 0u);
    // 1920 / 1280 and 1080 / 720 both give 1.5.
    EXPECT_DOUBLE_EQ(result["scale_x"].get<double>(), 1.5);
    EXPECT_DOUBLE_EQ(result["scale_y"].get<double>(), 1.5);
    EXPECT_DOUBLE_EQ(result["stroke_scale"].get<double>(), 1.5);

    EXPECT_EQ(obj["x"], 150.0);
    EXPECT_EQ(obj["y"], 75.0);
    EXPECT_EQ(obj["width"], 210.0);
    EXPECT_EQ(obj["height"], 90.0);
    EXPECT_EQ(obj["font_size"], 18.0);
    EXPECT_EQ(obj["line_width"], 4.5);
    EXPECT_EQ(obj["shape_corner_radius"], 15.0);  // numeric text counts
    // Shape points are neither scaled nor counted.
    EXPECT_EQ(obj["shape_points"], parse_json("[[0.5, 1]]"));
    const Json& dyn = obj["bindings"]["dynamics"];
    EXPECT_EQ(dyn["move"]["x_to"], 30.0);
    EXPECT_EQ(dyn["move"]["y_to"], "x");
    // 0.1 * 1.5 is 0.15, below the smallest width allowed. The raised value still counts as a
    // scaled field.
    EXPECT_EQ(dyn["size"]["width_from"], 1.0);  // raised to its lower bound
    EXPECT_EQ(dyn["size"]["height_to"], 60.0);
    EXPECT_EQ(dyn["outline"]["width_from"], 3.0);
    // Only move, size and outline hold lengths to scale; the same key under "fill" is left alone.
    EXPECT_EQ(dyn["fill"]["x_from"], 5);
    EXPECT_EQ(in_popup["x"], 15.0);  // objects of popups are scaled too
    const Screen& popup = project.screens.at("Emergente");
    EXPECT_EQ(Size(popup.width, popup.height), Size(960, 720));
    // x, y, width, height, font, line, radius, 3 move, 2 size, 1 outline; popup x; popup size.
    EXPECT_EQ(result["fields_scaled"], 13 + 1 + 2);

    project.set_target_size(1920, 1080);
    EXPECT_EQ(changed.count(), 1u);
    EXPECT_EQ(project.target_size(), Size(1920, 1080));
    EXPECT_EQ(Size(project.screens.at("Principal").width, project.screens.at("Principal").height), Size(1920, 1080));
    // Setting the target resizes normal screens only. The popup was already enlarged from 640 to
    // 960 and must not grow a second time.
    EXPECT_EQ(project.screens.at("Emergente").width, 960);
}

TEST_F(HmiProjectEditTest, ShrinkingKeepsBoundsAndRoundsHalfToEven) {
    Json& obj = add_object("Principal", parse_json(R"({"kind": "text", "width": 1, "font_size": 10,
        "line_width": 200})"));
    Json& unsized = add_object("Principal", parse_json(R"({"kind": "text", "font_size": 0})"));
    project.scale_normal_screen_contents(1280, 720, 320, 240);
    // The width factor is 320 / 1280 = 0.25, and 1 * 0.25 is raised to the lower bound of 0.5.
    EXPECT_EQ(obj["width"], 0.5);
    EXPECT_EQ(obj["font_size"], 6.0);
    EXPECT_EQ(obj["line_width"], 50.0);
    // A font size of 0 stays 0 and is not raised to the minimum of 6 that applies above.
    EXPECT_EQ(unsized["font_size"], 0);
    // Scaling must not add fields that the record did not have.
    EXPECT_FALSE(unsized.contains("x"));

    // Ties are judged on the exact binary value of the product.
    Json& tie = add_object("Principal", parse_json(R"({"kind": "text", "x": 0.0005, "y": 0.0007})"));
    project.add_screen("P", "popup", 5, 3);
    project.scale_normal_screen_contents(2, 2, 1, 1);  // sx = sy = 0.5
    // Positions are kept to four decimals. Half-to-even applied to the decimal digits would give
    // 0.0002 and 0.0004; judging the binary products gives 0.0003 for both.
    EXPECT_EQ(tie["x"], 0.0003);  // 0.00025 lies just above the half
    EXPECT_EQ(tie["y"], 0.0003);  // 0.00035 lies just below it
    EXPECT_EQ(project.screens.at("P").width, 2);   // 2.5 -> 2
    EXPECT_EQ(project.screens.at("P").height, 2);  // 1.5 -> 2
    EXPECT_THROW(project.scale_normal_screen_contents("ancho", 720, 1, 1), ValueError);
}

// The width is held between 320 and 7680 and the height between 240 and 4320. Numeric text is
// read, and a fraction is cut: 600.9 becomes 600.
TEST_F(HmiProjectEditTest, TargetSizeLimits) {
    struct Case {
        Json width, height;
        Size stored;
    } cases[] = {
        {100, 100, {320, 240}},
        {10000, 5000, {7680, 4320}},
        {"1024", 600.9, {1024, 600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(compact_json(c.width));
        project.set_target_size(c.width, c.height);
        EXPECT_EQ(project.target_size(), c.stored);
        // By default the normal screens follow the new size. The last row leaves them 1024 wide,
        // which the check after the loop relies on.
        EXPECT_EQ(project.screens.at("Principal").width, c.stored.first);
    }
    project.set_target_size(800, 600, false);
    EXPECT_EQ(project.screens.at("Principal").width, 1024);  // screens left as they were
    EXPECT_THROW(project.set_target_size("ancho", 600), ValueError);
    // The failed call must leave the earlier size in place.
    EXPECT_EQ(project.target_size(), Size(800, 600));
    // Written past set_target_size, so the limits have to apply on reading as well: 100 reads as
    // 320.
    project.display_settings = Json{{"width", 100}, {"height", 0}};
    EXPECT_EQ(project.target_size(), Size(320, 720));  // 0 counts as not given
}

TEST_F(HmiProjectEditTest, AddScreenNamesAndSizes) {
    EXPECT_EQ(project.add_screen("Principal"), "Principal 2");
    // Blanks are trimmed before the name is compared, so this collides with "Principal" and gets
    // the next free number.
    EXPECT_EQ(project.add_screen("  Principal "), "Principal 3");
    EXPECT_EQ(project.add_screen(""), "Pantalla");
    EXPECT_EQ(project.add_screen("Pantalla"), "Pantalla 2");

    // The size given for a normal screen is ignored in favour of the display size, and the kind is
    // matched without regard to case.
    const std::string normal = project.add_screen("N", "NORMAL", 10, 10);
    EXPECT_EQ(Size(project.screens.at(normal).width, project.screens.at(normal).height), Size(1280, 720));
    const std::string popup = project.add_screen("Pop", "Popup");
    EXPECT_TRUE(project.screens.at(popup).is_popup());
    EXPECT_EQ(Size(project.screens.at(popup).width, project.screens.at(popup).height), Size(640, 480));
    // "Pop" is already taken, so the screen has to be looked up by the returned name. The height 0
    // counts as not given and takes the default of 480.
    const std::string sized = project.add_screen("Pop", "popup", 300, 0);
    EXPECT_EQ(Size(project.screens.at(sized).width, project.screens.at(sized).height), Size(300, 480));
    // An unknown kind is no error; the screen becomes a normal one.
    EXPECT_EQ(project.add_screen("X", "raro"), "X");
    EXPECT_FALSE(project.screens.at("X").is_popup());
    EXPECT_NE(project.screens.at("X").screen_id, project.screens.at("N").screen_id);

    project.set_target_size(320, 240);
    const std::string small = project.add_screen("Small", "popup");
    // The default popup size of 640 x 480 is cut down to fit the smaller display.
    EXPECT_EQ(Size(project.screens.at(small).width, project.screens.at(small).height), Size(320, 240));

    const std::size_t count = project.screens.size();
    EXPECT_THROW(project.add_screen("Bad", "popup", "ancho"), ValueError);
    // The size has to be read before the screen is inserted, or a failed call would leave a
    // half-made screen behind.
    EXPECT_EQ(project.screens.size(), count);
}

TEST_F(HmiProjectEditTest, RemoveScreenDropsItsReferences) {
    // A project must keep at least one screen, so removing the last one is refused.
    EXPECT_FALSE(project.remove_screen("Principal"));  // the only screen
    EXPECT_FALSE(project.remove_screen("Nada"));
    project.add_screen("Alarmas");
    project.popup_settings = parse_json(R"({"Alarmas": {"enabled": true}, "Principal": {"enabled": false}})");
    project.smart_connections = parse_json(R"([{"screen": "Alarmas"}, {"screen": "Principal"}])");
    project.runtime_settings["startup_screen"] = "Alarmas";
    SignalRecorder<> changed(&project, &HmiProject::changed);
    EXPECT_TRUE(project.remove_screen("Alarmas"));
    EXPECT_EQ(changed.count(), 1u);
    EXPECT_EQ(project.screens.keys(), std::vector<std::string>{"Principal"});
    EXPECT_EQ(project.popup_settings, parse_json(R"({"Principal": {"enabled": false}})"));
    EXPECT_EQ(project.smart_connections, parse_json(R"([{"screen": "Principal"}])"));
    // The start screen was the one removed, so the setting moves to a screen that still exists.
    EXPECT_EQ(project.runtime_settings["startup_screen"], "Principal");
}

TEST_F(HmiProjectEditTest, RenameCarriesEveryScreenReferenceAlong) {
    project.add_screen("Detalle");
    // The tag of the SET_BIT action has the same text as the screen. It must survive the rename,
    // which rules out a plain search and replace of the name.
    add_object("Principal", parse_json(R"({"kind": "button", "events": {
        "on_click": [{"type": "CHANGE_SCREEN", "screen": "Principal"}, {"type": "SET_BIT", "tag": "Principal"}],
        "on_press": [], "on_release": []}})"));
    add_object("Detalle", parse_json(R"({"kind": "button", "events": {
        "on_release": [{"type": "OPEN_POPUP", "screen": "Principal"}]}})"));
    project.popup_settings = parse_json(R"({"Principal": {"enabled": false}, "Detalle": {"enabled": false}})");
    project.smart_connections = parse_json(R"([{"screen": "Principal", "source_object_id": "A"}])");
    project.runtime_settings["startup_screen"] = "Principal";
    project.security_settings["screen_roles"] = parse_json(R"({"Principal": ["ROLE_ADMIN"], "Detalle": []})");
    project.function_keys = parse_json(R"([{"key": "F2", "context": "SCREEN", "screen": "Principal"},
                                           {"key": "F3", "context": "SCREEN", "screen": "Detalle"}])");
    project.alarms = parse_json(R"([{"tag": "T", "on_active": [{"type": "CHANGE_SCREEN", "screen": "Principal"}]}])");
    const Json alarms_before = project.alarms;
    const std::string id = project.screens.at("Principal").screen_id;

    SignalRecorder<> changed(&project, &HmiProject::changed);
    // Both names are trimmed, the old one for the lookup and the new one for storing.
    EXPECT_EQ(project.rename_screen(" Principal ", " Inicio "), "Inicio");
    EXPECT_EQ(changed.count(), 1u);
    // The renamed screen keeps its place in the order instead of moving to the end.
    EXPECT_EQ(project.screens.keys(), (std::vector<std::string>{"Inicio", "Detalle"}));
    EXPECT_EQ(project.screens.at("Inicio").name, "Inicio");
    // The id stays the same, so only references by name need rewriting.
    EXPECT_EQ(project.screens.at("Inicio").screen_id, id);

    const Json& click = project.screens.at("Inicio").objects[0]["events"]["on_click"];
    EXPECT_EQ(click[0]["screen"], "Inicio");
    EXPECT_EQ(click[1]["tag"], "Principal");
    // Actions on other screens are followed too, not just those on the renamed one.
    EXPECT_EQ(project.screens.at("Detalle").objects[0]["events"]["on_release"][0]["screen"], "Inicio");
    EXPECT_EQ(project.popup_settings, parse_json(R"({"Detalle": {"enabled": false}, "Inicio": {"enabled": false}})"));
    EXPECT_EQ(project.smart_connections[0]["screen"], "Inicio");
    EXPECT_EQ(project.runtime_settings["startup_screen"], "Inicio");
    EXPECT_EQ(project.security_settings["screen_roles"], parse_json(R"({"Inicio": ["ROLE_ADMIN"], "Detalle": []})"));
    EXPECT_EQ(project.function_keys[0]["screen"], "Inicio");
    EXPECT_EQ(project.function_keys[1]["screen"], "Detalle");
    EXPECT_EQ(project.alarms, alarms_before);  // other action lists keep the old name

    // The restriction still applies after a save and reload.
    const Json doc = project.to_dict();
    // Roles are stored under the screen's name. An entry left under the old name would no longer
    // match, and the renamed screen would lose its restriction.
    EXPECT_EQ(doc["security"]["screen_roles"]["Inicio"], parse_json(R"(["ROLE_ADMIN"])"));
}

TEST_F(HmiProjectEditTest, RenameRefusalsChangeNothing) {
    project.add_screen("Otra");
    // A copy of the whole document, so that a partial change in any saved part shows up at the
    // end.
    const Json before = project.to_dict();
    SignalRecorder<> changed(&project, &HmiProject::changed);
    struct Case {
        const char* old_name;
        const char* new_name;
        const char* message;
    } cases[] = {
        {"Nada", "X", "'Nada'"},
        {"Principal", "   ", "El nombre de pantalla no puede estar vacío."},
        {"Principal", "Otra", "Ya existe una pantalla llamada 'Otra'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.old_name + std::string(" -> ") + c.new_name);
        try {
            project.rename_screen(c.old_name, c.new_name);
            // Records the failure without throwing, so the loop goes on to the next case.
            ADD_FAILURE() << "no error";
        } catch (const KeyError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        } catch (const ValueError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
    // Renaming to the same name succeeds, but nothing changes and no signal is sent.
    EXPECT_EQ(project.rename_screen("Principal", "Principal"), "Principal");
    EXPECT_EQ(changed.count(), 0u);
    // Compares content only; the order of keys does not matter here.
    EXPECT_TRUE(json_equal_unordered(project.to_dict(), before));
}

TEST_F(HmiProjectEditTest, DevicesAddedAndRemoved) {
    DeviceConfig plc(parse_json(R"({"device_id": "PLC1", "name": "Prensa", "driver": "SIEMENS_S7"})"));
    DeviceConfig other(parse_json(R"({"device_id": "PLC2"})"));
    SignalRecorder<> changed(&project, &HmiProject::changed);
    EXPECT_EQ(project.add_device(plc), "PLC1");
    EXPECT_EQ(project.add_device(other), "PLC2");
    plc.name = "Prensa 2";
    // A known id overwrites the existing entry, which keeps its position, and still emits the
    // signal.
    project.add_device(plc);  // replaces in place
    EXPECT_EQ(project.devices.keys(), (std::vector<std::string>{"PLC1", "PLC2"}));
    EXPECT_EQ(project.devices.at("PLC1").name, "Prensa 2");
    EXPECT_EQ(changed.count(), 3u);

    // One tag on the device to be removed, one on another device and one with no device, to show
    // that only the first is touched.
    tags.add("Speed", "DB1.DBW0", "INT", "SIEMENS_S7", 0, "", "PLC1");
    tags.add("Other", "DB1.DBW2", "INT", "SIEMENS_S7", 0, "", "PLC2");
    tags.add("Memory", "", "BOOL", "SIM");
    SignalRecorder<> structure(&tags, &TagStore::structure_changed);
    SignalRecorder<QString, Json> tag_changed(&tags, &TagStore::changed);
    EXPECT_FALSE(project.remove_device("NADA"));
    // A refused removal must not announce a change in the tag store.
    EXPECT_EQ(structure.count(), 0u);
    EXPECT_TRUE(project.remove_device("PLC1"));
    EXPECT_EQ(structure.count(), 1u);
    // Listeners get one structure signal for the whole detachment, not one signal per tag.
    EXPECT_EQ(tag_changed.count(), 0u);
    EXPECT_EQ(changed.count(), 4u);
    EXPECT_FALSE(project.devices.contains("PLC1"));
    // The tag outlives its device: it loses the device id and goes offline, but keeps its driver.
    EXPECT_EQ(tags.meta("Speed")["device_id"], "");
    EXPECT_EQ(tags.meta("Speed")["quality"], "OFFLINE");
    EXPECT_EQ(tags.meta("Speed")["driver"], "SIEMENS_S7");
    EXPECT_EQ(tags.meta("Other")["device_id"], "PLC2");
    EXPECT_EQ(tags.meta("Memory")["quality"], "GOOD");
    const Json* published = tags.publish_snapshot()->find("Speed");  // other threads see it too
    // find returns null for an absent tag, so the test has to stop before the pointer is used.
    ASSERT_NE(published, nullptr);
    EXPECT_EQ(published->at("quality"), "OFFLINE");
}

}  // namespace
}  // namespace orva
