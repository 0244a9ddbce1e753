// The view of one HmiScene: the screen's background (colour, gradient or image with its fit
// and opacity) and, in edit mode, the screen's outline and grid; zoom (10 to 400 %, Ctrl with
// the wheel), panning with the space bar, the drawing tools that place shapes (a drag for
// lines and rectangle-like kinds, clicks for polylines, triangles and free polygons), the edit
// shortcuts and the menu of the empty screen area. In every program it releases held
// momentary bits when the application or any of its windows loses activation.
#pragma once
#include <QColor>
#include <QGraphicsView>
#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QSize>
#include <QVector>

#include <optional>
#include <string>

#include "core/hmi_object.h"

class QMenu;

namespace orva {

class HmiGraphicsObject;
class HmiScene;
struct Screen;

class HmiView : public QGraphicsView {
    Q_OBJECT
public:
    static constexpr double MIN_ZOOM = 10.0;
    static constexpr double MAX_ZOOM = 400.0;
    static constexpr double ZOOM_STEP = 1.15;
    // Within this distance (scene pixels, in x and in y) a click repeats the last vertex.
    static constexpr double VERTEX_REPEAT = 0.25;

    explicit HmiView(HmiScene* scene, QWidget* parent = nullptr);
    ~HmiView() override;

    HmiScene* hmi_scene() const { return scene_.data(); }

    // ---- drawing tools ----------------------------------------------------------------------
    bool drawing_tool_active() const;
    // A tool is armed whose kind is drawn by clicks (polyline, triangle, free polygon).
    bool vertex_draw_active() const;
    // Arms a tool with a copy of the template; false in runtime mode or without a template.
    bool activate_draw_tool(const HmiObject* templ);
    bool activate_draw_tool(const HmiObject& templ) { return activate_draw_tool(&templ); }
    void cancel_draw_tool(bool remove_preview = true, bool notify = true);
    const std::string& drawing_kind() const { return draw_kind_; }
    // The object being drawn, while it is on the scene.
    HmiGraphicsObject* preview_item() const;

    // ---- zoom -------------------------------------------------------------------------------
    double zoom_percent() const;
    // A percent that is not a finite number is ignored; others are limited to 10..400.
    void set_zoom_percent(double percent, bool anchor_under_mouse = false);
    void zoom_in();
    void zoom_out();
    void reset_zoom();
    void fit_screen();

    // ---- background -------------------------------------------------------------------------
    void set_screen_background(const Screen& screen);
    const QString& background_mode() const { return bg_mode_; }
    const QString& background_fit() const { return bg_fit_; }
    double background_opacity() const { return bg_opacity_; }
    const QImage& background_image() const { return bg_image_; }

    // Fills the menu of the empty screen area (entries act when triggered); used by
    // contextMenuEvent and by tests, which trigger the actions without running the menu.
    void build_empty_area_menu(QMenu& menu);

Q_SIGNALS:
    void gallery_requested();
    void background_requested();
    void rename_screen_requested();
    void zoom_changed(double percent);
    void drawing_tool_changed(const QString& kind);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void drawBackground(QPainter* painter, const QRectF& rect) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    bool runtime() const;
    // The mouse position in scene coordinates, clamped into the screen.
    QPointF scene_point(const QPoint& view_pos) const;
    bool over_object(const QPoint& view_pos) const;
    HmiGraphicsObject* start_preview(const QPointF& at, bool single_vertex);
    void drag_geometry(const QPointF& start, QPointF end, Qt::KeyboardModifiers modifiers);
    void vertex_geometry(const QVector<QPointF>& points);
    void vertex_press(const QPointF& at);
    bool finish_vertex_draw();
    void finish_drawing(HmiGraphicsObject* item);
    void disarm();
    void paint_background_image(QPainter* painter, const QRect& target);
    void set_view_cursor(Qt::CursorShape shape);

    QPointer<HmiScene> scene_;

    QString bg_mode_ = QStringLiteral("color");
    QColor bg_color1_{0x10, 0x15, 0x1a};
    QColor bg_color2_{0x08, 0x10, 0x18};
    QString bg_fit_ = QStringLiteral("fill");
    double bg_opacity_ = 1.0;
    QImage bg_image_;
    QPixmap bg_pixmap_;
    // The image scaled for the last target size and fit.
    QImage bg_scaled_;
    QSize bg_scaled_for_;
    QString bg_scaled_fit_;

    bool panning_ = false;
    std::optional<HmiObject> draw_template_;
    std::string draw_kind_;
    QPointF drag_start_;
    QPointer<HmiGraphicsObject> preview_;
    QVector<QPointF> vertices_;
    std::optional<QPointF> provisional_;
    bool suppress_menu_once_ = false;
    bool rubber_band_guard_ = false;
};

}  // namespace orva
