// Tabular writers and readers: the row rules (columns, signature, ordering, de-duplication,
// formula guard, sheet titles), the CSV bytes and their reading back, the styled and plain
// workbooks checked in the package XML and by an independent reader (openpyxl), header
// names a table accepts, non-finite numbers and long texts, refusal of empty lists,
// permission failures that leave the old file, and the extension rule of export_rows_once.
#include "stage4/tabular_writers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/base/atomic_file.h"
#include "core/base/errors.h"
#include "stage4/xlsx_reader.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

namespace fs = std::filesystem;

// A file that can't be read gives "<missing>", so a comparison on it fails with readable text
// instead of touching an empty optional.
std::string slurp(const std::string& path) { return read_file_bytes(path).value_or("<missing>"); }

// Output of a shell command (stdout), or nullopt when it failed.
std::optional<std::string> run(const std::string& command) {
    // The shell's stderr is not captured; it goes to the test's own.
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // pclose waits for the command and returns its status, so a non-zero exit turns output already
    // read into nullopt. The loop above drains the pipe first, since closing it early could stop a
    // command that is still writing.
    return ::pclose(pipe) == 0 ? std::optional<std::string>(out) : std::nullopt;
}

// Gives "" when unzip fails, as it does for a member the package lacks; PlainWorkbookHasFilterOnly
// relies on this to prove a table is absent. Both arguments sit inside single quotes in the shell
// command, so neither may contain one.
std::string zip_member(const std::string& xlsx, const std::string& member) {
    return run("unzip -p '" + xlsx + "' '" + member + "'").value_or("");
}

// A forbidden character becomes one underscore and runs are not merged: "[a]*?\" has four after
// the "a", hence "_a____". A blank title falls back to "ORVA Log". The cut is at 31 code points,
// so "ñ" plus 30 "y" stays although it takes 32 bytes.
TEST(TabularWriters, SheetTitles) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"ORVA Log", "ORVA Log"},
        {"Planta: línea/2", "Planta_ línea_2"},
        {"[a]*?\\", "_a____"},
        {"   ", "ORVA Log"},
        {"", "ORVA Log"},
        {std::string(40, 'x'), std::string(31, 'x')},
        {"ñ" + std::string(35, 'y'), "ñ" + std::string(30, 'y')},  // code points, not bytes
        {"'quoted'", "_quoted_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(sheet_title(c.in), c.out);
    }
}

// A text whose first non-blank character is "=", "+", "-" or "@" gets an apostrophe in front of
// the whole text, blanks included. Negative numbers written as text are exempt, "-inf" and "-NaN"
// too, but "+3" is not. Numbers, booleans and null pass through, while an array becomes its JSON
// text.
TEST(TabularWriters, FormulaGuard) {
    struct Case { Json in, out; };
    const Case cases[] = {
        {"@SUM(A1)", "'@SUM(A1)"},
        {"  =1+1", "'  =1+1"},
        {"+3", "'+3"},
        {"-A1", "'-A1"},
        {"-3.5", "-3.5"},
        {"-1e5", "-1e5"},
        {"-inf", "-inf"},
        {"-NaN", "-NaN"},
        {-3.5, -3.5},
        {7, 7},
        {true, true},
        {nullptr, nullptr},
        {"plain", "plain"},
        {"\xE2\x80\x83=x", "'\xE2\x80\x83=x"},  // a Unicode blank before "="
        {Json::array({1}), "[1]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.dump());
        EXPECT_EQ(formula_guard(c.in), c.out);
    }
}

// The time may stand under "Timestamp", "ts_iso" or "timestamp". A row with none counts as oldest,
// so n=2 comes last in one order and first in the other. Rows 1 and 4 tie and keep their input
// order both ways, so NEWEST_FIRST is not the reverse of NEWEST_LAST, which would give 3, 4, 1, 2.
TEST(TabularWriters, OrderingIsStableBothWays) {
    const std::vector<Json> rows = {
        {{"Timestamp", "2024-01-01T10:00:00"}, {"n", 1}},
        {{"n", 2}},
        {{"ts_iso", "2024-01-01T10:01:00"}, {"n", 3}},
        {{"timestamp", "2024-01-01T10:00:00"}, {"n", 4}},
    };
    // Reduces the rows to their "n" values, so a failed comparison prints two short number lists.
    const auto ns = [](const std::vector<Json>& list) {
        std::vector<int> out;
        for (const Json& r : list) out.push_back(r["n"].get<int>());
        return out;
    };
    EXPECT_EQ(ns(order_rows(rows, "NEWEST_FIRST")), (std::vector<int>{3, 1, 4, 2}));
    EXPECT_EQ(ns(order_rows(rows, "NEWEST_LAST")), (std::vector<int>{2, 1, 4, 3}));
    // With equal times throughout, neither order may move a row.
    const std::vector<Json> same = {{{"ts_iso", "t"}, {"n", 1}}, {{"ts_iso", "t"}, {"n", 2}}, {{"ts_iso", "t"}, {"n", 3}}};
    EXPECT_EQ(ns(order_rows(same, "NEWEST_FIRST")), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(ns(order_rows(same, "NEWEST_LAST")), (std::vector<int>{1, 2, 3}));
}

// Rows are compared by the text of their values, so 1 equals "1" and null equals "". The set of
// columns counts as well: a null "B" is not the same as no "B". The order of the columns does not
// matter.
TEST(TabularWriters, SignatureAndDeduplication) {
    EXPECT_EQ(deduplicate_rows({{{"A", 1}}, {{"A", "1"}}}).size(), 1u);
    EXPECT_EQ(deduplicate_rows({{{"A", 1}}, {{"A", 1}, {"B", nullptr}}}).size(), 2u);
    EXPECT_EQ(row_signature({{"A", nullptr}}), row_signature({{"A", ""}}));
    EXPECT_EQ(row_signature({{"b", 1}, {"a", 2}}), row_signature({{"a", 2}, {"b", 1}}));
    // The encoding cannot be fooled by separators inside names or texts.
    EXPECT_NE(row_signature({{"a", "1b2:x"}}), row_signature({{"a", "1"}, {"b", "x"}}));
    // The last row repeats the first with two others between them, so a repeat is found among all
    // rows kept so far, not just next to its twin. The first occurrence stays in place.
    const auto kept = deduplicate_rows({{{"A", 1}}, {{"A", 2}}, {{"A", 1.0}}, {{"A", 1}}});
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[2]["A"], 1.0);  // "1.0" differs from "1"
}

TEST(TabularWriters, CsvBytes) {
    test::TempDir dir;
    // The folder "sub" does not exist yet; the writer has to create it.
    const std::string path = dir.file("sub/out.csv");
    write_csv_file(path, {{{"Tag", "A"}, {"Value", 1.0}}, {{"Tag", "B;C"}, {"Quality", "GOOD"}},
                          {{"Tag", "say \"hi\"\nnow"}, {"Value", true}, {"Quality", nullptr}},
                          {{"Tag", "=1+1"}, {"Value", 1e16}}});
    // Columns are collected over all rows in order of first appearance, so "Quality" from the
    // second row comes third, and the first row ends in an empty field. Records end in CRLF while
    // a line feed inside a quoted field stays as it is. "=1+1" gets no apostrophe here, unlike in
    // a workbook.
    EXPECT_EQ(slurp(path),
              "\xEF\xBB\xBFTag;Value;Quality\r\n"
              "A;1.0;\r\n"
              "\"B;C\";;GOOD\r\n"
              "\"say \"\"hi\"\"\nnow\";True;\r\n"
              "=1+1;1e+16;\r\n");
    // With a comma as delimiter "B;C" needs no quotes, and the last argument leaves out the header
    // line. A lone empty field is written as two quotes, since a blank line would be skipped on
    // reading.
    write_csv_file(path, {{{"Tag", "B;C"}}, {{"Tag", ""}}}, ",", false);
    // The literal is split after the byte-order mark because a hex escape takes in all hex digits
    // that follow, and "B" is one.
    EXPECT_EQ(slurp(path), "\xEF\xBB\xBF" "B;C\r\n\"\"\r\n");
    // A delimiter must be a single character.
    EXPECT_THROW(write_csv_file(path, {{{"a", 1}}}, ";;"), ValueError);
}

TEST(TabularWriters, EmptyListsCreateNothing) {
    test::TempDir dir;
    // Neither "new" nor "folder" exists, so the check at the end shows that the refusal comes
    // before the parent folders are made.
    const std::string csv = dir.file("new/folder/x.csv");
    const std::string xlsx = dir.file("new/folder/x.xlsx");
    try {
        write_csv_file(csv, {});
        // Reached when nothing was thrown; FAIL then leaves the test at once.
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "No hay datos para exportar; no se creó un CSV vacío.");
    }
    try {
        write_pretty_xlsx(xlsx, {});
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "No hay datos para exportar; no se creó un Excel vacío.");
    }
    EXPECT_FALSE(fs::exists(dir.file("new")));
}

TEST(TabularWriters, CsvReadsBack) {
    test::TempDir dir;
    const std::string path = dir.file("log.csv");
    const std::vector<Json> rows = {
        {{"Timestamp", "2024-01-01T10:00:00"}, {"Tag", "A;B"}, {"Value", 1.5}},
        {{"Timestamp", "t2"}, {"Tag", "line\r\nbreak \"q\""}, {"Value", nullptr}},
    };
    write_csv_file(path, rows);
    const auto back = read_csv_file(path);
    ASSERT_EQ(back.size(), 2u);
    // Reading back restores texts, not types: 1.5 returns as "1.5", and the null below as "".
    EXPECT_EQ(back[0], (Json{{"Timestamp", "2024-01-01T10:00:00"}, {"Tag", "A;B"}, {"Value", "1.5"}}));
    EXPECT_EQ(back[1], (Json{{"Timestamp", "t2"}, {"Tag", "line\r\nbreak \"q\""}, {"Value", ""}}));

    // No byte-order mark, LF endings, a blank line, a short record and an extra field.
    atomic_write_file(path, "a,b\n1,2\n\n3\n4,5,6\n");
    const auto plain = read_csv_file(path, ",");
    // Four lines follow the header and the blank one gives no row. The short record is padded with
    // "" and the third field of "4,5,6" is dropped.
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_EQ(plain[1], (Json{{"a", "3"}, {"b", ""}}));
    EXPECT_EQ(plain[2], (Json{{"a", "4"}, {"b", "5"}}));
    // An empty file is a valid list of no rows, whereas a missing one throws.
    atomic_write_file(path, "");
    EXPECT_TRUE(read_csv_file(path).empty());
    EXPECT_THROW(read_csv_file(dir.file("missing.csv")), IoError);
}

// An unknown extension is replaced, by ".csv" unless a format is given, and a bare name gets one
// added. A known extension is kept as typed, ".XLSX" included, and the format "CSV" is accepted in
// capitals. Just the last extension counts, so "a.b.csv" is unchanged.
TEST(TabularWriters, ExportRowsOnceExtension) {
    test::TempDir dir;
    const std::vector<Json> rows = {{{"Tag", "A"}, {"Value", 1}}};
    EXPECT_EQ(export_rows_once(dir.file("out.txt"), rows), dir.file("out.csv"));
    EXPECT_TRUE(fs::exists(dir.file("out.csv")));
    EXPECT_EQ(export_rows_once(dir.file("out.txt"), rows, std::string("xlsx")), dir.file("out.xlsx"));
    EXPECT_NE(zip_member(dir.file("out.xlsx"), "xl/tables/table1.xml").find("ORVA_Log_Table"), std::string::npos);
    EXPECT_EQ(export_rows_once(dir.file("Report.XLSX"), rows), dir.file("Report.XLSX"));
    EXPECT_EQ(export_rows_once(dir.file("plain"), rows, std::string("CSV")), dir.file("plain.csv"));
    EXPECT_EQ(export_rows_once(dir.file("a.b.csv"), rows), dir.file("a.b.csv"));
}

// Shared rows for the workbook tests. "Extra" occurs in the last row alone, which makes five
// columns, and three rows plus the header give the range A1:E4. Changing the rows shifts the
// ranges, fills and widths those tests expect.
std::vector<Json> status_rows() {
    return {
        {{"Timestamp", "2024-01-01T10:00:00+00:00"}, {"Tag", "Motor.RPM"}, {"Value", 12.5}, {"Status", "ok"}},
        {{"Timestamp", "2024-01-01T10:00:01+00:00"}, {"Tag", "@cmd"}, {"Value", -3.5}, {"Status", "OK!"}},
        {{"Timestamp", "2024-01-01T10:00:02+00:00"}, {"Tag", std::string(100, 'w')}, {"Value", true},
         {"Status", "ERROR"}, {"Extra", "-A1"}},
    };
}

TEST(TabularWriters, PrettyWorkbookPackage) {
    test::TempDir dir;
    const std::string path = dir.file("pretty.xlsx");
    ASSERT_EQ(write_pretty_xlsx(path, status_rows(), "Planta: 1/2"), path);
    const std::string table = zip_member(path, "xl/tables/table1.xml");
    EXPECT_NE(table.find("name=\"ORVA_Log_Table\""), std::string::npos) << table;
    EXPECT_NE(table.find("ref=\"A1:E4\""), std::string::npos) << table;
    EXPECT_NE(table.find("TableStyleMedium2"), std::string::npos);
    EXPECT_NE(table.find("showRowStripes=\"1\""), std::string::npos);
    EXPECT_NE(table.find("showColumnStripes=\"0\""), std::string::npos);
    const std::string sheet = zip_member(path, "xl/worksheets/sheet1.xml");
    // The scrolling part starts at A2, so the header row stays in view.
    EXPECT_NE(sheet.find("topLeftCell=\"A2\""), std::string::npos);
    EXPECT_EQ(sheet.find("<autoFilter"), std::string::npos);  // the table brings its own
    EXPECT_NE(sheet.find("ht=\"24\""), std::string::npos);
    EXPECT_NE(zip_member(path, "xl/workbook.xml").find("name=\"Planta_ 1_2\""), std::string::npos);
    // No temporary file is left beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(TabularWriters, PlainWorkbookHasFilterOnly) {
    test::TempDir dir;
    const std::string path = dir.file("plain.xlsx");
    // The last argument turns the table off; the sheet must then carry its own filter over the
    // same range.
    write_pretty_xlsx(path, status_rows(), "ORVA Log", false);
    EXPECT_EQ(zip_member(path, "xl/tables/table1.xml"), "");
    const std::string sheet = zip_member(path, "xl/worksheets/sheet1.xml");
    EXPECT_NE(sheet.find("<autoFilter ref=\"A1:E4\""), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("topLeftCell=\"A2\""), std::string::npos);
}

// openpyxl, an independent reader, checks values, guard, fills, widths, panes and table.
TEST(TabularWriters, OpenpyxlCrossCheck) {
    // run gives nullopt when the import fails, so a Python without openpyxl skips the test too.
    if (!fs::exists("/usr/bin/python3") || !run("/usr/bin/python3 -c 'import openpyxl'"))
        GTEST_SKIP() << "python3-openpyxl is not installed";
    test::TempDir dir;
    const std::string path = dir.file("cross.xlsx");
    auto rows = status_rows();
    // Without a time and with a NaN value, this row extends the range to A1:E5.
    rows.push_back({{"Tag", "nan"}, {"Value", std::nan("")}, {"Status", "high"}});
    write_pretty_xlsx(path, rows);
    const std::string script = dir.file("check.py");
    // The script prints one JSON object. Its row and column indexes start at 0 with the header as
    // row 0, so values[1][2] is cell C2. A cell without a solid fill is reported as null.
    atomic_write_file(script, R"(import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.active
t = list(ws.tables.values())[0]
out = {
  "title": ws.title, "sheets": len(wb.sheetnames), "freeze": ws.freeze_panes,
  "values": [[c.value for c in r] for r in ws.iter_rows()],
  "fills": [[(c.fill.fgColor.rgb if c.fill.fill_type == "solid" else None) for c in r] for r in ws.iter_rows()],
  "bold": ws["A1"].font.b, "font": ws["A1"].font.color.rgb,
  "widths": {k: v.width for k, v in ws.column_dimensions.items()},
  "table": [t.name, t.ref, t.tableStyleInfo.name, t.tableStyleInfo.showRowStripes],
}
print(json.dumps(out))
)");
    const auto output = run("/usr/bin/python3 '" + script + "' '" + path + "'");
    ASSERT_TRUE(output);
    const Json got = parse_json(*output);
    EXPECT_EQ(got["title"], "ORVA Log");
    EXPECT_EQ(got["sheets"], 1);
    EXPECT_EQ(got["freeze"], "A2");
    EXPECT_EQ(got["table"], (Json::array({"ORVA_Log_Table", "A1:E5", "TableStyleMedium2", true})));
    const Json& v = got["values"];
    EXPECT_EQ(v[0], (Json::array({"Timestamp", "Tag", "Value", "Status", "Extra"})));
    EXPECT_EQ(v[1][2], 12.5);
    // The apostrophe is part of the stored text, not a hidden prefix.
    EXPECT_EQ(v[2][1], "'@cmd");
    EXPECT_EQ(v[2][2], -3.5);
    EXPECT_EQ(v[3][2], true);
    EXPECT_EQ(v[3][4], "'-A1");
    // A workbook number cannot be NaN, so it is stored as text.
    EXPECT_EQ(v[4][2], "nan");
    EXPECT_TRUE(v[1][4].is_null());
    const Json& f = got["fills"];
    EXPECT_EQ(f[0][3], "FF1F4E78");  // header keeps its own style
    EXPECT_EQ(f[1][3], "FFD9EAD3");  // "ok"
    // A status that merely begins with a known word gets no fill, though letter case is ignored.
    EXPECT_TRUE(f[2][3].is_null());  // "OK!"
    EXPECT_EQ(f[3][3], "FFF4CCCC");
    EXPECT_EQ(f[4][3], "FFFCE5CD");
    EXPECT_EQ(got["bold"], true);
    EXPECT_EQ(got["font"], "FFFFFFFF");
    // Widths: Timestamp 25 -> 27; Tag 100 -> 60; Value "12.5"/"True" -> 10; Status -> 10.
    EXPECT_NEAR(got["widths"]["A"].get<double>(), 27.0, 1.0);
    EXPECT_NEAR(got["widths"]["B"].get<double>(), 60.0, 1.0);
    // Even the header "Value", five characters plus the two of padding, stays below 10, so 10 acts
    // as the minimum width.
    EXPECT_NEAR(got["widths"]["C"].get<double>(), 10.0, 1.0);
}

// Header names in a table must be filled and unique regardless of case. The empty one becomes
// "Column2" because "Column1" is taken by a later column, and "tag" becomes "tag2" beside "Tag".
// The 300-character name is cut to 247, within Excel's limit of 255.
TEST(TabularWriters, TableHeadersAcceptedByExcel) {
    test::TempDir dir;
    const std::string path = dir.file("headers.xlsx");
    write_pretty_xlsx(path, {{{"", 1}, {"Tag", 2}, {"tag", 3}, {"Column1", 4}, {std::string(300, 'n'), 5}}});
    const std::string table = zip_member(path, "xl/tables/table1.xml");
    const std::vector<std::string> names = {"name=\"Column2\"", "name=\"Tag\"", "name=\"tag2\"",
                                            "name=\"Column1\"", "name=\"" + std::string(247, 'n') + "\""};
    // The closing quote in the searched text makes the match exact; an uncut name of 300 would not
    // contain it.
    for (const std::string& name : names)
        EXPECT_NE(table.find(name), std::string::npos) << name << "\n" << table;
}

TEST(TabularWriters, LongTextIsCutAndNonFiniteIsText) {
    test::TempDir dir;
    const std::string path = dir.file("long.xlsx");
    write_pretty_xlsx(path, {{{"Text", std::string(40000, 'a')}, {"Inf", -HUGE_VAL}}});
    const XlsxSheet sheet = read_xlsx_sheet(path);
    ASSERT_EQ(sheet.rows.size(), 2u);
    // Row 0 is the header. The text is plain ASCII, so its size in bytes equals its number of
    // characters.
    EXPECT_EQ(sheet.rows[1][0].get<std::string>().size(), XLSX_CELL_TEXT_MAX);
    EXPECT_EQ(sheet.rows[1][1], "-inf");
}

// Runs `body` without root rights (a child process as nobody when we are root) and
// expects it to exit 0.
template <typename F>
void as_unprivileged(F body) {
    // The child ends through _exit, so it neither runs the parent's destructors, which would
    // delete the shared temporary folder, nor goes on with the remaining tests.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group goes first: once the user is no longer root, the process may not change its
        // group. Exit code 3 tells this failure from a body that returned false, which gives 1.
        if (::geteuid() == 0 && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(3);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The exit code has a meaning only if the child ended normally, not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TabularWriters, PermissionFailureKeepsOldFile) {
    // The unprivileged child must reach the folder, and the run's own temp root may lie below
    // a private folder (a clone in a mktemp folder): this one lives in the system's.
    test::ScopedEnv system_tmp("TMPDIR", std::string("/tmp"));
    // Must follow system_tmp, which decides where this folder is created.
    test::TempDir dir;
    const std::string folder = dir.file("locked");
    make_dirs(folder);
    const std::string csv = folder + "/log.csv";
    const std::string xlsx = folder + "/log.xlsx";
    // Both files are written while the folder is still writable. Mode 0555 then stops a process
    // without root rights from adding, renaming or removing entries; root would ignore it, hence
    // the child.
    atomic_write_file(csv, "old csv");
    atomic_write_file(xlsx, "old xlsx");
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(folder.c_str(), 0555);
    // The body reports through a bool because a failed EXPECT in the child would not be counted in
    // the parent.
    as_unprivileged([&] {
        bool ok = true;
        try {
            write_csv_file(csv, {{{"a", 1}}});
            ok = false;
        } catch (const Error& e) {
            // The message names the file without its folder. "&=" keeps an earlier failure from
            // being overwritten.
            ok &= std::string(e.what()) ==
                  "No se puede escribir 'log.csv'. Cierra el archivo si está abierto en otra aplicación.";
        }
        try {
            write_pretty_xlsx(xlsx, {{{"a", 1}}});
            ok = false;
        } catch (const Error& e) {
            ok &= std::string(e.what()) ==
                  "No se puede escribir 'log.xlsx'. Si está abierto en Excel, ciérralo y vuelve a intentar.";
        }
        return ok;
    });
    ::chmod(folder.c_str(), 0755);
    // The folder is writable again by now, which removing the tree needs when the test does not
    // run as root. A fatal failure inside as_unprivileged returns from that function alone, so
    // this point is still reached.
    EXPECT_EQ(slurp(csv), "old csv");
    EXPECT_EQ(slurp(xlsx), "old xlsx");
    // Just the two old files remain, so the failed writes left no temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace orva
