/*
 * Turns connection rows into line and arrow items in a graphics scene and keeps them in step with
 * the objects they join. set_connections filters the rows into rows_, rebuild creates items for
 * rows whose two objects are present, and update works out anchors, route, pen and arrow head.
 * Moved objects need only update, but a row whose objects arrive later needs rebuild, since update
 * creates nothing. The scene owns the items; the layer's two maps, keyed by connection id, only
 * point to them, and each item's destructor takes its entry out through forget.
 */
#include "stage6/piping/smart_connection_layer.h"

#include <QBrush>
#include <QGraphicsScene>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>

#include <cmath>
#include <limits>

#include "core/base/coerce.h"
#include "core/base/strings.h"
#include "designer/hmi_graphics_object.h"
#include "stage6/model/automation_model.h"

namespace orva {
namespace {

// Half the opening angle of an arrow head, in radians.
constexpr double ARROW_HALF_ANGLE = 0.45;
// The line width is added to this, so the head grows with the line: a width of 2 gives sides 10
// long.
constexpr double ARROW_BASE_SIZE = 8.0;

QString text_of(const Json& row, const char* key) { return qs(to_text(row.value(key, Json("")))); }

}  // namespace

// ---- drawn items ------------------------------------------------------------------------------

SmartConnectionPathItem::SmartConnectionPathItem(SmartConnectionLayer* layer, QString connection_id)
    : layer_(layer), connection_id_(std::move(connection_id)) {
    setZValue(SmartConnectionLayer::PATH_Z);
    // Qt passes over an item that accepts no button, so a click on the line reaches whatever lies
    // beneath it.
    setAcceptedMouseButtons(Qt::NoButton);
    setFlag(ItemIsSelectable, false);
    setFlag(ItemIsFocusable, false);
}

SmartConnectionPathItem::~SmartConnectionPathItem() {
    // The pointer turns null once the layer is destroyed, so an item that outlives its layer skips
    // the call.
    if (layer_) layer_->forget(this);
}

SmartConnectionArrowItem::SmartConnectionArrowItem(SmartConnectionLayer* layer, QString connection_id)
    : layer_(layer), connection_id_(std::move(connection_id)) {
    setZValue(SmartConnectionLayer::ARROW_Z);
    setAcceptedMouseButtons(Qt::NoButton);
    setFlag(ItemIsSelectable, false);
    setFlag(ItemIsFocusable, false);
}

SmartConnectionArrowItem::~SmartConnectionArrowItem() {
    if (layer_) layer_->forget(this);
}

// ---- anchors ----------------------------------------------------------------------------------

std::array<Anchor, 4> _anchor_points(const QRectF& rect) {
    // For a rectangle at (0, 0) of 100 by 40 the points are (0, 20), (100, 20), (50, 0) and (50,
    // 40). _best_pair settles ties by this order, so changing it can move lines to other sides.
    const QPointF c = rect.center();
    return {Anchor{"left", QPointF(rect.left(), c.y())}, Anchor{"right", QPointF(rect.right(), c.y())},
            Anchor{"top", QPointF(c.x(), rect.top())}, Anchor{"bottom", QPointF(c.x(), rect.bottom())}};
}

// Tries all 16 pairs and compares squared distances, which rank the same as the real ones. With
// 100 by 40 rectangles at x 0 and x 200, right (100, 20) and left (200, 20) win with 10000.
std::tuple<std::string, QPointF, std::string, QPointF> _best_pair(const QRectF& a_rect, const QRectF& b_rect) {
    const auto a = _anchor_points(a_rect);
    const auto b = _anchor_points(b_rect);
    double best = std::numeric_limits<double>::infinity();
    std::size_t best_a = 0, best_b = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (std::size_t j = 0; j < b.size(); ++j) {
            const double dx = a[i].second.x() - b[j].second.x();
            const double dy = a[i].second.y() - b[j].second.y();
            const double d = dx * dx + dy * dy;
            // If no distance is below infinity, as with NaN coordinates, both indices stay 0 and
            // the left anchors are returned.
            if (d < best) {
                best = d;
                best_a = i;
                best_b = j;
            }
        }
    }
    return {a[best_a].first, a[best_a].second, b[best_b].first, b[best_b].second};
}

// ---- layer ------------------------------------------------------------------------------------

SmartConnectionLayer::SmartConnectionLayer(QGraphicsScene* scene, QObject* parent)
    : QObject(parent ? parent : scene), scene_(scene) {}

// When the scene is being destroyed it deletes its items first, and they unregister themselves, so
// clear() then finds empty maps.
SmartConnectionLayer::~SmartConnectionLayer() { clear(); }

void SmartConnectionLayer::forget(const SmartConnectionPathItem* item) {
    auto it = path_items_.find(item->connection_id());
    // The pointer is compared as well as the id, so a dying item cannot remove the entry of
    // another item registered under the same id.
    if (it != path_items_.end() && it.value() == item) path_items_.erase(it);
}

void SmartConnectionLayer::forget(const SmartConnectionArrowItem* item) {
    auto it = arrow_items_.find(item->connection_id());
    if (it != arrow_items_.end() && it.value() == item) arrow_items_.erase(it);
}

void SmartConnectionLayer::set_connections(const Json& rows, const std::string& screen_name) {
    // This copy is made before clear() empties rows_, so the layer's own rows() may be passed in.
    const Json normalised = normalize_smart_connections(rows);
    clear();
    for (const Json& row : normalised) {
        if (!row.value("enabled", false)) continue;
        if (!screen_name.empty() && to_text(row.value("screen", Json(""))) != screen_name) continue;
        // Only enabled rows of the wanted screen get in, so rebuild and update do not test either
        // condition again.
        rows_.push_back(row);
    }
    rebuild();
}

void SmartConnectionLayer::clear() {
    // Taken out first: each deletion unregisters from the (now empty) maps.
    const auto paths = std::exchange(path_items_, {});
    const auto arrows = std::exchange(arrow_items_, {});
    rows_ = Json::array();
    for (SmartConnectionPathItem* item : paths) {
        // removeItem hands ownership back from the scene, so the delete below is the only one.
        if (item->scene()) item->scene()->removeItem(item);
        delete item;
    }
    for (SmartConnectionArrowItem* item : arrows) {
        if (item->scene()) item->scene()->removeItem(item);
        delete item;
    }
}

// Built afresh on each call because the object pointers are good only while the objects live; do
// not store the result.
QHash<QString, HmiGraphicsObject*> SmartConnectionLayer::object_map() const {
    QHash<QString, HmiGraphicsObject*> out;
    if (!scene_) return out;
    const auto all = scene_->items(Qt::AscendingOrder);
    out.reserve(all.size());
    for (QGraphicsItem* item : all) {
        // This test is what makes the static_cast below valid, as the scene also holds other
        // items, such as the lines themselves.
        if (item->type() != HmiGraphicsObject::Type) continue;
        auto* hmi = static_cast<HmiGraphicsObject*>(item);
        const QString id = qs(hmi->data.object_id());
        // Items come bottom first, so among objects with the same id the lowest in the stack is
        // used.
        if (!out.contains(id)) out.insert(id, hmi);
    }
    return out;
}

void SmartConnectionLayer::rebuild() {
    if (!scene_) return;
    const auto objects = object_map();
    for (const Json& row : rows_) {
        const QString id = text_of(row, "connection_id");
        if (!objects.contains(text_of(row, "source_object_id")) || !objects.contains(text_of(row, "target_object_id")))
            continue;
        // Makes a repeated rebuild add only what is lacking; existing items are kept.
        if (path_items_.contains(id)) continue;
        auto* path = new SmartConnectionPathItem(this, id);
        scene_->addItem(path);
        path_items_.insert(id, path);
        if (row.value("arrow", false)) {
            auto* arrow = new SmartConnectionArrowItem(this, id);
            scene_->addItem(arrow);
            arrow_items_.insert(id, arrow);
        }
    }
    update();
}

void SmartConnectionLayer::update() {
    if (!scene_ || path_items_.isEmpty()) return;
    const auto objects = object_map();
    for (const Json& row : rows_) {
        const QString id = text_of(row, "connection_id");
        SmartConnectionPathItem* path = path_items_.value(id);
        if (!path) continue;
        SmartConnectionArrowItem* arrow = arrow_items_.value(id);
        HmiGraphicsObject* source = objects.value(text_of(row, "source_object_id"));
        HmiGraphicsObject* target = objects.value(text_of(row, "target_object_id"));
        // The items are hidden, not deleted, so a later update shows them again once both ids are
        // found.
        if (!source || !target) {
            path->setVisible(false);
            if (arrow) arrow->setVisible(false);
            continue;
        }
        const auto [a_name, a, b_name, b] = _best_pair(source->hmi_scene_rect(), target->hmi_scene_rect());
        QPainterPath line(a);
        if (to_text(row.value("route", Json(""))) == "direct") {
            line.lineTo(b);
        } else {
            const double dx = std::fabs(b.x() - a.x());
            const double dy = std::fabs(b.y() - a.y());
            // The middle leg is placed halfway along the longer axis. From (100, 20) to (200, 80),
            // dx 100 exceeds dy 60, so the line runs through (150, 20) and (150, 80).
            if (dx >= dy) {
                const double mx = (a.x() + b.x()) / 2.0;
                line.lineTo(mx, a.y());
                line.lineTo(mx, b.y());
            } else {
                const double my = (a.y() + b.y()) / 2.0;
                line.lineTo(a.x(), my);
                line.lineTo(b.x(), my);
            }
            line.lineTo(b);
        }
        const QColor color(text_of(row, "color"));
        const double width = safe_float(row.value("width", Json(2.0)), 2.0);
        QPen pen(color, width);
        pen.setJoinStyle(Qt::RoundJoin);
        pen.setCapStyle(Qt::RoundCap);
        path->setPen(pen);
        path->setPath(line);
        path->setVisible(true);
        if (arrow) {
            // The two back corners lie at size from the tip, turned by the half angle to either
            // side. With angle 0, width 2 and the tip at (200, 20), they fall at about (191,
            // 24.35) and (191, 15.65).
            const double angle = std::atan2(b.y() - a.y(), b.x() - a.x());
            const double size = ARROW_BASE_SIZE + width;
            QPolygonF head;
            head << b
                 << b - size * QPointF(std::cos(angle - ARROW_HALF_ANGLE), std::sin(angle - ARROW_HALF_ANGLE))
                 << b - size * QPointF(std::cos(angle + ARROW_HALF_ANGLE), std::sin(angle + ARROW_HALF_ANGLE));
            arrow->setPolygon(head);
            arrow->setBrush(color);
            arrow->setPen(QPen(color, 1.0));
            arrow->setVisible(true);
        }
    }
}

}  // namespace orva
