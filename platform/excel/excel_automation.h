// What a live table asks of a running Excel: attach to the running application, walk its
// open workbooks, pick a worksheet, read and write cells, read the used range, list,
// resize, add and style the sheet's tables, and save. Rows and columns count from 1.
// The installed functional gate instead starts a new, invisible instance of its own, adds
// a workbook, saves it under a path in a given file format (51: xlsx), closes it and quits.
//
// NullExcelAutomation stands where no automation exists (every system but Windows): it is
// never available, so callers always rewrite the file. MemoryExcelAutomation is an
// in-memory running application for tests: workbooks by full name, cells per sheet, a used
// range computed as Excel does (first to last non-empty cell), tables, a save counter and
// switches that make single operations fail.
#pragma once
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/errors.h"
#include "core/base/json.h"

namespace orva {

// No automation on this system (NullExcelAutomation raises it from every operation).
class ExcelAutomationUnavailable : public Error { using Error::Error; };

// Excel's file format number of an .xlsx workbook.
inline constexpr int EXCEL_XLSX_FORMAT = 51;

// A workbook of the attached application, by its position in the application's list.
struct ExcelBook {
    std::size_t index = 0;
};

// A worksheet of a workbook.
struct ExcelSheet {
    std::size_t book = 0;
    std::size_t index = 0;
};

// One open workbook: its full name, or nullopt when the name cannot be read.
struct ExcelBookEntry {
    std::optional<std::string> full_name;
    ExcelBook book;
};

class ExcelAutomation {
public:
    virtual ~ExcelAutomation() = default;

    // True when the automation bindings can be used on this system.
    virtual bool available() const = 0;
    // Prepares the calling thread for automation calls; end_session releases it.
    virtual void begin_session() = 0;
    virtual void end_session() noexcept = 0;

    // Attaches to the running application (never starts one); false when none runs.
    virtual bool attach_running() = 0;
    virtual std::vector<ExcelBookEntry> workbooks() = 0;
    virtual std::optional<ExcelSheet> sheet_by_name(ExcelBook book, const std::string& name) = 0;
    virtual ExcelSheet active_sheet(ExcelBook book) = 0;

    // Row and column counts of the used range (0 on an empty sheet).
    virtual int used_rows(ExcelSheet sheet) = 0;
    virtual int used_cols(ExcelSheet sheet) = 0;
    virtual std::string cell_text(ExcelSheet sheet, int row, int col) = 0;
    virtual void set_cell(ExcelSheet sheet, int row, int col, const Json& value) = 0;

    virtual int table_count(ExcelSheet sheet) = 0;
    // `ref` is an A1 range such as "A1:D12".
    virtual void resize_first_table(ExcelSheet sheet, const std::string& ref) = 0;
    virtual void set_first_table_style(ExcelSheet sheet, const std::string& style) = 0;
    virtual void add_table(ExcelSheet sheet, const std::string& ref, const std::string& name,
                           const std::string& style) = 0;

    virtual void save(ExcelBook book) = 0;

    // A new, invisible instance with alerts off (never the running one); later calls of
    // the calling object go to it.
    virtual void start_new_instance() = 0;
    virtual ExcelBook add_workbook() = 0;
    virtual void save_as(ExcelBook book, const std::string& path, int file_format) = 0;
    virtual void close(ExcelBook book, bool save_changes) = 0;
    // Ends the started instance; never raises (cleanup paths call it).
    virtual void quit() noexcept = 0;
};

// Holds a session for its scope; released also when an operation throws.
class ExcelSession {
public:
    explicit ExcelSession(ExcelAutomation& excel) : excel_(excel) { excel_.begin_session(); }
    ~ExcelSession() { excel_.end_session(); }
    ExcelSession(const ExcelSession&) = delete;
    ExcelSession& operator=(const ExcelSession&) = delete;
private:
    ExcelAutomation& excel_;
};

// No automation on this system.
class NullExcelAutomation : public ExcelAutomation {
public:
    bool available() const override { return false; }
    void begin_session() override {}
    void end_session() noexcept override {}
    bool attach_running() override { return false; }
    std::vector<ExcelBookEntry> workbooks() override { return {}; }
    std::optional<ExcelSheet> sheet_by_name(ExcelBook, const std::string&) override { return std::nullopt; }
    ExcelSheet active_sheet(ExcelBook book) override;
    int used_rows(ExcelSheet) override { return 0; }
    int used_cols(ExcelSheet) override { return 0; }
    std::string cell_text(ExcelSheet, int, int) override { return {}; }
    void set_cell(ExcelSheet, int, int, const Json&) override;
    int table_count(ExcelSheet) override { return 0; }
    void resize_first_table(ExcelSheet, const std::string&) override;
    void set_first_table_style(ExcelSheet, const std::string&) override;
    void add_table(ExcelSheet, const std::string&, const std::string&, const std::string&) override;
    void save(ExcelBook) override;
    void start_new_instance() override;
    ExcelBook add_workbook() override;
    void save_as(ExcelBook, const std::string&, int) override;
    void close(ExcelBook, bool) override;
    void quit() noexcept override {}
};

// The automation used when a caller names none: NullExcelAutomation unless replaced.
ExcelAutomation& default_excel_automation();
// Replaces the default (null: back to NullExcelAutomation); the caller keeps it alive.
void set_default_excel_automation(ExcelAutomation* excel);

// An in-memory running application.
class MemoryExcelAutomation : public ExcelAutomation {
public:
    struct Table {
        std::string ref;
        std::string name;
        std::string style;
    };
    struct Sheet {
        std::string name;
        std::map<std::pair<int, int>, Json> cells;  // (row, col) -> value
        std::vector<Table> tables;
    };
    struct Workbook {
        std::string full_name;
        std::vector<Sheet> sheets;
        std::size_t active = 0;
        int saves = 0;
        bool name_unreadable = false;  // reading FullName fails
    };

    bool running = true;                 // an application runs
    std::vector<Workbook> books;
    int fail_set_cell_at = 0;            // the Nth set_cell (1-based, counted over the life) throws
    bool fail_save = false;
    bool fail_table_step = false;        // table operations throw
    int set_cell_calls = 0;
    int sessions_open = 0;               // begun and not yet ended
    int sessions_begun = 0;
    bool fail_start = false;             // start_new_instance throws
    int instances_started = 0;
    int quits = 0;
    // save_as: the path and format last asked for; the file gets the cells as text lines.
    std::string saved_as;
    int saved_format = 0;

    // Opens a workbook with one sheet per name (the first active); returns its index.
    std::size_t open_workbook(const std::string& full_name, const std::vector<std::string>& sheet_names);
    Sheet& sheet(std::size_t book, const std::string& name);
    // The cell's value, null when empty.
    Json cell(std::size_t book, const std::string& sheet_name, int row, int col) const;

    bool available() const override { return true; }
    void begin_session() override;
    void end_session() noexcept override;
    bool attach_running() override { return running; }
    std::vector<ExcelBookEntry> workbooks() override;
    std::optional<ExcelSheet> sheet_by_name(ExcelBook book, const std::string& name) override;
    ExcelSheet active_sheet(ExcelBook book) override;
    int used_rows(ExcelSheet sheet) override;
    int used_cols(ExcelSheet sheet) override;
    std::string cell_text(ExcelSheet sheet, int row, int col) override;
    void set_cell(ExcelSheet sheet, int row, int col, const Json& value) override;
    int table_count(ExcelSheet sheet) override;
    void resize_first_table(ExcelSheet sheet, const std::string& ref) override;
    void set_first_table_style(ExcelSheet sheet, const std::string& style) override;
    void add_table(ExcelSheet sheet, const std::string& ref, const std::string& name,
                   const std::string& style) override;
    void save(ExcelBook book) override;
    void start_new_instance() override;
    ExcelBook add_workbook() override;
    void save_as(ExcelBook book, const std::string& path, int file_format) override;
    void close(ExcelBook book, bool save_changes) override;
    void quit() noexcept override { ++quits; }

private:
    Sheet& at(ExcelSheet sheet);
    Workbook& at(ExcelBook book);
    // First and last used row and column, or nullopt on an empty sheet.
    std::optional<std::pair<std::pair<int, int>, std::pair<int, int>>> used_range(const Sheet& sheet) const;
};

}  // namespace orva
