/*
 * Shows an HmiScene with its background and grid, and turns wheel, mouse and key input into
 * zooming, panning, shape drawing and scene editing commands. A drawing tool starts from a
 * template record; the first press adds a real scene item as the preview, and later input reshapes
 * that same item until it is kept or removed. Some kinds follow one drag from press to release,
 * others collect vertices click by click. Space panning, the drawing tool and rubber-band
 * selection share the view's drag mode and cursor, so arming or ending a tool leaves both alone
 * while panning_ is set.
 */
#include "designer/hmi_view.h"

#include <QApplication>
#include <QByteArray>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "core/base/coerce.h"
#include "core/base/strings.h"
#include "core/screen.h"
#include "designer/graphics_guard.h"
#include "designer/hmi_graphics_object.h"
#include "designer/hmi_scene.h"
#include "designer/shapes.h"

namespace orva {
namespace {

const QColor OUTSIDE_COLOR(0x09, 0x0d, 0x10);
const QColor OUTLINE_COLOR(0x31, 0x41, 0x4c);
const QColor GRID_MINOR_COLOR(0x1b, 0x24, 0x2b);
const QColor GRID_MAJOR_COLOR(0x27, 0x33, 0x3c);
// In grid steps: with a step of 20 the stronger lines lie 100 scene units apart.
constexpr int GRID_MAJOR_EVERY = 5;
constexpr double ZOOM_OUT_WHEEL = 0.8695652173913044;  // 1 / 1.15
// Smallest width and height, in scene units, of a shape being drawn. It keeps the box from
// collapsing to zero, which vertex_geometry relies on when it divides by the size.
constexpr double DRAW_START_SIZE = 0.5;

// Kinds built vertex by vertex; any other kind is sized by a single drag.
bool drawn_by_clicks(const std::string& kind) {
    return kind == "shape_polyline" || kind == "shape_triangle" || kind == "shape_free_polygon";
}

// Null, empty text and text that QColor cannot parse all end in the fallback, so the result is
// valid whenever the fallback is.
QColor colour_or(const Json& value, const QColor& fallback) {
    const std::string text = value.is_null() ? std::string() : to_text(value);
    if (text.empty()) return fallback;
    const QColor colour(qs(text));
    return colour.isValid() ? colour : fallback;
}

// Lower-casing here lets the paint code compare modes exactly: "Gradient" and "gradient" select
// the same branch.
QString lower_or(const std::string& text, const char* fallback) {
    const QString t = qs(text).toLower();
    return t.isEmpty() ? QString::fromLatin1(fallback) : t;
}

// Adding 0.0 turns a negative zero into plain zero, so -0.0 does not get into the record.
Json point_json(double x, double y) { return Json::array({x + 0.0, y + 0.0}); }

// The axes are tested separately, so the tolerance is a square around the point, not a circle.
bool near_point(const QPointF& a, const QPointF& b) {
    return std::fabs(a.x() - b.x()) <= HmiView::VERTEX_REPEAT && std::fabs(a.y() - b.y()) <= HmiView::VERTEX_REPEAT;
}

// Lines at every multiple of the step across [from, to].
template <typename F>
void each_multiple(double from, double to, double step, F&& draw) {
    // Multiples count from the scene origin, not from the exposed part, so lines of separate
    // partial repaints meet. With from 30 and step 20 the first line is at 40; with from -30 it is
    // at -20. The step must be positive.
    const double first = std::ceil(from / step) * step;
    for (double at = first; at <= to; at += step) draw(at);
}

}  // namespace

HmiView::HmiView(HmiScene* scene, QWidget* parent) : QGraphicsView(scene, parent), scene_(scene) {
    setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    setDragMode(QGraphicsView::RubberBandDrag);
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setResizeAnchor(QGraphicsView::AnchorViewCenter);
    setFrameShape(QFrame::NoFrame);
    // Filtering at the application shows the view the deactivation events delivered to other
    // objects, which its own handlers would not receive.
    if (qApp) qApp->installEventFilter(this);
}

HmiView::~HmiView() {
    // The application object may already be gone when the view is destroyed.
    if (qApp) qApp->removeEventFilter(this);
}

// Also false when the scene is gone, so a negative answer does not prove that scene_ can be used.
bool HmiView::runtime() const { return scene_ && scene_->runtime_mode; }

// ---- application events ---------------------------------------------------------------------

bool HmiView::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // An operator who switches away while holding a button may never deliver the release here, so
    // held bits are released at once. Deactivation of any window of the application counts, and
    // the event itself is passed on.
    if ((type == QEvent::ApplicationDeactivate || type == QEvent::WindowDeactivate) && runtime())
        guarded("deactivation", [this] { scene_->release_all_momentary(); });
    return QGraphicsView::eventFilter(watched, event);
}

// ---- background -----------------------------------------------------------------------------

void HmiView::set_screen_background(const Screen& screen) {
    bg_mode_ = lower_or(screen.background_mode, "color");
    bg_color1_ = colour_or(screen.background, QColor(0x10, 0x15, 0x1a));
    bg_color2_ = colour_or(screen.background_color2, QColor(0x08, 0x10, 0x18));
    bg_fit_ = lower_or(screen.background_image_fit, "fill");
    const double opacity = screen.background_opacity;
    // A NaN would pass through clamp unchanged, so non-finite values become 0, which hides the
    // picture. Finite values are limited: 1.7 becomes 1.0.
    bg_opacity_ = std::isfinite(opacity) ? std::clamp(opacity, 0.0, 1.0) : 0.0;
    // The old picture goes first, so a screen with no picture, or one that does not decode, does
    // not show the previous screen's. The scaled copy must go too: it is matched by size and fit
    // alone and would otherwise pass for the new picture.
    bg_image_ = QImage();
    bg_pixmap_ = QPixmap();
    bg_scaled_ = QImage();
    bg_scaled_for_ = QSize();
    if (screen.background_image_b64.is_string()) {
        const QByteArray bytes =
            QByteArray::fromBase64(QByteArray::fromStdString(screen.background_image_b64.get<std::string>()));
        QImage picture;
        // The picture is kept in two forms: the image is scaled or drawn directly, the pixmap
        // serves tiling.
        if (!bytes.isEmpty() && picture.loadFromData(bytes)) {
            bg_image_ = picture;
            bg_pixmap_ = QPixmap::fromImage(picture);
        }
    }
    // A background cached by the view would survive a plain viewport update, so it is dropped
    // before the repaint is requested.
    resetCachedContent();
    viewport()->update();
}

void HmiView::drawBackground(QPainter* painter, const QRectF& rect) {
    guarded("background", [&] {
        painter->fillRect(rect, OUTSIDE_COLOR);
        // rect is just the exposed area; the screen's own painting is limited to the part of it
        // inside the scene rectangle.
        const QRectF screen = sceneRect();
        const QRectF part = rect.intersected(screen);
        if (part.isEmpty()) return;
        painter->save();
        if (bg_mode_ == QLatin1String("gradient")) {
            // The gradient runs across the whole screen, not the exposed part; otherwise each
            // partial repaint would restart the colours.
            QLinearGradient gradient(screen.topLeft(), screen.bottomRight());
            gradient.setColorAt(0.0, bg_color1_);
            gradient.setColorAt(1.0, bg_color2_);
            painter->fillRect(part, gradient);
        } else {
            // Image mode gets this colour too: it shows where the picture is transparent, faded by
            // the opacity or smaller than the screen.
            painter->fillRect(part, bg_color1_);
        }
        if (bg_mode_ == QLatin1String("image") && !bg_image_.isNull()) {
            painter->save();
            // With "fill" or an unscaled picture the image can be larger than the screen; the clip
            // cuts off the overhang.
            painter->setClipRect(screen, Qt::IntersectClip);
            painter->setOpacity(bg_opacity_);
            paint_background_image(painter, screen.toRect());
            painter->restore();
        }
        // The outline and grid are editing aids and are left out at runtime.
        if (!runtime()) {
            painter->setRenderHint(QPainter::Antialiasing, false);
            painter->setPen(QPen(OUTLINE_COLOR, 1));
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(screen);
            if (scene_ && scene_->grid_enabled) {
                painter->setClipRect(screen, Qt::IntersectClip);
                // A step of zero or less would break the line loop, so it is raised to 1.
                const double gx = std::max(1, scene_->grid_x);
                const double gy = std::max(1, scene_->grid_y);
                auto grid = [&](double step_x, double step_y) {
                    each_multiple(part.left(), part.right(), step_x,
                                  [&](double x) { painter->drawLine(QPointF(x, part.top()), QPointF(x, part.bottom())); });
                    each_multiple(part.top(), part.bottom(), step_y,
                                  [&](double y) { painter->drawLine(QPointF(part.left(), y), QPointF(part.right(), y)); });
                };
                painter->setPen(QPen(GRID_MINOR_COLOR, 1));
                grid(gx, gy);
                // The major lines come second because they fall on positions where minor lines
                // were already drawn and must cover them.
                painter->setPen(QPen(GRID_MAJOR_COLOR, 1));
                grid(gx * GRID_MAJOR_EVERY, gy * GRID_MAJOR_EVERY);
            }
        }
        painter->restore();
    });
}

void HmiView::paint_background_image(QPainter* painter, const QRect& target) {
    if (target.isEmpty()) return;
    const QSize size = bg_image_.size();
    // A larger picture gets a negative offset and overhangs evenly: 1000 wide on an 800 wide
    // screen starts 100 left of the edge.
    auto centred = [&](const QSize& shown) {
        // Half the difference, truncated toward zero.
        return QPoint(target.left() + (target.width() - shown.width()) / 2,
                      target.top() + (target.height() - shown.height()) / 2);
    };
    if (bg_fit_ == QLatin1String("stretch")) {
        painter->drawImage(QRectF(target), bg_image_);
    } else if (bg_fit_ == QLatin1String("tile")) {
        painter->drawTiledPixmap(target, bg_pixmap_);
    } else if (bg_fit_ == QLatin1String("fill") || bg_fit_ == QLatin1String("fit")) {
        // Smooth scaling is too costly for every repaint, so the result is reused until the screen
        // size or the fit changes.
        if (bg_scaled_.isNull() || bg_scaled_for_ != target.size() || bg_scaled_fit_ != bg_fit_) {
            const Qt::AspectRatioMode mode =
                bg_fit_ == QLatin1String("fill") ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio;
            // For a 400 x 300 picture on an 800 x 800 screen, "fit" gives 800 x 600 with bands
            // above and below, while "fill" gives about 1067 x 800 and loses the sides.
            bg_scaled_ = bg_image_.scaled(target.size(), mode, Qt::SmoothTransformation);
            bg_scaled_for_ = target.size();
            bg_scaled_fit_ = bg_fit_;
        }
        painter->drawImage(centred(bg_scaled_.size()), bg_scaled_);
    } else {
        // Any other fit value draws the picture centred at its own size.
        painter->drawImage(centred(size), bg_image_);
    }
}

// ---- zoom -----------------------------------------------------------------------------------

double HmiView::zoom_percent() const { return std::max(0.01, transform().m11()) * 100.0; }

// Sets an absolute zoom: the transform is rebuilt from identity, so repeated steps do not pile up
// in the matrix. Non-finite values are ignored and others limited to MIN_ZOOM to MAX_ZOOM. The
// signal carries the value read back from the transform, and is sent even if the zoom did not
// change.
void HmiView::set_zoom_percent(double percent, bool anchor_under_mouse) {
    if (!std::isfinite(percent)) return;
    const double p = std::clamp(percent, MIN_ZOOM, MAX_ZOOM);
    const ViewportAnchor kept = transformationAnchor();
    // scale() keeps the anchor point in place, so the anchor must be chosen before it and restored
    // afterwards.
    setTransformationAnchor(anchor_under_mouse ? AnchorUnderMouse : AnchorViewCenter);
    resetTransform();
    scale(p / 100.0, p / 100.0);
    setTransformationAnchor(kept);
    Q_EMIT zoom_changed(zoom_percent());
}

void HmiView::zoom_in() { set_zoom_percent(zoom_percent() * ZOOM_STEP); }

void HmiView::zoom_out() { set_zoom_percent(zoom_percent() / ZOOM_STEP); }

void HmiView::reset_zoom() { set_zoom_percent(100.0); }

// The factor comes from fitInView, not from set_zoom_percent, so MIN_ZOOM and MAX_ZOOM do not
// apply until the next zoom step.
void HmiView::fit_screen() {
    const QRectF screen = sceneRect();
    if (!screen.isValid()) return;
    fitInView(screen, Qt::KeepAspectRatio);
    Q_EMIT zoom_changed(zoom_percent());
}

void HmiView::wheelEvent(QWheelEvent* event) {
    if (event->modifiers() & Qt::ControlModifier) {
        guarded("wheel", [&] {
            // The factors multiply the current zoom: one step out from 100 percent gives about 87.
            const double factor = event->angleDelta().y() > 0 ? ZOOM_STEP : ZOOM_OUT_WHEEL;
            set_zoom_percent(zoom_percent() * factor, true);
        });
        event->accept();
        return;
    }
    QGraphicsView::wheelEvent(event);
}

// ---- drawing tools --------------------------------------------------------------------------

bool HmiView::drawing_tool_active() const { return draw_template_.has_value() && !draw_kind_.empty(); }

bool HmiView::vertex_draw_active() const { return drawing_tool_active() && drawn_by_clicks(draw_kind_); }

// A removed item leaves the scene at once but is deleted later, so a non-null preview_ is not
// enough; the item must still belong to this scene.
HmiGraphicsObject* HmiView::preview_item() const {
    if (!preview_ || !scene_ || preview_->scene() != scene_.data()) return nullptr;
    return preview_.data();
}

void HmiView::set_view_cursor(Qt::CursorShape shape) { viewport()->setCursor(shape); }

// Arms the tool with its own copy of the template, so the caller need not keep it. Returns false
// at runtime, without a template or without a scene; nothing is added to the scene until the first
// press.
bool HmiView::activate_draw_tool(const HmiObject* templ) {
    if (runtime() || !templ || !scene_) return false;
    // The previous tool ends without a notice, because the signal below already announces the new
    // kind.
    if (drawing_tool_active()) cancel_draw_tool(true, false);
    draw_template_ = *templ;
    draw_kind_ = templ->kind();
    drag_start_ = QPointF();
    preview_.clear();
    vertices_.clear();
    provisional_.reset();
    scene_->clearSelection();
    // While Space is held the hand mode stays; keyReleaseEvent sets the drawing cursor once
    // panning ends.
    if (!panning_) {
        setDragMode(NoDrag);
        set_view_cursor(Qt::CrossCursor);
    }
    Q_EMIT drawing_tool_changed(qs(draw_kind_));
    return true;
}

void HmiView::cancel_draw_tool(bool remove_preview, bool notify) {
    // This has to come before the reset below, since preview_item() finds the item through
    // preview_. Without remove_preview the item stays in the scene.
    if (remove_preview) {
        guarded("cancel drawing", [this] {
            if (HmiGraphicsObject* item = preview_item()) scene_->remove_object(item);
        });
    }
    draw_template_.reset();
    draw_kind_.clear();
    drag_start_ = QPointF();
    preview_.clear();
    vertices_.clear();
    provisional_.reset();
    if (!panning_) {
        setDragMode(RubberBandDrag);
        set_view_cursor(Qt::ArrowCursor);
    }
    // An empty kind tells listeners that no tool is active.
    if (notify) Q_EMIT drawing_tool_changed(QString());
}

// Ends the tool but leaves preview_ set; finish_drawing clears it itself.
void HmiView::disarm() {
    draw_template_.reset();
    draw_kind_.clear();
    vertices_.clear();
    provisional_.reset();
    if (!panning_) {
        setDragMode(RubberBandDrag);
        set_view_cursor(Qt::ArrowCursor);
    }
}

// Points outside the screen land on its edge: on a screen from 0 to 800, x 950 becomes 800. The
// inner max keeps the upper bound from falling below the lower one, which std::clamp does not
// allow.
QPointF HmiView::scene_point(const QPoint& view_pos) const {
    const QPointF p = mapToScene(view_pos);
    const QRectF screen = sceneRect();
    return QPointF(std::clamp(p.x(), screen.left(), std::max(screen.left(), screen.right())),
                   std::clamp(p.y(), screen.top(), std::max(screen.top(), screen.bottom())));
}

bool HmiView::over_object(const QPoint& view_pos) const {
    for (QGraphicsItem* item : items(view_pos))
        if (item->type() == HmiGraphicsObject::Type) return true;
    return false;
}

HmiGraphicsObject* HmiView::start_preview(const QPointF& at, bool single_vertex) {
    HmiObject record = *draw_template_;
    // Clears the template's id so that the new object does not carry it.
    record.set("object_id", "");
    record.set("x", at.x() + 0.0);
    record.set("y", at.y() + 0.0);
    record.set("width", DRAW_START_SIZE);
    record.set("height", DRAW_START_SIZE);
    if (draw_kind_ == "shape_line") {
        // Shape points are fractions of the item's box, so 0.5, 0.5 is its centre. A line starts
        // with both ends there.
        record.set("shape_points", Json::array({point_json(0.5, 0.5), point_json(0.5, 0.5)}));
        record.set("shape_fill", false);
    } else if (single_vertex) {
        record.set("shape_points", Json::array({point_json(0.5, 0.5)}));
        if (draw_kind_ == "shape_polyline") record.set("shape_fill", false);
    }
    // Added without a modification notice, because the drawing may still be cancelled;
    // finish_drawing sends it.
    HmiGraphicsObject* item = scene_->add_object(std::move(record), false, true);
    preview_ = item;
    return item;
}

void HmiView::drag_geometry(const QPointF& start, QPointF end, Qt::KeyboardModifiers modifiers) {
    HmiGraphicsObject* item = preview_item();
    if (!item) return;
    const bool line = draw_kind_ == "shape_line";
    // Shift makes the line horizontal or vertical, whichever extent is larger; a tie gives
    // horizontal.
    if (line && (modifiers & Qt::ShiftModifier)) {
        if (std::fabs(end.x() - start.x()) >= std::fabs(end.y() - start.y())) end.setY(start.y());
        else end.setX(start.x());
    }
    const double dx = end.x() - start.x();
    const double dy = end.y() - start.y();
    double left = std::min(start.x(), end.x());
    double top = std::min(start.y(), end.y());
    double width = std::fabs(dx);
    double height = std::fabs(dy);
    // Too small an extent is widened around the start point: a press at x 100 gives a box from
    // 99.75 to 100.25.
    if (width < DRAW_START_SIZE) {
        width = DRAW_START_SIZE;
        left = start.x() - DRAW_START_SIZE / 2.0;
    }
    if (height < DRAW_START_SIZE) {
        height = DRAW_START_SIZE;
        top = start.y() - DRAW_START_SIZE / 2.0;
    }
    // Keeps the geometry changes of each mouse move from emitting scene_modified.
    auto quiet = scene_->suspend_mutations();
    item->setPos(left, top);
    item->set_size(width, height);
    if (line) {
        // Finds which box corners the line joins. Dragging from (100, 50) to (40, 90) gives a box
        // at (40, 50) of 60 x 40 and the points (1, 0) and (0, 1): top right to bottom left. An
        // axis with almost no extent uses 0.5 for both ends, so the line runs through the middle.
        const double x0 = std::fabs(dx) < DRAW_START_SIZE ? 0.5 : (dx >= 0 ? 0.0 : 1.0);
        const double x1 = std::fabs(dx) < DRAW_START_SIZE ? 0.5 : 1.0 - x0;
        const double y0 = std::fabs(dy) < DRAW_START_SIZE ? 0.5 : (dy >= 0 ? 0.0 : 1.0);
        const double y1 = std::fabs(dy) < DRAW_START_SIZE ? 0.5 : 1.0 - y0;
        item->data.set("shape_points", Json::array({point_json(x0, y0), point_json(x1, y1)}));
        item->update();
    }
}

// Fits the item's box around the points and stores them as fractions of it. (10, 20), (30, 20),
// (30, 60) give a box at (10, 20) of 20 x 40 and the fractions (0, 0), (1, 0), (1, 1). The whole
// list is recomputed on each call, because one new point can move the box and so change the
// earlier fractions.
void HmiView::vertex_geometry(const QVector<QPointF>& points) {
    HmiGraphicsObject* item = preview_item();
    if (!item || points.isEmpty()) return;
    double min_x = points.front().x(), max_x = min_x, min_y = points.front().y(), max_y = min_y;
    for (const QPointF& p : points) {
        min_x = std::min(min_x, p.x());
        max_x = std::max(max_x, p.x());
        min_y = std::min(min_y, p.y());
        max_y = std::max(max_y, p.y());
    }
    double left = min_x, top = min_y, width = max_x - min_x, height = max_y - min_y;
    // A flat box is widened around its middle, so a single point or a vertical line ends up at
    // 0.5.
    if (width < DRAW_START_SIZE) {
        width = DRAW_START_SIZE;
        left = (min_x + max_x) / 2.0 - DRAW_START_SIZE / 2.0;
    }
    if (height < DRAW_START_SIZE) {
        height = DRAW_START_SIZE;
        top = (min_y + max_y) / 2.0 - DRAW_START_SIZE / 2.0;
    }
    Json normalised = Json::array();
    for (const QPointF& p : points)
        normalised.push_back(point_json(clamp01((p.x() - left) / width), clamp01((p.y() - top) / height)));
    auto quiet = scene_->suspend_mutations();
    item->setPos(left, top);
    item->set_size(width, height);
    item->data.set("shape_points", std::move(normalised));
    item->update();
}

void HmiView::vertex_press(const QPointF& at) {
    // No preview means a new drawing. Vertices left from a preview that was removed elsewhere must
    // not join it.
    if (!preview_item()) {
        vertices_.clear();
        start_preview(at, true);
    } else if (!vertices_.isEmpty() && near_point(at, vertices_.back())) {
        // A press on the last vertex adds nothing, which avoids a zero-length edge.
        return;
    }
    vertices_.push_back(at);
    provisional_.reset();
    vertex_geometry(vertices_);
    // The third vertex completes a triangle without a double click or Enter.
    if (draw_kind_ == "shape_triangle" && vertices_.size() >= 3) finish_vertex_draw();
}

// Returns false with too few vertices and leaves the tool armed, so the user can go on clicking.
bool HmiView::finish_vertex_draw() {
    HmiGraphicsObject* item = preview_item();
    if (!item) return false;
    const int needed = draw_kind_ == "shape_polyline" ? 2 : 3;
    if (vertices_.size() < needed) return false;
    provisional_.reset();
    // The last mouse move may have shaped the item with its provisional point; this restores the
    // placed vertices alone.
    vertex_geometry(vertices_);
    finish_drawing(item);
    return true;
}

// Keeps the preview item as the finished object, sends the notice held back since start_preview,
// and leaves it as the sole selection.
void HmiView::finish_drawing(HmiGraphicsObject* item) {
    scene_->_emit_modified();
    disarm();
    preview_.clear();
    scene_->clearSelection();
    item->setSelected(true);
    Q_EMIT drawing_tool_changed(QString());
}

// ---- mouse ----------------------------------------------------------------------------------

void HmiView::mousePressEvent(QMouseEvent* event) {
    bool handled = false;
    guarded("view press", [&] {
        if (drawing_tool_active() && !panning_) {
            if (event->button() == Qt::RightButton) {
                cancel_draw_tool(true, true);
                // The tool is already off when the menu event of this same click arrives, so this
                // flag is what stops the menu from opening.
                suppress_menu_once_ = true;
                handled = true;
            } else if (event->button() == Qt::LeftButton) {
                const QPointF at = scene_point(event->position().toPoint());
                if (vertex_draw_active()) {
                    vertex_press(at);
                } else {
                    drag_start_ = at;
                    start_preview(at, false);
                    // A drag of zero length gives the new item its minimum box around the press
                    // point.
                    drag_geometry(at, at, event->modifiers());
                }
                handled = true;
            }
            return;
        }
        rubber_band_guard_ = false;
        if (event->button() == Qt::LeftButton && !drawing_tool_active() && !panning_ &&
            !over_object(event->position().toPoint())) {
            setDragMode(RubberBandDrag);
            // Records that this press began on empty canvas, so the release can set rubber-band
            // mode again.
            rubber_band_guard_ = true;
        }
    });
    if (handled) {
        event->accept();
        return;
    }
    QGraphicsView::mousePressEvent(event);
}

void HmiView::mouseMoveEvent(QMouseEvent* event) {
    bool handled = false;
    guarded("view move", [&] {
        if (!drawing_tool_active() || !preview_item()) return;
        const QPointF at = scene_point(event->position().toPoint());
        if (vertex_draw_active()) {
            if (vertices_.isEmpty()) return;
            // The mouse position goes into a copy of the list; vertices_ holds placed vertices
            // alone.
            provisional_ = at;
            QVector<QPointF> points = vertices_;
            points.push_back(at);
            vertex_geometry(points);
        } else {
            drag_geometry(drag_start_, at, event->modifiers());
        }
        handled = true;
    });
    if (handled) {
        event->accept();
        return;
    }
    QGraphicsView::mouseMoveEvent(event);
}

void HmiView::mouseReleaseEvent(QMouseEvent* event) {
    bool handled = false;
    guarded("view release", [&] {
        // Dragged shapes finish on release; vertex kinds wait for a further click, double click or
        // Enter.
        if (event->button() != Qt::LeftButton || !drawing_tool_active() || vertex_draw_active()) return;
        if (HmiGraphicsObject* item = preview_item()) {
            drag_geometry(drag_start_, scene_point(event->position().toPoint()), event->modifiers());
            finish_drawing(item);
        }
        // Set even if the preview has vanished, since the base class was not given the matching
        // press.
        handled = true;
    });
    if (!handled) {
        QGraphicsView::mouseReleaseEvent(event);
        if (rubber_band_guard_ && !panning_ && !drawing_tool_active()) setDragMode(RubberBandDrag);
    }
    guarded("view release", [&] {
        // Runs after the base class has settled the selection, so a group touched by a click or
        // rubber band is completed from the final result.
        if (scene_ && !runtime()) scene_->expand_group_selection();
    });
    event->accept();
}

void HmiView::mouseDoubleClickEvent(QMouseEvent* event) {
    bool handled = false;
    guarded("view double click", [&] {
        if (!vertex_draw_active() || panning_ || event->button() != Qt::LeftButton) return;
        const QPointF at = scene_point(event->position().toPoint());
        handled = true;
        // Qt delivers a double click in place of the second press, so a triangle or a fresh
        // drawing would lose a vertex if it were not treated as one.
        if (draw_kind_ == "shape_triangle" || !preview_item() || vertices_.isEmpty()) {
            // The second press of a double click counts as a press.
            vertex_press(at);
            return;
        }
        // Normally the first press already placed this vertex; it is added just when the pointer
        // moved farther than the tolerance in between.
        if (!near_point(at, vertices_.back())) {
            vertices_.push_back(at);
            vertex_geometry(vertices_);
        }
        finish_vertex_draw();
    });
    if (handled) {
        event->accept();
        return;
    }
    QGraphicsView::mouseDoubleClickEvent(event);
}

// ---- keys -----------------------------------------------------------------------------------

void HmiView::keyPressEvent(QKeyEvent* event) {
    bool handled = false;
    guarded("view key", [&] {
        const int key = event->key();
        const bool ctrl = event->modifiers() & Qt::ControlModifier;
        // Assumed true so that each early return below counts as consumed; reaching the end resets
        // it and the base class gets the key.
        handled = true;
        if (key == Qt::Key_Escape && drawing_tool_active()) {
            cancel_draw_tool(true, true);
            return;
        }
        // With too few vertices finish_vertex_draw returns false and the key goes on to the checks
        // below.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && vertex_draw_active() && finish_vertex_draw()) return;
        // Auto-repeat is skipped, so holding Space enters panning once.
        if (key == Qt::Key_Space && !event->isAutoRepeat()) {
            panning_ = true;
            setDragMode(ScrollHandDrag);
            set_view_cursor(Qt::OpenHandCursor);
            return;
        }
        // Plus often shares a key with the equals sign, so accepting both makes the shortcut work
        // without Shift.
        if (ctrl && (key == Qt::Key_Plus || key == Qt::Key_Equal)) return zoom_in();
        if (ctrl && key == Qt::Key_Minus) return zoom_out();
        if (ctrl && key == Qt::Key_0) return fit_screen();
        if (ctrl && key == Qt::Key_1) return reset_zoom();
        if (scene_) {
            if (key == Qt::Key_Delete) return scene_->delete_selected();
            if (event->matches(QKeySequence::Copy)) return scene_->copy_selected();
            if (event->matches(QKeySequence::Cut)) return scene_->cut_selected();
            if (event->matches(QKeySequence::Paste)) return scene_->paste_clipboard();
            if (event->matches(QKeySequence::SelectAll)) return scene_->select_all_hmi();
            if (ctrl && key == Qt::Key_D) return scene_->duplicate_selected();
        }
        handled = false;
    });
    if (handled) {
        event->accept();
        return;
    }
    QGraphicsView::keyPressEvent(event);
}

void HmiView::keyReleaseEvent(QKeyEvent* event) {
    // Repeated releases while Space is held down must not end the panning.
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat() && panning_) {
        guarded("view key", [&] {
            panning_ = false;
            // A tool can stay armed during panning, so its mode and cursor come back instead of
            // the selection ones.
            if (drawing_tool_active()) {
                setDragMode(NoDrag);
                set_view_cursor(Qt::CrossCursor);
            } else {
                setDragMode(RubberBandDrag);
                set_view_cursor(Qt::ArrowCursor);
            }
        });
        event->accept();
        return;
    }
    QGraphicsView::keyReleaseEvent(event);
}

// ---- menu -----------------------------------------------------------------------------------

void HmiView::build_empty_area_menu(QMenu& menu) {
    // The actions hold a guarded pointer and test view and scene when triggered, not when the menu
    // is built.
    QPointer<HmiView> self(this);
    auto on_scene = [self](void (HmiScene::*command)()) {
        return [self, command] {
            if (self && self->scene_) guarded("menu", [&] { (self->scene_.data()->*command)(); });
        };
    };
    auto emitter = [self](void (HmiView::*signal)()) {
        return [self, signal] {
            if (self) Q_EMIT(self.data()->*signal)();
        };
    };
    QAction* paste = menu.addAction(QStringLiteral("Pegar"));
    paste->setEnabled(scene_ && scene_->clipboard_data.is_array() && !scene_->clipboard_data.empty());
    // Using the menu as context ends the connection with the menu.
    connect(paste, &QAction::triggered, &menu, on_scene(&HmiScene::paste_clipboard));
    menu.addSeparator();
    connect(menu.addAction(QStringLiteral("＋ Insertar desde galería…")), &QAction::triggered, &menu,
            emitter(&HmiView::gallery_requested));
    connect(menu.addAction(QStringLiteral("🎨 Fondo / Propiedades de pantalla…")), &QAction::triggered, &menu,
            emitter(&HmiView::background_requested));
    connect(menu.addAction(QStringLiteral("✎ Renombrar pantalla…")), &QAction::triggered, &menu,
            emitter(&HmiView::rename_screen_requested));
    menu.addSeparator();
    connect(menu.addAction(QStringLiteral("Seleccionar todo")), &QAction::triggered, &menu,
            on_scene(&HmiScene::select_all_hmi));
}

void HmiView::contextMenuEvent(QContextMenuEvent* event) {
    if (suppress_menu_once_) {
        // The flag works once; the next menu request is handled normally.
        suppress_menu_once_ = false;
        rubber_band_guard_ = false;
        event->accept();
        return;
    }
    // Reached when the menu is requested without a cancelling right press, for instance from the
    // keyboard.
    if (drawing_tool_active()) {
        guarded("cancel drawing", [this] { cancel_draw_tool(true, true); });
        event->accept();
        return;
    }
    // The base class passes the request on to the items, which is how an object under the pointer
    // gets it.
    if (runtime() || over_object(event->pos())) {
        QGraphicsView::contextMenuEvent(event);
        return;
    }
    guarded("screen menu", [&] {
        if (scene_) scene_->clearSelection();
        QMenu menu(this);
        build_empty_area_menu(menu);
        // exec() blocks until the menu closes, so the menu can live on the stack.
        menu.exec(event->globalPos());
    });
    event->accept();
}

}  // namespace orva
