// Edit-mode geometry of the screen item: hit and grip bounds, grips under the pointer and
// their cursors, moving, resizing through the grips and editing a line's endpoints; and the
// mouse dispatch between edit mode and runtime operation.
//
// Resizing a rotated object applies the drag to its unrotated edges and moves the item by
// the top-left offset, then re-centres the rotation origin (the edge opposite the grip does
// not stay put on screen); a line's endpoint drag keeps the fixed endpoint exactly.
#include <QCursor>
#include <QGraphicsScene>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>

#include <algorithm>
#include <cmath>

#include "designer/graphics_guard.h"
#include "designer/hmi_graphics_object.h"
#include "designer/hmi_scene.h"

namespace orva {
namespace {

constexpr double GRIP_CATCH = 2.0;  // grips are caught this far outside their square
constexpr double PI = 3.14159265358979323846;

// A corner name belongs to two sides, so "tl" passes both the left and the top test.
// _resize_from_event relies on this to move two edges in one corner drag.
bool is_left_side(const std::string& h) { return h == "l" || h == "tl" || h == "bl"; }
bool is_right_side(const std::string& h) { return h == "r" || h == "tr" || h == "br"; }
bool is_top_side(const std::string& h) { return h == "t" || h == "tl" || h == "tr"; }
bool is_bottom_side(const std::string& h) { return h == "b" || h == "bl" || h == "br"; }
bool is_corner(const std::string& h) { return h == "tl" || h == "tr" || h == "bl" || h == "br"; }

// Squared length, enough for comparing distances and for the projection below without taking a
// root.
double squared(const QPointF& p) { return p.x() * p.x() + p.y() * p.y(); }

}  // namespace

// ---- bounds ---------------------------------------------------------------------------------

QRectF HmiGraphicsObject::_hit_rect() const {
    return objectRect().adjusted(-HANDLE, -HANDLE, HANDLE, HANDLE);
}

QRectF HmiGraphicsObject::_grip_bounds() const {
    // The largest grip (36) plus its catch margin reaches 20 beyond the rectangle. Kept
    // whether or not the grips show, so selecting never changes the item's geometry.
    const double m = _decoration_margin();
    return objectRect().adjusted(-m, -m, m, m);
}

// ---- grips ----------------------------------------------------------------------------------

std::string HmiGraphicsObject::_handle_at(const QPointF& point) const {
    // An empty name means no grip. _edit_press then goes on to an ordinary move, and hovering
    // shows the move cursor.
    if (runtime_mode || !isSelected() || data.locked()) return {};
    // On a small item the enlarged grips can overlap. The first match in the order of
    // _handle_rects wins.
    for (const auto& [name, rect] : _handle_rects())
        if (rect.adjusted(-GRIP_CATCH, -GRIP_CATCH, GRIP_CATCH, GRIP_CATCH).contains(point)) return name;
    return {};
}

Qt::CursorShape HmiGraphicsObject::_cursor_for_handle(const std::string& handle) {
    if (handle == "tl" || handle == "br") return Qt::SizeFDiagCursor;
    if (handle == "tr" || handle == "bl") return Qt::SizeBDiagCursor;
    if (handle == "t" || handle == "b") return Qt::SizeVerCursor;
    if (handle == "l" || handle == "r") return Qt::SizeHorCursor;
    // Names outside the eight grips, including the empty one, get the move cursor.
    return Qt::SizeAllCursor;
}

void HmiGraphicsObject::_refresh_selected_overlays() {
    QGraphicsScene* s = scene();
    // An item outside a scene has no selection to walk, so it repaints just itself.
    if (!s) {
        update();
        return;
    }
    // The other selected items repaint too, since their frames and grips depend on the selection.
    // The last update covers this item when it is not selected.
    for (QGraphicsItem* item : s->selectedItems())
        if (item->type() == Type) item->update();
    update();
}

// ---- grip drag --------------------------------------------------------------------------------

void HmiGraphicsObject::_begin_resize(const std::string& handle, const QPointF& scene_pos) {
    // Takes the snapshot on which the whole drag is based. Each later move is computed from these
    // start values and not from the previous step, so clamping and rounding do not add up while
    // the pointer travels.
    resize_handle_ = handle;
    drag_start_scene_ = scene_pos;
    drag_start_rect_ = objectRect();
    drag_start_pos_ = pos();
    // Width over height, used by the Shift resize: 200 by 100 gives 2. A zero height would divide
    // by zero, so the ratio falls back to 1.
    drag_aspect_ = drag_start_rect_.height() == 0.0 ? 1.0 : drag_start_rect_.width() / drag_start_rect_.height();
    drag_line_points_.reset();
    drag_line_index_ = 0;
    if (data.kind() == "shape_line") {
        const auto [p0, p1] = _line_points_local();
        QPointF grip = p0;
        for (const auto& [name, rect] : _handle_rects())
            if (name == handle) {
                grip = rect.center();
                break;
            }
        // The endpoint nearer to the grip's centre is the one that moves, and a tie goes to the
        // first. Index 0 stands for p0 and 1 for p1.
        drag_line_index_ = squared(grip - p1) < squared(grip - p0) ? 1 : 0;
        // The endpoints are kept in scene coordinates because the item's own coordinates shift
        // with each step of the drag. Their presence is also what tells _resize_from_event to take
        // the line path.
        drag_line_points_ = std::pair{mapToScene(p0), mapToScene(p1)};
    }
    // The item is not movable while a grip is held. _end_resize sets the flag again from the lock,
    // so each begin needs its end.
    setFlag(ItemIsMovable, false);
    Q_EMIT signals->geometry_edit_started(this);
}

void HmiGraphicsObject::_resize_from_event(const QPointF& scene_pos, Qt::KeyboardModifiers modifiers) {
    if (resize_handle_.empty()) return;
    const std::string& h = resize_handle_;
    if (drag_line_points_) {
        const auto [p0, p1] = *drag_line_points_;
        const QPointF anchor = drag_line_index_ == 0 ? p1 : p0;
        const QPointF start = drag_line_index_ == 0 ? p0 : p1;
        // The anchor is the stored scene point of the other endpoint, so it is passed on unchanged
        // at each step and cannot drift.
        const QPointF moving = _constrain_line_direction(anchor, scene_pos, start, modifiers);
        if (drag_line_index_ == 0) _apply_line_scene_points(moving, anchor);
        else _apply_line_scene_points(anchor, moving);
        Q_EMIT signals->changed(this);
        return;
    }
    const QPointF d = scene_pos - drag_start_scene_;
    const QRectF r0 = drag_start_rect_;
    double left = r0.left(), right = r0.right(), top = r0.top(), bottom = r0.bottom();
    if (is_left_side(h)) left += d.x();
    if (is_right_side(h)) right += d.x();
    if (is_top_side(h)) top += d.y();
    if (is_bottom_side(h)) bottom += d.y();
    const double minimum = minimum_engineering_size();
    // The dragged edge gives way and the opposite one stays. With a minimum of 10 and edges 0 and
    // 100, pulling "l" by 95 leaves a width of 5, so left goes back to 90. The else branch also
    // serves grips that move neither side edge.
    if (right - left < minimum) {
        if (is_left_side(h)) left = right - minimum;
        else right = left + minimum;
    }
    if (bottom - top < minimum) {
        if (is_top_side(h)) top = bottom - minimum;
        else bottom = top + minimum;
    }
    // Shift on a corner keeps the starting ratio. The axis with the larger drag leads: 200 by 100
    // dragged at "br" by (40, 10) becomes 240 wide, and the height follows as 240 / 2 = 120. Equal
    // drags let the width lead.
    if ((modifiers & Qt::ShiftModifier) && is_corner(h) && drag_aspect_ > 0.0) {
        double w = right - left;
        double hgt = bottom - top;
        if (std::fabs(d.x()) >= std::fabs(d.y())) hgt = w / drag_aspect_;
        else w = hgt * drag_aspect_;
        // The new size is laid out from the corner opposite the grip, so that corner keeps its
        // unrotated coordinates.
        if (h == "br") {
            right = left + w;
            bottom = top + hgt;
        } else if (h == "tr") {
            right = left + w;
            top = bottom - hgt;
        } else if (h == "bl") {
            left = right - w;
            bottom = top + hgt;
        } else {
            left = right - w;
            top = bottom - hgt;
        }
    }
    // The ratio step can derive a side below the minimum, so the size is limited once more. Here
    // the minimum takes precedence over the exact ratio.
    const double width = std::max(right - left, minimum);
    const double height = std::max(bottom - top, minimum);
    if (!std::isfinite(width) || !std::isfinite(height)) return;
    // Qt must hear of the change before the size in the record changes, or the scene keeps an
    // outdated bounding rectangle and leaves traces on screen.
    prepareGeometryChange();
    data.set("width", width);
    data.set("height", height);
    // Moves the item by the shift of its top-left edges since the press. Dragging "l" by -20
    // widens it by 20 and moves it by -20; dragging "r" leaves the position alone.
    setPos(drag_start_pos_ + QPointF(left - r0.left(), top - r0.top()));
    setTransformOriginPoint(objectRect().center());
    update();
    Q_EMIT signals->changed(this);
}

void HmiGraphicsObject::_end_resize() {
    // Without a running grip drag nothing happens, so a repeated call emits no second finish
    // signal.
    if (resize_handle_.empty()) return;
    resize_handle_.clear();
    drag_line_points_.reset();
    drag_line_index_ = 0;
    setFlag(ItemIsMovable, !data.locked());
    Q_EMIT signals->geometry_edit_finished(this);
}

QPointF HmiGraphicsObject::_constrain_line_direction(const QPointF& anchor, const QPointF& pointer,
                                                     const QPointF& start, Qt::KeyboardModifiers modifiers) {
    if (!(modifiers & Qt::ShiftModifier)) return pointer;
    const QPointF v = start - anchor;
    const double length2 = squared(v);
    // A line of almost no length has no direction to keep, and dividing by its length would blow
    // up. The pointer is then followed freely.
    if (length2 <= 1e-12) return pointer;
    const QPointF w = pointer - anchor;
    // Projects the pointer onto the line's direction at the start of the drag. With the anchor at
    // (0, 0), the start at (10, 0) and the pointer at (15, 4), t is 150 / 100 = 1.5 and the result
    // is (15, 0). A negative t carries the endpoint past the anchor.
    const double t = (w.x() * v.x() + w.y() * v.y()) / length2;
    return anchor + v * t;
}

void HmiGraphicsObject::_apply_line_scene_points(const QPointF& start_scene, const QPointF& end_scene) {
    QPointF start = start_scene, end = end_scene;
    // The position of a child item is relative to its parent, so both endpoints are brought into
    // that system first.
    if (QGraphicsItem* parent = parentItem()) {
        start = parent->mapFromScene(start_scene);
        end = parent->mapFromScene(end_scene);
    }
    const double wx = end.x() - start.x();
    const double wy = end.y() - start.y();
    const double theta = rotation() * PI / 180.0;
    const double cs = std::cos(theta), sn = std::sin(theta);
    // Turns the line vector back by the item's rotation to get its extent along the unrotated
    // axes. At 90 degrees a vector of (0, 100) becomes dx = 100 and dy = 0.
    const double dx = cs * wx + sn * wy;
    const double dy = -sn * wx + cs * wy;
    if (!std::isfinite(dx) || !std::isfinite(dy)) return;
    const double width = std::max(MIN_SHAPE_SIZE, std::fabs(dx));
    const double height = std::max(MIN_SHAPE_SIZE, std::fabs(dy));
    // The endpoints are stored as fractions of the box. An extent below 0.5 keeps both at 0.5, so
    // a level line runs through the middle of its minimum-height box. With dx = -100 the start is
    // at 1 and the end at 0, which preserves which endpoint is which.
    double sx = 0.5, ex = 0.5, sy = 0.5, ey = 0.5;
    if (std::fabs(dx) >= 0.5) {
        sx = dx >= 0 ? 0.0 : 1.0;
        ex = 1.0 - sx;
    }
    if (std::fabs(dy) >= 0.5) {
        sy = dy >= 0 ? 0.0 : 1.0;
        ey = 1.0 - sy;
    }
    const QPointF c(width / 2.0, height / 2.0);
    const QPointF r = QPointF(sx * width, sy * height) - c;
    const QPointF rotated(cs * r.x() - sn * r.y(), sn * r.x() + cs * r.y());
    // A point at offset r from the centre lands at position + c + rotated r. Solving this for the
    // start endpoint gives the position that puts it exactly where it was asked for.
    const QPointF position = start - c - rotated;
    prepareGeometryChange();
    data.set("width", width);
    data.set("height", height);
    data.set("shape_points", Json::array({Json::array({sx, sy}), Json::array({ex, ey})}));
    // The position above assumes rotation about the new centre, so the origin must be set to match
    // the new size.
    setTransformOriginPoint(c);
    setPos(position);  // itemChange stores x and y rounded to two decimals
    update();
}

// ---- edit-mode mouse --------------------------------------------------------------------------

void HmiGraphicsObject::_edit_press(QGraphicsSceneMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Grips are looked up in item coordinates, but the drag is tracked in scene coordinates,
        // which stay put while the item changes.
        const std::string handle = _handle_at(event->pos());
        if (!handle.empty()) {
            _begin_resize(handle, event->scenePos());
            event->accept();
            return;
        }
    }
    bool started = false;
    if (event->button() == Qt::LeftButton && !data.locked()) {
        const std::string group = data.group_id();
        // The group is selected before the base class sees the press. Qt keeps an existing
        // selection when a selected item is pressed, so the members then move together.
        if (!group.empty())
            if (auto* hmi = qobject_cast<HmiScene*>(scene())) hmi->select_group(group);
        move_started_ = true;
        started = true;
        Q_EMIT signals->geometry_edit_started(this);
    }
    QGraphicsObject::mousePressEvent(event);
    // Repaints after the base class has settled the selection.
    if (started) _refresh_selected_overlays();
}

void HmiGraphicsObject::_edit_move(QGraphicsSceneMouseEvent* event) {
    if (resizing()) {
        _resize_from_event(event->scenePos(), event->modifiers());
        event->accept();
        return;
    }
    QGraphicsObject::mouseMoveEvent(event);
}

void HmiGraphicsObject::_edit_release(QGraphicsSceneMouseEvent* event) {
    if (resizing()) {
        // The release point is applied as a last step, so a drag that ends between two move events
        // still finishes under the pointer.
        _resize_from_event(event->scenePos(), event->modifiers());
        _end_resize();
        event->accept();
        return;
    }
    QGraphicsObject::mouseReleaseEvent(event);
    // A plain click passes here too: start and finish are both emitted even if the item did not
    // move. The flag is cleared before the signal goes out.
    if (move_started_) {
        move_started_ = false;
        _refresh_selected_overlays();
        Q_EMIT signals->geometry_edit_finished(this);
    }
}

void HmiGraphicsObject::mousePressEvent(QGraphicsSceneMouseEvent* event) {
    guarded("press", [&] {
        if (runtime_mode) _runtime_press(event);
        else _edit_press(event);
    });
}

void HmiGraphicsObject::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
    guarded("move", [&] {
        // In runtime mode the event stops here and does not reach the base class, which would drag
        // a movable item.
        if (runtime_mode) event->accept();
        else _edit_move(event);
    });
}

void HmiGraphicsObject::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) {
    guarded("release", [&] {
        if (runtime_mode) _runtime_release(event);
        else _edit_release(event);
    });
}

void HmiGraphicsObject::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) {
    guarded("double click", [&] {
        if (runtime_mode && data.kind() == "alarm_viewer") {
            // The event is accepted even when operation is not permitted, so the double click does
            // not turn into a press.
            event->accept();
            if (_can_operate_runtime()) _alarm_runtime_click(event->pos(), true);
            return;
        }
        // Qt's default handler calls mousePressEvent again, which leads back through the dispatch
        // above.
        QGraphicsObject::mouseDoubleClickEvent(event);  // a second press
    });
}

void HmiGraphicsObject::hoverMoveEvent(QGraphicsSceneHoverEvent* event) {
    guarded("hover", [&] {
        if (!runtime_mode && !data.locked()) {
            const std::string handle = _handle_at(event->pos());
            setCursor(handle.empty() ? Qt::SizeAllCursor : _cursor_for_handle(handle));
        }
    });
    QGraphicsObject::hoverMoveEvent(event);
}

void HmiGraphicsObject::hoverLeaveEvent(QGraphicsSceneHoverEvent* event) {
    // Drops the grip cursor left over from hovering. A locked item shows the plain arrow.
    if (!runtime_mode) setCursor(data.locked() ? Qt::ArrowCursor : Qt::SizeAllCursor);
    QGraphicsObject::hoverLeaveEvent(event);
}

}  // namespace orva
