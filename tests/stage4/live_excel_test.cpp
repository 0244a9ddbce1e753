// Live Excel tables on both roads:
// - file road: one line per key in first-seen order, updates in place, a repeated key in
//   the file keeps its first place with its last values, new columns appended, guarded
//   texts, the table and sheet read back (also by openpyxl), the failure texts;
// - open-workbook road on the in-memory Excel (workbook open under another letter case):
//   a new key grows the table, known keys change only their cells, one save, the disk file
//   untouched; a fault at the third cell write fails the call with two cells written,
//   unsaved and no rewrite; a failing table step is ignored; Excel running without the
//   workbook, an unreadable workbook name and the null automation all rewrite the file.
#include "stage4/live_excel.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>

#include <filesystem>

#include "core/base/atomic_file.h"
#include "core/base/errors.h"
#include "core/base/strings.h"
#include "platform/excel/excel_automation.h"
#include "stage4/tabular_writers.h"
#include "stage4/xlsx_reader.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

namespace fs = std::filesystem;

// Checks write_live_xlsx by writing small row sets and comparing what is left afterwards. On the
// file road each result is read back through the workbook reader, and one test also asks openpyxl
// about the table and its styling. On the other road a MemoryExcelAutomation plays an Excel that
// already has the workbook open, and the fixture keeps the bytes of the disk file to prove that
// they do not change. The last test takes that automation away in several ways and expects the
// call to fall back to the file.
Json tag_row(const std::string& tag, const Json& value) {
    return Json{{"Timestamp", "2024-05-01T10:00:00+00:00"}, {"Tag", tag}, {"Value", value}, {"Quality", "GOOD"}};
}

// The first row returned is the header, so a sheet with three keys has four rows.
std::vector<std::vector<Json>> sheet_rows(const std::string& path, const std::string& title = "ORVA Live") {
    return read_xlsx_sheet(path, title).rows;
}

// A file that is gone reads as a marker text, so comparing it with saved bytes fails plainly
// instead of throwing.
std::string bytes_of(const std::string& path) { return read_file_bytes(path).value_or("<missing>"); }

TEST(LiveExcelFile, KeepsOneLinePerKeyInFirstSeenOrderAndAppendsNewColumns) {
    test::TempDir dir;
    const std::string path = dir.file("sub/live.xlsx");
    write_live_xlsx(path, {tag_row("B", 1), tag_row("A", 2.5)});
    Json changed = tag_row("A", 3);
    changed["Description"] = "nueva";
    // The new key C is passed before the known key A, yet the sheet must read B, A, C: known keys
    // keep their line and new ones go to the end.
    write_live_xlsx(path, {tag_row("C", "=1+1"), changed});
    const auto rows = sheet_rows(path);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], (std::vector<Json>{"Timestamp", "Tag", "Value", "Quality", "Description"}));
    EXPECT_EQ(rows[1][1], "B");
    EXPECT_EQ(rows[2][1], "A");
    EXPECT_EQ(rows[2][2], 3);
    EXPECT_EQ(rows[2][4], "nueva");
    EXPECT_EQ(rows[3][1], "C");
    // The leading apostrophe keeps the text from being taken as a formula.
    EXPECT_EQ(rows[3][2], "'=1+1");
    EXPECT_EQ(xlsx_sheet_titles(path), std::vector<std::string>{"ORVA Live"});

    // The checks above have already run by this point, so a machine without openpyxl loses just
    // the look at the table and its style.
    if (!fs::exists("/usr/bin/python3") || QProcess::execute("/usr/bin/python3", {"-c", "import openpyxl"}) != 0)
        GTEST_SKIP() << "python3-openpyxl is not installed";
    QProcess python;
    python.start("/usr/bin/python3",
                 {"-c",
                  "import sys, openpyxl\n"
                  "ws = openpyxl.load_workbook(sys.argv[1])['ORVA Live']\n"
                  "t = ws.tables['ORVA_Live_Table']\n"
                  "s = t.tableStyleInfo\n"
                  "h = ws['A1']\n"
                  "print(t.ref, s.name, s.showRowStripes, s.showColumnStripes, ws.freeze_panes, h.font.b,"
                  " h.fill.fgColor.rgb[-6:], h.alignment.horizontal)\n",
                  QString::fromStdString(path)});
    ASSERT_TRUE(python.waitForFinished(30000));
    // A1:E4 is five columns, the fifth being Description, by a header and three keys. The script
    // cuts the fill colour to its last six digits, so a leading alpha part does not matter.
    EXPECT_EQ(python.readAllStandardOutput().trimmed().toStdString(),
              "A1:E4 TableStyleMedium2 True False A2 True 1F4E78 center");
}

TEST(LiveExcelFile, ARepeatedKeyKeepsItsFirstPlaceWithTheValuesOfItsLastLine) {
    test::TempDir dir;
    const std::string path = dir.file("live.xlsx");
    // Uses the other writer to get a file in which A stands twice and one key is blank, as the
    // setup for the live update that follows.
    write_pretty_xlsx(path, {tag_row("A", 1), tag_row("B", 2), tag_row("A", 9), tag_row(" ", 0)}, "Vivo");
    write_live_xlsx(path, {tag_row("C", 3)}, "Vivo");
    const auto rows = sheet_rows(path, "Vivo");
    // Five lines would be wrong: the second A merges into the first, the blank key is left out and
    // C is added, which makes a header and three rows.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1][1], "A");
    EXPECT_EQ(rows[1][2], 9);
    EXPECT_EQ(rows[2][1], "B");
    EXPECT_EQ(rows[3][1], "C");
}

TEST(LiveExcelFile, EmptyAndRepeatedHeadersAreMadeUniqueAndTheKeyMayBeNameOrAddress) {
    test::TempDir dir;
    const std::string path = dir.file("live.xlsx");
    write_live_xlsx(path, {Json{{"Name", "Motor"}, {"", 1}, {"value", 2}, {"Value", 3}},
                           Json{{"Address", "DB1.DBX0.0"}, {"Value", 4}}});
    const auto rows = sheet_rows(path);
    ASSERT_EQ(rows.size(), 3u);
    // The empty header in second place becomes Column2. Value clashes with value because letter
    // case is ignored, so it becomes Value2. Address comes from the second row and goes to the
    // end.
    EXPECT_EQ(rows[0], (std::vector<Json>{"Name", "Column2", "value", "Value2", "Address"}));
}

TEST(LiveExcelFile, FailuresHaveTheirTexts) {
    test::TempDir dir;
    const std::string path = dir.file("live.xlsx");
    struct Case {
        const char* name;
        std::vector<Json> rows;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no rows", {}, "No hay datos para actualizar la tabla viva."},
        {"row without key", {tag_row("A", 1), Json{{"Value", 1}, {"Tag", "  "}}},
         "Tabla viva requiere una columna Tag/Name/Address para identificar cada fila."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            write_live_xlsx(path, c.rows);
            // Reached when the call does not throw; without it a missing error would pass
            // unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        // In the second case the first row is valid, so this shows that all rows are checked
        // before anything is written.
        EXPECT_FALSE(fs::exists(path));
    }
    // A damaged file is reported with the reader's text and left as it was.
    atomic_write_file(path, "not a workbook");
    EXPECT_THROW(write_live_xlsx(path, {tag_row("A", 1)}), IoError);
    EXPECT_EQ(bytes_of(path), "not a workbook");
}

// Sets up the same table twice, on disk and in the in-memory Excel. The two are filled separately,
// so a change in one cannot be mistaken for a change in the other.
class LiveExcelOpenWorkbook : public ::testing::Test {
protected:
    LiveExcelOpenWorkbook() {
        path = dir.file("Planta/live.xlsx");
        write_live_xlsx(path, {tag_row("A", 1), tag_row("B", 2)});
        disk = bytes_of(path);
        // Excel reports the name in its own letter case.
        book = excel.open_workbook(u8(qs(path).toUpper()), {"Otra", "ORVA Live"});
        auto& cells = excel.sheet(book, "ORVA Live").cells;
        const std::vector<const char*> header = {"Timestamp", "Tag", "Value", "Quality"};
        // Cells are numbered from 1 for rows and columns, hence c + 1.
        for (int c = 0; c < 4; ++c) cells[{1, c + 1}] = header[static_cast<std::size_t>(c)];
        // The spaces are deliberate: the key A must still find this line and not open a new one.
        cells[{2, 2}] = " A ";
        cells[{2, 3}] = 1;
        cells[{3, 2}] = "B";
        cells[{3, 3}] = 2;
        // The name and style differ from the writer's own, so the tests can tell what is kept from
        // what is replaced.
        excel.sheet(book, "ORVA Live").tables.push_back({"A1:D3", "Mine", "TableStyleLight1"});
    }
    Json cell(int row, int col) const { return excel.cell(book, "ORVA Live", row, col); }

    test::TempDir dir;
    std::string path;
    std::string disk;
    MemoryExcelAutomation excel;
    std::size_t book = 0;
};

TEST_F(LiveExcelOpenWorkbook, ANewKeyGrowsTheTableWithOneSaveAndTheDiskUntouched) {
    Json changed = tag_row("A", 7);
    changed["Description"] = "=peligro";
    EXPECT_EQ(write_live_xlsx(path, {changed, tag_row("C", 3)}, "ORVA Live", &excel), path);
    EXPECT_EQ(cell(1, 5), "Description");
    EXPECT_EQ(cell(2, 3), 7);
    EXPECT_EQ(cell(2, 5), "'=peligro");
    EXPECT_EQ(cell(3, 3), 2);  // B untouched
    EXPECT_EQ(cell(4, 2), "C");
    EXPECT_EQ(cell(4, 3), 3);
    const auto& table = excel.sheet(book, "ORVA Live").tables.front();
    // The table grows from A1:D3 by one column for Description and one line for C. Its name is
    // kept while its style is replaced.
    EXPECT_EQ(table.ref, "A1:E4");
    EXPECT_EQ(table.name, "Mine");
    EXPECT_EQ(table.style, "TableStyleMedium2");
    EXPECT_EQ(excel.books[book].saves, 1);
    // The session has to be closed again when the call ends, here after success and below after a
    // fault.
    EXPECT_EQ(excel.sessions_open, 0);
    EXPECT_EQ(bytes_of(path), disk);
}

TEST_F(LiveExcelOpenWorkbook, AFaultAtTheThirdCellFailsTheCallUnsavedWithoutARewrite) {
    excel.fail_set_cell_at = 3;
    try {
        write_live_xlsx(path, {tag_row("C", 3), tag_row("D", 4)}, "ORVA Live", &excel);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Excel rechazó la escritura de la celda.");
    }
    // Exactly three calls means that nothing was written or tried again after the refusal.
    EXPECT_EQ(excel.set_cell_calls, 3);
    EXPECT_EQ(cell(4, 1), "2024-05-01T10:00:00+00:00");  // the two written cells stay
    EXPECT_EQ(cell(4, 2), "C");
    EXPECT_TRUE(cell(4, 3).is_null());
    EXPECT_EQ(excel.books[book].saves, 0);
    EXPECT_EQ(excel.sessions_open, 0);
    // The fault must not lead to the file road, since the workbook is still open with two unsaved
    // cells.
    EXPECT_EQ(bytes_of(path), disk);
}

TEST_F(LiveExcelOpenWorkbook, KeyAndTableRulesOfTheOpenWorkbook) {
    // A failing table step is ignored; the values are saved.
    excel.fail_table_step = true;
    write_live_xlsx(path, {tag_row("C", 3)}, "ORVA Live", &excel);
    EXPECT_EQ(excel.books[book].saves, 1);
    excel.fail_table_step = false;

    // Without a table one is added over the used lines.
    excel.sheet(book, "ORVA Live").tables.clear();
    write_live_xlsx(path, {tag_row("A", 5)}, "ORVA Live", &excel);
    ASSERT_EQ(excel.sheet(book, "ORVA Live").tables.size(), 1u);
    EXPECT_EQ(excel.sheet(book, "ORVA Live").tables[0].ref, "A1:D4");
    EXPECT_EQ(excel.sheet(book, "ORVA Live").tables[0].name, "ORVA_Live_Table");

    struct Case {
        const char* name;
        std::vector<Json> rows;
        std::string sheet;
        std::string message;
    };
    // The second row has no key either, but the error names the missing column, so that check
    // comes before the one on the rows.
    const std::vector<Case> cases = {
        {"row without key", {tag_row("", 1)}, "ORVA Live", "Tabla viva requiere Tag/Name/Address."},
        // The active sheet ("Otra") has no key column.
        {"no key column", {Json{{"Value", 1}}}, "Falta", "Tabla viva sin columna clave Tag/Name/Address."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier parts of the test have saved already, so the count is compared with its value
        // just before the call.
        const int saves = excel.books[book].saves;
        try {
            write_live_xlsx(path, c.rows, c.sheet, &excel);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        EXPECT_EQ(excel.books[book].saves, saves);
        EXPECT_EQ(bytes_of(path), disk);
    }
}

TEST_F(LiveExcelOpenWorkbook, WithoutTheOpenWorkbookTheFileIsRewritten) {
    struct Case {
        const char* name;
        std::function<void(MemoryExcelAutomation&)> setup;
    };
    const std::vector<Case> cases = {
        {"excel not running", [](MemoryExcelAutomation& e) { e.running = false; }},
        {"workbook closed", [](MemoryExcelAutomation& e) { e.books.clear(); }},
        {"name unreadable", [](MemoryExcelAutomation& e) { e.books[0].name_unreadable = true; }},
    };
    // The file starts with A and B. Adding K3 gives a header and three keys, which is 4 rows or
    // next + 1, and the file goes on growing through the cases.
    int next = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy per case keeps one setup from leaking into the next and starts the call counters
        // from the untouched fixture.
        MemoryExcelAutomation fresh = excel;
        c.setup(fresh);
        const std::string key = "K" + std::to_string(next);
        write_live_xlsx(path, {tag_row(key, next)}, "ORVA Live", &fresh);
        const auto rows = sheet_rows(path);
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(next + 1));
        EXPECT_EQ(rows.back()[1], key);
        // The decision for the file road must come before any cell of the open workbook is
        // touched.
        EXPECT_EQ(fresh.set_cell_calls, 0);
        EXPECT_EQ(fresh.sessions_open, 0);
        ++next;
    }
    // An automation object that offers no Excel at all must give the same result as passing none.
    NullExcelAutomation none;
    write_live_xlsx(path, {tag_row("N", 0)}, "ORVA Live", &none);
    EXPECT_EQ(sheet_rows(path).back()[1], "N");
}

}  // namespace
}  // namespace orva
