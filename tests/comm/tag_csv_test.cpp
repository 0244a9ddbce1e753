// Tag CSV export and import:
//  - the exported bytes: byte-order mark, CR LF, quoting, the defaults of missing fields;
//  - export then import into an empty table gives the same definitions back;
//  - per-row rules: poll_ms (10 -> 50, empty -> 500, 1e3 -> 1000, text refused), driver
//    words, the driver of the named device, writable words, missing cells and columns;
//  - the messages: missing columns, "nombre vacío", "ya existe; omitido.", line numbers;
//  - overwrite redefines in place and keeps the value; one structure_changed at the end;
//  - files with and without a BOM; a file that is not UTF-8 or cannot be read changes nothing.
#include <gtest/gtest.h>

#include <fstream>

#include "comm/tag_csv.h"
#include "core/base/atomic_file.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/project_document.h"
#include "core/tag_store.h"
#include "tests/support/signal_recorder.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string read_text(const std::string& path) { return read_file_bytes(path).value_or(""); }

class TagCsvTest : public ::testing::Test {
protected:
    TagImportResult import_text(const std::string& text, bool overwrite = false) {
        write_text(file, text);
        return import_tags(file, store, &project, overwrite);
    }
    test::TempDir dir;
    std::string file = dir.file("tags.csv");
    TagStore store;
    ProjectData project;
};

TEST_F(TagCsvTest, ExportWritesTheFormat) {
    store.add("b_motor", "HR:1", "INT16", "MODBUS_TCP", 5, "Motor, \"principal\"\nlínea 2", "DEV_1", 250, false);
    store.add("A_luz", "", "BOOL", "SIM", 1);
    Json& bare = store.meta("A_luz");
    bare.erase("type");
    bare.erase("poll_ms");
    bare.erase("writable");
    bare.erase("driver");
    export_tags(file, store);
    EXPECT_EQ(read_text(file),
              "\xEF\xBB\xBFname,device_id,driver,address,type,poll_ms,writable,description\r\n"
              "A_luz,,SIM,,REAL,500,1,\r\n"
              "b_motor,DEV_1,MODBUS_TCP,HR:1,INT16,250,0,\"Motor, \"\"principal\"\"\nlínea 2\"\r\n");
    // An existing file is replaced.
    store.remove("b_motor");
    export_tags(file, store);
    EXPECT_EQ(read_text(file).find("b_motor"), std::string::npos);
}

TEST_F(TagCsvTest, ExportThenImportGivesTheSameTags) {
    project.devices.insert_or_assign("DEV_1", DeviceConfig::from_dict({{"device_id", "DEV_1"}, {"driver", "MODBUS_TCP"}}));
    store.add("Velocidad", "40001", "REAL", "MODBUS_TCP", 12.5, "  con, coma \"y\" comillas ", "DEV_1", 10, true);
    store.add("Marcha", "C:0", "BOOL", "MODBUS_TCP", 1, "multi\r\nlínea", "DEV_1", 1000, false);
    store.add("Memoria", "", "INT", "SIM", 3, "", "", 500, true);
    export_tags(file, store);

    TagStore fresh;
    const TagImportResult r = import_tags(file, fresh, &project);
    EXPECT_EQ(r.imported, 3);
    EXPECT_EQ(r.updated, 0);
    EXPECT_TRUE(r.errors.empty());
    ASSERT_EQ(fresh.names(), store.names());
    for (const std::string& name : store.names()) {
        SCOPED_TRACE(name);
        const Json& a = store.meta(name);
        const Json& b = fresh.meta(name);
        for (const char* key : {"address", "type", "driver", "device_id", "writable"}) EXPECT_EQ(a[key], b[key]) << key;
        EXPECT_EQ(b["poll_ms"], std::max<std::int64_t>(50, a["poll_ms"].get<std::int64_t>()));
        EXPECT_EQ(b["description"], trimmed(a["description"].get<std::string>()));
        EXPECT_EQ(b["value"], TagStore::_coerce(0, b["type"].get<std::string>()));
    }
}

TEST_F(TagCsvTest, RowRules) {
    project.devices.insert_or_assign("DEV_MB", DeviceConfig::from_dict({{"device_id", "DEV_MB"}, {"driver", "MODBUS_TCP"}}));
    const TagImportResult r = import_text(
        "name,device_id,driver,address,type,poll_ms,writable,description,extra\n"
        "t_poll10,,,a,,10,1,,x\n"
        "t_poll_empty,,,a,int,,yes,,\n"
        "t_poll_exp,,,a,,1e3,Sí,,\n"
        "t_poll_real,,,a,,250.9,W,,\n"
        "t_bad_poll,,,a,,abc,1,,\n"
        "t_inf_poll,,,a,,inf,1,,\n"
        "  ,,,a,,,1,,\n"
        "t_driver, DEV_X ,modbus tcp,a,,,on,,\n"
        "t_device,DEV_MB,,a,,,0,,\n"
        "t_unknown_device,DEV_NONE,,a,,,,  desc  ,\n"
        "t_short,DEV_MB\n"
        "\n"
        "t_after_blank,,sim,a,,,true,,\n");
    EXPECT_EQ(r.imported, 9);
    ASSERT_EQ(r.errors.size(), 3u);
    EXPECT_EQ(r.errors[0], "Línea 6: poll_ms no numérico: 'abc'");
    EXPECT_EQ(r.errors[1], "Línea 7: poll_ms no numérico: 'inf'");
    EXPECT_EQ(r.errors[2], "Línea 8: nombre vacío");

    const struct {
        const char* name;
        const char* device_id;
        const char* driver;
        const char* type;
        std::int64_t poll_ms;
        bool writable;
        const char* description;
    } cases[] = {
        {"t_poll10", "", "SIM", "REAL", 50, true, ""},
        {"t_poll_empty", "", "SIM", "INT", 500, true, ""},
        {"t_poll_exp", "", "SIM", "REAL", 1000, true, ""},
        {"t_poll_real", "", "SIM", "REAL", 250, true, ""},
        {"t_driver", "DEV_X", "MODBUS_TCP", "REAL", 500, true, ""},
        {"t_device", "DEV_MB", "MODBUS_TCP", "REAL", 500, false, ""},
        {"t_unknown_device", "DEV_NONE", "SIM", "REAL", 500, false, "desc"},
        // Cells beyond a short row are missing: type REAL, poll 500, writable.
        {"t_short", "DEV_MB", "MODBUS_TCP", "REAL", 500, true, ""},
        {"t_after_blank", "", "SIM", "REAL", 500, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(store.contains(c.name));
        const Json& row = store.meta(c.name);
        EXPECT_EQ(row["device_id"], c.device_id);
        EXPECT_EQ(row["driver"], c.driver);
        EXPECT_EQ(row["type"], c.type);
        EXPECT_EQ(row["poll_ms"], c.poll_ms);
        EXPECT_EQ(row["writable"], c.writable);
        EXPECT_EQ(row["description"], c.description);
        EXPECT_EQ(row["address"], std::string(c.name) == "t_short" ? "" : "a");
    }
}

TEST_F(TagCsvTest, OnlyNameAndAddressAreRequired) {
    const TagImportResult r = import_text("\xEF\xBB\xBF" "address,name\r\nHR:1,x\r\n");
    EXPECT_EQ(r.imported, 1);
    const Json& row = store.meta("x");
    EXPECT_EQ(row["address"], "HR:1");
    EXPECT_EQ(row["type"], "REAL");
    EXPECT_EQ(row["poll_ms"], 500);
    EXPECT_EQ(row["writable"], true);
    EXPECT_EQ(row["driver"], "SIM");
}

TEST_F(TagCsvTest, MissingColumnsFailTheWholeImport) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"name,driver\nx,SIM\n", "CSV inválido. Faltan columnas: address"},
        {"Name,Address\nx,a\n", "CSV inválido. Faltan columnas: name, address"},
        {"address\nx\n", "CSV inválido. Faltan columnas: name"},
        {"", "CSV inválido. Faltan columnas: name, address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        test::SignalRecorder<> structure(&store, &TagStore::structure_changed);
        try {
            import_text(c.text);
            ADD_FAILURE() << "imported";
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(store.size(), 0u);
        EXPECT_EQ(structure.count(), 0u);
    }
}

TEST_F(TagCsvTest, ImportingTwiceSkipsOrRedefines) {
    const std::string text =
        "name,device_id,driver,address,type,poll_ms,writable,description\r\n"
        "uno,DEV_1,MODBUS_TCP,HR:1,INT16,100,1,a\r\n"
        "dos,,,C:0,BOOL,100,0,b\r\n";
    EXPECT_EQ(import_text(text).imported, 2);
    store.apply_driver_update("uno", 42, "GOOD", "2024-01-01T00:00:00+00:00", "", false);
    store.meta("uno")["pending_write"] = 7;
    store.meta("uno")["error"] = "viejo";

    test::SignalRecorder<> structure(&store, &TagStore::structure_changed);
    TagImportResult again = import_text(text);
    EXPECT_EQ(again.imported, 0);
    EXPECT_EQ(again.updated, 0);
    EXPECT_EQ(again.errors, (std::vector<std::string>{"Línea 2: 'uno' ya existe; omitido.",
                                                      "Línea 3: 'dos' ya existe; omitido."}));
    EXPECT_EQ(structure.count(), 1u);

    const std::string changed =
        "name,device_id,driver,address,type,poll_ms,writable,description\r\n"
        "uno,DEV_2,SIM,HR:9,INT32,200,0,nuevo\r\n"
        "dos,DEV_3,MODBUS_RTU,C:5,BOOL,300,1,otro\r\n";
    structure.clear();
    again = import_text(changed, true);
    EXPECT_EQ(again.imported, 0);
    EXPECT_EQ(again.updated, 2);
    EXPECT_TRUE(again.errors.empty());
    EXPECT_EQ(structure.count(), 1u);
    const Json& uno = store.meta("uno");
    EXPECT_EQ(uno["address"], "HR:9");
    EXPECT_EQ(uno["type"], "INT32");
    EXPECT_EQ(uno["driver"], "SIM");
    EXPECT_EQ(uno["device_id"], "DEV_2");
    EXPECT_EQ(uno["poll_ms"], 200);
    EXPECT_EQ(uno["writable"], false);
    EXPECT_EQ(uno["description"], "nuevo");
    EXPECT_EQ(uno["quality"], "GOOD");
    EXPECT_EQ(uno["error"], "");
    EXPECT_TRUE(uno["pending_write"].is_null());
    EXPECT_EQ(uno["value"], 42);
    EXPECT_EQ(uno["timestamp"], "2024-01-01T00:00:00+00:00");
    EXPECT_EQ(store.meta("dos")["quality"], "OFFLINE");
    // Other threads see the redefinition.
    EXPECT_EQ((*store.publish_snapshot()->find("uno"))["address"], "HR:9");
}

TEST_F(TagCsvTest, BadFilesChangeNothing) {
    store.add("keep", "", "BOOL");
    write_text(file, "name,address\nnuevo,a\nmalo\xFF,b\n");
    EXPECT_THROW(import_tags(file, store, &project), ValueError);
    EXPECT_EQ(store.size(), 1u);
    EXPECT_THROW(import_tags(dir.file("missing.csv"), store, &project), IoError);
    // A folder in the way of the file.
    EXPECT_THROW(export_tags(dir.path(), store), IoError);
}

}  // namespace
}  // namespace orva
