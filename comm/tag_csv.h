// Tag definitions to and from CSV files for spreadsheets: export_tags writes every tag
// of a tag table, import_tags creates (and on request redefines) tags from such a file
// and reports what it refused, line by line. The format is described in tag_csv.cpp.
#pragma once
#include <array>
#include <string>
#include <vector>

namespace orva {

class TagStore;
struct ProjectData;

// The columns, in this order.
inline constexpr std::array<const char*, 8> TAG_CSV_FIELDS = {
    "name", "device_id", "driver", "address", "type", "poll_ms", "writable", "description"};

struct TagImportResult {
    int imported = 0;
    int updated = 0;
    std::vector<std::string> errors;  // "Línea {n}: ...", in line order
};

// Writes every tag in the table's `names` order, replacing an existing file (atomically).
// Raises IoError when the file cannot be written.
void export_tags(const std::string& path, const TagStore& tags);

// Reads the file into the table. `project` (may be null) gives the driver of a row that
// names a device but no driver. Raises IoError when the file cannot be read, ValueError
// when it is not UTF-8 or lacks the "name" or "address" column; the table is then
// untouched. Emits structure_changed once at the end.
TagImportResult import_tags(const std::string& path, TagStore& tags, const ProjectData* project,
                            bool overwrite = false);

}  // namespace orva
