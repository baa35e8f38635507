/*
 * Draws one trace as a thumbnail into an off-screen image and shows that image whenever the widget
 * is painted. Drawing and clearing both first fit the image to the widget, fill the background and
 * then ask for a repaint, so painting only copies finished pixels.
 */
#include "handheld/filedlg/overview.h"

#include "common/trace/sordata.h"

#include <QPainter>

#include <algorithm>

CTraceOverviewDlg::CTraceOverviewDlg(QWidget* parent) : QWidget(parent) {}

void CTraceOverviewDlg::Build() {
    // A widget of zero size still gets a 1x1 image, so a painter can open on it. The new image
    // holds undefined pixels, and both callers fill it straight away.
    if (m_picture.size() != size()) m_picture = QImage(size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
}

void CTraceOverviewDlg::Redraw() {
    Build();
    m_picture.fill(m_bInverted ? Qt::black : Qt::white);
    update();
}

void CTraceOverviewDlg::DrawTraces(const TSorData* trace, TColor color) {
    if (!trace || !trace->dataPts) return;
    const TSorBlockDataPoints& pts = *trace->dataPts;
    const int count = static_cast<int>(pts.values.size());
    if (count < 2) return;
    const auto [lo, hi] = std::minmax_element(pts.values.begin(), pts.values.end());
    const double y0 = *lo, y1 = *hi;
    if (y1 <= y0) return;
    Build();
    m_picture.fill(m_bInverted ? Qt::black : Qt::white);
    const int w = m_picture.width(), h = m_picture.height();
    const double scaleX = static_cast<double>(w) / (count - 1), scaleY = static_cast<double>(h) / (y1 - y0);
    auto pixelY = [&](double level) { return static_cast<int>((y1 - level) * scaleY + 0.5); };
    int r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
    if (m_bInverted) r = 255 - r, g = 255 - g, b = 255 - b;
    QPainter p(&m_picture);
    p.setPen(QPen(QColor(r, g, b), 0));
    QPoint at(0, h);
    int point = 0;
    for (int column = 0; column < w && point < count; ++column) {
        double low = pts.values[point], high = low;
        bool sampled = false;
        // With 1001 points on 200 columns scaleX is 0.2, so point 5 falls in column 1. With 101
        // points it is 2: point 5 falls in column 10, and columns 1 to 9 are bridged by one line.
        while (point < count && static_cast<int>(point * scaleX + 0.5) <= column) {
            low = std::min<double>(low, pts.values[point]);
            high = std::max<double>(high, pts.values[point]);
            sampled = true;
            point += 5;
        }
        if (!sampled) continue;
        const QPoint top(column, pixelY(high)), bottom(column, pixelY(low));
        p.drawLine(at, top);
        p.drawLine(top, bottom);
        at = bottom;
    }
    p.end();
    update();
}

void CTraceOverviewDlg::paintEvent(QPaintEvent*) {
    if (m_picture.isNull()) return;
    QPainter p(this);
    p.drawImage(0, 0, m_picture);
}
