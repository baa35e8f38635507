/*
 * Draws the event bar's icons when the list is constructed and keeps the finished images in it. An
 * icon is one open or closed polyline on a transparent 16 by 16 image, in a colour shared by
 * related events. Its position in the list is its index, so the order of the push_back calls must
 * follow the index meanings given in the header.
 */
#include "desktop/app/event_images.h"

#include <QPainter>
#include <QPen>
#include <QPoint>

#include <initializer_list>
#include <vector>

namespace {

// A small trace shape on a transparent square; the icons sit on the display's own background.
QImage Shape(const QColor& colour, std::initializer_list<QPoint> points) {
    QImage image(TEventImages::kSize, TEventImages::kSize, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QPen pen(colour);
    pen.setWidth(2);
    pen.setJoinStyle(Qt::MiterJoin);
    // A flat cap stops the stroke at its end points; Qt's default square cap would run on by half
    // the pen width.
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    const std::vector<QPoint> line(points);
    painter.drawPolyline(line.data(), static_cast<int>(line.size()));
    return image;
}

} // namespace

TEventImages::TEventImages() : TImageList(kSize, kSize) {
    const QColor reflective(200, 0, 0);
    const QColor loss(0, 0, 192);
    const QColor gain(0, 128, 0);
    const QColor vendor(160, 0, 160);
    const QColor end(0, 0, 0);
    const QColor other(96, 96, 96);
    images.reserve(kCount);
    images.push_back(Shape(reflective, {{1, 11}, {6, 11}, {7, 2}, {9, 2}, {10, 12}, {15, 12}}));
    images.push_back(Shape(gain, {{1, 11}, {7, 11}, {8, 5}, {15, 5}}));
    images.push_back(Shape(loss, {{1, 5}, {7, 5}, {8, 11}, {15, 11}}));
    images.push_back(Shape(vendor, {{11, 1}, {5, 1}, {5, 14}, {11, 14}}));
    images.push_back(Shape(vendor, {{4, 1}, {10, 1}, {10, 14}, {4, 14}}));
    images.push_back(Shape(end, {{1, 4}, {8, 4}, {9, 14}, {11, 11}, {13, 14}, {15, 11}}));
    images.push_back(Shape(end, {{1, 7}, {6, 7}, {7, 1}, {9, 1}, {10, 14}, {12, 11}, {14, 14}}));
    // The first point is repeated at the end because drawPolyline does not close a shape.
    images.push_back(Shape(other, {{1, 4}, {14, 4}, {14, 14}, {1, 14}, {1, 4}}));
    images.push_back(Shape(other, {{2, 13}, {8, 3}, {14, 13}, {2, 13}}));
    images.push_back(Shape(other, {{2, 13}, {8, 3}, {14, 13}, {2, 13}}));
    images.push_back(Shape(reflective, {{1, 2}, {1, 14}, {2, 14}, {3, 4}, {15, 7}}));
}
