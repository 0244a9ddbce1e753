// XLSX reader: reads back what the writer wrote (both forms, gaps, types), a committed
// workbook laid out as Excel saves it (shared strings with rich-text runs, cached formula
// results, booleans, errors, inline strings, a gap row, the active second sheet), picks a
// sheet by title else the active one, builds export rows, and raises on damaged files.
#include "stage4/xlsx_reader.h"

#include <gtest/gtest.h>

#include "core/base/atomic_file.h"
#include "core/base/errors.h"
#include "stage4/tabular_writers.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

const std::string kFixture = std::string(ORVA_SOURCE_ROOT) + "/tests/stage4/data/excel_saved.xlsx";

TEST(XlsxReader, ReadsWhatTheWriterWrote) {
    test::TempDir dir;
    for (bool pretty : {true, false}) {
        SCOPED_TRACE(pretty);
        const std::string path = dir.file(pretty ? "p.xlsx" : "q.xlsx");
        write_pretty_xlsx(path,
                          {{{"Tag", "Línea 3"}, {"Value", 5}, {"Real", 2.5}, {"On", true}},
                           {{"Tag", "=x"}, {"Off", false}, {"Empty", nullptr}}},
                          "Datos", pretty);
        const XlsxSheet sheet = read_xlsx_sheet(path, "Datos");
        EXPECT_EQ(sheet.title, "Datos");
        ASSERT_EQ(sheet.rows.size(), 3u);
        EXPECT_EQ(sheet.rows[0], (std::vector<Json>{"Tag", "Value", "Real", "On", "Off", "Empty"}));
        EXPECT_EQ(sheet.rows[1], (std::vector<Json>{"Línea 3", 5, 2.5, true}));
        EXPECT_EQ(sheet.rows[2], (std::vector<Json>{"'=x", nullptr, nullptr, nullptr, false}));

        const auto rows = read_xlsx_rows(path, "Datos");
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0], (Json{{"Tag", "Línea 3"}, {"Value", 5}, {"Real", 2.5}, {"On", true},
                                 {"Off", ""}, {"Empty", ""}}));
        EXPECT_EQ(rows[1]["Value"], nullptr);  // a gap inside the row
        EXPECT_EQ(rows[1]["Empty"], "");       // beyond the row's last cell
    }
}

TEST(XlsxReader, ExcelSavedFixture) {
    EXPECT_EQ(xlsx_sheet_titles(kFixture), (std::vector<std::string>{"Resumen", "ORVA Log"}));
    const XlsxSheet active = read_xlsx_sheet(kFixture);
    EXPECT_EQ(active.title, "ORVA Log");
    ASSERT_EQ(active.rows.size(), 5u);
    EXPECT_EQ(active.rows[1], (std::vector<Json>{"Motor.RPM", 12.5, nullptr, true}));
    EXPECT_TRUE(active.rows[2].empty());
    EXPECT_EQ(active.rows[3][0], "Línea 3");
    EXPECT_EQ(active.rows[3][1], 25);    // cached formula number
    EXPECT_EQ(active.rows[3][2], "xy");  // cached formula text
    EXPECT_EQ(active.rows[3][3], "#DIV/0!");
    EXPECT_EQ(active.rows[4][0], "inline & <more>");
    EXPECT_EQ(read_xlsx_sheet(kFixture, "Resumen").rows, (std::vector<std::vector<Json>>{{"resumen"}}));
    EXPECT_EQ(read_xlsx_sheet(kFixture, "Otra").title, "ORVA Log");

    const auto rows = read_xlsx_rows(kFixture, "ORVA: Log");  // sanitised title: "ORVA_ Log"
    ASSERT_EQ(rows.size(), 3u);                                // the empty row is skipped
    EXPECT_EQ(rows[0], (Json{{"Tag", "Motor.RPM"}, {"Value", 12.5}, {"", nullptr}, {"Status", true}}));
    EXPECT_EQ(rows[2], (Json{{"Tag", "inline & <more>"}, {"Value", ""}, {"", ""}, {"Status", ""}}));
}

TEST(XlsxReader, DamagedFilesRaise) {
    test::TempDir dir;
    write_pretty_xlsx(dir.file("good.xlsx"), {{{"a", 1}}});
    const std::string good = read_file_bytes(dir.file("good.xlsx")).value();
    struct Case { std::string name, bytes; };
    const Case cases[] = {
        {"text.xlsx", "not a workbook"},
        {"empty.xlsx", ""},
        {"cut.xlsx", good.substr(0, good.size() / 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        atomic_write_file(dir.file(c.name), c.bytes);
        try {
            read_xlsx_sheet(dir.file(c.name));
            ADD_FAILURE() << "no error";
        } catch (const IoError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("No se puede leer '" + c.name + "'", 0), 0u) << e.what();
        }
    }
    EXPECT_THROW(read_xlsx_sheet(dir.file("missing.xlsx")), IoError);
}

}  // namespace
}  // namespace orva
