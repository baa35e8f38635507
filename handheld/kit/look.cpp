#include "handheld/kit/look.h"

#include <QColor>
#include <QPainter>

namespace hh {

QFont TahomaFont(int pixelHeight, int weight) {
    QFont f(QStringLiteral("Tahoma"));
    // Tahoma is narrow: a condensed face keeps texts within the templates where it is missing.
    f.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Liberation Sans Narrow")});
    f.setPixelSize(pixelHeight);
    f.setWeight(static_cast<QFont::Weight>(weight));
    return f;
}

QPixmap Bitmap(int id, QSize size) {
    QPixmap pixmap(size.isValid() && !size.isEmpty() ? size : QSize(16, 16));
    // A colour of its own per number, so that neighbouring pictures can be told apart.
    const QColor face = QColor::fromHsv((id * 47) % 360, 60, 230);
    pixmap.fill(face);
    QPainter p(&pixmap);
    p.setPen(QColor(64, 64, 64));
    p.drawRect(pixmap.rect().adjusted(0, 0, -1, -1));
    QFont f = p.font();
    f.setPixelSize(std::max(6, pixmap.height() / 3));
    p.setFont(f);
    p.drawText(pixmap.rect(), Qt::AlignCenter, QString::number(id));
    return pixmap;
}

} // namespace hh
