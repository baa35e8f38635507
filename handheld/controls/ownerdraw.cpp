/*
 * Paints buttons, keys and tabs by hand from three shared helpers: a face with a two-pixel edge, a
 * one-pixel frame and a centred caption. The paint events work from the outside in, so the caption
 * lands last, over face, frame and highlight. Setters such as SetHighlight store what the next
 * paint reads and schedule it with update(). The multi-state button instead shows a bitmap that
 * SetState picks from the ids given to SetBitmaps, so the ids must come first; while none is
 * picked it shows the plain face.
 */
#include "handheld/controls/ownerdraw.h"

#include "handheld/kit/look.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>

#include <algorithm>

namespace hh {

TColor ButtonFaceColor() { return FromQColor(QApplication::palette().color(QPalette::Active, QPalette::Button)); }

void DrawButtonFace(QPainter& p, const QRect& r, bool pushed) {
    p.fillRect(r, ToQColor(ButtonFaceColor()));
    const QColor light(255, 255, 255), shadow(128, 128, 128), dark(0, 0, 0);
    const QRect outer = r.adjusted(0, 0, -1, -1);
    const QRect inner = outer.adjusted(1, 1, -1, -1);
    // The pen is put back by this save and the restore below, so callers can draw on with their
    // own.
    p.save();
    if (pushed) {
        p.setPen(dark);
        // With a one-pixel pen drawRect reaches one pixel past the rectangle's width and height,
        // so for a 60 by 40 r the 59 by 39 outer still ends on column 59 and row 39.
        p.drawRect(outer);
        p.setPen(shadow);
        p.drawRect(inner);
    } else {
        auto edge = [&](const QRect& q, const QColor& topLeft, const QColor& bottomRight) {
            p.setPen(topLeft);
            p.drawLine(q.topLeft(), q.topRight());
            p.drawLine(q.topLeft(), q.bottomLeft());
            // Drawn second, this colour wins the two corners both strokes touch, top right and
            // bottom left.
            p.setPen(bottomRight);
            p.drawLine(q.bottomLeft(), q.bottomRight());
            p.drawLine(q.topRight(), q.bottomRight());
        };
        edge(outer, light, dark);
        edge(inner, ToQColor(ButtonFaceColor()), shadow);
    }
    p.restore();
}

void DrawFrameLine(QPainter& p, const QRect& r, const QColor& colour) {
    // An empty rectangle has right() to the left of left(), so without this check a zero width
    // would still paint a column outside r.
    if (r.width() <= 0 || r.height() <= 0) return;
    p.fillRect(QRect(r.left(), r.top(), r.width(), 1), colour);
    p.fillRect(QRect(r.right(), r.top(), 1, r.height()), colour);
    p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), colour);
    p.fillRect(QRect(r.left(), r.top(), 1, r.height()), colour);
}

void DrawCaption(QPainter& p, const QRect& r, const QString& text) {
    if (text.isEmpty()) return;
    p.drawText(r, Qt::AlignCenter, text);
}

bool CaptionFits(const QFont& font, const QRect& area, const QString& text) {
    // The text is measured without wrapping, so a line that is too long sticks out of the room and
    // fails. An area of 50 by 30 leaves 44 by 24 for the text.
    const QRect room = area.adjusted(kCaptionRoom, kCaptionRoom, -kCaptionRoom, -kCaptionRoom);
    return room.contains(QFontMetrics(font).boundingRect(area, Qt::AlignCenter, text));
}

} // namespace hh

// ---- CFrameButton

CFrameButton::CFrameButton(QWidget* parent) : CRepeatButton(parent) {}

CFrameButton::CFrameButton(TColor frame, QWidget* parent) : CRepeatButton(parent), m_clrFrame(frame) {}

void CFrameButton::SetFrameColor(TColor frame) {
    m_clrFrame = frame;
    update();
}

// Three frame lines two pixels apart inside the face's edge.
QRect CFrameButton::CaptionArea() const { return rect().adjusted(hh::kEdge + 5, hh::kEdge + 5, -hh::kEdge - 5, -hh::kEdge - 5); }

void CFrameButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    hh::DrawButtonFace(p, rect(), isDown());
    QRect r = rect().adjusted(hh::kEdge, hh::kEdge, -hh::kEdge, -hh::kEdge);
    for (int i = 0; i < 3; ++i) {
        hh::DrawFrameLine(p, r, hh::ToQColor(m_clrFrame));
        // The left edges fall at 2, 4 and 6. The last pass doesn't shrink r, so the caption is
        // centred in the innermost frame.
        if (i < 2) r.adjust(2, 2, -2, -2);
    }
    p.setFont(font());
    p.setPen(palette().color(QPalette::ButtonText));
    hh::DrawCaption(p, r, text());
}

// ---- CKeyButton

CKeyButton::CKeyButton(bool noFocusHighlight, QWidget* parent)
    : CRepeatButton(parent), m_bNoFocusHighlight(noFocusHighlight), m_fontNormal(hh::TahomaFont(14, 900)),
      m_fontUnderline(m_fontNormal) {
    m_fontUnderline.setUnderline(true);
}

CKeyButton::CKeyButton(TColor frame, QWidget* parent) : CKeyButton(false, parent) {
    m_bHasFrame = true;
    m_clrFrame = frame;
}

void CKeyButton::SetPushedLook(bool on) {
    m_bPushedLook = on;
    update();
}

void CKeyButton::SetHighlight(bool on) {
    m_bHighlight = on;
    update();
}

void CKeyButton::SetFontsFrom(const QFont& font) {
    m_fontNormal = font;
    m_fontUnderline = font;
    update();
}

QRect CKeyButton::CaptionArea() const {
    const int inset = hh::kEdge + (m_bHasFrame ? 2 : 0);
    return rect().adjusted(inset, inset, -inset, -inset);
}

void CKeyButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    TColor text = RGB(0, 0, 0), frame = m_clrFrame;
    if (!isEnabled()) {
        text = hh::FadeColor(text, hh::kDrawBackground);
        frame = hh::FadeColor(frame, hh::kDrawBackground);
    }
    hh::DrawButtonFace(p, rect(), isDown() || m_bPushedLook);
    QRect inner = rect().adjusted(hh::kEdge, hh::kEdge, -hh::kEdge, -hh::kEdge);
    if (m_bHasFrame) {
        hh::DrawFrameLine(p, inner, hh::ToQColor(frame));
        inner.adjust(1, 1, -1, -1);
        hh::DrawFrameLine(p, inner, hh::ToQColor(frame));
    }
    // The underline follows the lasting pushed look, not a press: a key merely held down keeps its
    // normal font.
    p.setFont(m_bPushedLook ? m_fontUnderline : m_fontNormal);
    const QRect caption = rect().adjusted(2, 2, -2, -2);
    // The fill starts where the frame does, so a highlighted key shows blue over its frame lines,
    // and white text replaces the faded colour even when the key is disabled.
    if ((hasFocus() && !m_bNoFocusHighlight) || m_bHighlight) {
        p.fillRect(caption, hh::ToQColor(hh::kHighlightBlue));
        text = RGB(255, 255, 255);
    }
    p.setPen(hh::ToQColor(text));
    hh::DrawCaption(p, caption, this->text());
}

// ---- COwnerTabCtrl

COwnerTabCtrl::COwnerTabCtrl(QWidget* parent)
    : QTabBar(parent), m_fontHeavy(hh::TahomaFont(13, 900)), m_fontBold(hh::TahomaFont(13, 700)) {
    setDrawBase(false);
}

void COwnerTabCtrl::SetFontsFrom(const QFont& font) {
    m_fontHeavy = font;
    m_fontBold = font;
    update();
}

QSize COwnerTabCtrl::tabSizeHint(int index) const {
    const QString text = tabText(index);
    // The selected tab changes font, so the wider font decides: 40 and 44 pixels give 58. That way
    // a selection doesn't change a tab's width.
    const int caption = std::max(QFontMetrics(m_fontHeavy).horizontalAdvance(text), QFontMetrics(m_fontBold).horizontalAdvance(text));
    const int height = std::max(QFontMetrics(m_fontHeavy).height(), QFontMetrics(m_fontBold).height());
    return QSize(caption + 14, std::max(height + 10, QTabBar::tabSizeHint(index).height()));
}

void COwnerTabCtrl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    for (int i = 0; i < count(); ++i) {
        const QRect r = tabRect(i);
        const bool selected = i == currentIndex();
        hh::DrawButtonFace(p, r, true);
        p.setFont(selected ? m_fontBold : m_fontHeavy);
        const QRect caption = r.adjusted(2, 2, -2, -2);
        if (selected) p.fillRect(caption, hh::ToQColor(hh::kHighlightBlue));
        p.setPen(selected ? QColor(255, 255, 255) : QColor(0, 0, 0));
        hh::DrawCaption(p, caption, tabText(i));
    }
}

// ---- CMultiStateButton

CMultiStateButton::CMultiStateButton(QWidget* parent) : QPushButton(parent) {}

void CMultiStateButton::SetBitmaps(std::initializer_list<int> ids) {
    if (ids.size() == 0) return;
    // Clearing has to come before the assignment, as it empties the list. With an equal count the
    // state and the shown ids stay until the next SetState.
    if (ids.size() != m_bitmapIds.size()) ClearBitmaps();
    m_bitmapIds.assign(ids.begin(), ids.end());
}

void CMultiStateButton::ClearBitmaps() {
    m_bitmapIds.clear();
    m_nState = -1;
    normal_ = pressed_ = 0;
    update();
}

void CMultiStateButton::SetState(int state, bool single) {
    const int n = StateCount();
    // Without bitmaps the clamp below would end at 0 and index an empty list.
    if (n == 0) return;
    if (state >= n) state = n - 1;
    if (state < 0) state = 0;
    m_nState = state;
    normal_ = m_bitmapIds[static_cast<size_t>(state)];
    pressed_ = 0;
    if (!single && state == 0 && n > 1) pressed_ = m_bitmapIds[1];
    update();
}

void CMultiStateButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int id = isDown() && pressed_ ? pressed_ : normal_;
    if (id) p.drawPixmap(0, 0, hh::Bitmap(id, size()));
    else hh::DrawButtonFace(p, rect(), isDown());
}
