#pragma once
// The handheld's own look for buttons, keys and tabs: a raised or pushed button face, optional frame
// lines, a bold Tahoma caption centred both ways, pure blue with white text for the highlighted
// element, and colours faded toward the background for disabled ones.
#include "handheld/controls/repeat.h"
#include "platform/ui/ui_types.h"

#include <QColor>
#include <QFont>
#include <QPushButton>
#include <QTabBar>

#include <initializer_list>
#include <vector>

class QPainter;

namespace hh {

constexpr TColor kHighlightBlue = RGB(0, 0, 255);
// The background of a fresh drawing context, which the owner-drawn elements fade toward.
constexpr TColor kDrawBackground = RGB(255, 255, 255);
// Width of the face's edge on each side.
constexpr int kEdge = 2;

// A disabled element's colour: each channel (c + 2b) / 3 toward the background b.
constexpr TColor FadeColor(TColor c, TColor background) {
    return RGB(static_cast<uint8_t>((GetRValue(c) + 2 * GetRValue(background)) / 3),
               static_cast<uint8_t>((GetGValue(c) + 2 * GetGValue(background)) / 3),
               static_cast<uint8_t>((GetBValue(c) + 2 * GetBValue(background)) / 3));
}
inline QColor ToQColor(TColor c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
inline TColor FromQColor(const QColor& c) {
    return RGB(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()), static_cast<uint8_t>(c.blue()));
}
// The system's colour of button faces.
TColor ButtonFaceColor();

// A push-button face over `r`, raised or pushed.
void DrawButtonFace(QPainter& p, const QRect& r, bool pushed);
// A one-pixel line along the four edges of `r`.
void DrawFrameLine(QPainter& p, const QRect& r, const QColor& colour);
// The caption centred in `r` as a block, every line centred, in the painter's font and pen.
void DrawCaption(QPainter& p, const QRect& r, const QString& text);
// The room a caption keeps from the edge or frame around it, on each side.
constexpr int kCaptionRoom = 3;
// Whether `text` in `font`, centred in `area`, keeps that room on every side.
bool CaptionFits(const QFont& font, const QRect& area, const QString& text);

} // namespace hh

// A button with three nested frame lines in its frame colour; caption in the widget's own font.
class CFrameButton : public CRepeatButton {
public:
    explicit CFrameButton(QWidget* parent = nullptr);
    explicit CFrameButton(TColor frame, QWidget* parent = nullptr);
    void SetFrameColor(TColor frame);
    TColor FrameColor() const { return m_clrFrame; }
    // Inside the innermost frame line: where the caption may stand.
    QRect CaptionArea() const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    // Black until set: every user sets its own before the button is shown.
    TColor m_clrFrame = RGB(0, 0, 0);
};

// A key: its own fonts, the blue highlight, an optional two-line frame, a faded look when disabled.
class CKeyButton : public CRepeatButton {
public:
    explicit CKeyButton(bool noFocusHighlight = false, QWidget* parent = nullptr);
    // With a frame of that colour.
    explicit CKeyButton(TColor frame, QWidget* parent = nullptr);

    void SetPushedLook(bool on);
    void SetHighlight(bool on);
    bool GetHighlight() const { return m_bHighlight; }
    void SetNoFocusHighlight(bool on) { m_bNoFocusHighlight = on; }
    bool NoFocusHighlight() const { return m_bNoFocusHighlight; }
    // Both fonts become `font` (so a plain font leaves the pushed look without its underline).
    void SetFontsFrom(const QFont& font);
    const QFont& NormalFont() const { return m_fontNormal; }
    const QFont& UnderlineFont() const { return m_fontUnderline; }
    // Inside the face's edge and the frame lines: where the caption may stand.
    QRect CaptionArea() const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    bool m_bNoFocusHighlight = false;
    bool m_bPushedLook = false;
    bool m_bHighlight = false;
    bool m_bHasFrame = false;
    TColor m_clrFrame = RGB(0, 0, 0);
    QFont m_fontNormal;
    QFont m_fontUnderline;
};

// Tabs drawn as pushed buttons, the selected one blue with white text in the bold font, the others in
// the heavy font. The caption of a tab is its tab text.
class COwnerTabCtrl : public QTabBar {
public:
    explicit COwnerTabCtrl(QWidget* parent = nullptr);
    void SetFontsFrom(const QFont& font);

protected:
    void paintEvent(QPaintEvent* e) override;
    // As wide as the caption in the wider of the two fonts and the face's edges: the style's padding would
    // push a row of many tabs past the edge of a narrow screen.
    QSize tabSizeHint(int index) const override;

private:
    QFont m_fontHeavy;
    QFont m_fontBold;
};

// A button showing one of several bitmaps, one per state.
class CMultiStateButton : public QPushButton {
public:
    explicit CMultiStateButton(QWidget* parent = nullptr);
    // Nothing for an empty list; the states are reset when the count changes.
    void SetBitmaps(std::initializer_list<int> ids);
    // Clamped into the states; nothing without bitmaps. With `single` the state's bitmap serves both
    // looks; without it state 0 shows the second bitmap while pressed.
    void SetState(int state, bool single);
    int GetState() const { return m_nState; }
    int StateCount() const { return static_cast<int>(m_bitmapIds.size()); }
    void ClearBitmaps();
    // The bitmaps shown now: normal and pressed (0 for none).
    int NormalBitmap() const { return normal_; }
    int PressedBitmap() const { return pressed_; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    std::vector<int> m_bitmapIds;
    int m_nState = -1;
    int normal_ = 0;
    int pressed_ = 0;
};
