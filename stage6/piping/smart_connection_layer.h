// Draws the smart connections of one screen into its scene: each enabled row becomes a line
// between the nearest side midpoints of its two objects (straight, or with right angles),
// with an optional arrow head at the target. Lines lie at z -5, heads at z -4, accept no
// mouse button and are never selectable; they follow the objects on every update.
//
// The drawn items unregister from the layer when they are destroyed, so a scene emptied by
// any means leaves nothing dangling here.
#pragma once
#include <QGraphicsPathItem>
#include <QGraphicsPolygonItem>
#include <QHash>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <array>
#include <string>
#include <tuple>
#include <utility>

#include "core/base/json.h"

class QGraphicsScene;

namespace orva {

class HmiGraphicsObject;
class SmartConnectionLayer;

// The line of one connection (z -5).
class SmartConnectionPathItem : public QGraphicsPathItem {
public:
    SmartConnectionPathItem(SmartConnectionLayer* layer, QString connection_id);
    ~SmartConnectionPathItem() override;
    const QString& connection_id() const { return connection_id_; }

private:
    QPointer<SmartConnectionLayer> layer_;
    QString connection_id_;
};

// The arrow head of one connection (z -4).
class SmartConnectionArrowItem : public QGraphicsPolygonItem {
public:
    SmartConnectionArrowItem(SmartConnectionLayer* layer, QString connection_id);
    ~SmartConnectionArrowItem() override;
    const QString& connection_id() const { return connection_id_; }

private:
    QPointer<SmartConnectionLayer> layer_;
    QString connection_id_;
};

// One side midpoint of a rectangle: its name ("left", "right", "top", "bottom") and point.
using Anchor = std::pair<std::string, QPointF>;

// The four anchors of the rectangle, in the order left, right, top, bottom.
std::array<Anchor, 4> _anchor_points(const QRectF& rect);
// The nearest pair of anchors (a strictly smaller distance replaces the best, so among equal
// distances the first pair in anchor order wins, the first rectangle in the outer loop):
// name and point on a_rect, then name and point on b_rect.
std::tuple<std::string, QPointF, std::string, QPointF> _best_pair(const QRectF& a_rect, const QRectF& b_rect);

class SmartConnectionLayer : public QObject {
    Q_OBJECT
public:
    static constexpr double PATH_Z = -5.0;
    static constexpr double ARROW_Z = -4.0;

    // The parent is the scene when none is given.
    explicit SmartConnectionLayer(QGraphicsScene* scene, QObject* parent = nullptr);
    ~SmartConnectionLayer() override;

    // Replaces what is drawn by the enabled rows of the screen (an empty name: of every
    // screen). The rows are normalised first; a row that is not a record raises TypeError
    // and leaves the drawing as it was.
    void set_connections(const Json& rows, const std::string& screen_name = {});
    // Removes every drawn item from the scene and forgets the rows.
    void clear();
    // Every graphics item of the scene by its object id.
    QHash<QString, HmiGraphicsObject*> object_map() const;
    // Creates the drawn items for the current rows, then update().
    void rebuild();
    // Recomputes the geometry and pens of every drawn item from the objects' current places;
    // the drawing of a row whose objects have gone is hidden.
    void update();

    const Json& rows() const { return rows_; }
    SmartConnectionPathItem* path_item(const QString& connection_id) const { return path_items_.value(connection_id); }
    SmartConnectionArrowItem* arrow_item(const QString& connection_id) const {
        return arrow_items_.value(connection_id);
    }
    int drawn_count() const { return static_cast<int>(path_items_.size()); }

private:
    friend class SmartConnectionPathItem;
    friend class SmartConnectionArrowItem;
    void forget(const SmartConnectionPathItem* item);
    void forget(const SmartConnectionArrowItem* item);

    QPointer<QGraphicsScene> scene_;
    Json rows_ = Json::array();
    QHash<QString, SmartConnectionPathItem*> path_items_;
    QHash<QString, SmartConnectionArrowItem*> arrow_items_;
};

}  // namespace orva
