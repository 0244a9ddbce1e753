#include "designer/paint_cache.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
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
    // Moves each time `seen` is emptied (the next paint of every key draws directly again).
    std::uint64_t seen_epoch = 0;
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
        if (c.seen.size() >= MAX_SEEN) {
            c.seen.clear();
            ++c.seen_epoch;
        }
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

namespace {

constexpr int MAX_PICTURE_SIDE = 2048;

bool picture_format(QImage::Format format) {
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
           format == QImage::Format_ARGB32_Premultiplied;
}

// `image` as a cleared picture of this size and format, in its own storage when it has one
// (never reinterpreted: an image keeps the paint engine of its first format).
void blank(QImage& image, int width, int height, QImage::Format format, const QPaintDevice* device) {
    if (image.width() != width || image.height() != height || image.format() != format)
        image = QImage(width, height, format);
    // The device's resolution, which sizes the fonts and the elided texts.
    image.setDotsPerMeterX(qRound(device->logicalDpiX() / 0.0254));
    image.setDotsPerMeterY(qRound(device->logicalDpiY() / 0.0254));
    image.fill(image.hasAlphaChannel() ? Qt::transparent : Qt::black);
}

// The four bands of `whole` around `hole` (some may be empty).
std::array<QRect, 4> bands_around(const QRect& whole, const QRect& hole) {
    return {QRect(whole.left(), whole.top(), whole.width(), hole.top() - whole.top()),
            QRect(whole.left(), hole.bottom() + 1, whole.width(), whole.bottom() - hole.bottom()),
            QRect(whole.left(), hole.top(), hole.left() - whole.left(), hole.height()),
            QRect(hole.right() + 1, hole.top(), whole.right() - hole.right(), hole.height())};
}

// The underlay on `p` around `hole` only, band by band (device pixels after `placed`, each
// clipped at whole pixels, so each pixel drawn is as a direct draw makes it).
void underlay_around(QPainter* p, const QTransform& placed, const QRect& whole, const QRect& hole,
                     const std::function<void(QPainter*)>& underlay) {
    const QTransform world = p->worldTransform();
    for (const QRect& band : bands_around(whole, hole)) {
        if (band.isEmpty()) continue;
        p->save();
        p->resetTransform();
        p->setClipRect(placed.mapRect(band), Qt::IntersectClip);
        p->setWorldTransform(world);
        underlay(p);
        p->restore();
    }
}

QPainter& begin_like(QPainter& q, const QPainter* like, const QTransform& local) {
    q.setRenderHints(q.renderHints(), false);
    q.setRenderHints(like->renderHints());
    q.setLayoutDirection(like->layoutDirection());
    q.setTransform(local);
    return q;
}

// Whether `full` and `bare` (32-bit pixels, one size) are the same outside `inside`.
bool only_inside(const QImage& full, const QImage& bare, const QRect& inside) {
    const int width = full.width(), height = full.height();
    const auto same = [](const uchar* a, const uchar* b, int from, int to) {
        return from >= to || std::memcmp(a + 4 * from, b + 4 * from, 4 * std::size_t(to - from)) == 0;
    };
    for (int y = 0; y < height; ++y) {
        const uchar* a = full.constScanLine(y);
        const uchar* b = bare.constScanLine(y);
        const bool row = y >= inside.top() && y <= inside.bottom();
        if (row ? !same(a, b, 0, inside.left()) || !same(a, b, inside.right() + 1, width) : !same(a, b, 0, width))
            return false;
    }
    return true;
}

}  // namespace

void draw_kept_picture(QPainter* p, KeptPicture& kept, bool same, const QRectF& area, const QRectF& opaque,
                       const std::function<void(QPainter*)>& underlay, const std::function<void(QPainter*)>& content) {
    const auto direct = [&] {
        underlay(p);
        content(p);
    };
    const QTransform m = p->deviceTransform();
    const QPaintEngine* engine = p->paintEngine();
    const QPaintDevice* target = engine ? engine->paintDevice() : nullptr;
    const QImage::Format format = target && target->devType() == QInternal::Image
                                      ? static_cast<const QImage*>(target)->format()
                                      : QImage::Format_Invalid;
    const QRectF device = m.mapRect(area);
    bool matched = picture_format(format) && engine->type() == QPaintEngine::Raster && p->device() &&
                   m.type() <= QTransform::TxScale && m.m11() > 0 && m.m22() > 0 && p->opacity() == 1.0 &&
                   p->compositionMode() == QPainter::CompositionMode_SourceOver && area.isValid() &&
                   opaque.isValid() && std::isfinite(device.left()) && std::isfinite(device.top()) &&
                   std::isfinite(device.right()) && std::isfinite(device.bottom());
    const double left = matched ? std::floor(device.left()) - 1.0 : 0.0;
    const double top = matched ? std::floor(device.top()) - 1.0 : 0.0;
    const double width = matched ? std::ceil(device.right()) - left + 1.0 : 0.0;
    const double height = matched ? std::ceil(device.bottom()) - top + 1.0 : 0.0;
    matched = matched && width >= 1.0 && height >= 1.0 && width <= MAX_PICTURE_SIDE && height <= MAX_PICTURE_SIDE;
    // The device's own transform (a widget's backing store offset) must be a translation, as
    // for the layers: with a pixel ratio the texts are drawn directly, which the picture's
    // own painter would not do.
    QTransform base;
    if (matched) {
        p->save();
        p->resetTransform();
        base = p->deviceTransform();
        p->restore();
        matched = base.type() <= QTransform::TxTranslate;
    }
    if (!matched) {
        kept = KeptPicture();
        direct();
        return;
    }
    const QTransform local = m * QTransform::fromTranslate(-left, -top);
    std::string placement;
    for (const double value :
         {area.x(), area.y(), area.width(), area.height(), local.m11(), local.m22(), local.dx(), local.dy(),
          double(int(p->renderHints())), double(int(p->layoutDirection())), double(int(format)),
          double(p->device()->logicalDpiX()), double(p->device()->logicalDpiY()), double(cache().seen_epoch)})
        append_exact(placement, value);
    if (!same || kept.placement != placement) {
        kept.state = KeptPicture::State::seen;
        kept.placement = std::move(placement);
        direct();
        return;
    }
    const int w = int(width), h = int(height);
    const QRect whole(0, 0, w, h);
    if (kept.state == KeptPicture::State::seen) {
        kept.state = KeptPicture::State::direct;
        kept.shown = QImage();
        const QRectF block = local.mapRect(opaque);
        kept.inside = QRect(QPoint(int(std::ceil(block.left())), int(std::ceil(block.top()))),
                            QPoint(int(std::floor(block.right())) - 1, int(std::floor(block.bottom())) - 1))
                          .intersected(whole);
        if (!kept.inside.isEmpty()) {
            // The picture in the device's format; the check of what lies around the rectangle
            // on a transparent ground, against the underlay alone there.
            const auto render = [&](QImage& image, QImage::Format as) {
                blank(image, w, h, as, p->device());
                QPainter q(&image);
                begin_like(q, p, local);
                underlay(&q);
                content(&q);
            };
            render(kept.image, format);
            QImage* checked = &kept.image;
            if (!kept.image.hasAlphaChannel()) {
                render(kept.check, QImage::Format_ARGB32_Premultiplied);
                checked = &kept.check;
            } else {
                kept.check = QImage();
            }
            blank(kept.bare, w, h, checked->format(), p->device());
            {
                QPainter q(&kept.bare);
                begin_like(q, p, local);
                underlay_around(&q, QTransform(), whole, kept.inside, underlay);
            }
            if (only_inside(*checked, kept.bare, kept.inside)) {
                // Opaque pixels: the same bits seen in a format the blit copies.
                kept.shown = format == QImage::Format_ARGB32_Premultiplied
                                 ? QImage(kept.image.constBits(), w, h, kept.image.bytesPerLine(),
                                          QImage::Format_RGB32)
                                 : kept.image;
                kept.state = KeptPicture::State::made;
            }
        }
    }
    if (kept.state != KeptPicture::State::made) {
        direct();
        return;
    }
    const QTransform placed = QTransform::fromTranslate(left - base.dx(), top - base.dy());
    underlay_around(p, placed, whole, kept.inside, underlay);
    p->save();
    p->setWorldTransform(placed);
    p->drawImage(kept.inside.topLeft(), kept.shown, kept.inside);
    p->restore();
}

std::size_t cached_layer_count() { return cache().layers.size(); }

void clear_cached_layers() {
    cache().layers.clear();
    cache().seen.clear();
    ++cache().seen_epoch;
    cache().bytes = 0;
}

}  // namespace orva
