// The one scene item for every kind of screen object, in the studio, the runtime, the
// simulator and popup windows. It binds an object record (`data`), which it reads for
// everything it draws and into which every edit-mode edit is written at once; runtime
// dynamics and operator input never write the record.
//
// Modes: edit mode (selectable, movable unless locked, context menu of editing commands)
// and runtime mode (focusable only; dynamics and operator input). Geometry: the object
// rectangle starts at (0, 0) in item coordinates; the hit area is that rectangle grown by
// HANDLE on every side (a band around the segment for lines), plus the grips while selected;
// the bounding rectangle also covers the grips at any zoom and a bound object's quality badge,
// and painting is clipped to it. Runtime operation: hmi_graphics_object_runtime.cpp; edit-mode
// geometry and the mouse dispatch: hmi_graphics_object_edit.cpp; painting:
// hmi_graphics_object_paint.cpp.
#pragma once
#include <QColor>
#include <QFont>
#include <QGraphicsObject>
#include <QImage>
#include <QPointer>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/json.h"
#include "core/hmi_object.h"

class QBuffer;
class QGraphicsSceneHoverEvent;
class QMovie;
class QGraphicsSceneMouseEvent;
class QMenu;
class QTimer;

namespace orva {

class ActionEngine;
class HmiGraphicsObject;
class SecuritySource;
class TagStore;
struct ViewerCache;

// The item's notifications, each carrying the item; owned by the item.
class GraphicsSignals : public QObject {
    Q_OBJECT
public:
    explicit GraphicsSignals(QObject* parent = nullptr) : QObject(parent) {}
Q_SIGNALS:
    void changed(orva::HmiGraphicsObject* item);
    void geometry_edit_started(orva::HmiGraphicsObject* item);
    void geometry_edit_finished(orva::HmiGraphicsObject* item);
    void appearance_requested(orva::HmiGraphicsObject* item);
    void actions_requested(orva::HmiGraphicsObject* item);
    void dynamics_requested(orva::HmiGraphicsObject* item);
    void properties_requested(orva::HmiGraphicsObject* item);
    void save_component_requested(orva::HmiGraphicsObject* item);
};

class HmiGraphicsObject : public QGraphicsObject {
    Q_OBJECT
public:
    static constexpr double HANDLE = 9.0;
    static constexpr double MIN_SIZE = 18.0;
    static constexpr double MIN_SHAPE_SIZE = 0.5;
    static constexpr const char* TL = "tl";
    static constexpr const char* T = "t";
    static constexpr const char* TR = "tr";
    static constexpr const char* R = "r";
    static constexpr const char* BR = "br";
    static constexpr const char* B = "b";
    static constexpr const char* BL = "bl";
    static constexpr const char* L = "l";
    // Smallest drawn size of the kinds that are not shapes or images.
    static constexpr double MIN_DRAWN_SIZE = 10.0;

    enum { Type = UserType + 0x4f52 };
    int type() const override { return Type; }

    HmiGraphicsObject(HmiObject record, TagStore* tag_store, ActionEngine* action_engine,
                      QGraphicsItem* parent = nullptr);
    ~HmiGraphicsObject() override;

    // ---- fields -------------------------------------------------------------------------
    HmiObject data;
    QPointer<TagStore> tags;
    ActionEngine* actions = nullptr;
    GraphicsSignals* signals = nullptr;
    bool runtime_mode = false;

    // ---- kind families --------------------------------------------------------------------
    static bool is_shape_or_image(std::string_view kind);
    static bool is_operable_kind(std::string_view kind);
    static bool is_viewer_kind(std::string_view kind);

    // ---- record and geometry --------------------------------------------------------------
    double minimum_engineering_size() const;
    QRectF objectRect() const;
    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    // The object rectangle grown by HANDLE, in scene coordinates after rotation: the rectangle
    // the scene aligns, distributes and snaps.
    QRectF hmi_scene_rect() const;
    // The object rectangle grown by HANDLE (item coordinates): the hit area of non-lines.
    QRectF _hit_rect() const;
    // The area the grips can reach at any zoom (item coordinates); part of boundingRect.
    QRectF _grip_bounds() const;

    Json value() const;
    double ratio() const;

    void set_runtime_mode(bool active);
    void _apply_flags();
    void set_size(double width, double height);
    void set_appearance(const std::string& appearance_id, const std::string& default_color = {},
                        const std::string& default_off_color = {});
    void transform_visual_type(const std::string& new_kind, const std::string& appearance_id = "default",
                               const std::string& default_color = {}, const std::string& default_off_color = {},
                               const std::string& image_b64 = {});
    void rotate_by(double degrees);

    // Fills the edit-mode context menu (entries act when triggered); used by contextMenuEvent
    // and by tests, which trigger the actions without running the menu.
    void build_edit_menu(QMenu& menu);

    // ---- dynamics -------------------------------------------------------------------------
    const Json& dynamics() const { return dynamics_; }
    void configure_dynamics();
    bool has_dynamics() const;
    std::set<std::string> _dynamic_tags() const;
    // The tags whose changes concern the item: its own tag, the text values of its bindings
    // and the tags of its dynamics.
    std::set<std::string> tag_interest() const;
    // Reacts to a change of a tag it is interested in (others are ignored). Reached through
    // the item's own tag table connection, or through its HmiScene's dispatch.
    void _tag_changed(const QString& name, const Json& value);
    void _ensure_stage4_timer();
    bool has_viewer_timer() const { return viewer_timer_ != nullptr; }

    // The runtime state that dynamics set (edit mode: the cleared values).
    struct RuntimeState {
        std::optional<double> width, height;
        bool object_visible = true;
        bool content_visible = true;
        std::string fill_color;
        std::optional<double> level_ratio;
        std::string level_color;
        std::string level_direction = "bottom_to_top";
        std::string outline_color;
        double outline_width = 0.0;
        std::optional<std::string> text;
        bool operator==(const RuntimeState& o) const {
            return width == o.width && height == o.height && object_visible == o.object_visible &&
                   content_visible == o.content_visible && fill_color == o.fill_color &&
                   level_ratio == o.level_ratio && level_color == o.level_color &&
                   level_direction == o.level_direction && outline_color == o.outline_color &&
                   outline_width == o.outline_width && text == o.text;
        }
        bool operator!=(const RuntimeState& o) const { return !(*this == o); }
    };
    const RuntimeState& runtime_state() const { return runtime_; }

    // ---- dynamics in runtime mode (hmi_graphics_object_dynamics.cpp) -----------------------
    // The section's tag value (the tag table's `get` with the fallback), or the fallback
    // when the section has no tag.
    Json _dynamic_tag_value(const Json& section, const Json& fallback = 0) const;
    // The position of the section's tag value in its source range, 0..1.
    double _dynamic_section_ratio(const Json& section) const;
    // Whether a blinking object is in its visible phase now (monotonic clock).
    bool _blink_visible() const;
    void _refresh_runtime_visibility();
    // Evaluates the ten sections in order; runtime mode only.
    void _apply_runtime_dynamics();
    // The blink timer's interval in ms (0 without a timer) and whether it runs.
    int blink_interval() const;
    bool blink_running() const;

    // ---- media ----------------------------------------------------------------------------
    // Media variants: "base" (the record's picture), "state_false" and "state_true" (the
    // two-state image section); each a still picture and, for a GIF, an animation over a
    // read-only buffer child of the item. One animation at most plays.
    static bool _is_gif_payload(const QByteArray& bytes);
    void _load_media_variant(const std::string& name, const QByteArray& bytes);
    void _set_visual_media(const std::string& name);
    void _stop_all_movies(QMovie* except = nullptr);
    void _on_movie_frame_changed(QMovie* movie);
    void _load_state_pixmaps();
    // nullptr: the base variant.
    void _set_multistate_pixmap(const Json* state);
    void _apply_image_state_preview();
    const QImage& shown_picture() const { return shown_picture_; }
    QImage variant_picture(const std::string& name) const;
    QMovie* variant_movie(const std::string& name) const;
    QMovie* playing_movie() const { return playing_movie_; }
    std::size_t multistate_picture_count() const { return multistate_pictures_.size(); }
    // Animations cache their frames only while frames x width x height x 4 stays within this.
    static constexpr std::int64_t MOVIE_CACHE_BUDGET = 64LL * 1024 * 1024;

    // ---- data viewers (hmi_graphics_object_viewers.cpp) ------------------------------------
    Json _alarm_viewer_config() const;
    // `definitions`, when given, keeps the source's `by_id` answer for the rows of one call.
    bool _alarm_group_match(const Json& row, const Json& config, std::optional<Json>* definitions = nullptr) const;
    std::vector<Json> _alarm_rows(const Json& config) const;
    // The same with the history asked (when `history`) from `history_start`; the answer's
    // oldest ts_epoch goes to `oldest_event` when given (+inf without events, NaN unknown),
    // the number of rows not acknowledged to `pending`. New rows take the storage of
    // `spares` (earlier rows, emptied), which changes nothing in them.
    std::vector<Json> _alarm_rows(const Json& config, bool history, double history_start, double* oldest_event,
                                  std::size_t* pending = nullptr, std::vector<Json>* spares = nullptr) const;
    // Sets _alarm_runtime_rows for a runtime paint, kept from the last paint while the
    // viewer cache allows.
    void _refresh_alarm_rows(const Json& config);
    static std::string _alarm_column_text(const Json& row, const std::string& key);
    std::string _alarm_user_name() const;
    // With a security engine: whether its `can` grants the permission (an error refuses);
    // without one always true.
    bool _viewer_permission(const std::string& permission) const;
    void _paint_alarm_viewer(QPainter* painter, const QRectF& r);
    void _paint_historical_trend(QPainter* painter, const QRectF& r);
    void _paint_data_table(QPainter* painter, const QRectF& r);
    // Answers the number of event rows drawn.
    std::size_t _paint_audit_viewer(QPainter* painter, const QRectF& r);
    struct AlarmRowRect {
        QRectF rect;
        std::string alarm_id;
        bool ackable = false;
    };
    std::string _alarm_selected_id;
    bool _alarm_selected_ackable = false;
    std::vector<Json> _alarm_runtime_rows;
    std::vector<AlarmRowRect> _alarm_row_rects;
    std::map<std::string, QRectF> _alarm_button_rects;
    // Whether the alarm viewer and the trend paint from what they kept (viewer_cache.h) while
    // their sources report no change; false asks the sources on every paint.
    bool viewer_cache_enabled = true;
    // Whether the alarm viewer's last paint drew from the picture it keeps (tests).
    bool _alarm_picture_kept() const;

    // ---- runtime operation ------------------------------------------------------------------
    SecuritySource* _security_source() const;
    bool _can_view_runtime() const;
    bool _can_operate_runtime() const;
    void refresh_security();
    // {object_name, screen} handed to every action list, momentary phase and direct write.
    Json _audit_context() const;
    void _audit_direct_tag_write(const std::string& action_type, const std::string& tag, const Json& old_value,
                                 const Json& new_value, bool success = true);
    // The "MOMENTARY_BIT" actions of on_click, on_press and on_release, first of each
    // (tag, delay) pair.
    Json _momentary_actions() const;
    void _press_momentary();
    void _release_momentary();
    void force_release_momentary();
    bool momentary_active() const { return momentary_active_; }
    bool button_pressed() const { return button_pressed_; }
    // The alarm viewer's operator input (filled in with the data viewers): false = nothing done.
    bool _alarm_runtime_click(const QPointF& pos, bool double_click);
    bool _alarm_ack_selected();
    bool _alarm_ack_all();
    bool _alarm_selection_ackable() const;
    // Fills the alarm viewer's runtime menu; used by contextMenuEvent and by tests.
    void build_alarm_menu(QMenu& menu);
    // Stops the item's timers and its connection to the tag table (before a deferred delete).
    void detach();

    // ---- grip geometry --------------------------------------------------------------------
    double _editor_view_scale() const;
    std::vector<std::pair<std::string, QRectF>> _handle_rects() const;
    std::pair<std::string, std::string> _line_handle_endpoints() const;
    std::pair<QPointF, QPointF> _line_points_local() const;
    bool _selection_overlay_suppressed() const;
    bool move_started() const { return move_started_; }
    // The grip under the point (item coordinates), empty for none.
    std::string _handle_at(const QPointF& point) const;
    static Qt::CursorShape _cursor_for_handle(const std::string& handle);
    void _begin_resize(const std::string& handle, const QPointF& scene_pos);
    // One resize step to the pointer's scene position.
    void _resize_from_event(const QPointF& scene_pos, Qt::KeyboardModifiers modifiers);
    void _end_resize();
    bool resizing() const { return !resize_handle_.empty(); }
    // With Shift: the pointer projected onto the line through `anchor` along start - anchor.
    static QPointF _constrain_line_direction(const QPointF& anchor, const QPointF& pointer, const QPointF& start,
                                             Qt::KeyboardModifiers modifiers);
    // Rebuilds a line so that its endpoints lie on the two scene points (rotation kept).
    void _apply_line_scene_points(const QPointF& start, const QPointF& end);
    void _refresh_selected_overlays();

    // Order in which the items were selected (0: never); the scene sorts its selection by it.
    std::uint64_t selection_serial() const { return selection_serial_; }

    // ---- painting (hmi_graphics_object_paint.cpp) --------------------------------------------
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
    // A stored skin id fills an empty or "default" appearance (the one write painting makes).
    void _repair_locked_gallery_appearance();
    QFont _text_font(const QString& family = QStringLiteral("Segoe UI"), double size = 11, bool bold = false) const;
    QColor _text_pen_color(const QColor& fallback) const;
    int _text_flags(const std::string& default_h = "center", const std::string& default_v = "center") const;
    Qt::PenStyle _shape_pen_style() const;
    QColor _shape_engineering_outline_color(bool active = true) const;
    double _effective_level_ratio() const;
    // The quality the badge shows for the bound tag ("" without a tag or when it is GOOD).
    std::string _quality_indication() const;
    // Test hook until runtime operation and dynamics set these themselves.
    void _set_paint_state_for_test(const RuntimeState& state, bool button_pressed);

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;
    void contextMenuEvent(QGraphicsSceneContextMenuEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;
    void hoverMoveEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;

private:
    void _runtime_press(QGraphicsSceneMouseEvent* event);
    void _runtime_release(QGraphicsSceneMouseEvent* event);
    void _runtime_context_menu(QGraphicsSceneContextMenuEvent* event);
    void _edit_press(QGraphicsSceneMouseEvent* event);
    void _edit_move(QGraphicsSceneMouseEvent* event);
    void _edit_release(QGraphicsSceneMouseEvent* event);
    void _run_momentary_release(const Json& action);
    void _open_numeric_input();
    void _open_text_input();
    void _connect_own_tags();
    void _clear_runtime_effects();
    void _load_base_picture();
    // What one paint draws with: the record's colours and text, with runtime substitutions.
    struct PaintValues {
        std::string color;
        std::string off_color;
        std::string text;
        bool active = false;
        bool content_visible = true;
    };
    PaintValues _paint_values() const;
    bool _dynamic_level_applies() const;
    bool _dynamic_outline_applies() const;
    QColor _shape_outline_color(const PaintValues& v, bool active) const;
    void _paint_kind(QPainter* painter, const QRectF& r, const PaintValues& v);
    void _paint_shape(QPainter* painter, const QRectF& r, const std::string& kind, const PaintValues& v) const;
    void _paint_dynamic_level_overlay(QPainter* painter, const QRectF& r, const std::string& kind) const;
    void _paint_tank(QPainter* painter, const QRectF& r, const PaintValues& v) const;
    void _paint_bar(QPainter* painter, const QRectF& r, const PaintValues& v) const;
    void _paint_gauge(QPainter* painter, const QRectF& r, const PaintValues& v) const;
    void _paint_trend(QPainter* painter, const QRectF& r, const PaintValues& v) const;
    void _paint_numeric(QPainter* painter, const QRectF& r, const PaintValues& v) const;
    void _paint_text_input(QPainter* painter, const QRectF& r, const PaintValues& v) const;
    void _paint_slider(QPainter* painter, const QRectF& r, const PaintValues& v) const;
    void _paint_text(QPainter* painter, const QRectF& r, const PaintValues& v) const;
    void _paint_viewer_frame(QPainter* painter, const QRectF& r, const PaintValues& v) const;
    void _paint_quality(QPainter* painter, const QRectF& r) const;
    void _paint_selection(QPainter* painter);
    QRectF _quality_badge_rect() const;
    static QRectF _quality_badge_rect_for(const QRectF& object_rect);
    bool badge_bounds_ = false;  // the bounds include the quality badge (a tag is bound)
    double _grip_side() const;
    double _decoration_margin() const;

    Json dynamics_;
    // The stored dynamics record dynamics_ was normalised from; normalised again only when
    // the record reads differently.
    std::optional<Json> dynamics_source_;
    void _normalize_dynamics();
    RuntimeState runtime_;
    QTimer* blink_timer_ = nullptr;
    // One blink tick: the sections again, a repaint only when what paint draws changed.
    void _blink_tick();
    bool repaint_suppressed_ = false;
    // The blink phase of the last evaluation; between ticks only the phase can change (tags,
    // security and mode re-evaluate by themselves), so a tick with the same phase does nothing.
    std::optional<bool> last_blink_phase_;
    QTimer* viewer_timer_ = nullptr;
    std::unique_ptr<ViewerCache> viewer_cache_;
    ViewerCache& _viewer_cache();
    bool dynamic_move_guard_ = false;
    QMetaObject::Connection own_tag_connection_;  // outside an HmiScene only
    bool detached_ = false;

    // media
    struct MediaVariant {
        QImage picture;
        QMovie* movie = nullptr;
        QBuffer* buffer = nullptr;
    };
    std::map<std::string, MediaVariant> media_;
    QMovie* playing_movie_ = nullptr;
    std::vector<std::pair<Json, QImage>> multistate_pictures_;  // kept state, its picture
    QImage shown_picture_;

    // editing state
    std::string resize_handle_;
    QPointF drag_start_scene_;
    QRectF drag_start_rect_;
    QPointF drag_start_pos_;
    double drag_aspect_ = 1.0;
    std::optional<std::pair<QPointF, QPointF>> drag_line_points_;
    int drag_line_index_ = 0;
    bool move_started_ = false;

    // operation state
    bool momentary_active_ = false;
    std::uint64_t momentary_generation_ = 0;
    int pending_releases_ = 0;  // delayed releases of the current generation not yet run
    bool button_pressed_ = false;
    bool can_view_ = true;
    bool can_operate_ = true;

    std::uint64_t selection_serial_ = 0;
};

}  // namespace orva
