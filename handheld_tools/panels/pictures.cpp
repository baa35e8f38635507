/*
 * Draws the settings programs' icons and dialog pictures with QPainter. One drawing routine scales
 * each shape from fractions of the requested size, so the same code serves a 16-pixel icon and a
 * label of any size. The icon builder calls it for two fixed sizes, while the label calls it again
 * whenever it is resized. Nothing is cached or shared between calls.
 */
#include "handheld_tools/panels/pictures.h"

#include <QLabel>
#include <QPainter>
#include <QResizeEvent>

namespace panels {
namespace {

class PictureBox : public QLabel {
public:
    explicit PictureBox(Picture p) : picture_(p) {}

protected:
    void resizeEvent(QResizeEvent* e) override {
        QLabel::resizeEvent(e);
        // Takes the shorter side, so a label of 60 by 40 gets a 40-pixel square picture and
        // nothing is cut off.
        setPixmap(DrawPicture(picture_, std::min(e->size().width(), e->size().height())));
    }

private:
    Picture picture_;
};

} // namespace

QPixmap DrawPicture(Picture p, int size) {
    // At least one pixel each way, because QPainter cannot paint on a null pixmap; a label can be
    // resized to zero.
    QPixmap pm(std::max(size, 1), std::max(size, 1));
    // A new pixmap's contents are undefined until filled, and the unpainted parts must let the
    // background through.
    pm.fill(Qt::transparent);
    QPainter g(&pm);
    g.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    g.setPen(QPen(QColor(20, 20, 60), std::max(1.0, s / 16)));
    switch (p) {
    case Picture::Keyboard:
    case Picture::Delay:
    case Picture::Rate: {
        g.setBrush(QColor(220, 220, 230));
        g.drawRoundedRect(QRectF(s * 0.05, s * 0.25, s * 0.9, s * 0.55), s * 0.08, s * 0.08);
        g.setBrush(QColor(60, 60, 80));
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 4; ++col)
                g.drawRect(QRectF(s * (0.14 + col * 0.2), s * (0.34 + row * 0.18), s * 0.12, s * 0.1));
        if (p != Picture::Keyboard) {
            // The bar above the keys tells the two apart: at size 100 it runs from x 20 to 50 in
            // red for Delay, to 85 in green for Rate.
            g.setPen(QPen(p == Picture::Delay ? QColor(200, 40, 40) : QColor(30, 140, 40), std::max(1.0, s / 10)));
            g.drawLine(QPointF(s * 0.2, s * 0.12), QPointF(s * (p == Picture::Delay ? 0.5 : 0.85), s * 0.12));
        }
        break;
    }
    case Picture::Screen:
        g.setBrush(QColor(40, 90, 170));
        g.drawRect(QRectF(s * 0.1, s * 0.15, s * 0.8, s * 0.55));
        g.setBrush(QColor(255, 220, 60));
        g.drawEllipse(QPointF(s * 0.5, s * 0.42), s * 0.14, s * 0.14);
        g.setBrush(QColor(120, 120, 120));
        g.drawRect(QRectF(s * 0.35, s * 0.75, s * 0.3, s * 0.1));
        break;
    case Picture::Clock:
        g.setBrush(QColor(250, 250, 240));
        g.drawEllipse(QPointF(s / 2, s / 2), s * 0.42, s * 0.42);
        g.drawLine(QPointF(s / 2, s / 2), QPointF(s / 2, s * 0.2));
        g.drawLine(QPointF(s / 2, s / 2), QPointF(s * 0.72, s / 2));
        break;
    case Picture::Calendar:
        g.setBrush(QColor(250, 250, 250));
        g.drawRect(QRectF(s * 0.1, s * 0.15, s * 0.8, s * 0.75));
        g.setBrush(QColor(200, 40, 40));
        g.drawRect(QRectF(s * 0.1, s * 0.15, s * 0.8, s * 0.2));
        break;
    case Picture::Globe:
        g.setBrush(QColor(90, 160, 230));
        g.drawEllipse(QPointF(s / 2, s / 2), s * 0.42, s * 0.42);
        g.drawLine(QPointF(s * 0.08, s / 2), QPointF(s * 0.92, s / 2));
        g.drawEllipse(QPointF(s / 2, s / 2), s * 0.18, s * 0.42);
        break;
    case Picture::Contrast:
        g.setBrush(QColor(255, 255, 255));
        g.drawEllipse(QPointF(s / 2, s / 2), s * 0.42, s * 0.42);
        g.setBrush(QColor(20, 20, 20));
        // Qt counts pie angles in sixteenths of a degree, anticlockwise from three o'clock: start
        // 90, span 180 darkens the left half.
        g.drawPie(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84), 90 * 16, 180 * 16);
        break;
    }
    return pm;
}

QIcon ProgramIcon(Picture p) {
    QIcon icon;
    icon.addPixmap(DrawPicture(p, 16));
    icon.addPixmap(DrawPicture(p, 32));
    return icon;
}

QLabel* PictureLabel(Picture p) {
    // Has no parent yet, so the caller must give it one or delete it.
    return new PictureBox(p);
}

} // namespace panels
