// The properties panel's editors: the colour choosers, the pressed-colour mode, the
// appearance change from the gallery and the hand-overs to the action, alarm-viewer and
// dynamics editors. Each works on the current item and does nothing without one or for a
// kind it does not serve. Colours are stored as the colour dialog names them ("#rrggbb").
#include "designer/panels/properties_panel.h"

#include <QCheckBox>
#include <QPushButton>
#include <QSignalBlocker>

#include "core/base/log.h"
#include "core/base/strings.h"
#include "core/tag_store.h"
#include "designer/dialogs/action_editor_dialog.h"
#include "designer/dialogs/ui_prompts.h"
#include "designer/hmi_graphics_object.h"
#include "designer/panels/panel_seams.h"
#include "designer/shapes.h"
#include "stage4/model/alarm_model.h"
#include "stage4/ui/alarm_dialogs.h"

namespace orva {
namespace {

// The stored colour when it is valid, else `fallback` darkened by factor 135 when that one
// is valid, else `last`.
QColor stored_or_darker(const std::string& stored, const std::string& fallback, const char* last) {
    // An empty or unreadable colour string falls through to `fallback`. With nothing stored and a
    // fallback of "#2d84c6", darker(135) divides the brightness by 1.35, from 198 to about 147,
    // and keeps the hue.
    const QColor own(qs(stored));
    if (!stored.empty() && own.isValid()) return own;
    const QColor base(qs(fallback));
    return base.isValid() ? base.darker(135) : QColor(QString::fromLatin1(last));
}

}  // namespace

// Call this only after the record is written: the listeners of `changed` and the reload both find
// it as it is at that moment. It ends quietly when the current item is gone.
void PropertiesPanel::notify() {
    HmiGraphicsObject* item = current_.data();
    if (!item) return;
    item->update();
    Q_EMIT item->signals->changed(item);
    refresh();
}

void PropertiesPanel::choose_color(bool off) {
    HmiGraphicsObject* item = current_.data();
    if (!item) return;
    const char* field = off ? "off_color" : "color";
    const QColor chosen = ui_prompts().color(this, QColor(qs(item->data.text(field))), QString());
    // An invalid colour means nothing was chosen. The selection can change or the item can be
    // deleted while the prompt is open; `current_` is a QPointer that turns null on deletion, so
    // this comparison rejects a stale `item` before it is dereferenced. Every editor below that
    // waits for an answer repeats this test.
    if (!chosen.isValid() || current_ != item) return;
    item->data.set(field, u8(chosen.name()));
    notify();
}

void PropertiesPanel::choose_text_color() {
    HmiGraphicsObject* item = current_.data();
    if (!item) return;
    const std::string stored = item->data.text_color();
    // White is just the colour the prompt opens with when none is stored; cancelling leaves the
    // field empty.
    const QColor chosen = ui_prompts().color(this, QColor(qs(stored.empty() ? std::string("#ffffff") : stored)),
                                             QStringLiteral("Color de texto"));
    if (!chosen.isValid() || current_ != item) return;
    item->data.set("text_color", u8(chosen.name()));
    notify();
}

void PropertiesPanel::choose_line_color() {
    HmiGraphicsObject* item = current_.data();
    if (!item) return;
    const std::string kind = item->data.kind();
    if (kind != "shape_line" && kind != "shape_polyline") return;
    const QColor chosen = ui_prompts().color(this, line_colour(item->data), QStringLiteral("Color de línea"));
    if (!chosen.isValid() || current_ != item) return;
    // The line follows its main colour again.
    item->data.set("color", u8(chosen.name()));
    // line_colour() prefers the border colour, so a border colour left behind would hide the
    // choice: with "#334155" still stored there, picking "#ff0000" would go on giving "#334155".
    item->data.set("shape_border_color", "");
    notify();
}

void PropertiesPanel::choose_shape_border_color() {
    HmiGraphicsObject* item = current_.data();
    if (!item || !is_shape_kind(item->data.kind())) return;
    // Without a border colour of its own the prompt opens at the fill colour darkened, or at
    // "#334155" when the fill colour is invalid too. Nothing of this is stored unless the user
    // confirms.
    const QColor initial = stored_or_darker(item->data.shape_border_color(), item->data.color(), "#334155");
    const QColor chosen = ui_prompts().color(this, initial, QStringLiteral("Color del borde"));
    if (!chosen.isValid() || current_ != item) return;
    item->data.set("shape_border_color", u8(chosen.name()));
    notify();
}

void PropertiesPanel::reset_shape_border_color() {
    HmiGraphicsObject* item = current_.data();
    if (!item || !is_shape_kind(item->data.kind())) return;
    // Empty is the stored form of "no border colour of its own"; stored_or_darker() and
    // line_colour() both then turn to the main colour.
    item->data.set("shape_border_color", "");
    notify();
}

// The record has no separate flag for this mode: a non-empty `button_pressed_color` means custom,
// an empty one automatic. The `busy_` test keeps a running load or apply from writing to the
// record through the check box.
void PropertiesPanel::set_pressed_color_mode(bool custom) {
    HmiGraphicsObject* item = current_.data();
    if (!item || busy_ || item->data.kind() != "button") return;
    pressed_button_->setEnabled(custom);
    if (!custom) {
        item->data.set("button_pressed_color", "");
        notify();
        return;
    }
    // A colour already stored is kept, so switching the mode on never overwrites a chosen one, and
    // with nothing altered there is no `changed`.
    if (!item->data.button_pressed_color().empty()) return;
    const QColor base(qs(item->data.color()));
    // The custom mode needs a non-empty colour to start from, so one is derived from the button's
    // own: "#c80000" has brightness 200, 200 / 1.35 is about 148, which gives "#940000". An
    // invalid button colour is replaced by the default before darkening.
    const QColor pressed = (base.isValid() ? base : QColor(QString::fromLatin1(DEFAULT_LINE_COLOUR))).darker(135);
    item->data.set("button_pressed_color", u8(pressed.name()));
    notify();
}

void PropertiesPanel::choose_button_pressed_color() {
    HmiGraphicsObject* item = current_.data();
    if (!item || item->data.kind() != "button") return;
    const QColor initial = stored_or_darker(item->data.button_pressed_color(), item->data.color(), "#1f5d8d");
    const QColor chosen = ui_prompts().color(this, initial, QStringLiteral("Color al presionar"));
    if (!chosen.isValid() || current_ != item) return;
    item->data.set("button_pressed_color", u8(chosen.name()));
    {
        // Choosing a colour implies the custom mode, so the box must follow. Its signals are
        // blocked so that ticking it does not start a second edit in the middle of this one; the
        // block ends before notify() reloads the form.
        const QSignalBlocker quiet(pressed_check_);
        pressed_check_->setChecked(true);
    }
    notify();
}

// The two kinds of choice, a gallery entry or a user image, both reach the item through
// transform_visual_type(). This method emits no `changed` itself and finishes with refresh()
// instead of notify(), because the new kind can need different form contents.
void PropertiesPanel::choose_appearance() {
    HmiGraphicsObject* item = current_.data();
    if (!item) return;
    const AppearanceChooser& chooser = appearance_chooser();
    if (!chooser) {
        named_logger("Studio").info("Galería de apariencias no disponible: la apariencia no se cambia.");
        return;
    }
    const std::optional<AppearanceChoice> choice = chooser(this, item->data.kind(), item->data.appearance());
    if (!choice || current_ != item) return;
    if (choice->selected_spec) {
        const AppearanceSpec& spec = *choice->selected_spec;
        item->transform_visual_type(spec.kind, spec.appearance_id, spec.default_color, spec.default_off_color);
        show_info(qs(spec.kind), qs(item->data.name()));
    } else if (choice->selected_user_item) {
        const Json& user_item = *choice->selected_user_item;
        // For a value that is not an object the iterator is set to end(), so one comparison covers
        // both that case and a missing key. A missing or non-text image gives an empty string, and
        // the item still becomes an "image".
        const auto image = user_item.is_object() ? user_item.find("image_b64") : user_item.end();
        const std::string image_b64 = image != user_item.end() && image->is_string() ? image->get<std::string>() : "";
        item->transform_visual_type("image", "user.image", {}, {}, image_b64);
        show_info(QStringLiteral("image"), qs(item->data.name()));
    } else {
        // A choice holding neither alternative leaves the item and the form as they were.
        return;
    }
    refresh();
}

// The search starts at the panel itself and climbs through its parents; the first one that is a
// DynamicsEditorHost gets the item. If none is, nothing happens. The record is not written here
// and `changed` is not emitted.
void PropertiesPanel::edit_dynamics() {
    HmiGraphicsObject* item = current_.data();
    if (!item) return;
    // The top-level window, or the window a floating dock still belongs to.
    for (QWidget* widget = this; widget; widget = widget->parentWidget()) {
        if (auto* host = dynamic_cast<DynamicsEditorHost*>(widget)) {
            host->open_dynamics_for_object(item, QStringLiteral("general"));
            return;
        }
    }
}

void PropertiesPanel::edit_actions() {
    HmiGraphicsObject* item = current_.data();
    if (!item) return;
    QStringList tag_names;
    if (tags_)
        for (const std::string& name : tags_->names()) tag_names << qs(name);
    // Calling an empty std::function throws, so each getter is tested first and an absent one
    // gives an empty array. The two name getters get the same test in their own arguments.
    const auto records = [](const RecordsGetter& get) { return get ? get() : Json::array(); };
    ActionEditorDialog dialog(item->data.events(), tag_names, get_screen_names_ ? get_screen_names_() : QStringList(),
                              records(get_export_profiles_), records(get_connectors_), records(get_recipes_),
                              records(get_macros_), this, true);
    if (dialog.exec() != QDialog::Accepted || current_ != item) return;
    // The form shows no actions: no repaint, no reload.
    item->data.set("events", dialog.events());
    Q_EMIT item->signals->changed(item);
}

void PropertiesPanel::edit_alarm_viewer() {
    HmiGraphicsObject* item = current_.data();
    if (!item || item->data.kind() != "alarm_viewer") return;
    // The bindings may be something other than an object, or lack this entry; either way the
    // dialog starts from the normalized form of an empty object.
    const Json& bindings = item->data.bindings();
    const auto stored = bindings.is_object() ? bindings.find("alarm_viewer") : bindings.end();
    const Json config =
        normalize_alarm_viewer_config(stored != bindings.end() ? *stored : Json(Json::object()));
    AlarmViewerConfigDialog dialog(config, get_alarm_groups_ ? get_alarm_groups_() : QStringList(), this);
    if (dialog.exec() != QDialog::Accepted || current_ != item) return;
    // The bindings are fetched again for writing once the dialog is accepted. Anything but an
    // object is replaced first, since a string key cannot be set on an array or a text; in an
    // existing object the other bindings stay untouched.
    Json& target = item->data.ref("bindings");
    if (!target.is_object()) target = Json::object();
    target["alarm_viewer"] = dialog.value();
    notify();
}

}  // namespace orva
