// What the export dialogs need of the export manager: taking a profile list and running one
// profile now (ExportSource::trigger). The export manager implements it.
#pragma once
#include "core/base/json.h"
#include "core/engine_refs.h"

namespace orva {

class ExportControl : public ExportSource {
public:
    // Replaces the manager's profiles with `profiles` (a list of normalised records).
    virtual void configure(const Json& profiles) = 0;
};

}  // namespace orva
