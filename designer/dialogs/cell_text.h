// The one text form of values in table cells and list rows: the stored value's own text
// (reals keep their real form, "1.0"; booleans "True"/"False"); null or absent is empty.
#pragma once
#include <QString>
#include <QStringList>

#include "core/base/json.h"

namespace orva {

QString cell_text(const Json& value);
// The text of `record[key]`; empty when the key is absent or the record is not a map.
QString field_cell_text(const Json& record, const char* key);
// A tooltip of the given lines that shows them as written: tooltips render anything that
// looks like markup, so the lines are escaped inside an explicit rich-text block.
QString plain_tooltip(const QStringList& lines);

}  // namespace orva
