// Media and runtime dynamics of HmiGraphicsObject: picture variants and GIF animations, the
// set-up of the dynamics record (blink timer, state pictures), the design preview of image
// states and the ten sections applied in runtime mode. Dynamics change only the item (its
// position, size, rotation, opacity, visibility and RuntimeState), never the record.
#include "designer/hmi_graphics_object.h"

#include <QBuffer>
#include <QImageReader>
#include <QMovie>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/base/coerce.h"
#include "core/base/json_fields.h"
#include "core/base/clock.h"
#include "core/tag_store.h"
#include "designer/graphics_guard.h"
#include "designer/hmi_scene.h"
#include "stage5/model/dynamics_model.h"

namespace orva {
namespace {

// A section without the key counts as disabled.
bool section_enabled(const Json& section) {
    const Json* enabled = json_field(section, "enabled");
    return enabled && truthy(*enabled);
}

// The fallback covers a section that is not an object and a missing key; a value that is present
// goes through `_finite` with the same fallback.
double num(const Json& section, const char* key, double fallback) {
    if (!section.is_object()) return fallback;
    const Json* value = json_field(section, key);
    return value ? _finite(*value, fallback) : _finite(Json(fallback), fallback);
}

// The fallback stands in only for a missing key. A key that is present but blank comes back blank,
// which is why callers trim the result and test it for emptiness.
std::string text_of(const Json& section, const char* key, const std::string& fallback = {}) {
    const Json* value = json_field(section, key);
    return value ? to_text(*value) : fallback;
}

// Blank text gives an empty array, which _load_media_variant takes as "no picture". Qt's default
// base64 decoding skips invalid characters instead of failing, so damaged text shows up only when
// the image is loaded from the bytes.
QByteArray decode_b64(const std::string& b64) {
    const std::string text = trimmed(b64);
    if (text.empty()) return {};
    return QByteArray::fromBase64(QByteArray::fromStdString(text));
}

// The picture bytes of a base64 text field (none when missing or blank).
QByteArray picture_bytes(const Json& section, const char* key) {
    const Json* value = json_field(section, key);
    if (!value) return {};
    return decode_b64(value->is_string() ? value->get_ref<const std::string&>() : to_text(*value));
}

}  // namespace

// ---- media -------------------------------------------------------------------------------------

bool HmiGraphicsObject::_is_gif_payload(const QByteArray& bytes) {
    return bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a");
}

// Replaces one slot of `media_`: the old animation is dismantled first, then a still picture and,
// for a GIF, an animation are built from the bytes. Empty bytes leave an empty slot.
// `shown_picture_` is not touched, so a caller has to select a variant afterwards to show the
// result.
void HmiGraphicsObject::_load_media_variant(const std::string& name, const QByteArray& bytes) {
    MediaVariant& variant = media_[name];
    if (variant.movie) {
        // Cleared before the movie goes away, so that `playing_movie_` never points at a deleted
        // object.
        if (playing_movie_ == variant.movie) playing_movie_ = nullptr;
        variant.movie->stop();
        // deleteLater destroys the movie only once control is back in the event loop; cutting the
        // connection keeps it from reaching the item until then.
        variant.movie->disconnect(this);
        variant.movie->deleteLater();
    }
    // The movie reads from this buffer, so the buffer is queued for deletion after it.
    if (variant.buffer) variant.buffer->deleteLater();
    variant = MediaVariant{};
    if (bytes.isEmpty()) return;
    QImage picture;
    // Loaded before any GIF handling, so a GIF whose animation cannot be set up still has a still
    // picture.
    if (picture.loadFromData(bytes)) variant.picture = picture;
    if (!_is_gif_payload(bytes)) return;
    auto* buffer = new QBuffer(this);
    buffer->setData(bytes);
    if (!buffer->open(QIODevice::ReadOnly)) {
        buffer->deleteLater();
        return;
    }
    // Frames are cached only within the memory budget; larger animations decode as they play.
    // The mode is set before the first frame is read (QMovie ignores a later change).
    bool cache = false;
    {
        // A separate buffer for measuring, so that the read position of the movie's own buffer
        // stays at the start.
        QBuffer probe;
        probe.setData(bytes);
        probe.open(QIODevice::ReadOnly);
        QImageReader reader(&probe, "gif");
        // Decoded frames cover the logical screen of the header (bytes 6..9, little endian).
        const auto byte = [&](int i) { return static_cast<std::int64_t>(static_cast<unsigned char>(bytes[i])); };
        // The signature check proves only six bytes, hence the length test. Low byte first: 0x40
        // followed by 0x01 gives 0x40 + 0x100 = 320 pixels.
        const std::int64_t width = bytes.size() >= 10 ? byte(6) | (byte(7) << 8) : 0;
        const std::int64_t height = bytes.size() >= 10 ? byte(8) | (byte(9) << 8) : 0;
        const QSize first = reader.size();
        const std::int64_t frames = reader.imageCount();
        // Takes the larger of the two areas. An unknown QSize is -1 x -1, whose product would
        // count as 1, so each side is raised to 0 first.
        const std::int64_t area =
            std::max<std::int64_t>(width * height, std::int64_t{std::max(0, first.width())} * std::max(0, first.height()));
        // Four bytes are counted per pixel. 100 frames of 320 x 240 need 30,720,000 bytes and are
        // cached; 250 such frames need 76,800,000, more than the 67,108,864 allowed, and are not.
        // An unknown frame count (0) also means no cache.
        cache = frames > 0 && area > 0 && frames * area * 4 <= MOVIE_CACHE_BUDGET;
    }
    auto* movie = new QMovie(buffer, QByteArray("gif"), this);
    movie->setCacheMode(cache ? QMovie::CacheAll : QMovie::CacheNone);
    // On failure the variant has not yet been given the movie or the buffer, so it keeps just the
    // still picture.
    if (!movie->isValid() || !movie->jumpToFrame(0)) {
        movie->deleteLater();
        buffer->deleteLater();
        return;
    }
    const QImage first = movie->currentImage();
    if (!first.isNull()) variant.picture = first;
    connect(movie, &QMovie::frameChanged, this,
            [this, movie](int) { guarded("movie frame", [&] { _on_movie_frame_changed(movie); }); });
    // Stored only after every check has passed, so a variant has both a movie and its buffer or
    // neither.
    variant.buffer = buffer;
    variant.movie = movie;
}

// Leaves `playing_movie_` as it is; callers set it themselves before calling.
void HmiGraphicsObject::_stop_all_movies(QMovie* except) {
    for (auto& [name, variant] : media_)
        if (variant.movie && variant.movie != except) variant.movie->stop();
}

// Shows a variant, playing its animation if it has one. An unknown name shows an empty picture and
// stops every movie.
void HmiGraphicsObject::_set_visual_media(const std::string& name) {
    const auto it = media_.find(name);
    if (it != media_.end() && it->second.movie && it->second.movie->isValid()) {
        QMovie* movie = it->second.movie;
        // Set before start(), which can emit frameChanged at once; _on_movie_frame_changed drops
        // frames of any movie other than this one.
        playing_movie_ = movie;
        _stop_all_movies(movie);
        // Runtime evaluation selects the same variant again and again; a movie that is already
        // running keeps its place.
        if (movie->state() != QMovie::Running) movie->start();
        const QImage frame = movie->currentImage();
        shown_picture_ = frame.isNull() ? it->second.picture : frame;
    } else {
        playing_movie_ = nullptr;
        _stop_all_movies();
        shown_picture_ = it == media_.end() ? QImage() : it->second.picture;
    }
    // During a blink tick the repaint is held back, because _blink_tick decides afterwards whether
    // one is needed.
    if (!repaint_suppressed_) update();
}

void HmiGraphicsObject::_on_movie_frame_changed(QMovie* movie) {
    if (!movie || movie != playing_movie_) return;
    const QImage frame = movie->currentImage();
    if (frame.isNull()) return;
    shown_picture_ = frame;
    update();
}

QImage HmiGraphicsObject::variant_picture(const std::string& name) const {
    const auto it = media_.find(name);
    return it == media_.end() ? QImage() : it->second.picture;
}

// The item keeps ownership, and the pointer is good only until the same variant is loaded again.
QMovie* HmiGraphicsObject::variant_movie(const std::string& name) const {
    const auto it = media_.find(name);
    return it == media_.end() ? nullptr : it->second.movie;
}

void HmiGraphicsObject::_load_base_picture() {
    _load_media_variant("base", decode_b64(to_text(data.image_b64())));
    _set_visual_media("base");
}

// Rebuilds the pictures of both image sections from `dynamics_`, which must be normalised first.
// Nothing is selected for display here; configure_dynamics does that next, through the runtime
// evaluation or the design preview.
void HmiGraphicsObject::_load_state_pixmaps() {
    const Json& state = dynamics_["image_state"];
    _load_media_variant("state_false", picture_bytes(state, "false_image_b64"));
    _load_media_variant("state_true", picture_bytes(state, "true_image_b64"));
    multistate_pictures_.clear();
    const Json* states = json_field(dynamics_["image_multistate"], "states");
    if (!states || !states->is_array()) return;
    // States after the sixteenth are ignored.
    const std::size_t count = std::min<std::size_t>(states->size(), 16);
    for (std::size_t i = 0; i < count; ++i) {
        const Json& entry = (*states)[i];
        const QByteArray bytes = picture_bytes(entry, "image_b64");
        // States without a decodable picture are left out, so the runtime choice is made only
        // among states that have one. These pictures are stills; a GIF here is not animated.
        if (bytes.isEmpty()) continue;
        QImage picture;
        if (!picture.loadFromData(bytes) || picture.isNull()) continue;
        multistate_pictures_.emplace_back(entry, picture);
    }
}

void HmiGraphicsObject::_set_multistate_pixmap(const Json* state) {
    if (!state) {
        _set_visual_media("base");
        return;
    }
    // The design preview passes a pointer into this very list, which matches by address. The
    // runtime evaluation passes an entry of a copied array, which can match only by value.
    for (const auto& [entry, picture] : multistate_pictures_) {
        if (&entry != state && entry != *state) continue;
        playing_movie_ = nullptr;
        _stop_all_movies();
        shown_picture_ = picture;
        if (!repaint_suppressed_) update();
        return;
    }
    _set_visual_media("base");
}

// Chooses what an image shows while editing: the first multistate picture if that section is
// enabled and has one, else the separate "false" picture if the record does not use the base
// picture for that state, else the base picture.
void HmiGraphicsObject::_apply_image_state_preview() {
    if (data.kind() != "image") return;
    if (section_enabled(dynamics_["image_multistate"]) && !multistate_pictures_.empty()) {
        _set_multistate_pixmap(&multistate_pictures_.front().first);
        return;
    }
    const Json& state = dynamics_["image_state"];
    if (!truthy(state.value("use_current_as_false", Json(true))) && !variant_picture("state_false").isNull()) {
        _set_visual_media("state_false");
        return;
    }
    _set_visual_media("base");
}

// ---- set-up ------------------------------------------------------------------------------------

void HmiGraphicsObject::_normalize_dynamics() {
    // Static, so that `stored` has a valid null record to point at when the bindings hold no
    // "dynamics" entry.
    static const Json none;
    const Json& bindings = data.bindings();
    const Json* stored = &none;
    if (bindings.is_object()) {
        const auto it = bindings.find("dynamics");
        if (it != bindings.end()) stored = &*it;
    }
    // The comparison is with the raw record, since the normalised form may read differently from
    // what was stored.
    if (dynamics_source_ && json_identical(*dynamics_source_, *stored)) return;
    dynamics_ = normalize_dynamics(*stored);
    // Remembered only after normalisation has succeeded; if that throws, the next call tries
    // again.
    dynamics_source_ = *stored;
}

// Brings the item in line with its dynamics record. The order matters: normalised sections come
// first, then the timer and the pictures, and only then the evaluation or preview that selects
// among those pictures.
void HmiGraphicsObject::configure_dynamics() {
    _normalize_dynamics();
    const Json& blink = dynamics_["blink"];
    if (section_enabled(blink)) {
        if (!blink_timer_) {
            blink_timer_ = new QTimer(this);
            connect(blink_timer_, &QTimer::timeout, this,
                    [this] { guarded("blink", [this] { _blink_tick(); }); });
        }
        const double period = num(blink, "period_ms", 800.0);
        // Ticks come about twenty times per blink period, within 50 to 250 ms: a period of 800
        // gives 40, raised to 50; 2000 gives 100; 10000 gives 500, lowered to 250.
        blink_timer_->setInterval(static_cast<int>(std::clamp(std::trunc(period / 20.0), 50.0, 250.0)));
        if (runtime_mode) blink_timer_->start();
    } else if (blink_timer_) {
        blink_timer_->stop();
    }
    _load_state_pixmaps();
    if (runtime_mode) {
        _apply_runtime_dynamics();
    } else {
        _apply_image_state_preview();
        update();
    }
    // The edited sections may name other tags, so the scene has to renew what it dispatches to
    // this item. An item outside an HmiScene skips this.
    if (auto* hmi = qobject_cast<HmiScene*>(scene())) hmi->_refresh_tag_interest(this);
}

// Most of a blink period passes without a phase change, so the full evaluation is skipped unless
// the phase differs or none was recorded.
void HmiGraphicsObject::_blink_tick() {
    if (last_blink_phase_ && *last_blink_phase_ == _blink_visible()) return;
    const RuntimeState before = runtime_;
    // The cache key changes when another image is shown, which detects a picture change without
    // comparing pixels.
    const qint64 picture = shown_picture_.cacheKey();
    repaint_suppressed_ = true;
    // The flag has to be lowered on an exception too, or later evaluations would go on without
    // requesting a repaint.
    try {
        _apply_runtime_dynamics();
    } catch (...) {
        repaint_suppressed_ = false;
        throw;
    }
    repaint_suppressed_ = false;
    // Position, rotation, opacity and visibility repaint by themselves when they change.
    if (runtime_ != before || shown_picture_.cacheKey() != picture) update();
}

int HmiGraphicsObject::blink_interval() const { return blink_timer_ ? blink_timer_->interval() : 0; }

bool HmiGraphicsObject::blink_running() const { return blink_timer_ && blink_timer_->isActive(); }

// ---- evaluation --------------------------------------------------------------------------------

Json HmiGraphicsObject::_dynamic_tag_value(const Json& section, const Json& fallback) const {
    const std::string tag = trimmed(text_of(section, "tag"));
    // `tags` is a QPointer and turns null when the tag table is destroyed, so the fallback also
    // covers that case.
    if (tag.empty() || !tags) return fallback;
    return tags->get(tag, fallback);
}

double HmiGraphicsObject::_dynamic_section_ratio(const Json& section) const {
    // Without a tag the ratio is 0, so an enabled section rests at its "from" values.
    if (trimmed(text_of(section, "tag")).empty()) return 0.0;
    // With the default range 0 to 100, a tag value of 25 gives 0.25. The qualification is needed
    // because the member ratio() hides the free function.
    return orva::ratio(_dynamic_tag_value(section, 0), section.value("source_min", Json(0)),
                 section.value("source_max", Json(100)));
}

bool HmiGraphicsObject::_blink_visible() const {
    const Json& blink = dynamics_["blink"];
    if (!section_enabled(blink)) return true;
    const bool has_tag = !trimmed(text_of(blink, "tag")).empty();
    // A blink section without a tag counts as having its condition met.
    const bool condition = !has_tag || condition_met(_dynamic_tag_value(blink, 0), blink.value("operator", Json("==")),
                                                     blink.value("value", Json(1)));
    // An unmet condition means steadily visible, not hidden. With the option off, the object
    // blinks whatever the condition says.
    if (truthy(blink.value("only_when_condition", Json(true))) && !condition) return true;
    const auto period = static_cast<std::int64_t>(std::max(100.0, num(blink, "period_ms", 800.0)));
    const double duty = std::clamp(num(blink, "duty_percent", 50.0), 1.0, 99.0);
    // The phase comes from the clock itself, not from when the timer started, so objects with the
    // same period and duty blink in step.
    const auto now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock().monotonic().time_since_epoch()).count();
    std::int64_t phase = now_ms % period;
    if (phase < 0) phase += period;
    // With a period of 800 and a duty of 50 the object is visible for phases 0 to 399 and hidden
    // for 400 to 799.
    return static_cast<double>(phase) < static_cast<double>(period) * duty / 100.0;
}

// In edit mode the item is shown regardless of dynamics and view permission. In runtime mode both
// must allow it.
void HmiGraphicsObject::_refresh_runtime_visibility() {
    if (!runtime_mode) {
        setVisible(true);
        return;
    }
    setVisible(can_view_ && runtime_.object_visible);
}

void HmiGraphicsObject::_apply_runtime_dynamics() {
    if (!runtime_mode) return;
    // Each section starts from the record's value or a cleared state, so a disabled section leaves
    // nothing behind from an earlier evaluation. The sections are read through a const reference,
    // which cannot create a missing one, so `dynamics_` must be normalised.
    const Json& d = dynamics_;
    // 1. move (absolute scene position; the record keeps its own)
    {
        const Json& s = d["move"];
        double x = data.x();
        double y = data.y();
        if (section_enabled(s)) {
            const double t = _dynamic_section_ratio(s);
            // From 100 to 300 at a ratio of 0.25 gives x = 150.
            x = lerp(num(s, "x_from", 0), num(s, "x_to", 0), t);
            y = lerp(num(s, "y_from", 0), num(s, "y_to", 0), t);
        }
        if (pos() != QPointF(x, y)) {
            // setPos can call itemChange before it returns, so the flag is raised just around it;
            // a dynamic move must not reach the record.
            dynamic_move_guard_ = true;
            setPos(x, y);
            dynamic_move_guard_ = false;
        }
    }
    // 2. size
    {
        const Json& s = d["size"];
        double width = data.width();
        double height = data.height();
        if (section_enabled(s)) {
            const double t = _dynamic_section_ratio(s);
            const double minimum = minimum_engineering_size();
            width = std::max(minimum, lerp(num(s, "width_from", 0), num(s, "width_to", 0), t));
            height = std::max(minimum, lerp(num(s, "height_from", 0), num(s, "height_to", 0), t));
        }
        // An empty runtime size always counts as a change, so the first evaluation sets it even
        // when it equals the record's.
        if (!runtime_.width || !runtime_.height || *runtime_.width != width || *runtime_.height != height) {
            // Qt requires this call before the bounding rectangle changes; otherwise the scene's
            // index goes stale.
            prepareGeometryChange();
            runtime_.width = width;
            runtime_.height = height;
            // Moved along with the size, so that the rotation applied in the last step turns the
            // object about its new centre.
            setTransformOriginPoint(objectRect().center());
        }
    }
    // 3. fill
    {
        const Json& s = d["fill"];
        runtime_.fill_color.clear();
        if (section_enabled(s)) {
            const double t = _dynamic_section_ratio(s);
            // Without interpolation the colour switches at the middle of the range: a ratio of
            // 0.49 takes color_from, 0.5 takes color_to.
            if (truthy(s.value("interpolate", Json(true))))
                runtime_.fill_color = interpolate_color(s.value("color_from", Json("")), s.value("color_to", Json("")), t);
            else
                runtime_.fill_color = text_of(s, t >= 0.5 ? "color_to" : "color_from");
        }
    }
    // 4. level
    {
        const Json& s = d["level"];
        // An empty ratio means no level at all, which differs from a level of 0.
        runtime_.level_ratio.reset();
        runtime_.level_color.clear();
        runtime_.level_direction = "bottom_to_top";
        if (section_enabled(s)) {
            runtime_.level_ratio = _dynamic_section_ratio(s);
            const std::string color = trimmed(text_of(s, "color"));
            runtime_.level_color = color.empty() ? data.color() : color;
            const std::string direction = trimmed(text_of(s, "direction"));
            runtime_.level_direction = direction.empty() ? "bottom_to_top" : direction;
        }
    }
    // 5. outline
    {
        const Json& s = d["outline"];
        runtime_.outline_color.clear();
        runtime_.outline_width = 0.0;
        if (section_enabled(s)) {
            const double t = _dynamic_section_ratio(s);
            runtime_.outline_color = interpolate_color(s.value("color_from", Json("")), s.value("color_to", Json("")), t);
            runtime_.outline_width = std::max(0.0, lerp(num(s, "width_from", 0), num(s, "width_to", 0), t));
        }
    }
    // 6. visibility
    runtime_.object_visible = true;
    // Both flags are reset because the visibility section sets only the one its target names.
    runtime_.content_visible = true;
    {
        const Json& s = d["visibility"];
        if (section_enabled(s)) {
            bool visible = condition_met(_dynamic_tag_value(s, 0), s.value("operator", Json("==")),
                                         s.value("value", Json(1)));
            if (truthy(s.value("invert", Json(false)))) visible = !visible;
            if (text_of(s, "target") == "content") runtime_.content_visible = visible;
            else runtime_.object_visible = visible;
        }
    }
    // 7. blink
    {
        const Json& s = d["blink"];
        // With no recorded phase the next blink tick evaluates in full.
        last_blink_phase_.reset();
        if (section_enabled(s)) {
            const bool phase = _blink_visible();
            last_blink_phase_ = phase;
            // Combined with the visibility result, so blinking can hide what that section shows
            // but never reveal what it hides.
            if (text_of(s, "target") == "content") runtime_.content_visible = runtime_.content_visible && phase;
            else runtime_.object_visible = runtime_.object_visible && phase;
        }
    }
    // 8. general
    double rotation = data.rotation();
    double opacity = data.opacity();
    runtime_.text.reset();
    {
        const Json& s = d["general"];
        if (section_enabled(s)) {
            const double t = _dynamic_section_ratio(s);
            rotation = lerp(num(s, "rotation_from", 0), num(s, "rotation_to", 0), t);
            // The section holds percentages while the item takes 0 to 1: from 100 to 20 at a ratio
            // of 0.5 gives 60, so 0.6.
            opacity = lerp(num(s, "opacity_from", 100), num(s, "opacity_to", 100), t) / 100.0;
            // The text is formatted from the tag value itself, not from its ratio.
            runtime_.text = format_dynamic_text(s.value("text_format", Json("")), _dynamic_tag_value(s, 0));
        }
    }
    // 9. pictures
    if (data.kind() == "image") {
        const Json& multi = d["image_multistate"];
        const Json& two = d["image_state"];
        if (section_enabled(multi) && !multistate_pictures_.empty()) {
            // The choice is made among the states that have a loaded picture. `kept` stays in
            // scope until the chosen state has been used, and a null choice shows the base
            // picture.
            Json kept = Json::array();
            for (const auto& entry : multistate_pictures_) kept.push_back(entry.first);
            const Json* chosen = select_multistate_state(_dynamic_tag_value(multi, 0), kept);
            _set_multistate_pixmap(chosen);
        } else if (section_enabled(two)) {
            if (condition_met(_dynamic_tag_value(two, 0), two.value("operator", Json("==")),
                              two.value("value", Json(1)))) {
                if (!variant_picture("state_true").isNull()) _set_visual_media("state_true");
            } else if (!truthy(two.value("use_current_as_false", Json(true))) &&
                       !variant_picture("state_false").isNull()) {
                _set_visual_media("state_false");
            } else {
                _set_visual_media("base");
            }
        } else {
            _set_visual_media("base");
        }
    }
    // 10. rotation, opacity (0 reachable), visibility, flags
    setRotation(std::isfinite(rotation) ? rotation : 0.0);
    setOpacity(clamp_real(opacity, 0.0, 1.0));
    // Runs after the visibility and blink sections, whose combined result it applies together with
    // the view permission.
    _refresh_runtime_visibility();
    _apply_flags();
    if (!repaint_suppressed_) update();
}

}  // namespace orva
