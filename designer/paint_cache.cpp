#include "designer/paint_cache.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace orva {
namespace {

constexpr qsizetype MAX_BYTES = 48LL * 1024 * 1024;
constexpr int MAX_SIDE = 1024;
constexpr std::size_t MAX_SEEN = 65536;

struct Layer {
    QImage image;
    QRect used;  // the pixels that are not fully transparent
};

struct Cache {
    std::unordered_map<std::string, Layer> layers;
    qsizetype bytes = 0;
    // Keys met once: a layer is made on the second paint with the same key, so a drawing
    // that changes on every paint (a live value) costs a direct draw, not a layer each time.
    std::unordered_set<std::size_t> seen;
};

Cache& cache() {
    thread_local Cache c;
    return c;
}

// The exact bits of a number, appended to a key.
void append_exact(std::string& key, double value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    key.append(bytes, sizeof bytes);
}

QRect used_pixels(const QImage& image) {
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) == 0) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = y;
        }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

}  // namespace

void draw_cached_layer(QPainter* p, const QRectF& area, const std::string& key,
                       const std::function<void(QPainter*)>& draw) {
    const QTransform m = p->deviceTransform();
    const QPaintEngine* engine = p->paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster || m.type() > QTransform::TxScale ||
        p->opacity() != 1.0 || p->compositionMode() != QPainter::CompositionMode_SourceOver || !area.isValid()) {
        draw(p);
        return;
    }
    const QRectF device = m.mapRect(area);
    if (!std::isfinite(device.left()) || !std::isfinite(device.top()) || !std::isfinite(device.right()) ||
        !std::isfinite(device.bottom())) {
        draw(p);
        return;
    }
    const double left = std::floor(device.left()) - 1.0;
    const double top = std::floor(device.top()) - 1.0;
    const double width = std::ceil(device.right()) - left + 1.0;
    const double height = std::ceil(device.bottom()) - top + 1.0;
    if (!(width >= 1.0 && height >= 1.0 && width <= MAX_SIDE && height <= MAX_SIDE)) {
        draw(p);
        return;
    }
    p->save();
    p->resetTransform();
    const QTransform base = p->deviceTransform();  // the redirection of a widget's backing store
    if (base.type() > QTransform::TxTranslate) {
        p->restore();
        draw(p);
        return;
    }
    // The image starts at a whole device pixel: the fraction of the placement and the scale
    // go into the key, so the image holds exactly the pixels of a direct draw.
    const QTransform local = m * QTransform::fromTranslate(-left, -top);
    std::string full = key;
    full += '|';
    for (const double value : {area.x(), area.y(), area.width(), area.height(), local.m11(), local.m22(), local.dx(),
                               local.dy(), double(int(p->renderHints()))})
        append_exact(full, value);
    Cache& c = cache();
    auto it = c.layers.find(full);
    if (it == c.layers.end()) {
        if (c.seen.size() >= MAX_SEEN) c.seen.clear();
        if (c.seen.insert(std::hash<std::string>{}(full)).second) {
            p->restore();
            draw(p);
            return;
        }
        Layer layer;
        layer.image = QImage(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
        layer.image.fill(Qt::transparent);
        {
            QPainter q(&layer.image);
            q.setRenderHints(p->renderHints());
            q.setTransform(local);
            draw(&q);
        }
        layer.used = used_pixels(layer.image);
        if (c.bytes + layer.image.sizeInBytes() > MAX_BYTES) {
            c.layers.clear();
            c.bytes = 0;
        }
        c.bytes += layer.image.sizeInBytes();
        it = c.layers.emplace(std::move(full), std::move(layer)).first;
    }
    const Layer& layer = it->second;
    if (!layer.used.isEmpty()) {
        p->setWorldTransform(QTransform::fromTranslate(left - base.dx(), top - base.dy()));
        p->drawImage(layer.used.topLeft(), layer.image, layer.used);
    }
    p->restore();
}

std::size_t cached_layer_count() { return cache().layers.size(); }

void clear_cached_layers() {
    cache().layers.clear();
    cache().seen.clear();
    cache().bytes = 0;
}

}  // namespace orva
