/*
 * Paints a horizontal bar with its text XORed over the filled and empty parts alike. Setters store
 * a value and queue a repaint; an odd position or mask is dealt with only when the bar is drawn.
 * Render does the work: it takes the fill from FillWidth and the text from FormatText and composes
 * both off screen, and paintEvent copies the result inside the frame.
 */
#include "desktop/display/progressbar.h"

#include "platform/ui/text.h"

#include <QPainter>

#include <cstdio>

namespace {
QColor Q(TColor c) {
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

// True when the mask holds exactly one integer conversion ("%d", "%5i", "%-3u", "%x" ...) and
// otherwise only "%%": anything else would read arguments that are not there.
bool IsSafeIntMask(const std::string& mask) {
    // "%5.1d%%" counts one conversion and passes, while "%d of %d" counts two and fails. "%*d" and
    // "%ld" stop at a character that is no conversion, and a lone '%' at the end runs out of text;
    // both cases fail at once.
    int conversions = 0;
    for (size_t i = 0; i < mask.size(); ++i) {
        if (mask[i] != '%')
            continue;
        ++i;
        if (i < mask.size() && mask[i] == '%')
            continue;
        while (i < mask.size() && std::string("-+ #0").find(mask[i]) != std::string::npos)
            ++i;
        while (i < mask.size() && mask[i] >= '0' && mask[i] <= '9')
            ++i;
        if (i < mask.size() && mask[i] == '.') {
            ++i;
            while (i < mask.size() && mask[i] >= '0' && mask[i] <= '9')
                ++i;
        }
        if (i >= mask.size() || std::string("diuxXo").find(mask[i]) == std::string::npos)
            return false;
        ++conversions;
    }
    return conversions == 1;
}
} // namespace

TQProgressBar::TQProgressBar(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
    setAutoFillBackground(false);
}

void TQProgressBar::SetMax(int v) {
    max_ = v;
    update();
}
void TQProgressBar::SetMin(int v) {
    min_ = v;
    update();
}
void TQProgressBar::SetPosition(int v) {
    position_ = v;
    update();
}
void TQProgressBar::SetClrBackground(TColor c) {
    clrBackground_ = c;
    update();
}
void TQProgressBar::SetClrForeground(TColor c) {
    clrForeground_ = c;
    update();
}
void TQProgressBar::SetClrText(TColor c) {
    clrText_ = c;
    update();
}
void TQProgressBar::SetShowText(bool v) {
    showText_ = v;
    update();
}
void TQProgressBar::SetTextMask(const std::string& mask) {
    textMask_ = mask;
    update();
}

std::string TQProgressBar::FormatText() const {
    // A rejected mask falls back to the bare number: position 10 gives "10%" with the mask "%d%%"
    // but "10" with "%s".
    const char* mask = textMask_.empty() || !IsSafeIntMask(textMask_) ? "%d" : textMask_.c_str();
    char buf[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(buf, sizeof buf, mask, position_);
#pragma GCC diagnostic pop
    return buf;
}

int TQProgressBar::FillWidth(int clientWidth) const {
    if (max_ == min_)
        return 0;
    // The product is formed in 64 bits because width times position can exceed an int. The
    // division drops the fraction: 157 pixels at 10 of 0..100 give 15.
    return static_cast<int>(static_cast<int64_t>(clientWidth) * position_ / (max_ - min_));
}

QImage TQProgressBar::Render() const {
    QRect cr = contentsRect();
    // A QPainter cannot draw on an empty image, so the size is at least 1 x 1.
    int cw = std::max(cr.width(), 1);
    int ch = std::max(cr.height(), 1);
    QImage out(cw, ch, QImage::Format_RGB32);
    QPainter p(&out);
    int w = std::clamp(FillWidth(cw), 0, cw);
    p.fillRect(0, 0, w, ch, Q(clrForeground_));
    p.fillRect(w, 0, cw - w, ch, Q(clrBackground_));
    if (showText_) {
        QImage bitmap(cw, ch, QImage::Format_RGB32);
        // Black has no colour bits set, so the XOR leaves the bar unchanged outside the glyphs.
        bitmap.fill(Qt::black);
        {
            QPainter bp(&bitmap);
            // Smoothed edges would XOR as intermediate shades and leave odd colours around the
            // glyphs.
            bp.setRenderHint(QPainter::TextAntialiasing, false);
            QFont f = font();
            f.setStyleStrategy(QFont::NoAntialias);
            bp.setFont(f);
            bp.setPen(Q(clrText_));
            QString text = FromCp1251(FormatText().c_str());
            QFontMetrics fm(f);
            int tw = fm.horizontalAdvance(text);
            int th = fm.height();
            // drawText takes the baseline, hence the ascent added to the centred top.
            bp.drawText((cw - tw) / 2, (ch - th) / 2 + fm.ascent(), text);
        }
        p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        p.drawImage(0, 0, bitmap);
    }
    return out;
}

void TQProgressBar::paintEvent(QPaintEvent* e) {
    QFrame::paintEvent(e);
    QPainter p(this);
    p.drawImage(contentsRect().topLeft(), Render());
}
