// A graphics item painted alone into an image of its object rectangle, on black.
#pragma once
#include <QImage>
#include <QPainter>

namespace orva::test {

template <typename Item>
QImage item_image(Item& item) {
    const QRectF r = item.objectRect();
    QImage image(int(r.width()), int(r.height()), QImage::Format_ARGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    item.paint(&painter, nullptr, nullptr);
    return image;
}

}  // namespace orva::test
