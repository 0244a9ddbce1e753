// The painted-layer cache: a key met once is drawn directly, a blit gives the pixels of a
// direct draw at whole, fractional, scaled and mirrored placements, one image serves every
// paint with the same key and placement, and painters it cannot match (rotated,
// translucent, another composition mode) are drawn directly. A kept picture repaints the
// pixels of a direct draw on any ground, and is not kept for a drawing that leaves its
// opaque block or a painter it cannot match.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "designer/paint_cache.h"

namespace orva {
namespace {

// An antialiased drawing with a gradient, a wide outline and a curve: what the skins do.
void sample(QPainter* p) {
    QLinearGradient gradient(QPointF(2, 2), QPointF(2, 30));
    gradient.setColorAt(0, QColor("#9ba6ae"));
    gradient.setColorAt(1, QColor("#3e4952"));
    p->setBrush(gradient);
    p->setPen(QPen(QColor("#cdd4da"), 2.0));
    p->drawRoundedRect(QRectF(3, 4, 40, 24), 7, 7);
    p->setPen(QPen(QColor(255, 80, 40, 200), 3.0, Qt::SolidLine, Qt::RoundCap));
    p->drawLine(QPointF(6, 26), QPointF(38, 6));
}

// Largest channel difference between the two images.
int max_difference(const QImage& a, const QImage& b) {
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return worst;
}

QImage paint(const QTransform& transform, const std::function<void(QPainter*)>& how) {
    QImage image(120, 90, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor("#10171c"));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setTransform(transform);
    how(&painter);
    return image;
}

const QRectF AREA(-20, -20, 86, 72);

TEST(PaintCache, BlitMatchesDirectDrawAtEveryPlacement) {
    struct Case {
        const char* name;
        QTransform transform;
    };
    const Case cases[] = {
        {"whole pixels", QTransform::fromTranslate(30, 20)},
        {"fractional", QTransform::fromTranslate(30.4, 20.7)},
        {"scaled", QTransform(1.5, 0, 0, 1.25, 10.3, 5.6)},
        {"mirrored", QTransform(-1, 0, 0, 1, 90.2, 20)},
    };
    for (const Case& c : cases) {
        clear_cached_layers();
        const QImage direct = paint(c.transform, sample);
        const auto cached = [](QPainter* p) { draw_cached_layer(p, AREA, "sample", sample); };
        EXPECT_EQ(paint(c.transform, cached), direct) << c.name;  // first sight: drawn directly
        EXPECT_EQ(cached_layer_count(), 0u) << c.name;
        const QImage made = paint(c.transform, cached);     // second: renders and stores
        const QImage blitted = paint(c.transform, cached);  // then blits the stored image
        EXPECT_EQ(cached_layer_count(), 1u) << c.name;
        // Compositing one layer rounds once more than blending each primitive: at most one level.
        EXPECT_LE(max_difference(direct, made), 1) << c.name;
        EXPECT_EQ(made, blitted) << c.name;
    }
}

TEST(PaintCache, OnePlacementAndKeyShareAnImageOthersDoNot) {
    clear_cached_layers();
    const auto draw = [](const char* key) {
        return [key](QPainter* p) { draw_cached_layer(p, AREA, key, sample); };
    };
    const auto twice = [&](const QTransform& at, const char* key) {
        paint(at, draw(key));
        paint(at, draw(key));
    };
    twice(QTransform::fromTranslate(30, 20), "a");
    twice(QTransform::fromTranslate(31, 25), "a");  // another whole-pixel place: same image
    EXPECT_EQ(cached_layer_count(), 1u);
    twice(QTransform::fromTranslate(30.5, 20), "a");  // another fraction
    twice(QTransform::fromTranslate(30, 20), "b");    // another key
    EXPECT_EQ(cached_layer_count(), 3u);
}

TEST(PaintCache, PaintersItCannotMatchAreDrawnDirectly) {
    struct Case {
        const char* name;
        std::function<void(QPainter*)> setup;
        QTransform transform;
    };
    const Case cases[] = {
        {"rotated", [](QPainter*) {}, QTransform().translate(50, 10).rotate(30)},
        {"translucent", [](QPainter* p) { p->setOpacity(0.5); }, QTransform::fromTranslate(30, 20)},
        {"composition", [](QPainter* p) { p->setCompositionMode(QPainter::CompositionMode_Plus); },
         QTransform::fromTranslate(30, 20)},
    };
    for (const Case& c : cases) {
        clear_cached_layers();
        const QImage direct = paint(c.transform, [&](QPainter* p) {
            c.setup(p);
            sample(p);
        });
        const QImage through = paint(c.transform, [&](QPainter* p) {
            c.setup(p);
            draw_cached_layer(p, AREA, "sample", sample);
        });
        EXPECT_EQ(cached_layer_count(), 0u) << c.name;
        EXPECT_EQ(direct, through) << c.name;
    }
}

// A framed block: the underlay fills it (with an antialiased outline over the ground), the
// content draws inside, or also `outside` it.
struct Block {
    QRectF rect{2, 2, 60, 40};
    bool outside = false;
    void underlay(QPainter* p) const {
        p->setPen(QPen(QColor("#52606b"), 1.0));
        p->setBrush(QColor("#11171c"));
        p->drawRect(rect);
    }
    void content(QPainter* p) const {
        sample(p);
        if (outside) {
            p->setPen(QPen(QColor("#ffcf55"), 2.0));
            p->drawLine(QPointF(50, 30), QPointF(75, 50));
        }
    }
};

// The block on a checked ground, through `kept` (or directly without it).
QImage paint_block(const QTransform& transform, const Block& block, KeptPicture* kept, bool same = true,
                   const std::function<void(QPainter*)>& setup = {}) {
    QImage image(120, 90, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, (x / 2 + y / 2) % 2 ? QColor("#2a3f55") : QColor("#d0a060"));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setTransform(transform);
    if (setup) setup(&painter);
    const auto underlay = [&](QPainter* p) { block.underlay(p); };
    const auto content = [&](QPainter* p) { block.content(p); };
    if (kept)
        draw_kept_picture(&painter, *kept, same, AREA, block.rect, underlay, content);
    else {
        underlay(&painter);
        content(&painter);
    }
    return image;
}

TEST(PaintCache, KeptPictureRepaintsADirectDraw) {
    struct Case {
        const char* name;
        QTransform transform;
        bool outside;
        std::function<void(QPainter*)> setup;
        bool kept;
    };
    const Case cases[] = {
        {"whole pixels", QTransform::fromTranslate(30, 20), false, {}, true},
        {"scaled", QTransform(2, 0, 0, 2, 10, 6), false, {}, true},
        {"content outside the block", QTransform::fromTranslate(30, 20), true, {}, false},
        // The outline's edge pixels, which the content also covers, blend with the ground.
        {"fractional", QTransform::fromTranslate(30.4, 20.7), false, {}, false},
        {"mirrored", QTransform(-1, 0, 0, 1, 90, 20), false, {}, false},
        {"rotated", QTransform().translate(50, 10).rotate(30), false, {}, false},
        {"translucent", QTransform::fromTranslate(30, 20), false, [](QPainter* p) { p->setOpacity(0.5); }, false},
    };
    for (const Case& c : cases) {
        clear_cached_layers();
        Block block;
        block.outside = c.outside;
        const QImage direct = paint_block(c.transform, block, nullptr, true, c.setup);
        KeptPicture kept;
        EXPECT_EQ(paint_block(c.transform, block, &kept, true, c.setup), direct) << c.name;  // first: direct
        EXPECT_EQ(paint_block(c.transform, block, &kept, true, c.setup), direct) << c.name;  // makes the picture
        EXPECT_EQ(kept.state == KeptPicture::State::made, c.kept) << c.name;
        EXPECT_EQ(paint_block(c.transform, block, &kept, true, c.setup), direct) << c.name;  // from the picture
    }
}

TEST(PaintCache, KeptPictureFollowsItsKeyAndPlacement) {
    const QTransform at = QTransform::fromTranslate(30, 20);
    Block block;
    KeptPicture kept;
    paint_block(at, block, &kept);
    paint_block(at, block, &kept);
    ASSERT_EQ(kept.state, KeptPicture::State::made);
    paint_block(QTransform::fromTranslate(33, 25), block, &kept);  // another whole-pixel place: same picture
    EXPECT_EQ(kept.state, KeptPicture::State::made);
    // A changed key, another scale and an emptied layer cache: the next paint draws directly,
    // the one after makes the picture again.
    const QTransform scaled(1.5, 0, 0, 1.5, 30, 20);
    struct Change {
        const char* name;
        std::function<void()> before;
        QTransform at;
        bool same;
    };
    const Change changes[] = {
        {"key", [] {}, at, false},
        {"scale", [] {}, scaled, true},
        {"layer cache emptied", [] { clear_cached_layers(); }, scaled, true},
    };
    for (const Change& change : changes) {
        change.before();
        paint_block(change.at, block, &kept, change.same);
        EXPECT_EQ(kept.state, KeptPicture::State::seen) << change.name;
        paint_block(change.at, block, &kept);
        EXPECT_EQ(kept.state, KeptPicture::State::made) << change.name;
    }
}

}  // namespace
}  // namespace orva
