// What the properties panel asks of the studio around it: the window's dynamics editor and
// the appearance gallery. Both may be absent (a panel alone in a test window).
#pragma once
#include <QString>

#include <functional>
#include <optional>
#include <string>

#include "core/base/json.h"
#include "gallery/appearance_catalogue.h"

class QWidget;

namespace orva {

class HmiGraphicsObject;

// A window that opens the dynamics editor for an item on one of its sections ("general", ...).
// The panel casts its window() to it; a window without it has no such operation.
class DynamicsEditorHost {
public:
    virtual ~DynamicsEditorHost() = default;
    virtual void open_dynamics_for_object(HmiGraphicsObject* item, const QString& section) = 0;
};

// What the appearance gallery returned: a catalogue appearance, or an item of "Mi Galería"
// (its record, `image_b64` included).
struct AppearanceChoice {
    std::optional<AppearanceSpec> selected_spec;
    std::optional<Json> selected_user_item;
};

// Opens the appearance gallery with `kind` and `appearance_id` as the current ones;
// nullopt when cancelled.
using AppearanceChooser = std::function<std::optional<AppearanceChoice>(
    QWidget* parent, const std::string& kind, const std::string& appearance_id)>;

// The chooser in use; empty until the gallery dialogs install theirs.
const AppearanceChooser& appearance_chooser();
// Installs `chooser` (an empty one removes it).
void set_appearance_chooser(AppearanceChooser chooser);

}  // namespace orva
