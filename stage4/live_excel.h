// Live Excel tables: one line per key (the first non-empty of Tag, Name, Address) updated
// in place at each export run. When the workbook is open in a running Excel the cells are
// written through the automation layer and Excel saves; otherwise the file is rewritten
// with the merged table (through a temporary file, so a failed write keeps the old one).
#pragma once
#include <string>
#include <vector>

#include "core/base/json.h"

namespace orva {

class ExcelAutomation;

inline constexpr const char* LIVE_SHEET_NAME = "ORVA Live";
inline constexpr const char* LIVE_TABLE_NAME = "ORVA_Live_Table";
inline constexpr const char* LIVE_TABLE_STYLE = "TableStyleMedium2";

// The sheet title rule with "ORVA Live" for an empty name.
std::string live_sheet_title(const std::string& requested);

// The row's key: the first non-empty of its Tag, Name and Address values, trimmed.
std::string live_row_key(const Json& row);

// Updates the live table of the file and returns the path; raises orva::Error with the
// Spanish message when it cannot. `excel` null uses default_excel_automation().
std::string write_live_xlsx(const std::string& path, const std::vector<Json>& rows,
                            const std::string& sheet_name = LIVE_SHEET_NAME, ExcelAutomation* excel = nullptr);

}  // namespace orva
