#include "designer/dialogs/cell_text.h"

#include "core/base/coerce.h"

namespace orva {

QString cell_text(const Json& value) {
    if (value.is_null()) return {};
    return QString::fromStdString(to_text(value));
}

QString field_cell_text(const Json& record, const char* key) {
    if (!record.is_object()) return {};
    const auto found = record.find(key);
    return found == record.end() ? QString() : cell_text(*found);
}

}  // namespace orva
