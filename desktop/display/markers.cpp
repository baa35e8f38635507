/*
 * Draws draggable vertical markers by XOR over an image of the display and turns mouse input into
 * marker positions. Drawing the same line twice restores the pixels, so a moved marker is erased
 * with its stored coordinates and drawn again with fresh ones, without repainting what lies under
 * it. The box gives each marker callbacks that map its position to pixels and report its moves.
 * Position changes that go through the box are clamped and spaced against visible neighbours, or
 * carried over to all markers while locked. A full render clears the image, runs the owner's
 * paint, then draws the markers.
 */
#include "desktop/display/markers.h"
#include "platform/ui/qt_input.h"

#include "desktop/painters/pixel_math.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

void TIntersection::Draw(TCanvas* canvas, int x, int y, bool savePen) {
    if (!canvas)
        return;
    TCanvasPen saved = canvas->Pen;
    canvas->Pen = pen;
    // A line of no length: the dot gets its size from the pen's width alone.
    canvas->MoveTo(x, y);
    canvas->LineTo(x, y);
    if (savePen)
        canvas->Pen = saved;
}

// The callback runs even when the position is unchanged, and IsMoving() is true while it runs.
void TMarker::SetPosition(int32_t position) {
    moving_ = true;
    if (position != position_) {
        // Hide must come before Show: it erases at the stored x, which Show overwrites with the
        // pixel of the new position.
        if (visible_)
            Hide();
        position_ = position;
        if (visible_)
            Show();
    }
    if (OnPositionChanged)
        OnPositionChanged(this, position_);
    moving_ = false;
}

void TMarker::SetVisible(bool visible) {
    // A repeated request must not draw, since a second XOR would erase a marker that is meant to
    // stay visible.
    if (visible == visible_)
        return;
    // Shown after the flag is set, hidden before it is cleared: the XOR drawing is the same either way.
    if (visible) {
        visible_ = true;
        Show();
    } else {
        Hide();
        visible_ = false;
    }
}

void TMarker::Show() {
    if (!ready_ || !AskForPaintData() || !canvas)
        return;
    TCanvasPen saved = canvas->Pen;
    canvas->Pen = pen;
    Draw();
    canvas->Pen = saved;
}

// Unlike Show, this asks for no new paint data: the line must be drawn exactly where it was last
// drawn to cancel it.
void TMarker::Hide() {
    if (!ready_ || !canvas)
        return;
    TCanvasPen saved = canvas->Pen;
    canvas->Pen = pen;
    Draw();
    canvas->Pen = saved;
}

void TMarker::Paint() {
    if (ready_ && visible_)
        Show();
}

bool TMarker::AskForPaintData() {
    if (!OnPaintData)
        return false;
    OnPaintData(this, canvas, x, y, top, bottom);
    return true;
}

void TMarker::Draw() {
    // x is -1 until the first paint data arrives. Show and Hide apply the same test to the same
    // stored x, so a skipped draw is matched by a skipped erase.
    if (!ready_ || !canvas || x < 0 || x > 32000)
        return;
    if (split) {
        // With top 0, bottom 400 and divisor 4, s is 100: the lower part runs from 400 to 100 in
        // the marker's pen, then after a gap of 5 pixels a line of width 1 runs from 95 to 0. Show
        // and Hide put back the changed pen.
        int s = (bottom - top) / (splitDivisor != 0 ? splitDivisor : 4);
        canvas->MoveTo(x, bottom);
        canvas->LineTo(x, s);
        canvas->Pen.Width = 1;
        canvas->MoveTo(x, s - 5);
        canvas->LineTo(x, top);
    } else {
        canvas->MoveTo(x, top);
        canvas->LineTo(x, bottom);
    }
    if (intersectionFlag && intersection)
        intersection->Draw(canvas, x, y, false);
}

void TMarkersSet::SetMarkersCount(int n) {
    if (n < 0)
        n = 0;
    while (Count() > n)
        markers_.pop_back();
    while (Count() < n) {
        auto m = std::make_unique<TMarker>();
        // Taken before the push, so the index equals the marker's slot. Removal only from the end
        // keeps that true for the rest.
        m->index = Count();
        m->SetReadyForDrawing();
        markers_.push_back(std::move(m));
    }
}

TMarker* TMarkersSet::GetMarker(int i) const {
    return i >= 0 && i < Count() ? markers_[static_cast<size_t>(i)].get() : nullptr;
}

// Neighbours are found by index, not by position, and hidden markers are skipped. An index of -1
// gives the first visible marker.
TMarker* TMarkersSet::GetNextMarker(int i) const {
    for (int k = std::max(i + 1, 0); k < Count(); ++k)
        if (markers_[static_cast<size_t>(k)]->GetVisible())
            return markers_[static_cast<size_t>(k)].get();
    return nullptr;
}

TMarker* TMarkersSet::GetPrevMarker(int i) const {
    for (int k = std::min(i, Count()) - 1; k >= 0; --k)
        if (markers_[static_cast<size_t>(k)]->GetVisible())
            return markers_[static_cast<size_t>(k)].get();
    return nullptr;
}

TMarker* TMarkersSet::FindMarkerAtPosition(int position, int tolerance, int y) const {
    TMarker* best = nullptr;
    for (auto& m : markers_) {
        if (!m->GetVisible())
            continue;
        int32_t p = m->GetPosition();
        if (p < position - tolerance || p > position + tolerance)
            continue;
        // Fresh paint data is needed for the vertical extent. The position test comes first, so
        // the callback runs only for markers near the point.
        if (!m->AskForPaintData() || y < m->top || y > m->bottom)
            continue;
        // The shortest marker wins, so one with a small height can still be picked where it
        // overlaps a full-height one. On a tie the first stays.
        if (!best || m->bottom - m->top < best->bottom - best->top)
            best = m.get();
    }
    return best;
}

void TMarkersSet::SetReadyForDrawing() {
    ready_ = 1;
    for (auto& m : markers_)
        m->SetReadyForDrawing();
}

TMarkersBox::TMarkersBox(QWidget* owner, int count)
    : QWidget(owner), intersection_(std::make_unique<TIntersection>()),
      markers_(std::make_unique<TMarkersSet>(count)) {
    for (int i = 0; i < markers_->Count(); ++i) {
        TMarker* m = markers_->GetMarker(i);
        m->OnPositionChanged = [this](TMarker* mk, int32_t p) { MarkerPositionChanged(mk, p); };
        m->OnPaintData = [this](TMarker* mk, TCanvas*& c, int& x, int& y, int& t, int& b) {
            MarkerNeedPaintData(mk, c, x, y, t, b);
        };
        m->intersection = intersection_.get();
    }
    imageCanvas_.SetImage(&image_);
    // Drawing on the canvas outside Render, such as a marker being moved, schedules a repaint of
    // the widget through this.
    imageCanvas_.OnChanged = [this] { update(); };
}

TMarkersBox::~TMarkersBox() = default;

void TMarkersBox::SetBorderRect(const TRect& r) {
    XBorderMin = r.Left;
    YBorderMin = r.Top;
    XBorderMax = r.Right;
    YBorderMax = r.Bottom;
}

void TMarkersBox::SetValueRect(const TRect& r) {
    SetXValueMin(r.Left);
    SetYValueMin(r.Top);
    SetXValueMax(r.Right);
    SetYValueMax(r.Bottom);
}

void TMarkersBox::SetXValueMin(int32_t v) {
    XValueMin = v;
    // A border outside the values is pulled in to them. Lowering the minimum leaves the border as
    // it is.
    if (XBorderMin < v)
        XBorderMin = v;
    // A shift by zero moves no marker by itself, but sends each one through the clamping and
    // spacing of SetMarkerPosition, which brings it inside the new range.
    ShiftMarkers(0);
}

void TMarkersBox::SetXValueMax(int32_t v) {
    XValueMax = v;
    if (XBorderMax > v)
        XBorderMax = v;
    ShiftMarkers(0);
}

void TMarkersBox::SetYValueMin(int32_t v) {
    YValueMin = v;
    if (YBorderMin < v)
        YBorderMin = v;
}

void TMarkersBox::SetYValueMax(int32_t v) {
    YValueMax = v;
    if (YBorderMax > v)
        YBorderMax = v;
}

void TMarkersBox::SetMarkerPosition(int index, int32_t position, bool honourLock) {
    TMarker* marker = markers_->GetMarker(index);
    if (!marker)
        return;
    if (!locked_ || !honourLock) {
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // requires. With an inverted range every position becomes XValueMin.
        position = std::clamp(position, XValueMin, std::max(XValueMin, XValueMax));
        int w = width();
        // MinMarkersSpace is in pixels and is converted to position units, plus one so that
        // neighbours never share a position. For a border of 0 to 100, a space of 4 and a width of
        // 200 this gives 3, so a marker asked to go to 49 with the next at 50 stops at 47.
        int32_t space =
            w == 0 ? 1 : TruncToInt(static_cast<double>(XBorderMax - XBorderMin) * MinMarkersSpace / w + 1.0);
        if (TMarker* next = markers_->GetNextMarker(index))
            position = std::min(position, next->GetPosition() - space);
        // Applied after the limit of the next marker, so where both cannot hold, the distance to
        // the previous one wins.
        if (TMarker* prev = markers_->GetPrevMarker(index))
            position = std::max(position, prev->GetPosition() + space);
        // The spacing gives way to the trace's ends: a marker off the trace measures nothing.
        position = std::clamp(position, XValueMin, std::max(XValueMin, XValueMax));
        marker->SetPosition(position);
        return;
    }
    int32_t delta = position - marker->GetPosition();
    // The locked move gives all markers, hidden ones too, the same delta, which keeps their
    // distances. Targets are fixed before the first SetPosition, because its callback may run the
    // owner's code. No clamping or spacing is applied on this path.
    std::vector<TMarkerShiftData> plan;
    for (int i = 0; i < markers_->Count(); ++i)
        if (i != index)
            plan.push_back({i, markers_->GetMarker(i)->GetPosition() + delta});
    marker->SetPosition(position);
    for (const auto& s : plan)
        markers_->GetMarker(s.index)->SetPosition(s.position);
}

void TMarkersBox::ShiftMarker(int index, int delta, bool honourLock) {
    if (TMarker* m = markers_->GetMarker(index))
        SetMarkerPosition(index, m->GetPosition() + delta, honourLock);
}

void TMarkersBox::ShiftMarkers(int delta) {
    if (delta != 0) {
        // Starting from the last marker makes room for a shift to the right. With a spacing of 1,
        // markers at 10 and 12 shifted by 5 go to 17 and then 15; in the other order the first
        // would stop at 11.
        for (int i = markers_->Count() - 1; i >= 0; --i)
            ShiftMarker(i, delta, false);
    } else {
        for (int i = 0; i < markers_->Count(); ++i)
            ShiftMarker(i, 0, false);
    }
}

void TMarkersBox::SetReadyForDrawing() {
    ready_ = true;
    markers_->SetReadyForDrawing();
}

void TMarkersBox::MarkerPositionChanged(TMarker* marker, int32_t position) {
    // Moves made before SetReadyForDrawing, such as those while the ranges are being set up, are
    // not reported to the owner.
    if (ready_ && OnMarkerPositionChanged)
        OnMarkerPositionChanged(marker, position);
}

void TMarkersBox::MarkerNeedPaintData(TMarker* marker, TCanvas*& canvas, int& x, int& y, int& top,
                                      int& bottom) {
    canvas = Canvas();
    int w = width();
    int h = height();
    int32_t xs = XBorderMax - XBorderMin;
    // Scales the border range to the width: position 25 in a border of 0 to 100 on 200 pixels
    // gives x 50. An empty range gives 1 instead of dividing by zero.
    x = xs == 0 ? 1 : TruncToInt(static_cast<double>(w) * (marker->GetPosition() - XBorderMin) / xs);
    if (OnNeedValueForPosition) {
        int v = OnNeedValueForPosition(marker->GetPosition());
        int32_t ys = YBorderMax - YBorderMin;
        y = ys == 0 ? 1 : TruncToInt(static_cast<double>(h) * (v - YBorderMin) / ys);
    } else {
        y = h / 3;
    }
    // A marker with a height is centred on the trace's y, and halves are whole pixels, so a height
    // of 5 reaches 2 each way. Height 0 means the full widget.
    if (marker->height != 0) {
        top = y - marker->height / 2;
        bottom = y + marker->height / 2;
    } else {
        top = 0;
        bottom = h;
    }
}

int32_t TMarkersBox::ClickPosition(int px) const {
    int w = width();
    // The 1.0 here and the -0.5 below add half a unit in all, so truncation rounds to the nearest
    // position. With a border of 0 to 100 on 200 pixels, column 51 is 25.5 units and gives 26.
    double offset = w == 0 ? 1.0 : static_cast<double>(XBorderMax - XBorderMin) * px / w + 1.0;
    return TruncToInt(offset + XBorderMin - 0.5);
}

int TMarkersBox::Tolerance() const {
    int w = width();
    // Three pixels expressed in position units, plus one so that the reach stays at least one unit
    // when a pixel covers only a fraction of it.
    return w == 0 ? 1 : TruncToInt(static_cast<double>(XBorderMax - XBorderMin) * 3 / w + 1.0);
}

void TMarkersBox::MouseCaptureControl(bool capture, Qt::CursorShape cursor) {
    // Qt routes the moves of a pressed button to the pressed widget already; the grab covers presses
    // that arrive through the owner.
    if (capture && isVisible())
        grabMouse();
    else if (!capture && QWidget::mouseGrabber() == this)
        releaseMouse();
    setCursor(cursor);
}

void TMarkersBox::MouseDown(TMouseButton button, TShiftState shift, int X, int Y) {
    if (!ready_)
        return;
    if (button == TMouseButton::mbLeft && !(shift & (ssShift | ssAlt | ssCtrl))) {
        TMarker* m = markers_->FindMarkerAtPosition(ClickPosition(X), Tolerance(), Y);
        if (m) {
            dragIndex_ = m->index;
            // The lock is saved because grabbing a split marker below its division locks all
            // markers for this drag only, so they move together. MouseUp restores it. A press that
            // catches a marker is not passed to OnMouseDown.
            savedLock_ = locked_;
            int divisor = m->splitDivisor != 0 ? m->splitDivisor : 4;
            if (m->split && Y > height() / divisor)
                locked_ = true;
            dragging_ = true;
            MouseCaptureControl(true, Qt::SplitHCursor);
            return;
        }
    }
    if (OnMouseDown)
        OnMouseDown(button, shift, X, Y);
}

void TMarkersBox::MouseMove(TShiftState shift, int X, int Y) {
    if (!ready_)
        return;
    // The marker moves before OnMouseMove is called, so the owner's handler already sees the new
    // position.
    if (dragging_)
        SetMarkerPosition(dragIndex_, ClickPosition(X), true);
    else
        setCursor(markers_->FindMarkerAtPosition(ClickPosition(X), Tolerance(), Y) ? Qt::SplitHCursor
                                                                                   : Qt::ArrowCursor);
    if (OnMouseMove)
        OnMouseMove(shift, X, Y);
}

void TMarkersBox::MouseUp(TMouseButton button, TShiftState shift, int X, int Y) {
    if (!ready_)
        return;
    if (button == TMouseButton::mbLeft && dragging_ && !(shift & (ssShift | ssAlt | ssCtrl))) {
        locked_ = savedLock_;
        dragging_ = false;
        MouseCaptureControl(false, Qt::ArrowCursor);
        return;
    }
    if (OnMouseUp)
        OnMouseUp(button, shift, X, Y);
}

void TMarkersBox::DblClick() {
    if (OnDblClick)
        OnDblClick();
}

void TMarkersBox::EnsureImage() {
    QSize s = size();
    // An empty size would give a null image that cannot be painted on, so one pixel is the
    // minimum.
    if (s.isEmpty())
        s = QSize(1, 1);
    if (image_.size() != s) {
        image_ = QImage(s, QImage::Format_RGB32);
        // A new QImage has undefined contents and must be rendered before it is shown.
        dirty_ = true;
    }
}

void TMarkersBox::Invalidate() {
    dirty_ = true;
    update();
}

void TMarkersBox::Render() {
    EnsureImage();
    // The change callback is set aside while drawing. It calls update(), and from within
    // paintEvent that would schedule another paint for each render.
    auto onChanged = std::move(imageCanvas_.OnChanged);
    imageCanvas_.OnChanged = nullptr;
    image_.fill(QColor(GetRValue(Color), GetGValue(Color), GetBValue(Color)));
    if (ready_) {
        imageCanvas_.BeginBatch();
        if (OnPaint)
            OnPaint(this);
        // Markers come last because XOR depends on the pixels below. The fill has removed their
        // old lines, so each visible one is drawn exactly once.
        for (int i = 0; i < markers_->Count(); ++i)
            markers_->GetMarker(i)->Paint();
        imageCanvas_.EndBatch();
    }
    imageCanvas_.OnChanged = std::move(onChanged);
    dirty_ = false;
}

void TMarkersBox::paintEvent(QPaintEvent*) {
    EnsureImage();
    // Marker moves are already in the image, so most repaints after a drag step only copy it.
    if (dirty_)
        Render();
    QPainter p(this);
    p.drawImage(0, 0, image_);
}

void TMarkersBox::resizeEvent(QResizeEvent*) {
    dirty_ = true;
}

namespace {
TShiftState ShiftOf(const QMouseEvent* e) {
    return ShiftStateOf(e->modifiers(), e->buttons());
}
TMouseButton ButtonOf(const QMouseEvent* e) {
    switch (e->button()) {
    case Qt::RightButton:
        return TMouseButton::mbRight;
    case Qt::MiddleButton:
        return TMouseButton::mbMiddle;
    default:
        return TMouseButton::mbLeft;
    }
}
} // namespace

void TMarkersBox::mousePressEvent(QMouseEvent* e) {
    QPoint p = e->position().toPoint();
    MouseDown(ButtonOf(e), ShiftOf(e), p.x(), p.y());
}
void TMarkersBox::mouseMoveEvent(QMouseEvent* e) {
    QPoint p = e->position().toPoint();
    MouseMove(ShiftOf(e), p.x(), p.y());
}
void TMarkersBox::mouseReleaseEvent(QMouseEvent* e) {
    QPoint p = e->position().toPoint();
    MouseUp(ButtonOf(e), ShiftOf(e), p.x(), p.y());
}
void TMarkersBox::mouseDoubleClickEvent(QMouseEvent*) {
    DblClick();
}
