// Project document: the blank project; header checks with their messages; all-or-nothing
// loads (a refused block, a truncated or non-JSON file leave the project, its tag table,
// current_file and the files on disk as they were); display inference; identity repair
// with re-pointed smart connections; screen names from their map key and device ids from
// theirs; save with the ".ruzi" extension, the backup rule, leftover temporary files,
// calculated tags left out, the write-mode migration; NaN/Infinity and byte-identical
// round trips; backup validation and restore.
#include <gtest/gtest.h>

#include <QDir>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "core/base/atomic_file.h"
#include "core/base/digest.h"
#include "core/base/errors.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "tests/support/signal_recorder.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

using test::SignalRecorder;
using test::TempDir;
using Size = std::pair<std::int64_t, std::int64_t>;

// The smallest document the header checks accept: the format mark, a version within 1 to 21 and at
// least one screen. Tests damage or extend copies of it, so a refusal can be put down to the one
// thing they changed.
Json minimal_doc() {
    return parse_json(R"({"format": "ORVA-RUZI", "version": 21,
        "screens": {"Principal": {"width": 1280, "height": 720, "objects": []}}})");
}

// Turns an expected exception into text that can be compared. When nothing is thrown the result is
// "<no error>", so a check that wrongly passes shows up as a plain text mismatch. Exceptions not
// derived from std::exception go through to the test runner.
std::string message_of(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "<no error>";
}

// Writes to disk without going through HmiProject::save, so a test can plant damaged text exactly
// as given and no backup rule interferes.
void write_text(const std::string& path, const std::string& text) { write_file_direct(path, text); }

// An unreadable file gives "<missing>" instead of an error, so comparing it with the expected text
// fails visibly.
std::string read_text(const std::string& path) { return read_file_bytes(path).value_or("<missing>"); }

// Googletest builds a new fixture for each test, so the tag table, the project and the directory
// start fresh and tests cannot affect one another.
class HmiProjectTest : public ::testing::Test {
protected:
    TagStore tags;
    // The project keeps working on the tag table it is given by pointer. Members are destroyed in
    // reverse order, so tags has to stay declared before project in order to outlive it.
    HmiProject project{&tags};
    TempDir dir;
};

TEST_F(HmiProjectTest, BlankProjectAndNewResetsEverything) {
    EXPECT_EQ(project.name, "Proyecto HMI");
    EXPECT_EQ(project.target_size(), Size(1280, 720));
    ASSERT_EQ(project.screens.keys(), std::vector<std::string>{"Principal"});
    EXPECT_EQ(project.screens.at("Principal").width, 1280);
    EXPECT_FALSE(project.current_file.has_value());
    EXPECT_EQ(project.stage4_settings, parse_json(R"({"alarm_history_limit": 10000, "historian_enabled": true})"));

    // Gives each part that new_project must reset a value other than its default: a tag, the name,
    // a second screen and, through the save, current_file.
    tags.add("T1");
    project.name = "Otro";
    project.add_screen("B");
    project.save(dir.file("a.ruzi"));
    // Connected after the edits above, so the count covers new_project alone: one signal for the
    // whole reset, not one for each part.
    SignalRecorder<> changed(&project, &HmiProject::changed);
    project.new_project();
    EXPECT_EQ(changed.count(), 1u);
    EXPECT_EQ(project.name, "Proyecto HMI");
    EXPECT_EQ(project.screens.size(), 1u);
    EXPECT_EQ(tags.size(), 0u);
    EXPECT_FALSE(project.current_file.has_value());
}

TEST_F(HmiProjectTest, HeaderChecksGiveTheDocumentMessages) {
    // Each patch spoils one header field. The version cases separate real integers and integer
    // text from look-alikes: true, 21.0 and "2 1" are invalid, while 22 and " 22 " are read
    // properly and then refused as too new.
    struct Case {
        const char* patch;  // merged over the minimal document
        const char* message;
    } cases[] = {
        {R"({"format": "OTRO"})", "Formato RUZI no reconocido."},
        {R"({"format": null})", "Formato RUZI no reconocido."},
        {R"({"version": null})", "Versión RUZI inválida."},
        {R"({"version": true})", "Versión RUZI inválida."},
        {R"({"version": 21.0})", "Versión RUZI inválida."},
        {R"({"version": "2 1"})", "Versión RUZI inválida."},
        {R"({"version": "-3"})", "Versión RUZI inválida."},
        {R"({"version": 22})", "Versión RUZI 22 no soportada; este Zazovazir admite hasta 21."},
        {R"({"version": " 22 "})", "Versión RUZI 22 no soportada; este Zazovazir admite hasta 21."},
        {R"({"version": 0})", "Versión RUZI 0 no soportada; este Zazovazir admite hasta 21."},
        {R"({"screens": {}})", "El RUZI no contiene pantallas válidas."},
        {R"({"screens": ["Principal"]})", "El RUZI no contiene pantallas válidas."},
        {R"({"screens": null})", "El RUZI no contiene pantallas válidas."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.patch);
        Json doc = minimal_doc();
        const Json patch = parse_json(c.patch);
        // Applied key by key instead of with merge_patch, because merge_patch goes into nested
        // objects: merging {"screens": {}} would leave "Principal" in place and the empty-screens
        // case would test nothing.
        for (const auto& [key, value] : patch.items()) {
            if (value.is_null())
                doc.erase(key);  // null: the key is missing
            else
                doc[key] = value;
        }
        EXPECT_EQ(message_of([&] { HmiProject::validate_payload(doc); }), c.message);
    }
    // A root that is not an object is refused before the format is looked at, with the same
    // message a load gives for text that is not JSON.
    EXPECT_EQ(message_of([] { HmiProject::validate_payload(Json::array()); }),
              "El RUZI no contiene un objeto JSON válido.");
    // Version text may have spaces around the number, and 1 and 21 are the two ends of the
    // accepted range. merge_patch is enough here since only a plain value is replaced.
    for (const char* ok : {R"({"version": "21"})", R"({"version": " 21 "})", R"({"version": 1})"}) {
        SCOPED_TRACE(ok);
        Json doc = minimal_doc();
        doc.merge_patch(parse_json(ok));
        EXPECT_NO_THROW(HmiProject::validate_payload(doc));
    }
}

TEST_F(HmiProjectTest, FailedLoadsChangeNothingInMemoryOrOnDisk) {
    // Gives the project a state worth losing: a tag with value 7 and, after the save, a
    // current_file. Both are compared again after each refused load.
    tags.add("Kept", "", "INT", "SIM", 7);
    const std::string good = dir.file("good.ruzi");
    project.save(good);
    const Json before = project.to_dict();

    // From here on the documents have a good format, version and screen map; the damage sits
    // deeper, in one block each. A load that applied blocks while still reading would leave the
    // project half replaced.
    Json bad_runtime = minimal_doc();
    bad_runtime["runtime"] = Json{{"service_port", "abc"}};
    Json bad_tags = minimal_doc();
    bad_tags["tags"] = Json::array();
    Json bad_screen = minimal_doc();
    bad_screen["screens"]["Principal"]["width"] = "ancho";
    Json bad_block = minimal_doc();
    bad_block["alarms"] = Json::object();
    // Half of this text always ends inside the outer object, which makes the truncated case
    // unparseable.
    const std::string valid_text = pretty_json(minimal_doc(), true);

    struct Case {
        const char* name;
        std::string text;
        const char* message_start;
    } cases[] = {
        {"truncated", valid_text.substr(0, valid_text.size() / 2), "El RUZI no contiene un objeto JSON válido."},
        {"not json", "esto no es JSON", "El RUZI no contiene un objeto JSON válido."},
        {"bad utf-8", "{\"format\": \"\xff\"}", "El RUZI no contiene un objeto JSON válido."},
        {"wrong format", R"({"format": "X", "version": 21, "screens": {"A": {}}})", "Formato RUZI no reconocido."},
        {"wrong version", R"({"format": "ORVA-RUZI", "version": 99, "screens": {"A": {}}})", "Versión RUZI 99"},
        {"bad runtime", pretty_json(bad_runtime), ""},
        {"bad tags", pretty_json(bad_tags), ""},
        {"bad screen", pretty_json(bad_screen), ""},
        {"bad block", pretty_json(bad_block), "El bloque 'alarms'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own file, so the check for a ".bak" beside it cannot be confused by
        // an earlier case.
        const std::string path = dir.file(std::string(c.name) + ".ruzi");
        write_text(path, c.text);
        // New recorders for each case start from zero, so one stray signal is reported under the
        // case that caused it.
        SignalRecorder<> changed(&project, &HmiProject::changed);
        SignalRecorder<> structure(&tags, &TagStore::structure_changed);
        const std::string message = message_of([&] { project.load(path); });
        // Needed beside the next check: the cases with an empty message_start match any text, even
        // "<no error>".
        EXPECT_NE(message, "<no error>");
        // rfind with position 0 can only match at the beginning, so this is a "starts with" test.
        EXPECT_EQ(message.rfind(c.message_start, 0), 0u) << message;
        EXPECT_EQ(changed.count(), 0u);
        EXPECT_EQ(structure.count(), 0u);
        EXPECT_EQ(project.current_file, good);
        // Compares the whole project with the snapshot taken before the loop, leaving the order of
        // keys out of it.
        EXPECT_TRUE(json_equal_unordered(project.to_dict(), before));
        EXPECT_EQ(tags.get("Kept"), 7);
        EXPECT_EQ(read_text(path), c.text);                       // the refused file is untouched
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path + ".bak")));
    }
    // A file that cannot be read raises IoError, unlike the content errors above, which are
    // compared by their message.
    EXPECT_THROW(project.load(dir.file("missing.ruzi")), IoError);
}

// The popup stands first in the map on purpose for the check: it must be passed over, so "Main"
// gives the display size of 1024 x 600. "Other" is a normal screen and is resized from 800 x 480
// to match, while the popup keeps its own 400 x 300.
TEST_F(HmiProjectTest, DisplayComesFromTheFirstNormalScreenWhenAbsent) {
    Json doc = parse_json(R"({"format": "ORVA-RUZI", "version": 21,
        "screens": {"Popup": {"width": 400, "height": 300, "screen_type": "popup"},
                    "Main": {"width": 1024, "height": 600},
                    "Other": {"width": 800, "height": 480}},
        "stage6": {"popups": {"Popup": {"enabled": true}}}})");
    const std::string path = dir.file("plant.v2.ruzi");
    write_text(path, pretty_json(doc));
    project.load(path);
    // Only the last extension is cut off, so the dot inside "plant.v2" stays.
    EXPECT_EQ(project.name, "plant.v2");  // no stored name: the file name without its extension
    EXPECT_EQ(project.target_size(), Size(1024, 600));
    EXPECT_EQ(project.screens.at("Other").width, 1024);
    EXPECT_EQ(project.screens.at("Other").height, 600);
    EXPECT_TRUE(project.screens.at("Popup").is_popup());
    EXPECT_EQ(project.screens.at("Popup").width, 400);

    // A display with 0 or a small size: 1280 for 0, raised to at least 320 x 240.
    doc["project"] = Json{{"display", Json{{"width", 0}, {"height", 100}}}};
    // The same project object loads again, so the size found in the first load must not linger:
    // width 0 counts as not given, while height 100 is a real value that is merely too small.
    write_text(path, pretty_json(doc));
    project.load(path);
    EXPECT_EQ(project.target_size(), Size(1280, 240));
}

// Screens are repaired in map order and the first holder of an id keeps it. Screen A therefore
// keeps SCREEN_SAME and its button id, and the repeats in B get new ones.
TEST_F(HmiProjectTest, IdentityRepairRenewsRepeatedIdsAndNames) {
    Json doc = parse_json(R"({"format": "ORVA-RUZI", "version": 21,
        "screens": {
          "A": {"screen_id": "SCREEN_SAME", "objects": [
                 {"kind": "button", "object_id": "BUTTON_0123456789AB", "name": "Start"},
                 {"kind": "pump", "object_id": "", "name": "Pump"},
                 {"kind": "pump", "object_id": "PUMP_1", "name": "pump"}]},
          "B": {"screen_id": "SCREEN_SAME", "objects": [
                 {"kind": "button", "object_id": "BUTTON_0123456789AB", "name": "Start"},
                 {"kind": "", "object_id": "", "name": ""},
                 "not a record"]}},
        "stage6": {"smart_connections": [
          {"screen": "B", "source_object_id": "BUTTON_0123456789AB", "target_object_id": "X"},
          {"screen": "A", "source_object_id": "BUTTON_0123456789AB", "target_object_id": "X"}]}})");
    write_text(dir.file("ids.ruzi"), pretty_json(doc));
    project.load(dir.file("ids.ruzi"));

    const Screen& a = project.screens.at("A");
    const Screen& b = project.screens.at("B");
    EXPECT_EQ(a.screen_id, "SCREEN_SAME");
    EXPECT_NE(b.screen_id, "SCREEN_SAME");
    EXPECT_EQ(a.objects[0]["object_id"], "BUTTON_0123456789AB");
    // The new id is generated, so only its prefix can be checked. The prefix follows the kind:
    // "button" gives BUTTON_, "pump" gives PUMP_ and an empty kind gives OBJECT_.
    const std::string renewed = b.objects[0]["object_id"];
    EXPECT_NE(renewed, "BUTTON_0123456789AB");
    EXPECT_EQ(renewed.rfind("BUTTON_", 0), 0u);
    EXPECT_EQ(b.objects[1]["object_id"].get<std::string>().rfind("OBJECT_", 0), 0u);
    EXPECT_EQ(a.objects[1]["object_id"].get<std::string>().rfind("PUMP_", 0), 0u);
    EXPECT_EQ(a.objects[2]["name"], "pump2");  // names compare without case
    // An entry that is not an object is kept at its place in the list, so the indexes of the
    // others do not shift.
    EXPECT_EQ(b.objects[2], "not a record");
    for (const Screen* s : {&a, &b})
        for (const Json& o : s->objects) {
            // The text entry in B has no fields, and indexing it by key would throw.
            if (!o.is_object()) continue;
            EXPECT_EQ(o["screen_id"], s->screen_id);
        }

    // Both connections name the same old object id, so the screen field decides. The one on B
    // follows its button to the new id, and the one on A stays as it was because A's button kept
    // the id.
    EXPECT_EQ(project.smart_connections[0]["source_object_id"], renewed);
    EXPECT_EQ(project.smart_connections[1]["source_object_id"], "BUTTON_0123456789AB");
}

TEST_F(HmiProjectTest, ScreensTakeTheirKeyAndDevicesWithoutIdTheirKey) {
    Json doc = parse_json(R"({"format": "ORVA-RUZI", "version": 21,
        "screens": {"Inicio": {"name": "Otro nombre"}},
        "devices": {"PLC1": {"name": "Prensa", "driver": "SIEMENS_S7"},
                    "PLC2": {"device_id": "", "driver": "MODBUS_TCP"},
                    "PLC3": {"device_id": "DEV_OWN"}},
        "tags": {"Speed": {"type": "INT", "driver": "SIEMENS_S7", "device_id": "PLC1", "address": "DB1.DBW0"}}})");
    write_text(dir.file("keys.ruzi"), pretty_json(doc));
    project.load(dir.file("keys.ruzi"));
    // The map key wins over the stored name "Otro nombre", so a screen's name and its key cannot
    // differ after a load.
    EXPECT_EQ(project.screens.at("Inicio").name, "Inicio");
    // A missing id (PLC1) and an empty one (PLC2) are both filled from the key. A stored id (PLC3)
    // is kept, even though it differs from the key.
    EXPECT_EQ(project.devices.at("PLC1").id_text(), "PLC1");
    EXPECT_EQ(project.devices.at("PLC2").id_text(), "PLC2");
    EXPECT_EQ(project.devices.at("PLC3").id_text(), "DEV_OWN");
    EXPECT_EQ(project.devices.keys(), (std::vector<std::string>{"PLC1", "PLC2", "PLC3"}));

    // The id survives a save and reload, so the tags keep their device.
    project.save(dir.file("keys.ruzi"));
    project.load(dir.file("keys.ruzi"));
    EXPECT_EQ(project.devices.at("PLC1").id_text(), "PLC1");
    // Removing the device must find its tags by device id. Speed points to "PLC1", so it is only
    // released, with an empty device_id and quality OFFLINE, if the id filled in from the key was
    // still the same after the reload.
    EXPECT_TRUE(project.remove_device("PLC1"));
    EXPECT_EQ(tags.meta("Speed")["device_id"], "");
    EXPECT_EQ(tags.meta("Speed")["quality"], "OFFLINE");
}

TEST_F(HmiProjectTest, SaveForcesTheExtensionAndKeepsOnlyGoodBackups) {
    // The folders do not exist yet, and ".json" is replaced. The returned path is the one really
    // written, which callers need because it can differ from the one they passed.
    const std::string written = project.save(dir.file("sub/folder/plant.json"));
    EXPECT_EQ(written, dir.file("sub/folder/plant.ruzi"));
    EXPECT_EQ(project.current_file, written);
    // A first save has no previous document to keep, so no backup appears.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(written + ".bak")));
    // The extension is compared without case: "x.RUZI" stays as it is, while a name with no
    // extension gets ".ruzi" added.
    EXPECT_EQ(project.save(dir.file("x.RUZI")), dir.file("x.RUZI"));
    EXPECT_EQ(project.save(dir.file("noext")), dir.file("noext.ruzi"));

    const std::string first = read_text(written);
    project.name = "Segunda";
    // Connected after the name is set, so the zero count below concerns only the save: writing the
    // file does not report a change of the project.
    SignalRecorder<> changed(&project, &HmiProject::changed);
    project.save(written);
    EXPECT_EQ(changed.count(), 0u);
    EXPECT_EQ(read_text(written + ".bak"), first);  // the good previous document is the backup
    EXPECT_TRUE(HmiProject::has_valid_backup(written));

    // At this point the backup holds the first document and the file holds "Segunda". The file is
    // now spoiled, and copying it would replace the only good backup with garbage.
    write_text(written, "{ dañado");
    project.name = "Tercera";
    project.save(written);
    EXPECT_EQ(read_text(written + ".bak"), first);  // a damaged document is not copied
    // The damaged text stops only the backup copy; the save itself still goes through.
    EXPECT_EQ(parse_json(read_text(written))["project"]["name"], "Tercera");
}

TEST_F(HmiProjectTest, SaveAfterLoadCopiesTheLoadedDocumentOnlyWhileUnchanged) {
    const std::string path = dir.file("plant.ruzi");
    const std::string original = pretty_json(minimal_doc(), true);
    write_text(path, original);
    project.load(path);
    project.save(path);
    // The backup holds the loaded bytes exactly as they were on disk, not the project written out
    // again, which would include blocks this short document lacks.
    EXPECT_EQ(read_text(path + ".bak"), original);

    project.load(path);
    // After the second load the backup still holds the original text. It is read here so the check
    // below can tell whether the next save touched it.
    const std::string loaded_backup = read_text(path + ".bak");
    // The load found a good document at this path, but the file has changed since then. The save
    // must not copy it on the strength of that earlier load.
    write_text(path, "{\"format\": \"ORVA-RUZI\"");  // damaged by someone else after the load
    project.save(path);
    EXPECT_EQ(read_text(path + ".bak"), loaded_backup);
}

TEST_F(HmiProjectTest, SaveRemovesLeftoverTemporaryFilesOfItsTarget) {
    const std::string path = dir.file("plant.ruzi");
    // Leftovers of the target are named after the file or its backup, followed by twelve
    // hexadecimal digits and ".tmp". "notmine" does not fit that form, and other.ruzi is a
    // different target, so those two files have to stay.
    write_text(path + ".0123456789ab.tmp", "half");
    write_text(path + ".bak.abcdef012345.tmp", "half");
    write_text(dir.file("plant.ruzi.notmine.tmp"), "keep");
    write_text(dir.file("other.ruzi.0123456789ab.tmp"), "keep");
    project.save(path);
    const QStringList left = QDir(QString::fromStdString(dir.path())).entryList(QDir::Files, QDir::Name);
    // The full listing also proves that the save leaves no temporary file of its own and makes no
    // backup when there was no earlier document.
    EXPECT_EQ(left, (QStringList{"other.ruzi.0123456789ab.tmp", "plant.ruzi", "plant.ruzi.notmine.tmp"}));
}

TEST_F(HmiProjectTest, DocumentTextRoundTripsByteForByte) {
    tags.add("Real", "", "REAL", "SIM", 1.5);
    // Standard JSON has no NaN or infinity. The document writes them as the bare words NaN and
    // -Infinity, so it has to be read back with parse_json, which accepts them.
    tags.add("Nan", "", "REAL", "SIM", std::numeric_limits<double>::quiet_NaN());
    tags.add("Inf", "", "REAL", "SIM", -std::numeric_limits<double>::infinity());
    tags.add("Calc", "", "REAL", "SIM", 3.0);
    // This flag marks the tag as calculated; it stays in the table but is left out of the saved
    // document.
    tags.meta("Calc")["_stage6_calculated"] = true;
    project.metadata["author"] = "Ñandú";
    project.resources["new_project_wizard"] = Json{{"answer", 1e16}};
    // One profile for each migration path: overwrite true without a mode becomes SNAPSHOT_REPLACE,
    // a known mode is put in capitals, overwrite false becomes NEW_FILE_EACH_RUN, and the unknown
    // "raro" falls back to APPEND_LOG.
    project.export_profiles = parse_json(R"([{"name": "A", "overwrite": true}, {"write_mode": "live_table"},
        {"overwrite": false}, {"write_mode": "raro"}])");
    // Connectors have a rule of their own: snapshot_replace together with the source tag_changes
    // turns into APPEND_LOG, without that source it is kept, and a missing mode gives APPEND_LOG.
    project.data_connectors = parse_json(R"([{"write_mode": "snapshot_replace", "source": "tag_changes"},
        {"write_mode": "snapshot_replace"}, {}])");
    const std::string path = dir.file("round.ruzi");
    project.save(path);
    const std::string text = read_text(path);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text.find("\"author\": \"Ñandú\""), std::string::npos);
    EXPECT_NE(text.find("NaN"), std::string::npos);
    EXPECT_NE(text.find("-Infinity"), std::string::npos);

    const Json doc = parse_json(text);
    std::vector<std::string> keys;
    // Collects the keys in the order they are written. That order is part of the format here, so
    // moving a block in the writer fails the test even if its content is the same.
    for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "version", "project", "screens", "devices", "tags",
                                              "resources", "runtime", "alarms", "historian", "audit_trail",
                                              "exports", "data_connectors", "security", "recipes", "stage6",
                                              "stage7"}));
    EXPECT_FALSE(doc["tags"].contains("Calc"));
    EXPECT_EQ(doc["exports"][0]["write_mode"], "SNAPSHOT_REPLACE");
    EXPECT_EQ(doc["exports"][0]["overwrite"], true);
    EXPECT_EQ(doc["exports"][1]["write_mode"], "LIVE_TABLE");
    EXPECT_EQ(doc["exports"][1]["overwrite"], false);
    EXPECT_EQ(doc["exports"][2]["write_mode"], "NEW_FILE_EACH_RUN");
    EXPECT_EQ(doc["exports"][3]["write_mode"], "APPEND_LOG");
    EXPECT_EQ(doc["data_connectors"][0]["write_mode"], "APPEND_LOG");
    EXPECT_EQ(doc["data_connectors"][1]["write_mode"], "SNAPSHOT_REPLACE");
    EXPECT_EQ(doc["data_connectors"][2]["write_mode"], "APPEND_LOG");

    // A second table and project prove that the values come from the file and not from what the
    // first project still has in memory.
    TagStore other_tags;
    HmiProject other(&other_tags);
    other.load(path);
    // NaN is not equal to itself, so an equality check would fail even on a correct value.
    EXPECT_TRUE(std::isnan(other_tags.get("Nan").get<double>()));
    EXPECT_FALSE(other_tags.contains("Calc"));
    other.save(dir.file("again.ruzi"));
    // The first save already settled the migrated modes and dropped the calculated tag, so loading
    // and saving once more must not change a byte.
    EXPECT_EQ(read_text(dir.file("again.ruzi")), text);
}

// A seeded random project document with fixed, unique ids (so that loading it is repeatable):
// normal and popup screens with pictures and 0..60 object records (names repeated across
// and within screens, dynamics, events, extra keys, a list entry that is no record), devices,
// tag rows of every type and the blocks that name screens.
class RandomProjectDocument {
public:
    explicit RandomProjectDocument(std::uint32_t seed) : random_(seed) {}

    // Each pick advances the one generator, so adding, removing or moving a draw changes
    // everything drawn after it, and with it the recorded digest. Draws that share a statement sit
    // in braced lists, which C++ evaluates from left to right.
    Json document() {
        Json doc = Json::object();
        doc["format"] = "ORVA-RUZI";
        doc["version"] = pick(2) ? Json(21) : Json("21");
        doc["project"] = Json{{"name", "Planta " + std::to_string(pick(100))}, {"author", "Ñandú"},
                              {"display", {{"width", 800 + pick(1000)}, {"height", 600 + pick(400)}}}};
        Json screens = Json::object();
        Json popups = Json::object();
        // Gives 1 to 8 screens; zero would be refused by the header checks.
        const std::uint32_t screen_count = 1 + pick(8);
        for (std::uint32_t s = 0; s < screen_count; ++s) {
            const std::string name = "Pantalla " + std::to_string(s);
            Json screen = Json::object();
            // Screens and objects take numbers from the same counter, which is not reset between
            // documents, so no id comes up twice and identity repair has nothing to renew.
            screen["screen_id"] = "SCREEN_" + std::to_string(serial_++);
            screen["width"] = 320 + pick(1600);
            screen["height"] = 240 + pick(900);
            screen["screen_type"] = pick(4) == 0 ? "popup" : "normal";
            if (pick(2)) {
                // Drawn in its own statement because the order in which function arguments are
                // evaluated is not fixed: two picks inside the std::string call could swap between
                // compilers.
                const std::uint32_t size = pick(5000);
                screen["background_image_b64"] = std::string(size, "QUJD"[pick(4)]);
            }
            // Opacity comes as text or as a number from 0 to 1.98, so values above 1 are covered
            // too.
            screen["background_opacity"] = pick(3) == 0 ? Json("0.5") : Json(pick(100) / 50.0);
            Json objects = Json::array();
            const std::uint32_t object_count = pick(61);
            for (std::uint32_t o = 0; o < object_count; ++o) objects.push_back(object());
            if (pick(5) == 0) objects.push_back(pick(2) ? Json(7) : Json("not a record"));
            screen["objects"] = std::move(objects);
            // Drawn independently of screen_type, so the popups block can also name a normal
            // screen.
            if (pick(3) == 0) popups[name] = Json{{"enabled", pick(2) == 0}, {"modal", true}};
            screens[name] = std::move(screen);
        }
        doc["screens"] = std::move(screens);
        Json devices = Json::object();
        const std::uint32_t device_count = pick(4);
        for (std::uint32_t d = 0; d < device_count; ++d)
            devices["DEV" + std::to_string(d)] = Json{{"name", "Equipo " + std::to_string(d)}, {"protocol", "SIM"}};
        doc["devices"] = std::move(devices);
        Json tags = Json::object();
        static const char* const types[] = {"BOOL", "INT", "REAL", "STRING", "real", "DINT"};
        for (std::uint32_t t = 0; t < 40; ++t) {
            // Type and value are drawn apart, so they often disagree, such as a BOOL with the text
            // "12". Numbers run from 0 to 124.875 in steps of one eighth, which a double holds
            // exactly.
            Json row = Json{{"type", types[pick(6)]}, {"value", pick(3) ? Json(pick(1000) / 8.0) : Json("12")},
                            {"description", "Motor " + std::to_string(t)}};
            if (pick(4) == 0) row["write_status"] = "PENDING";
            if (pick(4) == 0) row["driver"] = "modbus";
            tags["TAG_" + std::to_string(t)] = std::move(row);
        }
        doc["tags"] = std::move(tags);
        // The range goes one past the last screen: with three screens, named 0 to 2, "Pantalla 3"
        // can come up and names a screen that does not exist.
        doc["runtime"] = Json{{"startup_screen", "Pantalla " + std::to_string(pick(screen_count + 1))}};
        doc["stage6"] = Json{{"popups", std::move(popups)},
                             {"smart_connections", Json::array({Json{{"connection_id", "LINK_0123456789"},
                                                                      {"screen", "Pantalla 0"},
                                                                      {"source_object_id", "OBJ_1"},
                                                                      {"target_object_id", "OBJ_2"}}})}};
        // Has overwrite but no write_mode, so each load or save of it goes through the write-mode
        // migration.
        doc["exports"] = Json::array({Json{{"name", "A"}, {"overwrite", pick(2) == 0}}});
        return doc;
    }

private:
    // Gives 0 to n - 1, so n must not be 0. The standard fixes the output of mt19937 but not that
    // of its distributions, so the plain remainder keeps the documents the same with each standard
    // library.
    std::uint32_t pick(std::uint32_t n) { return static_cast<std::uint32_t>(random_() % n); }

    Json object() {
        static const char* const kinds[] = {"button", "numeric_display", "image", "label", "tank", "shape"};
        // Chosen to collide: "Motor" and "motor" differ only in case, "Button 2" already carries a
        // number, and the empty name has to be handled as well.
        static const char* const names[] = {"Button", "Button 2", "Motor", "motor", "", "Válvula 9", "Tank_1"};
        const char* kind = kinds[pick(6)];
        Json object = Json::object();
        object["kind"] = kind;
        object["object_id"] = "OBJ_" + std::to_string(serial_++);
        object["name"] = names[pick(7)];
        object["x"] = pick(2) ? Json(pick(2000) / 4.0) : Json(pick(2000));
        // Thirds mostly have no exact decimal form, so they test that numbers are written in a
        // stable way.
        object["y"] = pick(1000) / 3.0;
        object["tag"] = "TAG_" + std::to_string(pick(40));
        if (pick(2))
            object["bindings"] = Json{{"dynamics", {{"fill", {{"enabled", pick(2) == 0}, {"tag", "TAG_1"}}},
                                                    {"move", {{"x_from", 0}, {"x_to", pick(500)}}}}}};
        if (pick(3) == 0)
            object["events"] = Json{{"on_click", Json::array({Json{{"type", "change_screen"}, {"screen", "Pantalla 0"}}})}};
        if (pick(4) == 0) object["image_b64"] = std::string(pick(3000), 'Z');
        const std::uint32_t extra = pick(6);
        for (std::uint32_t i = 0; i < extra; ++i) {
            // Keys can repeat, and the later value then replaces the earlier one: draws of 3, 7
            // and 3 leave two extra keys, not three.
            const std::string key = "extra_" + std::to_string(pick(10));
            object[key] = pick(2) ? Json(nullptr) : Json(1e16);
        }
        return object;
    }

    std::mt19937 random_;
    std::uint64_t serial_ = 1;
};

// Wrong values put into a copy of a document at one place each (the checks' messages).
Json damaged(const Json& doc, int which) {
    Json out = doc;
    // A reference into the copy, so changes through it end up in the result. The cases below only
    // overwrite keys that RandomProjectDocument always writes; adding a key before using the
    // reference could move the element it refers to.
    Json& first_screen = out["screens"].begin().value();
    // The remainder maps any non-negative number to one of nine kinds of damage, matching the loop
    // of 0 to 8 in the test. A new case needs both numbers raised and a new digest.
    switch (which % 9) {
    case 0: out["screens"]["Pantalla 0"]["objects"] = "lista"; break;
    case 1: first_screen["width"] = "ancho"; break;
    case 2: first_screen["background_opacity"] = Json::array(); break;
    case 3: out["tags"]["TAG_3"] = 5; break;
    case 4: out["devices"] = Json::array(); break;
    case 5: out["project"]["display"] = "grande"; break;
    case 6: first_screen = "pantalla"; break;
    case 7: out["version"] = 30; break;
    default: out["stage6"]["popups"] = Json::array(); break;
    }
    return out;
}

TEST_F(HmiProjectTest, SeededRandomProjectsGiveTheRecordedDocuments) {
    // Each random document is loaded, written back (to_dict and save) and its damaged copies
    // checked; the digest of every text and message was taken from the model before to_dict
    // sized its records and validate_payload stopped copying the object lists. The check's
    // message is also the one a load of the same document gives.
    RandomProjectDocument random(20261228);
    // One digest covers all rounds. It tells that something changed but not where, so the checks
    // inside the loop are what point to a particular document.
    Sha256 digest;
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE(i);
        const Json doc = random.document();
        const std::string path = dir.file("random.ruzi");
        write_text(path, pretty_json(doc, true));
        // The same project loads all thirty documents in turn, so anything left over from the
        // previous one would show up in the text and change the digest.
        project.load(path);
        digest.update(pretty_json(project.to_dict(), true));
        project.save(path);
        digest.update(read_text(path));
        for (int d = 0; d < 9; ++d) {
            const Json bad = damaged(doc, d);
            const std::string checked = message_of([&] { HmiProject::validate_payload(bad); });
            write_text(dir.file("bad.ruzi"), pretty_json(bad, true));
            // A new project for each damaged copy, so the outcome does not depend on earlier loads
            // and the main project keeps its state.
            TagStore other_tags;
            HmiProject other(&other_tags);
            EXPECT_EQ(checked, message_of([&] { other.load(dir.file("bad.ruzi")); }));
            // The line end separates the messages, so text moving from one message to the next
            // cannot give the same digest. A copy that was accepted would be recorded as "<no
            // error>".
            digest.update(checked + "\n");
        }
    }
    // Changes with any difference in the generated documents, the JSON layout or the wording of a
    // message, so a deliberate change to one of these needs a new value here.
    EXPECT_EQ(digest.hex(), "65f9eea9514e33180afae44e44df6614aaeae87cbd84ad5c1db8d981d2de41a1");
}

TEST_F(HmiProjectTest, UnknownKeysAreDroppedAndEveryBlockSurvives) {
    Json doc = minimal_doc();
    doc["extra"] = "se pierde";
    doc["project"] = parse_json(R"({"name": "P", "company": "ACME", "extra": 1,
                                    "display": {"width": 800, "height": 600, "depth": 3}})");
    // Unknown keys are dropped at the top level and in the project block, but the content of this
    // block is carried through whole, "custom" included.
    doc["alarms"] = parse_json(R"([{"tag": "T", "custom": [1, 2]}])");
    doc["historian"] = parse_json(R"({"tags": {"T": {"mode": "change"}}})");
    doc["audit_trail"] = parse_json(R"({"enabled": true})");
    doc["resources"] = parse_json(R"({"new_project_wizard": {"driver": "SIM"}})");
    doc["stage6"] = parse_json(R"({"popups": {"Principal": {"enabled": false, "modal": true}}})");
    doc["stage7"] = parse_json(R"({"release": {"package_version": " 2.1 ", "publish_target": "panel"}})");
    write_text(dir.file("blocks.ruzi"), pretty_json(doc));
    project.load(dir.file("blocks.ruzi"));
    const Json out = project.to_dict();
    EXPECT_FALSE(out.contains("extra"));
    // Fields missing from the project block come out as empty texts, while "extra" and the
    // display's "depth" are gone.
    EXPECT_EQ(out["project"], parse_json(R"({"name": "P", "project_code": "", "company": "ACME", "author": "",
        "description": "", "display": {"width": 800, "height": 600}})"));
    EXPECT_EQ(out["alarms"], doc["alarms"]);
    EXPECT_EQ(out["historian"]["tags"], doc["historian"]["tags"]);
    // The document has no historian settings, so the written block shows those the project holds.
    EXPECT_EQ(out["historian"]["settings"], project.stage4_settings);
    EXPECT_EQ(out["audit_trail"], doc["audit_trail"]);
    EXPECT_EQ(out["resources"], doc["resources"]);
    EXPECT_EQ(out["stage6"]["popups"], doc["stage6"]["popups"]);
    // The screen is stored with a width of 1280, but the document has a display of 800 x 600 and
    // normal screens take that size.
    EXPECT_EQ(out["screens"]["Principal"]["width"], 800);
    // Spaces around the version are trimmed, and the publisher, which the document leaves out, is
    // filled with a default.
    EXPECT_EQ(out["stage7"]["release"]["package_version"], "2.1");
    EXPECT_EQ(out["stage7"]["release"]["publisher"], "ORVA Soluciones Tecnológicas");
    EXPECT_EQ(out["stage7"]["release"]["publish_target"], "panel");
}

TEST_F(HmiProjectTest, BackupValidationAndRestore) {
    const std::string path = dir.file("plant.ruzi");
    EXPECT_EQ(HmiProject::backup_path(path), path + ".bak");
    // With no backup on disk the question is simply answered with false, while restoring throws.
    EXPECT_FALSE(HmiProject::has_valid_backup(path));
    EXPECT_THROW(HmiProject::restore_backup(path), IoError);

    // Readable JSON is not enough: version 30 fails the same header check as a load, so the backup
    // counts as invalid and the restore gives that message.
    write_text(path + ".bak", R"({"format": "ORVA-RUZI", "version": 30, "screens": {"A": {}}})");
    EXPECT_FALSE(HmiProject::has_valid_backup(path));
    EXPECT_EQ(message_of([&] { HmiProject::restore_backup(path); }).rfind("Versión RUZI 30", 0), 0u);

    const std::string good = pretty_json(minimal_doc(), true);
    write_text(path + ".bak", good);
    write_text(path, "damaged");
    EXPECT_TRUE(HmiProject::has_valid_backup(path));
    EXPECT_EQ(HmiProject::restore_backup(path), path);
    // The restore replaces the damaged file with the exact bytes of the backup.
    EXPECT_EQ(read_text(path), good);
    // restore_backup is static and works on files only, so the project takes over the restored
    // document, and its path, only through this load.
    EXPECT_NO_THROW(project.load(path));
    EXPECT_EQ(project.current_file, path);
}

TEST_F(HmiProjectTest, ExampleProjectLoads) {
    // ORVA_SOURCE_ROOT has to be defined by the build as a string literal, so the example is found
    // whatever the working directory is.
    const std::string example = std::string(ORVA_SOURCE_ROOT) + "/examples/example.ruzi";
    // ASSERT ends the test here on failure, since the checks below mean nothing for a project that
    // was not loaded.
    ASSERT_NO_THROW(project.load(example));
    EXPECT_GE(project.screens.size(), 2u);
    EXPECT_GT(tags.size(), 0u);
    for (const std::string& name : tags.ordered_names()) EXPECT_EQ(tags.meta(name)["driver"], "SIM") << name;
}

}  // namespace
}  // namespace orva
