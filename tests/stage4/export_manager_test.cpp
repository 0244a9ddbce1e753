// Export manager over a real tag table, data-services database and audit trail, with a
// manual clock (local time is UTC in tests):
// - the failure texts of a run, each one export_failed, a last_errors entry, no file;
// - CSV append: header once, identical rows deduplicated (file unchanged), new rows
//   appended after the old bytes; XLSX append run three times keeps its row count
//   (numbers compare as numbers, guarded texts); openpyxl reads the appended log;
// - row limits: rotation to the stamped archive, the batch failure, DROP_OLDEST newest first;
// - target paths: NEW_FILE_EACH_RUN names (bumped when taken), FIXED_FILE, GROUP_BY_DATE for
//   directories only; the folder policy deletes only the export's own names;
// - scheduling: interval due times, configure, stopped and manual-only managers;
// - event sources: TAG_CHANGES (1 equals 1.0), TAG_CHANGE trigger, alarm and audit rows
//   with their columns in order, the audit loop guard;
// - a chooser that throws or re-enters its own profile; a full disk (file size limit)
//   leaves the old log byte-identical.
#include "stage4/export_manager.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utime.h>

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/base/coerce.h"
#include "core/base/json.h"
#include "core/hmi_project.h"
#include "runtime/model/data_folders.h"
#include "core/tag_store.h"
#include "platform/excel/excel_automation.h"
#include "stage4/alarm_engine.h"
#include "stage4/audit_trail_engine.h"
#include "stage4/stage4_storage.h"
#include "stage4/tabular_writers.h"
#include "stage4/xlsx_reader.h"
#include "tests/stage4/data_root.h"
#include "tests/support/signal_recorder.h"

namespace orva {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// 2024-05-01 12:30:05.123456 UTC
const system_clock::time_point kNow = system_clock::from_time_t(1714566605) + std::chrono::microseconds(123456);

// Keys come back in the row's own iteration order and are not sorted, so comparing the result with
// a list checks the order of the columns as well as their names.
std::vector<std::string> keys_of(const Json& row) {
    std::vector<std::string> keys;
    for (const auto& item : row.items()) keys.push_back(item.key());
    return keys;
}

// A missing folder gives an empty list, so a test can ask before an export has created it. Paths
// are relative to the folder and keep subfolders, and they are sorted because directory iteration
// has no defined order; callers compare with literal lists.
std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) out.push_back(fs::relative(entry.path(), folder).string());
    std::sort(out.begin(), out.end());
    return out;
}

// A file that can't be read becomes the text "<missing>", so a comparison fails with a readable
// value instead of dereferencing an empty optional.
std::string bytes_of(const std::string& path) { return read_file_bytes(path).value_or("<missing>"); }

// Fixture with one project, three tags, a real database and an audit trail under a temporary data
// root. Members are built in declaration order and destroyed in reverse, and that order matters:
// the clock and its scope come before the objects that may ask for the time, and the manager comes
// last, so it goes away before the project, tags, storage and audit it was given.
class ExportManagerTest : public ::testing::Test {
protected:
    // The manager is built in the body, not in the initialiser list, so the project already has
    // its name and file when it is handed over.
    ExportManagerTest()
        : clock_(std::make_shared<ManualClock>(kNow)), scope_(clock_), project(&tags),
          storage(root.file("data.sqlite3")),
          audit(&storage, Json{{"enabled", true}, {"log_all_actions", true}}) {
        // Three tags mean that a CURRENT_TAGS run yields three rows, the number behind most row
        // counts below. The values are picked for their edge cases: 21.0 reads back from a
        // workbook as 21, and "=1+1" would be a formula if it were written unguarded.
        tags.add("A", "DB1.DBD0", "REAL", "SIM", 21.0, "Temperatura");
        tags.add("B", "DB1.DBW4", "DINT", "SIM", 5);
        tags.add("C", "DB1.DBX6.0", "STRING", "SIM", "=1+1");
        project.name = "Planta";
        // Only the path is set and no project file is created, so "proj" stays empty until an
        // export writes there. The exports are expected in an Exports folder beside that file.
        project.current_file = root.file("proj/plant.ruzi");
        exports = root.file("proj/Exports");
        manager = std::make_unique<ExportManager>(project, tags, &storage, &audit);
    }

    // Builds a valid profile and replaces whole top-level keys with those of the overrides;
    // nothing is merged below that level. A case therefore names just what differs from a CSV
    // append of the current tags to "log" in the project's export folder.
    static Json profile(Json overrides = Json::object()) {
        Json p = {{"profile_id", "P1"},       {"name", "Log"},        {"source", "CURRENT_TAGS"},
                  {"format", "CSV"},          {"trigger", "ACTION"},  {"destination", "PROJECT_EXPORTS"},
                  {"filename", "log"},        {"write_mode", "APPEND_LOG"}};
        for (auto it = overrides.begin(); it != overrides.end(); ++it) p[it.key()] = it.value();
        return p;
    }
    // Hands over the complete list: entries that belong to ids absent from it are dropped, as the
    // last_errors check in the first test shows.
    void configure(const std::vector<Json>& profiles) { manager->configure(Json(profiles)); }
    void advance(std::chrono::microseconds step) { clock_->advance(step); }

    // Kept as a shared pointer because the fixture moves the clock forward while scope_ holds it
    // too.
    std::shared_ptr<ManualClock> clock_;
    ScopedClock scope_;
    test::DataRoot root;
    TagStore tags;
    HmiProject project;
    Stage4Storage storage;
    AuditTrailEngine audit;
    std::string exports;
    // Held by pointer so that a test can destroy it early and work with a manager of its own.
    std::unique_ptr<ExportManager> manager;
};

// Runs a table of failing profiles through trigger. For each one it expects no path, exactly one
// export_failed with the id and text, the same text in last_errors, no exported signal and no
// file.
TEST_F(ExportManagerTest, EachFailureIsOneSignalWithItsTextAndWritesNothing) {
    struct Case {
        const char* name;
        Json profile;
        // Left empty where the case has {}; the "no chooser" case depends on that to get its text.
        ExportPathSelector chooser;
        // The id passed to trigger. It differs from the configured "P1" in the "missing" case,
        // which asks for a profile that isn't there.
        const char* id;
        std::string message;
    };
    // An empty path is how a chooser reports that the user cancelled.
    const ExportPathSelector cancel = [](const Json&, const std::string&) { return std::string(); };
    // The "invalid" case has two problems at once, no trigger tag and an unknown tag ZZ, and
    // expects both in one text joined by " | ". "stop" and "batch" share the same numbers, three
    // tag rows against a limit of 2, and differ only in full_action.
    const std::vector<Case> cases = {
        {"missing", profile(), {}, "NOPE", "Perfil de exportación no encontrado: NOPE"},
        {"disabled", profile({{"enabled", false}}), {}, "P1", "El perfil de exportación está deshabilitado."},
        {"invalid", profile({{"trigger", "TAG_CHANGE"}, {"tags", {"A", "ZZ"}}}), {}, "P1",
         "Configuración inválida: El disparo por cambio de TAG requiere un TAG disparador. | "
         "TAG(s) inexistente(s): ZZ"},
        {"event source", profile({{"source", "TAG_CHANGES"}}), {}, "P1",
         "TAG_CHANGES es una fuente por evento. El log se escribe automáticamente cuando ocurre el evento; "
         "'Exportar ahora' no inventa un evento."},
        {"no rows", profile({{"source", "ALARM_HISTORY"}}), {}, "P1",
         "La fuente ALARM_HISTORY devolvió 0 registros. No se creó un archivo vacío. Revisa TAGs "
         "seleccionados, Historian/Audit local, filtros y ventana histórica."},
        {"no chooser", profile({{"destination", "ASK_RUNTIME"}}), {}, "P1",
         "Este perfil requiere seleccionar la ruta al ejecutar."},
        {"cancelled", profile({{"destination", "ASK_RUNTIME"}}), cancel, "P1",
         "Exportación cancelada: no se seleccionó una ruta."},
        {"stop", profile({{"max_file_rows", 2}, {"full_action", "STOP"}}), {}, "P1",
         "El log alcanzó el límite de 2 filas. Política configurada: detener."},
        {"batch", profile({{"max_file_rows", 2}, {"full_action", "ROTATE_NEW"}}), {}, "P1",
         "Un solo lote contiene 3 filas y supera el máximo de 2. Aumenta 'Máx. filas por archivo' para "
         "evitar pérdida de datos."},
        {"folder in file name", profile({{"filename", "sub/e.csv"}}), {}, "P1",
         "Configuración inválida: El nombre de archivo no puede contener separadores de ruta ni '..'."},
        {"parent in file name", profile({{"filename", "..\\e"}}), {}, "P1",
         "Configuración inválida: El nombre de archivo no puede contener separadores de ruta ni '..'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure({c.profile});
        // New recorders are made for each case, after configure, so the counts start at zero and
        // leave out signals of earlier cases.
        test::SignalRecorder<QString, QString> failed(manager.get(), &ExportManager::export_failed);
        test::SignalRecorder<QString, QString> done(manager.get(), &ExportManager::exported);
        EXPECT_FALSE(manager->trigger(c.id, c.chooser, "MANUAL").has_value());
        ASSERT_EQ(failed.count(), 1u);
        EXPECT_EQ(std::get<0>(failed.at(0)).toStdString(), c.id);
        EXPECT_EQ(std::get<1>(failed.at(0)).toStdString(), c.message);
        EXPECT_EQ(manager->last_errors().at(c.id), c.message);
        EXPECT_EQ(done.count(), 0u);
        // Looks through "proj" and not just its Exports folder, so a file that ended up one level
        // too high would be noticed as well.
        EXPECT_TRUE(files_in(root.file("proj")).empty());
    }
    // A success clears the entry; configure keeps the entries of ids still configured.
    configure({profile()});
    // The P1 entry is still there from the last case of the loop. NOPE was entered by the first
    // case and went away with a later configure, since no profile has that id.
    EXPECT_EQ(manager->last_errors().count("P1"), 1u);
    EXPECT_EQ(manager->last_errors().count("NOPE"), 0u);
    ASSERT_TRUE(manager->trigger("P1", {}, "MANUAL").has_value());
    EXPECT_EQ(manager->last_errors().count("P1"), 0u);
}

// Three runs on one log: the first creates it, the second brings the same rows and the third
// brings one changed tag. The byte comparisons show that old content is kept in place and not
// rewritten.
TEST_F(ExportManagerTest, CsvAppendWritesTheHeaderOnceDeduplicatesAndAppendsAfterTheOldBytes) {
    // The header is expected although the profile turns it off: in append mode the option doesn't
    // suppress it.
    configure({profile({{"include_header", false}})});
    test::SignalRecorder<QString, QString> done(manager.get(), &ExportManager::exported);
    const auto path = manager->trigger("P1", {}, "MANUAL");
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, exports + "/log.csv");
    ASSERT_EQ(done.count(), 1u);
    EXPECT_EQ(std::get<1>(done.at(0)).toStdString(), *path);
    const std::string first = bytes_of(*path);
    // These three bytes are the UTF-8 byte order mark, which lets Excel recognise the encoding of
    // a CSV file.
    EXPECT_EQ(first.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_NE(first.find("Timestamp;Tag;Address;Value;Quality;Driver;Device;Description\r\n"), std::string::npos);

    // The same rows again: deduplicated, the file unchanged, still a success.
    ASSERT_TRUE(manager->trigger("P1", {}, "MANUAL").has_value());
    // Nothing was appended, yet exported is emitted again: a run whose rows are all duplicates
    // counts as a success and not as "no rows".
    EXPECT_EQ(bytes_of(*path), first);
    EXPECT_EQ(done.count(), 2u);

    // A new value: one row appended after the old bytes.
    advance(std::chrono::seconds(1));
    // Only B changes, so the log grows from 3 to 4 rows. The clock has moved on too, but the rows
    // of A and C are still recognised as duplicates, so a later run time alone doesn't make a row
    // new.
    tags.apply_driver_update("B", 6, "GOOD", "2024-05-01T12:30:06+00:00");
    ASSERT_TRUE(manager->trigger("P1", {}, "MANUAL").has_value());
    const std::string second = bytes_of(*path);
    // The old content must be an exact prefix of the new file, which also rules out a second byte
    // order mark or header before the old rows.
    EXPECT_EQ(second.substr(0, first.size()), first);
    const auto rows = read_csv_file(*path, ";");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows.back()["Tag"], "B");
    // The CSV reader is expected to give text, so the number 6 comes back as "6".
    EXPECT_EQ(rows.back()["Value"], "6");

    // Each run recorded DATABASE_EXPORT with its details.
    const auto events = audit.query(10, Json{{"action_type", "DATABASE_EXPORT"}});
    // Three records for three runs: the second is recorded as well, although it added no row.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]["description"], "Export Log -> " + *path);
    EXPECT_EQ(events[0]["source"], "EXPORT");
    EXPECT_EQ(events[0]["category"], "SYSTEM");
    // The details are stored as a JSON text inside the record, so they have to be parsed before
    // their fields can be compared.
    const Json details = parse_json(events[0]["details_json"].get<std::string>());
    EXPECT_EQ(details["profile_id"], "P1");
    EXPECT_EQ(details["reason"], "MANUAL");
    EXPECT_EQ(details["rows"], 3);
    EXPECT_EQ(details["mode"], "APPEND_LOG");
}

// Deduplication in a workbook compares new rows with rows read back from the sheet, where 21.0 has
// become 21 and "=1+1" has gained a guard. If just one of these failed to match, the second run
// would leave 4 rows instead of 3.
TEST_F(ExportManagerTest, XlsxAppendRunThreeTimesKeepsItsRowCount) {
    configure({profile({{"format", "XLSX"}, {"sheet_name", "Planta"}})});
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        // The streamed text is evaluated only when the assertion fails. That matters because a
        // success clears the P1 entry, and at() would then throw.
        ASSERT_TRUE(manager->trigger("P1", {}, "MANUAL").has_value()) << manager->last_errors().at("P1");
        const auto rows = read_xlsx_rows(exports + "/log.xlsx", "Planta");
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0]["Value"], 21);       // 21.0 read back as a whole number
        EXPECT_EQ(rows[2]["Value"], "'=1+1");  // guarded
    }
    advance(std::chrono::seconds(1));
    tags.apply_driver_update("A", 21.5, "GOOD", "2024-05-01T12:30:06+00:00");
    ASSERT_TRUE(manager->trigger("P1", {}, "MANUAL").has_value());
    EXPECT_EQ(read_xlsx_rows(exports + "/log.xlsx", "Planta").size(), 4u);

    // An independent reader agrees.
    if (!fs::exists("/usr/bin/python3") ||
        QProcess::execute("/usr/bin/python3", {"-c", "import openpyxl"}) != 0)
        GTEST_SKIP() << "python3-openpyxl is not installed";
    // The workbook path is passed as an argument and read from sys.argv, so it needs no quoting
    // inside the script.
    QProcess python;
    python.start("/usr/bin/python3",
                 {"-c",
                  "import sys, openpyxl\n"
                  "ws = openpyxl.load_workbook(sys.argv[1])['Planta']\n"
                  "rows = list(ws.iter_rows(values_only=True))\n"
                  "print(len(rows), rows[0][1], rows[-1][1], rows[-1][3])\n",
                  QString::fromStdString(exports + "/log.xlsx")});
    ASSERT_TRUE(python.waitForFinished(30000));
    // iter_rows includes the header, so the count is 1 + 4 = 5. The other values are the second
    // heading and, from the last row, the tag and its value: the row appended for A = 21.5.
    EXPECT_EQ(python.readAllStandardOutput().trimmed().toStdString(), "5 Tag A 21.5");
}

// Passes rows straight to trigger in place of the profile's source, so the counts against the
// limit of 3 can be chosen exactly.
TEST_F(ExportManagerTest, RowLimitsRotateToTheArchiveOrDropTheOldest) {
    const std::vector<Json> three = {{{"Timestamp", "2024-05-01T10:00:01"}, {"Tag", "A"}},
                                     {{"Timestamp", "2024-05-01T10:00:02"}, {"Tag", "B"}},
                                     {{"Timestamp", "2024-05-01T10:00:03"}, {"Tag", "C"}}};
    const std::vector<Json> one = {{{"Timestamp", "2024-05-01T10:00:04"}, {"Tag", "D"}}};

    configure({profile({{"max_file_rows", 3}, {"full_action", "ROTATE_NEW"}})});
    // Exactly 3 rows fit a limit of 3, so this run fills the log without rotating.
    ASSERT_TRUE(manager->trigger("P1", {}, "ACTION", three).has_value());
    // 3 old rows + 1 new = 4 exceeds 3, so the full log moves to the stamped name and the new row
    // starts a fresh file.
    ASSERT_TRUE(manager->trigger("P1", {}, "ACTION", one).has_value());
    // The stamp is the manual clock's time, 2024-05-01 12:30:05.123456, written as date, time and
    // microseconds.
    EXPECT_EQ(files_in(exports), (std::vector<std::string>{"log.csv", "log_20240501_123005_123456.csv"}));
    EXPECT_EQ(read_csv_file(exports + "/log_20240501_123005_123456.csv", ";").size(), 3u);
    const auto fresh = read_csv_file(exports + "/log.csv", ";");
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0]["Tag"], "D");

    // A second rotation in the same microsecond takes the next free name.
    ASSERT_TRUE(manager->trigger("P1", {}, "ACTION", three).has_value());
    // The run before this one already rotated: log.csv held just D, and 1 + 3 = 4 exceeds the
    // limit. The clock has not moved, so the stamp ending in 123456 was taken and the archive went
    // to 123457.
    ASSERT_TRUE(manager->trigger("P1", {}, "ACTION", one).has_value());
    EXPECT_TRUE(fs::exists(exports + "/log_20240501_123005_123457.csv"));

    // DROP_OLDEST, NEWEST_FIRST: the three newest rows stay at the top.
    fs::remove_all(exports);
    // The log fills up with A, B and C; adding D makes 4 rows against a limit of 3, so A, the
    // oldest, is dropped. Newest first leaves D, C, B from top to bottom.
    configure({profile({{"max_file_rows", 3}, {"full_action", "DROP_OLDEST"}, {"row_order", "NEWEST_FIRST"}})});
    ASSERT_TRUE(manager->trigger("P1", {}, "ACTION", three).has_value());
    ASSERT_TRUE(manager->trigger("P1", {}, "ACTION", one).has_value());
    const auto kept = read_csv_file(exports + "/log.csv", ";");
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0]["Tag"], "D");
    EXPECT_EQ(kept[2]["Tag"], "B");
}

// Checks how the destination, the path, the file name and the date grouping combine into the final
// path, and that a file really exists there.
TEST_F(ExportManagerTest, TargetPathsFollowDestinationModeAndFolderStrategy) {
    struct Case {
        const char* name;
        Json overrides;
        std::string expected;  // under the export folder
    };
    // The cases share one export folder and run in order: "taken stamp bumped" needs the file left
    // by the case before it. The extension follows the format, so "planta.xlsx" becomes .csv for a
    // CSV profile. A fixed file with a new file per run keeps the folder of its path but takes the
    // base from filename: "logs/a.txt" and "x" give "logs/x_<stamp>.csv".
    const std::vector<Case> cases = {
        {"new file each run", {{"write_mode", "NEW_FILE_EACH_RUN"}, {"filename", "planta.xlsx"}},
         "planta_20240501_123005_123456.csv"},
        {"taken stamp bumped", {{"write_mode", "NEW_FILE_EACH_RUN"}, {"filename", "planta.xlsx"}},
         "planta_20240501_123005_123457.csv"},
        {"fixed file", {{"destination", "FIXED_FILE"}, {"path", "logs/a"}, {"format", "XLSX"}}, "logs/a.xlsx"},
        {"fixed file, new file", {{"destination", "FIXED_FILE"}, {"path", "logs/a.txt"},
                                  {"write_mode", "NEW_FILE_EACH_RUN"}, {"filename", "x"}},
         "logs/x_20240501_123005_123456.csv"},
        {"fixed file ignores date folders", {{"destination", "FIXED_FILE"}, {"path", "f/b.csv"},
                                             {"folder_strategy", "GROUP_BY_DATE"}}, "f/b.csv"},
        {"directory by date", {{"destination", "FIXED_DIRECTORY"}, {"path", "dir"},
                               {"folder_strategy", "GROUP_BY_DATE"}}, "dir/20240501/log.csv"},
        {"exports by date", {{"folder_strategy", "GROUP_BY_DATE"}, {"filename", "e.csv"}}, "20240501/e.csv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure({profile(c.overrides)});
        const auto path = manager->trigger("P1", {}, "ACTION");
        ASSERT_TRUE(path.has_value()) << manager->last_errors().at("P1");
        // Relative paths such as "logs/a" are resolved against the project's export folder and not
        // against the working directory.
        EXPECT_EQ(*path, exports + "/" + c.expected);
        EXPECT_TRUE(fs::exists(*path));
    }
    // An absolute fixed directory and a chooser's answer get the format's extension.
    configure({profile({{"destination", "ASK_RUNTIME"}, {"format", "XLSX"}})});
    std::string suggested;
    // The chooser receives a suggested name that already has the format's extension. Its answer is
    // corrected as well: "out.txt" becomes "out.xlsx" because the profile writes XLSX.
    const auto chosen = manager->trigger(
        "P1", [&](const Json&, const std::string& name) { suggested = name; return root.file("elegido/out.txt"); },
        "MANUAL");
    EXPECT_EQ(suggested, "log.xlsx");
    // value_or turns a failed run into a plain mismatch instead of an exception.
    EXPECT_EQ(chosen.value_or(""), root.file("elegido/out.xlsx"));
}

// Without a project file the folder is derived from the project name under the data root, and an
// empty name falls back to "Proyecto". The project is changed after the manager was built, so the
// folder has to be worked out when it is asked for.
TEST_F(ExportManagerTest, UnsavedProjectExportsUnderTheDataRoot) {
    project.current_file.reset();
    EXPECT_EQ(manager->project_export_folder(), program_data_root() + "/exports/Planta");
    project.name.clear();
    EXPECT_EQ(manager->project_export_folder(), program_data_root() + "/exports/Proyecto");
}

// Surrounds the export's own stamped files with older files that resemble them. A policy that went
// by age alone, or by the "log_" prefix alone, would delete the wrong one.
TEST_F(ExportManagerTest, FolderPolicyDeletesOnlyTheOldestOfItsOwnNames) {
    fs::create_directories(exports);
    // Creates a small file and sets its modification time back by the given number of hours, since
    // the expected choice depends on age.
    const auto old_file = [&](const std::string& name, int age_hours) {
        atomic_write_file(exports + "/" + name, "x\r\n");
        // Uses the real clock and not the manual one: the file written by the export gets its time
        // from the file system, so the ages must be relative to real time for the export to be the
        // newest.
        const auto when = system_clock::to_time_t(system_clock::now()) - age_hours * 3600;
        utimbuf times{when, when};
        ::utime((exports + "/" + name).c_str(), &times);
    };
    old_file("log_notas.csv", 100);                   // a user's file: never counted or deleted
    old_file("log_20240101_000000_000000.CSV", 90);   // the oldest own name (extension in any case)
    old_file("otro_20240101_000000_000000.csv", 95);  // another base
    // Eight more own files, aged 79 down to 72 hours, all younger than the .CSV one at 90.
    // Together they make 9 before the run.
    for (int i = 1; i <= 8; ++i) old_file("log_202402" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "_000000_000000.csv", 80 - i);
    old_file("log_20240201_000000_000000.xlsx", 99);  // another format
    // The run brings the own files to 10, equal to the limit, and that is already enough for one
    // to be deleted.
    configure({profile({{"write_mode", "NEW_FILE_EACH_RUN"}, {"folder_limit", 10}})});
    ASSERT_TRUE(manager->trigger("P1", {}, "ACTION").has_value());  // the tenth own file
    const auto left = files_in(exports);
    EXPECT_EQ(std::count(left.begin(), left.end(), "log_20240101_000000_000000.CSV"), 0);
    // The first three are older than the deleted file but don't match the export's base, stamp
    // pattern or format, so age must not count against them. The last two are the next oldest own
    // file and the new export.
    for (const char* kept : {"log_notas.csv", "otro_20240101_000000_000000.csv", "log_20240201_000000_000000.xlsx",
                             "log_20240201_000000_000000.csv", "log_20240501_123005_123456.csv"})
        EXPECT_EQ(std::count(left.begin(), left.end(), kept), 1) << kept;
    // 12 files before the run, plus 1 export, minus 1 deletion.
    EXPECT_EQ(left.size(), 12u);
}

// Drives the schedule through tick and the manual clock. The expected number of exported signals
// rises only when a run was due.
TEST_F(ExportManagerTest, IntervalProfilesRunWhenDueAndAfterConfigure) {
    configure({profile({{"trigger", "INTERVAL"}, {"interval_seconds", 30}, {"source", "TAG_SAMPLES"}})});
    test::SignalRecorder<QString, QString> done(manager.get(), &ExportManager::exported);
    manager->tick();
    EXPECT_EQ(done.count(), 0u);  // not started
    manager->start();
    // One second short of the interval: start makes the first run wait a full interval instead of
    // running at once.
    advance(std::chrono::seconds(29));
    manager->tick();
    EXPECT_EQ(done.count(), 0u);
    // At exactly 30 seconds the run is due, so the limit is inclusive.
    advance(std::chrono::seconds(1));
    manager->tick();
    EXPECT_EQ(done.count(), 1u);
    // A second tick at the same moment must do nothing, because the run has moved the due time on.
    manager->tick();
    EXPECT_EQ(done.count(), 1u);
    // Configuring a started manager makes the interval profile due at once: the count goes from 1
    // to 2 although the clock has not moved.
    manager->configure(Json::array({profile({{"trigger", "INTERVAL"}, {"interval_seconds", 30}, {"source", "TAG_SAMPLES"}})}));
    manager->tick();
    EXPECT_EQ(done.count(), 2u);
    manager->stop();
    // Twice the interval passes, so a run would be due if the manager were still started.
    advance(std::chrono::seconds(60));
    manager->tick();
    EXPECT_EQ(done.count(), 2u);
    EXPECT_TRUE(manager->trigger("P1", {}, "ACTION").has_value());  // on demand while stopped
}

// Separates two reactions to a tag notification: the TAG_CHANGES source logs only a value that
// differs from the remembered one, while the TAG_CHANGE trigger runs on each notification of its
// tag, even with an equal value.
TEST_F(ExportManagerTest, TagChangesLogNewValuesAndTheTriggerTagRunsOnEveryNotification) {
    // Removes the fixture's manager. N is then added and emptied before the new manager is built,
    // so its first 0.0 has no earlier value to be equal to.
    manager.reset();
    tags.add("N", "", "REAL", "SIM", 0.0);
    tags.meta("N")["value"] = nullptr;  // a tag without a value
    ExportManager fresh(project, tags, &storage, &audit);
    // CH writes to the default log.csv and TR to trigger.csv. TR has deduplication off; otherwise
    // its second run would leave out the unchanged rows of A, C and N and the count of 8 would not
    // be reached.
    fresh.configure(Json::array({profile({{"profile_id", "CH"}, {"source", "TAG_CHANGES"}, {"tags", {"A", "N"}}}),
                                 profile({{"profile_id", "TR"}, {"trigger", "TAG_CHANGE"}, {"trigger_tag", "B"},
                                          {"filename", "trigger"}, {"deduplicate", false}})}));
    tags.apply_driver_update("A", 21.0, "GOOD", "t1");  // stopped: remembered, not logged
    EXPECT_FALSE(fs::exists(exports + "/log.csv"));
    fresh.start();
    test::SignalRecorder<QString, QString> done(&fresh, &ExportManager::exported);
    tags.apply_driver_update("A", 21, "GOOD", "t2");    // 21 equals 21.0: skipped
    tags.apply_driver_update("A", 22.5, "GOOD", "t3");  // logged
    tags.apply_driver_update("N", 0.0, "GOOD", "t4");   // first notification of N: logged
    tags.apply_driver_update("C", "x", "GOOD", "t5");   // not selected
    tags.apply_driver_update("B", 5, "GOOD", "t6");     // trigger tag, equal value: still runs
    tags.apply_driver_update("B", 5, "GOOD", "t7");
    const auto rows = read_csv_file(exports + "/log.csv", ";");
    // One row for A at t3 and one for N at t4; the other updates are equal, not selected or came
    // before the start.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(keys_of(rows[0]), (std::vector<std::string>{"Timestamp", "Tag", "OldValue", "NewValue", "Quality",
                                                          "Driver", "Device", "Address", "Description"}));
    EXPECT_EQ(rows[0]["Timestamp"], "t3");
    EXPECT_EQ(rows[0]["OldValue"], "21.0");
    EXPECT_EQ(rows[0]["NewValue"], "22.5");
    EXPECT_EQ(rows[0]["Address"], "DB1.DBD0");
    EXPECT_EQ(rows[0]["Description"], "Temperatura");
    EXPECT_EQ(rows[1]["Tag"], "N");
    // A missing old value is written as an empty field, not as 0 or "null".
    EXPECT_EQ(rows[1]["OldValue"], "");
    EXPECT_EQ(read_csv_file(exports + "/trigger.csv", ";").size(), 8u);  // two runs of four tags
    // Two runs of CH (t3 and t4) and two of TR (t6 and t7).
    EXPECT_EQ(done.count(), 4u);

    // Built with automatic runs off: nothing on changes, trigger still works.
    ExportManager manual(project, tags, &storage, &audit, false);
    manual.configure(Json::array({profile({{"profile_id", "TR"}, {"trigger", "TAG_CHANGE"}, {"trigger_tag", "B"},
                                           {"filename", "manual"}})}));
    manual.start();
    // The other manager is still started and also reacts to B, writing trigger.csv. That is why
    // this one has a file name of its own to check.
    tags.apply_driver_update("B", 7, "GOOD", "t8");
    EXPECT_FALSE(fs::exists(exports + "/manual.csv"));
    EXPECT_TRUE(manual.trigger("TR", {}, "ACTION").has_value());
}

// Covers the two ways an event leads to an export: as the source, where the event itself becomes
// the row, and as the trigger, where the event starts a run over another source.
TEST_F(ExportManagerTest, AlarmAndAuditEventsBecomeRowsWithTheirColumns) {
    AlarmEngine alarms(tags);
    manager->set_alarm_engine(&alarms);
    manager->set_alarm_engine(&alarms);  // again: still one connection
    // AL and AU keep the default ACTION trigger and still run on events because their source is an
    // event source. AE is the reverse: the alarm starts it, but its rows are the current tags.
    configure({profile({{"profile_id", "AL"}, {"source", "ALARM_EVENTS"}, {"filename", "alarms"}, {"tags", {"A"}}}),
               profile({{"profile_id", "AE"}, {"trigger", "ALARM_EVENT"}, {"filename", "on_alarm"}, {"deduplicate", false}}),
               profile({{"profile_id", "AU"}, {"source", "AUDIT_EVENTS"}, {"filename", "audit"}})});
    manager->start();
    const Json event = {{"alarm_id", "ALM_1"}, {"event_type", "ACTIVE"}, {"ts_iso", "2024-05-01T12:00:00+00:00"},
                        {"name", "Alta"}, {"tag", "A"}, {"priority", "HIGH"}, {"info", "i"}, {"area", "Z1"},
                        {"group", "G"}, {"message", "Temperatura alta"}, {"state", "ACTIVE_UNACK"},
                        {"value", 99.5}, {"quality", "GOOD"}, {"user_name", "SYSTEM"}};
    // Emitting the signal directly avoids setting up an alarm definition. The files are read right
    // afterwards, so the exports must have run within the emit.
    Q_EMIT alarms.event_added(event);
    Json other = event;
    other["tag"] = "B";
    Q_EMIT alarms.event_added(other);  // not selected by AL; runs AE again
    const auto alarm_rows = read_csv_file(exports + "/alarms.csv", ";");
    ASSERT_EQ(alarm_rows.size(), 1u);
    EXPECT_EQ(keys_of(alarm_rows[0]),
              (std::vector<std::string>{"Timestamp", "Event", "Priority", "Name", "Group", "Area", "Tag", "Value",
                                        "Quality", "Message", "Info", "State", "OccurrenceCount", "User", "AlarmID"}));
    // The event carries no occurrence count, so the column gets the default 0 instead of being
    // left out.
    EXPECT_EQ(alarm_rows[0]["OccurrenceCount"], "0");
    EXPECT_EQ(alarm_rows[0]["Value"], "99.5");
    // Two alarms with three tag rows each. A doubled connection would give 12, because AE doesn't
    // deduplicate and so can't hide the extra runs.
    EXPECT_EQ(read_csv_file(exports + "/on_alarm.csv", ";").size(), 6u);

    // Each audited operator action adds one row; the exports' own records add none.
    AuditAction action;
    action.action_type = "SET_BIT";
    action.tag = "A";
    action.new_value = 1;
    ASSERT_TRUE(audit.record_action(action));
    // The same action object is used again, so tag and value carry over; only the type and the
    // success flag change, and the flag turns the result into ERROR.
    action.action_type = "WRITE_VALUE";
    action.success = false;
    ASSERT_TRUE(audit.record_action(action));
    const auto audit_rows = read_csv_file(exports + "/audit.csv", ";");
    // Each export writes an audit record itself, so logging those records too would start another
    // export, and so on without end. Two rows for two actions show that they are left out.
    ASSERT_EQ(audit_rows.size(), 2u);
    EXPECT_EQ(keys_of(audit_rows[0]),
              (std::vector<std::string>{"Timestamp", "User", "Action", "Description", "Object", "Screen", "Tag",
                                        "OldValue", "NewValue", "Result", "EventUUID", "SessionID", "Source",
                                        "Category"}));
    EXPECT_EQ(audit_rows[0]["Action"], "SET_BIT");
    EXPECT_EQ(audit_rows[0]["Result"], "OK");
    EXPECT_EQ(audit_rows[1]["Result"], "ERROR");
    // Confirms that the export records do exist in the trail, so their absence from audit.csv is a
    // result of filtering.
    EXPECT_FALSE(audit.query(50, Json{{"action_type", "DATABASE_EXPORT"}}).empty());

    // AUDIT_TRAIL_LOCAL on demand gives the trail's export rows.
    configure({profile({{"profile_id", "AT"}, {"source", "AUDIT_TRAIL_LOCAL"}, {"filename", "trail"}})});
    ASSERT_TRUE(manager->trigger("AT", {}, "MANUAL").has_value());
    // Rows read from the trail have 17 columns, unlike the 14 of the live audit events above.
    EXPECT_EQ(keys_of(read_csv_file(exports + "/trail.csv", ";").at(0)).size(), 17u);
}

// The chooser is foreign code called in the middle of a run. Whatever it does, trigger must return
// normally and leave the profile usable for the next run.
TEST_F(ExportManagerTest, ChooserFailuresAndReentryAreReportedNotRaised) {
    configure({profile({{"destination", "ASK_RUNTIME"}})});
    test::SignalRecorder<QString, QString> failed(manager.get(), &ExportManager::export_failed);
    // The text of the exception is expected unchanged as the text of the failure.
    const auto throwing = [](const Json&, const std::string&) -> std::string { throw IoError("disco roto"); };
    EXPECT_FALSE(manager->trigger("P1", throwing, "MANUAL").has_value());
    ASSERT_EQ(failed.count(), 1u);
    EXPECT_EQ(std::get<1>(failed.at(0)).toStdString(), "disco roto");

    // A chooser whose nested loop runs the same profile again: the inner run is refused.
    std::optional<std::string> inner = std::string("not run");
    const auto reentrant = [&](const Json&, const std::string&) {
        inner = manager->trigger("P1", [&](const Json&, const std::string&) { return root.file("in.csv"); }, "ACTION");
        return root.file("outer.csv");
    };
    // Succeeds only if the run that threw has also cleared its "in progress" mark; otherwise this
    // outer run would be refused as well.
    EXPECT_EQ(manager->trigger("P1", reentrant, "MANUAL").value_or(""), root.file("outer.csv"));
    // inner started out as "not run", so an empty value proves that the nested trigger was called
    // and refused.
    EXPECT_FALSE(inner.has_value());
    EXPECT_EQ(std::get<1>(failed.at(1)).toStdString(), "La exportación 'Log' ya está en curso.");
    // The refusal comes before any output, so the path offered by the inner chooser is not
    // created.
    EXPECT_FALSE(fs::exists(root.file("in.csv")));
    EXPECT_EQ(manager->last_errors().count("P1"), 0u);  // the outer run succeeded
}

// Fills the disk by a file size limit (SIGXFSZ ignored: writes fail with EFBIG).
class FileSizeLimit {
public:
    // Limits the size of files written by the whole process, not of one file, so the object should
    // live just as long as the write under test.
    explicit FileSizeLimit(rlim_t bytes) {
        // Must come before the limit is set: the default action of this signal ends the process,
        // and the test run with it.
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        // Lowers the soft limit and leaves the hard one alone, because a process without
        // privileges can raise the soft limit again but not the hard one.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the steps in reverse: the limit is lifted before the signal gets its old handler
    // back, so no write in between can end the process.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previous_handler_);
    }
private:
    rlimit previous_{};
    void (*previous_handler_)(int) = nullptr;
};

// Writes a good file, repeats the run with too little room and compares the bytes, for append and
// replace in both formats.
TEST_F(ExportManagerTest, FullDiskDuringAWriteLeavesTheOldFileByteIdentical) {
    ExportManager plain(project, tags, &storage, nullptr);  // no audit: the database stays out of it
    std::vector<Json> batch;
    // The counter makes each timestamp and tag different, so deduplication removes nothing. The
    // text doesn't have to be a valid time.
    for (int i = 0; i < 2000; ++i)
        batch.push_back({{"Timestamp", "2024-05-01T10:" + std::to_string(10000 + i)}, {"Tag", "T" + std::to_string(i)},
                         {"Value", i * 1.5}});
    std::vector<Json> more;
    // Other hours and tags than in the first batch, so all 2000 rows are new and an append really
    // has to write them.
    for (int i = 0; i < 2000; ++i)
        more.push_back({{"Timestamp", "2024-05-01T11:" + std::to_string(10000 + i)}, {"Tag", "U" + std::to_string(i)},
                        {"Value", i}});
    struct Case {
        const char* name;
        Json profile;
        std::string file;
    };
    const std::vector<Case> cases = {
        {"csv append", profile(), "log.csv"},
        {"csv snapshot", profile({{"write_mode", "SNAPSHOT_REPLACE"}}), "log.csv"},
        {"xlsx append", profile({{"format", "XLSX"}}), "log.xlsx"},
        {"xlsx snapshot", profile({{"format", "XLSX"}, {"write_mode", "SNAPSHOT_REPLACE"}}), "log.xlsx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(exports);
        plain.configure(Json::array({c.profile}));
        ASSERT_TRUE(plain.trigger("P1", {}, "ACTION", batch).has_value());
        const std::string path = exports + "/" + c.file;
        const std::string before = bytes_of(path);
        // Created after the first, successful run and before the limit, so it records just the
        // failure.
        test::SignalRecorder<QString, QString> failed(&plain, &ExportManager::export_failed);
        {
            // A CSV append gets 4 KiB before the limit (cut back after a partial write);
            // rewrites need more room than the old file had.
            const std::string name = c.name;
            // The 2000 new CSV rows take at least about 26 bytes each, some 52000 bytes, so 4096
            // extra bytes run out in mid-append. An XLSX append holds twice the rows and outgrows
            // the old size. A snapshot is about as large as the old file, so half of that size
            // stops it.
            FileSizeLimit limit(name == "csv append" ? before.size() + 4096
                                : name == "xlsx append" ? before.size() : before.size() / 2);
            EXPECT_FALSE(plain.trigger("P1", {}, "ACTION", more).has_value());
        }
        ASSERT_EQ(failed.count(), 1u);
        const std::string message = std::get<1>(failed.at(0)).toStdString();
        // Either text is accepted: the system's message for EFBIG, or the writer's own text about
        // an incomplete file, depending on where the write stopped.
        EXPECT_TRUE(message.find("File too large") != std::string::npos ||
                    message.find("quedó incompleto") != std::string::npos) << message;
        EXPECT_EQ(bytes_of(path), before);
        // Lists the folder as well as the bytes, because a rewrite that fails could leave its
        // temporary file beside an intact log.
        EXPECT_EQ(files_in(exports), std::vector<std::string>{c.file});  // no temporary left
        // With room again the same run succeeds.
        EXPECT_TRUE(plain.trigger("P1", {}, "ACTION", more).has_value());
    }
}

// Runs one profile twice: first with no Excel connection, where the file is written, then with the
// same path open in an in-memory workbook, where the cells are updated instead.
TEST_F(ExportManagerTest, LiveTableProfilesUpdateAnOpenWorkbookOrRewriteTheFile) {
    configure({profile({{"format", "XLSX"}, {"write_mode", "LIVE_TABLE"}, {"filename", "live"},
                        {"sheet_name", "Vivo"}})});
    ASSERT_TRUE(manager->trigger("P1", {}, "MANUAL").has_value()) << manager->last_errors().at("P1");
    const std::string path = exports + "/live.xlsx";
    EXPECT_EQ(read_xlsx_rows(path, "Vivo").size(), 3u);

    MemoryExcelAutomation excel;
    // Opened under the export's own target path, which is how the run can find that this workbook
    // is already open.
    const std::size_t book = excel.open_workbook(path, {"Vivo"});
    // Cells are addressed by row and column, starting at 1. The sheet begins with two headings and
    // the tag A, so the run has to extend a table that is partly filled.
    excel.sheet(book, "Vivo").cells = {{{1, 1}, "Timestamp"}, {{1, 2}, "Tag"}, {{2, 2}, "A"}};
    manager->set_excel_automation(&excel);
    const std::string before = bytes_of(path);
    ASSERT_TRUE(manager->trigger("P1", {}, "MANUAL").has_value()) << manager->last_errors().at("P1");
    EXPECT_EQ(excel.books[book].saves, 1);
    // Row 1 is the header and A, B and C follow in rows 2 to 4, so the third tag ends up in row 4
    // of the Tag column.
    EXPECT_EQ(excel.cell(book, "Vivo", 4, 2), "C");
    // The file on disk stays as it was: with the workbook open, the change goes through Excel and
    // its save, not through the file writer.
    EXPECT_EQ(bytes_of(path), before);
}

}  // namespace
}  // namespace orva
