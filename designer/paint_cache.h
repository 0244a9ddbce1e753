// A cache of painted layers for the screen items: a drawing that depends only on its key
// (kind, skin, colours, size) is rendered once per key and device placement into an image
// and blitted on later paints. Used for the parts of an item that do not follow live values.
#pragma once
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

// Number of cached images (tests) and emptying the cache.
std::size_t cached_layer_count();
void clear_cached_layers();

}  // namespace orva
