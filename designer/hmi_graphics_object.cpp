/*
 * Keeps one screen item in step with its record: geometry, flags, cursor, tag updates, edit and
 * runtime modes, and the edit menu. Edits are stored in `data`, applied to the graphics item and
 * announced through `signals->changed`, while runtime sizes lie over the record in `runtime_` and
 * are dropped on return to edit mode. Tag changes arrive through the item's own connection to the
 * store, or through the HmiScene that holds it; itemChange switches between the two. Several of
 * the handlers run inside guarded(), so that an exception doesn't reach Qt's event loop.
 */
#include "designer/hmi_graphics_object.h"

#include <QByteArray>
#include <QCursor>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsView>
#include <QMenu>
#include <QPainter>
#include <QPainterPathStroker>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "core/base/coerce.h"
#include "core/base/log.h"
#include "core/base/number_text.h"
#include "core/base/strings.h"
#include "core/tag_store.h"
#include "designer/graphics_guard.h"
#include "designer/hmi_scene.h"
#include "designer/shapes.h"
#include "designer/viewer_cache.h"
#include "stage5/model/dynamics_model.h"

namespace orva {
namespace {

constexpr int VIEWER_REPAINT_MS = 500;

// One counter serves all items, so of two selected items the one with the higher serial was
// selected later. The count has no lock and belongs to the GUI thread.
std::uint64_t next_selection_serial() {
    static std::uint64_t serial = 0;
    return ++serial;
}

}  // namespace

bool HmiGraphicsObject::is_shape_or_image(std::string_view kind) { return is_shape_kind(kind) || kind == "image"; }

bool HmiGraphicsObject::is_operable_kind(std::string_view kind) {
    for (const char* k : {"button", "bit_switch", "numeric_input", "text_input", "slider", "alarm_viewer"})
        if (kind == k) return true;
    return false;
}

bool HmiGraphicsObject::is_viewer_kind(std::string_view kind) {
    for (const char* k : {"alarm_viewer", "historical_trend", "data_table", "audit_viewer"})
        if (kind == k) return true;
    return false;
}

HmiGraphicsObject::HmiGraphicsObject(HmiObject record, TagStore* tag_store, ActionEngine* action_engine,
                                     QGraphicsItem* parent)
    : QGraphicsObject(parent), data(std::move(record)) {
    // 1. the record; a stored skin id fills an empty appearance (again after every change)
    _repair_locked_gallery_appearance();
    // 2. references, signals and state
    tags = tag_store;
    actions = action_engine;
    signals = new GraphicsSignals(this);
    // Remembers whether the bounds last announced to the scene included the quality badge.
    badge_bounds_ = !data.tag().empty();
    // Connected before outside code can reach `signals`. Qt calls slots in the order of
    // connection, so later listeners see the record with its appearance already repaired.
    connect(signals, &GraphicsSignals::changed, this, [this] {
        _repair_locked_gallery_appearance();
        // Binding or unbinding a tag changes the bounds (quality badge).
        if (badge_bounds_ != !data.tag().empty()) {
            prepareGeometryChange();
            badge_bounds_ = !badge_bounds_;
        }
    });
    runtime_mode = false;
    _normalize_dynamics();
    // 3. viewer repaint timer
    _ensure_stage4_timer();
    // 4. position, stacking, rotation, opacity, flags
    setPos(data.x(), data.y());
    setZValue(data.z());
    setRotation(data.rotation());
    // The floor of 0.05 keeps an item faintly visible even when its record says 0.
    setOpacity(clamp_real(data.opacity(), 0.05, 1.0));
    setTransformOriginPoint(objectRect().center());
    setAcceptHoverEvents(true);
    // Position reports are switched on here, after setPos. Until then Qt doesn't send the position
    // change to itemChange, so the first placement isn't rounded into the record or announced as
    // an edit.
    _apply_flags();
    // 5. the record's own picture
    _load_base_picture();
    // 6. tag changes (an HmiScene takes them over while the item is in it)
    _connect_own_tags();
    // 7. dynamics
    configure_dynamics();
}

// QGraphicsItem's destructor takes the item off its scene, but by then this class's itemChange can
// no longer run, so the scene has to be told here.
HmiGraphicsObject::~HmiGraphicsObject() {
    if (auto* hmi = qobject_cast<HmiScene*>(scene())) hmi->_forget_tag_interest(this);
}

// An existing connection is kept as it is; a second one would run _tag_changed twice for one store
// change.
void HmiGraphicsObject::_connect_own_tags() {
    if (detached_ || !tags || own_tag_connection_) return;
    own_tag_connection_ = connect(tags.data(), &TagStore::changed, this, &HmiGraphicsObject::_tag_changed);
}

// Lower limit for sizes written to the record by set_size(). objectRect() has its own limit for
// drawing, which differs for kinds other than shapes and images.
double HmiGraphicsObject::minimum_engineering_size() const {
    return is_shape_or_image(data.kind()) ? MIN_SHAPE_SIZE : MIN_SIZE;
}

namespace {

// A text field of the record by reference when it is stored as text (the common case).
template <typename Use>
auto with_text(const Json& value, Use use) {
    if (value.is_string()) return use(value.get_ref<const std::string&>());
    return use(to_text(value));
}

}  // namespace

// The rectangle starts at (0, 0) in item coordinates, so pos() is the unrotated top-left corner,
// not the centre. In runtime mode width and height are replaced independently, each when its
// runtime value is set.
QRectF HmiGraphicsObject::objectRect() const {
    double width = data.width();
    double height = data.height();
    if (runtime_mode) {
        if (runtime_.width) width = *runtime_.width;
        if (runtime_.height) height = *runtime_.height;
    }
    const bool shape_or_image =
        with_text(data.get("kind"), [](const std::string& kind) { return is_shape_or_image(kind); });
    const double drawn = shape_or_image ? MIN_SHAPE_SIZE : MIN_DRAWN_SIZE;
    // Written as a negation so that NaN, which fails every comparison, also becomes the minimum.
    if (!(width >= drawn)) width = drawn;
    if (!(height >= drawn)) height = drawn;
    return QRectF(0.0, 0.0, width, height);
}

// Dividing by the zoom keeps a grip about the same size on screen: at zoom 2 it is half as wide in
// item units. The upper limit of 36 is the one _decoration_margin() counts on, so change both
// together.
double HmiGraphicsObject::_grip_side() const { return std::clamp(HANDLE / _editor_view_scale(), 3.0, 36.0); }

// Takes the largest possible grip, 36 / 2 + 2 = 20 units, rather than the present one. The bounds
// therefore don't depend on the zoom, and zooming needs no prepareGeometryChange().
double HmiGraphicsObject::_decoration_margin() const {
    // Grips reach half their side plus the 2-unit catch margin outside the object rectangle.
    return std::max(HANDLE, 36.0 / 2.0 + 2.0);
}

// Must enclose what is painted as well as the area of shape(); otherwise moves leave traces on the
// screen and clicks on the outer part of a grip are missed.
QRectF HmiGraphicsObject::boundingRect() const {
    // Asked several times per item and paint: the object rectangle is read once.
    const QRectF r = objectRect();
    const double m = _decoration_margin();
    const QRectF bounds =
        r.adjusted(-HANDLE, -HANDLE, HANDLE, HANDLE).united(r.adjusted(-m, -m, m, m));  // _hit_rect, _grip_bounds
    // A bound object also covers its quality badge, which is wider than a small object.
    if (with_text(data.get("tag"), [](const std::string& tag) { return tag.empty(); })) return bounds;
    return bounds.united(_quality_badge_rect_for(r).adjusted(-1, -1, 1, 1));
}

// The area that takes clicks. A line gets a band along its segment instead of its whole rectangle,
// so objects behind the empty corners stay reachable. Grips count while the item is selected,
// unlocked and in edit mode.
QPainterPath HmiGraphicsObject::shape() const {
    QPainterPath path;
    const bool grips = !runtime_mode && isSelected() && !data.locked();
    if (data.kind() == "shape_line") {
        const auto [p0, p1] = _line_points_local();
        QPainterPath segment(p0);
        segment.lineTo(p1);
        double line_width = data.line_width();
        if (!(line_width > 0.0)) line_width = 3.0;
        QPainterPathStroker stroker;
        // Thin lines get a band at least 8 units wide: a width of 3 gives max(8, 7) = 8, a width
        // of 10 gives 14.
        stroker.setWidth(std::max(8.0, line_width + 4.0));
        stroker.setCapStyle(Qt::RoundCap);
        path = stroker.createStroke(segment);
    } else {
        path.addRect(_hit_rect());
    }
    if (grips) {
        for (const auto& [name, rect] : _handle_rects()) path.addRect(rect.adjusted(-2, -2, 2, 2));
        // Grips overlap the body. Under the default odd-even rule the overlap would count as a
        // hole and ignore clicks.
        path.setFillRule(Qt::WindingFill);
    }
    return path;
}

QRectF HmiGraphicsObject::hmi_scene_rect() const { return mapRectToScene(_hit_rect()); }

// An unbound item, or one without a store, reads as 0; the same 0 is passed to the store as the
// fallback.
Json HmiGraphicsObject::value() const {
    const std::string tag = data.tag();
    if (tag.empty() || !tags) return 0;
    return tags->get(tag, 0);
}

// Position of the value within the record's range, held to 0..1. With limits 0 and 200, a value of
// 50 gives 0.25 and 250 gives 1. Reversed limits work too: from 100 to 0, a value of 25 gives -75
// / -100 = 0.75. Text that isn't a number and non-finite values count as 0.
double HmiGraphicsObject::ratio() const {
    double v = 0.0;
    if (!reads_as_real(value(), &v) || !std::isfinite(v)) v = 0.0;
    const double lo = data.min_value();
    const double hi = data.max_value();
    // Equal limits would divide by zero.
    if (hi == lo) return 0.0;
    return clamp_real((v - lo) / (hi - lo), 0.0, 1.0);
}

void HmiGraphicsObject::_apply_flags() {
    if (runtime_mode) {
        setFlag(ItemIsSelectable, false);
        setFlag(ItemIsMovable, false);
        // With reports off, moves made by the dynamics don't reach itemChange as position changes.
        setFlag(ItemSendsGeometryChanges, false);
        setFlag(ItemIsFocusable, true);
        const Qt::CursorShape shape = is_operable_kind(data.kind()) && can_operate_ ? Qt::PointingHandCursor
                                                                                     : Qt::ArrowCursor;
        if (!hasCursor() || cursor().shape() != shape) setCursor(shape);  // runs on every blink tick
        return;
    }
    setFlag(ItemIsFocusable, false);
    setFlag(ItemIsSelectable, true);
    setFlag(ItemSendsGeometryChanges, true);
    const bool locked = data.locked();
    // A locked item can still be selected, but it can't be dragged, and shape() gives it no grips.
    setFlag(ItemIsMovable, !locked);
    setCursor(locked ? Qt::ArrowCursor : Qt::SizeAllCursor);
}

// Switches between editing and operation. Selection and half-finished drags are dropped both ways,
// so no grip or move state carries over into the other mode.
void HmiGraphicsObject::set_runtime_mode(bool active) {
    // The release runs before the flag changes, so the code it calls still sees runtime mode.
    if (runtime_mode && !active) force_release_momentary();
    runtime_mode = active;
    setSelected(false);
    resize_handle_.clear();
    drag_line_points_.reset();
    move_started_ = false;
    if (active) {
        configure_dynamics();
        // The entry must hold a boolean by now: get<bool>() throws on the null that operator[]
        // creates for a missing key.
        if (blink_timer_ && dynamics_["blink"]["enabled"].get<bool>()) blink_timer_->start();
        _apply_runtime_dynamics();
        refresh_security();
    } else {
        if (blink_timer_) blink_timer_->stop();
        _clear_runtime_effects();
        // runtime_mode is already false here, so the guard is what tells itemChange that this move
        // restores the recorded position and isn't an edit.
        dynamic_move_guard_ = true;
        setPos(data.x(), data.y());
        dynamic_move_guard_ = false;
        setRotation(data.rotation());
        setOpacity(clamp_real(data.opacity(), 0.05, 1.0));
        // Undoes hiding left over from runtime, since an invisible item couldn't be clicked in the
        // editor.
        setVisible(true);
        _apply_flags();
        _apply_image_state_preview();
    }
    update();
}

// The scene must hear of the change while the runtime size is still in force, hence the call
// before the reset. The rotation centre is then taken from the recorded size.
void HmiGraphicsObject::_clear_runtime_effects() {
    if (runtime_.width || runtime_.height) prepareGeometryChange();
    runtime_ = RuntimeState{};
    setTransformOriginPoint(objectRect().center());
}

void HmiGraphicsObject::set_size(double width, double height) {
    const double minimum = minimum_engineering_size();
    prepareGeometryChange();
    // The finite test is needed because std::max(NaN, minimum) returns NaN, and infinity would
    // pass as a size.
    data.set("width", std::isfinite(width) ? std::max(width, minimum) : minimum);
    data.set("height", std::isfinite(height) ? std::max(height, minimum) : minimum);
    // The centre moves with the size; with the old origin a rotated object would turn about a
    // point off its middle.
    setTransformOriginPoint(objectRect().center());
    update();
    Q_EMIT signals->changed(this);
}

// An empty id is stored as "default" under both keys, which are kept equal. Empty colours leave
// the recorded ones as they are.
void HmiGraphicsObject::set_appearance(const std::string& appearance_id, const std::string& default_color,
                                       const std::string& default_off_color) {
    const std::string id = appearance_id.empty() ? "default" : appearance_id;
    data.set("appearance", id);
    data.set("visual_asset_id", id);
    if (!default_color.empty()) data.set("color", default_color);
    if (!default_off_color.empty()) data.set("off_color", default_off_color);
    update();
    Q_EMIT signals->changed(this);
}

// Changes the kind in place; the record's position, size and tag aren't touched here. The kind is
// stored first because the timer, the object rectangle and the flags set further down depend on
// it.
void HmiGraphicsObject::transform_visual_type(const std::string& new_kind, const std::string& appearance_id,
                                              const std::string& default_color,
                                              const std::string& default_off_color,
                                              const std::string& image_b64) {
    prepareGeometryChange();
    data.set("kind", new_kind);
    const std::string id = appearance_id.empty() ? "default" : appearance_id;
    data.set("appearance", id);
    data.set("visual_asset_id", id);
    if (!default_color.empty()) data.set("color", default_color);
    if (!default_off_color.empty()) data.set("off_color", default_off_color);
    // No picture is stored as null, not as empty text, which also clears the one left by the
    // former kind.
    data.set("image_b64", image_b64.empty() ? Json(nullptr) : Json(image_b64));
    _ensure_stage4_timer();
    _load_base_picture();
    setTransformOriginPoint(objectRect().center());
    _apply_flags();
    update();
    Q_EMIT signals->changed(this);
}

// Keeps the angle in 0 up to but not including 360. fmod keeps the sign, so 350 + 20 gives 10,
// while 30 - 90 gives -60 and then 300.
void HmiGraphicsObject::rotate_by(double degrees) {
    double rotation = std::fmod(data.rotation() + degrees, 360.0);
    if (rotation < 0.0) rotation += 360.0;
    // A tiny negative angle plus 360 can round to exactly 360, which must become 0. NaN and
    // infinity end here as well.
    if (rotation >= 360.0 || !std::isfinite(rotation)) rotation = 0.0;
    // Adding 0.0 turns a negative zero, as from 0 - 360, into plain 0 before it is stored.
    data.set("rotation", rotation + 0.0);
    setRotation(rotation);
    Q_EMIT signals->changed(this);
}

QVariant HmiGraphicsObject::itemChange(GraphicsItemChange change, const QVariant& value) {
    if (change == ItemPositionHasChanged && !dynamic_move_guard_ && !runtime_mode) {
        guarded("itemChange", [&] {
            const QPointF p = pos();
            // The record gets two decimals, for example 12.3449 as 12.34, while the item itself
            // stays at the exact position.
            data.set("x", round_decimals(p.x(), 2));
            data.set("y", round_decimals(p.y(), 2));
            Q_EMIT signals->changed(this);
        });
    } else if (change == ItemSelectedHasChanged && value.toBool()) {
        selection_serial_ = next_selection_serial();
    } else if (change == ItemSceneChange) {
        // Qt sends this change before the move, so scene() is still the old scene, which must drop
        // its entry for the item.
        if (auto* old_scene = qobject_cast<HmiScene*>(scene())) old_scene->_forget_tag_interest(this);
    } else if (change == ItemSceneHasChanged) {
        // By now scene() is the new one. Inside an HmiScene the item's own connection goes, or a
        // tag change would be handled twice; elsewhere, or with no scene, the item listens for
        // itself again.
        guarded("scene change", [&] {
            if (auto* hmi = qobject_cast<HmiScene*>(scene())) {
                disconnect(own_tag_connection_);
                own_tag_connection_ = {};
                hmi->_refresh_tag_interest(this);
            } else {
                _connect_own_tags();
            }
        });
    }
    return QGraphicsObject::itemChange(change, value);
}

// ---- dynamics -------------------------------------------------------------------------------

bool HmiGraphicsObject::has_dynamics() const {
    for (const auto& [name, section] : dynamics_.items())
        if (section.is_object() && section.value("enabled", false)) return true;
    return false;
}

// Tags of disabled sections are included as well; `enabled` isn't looked at here. Names are
// trimmed, and blank ones are skipped.
std::set<std::string> HmiGraphicsObject::_dynamic_tags() const {
    std::set<std::string> names;
    for (const auto& [name, section] : dynamics_.items()) {
        if (!section.is_object()) continue;
        const std::string tag = trimmed(to_text(section.value("tag", Json(""))));
        if (!tag.empty()) names.insert(tag);
    }
    return names;
}

// Called at construction and after a change of kind, so it both starts and removes the timer.
// Viewers repaint twice a second in edit mode too, whether or not a tag has changed.
void HmiGraphicsObject::_ensure_stage4_timer() {
    if (is_viewer_kind(data.kind())) {
        if (!viewer_timer_) {
            viewer_timer_ = new QTimer(this);
            viewer_timer_->setInterval(VIEWER_REPAINT_MS);
            connect(viewer_timer_, &QTimer::timeout, this, [this] { update(); });
            viewer_timer_->start();
        }
    } else if (viewer_timer_) {
        viewer_timer_->stop();
        viewer_timer_->deleteLater();
        viewer_timer_ = nullptr;
    }
}

// Joins the tags of the dynamics, the item's own tag and the text bindings; the set keeps a name
// used twice once. An HmiScene has to be told again when one of these sources changes.
std::set<std::string> HmiGraphicsObject::tag_interest() const {
    std::set<std::string> names = _dynamic_tags();
    const std::string own = data.tag();
    if (!own.empty()) names.insert(own);
    if (data.bindings().is_object()) {
        for (const auto& [key, bound] : data.bindings().items())
            if (bound.is_string() && !bound.get<std::string>().empty()) names.insert(bound.get<std::string>());
    }
    return names;
}

void HmiGraphicsObject::_tag_changed(const QString& name, const Json&) {
    guarded("tag change", [&] {
        // The store's signal carries changes of other tags too, so names this item doesn't use are
        // dropped before the costlier work.
        if (!tag_interest().count(u8(name))) return;
        if (runtime_mode) _apply_runtime_dynamics();
        update();
    });
}

// ---- runtime operation ------------------------------------------------------------------------

void HmiGraphicsObject::detach() {
    // The flag lasts: if the item leaves its scene later, _connect_own_tags() sees it and doesn't
    // listen to the store again.
    detached_ = true;
    own_tag_connection_ = {};
    if (blink_timer_) blink_timer_->stop();
    if (viewer_timer_) viewer_timer_->stop();
    // Cuts all connections from the store to this item at once, which is why the saved handle
    // could simply be cleared.
    if (tags) disconnect(tags.data(), nullptr, this, nullptr);
    // Removes outside listeners and the constructor's own handler alike, so later emits reach
    // nobody.
    disconnect(signals, nullptr, nullptr, nullptr);
}

// ---- grip geometry ------------------------------------------------------------------------

double HmiGraphicsObject::_editor_view_scale() const {
    if (runtime_mode) return 1.0;
    try {
        QGraphicsScene* s = scene();
        if (!s || s->views().isEmpty()) return 1.0;
        // The zoom comes from the first view alone, even if the scene has several. The absolute
        // value covers a mirrored view. A scale of 0.005 counts as unusable and gives 1, 0.05 is
        // raised to 0.1, and 25 is cut to 10.
        const double scale = std::fabs(s->views().first()->transform().m11());
        if (!(scale > 0.01)) return 1.0;
        return std::clamp(scale, 0.1, 10.0);
    } catch (...) {
        return 1.0;
    }
}

std::pair<QPointF, QPointF> HmiGraphicsObject::_line_points_local() const {
    const QRectF rect = objectRect();
    const QPolygonF outline = polygon_for_rect("shape_line", rect, data.shape_points(), data.get("shape_sides"));
    // Without two usable points the line falls back to the rectangle's diagonal.
    if (outline.size() < 2) return {rect.topLeft(), rect.bottomRight()};
    return {outline[0], outline[1]};
}

// Names the two ends after the corner of the rectangle they lie towards. In a 100 x 40 rectangle
// the ends (0, 40) and (100, 0) become "bl" and "tr".
std::pair<std::string, std::string> HmiGraphicsObject::_line_handle_endpoints() const {
    const auto [p0, p1] = _line_points_local();
    const QPointF c = objectRect().center();
    auto name = [&](const QPointF& p) {
        return std::string(p.y() <= c.y() ? "t" : "b") + (p.x() <= c.x() ? "l" : "r");
    };
    std::string a = name(p0), b = name(p1);
    // Both ends in the same quarter would share one name and the grips couldn't be told apart, so
    // they become left and right by their x order.
    if (a == b) {
        if (p0.x() <= p1.x()) return {L, R};
        return {R, L};
    }
    return {a, b};
}

// A line has two grips at its ends, in point order; other kinds have eight, clockwise from the top
// left. The sizes follow the current zoom, so the result shouldn't be kept across a zoom change.
std::vector<std::pair<std::string, QRectF>> HmiGraphicsObject::_handle_rects() const {
    const double s = _grip_side();
    auto square = [s](const QPointF& p) { return QRectF(p.x() - s / 2.0, p.y() - s / 2.0, s, s); };
    std::vector<std::pair<std::string, QRectF>> out;
    if (data.kind() == "shape_line") {
        const auto [p0, p1] = _line_points_local();
        const auto [n0, n1] = _line_handle_endpoints();
        out.emplace_back(n0, square(p0));
        out.emplace_back(n1, square(p1));
        return out;
    }
    const QRectF r = objectRect();
    const double cx = r.center().x(), cy = r.center().y();
    out.emplace_back(TL, square(r.topLeft()));
    out.emplace_back(T, square({cx, r.top()}));
    out.emplace_back(TR, square(r.topRight()));
    out.emplace_back(R, square({r.right(), cy}));
    out.emplace_back(BR, square(r.bottomRight()));
    out.emplace_back(B, square({cx, r.bottom()}));
    out.emplace_back(BL, square(r.bottomLeft()));
    out.emplace_back(L, square({r.left(), cy}));
    return out;
}

// True while a selected item of the scene is being moved, so the whole selection hides its overlay
// together and not just the dragged item. Outside a scene the item's own state decides.
bool HmiGraphicsObject::_selection_overlay_suppressed() const {
    if (runtime_mode) return false;
    QGraphicsScene* s = scene();
    if (!s) return move_started_;
    for (QGraphicsItem* item : s->selectedItems()) {
        // Other item classes can be in the selection too; the type test is what makes the
        // static_cast valid.
        if (item->type() != Type) continue;
        if (static_cast<HmiGraphicsObject*>(item)->move_started_) return true;
    }
    return false;
}

// ---- edit menu --------------------------------------------------------------------------------

void HmiGraphicsObject::build_edit_menu(QMenu& menu) {
    // A command such as delete can remove the item while the menu is still open, so the entries
    // hold a guarded pointer and test it when they run.
    QPointer<HmiGraphicsObject> self(this);
    // Scene commands run on the item's scene at the time the entry is chosen.
    auto command = [self](auto call) {
        return [self, call] {
            if (!self) return;
            if (auto* hmi = qobject_cast<HmiScene*>(self->scene())) guarded("menu", [&] { call(*hmi); });
        };
    };
    auto emitter = [self](void (GraphicsSignals::*signal)(HmiGraphicsObject*)) {
        return [self, signal] {
            if (self) Q_EMIT(self->signals->*signal)(self.data());
        };
    };
    // The menu is the context of each connection, so the slots go away with it.
    auto add = [&menu](QMenu* target, const QString& text, auto slot) {
        QAction* action = target->addAction(text);
        QObject::connect(action, &QAction::triggered, &menu, slot);
        return action;
    };

    QMenu* edit = menu.addMenu(QStringLiteral("Editar"));
    add(edit, "Copiar", command([](HmiScene& s) { s.copy_selected(); }));
    add(edit, "Cortar", command([](HmiScene& s) { s.cut_selected(); }));
    add(edit, "Duplicar", command([](HmiScene& s) { s.duplicate_selected(); }));
    edit->addSeparator();
    add(edit, "Eliminar", command([](HmiScene& s) { s.delete_selected(); }));
    menu.addSeparator();
    add(&menu, QStringLiteral("🎨 Elegir apariencia…"), emitter(&GraphicsSignals::appearance_requested));
    add(&menu, QStringLiteral("⚡ Eventos y acciones…"), emitter(&GraphicsSignals::actions_requested));
    add(&menu, QStringLiteral("◉ Dinámicos…"), emitter(&GraphicsSignals::dynamics_requested));
    add(&menu, QStringLiteral("Propiedades"), emitter(&GraphicsSignals::properties_requested));
    QMenu* group = menu.addMenu(QStringLiteral("Grupo / componente"));
    add(group, QStringLiteral("Agrupar selección"), command([](HmiScene& s) { s.group_selected(); }));
    add(group, QStringLiteral("Desagrupar selección"), command([](HmiScene& s) { s.ungroup_selected(); }));
    group->addSeparator();
    add(group, QStringLiteral("Guardar selección como componente…"),
        emitter(&GraphicsSignals::save_component_requested));
    menu.addSeparator();
    QMenu* order = menu.addMenu(QStringLiteral("Orden"));
    for (const auto& [text, mode] : {std::pair{"Traer al frente", "front"}, std::pair{"Avanzar", "forward"},
                                     std::pair{"Retroceder", "backward"}, std::pair{"Enviar al fondo", "back"}}) {
        // The slot runs after the loop pass has ended and needs its own copy; C++17 lambdas can't
        // capture a structured binding either.
        const std::string m = mode;
        add(order, QString::fromUtf8(text), command([m](HmiScene& s) { s.set_order_selected(m); }));
    }
    QMenu* rotate = menu.addMenu(QStringLiteral("Rotar"));
    for (const auto& [text, degrees] : {std::pair{"90° derecha", 90.0}, std::pair{"90° izquierda", -90.0},
                                        std::pair{"180°", 180.0}}) {
        const double d = degrees;
        // Turns this item alone, unlike the entries that run a scene command on the selection.
        add(rotate, QString::fromUtf8(text), [self, d] {
            if (self) guarded("rotate", [&] { self->rotate_by(d); });
        });
    }
    QMenu* size = menu.addMenu(QStringLiteral("Tamaño"));
    for (const auto& [text, mode] : {std::pair{"Igualar ancho", "width"}, std::pair{"Igualar alto", "height"},
                                     std::pair{"Igualar tamaño", "size"}}) {
        const std::string m = mode;
        add(size, QString::fromUtf8(text), command([m](HmiScene& s) { s.equalize_selected(m); }));
    }
    QMenu* flip = menu.addMenu(QStringLiteral("Voltear / espejo"));
    for (const auto& [text, axis] : {std::pair{"Voltear horizontalmente", "horizontal"},
                                     std::pair{"Voltear verticalmente", "vertical"}}) {
        const std::string a = axis;
        add(flip, QString::fromUtf8(text), command([a](HmiScene& s) { s.flip_selected(a); }));
    }
    QMenu* align = menu.addMenu(QStringLiteral("Alinear selección"));
    for (const auto& [text, mode] :
         {std::pair{"Izquierda", "left"}, std::pair{"Derecha", "right"}, std::pair{"Arriba", "top"},
          std::pair{"Abajo", "bottom"}, std::pair{"Centrar horizontalmente", "center_h"},
          std::pair{"Centrar verticalmente", "center_v"}}) {
        const std::string m = mode;
        add(align, QString::fromUtf8(text), command([m](HmiScene& s) { s.align_selected(m); }));
    }
    QMenu* distribute = menu.addMenu(QStringLiteral("Distribuir selección"));
    for (const auto& [text, axis] : {std::pair{"Horizontalmente", "horizontal"}, std::pair{"Verticalmente", "vertical"}}) {
        const std::string a = axis;
        add(distribute, QString::fromUtf8(text), command([a](HmiScene& s) { s.distribute_selected(a); }));
    }
    // The label shows the lock state when the menu is built, while the slot flips the state found
    // when it runs. The flags are applied before the signal, so listeners see the item already
    // movable or fixed.
    add(&menu, data.locked() ? QStringLiteral("Desbloquear") : QStringLiteral("Bloquear"), [self] {
        if (!self) return;
        guarded("lock", [&] {
            self->data.set("locked", !self->data.locked());
            self->_apply_flags();
            Q_EMIT self->signals->changed(self.data());
        });
    });
}

void HmiGraphicsObject::contextMenuEvent(QGraphicsSceneContextMenuEvent* event) {
    if (runtime_mode) {
        _runtime_context_menu(event);
        return;
    }
    QPointer<HmiGraphicsObject> self(this);
    // Stays false if the body throws, and the event is then ignored.
    bool chosen = false;
    guarded("context menu", [&] {
        // A right click on an unselected item makes it the sole selection; on a selected one it
        // keeps the whole selection, so the menu's commands reach all of it.
        if (!isSelected()) {
            if (scene()) scene()->clearSelection();
            setSelected(true);
        }
        QMenu menu;
        build_edit_menu(menu);
        // exec() blocks in its own event loop and gives null when the menu closes without a
        // choice. The chosen slot has already run when it returns.
        chosen = menu.exec(event->screenPos()) != nullptr;
    });
    // The chosen entry may have removed this item (deferred): only the event is touched here.
    if (chosen) event->accept();
    else event->ignore();
}

}  // namespace orva
