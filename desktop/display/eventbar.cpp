/*
 * Draws a row of event icons along the bottom of a box and keeps at most one of them selected.
 * Positions are mapped to pixels over the view range, and the rectangle built from that serves
 * painting, framing and hit testing alike, so the three agree. A click becomes a selection, which
 * first asks the handler and then moves the frame. The frame is drawn by XOR, so drawing it a
 * second time in the same place removes it; the selected index and the frame on the canvas must
 * therefore change together.
 */
#include "desktop/display/eventbar.h"

#include "desktop/display/image_canvas.h"
#include "desktop/display/markers.h"
#include "desktop/painters/pixel_math.h"
#include "platform/ui/qt_canvas.h"

#include <QPainter>

namespace {
// One selection runs at a time across all bars; a call made from inside the selection handler only
// changes the index the running selection takes.
int gPendingIndex = -1;
bool gBusy = false;
} // namespace

void TImageList::Draw(TCanvas* canvas, int x, int y, int index) {
    if (index < 0 || index >= Count())
        return;
    if (auto* ic = dynamic_cast<TImageCanvas*>(canvas))
        ic->DrawImage(x, y, images[static_cast<size_t>(index)]);
    else if (auto* qc = dynamic_cast<TQtCanvas*>(canvas))
        qc->Painter().drawImage(x, y, images[static_cast<size_t>(index)]);
}

int TRefEventBar::ClientWidth() const {
    return box_ ? box_->width() : 0;
}
int TRefEventBar::ClientHeight() const {
    return box_ ? box_->height() : 0;
}
TCanvas* TRefEventBar::Canvas() const {
    return box_ ? box_->Canvas() : nullptr;
}

void TRefEventBar::ClearEventList() {
    if (activeMark_ > 0) {
        XorSelectionForMark(activeMark_);
        activeMark_ = -1;
    }
    marks.clear();
}

// With a width of 400 and a view of 0 to 1000, position 250 gives 100.5, which truncates to pixel
// 100. An empty view range returns 1 rather than dividing by zero.
int TRefEventBar::PosToPix(int position) const {
    if (ViewMin == ViewMax)
        return 1;
    return TruncToInt(static_cast<double>(ClientWidth()) * (position - ViewMin) / (ViewMax - ViewMin) + 0.5);
}

int TRefEventBar::PixToPos(int pixel) const {
    int w = ClientWidth();
    if (w == 0)
        return 1;
    return TruncToInt(static_cast<double>(pixel) * (ViewMax - ViewMin) / w + ViewMin + 0.5);
}

TRect TRefEventBar::GetEventMarkRect(int index) const {
    if (!ImageList || !Inside(index))
        return TRect();
    const TRefEventMark& m = *marks[static_cast<size_t>(index)];
    int W = ImageList->Width;
    int H = ImageList->Height;
    int B = ClientHeight();
    int x = PosToPix(m.position);
    // The lift raises the icon, but the bar's height caps it: with a client height of 200, an icon
    // height of 16, a lift of 6 and a bar height of 20, c is 20 rather than 22 and the top lands
    // at 180.
    int c = std::min(H + m.lift, Height);
    int left = x;
    if (MarkAlign == emaRight)
        left = x - W;
    else if (MarkAlign == emaCenter)
        left = x - W / 2;
    return TRect(left, B - c, left + W, B + W - c);
}

void TRefEventBar::EventMarkPaint(int index) {
    TCanvas* canvas = Canvas();
    if (!ImageList || !Visible || !Inside(index) || !canvas)
        return;
    const TRefEventMark& m = *marks[static_cast<size_t>(index)];
    if (m.position < ViewMin || m.position > ViewMax)
        return;
    TRect r = GetEventMarkRect(index);
    TCanvasBrush saved = canvas->Brush;
    canvas->Brush.Style = TBrushStyle::bsClear;
    ImageList->Draw(canvas, r.Left, r.Top, m.imageIndex);
    canvas->Brush = saved;
}

std::vector<TPoint> TRefEventBar::RectToPolyline(const TRect& r) {
    return {TPoint(r.Left, r.Top), TPoint(r.Right, r.Top), TPoint(r.Right, r.Bottom),
            TPoint(r.Left, r.Bottom), TPoint(r.Left, r.Top)};
}

void TRefEventBar::XorSelectionForMark(int index) {
    TCanvas* canvas = Canvas();
    if (!Inside(index) || !canvas)
        return;
    TCanvasPen saved = canvas->Pen;
    // Mixing the background into the pen colour cancels it out under XOR: on white, 0x0000FF needs
    // pen 0xFFFF00, and white XOR that pen gives 0x0000FF again.
    canvas->Pen.Color = ActiveMarkColor ^ (box_ ? box_->Color : 0);
    canvas->Pen.Mode = TPenMode::pmXor;
    canvas->Pen.Width = 3;
    canvas->Pen.Style = TPenStyle::psSolid;
    // Polyline leaves out its last point; the closing corner is drawn anyway because the outline
    // begins there.
    auto pts = RectToPolyline(GetEventMarkRect(index));
    canvas->Polyline(pts.data(), static_cast<int32_t>(pts.size()));
    int linked = marks[static_cast<size_t>(index)]->linkedMark;
    if (linked >= 0 && Inside(linked)) {
        pts = RectToPolyline(GetEventMarkRect(linked));
        canvas->Polyline(pts.data(), static_cast<int32_t>(pts.size()));
    }
    canvas->Pen = saved;
}

void TRefEventBar::Paint() {
    if (!box_ || !Visible)
        return;
    for (int i = 0; i < static_cast<int>(marks.size()); ++i)
        EventMarkPaint(i);
    // The frame comes after all icons and expects a freshly drawn picture; over a frame that is
    // still there it would erase it.
    if (activeMark_ != -1)
        XorSelectionForMark(activeMark_);
}

// A negative index passes the check and clears the selection: the handler still runs, the old
// frame goes and no new one is drawn. The old frame also goes when the handler sets canDraw to
// false.
void TRefEventBar::SetActiveMark(int index) {
    if (index >= static_cast<int>(marks.size()))
        return;
    gPendingIndex = index;
    if (gBusy)
        return;
    gBusy = true;
    try {
        bool canDraw = true;
        if (OnEventMarkSelected)
            OnEventMarkSelected(gPendingIndex, canDraw);
        if (activeMark_ != -1) {
            XorSelectionForMark(activeMark_);
            activeMark_ = -1;
        }
        // The handler may have replaced the list; an index it no longer holds is not selected.
        if (canDraw && gPendingIndex >= 0 && gPendingIndex < static_cast<int>(marks.size())) {
            activeMark_ = gPendingIndex;
            XorSelectionForMark(activeMark_);
        }
    } catch (...) {
        // Without this reset, one throwing handler would make later selections in every bar stop
        // at the busy check.
        gBusy = false;
        throw;
    }
    gBusy = false;
}

bool TRefEventBar::DoMouseDown(TMouseButton, int X, int Y) {
    if (!Visible || Y < ClientHeight() - Height)
        return false;
    // Where icons overlap, the lowest index wins, although painting puts later icons on top.
    for (int i = 0; i < static_cast<int>(marks.size()); ++i) {
        TRect r = GetEventMarkRect(i);
        if (X >= r.Left && X <= r.Right && Y >= r.Top && Y <= r.Bottom) {
            SetActiveMark(i);
            return true;
        }
    }
    return false;
}

// Copies the look and the handler, while marks, view range, selection and box stay as they are.
// The image list is shared by pointer and is not owned by either bar.
void TRefEventBar::Assign(const TRefEventBar& src) {
    ActiveMarkColor = src.ActiveMarkColor;
    Height = src.Height;
    ImageList = src.ImageList;
    MarkColor = src.MarkColor;
    MarkAlign = src.MarkAlign;
    Visible = src.Visible;
    OnEventMarkSelected = src.OnEventMarkSelected;
}
