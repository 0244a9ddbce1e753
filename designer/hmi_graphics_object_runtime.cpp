// Runtime operation of the screen item: the security gates, direct tag writes with their
// audit records, the momentary-bit life cycle and the operator's press, release,
// double-click and menu.
//
// Any call into the action engine, the tag table or an input dialog may end this item's
// screen (a screen change, a logout, a popup): each handler re-checks the item and its
// scene after such a call and stops when either has gone.
#include <QCoreApplication>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>

#include "core/action_engine.h"
#include "core/base/coerce.h"
#include "core/base/strings.h"
#include "core/engine_refs.h"
#include "core/tag_store.h"
#include "designer/graphics_guard.h"
#include "designer/hmi_graphics_object.h"
#include "designer/hmi_scene.h"
#include "designer/input_provider.h"

namespace orva {
namespace {

// One minute, in milliseconds. The bound also keeps every delay small enough for the cast to int
// that _release_momentary does for its timer.
constexpr std::int64_t MAX_RELEASE_DELAY_MS = 60000;

// The item and the scene it was in when a handler began; ok() is false once the item was
// deleted, left that scene (or the scene went) or left runtime mode.
class Presence {
public:
    // had_scene_ is stored apart from the pointer because a null scene_ alone cannot tell an item
    // that never had a scene from one whose scene was destroyed meanwhile.
    explicit Presence(HmiGraphicsObject* item) : item_(item), scene_(item->scene()), had_scene_(item->scene()) {}
    bool ok() const {
        if (!item_ || !item_->runtime_mode) return false;
        // The null test comes first: a destroyed scene leaves scene_ null and already means
        // "gone". An item that began without a scene skips this check altogether.
        if (had_scene_ && (!scene_ || item_->scene() != scene_.data())) return false;
        return true;
    }
    HmiGraphicsObject* item() const { return item_.data(); }

private:
    QPointer<HmiGraphicsObject> item_;
    QPointer<QGraphicsScene> scene_;
    bool had_scene_;
};

// Truncates toward zero: 2.9 gives 2 and -2.9 gives -2. What does not read as a number, NaN and
// the infinities give 0. From 9.0e18 in magnitude the result saturates, because casting a double
// beyond the 64-bit range is undefined and that limit lies just under 2^63.
std::int64_t whole_or_zero(const Json& value) {
    double v = 0.0;
    if (!reads_as_real(value, &v) || !std::isfinite(v)) return 0;
    if (v >= 9.0e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.0e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(v));
}

// Brings the configured delay into 0..MAX_RELEASE_DELAY_MS: -5 becomes 0, 250.7 becomes 250, 90000
// becomes 60000. A missing entry means 0, which _release_momentary treats as "release at once".
std::int64_t release_delay(const Json& action) {
    return std::clamp<std::int64_t>(whole_or_zero(action.value("release_delay_ms", Json(0))), 0,
                                    MAX_RELEASE_DELAY_MS);
}

// One "•" per character of the text form.
std::string masked(const Json& value) {
    // Counted as UCS-4 so that a character of several UTF-8 bytes yields one bullet: "año" is four
    // bytes but gives three.
    const auto count = qs(to_text(value)).toUcs4().size();
    std::string out;
    for (qsizetype i = 0; i < count; ++i) out += "\xE2\x80\xA2";
    return out;
}

bool has_actions(const HmiObject& record, std::string_view event) { return !record.event_actions(event).empty(); }

// A missing key, or settings that are not an object, count as off; the key is read only once
// contains() has confirmed it.
bool setting_on(const Json& settings, const char* key) {
    return settings.is_object() && settings.contains(key) && truthy(settings[key]);
}

// The first `count` characters (code points) of the text.
std::string first_characters(const std::string& text, qsizetype count) {
    // Cutting by code point never splits a multi-byte character: "ação" cut to 3 gives "açã",
    // while a cut after three bytes would give only "aç". Text that already fits is returned
    // untouched.
    const QList<uint> points = qs(text).toUcs4();
    if (points.size() <= count) return text;
    return u8(QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), count));
}

InputProvider& default_input_provider() {
    // Built on first use and then shared by the items whose scene supplies no provider of its own.
    static DialogInputProvider provider;
    return provider;
}

}  // namespace

// ---- gates ----------------------------------------------------------------------------------

SecuritySource* HmiGraphicsObject::_security_source() const { return tags ? tags->security_source() : nullptr; }

// Outside runtime mode, or when there is no security source, the item is viewable; otherwise the
// source decides from the object's record.
bool HmiGraphicsObject::_can_view_runtime() const {
    if (!runtime_mode) return true;
    SecuritySource* security = _security_source();
    if (!security) return true;
    return fail_closed([&] { return security->can_view_object(data.record()); });
}

// Two levels: the right to operate the object is always needed, and kinds that write a tag with no
// action in between also need the audit source's consent and TAG_WRITE. Outside runtime mode, or
// with no security source, the gate is open.
bool HmiGraphicsObject::_can_operate_runtime() const {
    if (!runtime_mode) return true;
    SecuritySource* security = _security_source();
    if (!security) return true;
    return fail_closed([&] {
        if (!security->can_operate_object(data.record())) return false;
        const std::string kind = data.kind();
        // A bit_switch writes directly only when its on_click, on_press and on_release lists are
        // all empty, the same condition under which _runtime_press toggles the tag. With one
        // action in any of them, the object right is enough here.
        const bool direct_writer =
            kind == "numeric_input" || kind == "text_input" || kind == "slider" ||
            (kind == "bit_switch" && !has_actions(data, "on_click") && !has_actions(data, "on_press") &&
             !has_actions(data, "on_release"));
        if (!direct_writer) return true;
        if (AuditSource* audit = tags ? tags->audit_source() : nullptr)
            if (!audit->can_execute_operator_action()) return false;
        return security->can("TAG_WRITE");
    });
}

// Stores the gate answers in can_view_ and can_operate_. The press, release and menu handlers do
// not rely on the stored answer: they call _can_operate_runtime() again, so a change of rights
// counts at the next event.
void HmiGraphicsObject::refresh_security() {
    guarded("refresh_security", [&] {
        if (!runtime_mode) {
            can_view_ = true;
            can_operate_ = true;
            setVisible(true);
            _apply_flags();
            return;
        }
        // Both answers must be stored before _apply_runtime_dynamics() runs, since it works out
        // visibility and flags from the current state.
        can_view_ = _can_view_runtime();
        can_operate_ = _can_operate_runtime();
        _apply_runtime_dynamics();  // visibility (gate and dynamics), flags, repaint
    });
}

// ---- audit ----------------------------------------------------------------------------------

Json HmiGraphicsObject::_audit_context() const {
    std::string screen;
    // In a scene of another type, or in none, the cast gives null and the screen name stays empty.
    if (auto* hmi = qobject_cast<HmiScene*>(scene())) screen = hmi->active_screen_name;
    return Json{{"object_name", data.name()}, {"screen", screen}};
}

// Records one direct write twice, as an operator action and as a tag change, with the same user,
// values, object and screen. Callers invoke it after the write and only while the item is still
// present, because it reads the item's data. With no audit source it does nothing.
void HmiGraphicsObject::_audit_direct_tag_write(const std::string& action_type, const std::string& tag,
                                                const Json& old_value, const Json& new_value, bool success) {
    AuditSource* audit = tags ? tags->audit_source() : nullptr;
    if (!audit) return;
    const auto& current = tags->current_user();
    const std::string user = current && !current->empty() ? *current : "OPERADOR";
    // The description falls back from object name to tag to action type, so it is empty only when
    // all three are.
    std::string description = data.name();
    if (description.empty()) description = tag;
    if (description.empty()) description = action_type;
    const Json context = _audit_context();
    // For a password field the old value is masked as well as the new one, and both records below
    // take the masked copies: "abc" is recorded as three bullets.
    const bool mask = data.kind() == "text_input" && data.input_password();
    const Json old_shown = mask ? Json(masked(old_value)) : old_value;
    const Json new_shown = mask ? Json(masked(new_value)) : new_value;

    AuditAction entry;
    entry.action_type = action_type;
    entry.user_name = user;
    entry.description = description;
    entry.object_name = context["object_name"].get<std::string>();
    entry.screen = context["screen"].get<std::string>();
    entry.tag = tag;
    entry.old_value = old_shown;
    entry.new_value = new_shown;
    entry.success = success;
    entry.details = Json{{"direct_object_write", true}};
    guarded("audit action", [&] { audit->record_action(entry); });

    AuditTagChange change;
    change.tag = tag;
    change.old_value = old_shown;
    change.new_value = new_shown;
    change.action_type = action_type;
    change.user_name = user;
    change.object_name = entry.object_name;
    change.screen = entry.screen;
    change.success = success;
    guarded("audit tag change", [&] { audit->record_tag_change(change); });
}

// ---- momentary bits -------------------------------------------------------------------------

Json HmiGraphicsObject::_momentary_actions() const {
    Json out = Json::array();
    // An action listed under several events is kept once, at its first occurrence, so that one
    // press does not run it repeatedly. The key is tag plus whole delay: the same tag with delays
    // 0 and 500 stays as two actions. The delay is compared before clamping, so 60000 and 90000
    // also count as different.
    std::set<std::pair<std::string, std::int64_t>> seen;
    for (const char* event : {"on_click", "on_press", "on_release"}) {
        for (const Json& action : data.event_actions(event)) {
            if (!action.is_object() || upper_text(action.value("type", Json(nullptr))) != "MOMENTARY_BIT") continue;
            const auto key = std::pair{to_text(action.value("tag", Json(""))),
                                       whole_or_zero(action.value("release_delay_ms", Json(0)))};
            if (seen.insert(key).second) out.push_back(action);
        }
    }
    return out;
}

void HmiGraphicsObject::_press_momentary() {
    const Json list = _momentary_actions();
    if (list.empty()) return;
    // A new generation makes timers left by an earlier release do nothing, so they cannot clear
    // the bit during this new hold. The count of pending releases restarts with it.
    ++momentary_generation_;
    pending_releases_ = 0;
    // Set before the engine runs, so that a release or forced release arriving during one of these
    // calls already finds the press active.
    momentary_active_ = true;
    const Presence here(this);
    const Json context = _audit_context();
    ActionEngine* engine = actions;
    for (const Json& action : list) {
        if (!engine) break;
        guarded("momentary press", [&] { engine->execute_momentary(action, true, context); });
        // The item may be gone here, so the loop leaves without touching a member. The list,
        // context and engine pointer it uses are locals.
        if (!here.ok()) return;
    }
}

// The single step behind immediate, delayed and forced releases. The call may end the item, so
// callers holding a list check their QPointer before the next action.
void HmiGraphicsObject::_run_momentary_release(const Json& action) {
    if (!actions) return;
    const Json context = _audit_context();
    guarded("momentary release", [&] { actions->execute_momentary(action, false, context); });
}

void HmiGraphicsObject::_release_momentary() {
    const Json list = _momentary_actions();
    if (list.empty()) {
        momentary_active_ = false;
        return;
    }
    // Without an active press there is nothing to release; a second release event therefore does
    // not run the actions again.
    if (!momentary_active_) return;
    const std::uint64_t generation = momentary_generation_;
    // Cleared before any timer is started, because the timer callback gives up while
    // momentary_active_ is true.
    momentary_active_ = false;
    const QPointer<HmiGraphicsObject> self(this);
    for (const Json& action : list) {
        if (!self) return;
        const std::int64_t delay = release_delay(action);
        if (delay == 0) {
            _run_momentary_release(action);
            continue;
        }
        // Counted so that force_release_momentary() knows a bit may still be set after the press
        // itself has ended.
        ++pending_releases_;
        // The item is the timer's context, so Qt drops the callback if the item is destroyed
        // first. The action is captured by value because the list is gone by the time the timer
        // fires.
        QTimer::singleShot(static_cast<int>(delay), this, [this, action, generation] {
            // Example: a press of generation 4 is released with a delay of 500 ms and the button
            // is pressed again after 200 ms, which makes the generation 5. The old timer then does
            // nothing, and the bit waits for the new press's own release. The pending count is
            // left alone, as the new press has already reset it.
            if (momentary_generation_ != generation || momentary_active_) return;
            if (pending_releases_ > 0) --pending_releases_;
            _run_momentary_release(action);
        });
    }
}

// Ends any hold at once: configured delays are ignored and all momentary actions are released,
// including those still waiting on a timer. The pressed look is cleared first, even for a button
// that has no momentary action.
void HmiGraphicsObject::force_release_momentary() {
    if (button_pressed_) {
        button_pressed_ = false;
        update();
    }
    const Json list = _momentary_actions();
    if (list.empty()) {
        momentary_active_ = false;
        return;
    }
    // With nothing held or pending, a release the security engine would refuse is skipped
    // silently: no refusal message or record for a button nobody pressed.
    const bool held = momentary_active_ || pending_releases_ > 0;
    // Voids the running timers, so that a delayed release does not run a second time after the
    // forced one. The held state had to be read before these three resets.
    ++momentary_generation_;
    pending_releases_ = 0;
    momentary_active_ = false;
    SecuritySource* security = _security_source();
    const QPointer<HmiGraphicsObject> self(this);
    for (const Json& action : list) {
        if (!self) return;
        // The permission is asked only when nothing was held or pending. A bit that was held is
        // released without this question, and so are all of them when there is no security source.
        if (!held && security &&
            !fail_closed([&] { return security->can_execute_action("MOMENTARY_BIT", action); }))
            continue;
        _run_momentary_release(action);
    }
}

// ---- alarm viewer (filled in with the data viewers) -----------------------------------------

// The click, acknowledgement and selection: hmi_graphics_object_viewers.cpp.

void HmiGraphicsObject::build_alarm_menu(QMenu& menu) {
    // The entries hold a QPointer because the item can be destroyed while the menu is open;
    // choosing an entry then does nothing.
    const QPointer<HmiGraphicsObject> self(this);
    QAction* one = menu.addAction(QStringLiteral("✓ Reconocer alarma seleccionada"));
    // Evaluated once, as the menu is built; a later change of selection does not update the entry
    // while the menu is showing.
    one->setEnabled(_alarm_selection_ackable());
    QObject::connect(one, &QAction::triggered, &menu, [self] {
        if (self) guarded("alarm ack", [&] { self->_alarm_ack_selected(); });
    });
    QAction* all = menu.addAction(QStringLiteral("✓✓ Reconocer todas las alarmas"));
    QObject::connect(all, &QAction::triggered, &menu, [self] {
        if (self) guarded("alarm ack all", [&] { self->_alarm_ack_all(); });
    });
}

// ---- operator input -------------------------------------------------------------------------

namespace {

InputProvider& provider_of(QGraphicsScene* scene) {
    if (auto* hmi = qobject_cast<HmiScene*>(scene))
        if (hmi->input_provider) return *hmi->input_provider;
    return default_input_provider();
}

// Serves as the dialog's parent; null when the item has no scene or the scene has no view.
QWidget* first_view(QGraphicsScene* scene) {
    if (!scene || scene->views().isEmpty()) return nullptr;
    return scene->views().first();
}

// The empty object makes every setting_on() test false, so a scene of another type gets no virtual
// keyboard.
Json keyboard_settings(QGraphicsScene* scene) {
    if (auto* hmi = qobject_cast<HmiScene*>(scene)) return hmi->virtual_keyboard_settings;
    return Json::object();
}

}  // namespace

void HmiGraphicsObject::_open_numeric_input() {
    const Presence here(this);
    double current = 0.0;
    // Text, NaN or infinity in the item's value starts the dialog at 0.
    if (!reads_as_real(value(), &current) || !std::isfinite(current)) current = 0.0;
    const Json settings = keyboard_settings(scene());
    NumericInputRequest request;
    request.parent = first_view(scene());
    // The virtual keyboard needs the general switch, the switch for this kind of entry, and an
    // input mode other than "none".
    request.virtual_keyboard = setting_on(settings, "virtual_keyboard_enabled") &&
                               setting_on(settings, "virtual_keyboard_numeric") && data.input_mode() != "none";
    request.title = data.name().empty() ? "Ingresar valor" : data.name();
    request.label = data.caption().empty() ? "Valor" : data.caption();
    request.current = current;
    request.minimum = data.get("min_value");
    request.maximum = data.get("max_value");
    request.decimals = data.get("decimals");
    request.settings = settings;
    // Local copies: the dialog's event loop may end this item.
    InputProvider& provider = provider_of(scene());
    const std::optional<Json> entered = provider.get_number(request);
    // An empty result means nothing was entered, so neither a write nor an audit record follows.
    if (!entered || !here.ok()) return;
    const std::string tag = data.tag();
    if (tag.empty() || !tags) return;
    // Read after the dialog closes, right before the write, so the audit shows the value actually
    // replaced and not the one displayed when the dialog opened.
    const Json old_value = tags->get(tag, current);
    tags->set(tag, *entered);
    if (!here.ok()) return;
    _audit_direct_tag_write("SET_ANALOG_DIRECT", tag, old_value, *entered);
}

void HmiGraphicsObject::_open_text_input() {
    const Presence here(this);
    const std::string tag = data.tag();
    // Without a tag or a tag table the dialog starts from the caption; the entry is then dropped
    // further down, as there is nowhere to write it.
    const std::string current = !tag.empty() && tags ? to_text(tags->get(tag, "")) : data.caption();
    const Json settings = keyboard_settings(scene());
    TextInputRequest request;
    request.parent = first_view(scene());
    request.virtual_keyboard = setting_on(settings, "virtual_keyboard_enabled") &&
                               setting_on(settings, "virtual_keyboard_alphanumeric") && data.input_mode() != "none";
    request.title = data.name().empty() ? "Ingresar texto" : data.name();
    request.label = data.caption().empty() ? "Texto" : data.caption();
    request.current = current;
    request.max_length = data.get("input_max_length");
    if (request.max_length.is_null()) request.max_length = 64;
    request.password = data.input_password();
    request.settings = settings;
    InputProvider& provider = provider_of(scene());
    std::optional<std::string> entered = provider.get_text(request);
    if (!entered || !here.ok()) return;
    // Entries made without the virtual keyboard are cut here. A configured length of 10 keeps 10
    // characters, 0 means 64, and a negative length keeps 1.
    if (!request.virtual_keyboard) {
        const int max_length = data.input_max_length();
        *entered = first_characters(*entered, max_length == 0 ? 64 : std::max(1, max_length));
    }
    if (tag.empty() || !tags) return;
    const Json old_value = tags->get(tag, current);
    tags->set(tag, *entered);
    if (!here.ok()) return;
    _audit_direct_tag_write("SET_STRING_DIRECT", tag, old_value, *entered);
}

// ---- press, release, double-click, menu -----------------------------------------------------

void HmiGraphicsObject::_runtime_press(QGraphicsSceneMouseEvent* event) {
    // Accepted before the gate, so even a refused press stops here. Accepting also makes the item
    // the scene's mouse grabber, which is what brings the matching release to _runtime_release().
    event->accept();
    const Presence here(this);
    if (!_can_operate_runtime()) {
        if (SecuritySource* security = _security_source())
            guarded("deny", [&] { security->deny("TAG_WRITE", "Objeto " + data.name()); });
        return;
    }
    const std::string kind = data.kind();
    if (kind == "alarm_viewer") {
        _alarm_runtime_click(event->pos(), false);
    } else if (kind == "button") {
        // Set before any action runs, so the pressed look does not depend on what the engine does;
        // _runtime_release() or force_release_momentary() clears it.
        button_pressed_ = true;
        update();
        _press_momentary();
        if (!here.ok() || !actions) return;
        // The list and context are local copies, so they outlive the item if one of the actions
        // ends it.
        const Json list = data.event_actions("on_press");
        const Json context = _audit_context();
        guarded("on_press", [&] { actions->execute_list(list, false, context); });
    } else if (kind == "bit_switch") {
        // Momentary bits go first, then one of three cases: on_press actions run; with no actions
        // on any of the three events, the tag is toggled directly; with only on_click or
        // on_release actions, they are left to _runtime_release().
        _press_momentary();
        if (!here.ok()) return;
        if (has_actions(data, "on_press")) {
            if (!actions) return;
            const Json list = data.event_actions("on_press");
            const Json context = _audit_context();
            guarded("on_press", [&] { actions->execute_list(list, false, context); });
        } else if (!has_actions(data, "on_click") && !has_actions(data, "on_release") && !data.tag().empty() &&
                   tags) {
            const std::string tag = data.tag();
            const Json old_value = tags->get(tag, 0);
            // The requested value: a device write is still pending when toggle returns.
            const Json new_value = bool_word(old_value) ? 0 : 1;
            tags->toggle(tag);
            if (!here.ok()) return;
            _audit_direct_tag_write("TOGGLE_TAG_DIRECT", tag, old_value, new_value);
        }
    } else if (kind == "numeric_input" || kind == "text_input") {
        // The press was already accepted, so a disabled field swallows it without opening a
        // dialog.
        if (!data.input_enabled()) return;
        // Opened after the press returns: no nested event loop inside the scene's dispatch.
        const QPointer<HmiGraphicsObject> self(this);
        const QPointer<QGraphicsScene> scene_then(scene());
        const bool numeric = kind == "numeric_input";
        // The application is the context: the item may be deleted while its dialog runs.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, scene_then, numeric] {
                // Between the press and this queued call the item may have been deleted, moved to
                // another scene or taken out of runtime mode; in each case no dialog opens.
                if (!self || !self->runtime_mode || self->scene() != scene_then.data()) return;
                guarded("operator input", [&] {
                    if (numeric) self->_open_numeric_input();
                    else self->_open_text_input();
                });
            },
            Qt::QueuedConnection);
    } else if (kind == "slider") {
        const std::string tag = data.tag();
        if (tag.empty() || !tags) return;
        // The position across the item becomes a share of its width: x = 50 on a width of 200
        // gives 0.25, and with limits 10 and 50 the value written is 20. The floor of 1.0 avoids
        // dividing by zero, and the clamp keeps points outside the item at the end values.
        const double fraction = clamp_real(event->pos().x() / std::max(1.0, data.width()), 0.0, 1.0);
        const double lo = data.min_value();
        const double hi = data.max_value();
        const Json entered = lo + fraction * (hi - lo);
        const Json old_value = tags->get(tag, 0);
        tags->set(tag, entered);
        if (!here.ok()) return;
        _audit_direct_tag_write("SET_ANALOG_DIRECT", tag, old_value, entered);
    }
}

void HmiGraphicsObject::_runtime_release(QGraphicsSceneMouseEvent* event) {
    event->accept();
    const std::string kind = data.kind();
    if (kind != "button" && kind != "bit_switch") return;
    const Presence here(this);
    if (kind == "button") {
        // Cleared before the permission check, so a button does not stay drawn as pressed when the
        // right to operate was lost during the hold.
        button_pressed_ = false;
        update();
    }
    // Released whatever the gate says: a bit that a permitted press set always comes back.
    _release_momentary();
    // Presence is tested first because the momentary release may have ended the item, and the gate
    // reads its members. The gate then governs only the actions below.
    if (!here.ok() || !actions || !_can_operate_runtime()) return;
    // on_release runs before on_click. If an on_release action changes the screen, the check at
    // the end of the loop body stops on_click from running.
    for (const char* event_name : {"on_release", "on_click"}) {
        const Json list = data.event_actions(event_name);
        const Json context = _audit_context();
        ActionEngine* engine = actions;
        guarded(event_name, [&] { engine->execute_list(list, false, context); });
        if (!here.ok()) return;
    }
}

void HmiGraphicsObject::_runtime_context_menu(QGraphicsSceneContextMenuEvent* event) {
    if (data.kind() != "alarm_viewer") {
        // Ignoring the event lets Qt offer it to items beneath this one.
        event->ignore();
        return;
    }
    event->accept();
    // Unlike a refused press, a refused menu request is not reported through deny().
    if (!_can_operate_runtime()) return;
    const QPoint where = event->screenPos();
    guarded("alarm menu", [&] {
        // The menu is a parentless local, so it stays valid until exec() returns even if the item
        // is destroyed meanwhile.
        QMenu menu;
        build_alarm_menu(menu);
        menu.exec(where);  // the chosen entry may end this item: nothing of it is touched after
    });
}

}  // namespace orva
