// The studio's dynamics and automation commands: the dynamics editor of one object, the
// calculated-tag, macro, scheduler, function-key and popup editors with the engines following
// them, faceplates (made from the selection, inserted, revised, rebuilt, deleted) and smart
// connections between two objects.
#include <QStatusBar>

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "core/base/coerce.h"
#include "core/base/strings.h"
#include "core/hmi_object.h"
#include "core/hmi_project.h"
#include "core/screen.h"
#include "core/tag_store.h"
#include "designer/dialogs/ui_prompts.h"
#include "designer/hmi_graphics_object.h"
#include "designer/hmi_scene.h"
#include "designer/panels/project_tree_panel.h"
#include "designer/panels/properties_panel.h"
#include "designer/panels/tag_manager_panel.h"
#include "designer/studio/studio_dialogs.h"
#include "designer/studio/studio_window.h"
#include "stage4/audit_trail_engine.h"
#include "stage4/stage4_services.h"
#include "stage5/ui/dynamics_dialog.h"
#include "stage6/calculated_tag_engine.h"
#include "stage6/faceplates.h"
#include "stage6/macro_engine.h"
#include "stage6/model/automation_model.h"
#include "stage6/popups/popup_controller.h"
#include "stage6/ui/automation_dialogs.h"
#include "stage6/ui/function_key_dialogs.h"
#include "stage6/ui/scheduler_dialogs.h"
#include "stage6/ui/stage6_block_dialogs.h"

namespace orva {
namespace {

const QString FACEPLATE = QStringLiteral("Faceplate");
const QString PIPING = QStringLiteral("Piping inteligente");

// An answer made a parameter name: trimmed, every character outside A-Z, a-z, 0-9 and "_"
// turned into "_", upper case.
std::string clean_parameter(const QString& answer) {
    // "Motor 1.run" becomes "MOTOR_1_RUN". An accented letter becomes "_" too, and a blank answer
    // gives an empty name, which the caller takes as "keep the tag fixed".
    std::string out;
    for (const QChar c : answer.trimmed()) {
        const char16_t u = c.unicode();
        const bool plain = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_';
        // In ASCII a lower-case letter lies 32 above its capital: 'a' is 97 and 'A' is 65.
        out += plain ? static_cast<char>(u >= 'a' && u <= 'z' ? u - 32 : u) : '_';
    }
    return out;
}

// Scene coordinates, so for a rotated object this is the upright box around it, not its own
// unrotated rectangle.
QRectF object_rect(const HmiGraphicsObject* item) { return item->mapRectToScene(item->objectRect()); }

// The smallest left and top of the items' object rectangles.
QPointF top_left(const std::vector<HmiGraphicsObject*>& items) {
    // The list must not be empty: with no items both starting maxima would come back as the
    // corner. The callers check this first.
    double left = std::numeric_limits<double>::max();
    double top = std::numeric_limits<double>::max();
    for (const HmiGraphicsObject* item : items) {
        const QRectF rect = object_rect(item);
        left = std::min(left, rect.left());
        top = std::min(top, rect.top());
    }
    return {left, top};
}

// The pointer leads into `rows` itself, so the caller can edit the row in place. It is good only
// until the array is replaced or resized.
Json* find_faceplate(Json& rows, const std::string& id) {
    if (!rows.is_array()) return nullptr;
    for (Json& row : rows)
        if (row.is_object() && row.value("faceplate_id", std::string()) == id) return &row;
    return nullptr;
}

// Returns the object's faceplate record as a copy, or an empty object when there is none, so
// callers can read keys with value() without checking the type first.
Json faceplate_marking(const HmiGraphicsObject* item) {
    const Json& bindings = item->data.bindings();
    if (!bindings.is_object()) return Json::object();
    const auto it = bindings.find("faceplate");
    return it != bindings.end() && it->is_object() ? *it : Json::object();
}

}  // namespace

// Turns scene items into rows placed relative to their common corner: with the corner at (200,
// 100), an item at (250, 130) is stored at (50, 30). A template made of such rows can later be
// placed anywhere. With drop_faceplate the mark of the instance the objects came from is left out.
// The list must not be empty.
Json StudioWindow::_selection_rows(const std::vector<HmiGraphicsObject*>& items, bool drop_faceplate) const {
    const QPointF corner = top_left(items);
    Json rows = Json::array();
    for (HmiGraphicsObject* item : items) {
        // A copy, so the changes below do not reach the object on the screen.
        HmiObject record = item->data;
        record.set("x", item->pos().x() - corner.x());
        record.set("y", item->pos().y() - corner.y());
        // Position, rotation and opacity are read from the graphics item and replace what the
        // record held. Adding 0.0 turns a negative zero into plain zero and changes no other
        // number.
        record.set("rotation", item->rotation() + 0.0);
        record.set("opacity", item->opacity() + 0.0);
        if (drop_faceplate) {
            Json& bindings = record.ref("bindings");
            if (bindings.is_object()) bindings.erase("faceplate");
        }
        rows.push_back(record.to_dict());
    }
    return rows;
}

// ---- dynamics ------------------------------------------------------------------------------

HmiGraphicsObject* StudioWindow::_selected_dynamic_object() {
    // Gives the object only when exactly one is selected; otherwise it tells the user why and
    // returns null, which the caller takes as "do nothing".
    const auto items = scene->selected_hmi();
    if (items.size() == 1) return items.front();
    ui_prompts().information(this, QString::fromUtf8("Dinámicos"),
                             QString::fromUtf8(items.empty() ? "Selecciona primero un objeto de la pantalla."
                                                             : "Selecciona un solo objeto para configurar sus dinámicos."));
    return nullptr;
}

void StudioWindow::open_dynamics_selected(const QString& section) {
    if (HmiGraphicsObject* item = _selected_dynamic_object()) open_dynamics_for_object(item, section);
}

void StudioWindow::open_dynamics_for_object(HmiGraphicsObject* item, const QString& section) {
    if (!item) return;
    // An empty section opens the editor on "general".
    DynamicsDialog dialog(item, tags, section.isEmpty() ? QStringLiteral("general") : section, this);
    if (studio_dialogs().run(QStringLiteral("DynamicsDialog"), dialog) != QDialog::Accepted) return;
    mark_dirty();
    // Reached only after OK; the properties panel is refreshed because the dialog was working on
    // the same object.
    properties->refresh();
}

// ---- engines and editors -------------------------------------------------------------------

void StudioWindow::_stage6_reconfigure() {
    // Brings the engines and views in line with the project. The three engine pointers may be null
    // and are then skipped, while the scene, tag manager and tree must exist.
    if (calculated_engine) calculated_engine->configure();
    if (macro_engine) {
        // The audit engine is handed over before configure, so the macro engine is set up with the
        // current one.
        macro_engine->set_audit(stage4->audit_engine);
        macro_engine->configure();
    }
    if (popup_controller) popup_controller->configure(project, nullptr);
    scene->set_smart_connections(project->smart_connections, current_screen);
    tag_manager->rebuild();
    project_tree->rebuild(*project);
}

void StudioWindow::open_calculated_tags() {
    save_current_screen();
    CalculatedTagsDialog dialog(*project, tags, this);
    if (studio_dialogs().run(QStringLiteral("CalculatedTagsDialog"), dialog) != QDialog::Accepted) return;
    // The engine must take over the accepted definitions before it evaluates them, and the tag
    // manager is rebuilt after that.
    calculated_engine->configure();
    calculated_engine->evaluate_all();
    tag_manager->rebuild();
    mark_dirty();
    project_tree->rebuild(*project);
}

void StudioWindow::open_macro_manager() {
    MacroManagerDialog dialog(*project, tags, this);
    if (studio_dialogs().run(QStringLiteral("MacroManagerDialog"), dialog) != QDialog::Accepted) return;
    macro_engine->configure();
    mark_dirty();
    project_tree->rebuild(*project);
}

void StudioWindow::open_scheduler() {
    save_current_screen();
    SchedulerManagerDialog dialog(*project, this);
    if (studio_dialogs().run(QStringLiteral("SchedulerManagerDialog"), dialog) == QDialog::Accepted) mark_dirty();
}

void StudioWindow::open_function_keys() {
    save_current_screen();
    FunctionKeysManagerDialog dialog(*project, this);
    if (studio_dialogs().run(QStringLiteral("FunctionKeysManagerDialog"), dialog) == QDialog::Accepted) mark_dirty();
}

void StudioWindow::open_popup_settings() {
    save_current_screen();
    PopupSettingsDialog dialog(*project, this);
    if (studio_dialogs().run(QStringLiteral("PopupSettingsDialog"), dialog) != QDialog::Accepted) return;
    project_tree->rebuild(*project);
    // The open screen is loaded again to show the accepted settings, provided the project still
    // has a screen of that name.
    if (project->screens.find(current_screen)) load_screen(current_screen);
    mark_dirty();
}

// ---- faceplates ----------------------------------------------------------------------------

void StudioWindow::create_faceplate_from_selection() {
    // Makes a template from the selection in three steps: the objects become relative rows, the
    // user names a parameter for each tag found in them, and the tags are replaced by those
    // parameters. The project is changed only after the last question, so cancelling at any point
    // leaves it as it was.
    const auto items = scene->selected_hmi();
    if (items.empty()) {
        ui_prompts().information(this, FACEPLATE, QString::fromUtf8("Selecciona uno o más objetos."));
        return;
    }
    const auto name = ui_prompts().text(this, QStringLiteral("Crear Faceplate"), QStringLiteral("Nombre del Faceplate:"), {});
    if (!name || name->trimmed().isEmpty()) return;

    // The rows keep an existing faceplate mark here, as drop_faceplate is not passed.
    const Json rows = _selection_rows(items);
    std::map<std::string, std::string> mapping;
    std::map<std::string, std::string> first_tag;  // parameter -> first tag mapped to it
    std::set<std::string> chosen;
    for (const std::string& tag : tag_candidates(rows, tags->names())) {
        const std::string base = default_parameter_name(tag);
        std::string proposal = base;
        // Proposes a name not yet taken: if "LEVEL" is chosen, the next tag with that base is
        // offered "LEVEL_2", then "LEVEL_3".
        for (int n = 2; chosen.count(proposal); ++n) proposal = base + "_" + std::to_string(n);
        const auto answer = ui_prompts().text(
            this, QStringLiteral("Parametrizar Faceplate"),
            QString::fromUtf8("TAG detectado: %1\n\nNombre del parámetro (vacío = mantener TAG fijo):").arg(qs(tag)),
            qs(proposal));
        // Cancel abandons the whole template, unlike an empty answer, which only leaves this one
        // tag fixed.
        if (!answer) return;
        const std::string parameter = clean_parameter(*answer);
        if (parameter.empty()) continue;
        // The user may give two tags the same name on purpose; both then map to one parameter.
        mapping[tag] = parameter;
        chosen.insert(parameter);
        // emplace does not overwrite, so when tags share a parameter the first of them stays as
        // its default.
        first_tag.emplace(parameter, tag);
    }

    const Json objects = parameterize_rows(rows, mapping);
    Json parameters = Json::array();
    // The list comes from the finished rows, not from the answers, so it holds what the objects
    // really refer to. A parameter with no tag from this round gets an empty default.
    for (const std::string& parameter : faceplate_parameters(objects)) {
        const auto it = first_tag.find(parameter);
        parameters.push_back(Json{{"name", parameter},
                                  {"default", it == first_tag.end() ? std::string() : it->second},
                                  {"description", ""}});
    }
    const QString title = name->trimmed();
    // A stored value that is not an array is replaced by a new list.
    Json rows_out = project->faceplates.is_array() ? project->faceplates : Json::array();
    rows_out.push_back(Json{{"name", u8(title)},
                            {"description", ""},
                            {"revision", 1},
                            {"parameters", parameters},
                            {"objects", objects}});
    // The new row is added without a faceplate_id, the key the other methods search by; the whole
    // list passes through normalize_faceplates before it is stored.
    project->faceplates = normalize_faceplates(rows_out);
    mark_dirty();
    project_tree->rebuild(*project);
    ui_prompts().information(this, FACEPLATE,
                             QString::fromUtf8("'%1' guardado con %2 parámetro(s).").arg(title).arg(parameters.size()));
}

void StudioWindow::open_faceplate_manager() {
    // The dialog gets the window's own operations as callbacks, which change the project and scene
    // while it is open. Its result is therefore ignored: closing it has nothing left to apply or
    // cancel.
    FaceplateManagerDialog dialog(
        *project, [this](const QString& id) { insert_faceplate(u8(id)); },
        [this](const QString& id) { delete_faceplate(u8(id)); },
        [this](const QString& id) { return update_faceplate_from_selection(u8(id)); },
        [this] { return rebuild_selected_faceplate_instance(); }, this);
    studio_dialogs().run(QStringLiteral("FaceplateManagerDialog"), dialog);
}

// Asks for a value for each parameter of the template, builds the objects with those values and
// adds them to the scene as the new selection. An unknown id does nothing, and a cancelled
// question ends the insertion before anything is added.
void StudioWindow::insert_faceplate(const std::string& faceplate_id) {
    const Json* faceplate = find_faceplate(project->faceplates, faceplate_id);
    if (!faceplate) return;
    // A copy, so the questions below do not depend on the row staying where it is in the project's
    // list.
    const Json fp = *faceplate;
    Json values = Json::object();
    const QString title = QString::fromUtf8("Faceplate — %1").arg(qs(fp.value("name", std::string())));
    for (const Json& parameter : fp.value("parameters", Json::array())) {
        const std::string name = parameter.value("name", std::string());
        const auto answer = ui_prompts().text(this, title, qs(name) + ":", qs(to_text(parameter.value("default", Json("")))));
        if (!answer) return;
        values[name] = u8(*answer);
    }
    // The instance starts at the fixed position (140, 120) in the scene.
    const auto [instance_id, group_id, objects] = instantiate_faceplate(fp, values, 140, 120);
    {
        // The former value is put back afterwards instead of false, so a suspension already begun
        // by a caller stays in force.
        const bool suspended = _checkpoint_suspended;
        _checkpoint_suspended = true;
        // Silences the scene while the objects go in one by one. The guard ends with this block,
        // and the single mark_dirty after it covers the whole insertion.
        const auto quiet = scene->suspend_mutations();
        scene->clearSelection();
        // Each object is selected as it is added; with the selection cleared before, the new
        // instance ends up as exactly the selected set.
        for (const Json& row : objects) scene->add_object(HmiObject::from_dict(row), false, false)->setSelected(true);
        _checkpoint_suspended = suspended;
    }
    mark_dirty();
}

// Replaces a template's objects with the selected ones and raises its revision; the id, name and
// parameter list of the row are left alone. Objects already placed from earlier revisions do not
// change until rebuild_selected_faceplate_instance is run on them.
bool StudioWindow::update_faceplate_from_selection(const std::string& faceplate_id) {
    Json* faceplate = find_faceplate(project->faceplates, faceplate_id);
    const auto items = scene->selected_hmi();
    if (!faceplate || items.empty()) {
        ui_prompts().information(this, FACEPLATE, QString::fromUtf8("Selecciona los objetos que formarán la nueva revisión."));
        return false;
    }
    // The instance mark is dropped, so the template does not carry the ids of the instance it was
    // edited in.
    Json rows = _selection_rows(items, true);
    // The instance's values go back to their placeholders, longest value first.
    std::map<std::string, std::string> back;
    // The first selected object speaks for all: its mark supplies the values that this instance
    // was made with.
    const Json values = faceplate_marking(items.front()).value("parameters", Json::object());
    if (values.is_object())
        for (auto it = values.begin(); it != values.end(); ++it) {
            // Turns the mark around, from parameter -> value to value -> parameter: {"LEVEL":
            // "TANK1.LEVEL"} becomes "TANK1.LEVEL" -> "LEVEL", the direction parameterize_rows
            // expects. An empty value is skipped, since it offers no text to search for.
            const std::string value = to_text(it.value());
            if (!value.empty()) back[value] = it.key();
        }
    // Objects without recorded values go in as they are, with their tags fixed.
    if (!back.empty()) rows = parameterize_rows(rows, back);
    (*faceplate)["objects"] = rows;
    (*faceplate)["revision"] = safe_int((*faceplate).value("revision", Json(1)), 1) + 1;
    // A missing revision counted as 1, so the row now holds 2; one at 3 holds 4. Storing the
    // normalised list replaces the rows, so `faceplate` must not be used after this line.
    project->faceplates = normalize_faceplates(project->faceplates);
    // Found again by id, so the message shows the revision as it was stored.
    const Json* updated = find_faceplate(project->faceplates, faceplate_id);
    const std::int64_t revision = updated ? safe_int(updated->value("revision", Json(1)), 1) : 1;
    mark_dirty();
    project_tree->rebuild(*project);
    ui_prompts().information(this, FACEPLATE, QString::fromUtf8("Plantilla actualizada a revisión %1.").arg(revision));
    return true;
}

// Builds the selected object's whole instance again from the current template, with the values
// recorded in its mark and at its present corner. Changes made by hand to its objects are lost,
// because the old ones are removed and new ones are made from the template rows.
bool StudioWindow::rebuild_selected_faceplate_instance() {
    const auto selected = scene->selected_hmi();
    if (selected.empty()) {
        ui_prompts().information(this, FACEPLATE, QString::fromUtf8("Selecciona un objeto perteneciente a una instancia."));
        return false;
    }
    const Json marking = faceplate_marking(selected.front());
    const std::string instance_id = to_text(marking.value("instance_id", Json("")));
    const std::string faceplate_id = to_text(marking.value("faceplate_id", Json("")));
    // Both ids are needed: one to find the other objects of the instance, the other to find the
    // template.
    if (instance_id.empty() || faceplate_id.empty()) {
        ui_prompts().information(this, FACEPLATE,
                                 QString::fromUtf8("El objeto seleccionado no pertenece a una instancia de Faceplate."));
        return false;
    }
    const Json* faceplate = find_faceplate(project->faceplates, faceplate_id);
    // delete_faceplate leaves the objects on the screens alone, so an instance can outlive its
    // template.
    if (!faceplate) {
        ui_prompts().warning(this, FACEPLATE, QString::fromUtf8("La plantilla original ya no existe."));
        return false;
    }
    // The whole scene is searched, not just the selection, so one selected object is enough to
    // replace the entire instance.
    std::vector<HmiGraphicsObject*> members;
    for (HmiGraphicsObject* item : scene->hmi_items())
        if (to_text(faceplate_marking(item).value("instance_id", Json(""))) == instance_id) members.push_back(item);
    if (members.empty()) return false;
    // The corner and the new rows have to be worked out while the old objects are still in the
    // scene, as top_left reads their rectangles.
    const QPointF corner = top_left(members);
    const auto [new_instance, group_id, objects] =
        instantiate_faceplate(*faceplate, marking.value("parameters", Json::object()), corner.x(), corner.y());
    {
        const auto quiet = scene->suspend_mutations();
        // Walks the separate `members` list, so removing objects from the scene does not disturb
        // the loop.
        for (HmiGraphicsObject* item : members) scene->remove_object(item);
        scene->clearSelection();
        for (const Json& row : objects) scene->add_object(HmiObject::from_dict(row), false, false)->setSelected(true);
    }
    mark_dirty();
    return true;
}

// Removes the template with this id from the project and touches no screen. Rows that are not
// objects have no id to compare and are kept.
void StudioWindow::delete_faceplate(const std::string& faceplate_id) {
    if (!project->faceplates.is_array()) return;
    Json kept = Json::array();
    for (const Json& row : project->faceplates)
        if (!row.is_object() || row.value("faceplate_id", std::string()) != faceplate_id) kept.push_back(row);
    // Equal sizes mean that no row had this id, so the project is not marked as changed.
    if (kept.size() == project->faceplates.size()) return;
    project->faceplates = kept;
    mark_dirty();
    project_tree->rebuild(*project);
}

// ---- smart connections ---------------------------------------------------------------------

bool StudioWindow::add_smart_connection_from_selection() {
    // Joins the two selected objects by their ids, in the order selected_hmi gives them: the first
    // is the source, the second the target.
    const auto items = scene->selected_hmi();
    if (items.size() != 2) {
        ui_prompts().information(this, PIPING, QString::fromUtf8("Selecciona exactamente dos objetos."));
        return false;
    }
    const auto route = ui_prompts().item(this, PIPING, QStringLiteral("Ruta:"), {"orthogonal", "direct"}, 0, false);
    if (!route) return false;
    // Colour and width come from the project's settings, with "#2ca6ff" and 4.0 used when a key is
    // absent. They are copied into the row, so a later change of the defaults does not alter this
    // connection.
    const Json settings = normalize_stage6_settings(project->stage6_settings);
    Json rows = project->smart_connections.is_array() ? project->smart_connections : Json::array();
    rows.push_back(Json{{"screen", current_screen},
                        {"source_object_id", items[0]->data.object_id()},
                        {"target_object_id", items[1]->data.object_id()},
                        {"route", u8(*route)},
                        {"color", settings.value("smart_pipe_default_color", Json("#2ca6ff"))},
                        {"width", settings.value("smart_pipe_default_width", Json(4.0))},
                        {"arrow", false},
                        {"enabled", true}});
    project->smart_connections = normalize_smart_connections(rows);
    // Redraws the connections and marks the project as changed, so no separate mark_dirty is
    // needed here.
    refresh_smart_connections();
    return true;
}

// Keeps every row but those with this id. A stored value that is not an array becomes an empty
// one.
void StudioWindow::delete_smart_connection(const std::string& connection_id) {
    Json kept = Json::array();
    if (project->smart_connections.is_array())
        for (const Json& row : project->smart_connections)
            if (!row.is_object() || row.value("connection_id", std::string()) != connection_id) kept.push_back(row);
    project->smart_connections = kept;
    refresh_smart_connections();
}

// The common last step after the connection list changes, used when adding, when deleting and as a
// callback of the connections dialog. The scene gets the full list together with the name of the
// open screen.
void StudioWindow::refresh_smart_connections() {
    scene->set_smart_connections(project->smart_connections, current_screen);
    mark_dirty();
}

void StudioWindow::open_smart_connections() {
    save_current_screen();
    // As in the faceplate manager, the callbacks act on the project at once, so the dialog's
    // result is not looked at.
    SmartConnectionsDialog dialog(
        *project, qs(current_screen), [this] { return add_smart_connection_from_selection(); },
        [this](const QString& id) { delete_smart_connection(u8(id)); }, [this] { refresh_smart_connections(); }, this);
    studio_dialogs().run(QStringLiteral("SmartConnectionsDialog"), dialog);
}

}  // namespace orva
