// The export path chooser the studio and runtime windows install as the tag table's
// `export_path_selector` and as their export managers' `path_selector`: a save-file dialog
// titled "Seleccionar destino de exportación", starting at the suggested name, filtered by
// the profile's format.
#pragma once
#include <QString>

#include "core/base/json.h"
#include "core/engine_refs.h"

class QWidget;

namespace orva {

inline constexpr const char* EXPORT_PATH_DIALOG_TITLE = "Seleccionar destino de exportación";

// "Excel (*.xlsx)" for the format "XLSX" (any case), else "CSV (*.csv)".
QString export_path_filter(const Json& profile);

// A chooser that opens the modal dialog over `parent` (which may be null or go away) and
// answers the chosen path, or the empty text when cancelled.
ExportPathSelector make_export_path_chooser(QWidget* parent);

}  // namespace orva
