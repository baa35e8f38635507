/*
 * Tracks a left-button drag and shows its rectangle, relying on a second identical drawing to
 * erase the first. MouseDown anchors the drag, each MouseMove erases the last band before drawing
 * the next, and MouseUp erases the final one and reports the rectangle. Moves and releases without
 * an active drag are ignored.
 */
#include "desktop/display/rubberband.h"

#include <QWidget>

#include <algorithm>
#include <cstdlib>

void TRubberBand::MouseDown(TMouseButton button, TShiftState, int X, int Y) {
    if (!Enabled || button != TMouseButton::mbLeft)
        return;
    start_ = current_ = TPoint(X, Y);
    active_ = true;
}

void TRubberBand::MouseMove(TShiftState, int X, int Y) {
    if (!Enabled || !active_)
        return;
    NormalizeXY(X, Y);
    DrawRubberband(start_.x, start_.y, current_.x, current_.y);
    DrawRubberband(start_.x, start_.y, X, Y);
    current_ = TPoint(X, Y);
}

void TRubberBand::MouseUp(TMouseButton button, TShiftState, int X, int Y) {
    if (!Enabled || button != TMouseButton::mbLeft || !active_)
        return;
    active_ = false;
    NormalizeXY(X, Y);
    end_ = TPoint(X, Y);
    // The band on screen is the one to the last move; erasing it there leaves nothing behind even
    // when the release lands elsewhere.
    DrawRubberband(start_.x, start_.y, current_.x, current_.y);
    // Both sides must reach 5 pixels, so a drag of 40 x 4 reports nothing. The corners are passed
    // on unsorted: a leftward drag gives xFrom greater than xTo.
    if (std::abs(end_.x - start_.x) < 5 || std::abs(end_.y - start_.y) < 5)
        return;
    if (OnRubberBand)
        OnRubberBand(start_.x, end_.x, start_.y, end_.y);
}

void TRubberBand::DrawRubberband(int x1, int y1, int x2, int y2) {
    if (!canvas_)
        return;
    int left = std::min(x1, x2), right = std::max(x1, x2);
    int top = std::min(y1, y2), bottom = std::max(y1, y2);
    if (BandWidth >= 2) {
        // The band thickens inwards, each pass insetting the rectangle by one more pixel.
        for (int i = 0; i < BandWidth; ++i)
            canvas_->DrawFocusRect(TRect(left + i, top + i, right - i, bottom - i));
    } else {
        canvas_->DrawFocusRect(TRect(left, top, right, bottom));
    }
}

void TRubberBand::NormalizeXY(int& x, int& y) const {
    // Without a control both limits are 0 and the point becomes (0, 0).
    int w = control_ ? control_->width() : 0;
    int h = control_ ? control_->height() : 0;
    x = std::clamp(x, 0, std::max(w, 0));
    y = std::clamp(y, 0, std::max(h, 0));
}

void TRubberBand::XorRedraw() {
    DrawRubberband(start_.x, start_.y, end_.x, end_.y);
}

// The drag state and its points are left alone; both objects then share one canvas and control.
void TRubberBand::Assign(const TRubberBand& src) {
    canvas_ = src.canvas_;
    control_ = src.control_;
    Enabled = src.Enabled;
    BandWidth = src.BandWidth;
    OnRubberBand = src.OnRubberBand;
}
