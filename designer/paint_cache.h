// A cache of painted layers for the screen items: a drawing that depends only on its key
// (kind, skin, colours, size) is rendered once per key and device placement into an image
// and blitted on later paints. Used for the parts of an item that do not follow live values.
// An item may also keep one whole drawing of its own (KeptPicture).
#pragma once
#include <QImage>
#include <QRect>
#include <QRectF>

#include <cstddef>
#include <functional>
#include <string>

class QPainter;

namespace orva {

// Draws `draw` (logical coordinates of the painter, within `area`) through the cache: the
// first paint with a key draws directly, the second makes the image, later ones blit it.
// The image is keyed by `key`, `area`, the painter's render hints, its scale and the
// fractional part of its device position, so the blitted pixels are those a direct draw
// makes. Draws directly on painters the cache cannot match: other than raster, rotated or
// sheared, not fully opaque, or not in source-over mode. `draw` must set the pen, brush
// and font it uses; the painter's own pen, brush and font are left unchanged by a blit.
void draw_cached_layer(QPainter* painter, const QRectF& area, const std::string& key,
                       const std::function<void(QPainter*)>& draw);

// One drawing an item keeps as its own picture (outside the shared cache), for a drawing
// that covers its `opaque` rectangle: `underlay` fills that rectangle with an opaque brush
// first, `content` draws inside it. A repaint with the same key draws `underlay` and blits
// the kept pixels of the rectangle, which are those a direct draw makes whatever lies below.
struct KeptPicture {
    enum class State { none, seen, made, direct };
    State state = State::none;
    std::string placement;  // the painter's state the picture was drawn for
    QImage image;           // the drawing in device pixels from the placement's whole-pixel origin
    QImage shown;           // `image` as blitted (its bits, opaque, as RGB32 where the same)
    QRect inside;           // the pixels blitted: those fully inside the opaque rectangle
    QImage check, bare;     // kept for the next picture's check (no new pages per picture)
};

// Draws `underlay` then `content` through `kept`. `same`: everything the drawing depends
// on, besides the painter, is as at the last call. As with draw_cached_layer, the first
// paint draws directly and the second makes the picture; the placement also takes the
// device's format and resolution and the layer cache's state (text is drawn through it).
// `area` bounds what can be seen of the drawing (the item's clip). The picture is dropped
// for painters the layer cache cannot match, devices other than images of 32-bit pixels,
// and drawings that put anything outside the opaque rectangle other than the underlay.
void draw_kept_picture(QPainter* painter, KeptPicture& kept, bool same, const QRectF& area, const QRectF& opaque,
                       const std::function<void(QPainter*)>& underlay, const std::function<void(QPainter*)>& content);

// Number of cached images (tests) and emptying the cache.
std::size_t cached_layer_count();
void clear_cached_layers();

}  // namespace orva
