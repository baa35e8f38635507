/*
 * Runs a scrollable, zoomable display of a two-axis range with five markers, fitted lines, a grid,
 * event marks and a rubber band. The markers box holds the limits and visible borders of both
 * axes; a view change takes a copy of an axis, computes on it, stores the borders back and lets
 * AdjustBordersX or AdjustBordersY correct them and update the bars. Mouse events come in through
 * callbacks of the markers box, keys through an application-wide event filter that serves one
 * display at a time. Fitted lines are drawn in XOR, so a second identical stroke removes the
 * first: code that moves a line must erase it with the old data before storing the new. Mouse
 * input, zooming and painting do nothing until SetReadyForDrawing has been given a nonzero value.
 */
#include "desktop/refbox/refbox.h"
#include "platform/ui/qt_input.h"

#include "desktop/painters/pixel_math.h"

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QScrollBar>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

// A canvas that draws nothing: regime changes made while the display is being rendered must not
// leave XOR traces in a picture the render is about to draw afresh.
class TNullCanvas : public TCanvas {
public:
    void LineTo(int32_t x, int32_t y) override { MoveTo(x, y); }
    void Polyline(const TPoint*, int32_t) override {}
    void FillRect(const TRect&) override {}
    void Rectangle(const TRect&) override {}
    void Ellipse(const TRect&) override {}
    void DrawFocusRect(const TRect&) override {}
    void TextOut(int32_t, int32_t, const char*, TTextAlign) override {}
    TPoint TextExtent(const char*) override { return {}; }
    void SetClipRect(const TRect&) override {}
    void ClearClip() override {}
};

// The one display that takes the arrow keys; focus moves and explicit DoEnter/DoExit change it.
TRefBox* gKeyboardOwner = nullptr;

// Used both to keep arrows away from shortcuts and to choose the keys ProcessMessage acts on; the
// two uses have to agree, or a key would be taken from the shortcuts and then ignored.
bool IsArrow(int key) {
    return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
}

// Sees the key events of the whole application and hands them to the display holding the keyboard.
// Only the first receiver of an event counts, so a key that travels up the parent chain is seen once.
class TKeyboardHook : public QObject {
public:
    // Turns a Qt key event into a TKeyMessage for the display that owns the keyboard. Returning
    // true ends the delivery of the event, so the focused widget does not see it; with no owner
    // everything passes through untouched.
    bool eventFilter(QObject* obj, QEvent* ev) override {
        TRefBox* box = gKeyboardOwner;
        if (!box)
            return false;
        const QEvent::Type t = ev->type();
        if (t != QEvent::KeyPress && t != QEvent::KeyRelease && t != QEvent::ShortcutOverride)
            return false;
        // Qt can show an application filter the same key several times, for the window object, the
        // focused widget and then its parents. Without this test one press could move a marker
        // more than once.
        if (obj != QApplication::focusWidget() && obj != box)
            return false;
        auto* ke = static_cast<QKeyEvent*>(ev);
        if (t == QEvent::ShortcutOverride) {
            // Arrows belong to the markers while the display has the keyboard, not to shortcuts.
            if (!IsArrow(ke->key()))
                return false;
            // Accepting a ShortcutOverride tells Qt to deliver the key as an ordinary KeyPress
            // instead of triggering a shortcut; that press then comes through this filter again
            // and moves the marker.
            ke->accept();
            return true;
        }
        TKeyMessage msg;
        // Alt selects the Sys kinds, but ProcessMessage treats both kinds of press alike and reads
        // Alt from msg.shift, so the shift state must be filled in as well.
        const bool alt = ke->modifiers() & Qt::AltModifier;
        if (t == QEvent::KeyPress)
            msg.kind = alt ? TKeyMessageKind::SysKeyDown : TKeyMessageKind::KeyDown;
        else
            msg.kind = alt ? TKeyMessageKind::SysKeyUp : TKeyMessageKind::KeyUp;
        msg.key = ke->key();
        msg.shift = ShiftStateOf(ke->modifiers());
        msg.autoRepeat = ke->isAutoRepeat();
        bool handled = false;
        box->ProcessMessage(msg, handled);
        // Only a handled press is swallowed. Releases go on to the focused widget, whatever the
        // display did with them.
        return handled && t == QEvent::KeyPress;
    }
};

// Two borders summed in 64 bits, back to a border.
int32_t Saturated32(int64_t v) {
    // The clamp keeps a border at the end of the range instead of wrapping: 2147483647 + 10 gives
    // 2147483647, not a negative number.
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Installed on the running application the first time a display takes the keyboard there.
void InstallHook() {
    static TKeyboardHook* hook = nullptr;
    static QCoreApplication* installedOn = nullptr;
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application there is nothing to install on, and the next DoEnter tries again. For
    // the application already served, a second filter would process each key twice.
    if (!app || app == installedOn)
        return;
    hook = new TKeyboardHook;
    // The application becomes the owner of the hook and deletes it together with itself.
    hook->setParent(app);
    app->installEventFilter(hook);
    installedOn = app;
}

} // namespace

// Builds the child widgets and connects their callbacks to the methods below. The two handler
// members are given functions that pass an assigned handler on to the event bar or the markers
// box; the null checks in them cover the time before those children exist.
TRefBox::TRefBox(QWidget* parent)
    : QWidget(parent), OnEventMarkSelected([this](const TEventMarkSelected& fn) {
          if (eventBar_)
              eventBar_->OnEventMarkSelected = fn;
      }),
      OnNeedValueForPosition([this](const TNeedValueForPosition& fn) {
          if (markersBox_)
              markersBox_->OnNeedValueForPosition = fn;
      }) {
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);

    vScroll_ = new QScrollBar(Qt::Vertical, this);
    bottomPanel_ = new QFrame(this);
    cornerPanel_ = new QFrame(bottomPanel_);
    hScroll_ = new QScrollBar(Qt::Horizontal, bottomPanel_);
    // The ranges set here are provisional: SyncScrollBars at the end of the constructor replaces
    // them with those of hBar_ and vBar_. The bars take no focus, so a click on one leaves the
    // keyboard with the display.
    for (QScrollBar* bar : {vScroll_, hScroll_}) {
        bar->setRange(0, 1000);
        bar->setPageStep(10);
        bar->setFocusPolicy(Qt::NoFocus);
        connect(bar, &QScrollBar::valueChanged, this, [this, bar](int) {
            if (!syncingBars_)
                ScrollBarScrolled(bar);
        });
    }

    // Created before the event bar and the rubber band, which are both constructed with it, and
    // before SetColor, which writes to it.
    markersBox_ = new TMarkersBox(this, MarkersCount);
    markersBox_->OnMarkerPositionChanged = [this](TMarker* m, int32_t p) { MarkerPositionChanged(m, p); };
    markersBox_->OnMouseDown = [this](TMouseButton b, TShiftState s, int x, int y) {
        DoMouseDown(markersBox_, b, s, x, y);
    };
    markersBox_->OnMouseMove = [this](TShiftState s, int x, int y) { DoMouseMove(s, x, y); };
    markersBox_->OnMouseUp = [this](TMouseButton b, TShiftState s, int x, int y) {
        DoMouseUp(markersBox_, b, s, x, y);
    };
    markersBox_->OnDblClick = [this] { DoMouseDblClick(); };
    markersBox_->OnPaint = [this](QObject* sender) { DoPaint(sender); };

    for (TGridLines* lines : {&grid_.HorLines, &grid_.VertLines}) {
        lines->DrawBorder = false;
        lines->FixedInterval = false;
        lines->LinesCount = 9;
        lines->MarksCount = 49;
        lines->MarksSize = 1;
        lines->Visible = true;
    }
    grid_.HorLines.Pen.Style = TPenStyle::psDot;
    grid_.VertLines.Pen.Style = TPenStyle::psDash;

    eventBar_ = std::make_unique<TRefEventBar>(markersBox_);
    rubberBand_ = std::make_unique<TRubberBand>(markersBox_, markersBox_->Canvas());
    rubberBand_->OnRubberBand = [this](int xf, int xt, int yf, int yt) { RubberBandZoom(xf, xt, yf, yt); };

    lines_[2].Kind = 5;

    // The fixed look of the five markers; the regimes decide which are shown.
    GetMarker(1)->SetPosition(22);
    GetMarker(3)->SetPosition(42);
    for (int i : {0, 4}) {
        GetMarker(i)->height = 40;
        GetMarker(i)->pen.Width = 2;
    }
    GetMarker(2)->pen.Width = 2;
    GetMarker(2)->split = true;

    SetColor(clSilver);
    SyncScrollBars();
}

TRefBox::~TRefBox() {
    // Gives up the keyboard first; otherwise gKeyboardOwner would go on pointing at the destroyed
    // display and the hook would send it the next key.
    DoExit();
    // The markers box is a child widget and goes with the panel; its callbacks must not reach back
    // into a half-destroyed display.
    markersBox_->OnMarkerPositionChanged = nullptr;
    markersBox_->OnPaint = nullptr;
    OnPaintLabels = nullptr;
    markersBox_->OnMouseDown = nullptr;
    markersBox_->OnMouseMove = nullptr;
    markersBox_->OnMouseUp = nullptr;
    markersBox_->OnDblClick = nullptr;
}

// ---- properties -----------------------------------------------------------------------------------

int32_t TRefBox::XBorderMin() const {
    // Borders are the visible part of an axis, values the whole range it can show. Both are kept
    // in the markers box alone, so there is no second copy to hold in step.
    return markersBox_->XBorderMin;
}
int32_t TRefBox::XBorderMax() const {
    return markersBox_->XBorderMax;
}
int32_t TRefBox::YBorderMin() const {
    return markersBox_->YBorderMin;
}
int32_t TRefBox::YBorderMax() const {
    return markersBox_->YBorderMax;
}
int32_t TRefBox::XValueMin() const {
    return markersBox_->XValueMin;
}
int32_t TRefBox::XValueMax() const {
    return markersBox_->XValueMax;
}
int32_t TRefBox::YValueMin() const {
    return markersBox_->YValueMin;
}
int32_t TRefBox::YValueMax() const {
    return markersBox_->YValueMax;
}
void TRefBox::SetXBorderMin(int32_t v) {
    markersBox_->SetXBorderMin(v);
}
void TRefBox::SetXBorderMax(int32_t v) {
    markersBox_->SetXBorderMax(v);
}
void TRefBox::SetYBorderMin(int32_t v) {
    markersBox_->SetYBorderMin(v);
}
void TRefBox::SetYBorderMax(int32_t v) {
    markersBox_->SetYBorderMax(v);
}
void TRefBox::SetXValueMin(int32_t v) {
    markersBox_->SetXValueMin(v);
}
void TRefBox::SetXValueMax(int32_t v) {
    markersBox_->SetXValueMax(v);
}
void TRefBox::SetYValueMin(int32_t v) {
    markersBox_->SetYValueMin(v);
}
void TRefBox::SetYValueMax(int32_t v) {
    markersBox_->SetYValueMax(v);
}

int TRefBox::MinMarkersSpace() const {
    return markersBox_->MinMarkersSpace;
}
void TRefBox::SetMinMarkersSpace(int v) {
    markersBox_->MinMarkersSpace = v;
}

void TRefBox::SetColor(TColor c) {
    // The marker and line pens are XORed with color_ in UpdateMarkersColors and are not recomputed
    // here. After a change of background, their visible colours are right again only once that
    // method has run.
    color_ = c;
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(GetRValue(c), GetGValue(c), GetBValue(c)));
    setPalette(pal);
    // The markers box shows the panel through it.
    markersBox_->Color = c;
    markersBox_->Invalidate();
}

void TRefBox::SetGrid(const TGrid& grid) {
    grid_.Assign(grid);
}

void TRefBox::SetEventBar(const TRefEventBar& bar) {
    eventBar_->Assign(bar);
    // The display has its own member for this handler; it takes over what the event bar holds
    // after Assign, so that the two do not differ.
    OnEventMarkSelected.Adopt(eventBar_->OnEventMarkSelected);
}

void TRefBox::SetRubberBand(const TRubberBand& band) {
    // Only the settings: the band keeps drawing on this display and zooming it.
    rubberBand_->Enabled = band.Enabled;
    rubberBand_->BandWidth = band.BandWidth;
}

TMarker* TRefBox::GetMarker(int i) const {
    return markersBox_->GetMarker(i);
}

TApproxLine* TRefBox::GetApproxLine(int i) {
    // An index outside the array gives null, which DrawApproxLine accepts and ignores.
    return i >= 0 && i < static_cast<int>(lines_.size()) ? &lines_[static_cast<size_t>(i)] : nullptr;
}

TCanvas* TRefBox::Canvas() const {
    return markersBox_->Canvas();
}
int TRefBox::ClientWidth() const {
    // Brings the children up to the current size first. Qt may hold back the resize event of a
    // widget that is not shown yet, and pixel conversions would then use an outdated width.
    ArrangeChildren();
    return markersBox_->width();
}
int TRefBox::ClientHeight() const {
    ArrangeChildren();
    return markersBox_->height();
}

double TRefBox::PixelOfX(int32_t position) const {
    // The result keeps its fraction; the drawing code truncates it only when it makes a point for
    // the canvas.
    return PixelOfValue(position, XBorderMin(), XAxis().Span(), ClientWidth());
}
double TRefBox::PixelOfY(int32_t value) const {
    return PixelOfValue(value, YBorderMin(), YAxis().Span(), ClientHeight());
}
double TRefBox::XOffsetOfPixels(double d) const {
    // Converts a distance, not a place, so the border plays no part here; PositionOfPixelX needs
    // it because it returns a position on the axis.
    return OffsetOfPixels(d, XAxis().Span(), ClientWidth());
}
double TRefBox::YOffsetOfPixels(double d) const {
    return OffsetOfPixels(d, YAxis().Span(), ClientHeight());
}
int32_t TRefBox::PositionOfPixelX(int px) const {
    return PositionOfClick(px, XBorderMin(), XAxis().Span(), ClientWidth());
}
int32_t TRefBox::ValueOfPixelY(int py) const {
    return PositionOfClick(py, YBorderMin(), YAxis().Span(), ClientHeight());
}

TAxisRange TRefBox::XAxis() const {
    // Returns a copy. Changes made to it have no effect on the view until SetXAxisBorders stores
    // them.
    return {markersBox_->XValueMin, markersBox_->XValueMax, markersBox_->XBorderMin, markersBox_->XBorderMax};
}
TAxisRange TRefBox::YAxis() const {
    return {markersBox_->YValueMin, markersBox_->YValueMax, markersBox_->YBorderMin, markersBox_->YBorderMax};
}
void TRefBox::SetXAxisBorders(const TAxisRange& a) {
    // Writes both fields directly and redraws nothing: Zoom, SetViewCenter and the other view
    // changes repaint once at their end, when both axes are settled. Only the borders are taken
    // from the range, not its limits.
    markersBox_->XBorderMin = a.BorderMin;
    markersBox_->XBorderMax = a.BorderMax;
}
void TRefBox::SetYAxisBorders(const TAxisRange& a) {
    markersBox_->YBorderMin = a.BorderMin;
    markersBox_->YBorderMax = a.BorderMax;
}

int32_t TRefBox::Pos(int marker) const {
    // The marker is used without a null check, so the index must be from 0 to 4. ShiftMarker,
    // which gets its index from outside, tests it before calling this.
    return GetMarker(marker)->GetPosition();
}

// ---- layout ---------------------------------------------------------------------------------------

void TRefBox::resizeEvent(QResizeEvent*) {
    ArrangeChildren();
}

void TRefBox::ArrangeChildren() const {
    // Does its work once per size, which keeps it cheap enough for ClientWidth and ClientHeight to
    // call it on each conversion.
    if (arranged_ == size())
        return;
    // Recorded before the children are moved, so that a request for the client size made during
    // the moves returns here at once instead of arranging again.
    arranged_ = size();
    const int s = ScrollBarSize;
    const int w = width(), h = height();
    // The markers box gets what the bars leave over: with a ScrollBarSize of 16, a display of 300
    // by 200 leaves 284 by 184. A display smaller than the bars gives 0, not a negative size.
    const int innerW = std::max(w - s, 0), innerH = std::max(h - s, 0);
    vScroll_->setGeometry(innerW, 0, s, innerH);
    bottomPanel_->setGeometry(0, innerH, w, s);
    // The horizontal bar and the corner are children of the bottom panel, so their coordinates
    // start at the panel's own corner, not at the display's.
    hScroll_->setGeometry(0, 0, innerW, s);
    cornerPanel_->setGeometry(innerW, 0, s, s);
    markersBox_->setGeometry(0, 0, innerW, innerH);
}

void TRefBox::SyncScrollBars() {
    // Setting a range or a value makes Qt emit valueChanged. The flag keeps these changes from
    // coming back through ScrollBarScrolled as if the user had moved the bar.
    syncingBars_ = true;
    // A bar description may run backwards, while Qt wants the lower end first: Min 100 and Max 0
    // become the range 0 to 100.
    hScroll_->setRange(std::min(hBar_.Min, hBar_.Max), std::max(hBar_.Min, hBar_.Max));
    hScroll_->setValue(hBar_.Position);
    vScroll_->setRange(std::min(vBar_.Min, vBar_.Max), std::max(vBar_.Min, vBar_.Max));
    vScroll_->setValue(vBar_.Position);
    syncingBars_ = false;
}

void TRefBox::ScrollBarScrolled(QScrollBar* bar) {
    ScrollTo(bar->value(), bar == hScroll_, true);
}

// ---- view ranges ----------------------------------------------------------------------------------

void TRefBox::SetMinMaxValues(int32_t xMin, int32_t xMax, int32_t yMin, int32_t yMax) {
    // Makes the whole new range visible by setting the borders equal to the limits, then adjusts
    // both axes, which also refreshes the scroll bars. ViewAreaChanged is not called here, so a
    // caller that depends on that event has to act itself.
    ArrangeChildren();
    SetXValueMin(xMin);
    SetXValueMax(xMax);
    SetYValueMin(yMin);
    SetYValueMax(yMax);
    SetXBorderMin(xMin);
    SetXBorderMax(xMax);
    SetYBorderMin(yMin);
    SetYBorderMax(yMax);
    AdjustBordersX();
    AdjustBordersY();
}

void TRefBox::SetReadyForDrawing(int ready) {
    // Opens or, with 0, closes the gate that the mouse, zoom and paint methods test. It also
    // resets the colours to the defaults, so a caller with its own colours must pass them to
    // UpdateMarkersColors after this call, not before.
    ArrangeChildren();
    ready_ = ready;
    markersBox_->SetReadyForDrawing();
    UpdateMarkersColors(0, nullptr);
}

void TRefBox::AdjustBordersX() {
    // Corrects the stored borders against the limits and the largest zoom. The callers store their
    // raw result first and leave the correction to this method.
    TAxisRange a = XAxis();
    const TAdjustResult r = AdjustBorders(a, hBar_, MaxZoomScaleX, TAxisKind::Horizontal, ExtRegime);
    SetXAxisBorders(a);
    SyncScrollBars();
    // Remembers the trace level at the centre of the view; ScrollTo hands it to VerticalFollowUp
    // as the level to start from. While the whole range is in view the old level is kept.
    if (!r.wholeRange && OnNeedValueForPosition)
        centreValue_ = OnNeedValueForPosition(r.centre);
}

void TRefBox::AdjustBordersY() {
    TAxisRange a = YAxis();
    AdjustBorders(a, vBar_, MaxZoomScaleY, TAxisKind::Vertical, ExtRegime);
    SetYAxisBorders(a);
    SyncScrollBars();
}

// Corrects the caller's min and max in place and leaves the view alone. The leading :: in the call
// is needed: without it the name would be looked up among the members of this class and the free
// function would not be found.
void TRefBox::CheckBorders(int32_t& min, int32_t& max, int32_t centre, int32_t valueMin, int32_t valueMax,
                           double maxZoom) const {
    ::CheckBorders(min, max, centre, valueMin, valueMax, maxZoom, ExtRegime);
}

void TRefBox::CheckBordersX(int32_t& min, int32_t& max, int32_t centre) const {
    CheckBorders(min, max, centre, XValueMin(), XValueMax(), MaxZoomScaleX);
}

void TRefBox::CheckBordersY(int32_t& min, int32_t& max, int32_t centre) const {
    CheckBorders(min, max, centre, YValueMin(), YValueMax(), MaxZoomScaleY);
}

// Works on the caller's min and max only; nothing changes on screen until the caller stores them.
// The small and large scales are set separately for the two axes.
void TRefBox::ZoomCalc(bool horizontal, int32_t& min, int32_t& max, double scrollFraction,
                       TZoomCommand cmd) const {
    const TZoomScales scales = horizontal ? TZoomScales{ZoomScaleSmallHorz, ZoomScaleLargeHorz}
                                          : TZoomScales{ZoomScaleSmallVert, ZoomScaleLargeVert};
    ::ZoomCalc(min, max, scrollFraction, cmd, scales, ZoomMode);
}

void TRefBox::Zoom(TZoomCommand x, TZoomCommand y) {
    if (!ready_)
        return;
    // Treats one axis with its own command. The range tests rely on zcInSmall to zcOutLarge
    // standing together in the enumeration; a command outside them, other than zcAll, leaves the
    // borders as they are, but they still go through the adjustment.
    auto one = [this](bool horizontal, TZoomCommand cmd) {
        TAxisRange a = horizontal ? XAxis() : YAxis();
        if (cmd == zcAll) {
            a.BorderMin = a.ValueMin;
            a.BorderMax = a.ValueMax;
        } else if (cmd >= zcInSmall && cmd <= zcOutLarge && !horizontal && OnNeedValueForPosition) {
            // The levels are zoomed about the trace, so that it stays in view: about its level at the
            // marker shown in the view, else at the view's centre.
            const int32_t level = OnNeedValueForPosition(LevelZoomPosition());
            // Moves the vertical view, at its present height, around the level before zooming
            // about its middle: level 500 and span 200 give 400 to 600. The upper border is
            // derived from the lower one, so an odd span keeps its size: 201 gives 400 to 601.
            const int64_t span = a.Span();
            a.BorderMin = Saturated32(int64_t(level) - span / 2);
            a.BorderMax = Saturated32(int64_t(a.BorderMin) + span);
            ::ZoomCalc(a.BorderMin, a.BorderMax, 0.5, cmd,
                       TZoomScales{ZoomScaleSmallVert, ZoomScaleLargeVert}, zmCenter);
        } else if (cmd >= zcInSmall && cmd <= zcOutLarge) {
            // Horizontal zooms, and vertical ones without a trace handler, follow ZoomMode and the
            // position of the scroll bar, whereas the branch above fixes the centre.
            ZoomCalc(horizontal, a.BorderMin, a.BorderMax, ScrollFraction(horizontal ? hBar_ : vBar_), cmd);
        }
        if (horizontal) {
            SetXAxisBorders(a);
            AdjustBordersX();
        } else {
            SetYAxisBorders(a);
            AdjustBordersY();
        }
    };
    // Horizontal comes first, because the vertical zoom looks for its level with
    // LevelZoomPosition, which reads the new horizontal borders.
    one(true, x);
    one(false, y);
    ViewAreaChanged();
    Repaint();
}

int32_t TRefBox::LevelZoomPosition() const {
    // The first marker that qualifies wins, in the order 2, 1, 3. In a view from 0 to 1000 with
    // marker 2 hidden, marker 1 at 0 and marker 3 at 400 the result is 400; with no marker inside
    // the view it is the middle, 500.
    for (int i : {2, 1, 3}) {
        const TMarker* m = GetMarker(i);
        // A marker left at an edge (where new windows put them) shows no place the user chose.
        if (m && m->GetVisible() && m->GetPosition() > XBorderMin() && m->GetPosition() < XBorderMax())
            return m->GetPosition();
    }
    return Saturated32((int64_t(XBorderMin()) + XBorderMax()) / 2);
}

bool TRefBox::CanDoZoom(TZoomCommand x, TZoomCommand y) {
    // One axis that can follow its command is enough for true. OnZoom is raised on each query,
    // whatever the answer, so its handler must not call CanDoZoom again or the two would recurse.
    const bool can = CanZoomAxis(XAxis(), x, MaxZoomScaleX) || CanZoomAxis(YAxis(), y, MaxZoomScaleY);
    if (OnZoom)
        OnZoom(this);
    return can;
}

void TRefBox::SetViewCenter(double x, double y) {
    const int32_t oldX = XBorderMin(), oldY = YBorderMin();
    TAxisRange a = XAxis();
    CenterAxis(a, x);
    SetXAxisBorders(a);
    AdjustBordersX();
    TAxisRange b = YAxis();
    CenterAxis(b, y);
    SetYAxisBorders(b);
    AdjustBordersY();
    // Compared after the adjustment: a centre that the limits push back to the present view causes
    // neither an event nor a repaint.
    if (XBorderMin() == oldX && YBorderMin() == oldY)
        return;
    ViewAreaChanged();
    Repaint();
}

void TRefBox::ScrollTo(int position, bool horizontal, bool redraw) {
    if (horizontal) {
        TAxisRange a = XAxis();
        const int32_t oldMin = a.BorderMin;
        const bool moved = ScrollAxisTo(a, hBar_, position, TAxisKind::Horizontal);
        // Done before the test for movement, so that the bar widget returns to the accepted
        // position even when the view stays where it is.
        SyncScrollBars();
        if (!moved)
            return;
        SetXAxisBorders(a);
        // With AutoScrollV a horizontal scroll also moves the vertical view after the trace.
        // VerticalFollowUp gets the direction of the scroll and the remembered centre level and
        // changes the copy y, which is then stored.
        if (OnNeedValueForPosition && AutoScrollV) {
            TAxisRange y = YAxis();
            VerticalFollowUp(a, y, a.BorderMin > oldMin, centreValue_, OnNeedValueForPosition.Get());
            SetYAxisBorders(y);
            // The vertical bar follows the view it now shows.
            vBar_.Position = ScrollBarPosition(y, vBar_, TAxisKind::Vertical);
            SyncScrollBars();
        }
    } else {
        TAxisRange a = YAxis();
        const bool moved = ScrollAxisTo(a, vBar_, position, TAxisKind::Vertical);
        SyncScrollBars();
        if (!moved)
            return;
        SetYAxisBorders(a);
    }
    // Without redraw the borders and bars have changed but the picture has not; the caller must
    // repaint. OnScrolled is raised in either case, though not when the view did not move, since
    // that path has returned above.
    if (redraw) {
        ViewAreaChanged();
        Repaint();
    }
    if (OnScrolled && ready_)
        OnScrolled(this);
}

void TRefBox::ScrollBy(int delta, bool horizontal, bool redraw) {
    const TScrollBarRange& bar = horizontal ? hBar_ : vBar_;
    // Added in 64 bits and clamped, so a large delta stops at the end of the int range instead of
    // turning into a jump to the opposite side.
    ScrollTo(static_cast<int>(std::clamp<int64_t>(int64_t(bar.Position) + delta, INT32_MIN, INT32_MAX)),
             horizontal, redraw);
}

void TRefBox::ViewAreaOffset(int dx, int dy) {
    // Shifts both axes by distances in pixels. The client size is needed to turn these into axis
    // units, so the same drag covers more of the range in a wide view than in a zoomed one.
    TAxisRange a = XAxis();
    OffsetAxis(a, dx, ClientWidth(), MaxZoomScaleX, ExtRegime);
    SetXAxisBorders(a);
    AdjustBordersX();
    TAxisRange b = YAxis();
    OffsetAxis(b, dy, ClientHeight(), MaxZoomScaleY, ExtRegime);
    SetYAxisBorders(b);
    AdjustBordersY();
    ViewAreaChanged();
    Repaint();
}

void TRefBox::RubberBandZoom(int xFrom, int xTo, int yFrom, int yTo) {
    // The band's corners are pixels of the view as it still stands, so each axis is computed from
    // its present borders before the new ones are stored. Both axes are finished before the single
    // event and repaint.
    TAxisRange a = XAxis();
    RubberBandAxis(a, xFrom, xTo, ClientWidth(), MaxZoomScaleX, ExtRegime);
    SetXAxisBorders(a);
    AdjustBordersX();
    TAxisRange b = YAxis();
    RubberBandAxis(b, yFrom, yTo, ClientHeight(), MaxZoomScaleY, ExtRegime);
    SetYAxisBorders(b);
    AdjustBordersY();
    ViewAreaChanged();
    Repaint();
}

void TRefBox::ViewAreaChanged() {
    // Silent until the display is ready, so ranges can be set up beforehand without raising
    // events.
    if (ready_ && OnViewAreaChanged)
        OnViewAreaChanged(XBorderMin(), XBorderMax(), XValueMin(), XValueMax(), YBorderMin(), YBorderMax(),
                          YValueMin(), YValueMax());
}

void TRefBox::Repaint() {
    // Only asks for a new picture; the drawing itself comes back later through the OnPaint
    // callback of the markers box into DoPaint.
    markersBox_->Invalidate();
}

// ---- mouse ----------------------------------------------------------------------------------------

void TRefBox::DoMouseDown(QObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (!ready_)
        return;
    // Starts a new gesture: downPoint_ stays fixed as the reference for telling a tap from a drag,
    // while panPoint_ moves along with a pan.
    moved_ = false;
    downPoint_ = panPoint_ = TPoint(X, Y);
    // The handler runs before the display reacts, so it still finds the markers at their old
    // places. For a release the order is reversed.
    if (OnMouseDown)
        OnMouseDown(Sender, Button, Shift, X, Y);
    const bool touch = ExtRegime == erTouchScr;
    // On a touch screen a plain press acts as if Alt were held, so no marker is placed yet; that
    // waits for the release in TouchTap. The event bar is asked first, and only a press that hits
    // none of its marks starts a rubber band.
    if (Button == TMouseButton::mbLeft && ((Shift & ssAlt) || touch)) {
        eventBarHit_ = eventBar_->DoMouseDown(Button, X, Y);
        if (!eventBarHit_)
            rubberBand_->MouseDown(Button, Shift, X, Y);
        return;
    }
    if (Button == TMouseButton::mbRight && ((Shift & ssAlt) || touch)) {
        panning_ = true;
        markersBox_->setCursor(Qt::DragMoveCursor);
        return;
    }
    PlaceMarkersByMouse(Button, Shift, X, Y);
}

void TRefBox::PlaceMarkersByMouse(TMouseButton button, TShiftState shift, int X, int Y) {
    const int32_t p = PositionOfPixelX(X);
    // The modifiers come before the event bar, so a press with Ctrl or Shift in these regimes
    // moves its marker even on top of an event mark.
    if ((shift & ssCtrl) && regime_ == rgDamping) {
        markersBox_->SetMarkerPosition(2, p, true);
        return;
    }
    // Shift addresses the outer markers: left moves marker 0, right moves marker 4. In rgDeadZone
    // a right press with Shift does nothing, and it is not passed on to marker 3 either.
    if ((shift & ssShift) && (regime_ == rgDamping || regime_ == rgDeadZone)) {
        if (button == TMouseButton::mbLeft)
            markersBox_->SetMarkerPosition(0, p, true);
        else if (button == TMouseButton::mbRight && regime_ == rgDamping)
            markersBox_->SetMarkerPosition(4, p, true);
        return;
    }
    eventBarHit_ = eventBar_->DoMouseDown(button, X, Y);
    if (eventBarHit_)
        return;
    // Hidden markers are not moved, so in rgLandmark, where marker 3 is hidden, a right press has
    // no effect.
    if (button == TMouseButton::mbLeft && GetMarker(1)->GetVisible())
        markersBox_->SetMarkerPosition(1, p, true);
    else if (button == TMouseButton::mbRight && GetMarker(3)->GetVisible())
        markersBox_->SetMarkerPosition(3, p, true);
}

void TRefBox::DoMouseMove(TShiftState Shift, int X, int Y) {
    if (!ready_)
        return;
    // Movement of less than 3 pixels both ways from the press still counts as a tap. After a press
    // at (100, 50), the point (102, 52) is ignored, while (103, 50) starts a drag.
    if (std::abs(X - downPoint_.x) < 3 && std::abs(Y - downPoint_.y) < 3)
        return;
    moved_ = true;
    if (panning_) {
        // The previous point is saved and replaced, so each event contributes only its own step.
        // The difference is old minus new: a drag from x 100 to 110 gives -10.
        const TPoint from = panPoint_;
        panPoint_ = TPoint(X, Y);
        ViewAreaOffset(from.x - X, from.y - Y);
    } else if (rubberBand_->IsActive()) {
        rubberBand_->MouseMove(Shift, X, Y);
    }
}

void TRefBox::DoMouseUp(QObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (!ready_)
        return;
    if (panning_) {
        panning_ = false;
        markersBox_->setCursor(Qt::ArrowCursor);
    } else if (rubberBand_->IsActive()) {
        rubberBand_->MouseUp(Button, Shift, X, Y);
    }
    // Only a touch that stayed within the threshold places markers; a finished pan or rubber band
    // must not do so as well. The view is settled by then, so the position is read from the
    // borders now in force.
    if (ExtRegime == erTouchScr && !moved_)
        TouchTap(Button, X);
    if (OnMouseUp)
        OnMouseUp(Sender, Button, Shift, X, Y);
}

void TRefBox::TouchTap(TMouseButton button, int X) {
    const int32_t p = PositionOfPixelX(X);
    if (regime_ != rgDamping) {
        // A tap that hit an event mark has done its work, so it does not move marker 1 too.
        if (button == TMouseButton::mbLeft && !eventBarHit_ && GetMarker(1)->GetVisible())
            markersBox_->SetMarkerPosition(1, p, true);
        else if (button == TMouseButton::mbRight && GetMarker(3)->GetVisible())
            markersBox_->SetMarkerPosition(3, p, true);
        return;
    }
    // The damping taps below change the lock for their own purposes; the state found here is put
    // back at the end.
    const bool wasLocked = markersBox_->IsLocked();
    const int x0 = downPoint_.x;
    if (button == TMouseButton::mbRight) {
        markersBox_->UnlockMarkers();
        // All markers are first packed together at the left end, one position apart, which leaves
        // room to the right. They are then placed from the highest down, so that none is held up
        // by a neighbour. A press at x 400 puts markers 0 to 4 at the pixels 220, 390, 400, 430
        // and 560.
        for (int i = 0; i < MarkersCount; ++i)
            markersBox_->SetMarkerPosition(i, XValueMin() + i, true);
        const int offsets[MarkersCount] = {-180, -10, 0, 30, 160};
        for (int i = MarkersCount - 1; i >= 0; --i)
            markersBox_->SetMarkerPosition(i, PositionOfPixelX(x0 + offsets[i]), true);
    } else if (button == TMouseButton::mbLeft && !eventBarHit_) {
        markersBox_->LockMarkers();
        markersBox_->SetMarkerPosition(2, p, true);
    } else {
        // Nothing has been locked or unlocked on this path, so there is no state to restore.
        return;
    }
    if (wasLocked)
        markersBox_->LockMarkers();
    else
        markersBox_->UnlockMarkers();
}

// ---- painting -------------------------------------------------------------------------------------

void TRefBox::DoPaint(QObject*) {
    if (!ready_)
        return;
    if (regime_ == rgNone) {
        // The first layout is drawn by this very render; its own XOR strokes would only cancel it.
        TNullCanvas none;
        // Fetched before the override is set, because afterwards Canvas() would give the null
        // canvas and the real one could not be put back.
        TCanvas* current = markersBox_->Canvas();
        markersBox_->SetCanvasOverride(&none);
        SetRegime(rgLength);
        markersBox_->SetCanvasOverride(current);
    }
    // The sequence from here on decides what lies on top: first what the handler paints, then the
    // fitted lines, the grid, the labels and last the event bar.
    if (OnPaint)
        OnPaint(this);
    switch (regime_) {
    case rgDamping:
        DrawApproxLine(&lines_[0]);
        DrawApproxLine(&lines_[1]);
        break;
    case rgApprox:
        DrawApproxLine(&lines_[0]);
        break;
    case rgDeadZone:
        DrawApproxLine(&lines_[0]);
        DrawApproxLine(&lines_[2]);
        break;
    default:
        break;
    }
    TCanvas* canvas = Canvas();
    const TRect client(0, 0, ClientWidth(), ClientHeight());
    // The extra arguments are the values at the edges of the view, scaled and shifted for the
    // marks: a border of 1000 with scale 0.5 and offset 10 gives 510.
    if (GridMarks) {
        grid_.MarkBackground = color_;
        grid_.Paint(canvas, client, XBorderMin() * GridMarksScaleX + GridMarksOffsetX,
                    XBorderMax() * GridMarksScaleX + GridMarksOffsetX,
                    YBorderMin() * GridMarksScaleY + GridMarksOffsetY,
                    YBorderMax() * GridMarksScaleY + GridMarksOffsetY, 0, 0);
    } else {
        grid_.Paint(canvas, client, 0, 0);
    }
    if (OnPaintLabels)
        OnPaintLabels(this);
    // The event bar has its own copy of the view, refreshed just before it paints so that its
    // marks match the rest of the picture.
    eventBar_->ViewMin = XBorderMin();
    eventBar_->ViewMax = XBorderMax();
    eventBar_->Paint();
}

// ---- keyboard -------------------------------------------------------------------------------------

void TRefBox::DoEnter() {
    // Taking the keyboard replaces whichever display held it; there is one owner in the whole
    // application.
    InstallHook();
    gKeyboardOwner = this;
}

void TRefBox::DoExit() {
    // The test matters when another display has already taken the keyboard: a late exit of this
    // one must not take it away from the new owner.
    if (gKeyboardOwner == this)
        gKeyboardOwner = nullptr;
}

bool TRefBox::HasKeyboard() const {
    return gKeyboardOwner == this;
}

void TRefBox::focusInEvent(QFocusEvent* e) {
    QWidget::focusInEvent(e);
    DoEnter();
}

void TRefBox::focusOutEvent(QFocusEvent* e) {
    QWidget::focusOutEvent(e);
    DoExit();
}

int32_t TRefBox::SlowStep() const {
    // Worked out anew at each use, because it depends on the visible span and the width, and thus
    // changes with zoom and size.
    return MarkerStep(MarkerMoveSpeedLo, XAxis(), ClientWidth());
}
int32_t TRefBox::FastStep() const {
    return MarkerStep(MarkerMoveSpeedHi, XAxis(), ClientWidth());
}

void TRefBox::MoveMarkerByKey(int index, int32_t step, bool jumpFromRight, bool jumpFromLeft) {
    // With AutoMarkerJamp a marker outside the view is fetched to the nearer edge, provided the
    // key points towards the view; this replaces the step. In a view from 100 to 200, Left brings
    // a marker from 900 to 200, while Right moves it one step further out.
    if (AutoMarkerJamp) {
        if (jumpFromRight && Pos(index) > XBorderMax()) {
            markersBox_->SetMarkerPosition(index, XBorderMax(), true);
            return;
        }
        if (jumpFromLeft && Pos(index) < XBorderMin()) {
            markersBox_->SetMarkerPosition(index, XBorderMin(), true);
            return;
        }
    }
    markersBox_->ShiftMarker(index, step, true);
}

void TRefBox::MoveAllMarkers(int32_t delta) {
    markersBox_->ShiftMarkers(delta);
}

void TRefBox::ProcessMessage(const TKeyMessage& msg, bool& handled) {
    handled = false;
    if (msg.kind == TKeyMessageKind::KeyUp || msg.kind == TKeyMessageKind::SysKeyUp) {
        // Auto-repeat sends releases between the presses of a held key; only a real release slows down.
        if (!msg.autoRepeat)
            keyRepeat_.Release();
        return;
    }
    // Counts each key press, even one that is not an arrow, since it stands before the arrow test.
    // The returned flag switches from the slow to the fast step.
    const bool fast = keyRepeat_.Press(MarkerAccelDelay);
    const int32_t step = fast ? FastStep() : SlowStep();
    if (!IsArrow(msg.key))
        return;
    // From here on the arrow counts as handled, even if its marker is hidden and nothing moves, so
    // the focused widget does not react to it.
    handled = true;
    const bool left = msg.key == Qt::Key_Left;
    const bool right = msg.key == Qt::Key_Right;
    const bool up = msg.key == Qt::Key_Up;
    // Left and Down lower a position, Right and Up raise it.
    const bool lowering = left || msg.key == Qt::Key_Down;
    const int32_t delta = lowering ? -step : step;
    // The order of the branches is their priority: a lock outranks all modifiers, so with locked
    // markers even Alt moves the markers instead of scrolling.
    if (markersBox_->IsLocked()) {
        MoveAllMarkers(delta);
    } else if (msg.shift & ssShift) {
        // Left and Up select marker 0, Right and Down marker 4, while the sign of the step comes
        // from the key. One marker thus has two keys: Left lowers marker 0 and Up raises it, Down
        // lowers marker 4 and Right raises it.
        MoveMarkerByKey((left || up) ? 0 : 4, delta, lowering, !lowering);
    } else if (msg.shift & ssCtrl) {
        if (left || right)
            MoveMarkerByKey(2, delta, lowering, !lowering);
        else
            MoveAllMarkers(delta);
    } else if (msg.shift & ssAlt) {
        if (left || right) {
            const int32_t s = KeyScrollStep(XAxis(), hBar_, true);
            ScrollBy(left ? -s : s, true, true);
        } else {
            const int32_t s = KeyScrollStep(YAxis(), vBar_, false);
            ScrollBy(up ? -s : s, false, true);
        }
    } else {
        // The same pairing for the inner markers: Left lowers marker 1 and Up raises it, Down
        // lowers marker 3 and Right raises it.
        const int index = (left || up) ? 1 : 3;
        if (GetMarker(index)->GetVisible())
            MoveMarkerByKey(index, delta, lowering, !lowering);
    }
}

// ---- regimes and markers --------------------------------------------------------------------------

void TRefBox::LockMarkers() {
    markersBox_->LockMarkers();
}
void TRefBox::UnlockMarkers() {
    markersBox_->UnlockMarkers();
}

void TRefBox::FillLine(int line, int markerFrom, int markerTo) {
    // Takes the ends of a line from the present marker positions. RequestLine must follow, since
    // slope and offset still belong to the old ends.
    lines_[static_cast<size_t>(line)].X1 = Pos(markerFrom);
    lines_[static_cast<size_t>(line)].X2 = Pos(markerTo);
}

void TRefBox::RequestLine(int line) {
    // The handler gets the line itself and can write the fit for X1 to X2 into it. Without a
    // handler the line keeps the fit it had.
    if (OnApproxLineNeedData)
        OnApproxLineNeedData(&lines_[static_cast<size_t>(line)]);
}

void TRefBox::CopyFit(int from, int to) {
    TApproxLine& a = lines_[static_cast<size_t>(from)];
    TApproxLine& b = lines_[static_cast<size_t>(to)];
    b.FitSlope = a.FitSlope;
    b.FitIntercept = a.FitIntercept;
    b.Slope = a.Slope;
    b.Offset = a.Offset;
}

namespace {
// Changes a marker's look while it is hidden, so that its XOR picture is removed with the old look and
// drawn with the new one.
void Configure(TMarker* m, int height, bool dot, bool visible) {
    m->SetVisible(false);
    m->height = height;
    m->intersectionFlag = dot;
    m->SetVisible(visible);
}
} // namespace

void TRefBox::SetRegime(TRefRegime regime) {
    // Returning early matters: running through the same regime again would erase and redraw the
    // lines and move markers for nothing.
    if (regime == regime_)
        return;
    ArrangeChildren();
    const TRefRegime old = regime_;
    GetMarker(1)->SetVisible(false);
    GetMarker(3)->SetVisible(false);
    if (old == rgDamping) {
        // Saved before any marker moves, so that Layout can use the arrangement the next time
        // rgDamping is chosen. The lines of the old regime are drawn once more here to remove
        // them, which works only while their data is unchanged.
        damping_.Remember({Pos(0), Pos(1), Pos(2), Pos(3), Pos(4)});
        DrawApproxLine(&lines_[0]);
        DrawApproxLine(&lines_[1]);
    } else if (old == rgApprox) {
        DrawApproxLine(&lines_[0]);
    } else if (old == rgDeadZone) {
        DrawApproxLine(&lines_[0]);
        DrawApproxLine(&lines_[2]);
        // Keeps the distance for the next time: with marker 1 at 500 and marker 0 at 450 it is 50,
        // and marker 0 later returns to 50 below marker 1, wherever that then stands.
        DeadZoneMarkerOffset = Pos(1) - Pos(0);
    }
    GetMarker(1)->SetVisible(true);
    if (old == rgLandmark)
        markersBox_->SetMarkerPosition(3, Pos(3), false);
    GetMarker(1)->SetVisible(false);
    // While the regime is rgNone, marker moves that come back through MarkerPositionChanged touch
    // no line. With the old or new regime set, they would erase lines that are already gone or
    // draw ones not yet filled.
    regime_ = rgNone;

    TMarker* m0 = GetMarker(0);
    TMarker* m2 = GetMarker(2);
    TMarker* m4 = GetMarker(4);
    switch (regime) {
    case rgDamping: {
        m0->SetVisible(false);
        m2->SetVisible(false);
        m4->SetVisible(false);
        // Only entries 0, 2 and 4 of the layout are applied; markers 1 and 3 stay where they are
        // and serve as its input.
        const auto layout = damping_.Layout(Pos(1), Pos(3), ApproxMarkerOffset);
        Configure(GetMarker(1), 40, false, true);
        Configure(GetMarker(3), 40, false, true);
        markersBox_->SetMarkerPosition(0, layout[0], false);
        m0->SetVisible(true);
        m2->intersectionFlag = true;
        markersBox_->SetMarkerPosition(2, layout[2], false);
        m2->SetVisible(true);
        markersBox_->SetMarkerPosition(4, layout[4], false);
        m4->SetVisible(true);
        FillLine(0, 0, 1);
        RequestLine(0);
        DrawApproxLine(&lines_[0]);
        FillLine(1, 3, 4);
        RequestLine(1);
        DrawApproxLine(&lines_[1]);
        break;
    }
    // Leaves marker 1 as the only visible one. Marker 3 is hidden but keeps its position and its
    // intersection flag.
    case rgLandmark:
        m0->SetVisible(false);
        m2->SetVisible(false);
        m4->SetVisible(false);
        Configure(GetMarker(1), 0, true, true);
        Configure(GetMarker(3), 0, GetMarker(3)->intersectionFlag, false);
        break;
    case rgApprox:
        m0->SetVisible(false);
        m2->SetVisible(false);
        m4->SetVisible(false);
        Configure(GetMarker(1), 0, false, true);
        Configure(GetMarker(3), 0, false, true);
        FillLine(0, 1, 3);
        RequestLine(0);
        DrawApproxLine(&lines_[0]);
        break;
    case rgDeadZone:
        m0->SetVisible(false);
        m2->SetVisible(false);
        m4->SetVisible(false);
        Configure(GetMarker(1), 0, false, true);
        Configure(GetMarker(3), 0, false, true);
        markersBox_->SetMarkerPosition(0, Pos(1) - DeadZoneMarkerOffset, false);
        m0->SetVisible(true);
        FillLine(0, 1, 3);
        FillLine(2, 0, 1);
        RequestLine(0);
        CopyFit(0, 2);
        DrawApproxLine(&lines_[0]);
        DrawApproxLine(&lines_[2]);
        break;
    // Covers rgLength: markers 1 and 3 are shown and no line is drawn.
    default:
        m0->SetVisible(false);
        m2->SetVisible(false);
        m4->SetVisible(false);
        Configure(GetMarker(1), 0, true, true);
        Configure(GetMarker(3), 0, true, true);
        break;
    }
    // Set last, when the markers stand and the lines are on the canvas, so that later moves find
    // something to erase.
    regime_ = regime;
}

void TRefBox::MarkerPositionChanged(TMarker* marker, int32_t position) {
    if (!ready_)
        return;
    // Keeps the lines attached to their markers. Each drawn line goes through the same four steps:
    // erase with the old data, take the new ends, request the fit, draw. Changing the data before
    // the erasing stroke would leave the old line on the screen.
    if (OnApproxLineNeedData) {
        const int m = marker ? marker->index : -1;
        switch (regime_) {
        case rgLength:
            FillLine(0, 1, 3);
            RequestLine(0);
            break;
        case rgApprox:
            DrawApproxLine(&lines_[0]);
            FillLine(0, 1, 3);
            RequestLine(0);
            DrawApproxLine(&lines_[0]);
            break;
        case rgDamping:
            // Each damping line depends only on its own two markers, so the other one is left
            // alone. Marker 2, or a call without a marker, changes neither.
            if (m == 0 || m == 1) {
                DrawApproxLine(&lines_[0]);
                FillLine(0, 0, 1);
                RequestLine(0);
                DrawApproxLine(&lines_[0]);
            } else if (m == 3 || m == 4) {
                DrawApproxLine(&lines_[1]);
                FillLine(1, 3, 4);
                RequestLine(1);
                DrawApproxLine(&lines_[1]);
            }
            break;
        case rgDeadZone:
            DrawApproxLine(&lines_[0]);
            DrawApproxLine(&lines_[2]);
            FillLine(0, 1, 3);
            FillLine(2, 0, 1);
            RequestLine(0);
            CopyFit(0, 2);
            DrawApproxLine(&lines_[0]);
            DrawApproxLine(&lines_[2]);
            break;
        default:
            break;
        }
    }
    // Called last, so the handler finds the lines already refitted to the new position.
    if (OnMarkerPositionChanged)
        OnMarkerPositionChanged(marker, position);
}

// Draws a fitted line or, when called again with the same data, pen and view, removes it. A null
// line, a display that is not ready or a missing trace handler makes it do nothing.
void TRefBox::DrawApproxLine(TApproxLine* line) {
    if (!ready_ || !line || !OnNeedValueForPosition)
        return;
    TCanvas* c = Canvas();
    if (!c)
        return;
    const TCanvasPen saved = c->Pen;
    TCanvasPen pen = markersBox_->Intersection()->pen;
    pen.Mode = TPenMode::pmXor;
    pen.Style = TPenStyle::psSolid;
    pen.Color = line->Kind == 0 ? approxColor_ : deadZoneColor_;
    pen.Width = line->Kind == 0 ? ApproxLineWidth : DeadZoneLineWidth;
    c->Pen = pen;
    // The y value of the fitted line at a position, as an integer value of the display.
    auto fitAt = [line](int32_t x) { return TruncToInt(double(x) * line->Slope + line->Offset); };
    // With a clip handler the line receives its pixel x values here, and its y values are read
    // back from it after the call; false means that there is nothing to draw.
    if (OnClipLine) {
        line->PixelX1 = PixelOfX(line->X1);
        line->PixelX2 = PixelOfX(line->X2);
        const TRect clip(0, 0, ClientWidth(), ClientHeight());
        if (OnClipLine(line, clip)) {
            c->MoveTo(TruncToInt(ApproxLineWidth / 2 + line->PixelX1), TruncToInt(line->PixelY1));
            c->LineTo(TruncToInt(line->PixelX2), TruncToInt(line->PixelY2));
        }
    } else {
        // Without a clip handler both ends come from the fit, cut to whole values: slope 0.5 and
        // offset 10 give 60 at position 101, from 60.5.
        c->MoveTo(TruncToInt(PixelOfX(line->X1) + c->Pen.Width / 2), TruncToInt(PixelOfY(fitAt(line->X1))));
        c->LineTo(TruncToInt(PixelOfX(line->X2)), TruncToInt(PixelOfY(fitAt(line->X2))));
    }
    // Adds a vertical stroke at X1 from the fitted line to the trace value there, showing how far
    // apart they are. It does not depend on the answer of the clip handler.
    if (line->Kind == 5) {
        const int32_t px = TruncToInt(PixelOfX(line->X1));
        c->MoveTo(px, TruncToInt(PixelOfY(fitAt(line->X1))));
        c->LineTo(px, TruncToInt(PixelOfY(OnNeedValueForPosition(line->X1))));
    }
    // The canvas is shared with the other drawing code, which must not inherit the XOR mode.
    c->Pen = saved;
}

void TRefBox::SetViewMarkers() {
    ArrangeChildren();
    const bool damping = regime_ == rgDamping;
    const bool deadZone = regime_ == rgDeadZone;
    // First out of the way to the right edge, highest first, so the spacing never blocks the placing.
    const bool pushed[MarkersCount] = {damping, true, damping, true, damping || deadZone};
    for (int i = MarkersCount - 1; i >= 0; --i)
        if (pushed[i] && GetMarker(i)->GetVisible())
            markersBox_->SetMarkerPosition(i, XBorderMax(), false);
    // Placing goes from the lowest marker up, into the space cleared by the first loop. The
    // targets depend on the regime and the visible range; markers without a role in the regime are
    // left alone.
    const bool placed[MarkersCount] = {damping || deadZone, true, damping, true, damping};
    const auto at = ViewMarkerPositions(regime_, XAxis());
    for (int i = 0; i < MarkersCount; ++i)
        if (placed[i])
            markersBox_->SetMarkerPosition(i, at[static_cast<size_t>(i)], false);
}

void TRefBox::ShiftMarker(int index, int direction) {
    // Calls are counted until the delay is exceeded, then the fast step applies and counting
    // stops. Starting from 0 with a delay of 5, the first six calls are slow and the seventh is
    // fast. A call with direction 0 does not count.
    const bool fast = mouseRepeat_.counter > MarkerAccelDelay;
    int32_t step = fast ? FastStep() : SlowStep();
    if (direction != 0 && !fast)
        ++mouseRepeat_.counter;
    step *= direction;
    // A negative index stands for all markers. With direction 0, marker 1 is set again to the
    // position it already has, so nothing shifts.
    if (index < 0) {
        if (direction == 0)
            markersBox_->SetMarkerPosition(1, Pos(1), true);
        else
            MoveAllMarkers(step);
        return;
    }
    if (!GetMarker(index))
        return;
    // Unlike MoveMarkerByKey, the jump to the edge is followed by the step: in a view from 100 to
    // 200, a marker at 900 with step -5 is set to 200 and then shifted on from there.
    if (AutoMarkerJamp) {
        if (step < 0 && Pos(index) > XBorderMax())
            markersBox_->SetMarkerPosition(index, XBorderMax(), true);
        else if (step > 0 && Pos(index) < XBorderMin())
            markersBox_->SetMarkerPosition(index, XBorderMin(), true);
    }
    markersBox_->ShiftMarker(index, step, true);
}

void TRefBox::UpdateMarkersColors(int count, const TColor* colours) {
    TMarker* m[MarkersCount] = {GetMarker(0), GetMarker(1), GetMarker(2), GetMarker(3), GetMarker(4)};
    TIntersection* dot = markersBox_->Intersection();
    if (count <= 0 || !colours) {
        // Pens hold the wanted colour XORed with the background, because XOR drawing over the
        // background then yields the wanted colour. On 0xC0C0C0 the wanted 0x0000FF is stored as
        // 0xC0C03F, and the two combine to 0x0000FF on screen.
        m[0]->pen.Color = color_ ^ 0x808000;
        m[1]->pen.Color = color_ ^ 0x0000FF;
        m[2]->pen.Color = color_ ^ 0x404080;
        m[3]->pen.Color = color_ ^ 0xFF0000;
        dot->pen.Color = color_ ^ 0x00C0C0;
        grid_.HorLines.Pen.Color = 0x004080;
        approxColor_ = dot->pen.Color;
    } else {
        // The background must be set before the others, since they are XORed with it. Each entry
        // is read only if count covers it, so a shorter array leaves the remaining colours as they
        // were.
        if (count > 10)
            SetColor(colours[10]);
        m[1]->pen.Color = colours[0] ^ color_;
        if (count > 1)
            m[3]->pen.Color = colours[1] ^ color_;
        if (count > 2)
            m[4]->pen.Color = colours[2] ^ color_;
        if (count > 3)
            m[2]->pen.Color = colours[3] ^ color_;
        // Grid and event mark colours are stored as given, without the background, unlike those of
        // the markers and fitted lines.
        if (count > 4)
            grid_.HorLines.Pen.Color = colours[4];
        if (count > 5)
            approxColor_ = colours[5] ^ color_;
        if (count > 6)
            dot->pen.Color = colours[6] ^ color_;
        if (count > 7)
            eventBar_->ActiveMarkColor = colours[7];
        if (count > 8)
            deadZoneColor_ = colours[8] ^ color_;
    }
    // Marker 0 shares the colour of marker 4, as the vertical grid lines share that of the
    // horizontal ones, so neither has an entry of its own in the array.
    m[0]->pen.Color = m[4]->pen.Color;
    markersBox_->Color = color_;
    grid_.VertLines.Pen.Color = grid_.HorLines.Pen.Color;
    // A fresh picture is needed, because strokes made with the old pens cannot be removed by XOR
    // with the new ones.
    Repaint();
}
