/*
 * Collects the names the action editor can offer, runs it modally and returns the edited click
 * list.
 */
#include "stage6/ui/edit_action_list.h"

#include <QStringList>

#include "core/base/strings.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/action_editor_dialog.h"

namespace orva {

std::optional<Json> edit_action_list(QWidget* parent, const HmiProject& project, const Json& actions,
                                     const Json& macros) {
    QStringList tags, screens;
    // A project without a tag table still gets the editor, with no tags to choose from.
    if (project.tag_store())
        for (const std::string& name : project.tag_store()->names()) tags << qs(name);
    for (const auto& entry : project.screens) screens << qs(entry.first);
    const Json events{{"on_click", actions.is_array() ? actions : Json::array()},
                      {"on_press", Json::array()},
                      {"on_release", Json::array()}};
    ActionEditorDialog editor(events, tags, screens, project.export_profiles, project.data_connectors,
                              project.recipes, macros, parent, /*allow_momentary=*/false);
    // nullopt means cancelled, while an accepted but emptied list comes back as an empty array;
    // callers must tell the two apart to let the user clear the actions.
    if (editor.exec() != QDialog::Accepted) return std::nullopt;
    return editor.events().value("on_click", Json::array());
}

}  // namespace orva
