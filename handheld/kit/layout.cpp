/*
 * Re-places the child controls of a host window when its size changes. Each registered control
 * carries a rule holding its design rectangle and optional limits, and the geometry works purely
 * from those rules, a frame description and the new size, touching no widget. A manager gathers
 * the rules of the controls still alive, computes the rectangles and moves the controls; the
 * dialog variant takes host, base size and children from a dialog. Rectangles are computed from
 * the design values rather than from the last placement, so rounding does not build up.
 * Registration therefore has to come before the first resize.
 */
#include "handheld/kit/layout.h"

#include "handheld/kit/dialog.h"
#include "handheld/kit/screen.h"

#include <QComboBox>
#include <QWidget>

#include <climits>
#include <cmath>
#include <cstdlib>

// ---- CLayoutRule

bool CLayoutRule::SetValue(int index, int32_t value) {
    // Checked first because the index both shifts the bit mask and subscripts the array.
    if (index < 0 || index >= kValueCount) return false;
    // A separate bit marks the value as set, so 0 and negative numbers are usable values.
    bits_ |= 1u << index;
    values_[index] = value;
    return true;
}

bool CLayoutRule::ClearValue(int index) {
    if (index < 0 || index >= kValueCount) return false;
    bits_ &= ~(1u << index);
    values_[index] = 0;
    return true;
}

bool CLayoutRule::HasValue(int index) const {
    return index >= 0 && index < kValueCount && (bits_ & (1u << index)) != 0;
}

// Leaves `value` untouched when the entry is not set; the layout code relies on this to preload a
// default.
bool CLayoutRule::GetValue(int index, int32_t& value) const {
    if (!HasValue(index)) return false;
    value = values_[index];
    return true;
}

void CLayoutRule::Reset() {
    // With three decimals an aspect value of 1500 means a width of 1.5 times the height.
    precision_ = 3;
    bits_ = 0;
    for (int32_t& v : values_) v = 0;
    rect_ = TRect();
}

// ---- the geometry

namespace {

// Truncation toward zero, saturating.
int Trunc(double x) {
    // NaN is the one value unequal to itself. It and out-of-range numbers are caught here because
    // converting them to int is undefined.
    if (!(x == x)) return 0;
    if (x >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (x <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(x);
}

// Holds value indexes of CLayoutRule, not pixels, so that one function can serve both directions.
// The tables below fill it by position, so their order must follow this declaration.
struct Axis {
    int minSize, maxSize, minPos, maxPos, offset, margin, ref, farRef, centre;
};
constexpr Axis kHorizontal{CLayoutRule::kMinWidth,    CLayoutRule::kMaxWidth,  CLayoutRule::kMinLeft,
                           CLayoutRule::kMaxLeft,     CLayoutRule::kLeftOffset, CLayoutRule::kRightMargin,
                           CLayoutRule::kLeftRef,     CLayoutRule::kRightRef,  CLayoutRule::kCentreX};
constexpr Axis kVertical{CLayoutRule::kMinHeight,  CLayoutRule::kMaxHeight,  CLayoutRule::kMinTop,
                         CLayoutRule::kMaxTop,     CLayoutRule::kTopOffset,  CLayoutRule::kBottomMargin,
                         CLayoutRule::kTopRef,     CLayoutRule::kBottomRef,  CLayoutRule::kCentreY};

// The rule of one axis on a position and size already scaled by `scale`.
void ApplyAxis(const CLayoutRule& rule, const Axis& a, int scroll, double scale, int designSize, int& pos, int& size) {
    int32_t v = 0, ref = 0;
    // Limits are in unscaled pixels. The maximum is tested last and wins if the two contradict
    // each other.
    if (rule.GetValue(a.minSize, v) && size < v) size = v;
    if (rule.GetValue(a.maxSize, v) && size > v) size = v;
    if (rule.GetValue(a.minPos, v) && pos < v - scroll) pos = v - scroll;
    if (rule.GetValue(a.maxPos, v) && pos > v - scroll) pos = v - scroll;
    // An offset overrides the position limits above. With a reference line the line scales but the
    // distance does not: reference 100, scale 1.5 and offset 8 give 158.
    if (rule.GetValue(a.offset, v))
        pos = rule.GetValue(a.ref, ref) ? v + Trunc((ref - scroll) * scale) : v - scroll;
    if (rule.GetValue(a.margin, v)) {
        // Stays at the design size, the far edge of the window, when the rule names no far
        // reference.
        int32_t farEdge = designSize;
        rule.GetValue(a.farRef, farEdge);
        // The size is whatever remains between the position and the margin: design size 240 at
        // scale 1.5, margin 10 and position 200 give 360 - 10 - 200 = 150. A negative remainder
        // becomes 0.
        size = std::max(Trunc((farEdge - scroll) * scale) - v - pos, 0);
        // Limits again, keeping the far edge where the margin put it.
        if (rule.GetValue(a.maxSize, v) && size > v) pos += size - v, size = v;
        // Grows toward the near side: position 310 with size 40 and minimum 60 becomes position
        // 290, and the far edge stays at 350.
        if (rule.GetValue(a.minSize, v) && size < v) pos -= v - size, size = v;
    }
}

std::vector<std::optional<TRect>> Proportional(const std::vector<TLayoutControl>& controls, const TLayoutFrame& f,
                                               int w, int h) {
    bool scaleX = true, scaleY = true;
    double sx = static_cast<double>(w) / f.baseWidth, sy = static_cast<double>(h) / f.baseHeight;
    // At or below the minimum width the design measures are kept and the controls may run past the
    // window; a minimum of 0 switches this off. The height is decided independently.
    if (f.minWidth > 0 && w <= f.minWidth) sx = 1.0, scaleX = false;
    if (f.minHeight > 0 && h <= f.minHeight) sy = 1.0, scaleY = false;
    const int px = f.scroll.x(), py = f.scroll.y();

    std::vector<std::optional<TRect>> out(controls.size());
    for (size_t i = 0; i < controls.size(); ++i) {
        const CLayoutRule& rule = controls[i].rule;
        const TRect r = rule.GetRect();
        // A control without an area gets no result, and its caller leaves it where it is.
        if (r.Width() <= 0 || r.Height() <= 0) continue;
        int left = r.Left - px, top = r.Top - py, width = r.Width(), height = r.Height();
        // Position and size are truncated separately, so touching controls can part by a pixel: at
        // 1.5, left 11 and width 11 end at 16 + 16 = 32, while a neighbour at 22 starts at 33.
        if (scaleX) left = Trunc(left * sx), width = Trunc(r.Width() * sx);
        if (scaleY) top = Trunc(top * sy), height = Trunc(r.Height() * sy);
        ApplyAxis(rule, kHorizontal, px, sx, f.baseWidth, left, width);
        ApplyAxis(rule, kVertical, py, sy, f.baseHeight, top, height);
        int32_t v = 0;
        // Shrinks one side to reach the ratio and never enlarges either. With 1.5, 200 x 100
        // becomes 150 x 100, and 100 x 100 becomes 100 x 66. It runs after the size limits, so the
        // result can fall below a minimum.
        if (rule.GetValue(CLayoutRule::kAspect, v) && v > 0 && height > 0) {
            const double ratio = v * std::pow(10.0, -rule.GetPrecision());
            const int w2 = Trunc(height * ratio), h2 = Trunc(width / ratio);
            if (w2 < width) width = w2;
            else height = h2;
        }
        // Comes last because it needs the final width; it replaces any position found before.
        if (rule.GetValue(CLayoutRule::kCentreX, v)) left = Trunc((v - px) * sx) - width / 2;
        if (rule.GetValue(CLayoutRule::kCentreY, v)) top = Trunc((v - py) * sy) - height / 2;
        out[i] = TRect(left, top, left + width, top + height);
    }
    return out;
}

// Moves the controls as one block without resizing them; of each rule just the rectangle counts.
// The first pass finds the block's bounds, the second shifts every control by the same amount.
std::vector<std::optional<TRect>> Centred(const std::vector<TLayoutControl>& controls, const TLayoutFrame& f, int w,
                                          int h) {
    const bool moveX = !(f.minWidth > 0 && w <= f.minWidth);
    const bool moveY = !(f.minHeight > 0 && h <= f.minHeight);
    int L = INT_MAX, T = INT_MAX, R = 0, B = 0;
    for (const TLayoutControl& c : controls) {
        const TRect r = c.rule.GetRect();
        if (r.Width() <= 0 || r.Height() <= 0) continue;
        L = std::min(L, r.Left);
        T = std::min(T, r.Top);
        R = std::max(R, r.Right);
        // A combo box's recorded height includes its list.
        B = std::max(B, c.comboBox ? r.Top + 21 : r.Bottom);
    }
    int dx = (w - std::abs(L - R)) / 2, dy = (h - std::abs(T - B)) / 2;
    // A block larger than the window starts at its left or top edge instead of being centred at a
    // negative position.
    if (dx < 1) dx = 0;
    if (dy < 1) dy = 0;
    // For a block from 10 to 110 in a width of 240, dx is 70 and the shift 60, so its left edge
    // lands on 70.
    const int shiftX = dx - L, shiftY = dy - T;

    std::vector<std::optional<TRect>> out(controls.size());
    for (size_t i = 0; i < controls.size(); ++i) {
        const TRect r = controls[i].rule.GetRect();
        if (r.Width() <= 0 || r.Height() <= 0) continue;
        const int left = r.Left - f.scroll.x() + (moveX ? shiftX : 0);
        const int top = r.Top - f.scroll.y() + (moveY ? shiftY : 0);
        out[i] = TRect(left, top, left + r.Width(), top + r.Height());
    }
    return out;
}

// The control's window rectangle in the host's client coordinates.
TRect MeasuredRect(const QWidget* control, const QWidget* host) {
    // Both corners are taken in the top-level window's coordinates and subtracted, so the control
    // need not be a direct child of the host.
    const QPoint topLeft = control->mapTo(host->window(), QPoint(0, 0)) - host->mapTo(host->window(), QPoint(0, 0));
    return TRect(topLeft.x(), topLeft.y(), topLeft.x() + control->width(), topLeft.y() + control->height());
}

} // namespace

std::vector<std::optional<TRect>> ComputeLayout(const std::vector<TLayoutControl>& controls, const TLayoutFrame& frame,
                                                int w, int h) {
    // The base size is a divisor in the proportional mode. The result still has one empty entry
    // per control, matching the caller's list by index.
    if (controls.empty() || frame.baseWidth < 1 || frame.baseHeight < 1)
        return std::vector<std::optional<TRect>>(controls.size());
    return frame.mode == 1 ? Centred(controls, frame, w, h) : Proportional(controls, frame, w, h);
}

// ---- CLayoutManager

CLayoutManager::~CLayoutManager() {
    ClearHost();
    rules_.clear();
}

void CLayoutManager::SetThreshold(int threshold) {
    threshold_ = threshold;
    // Forgets the last size, so that the next size change is measured against 0 x 0 under the new
    // threshold.
    lastWidth_ = lastHeight_ = 0;
}

// Stores a copy of the rule. Without a usable rectangle in it, the control's present place becomes
// its design place, so call this before the control has been moved by a layout.
bool CLayoutManager::AddWindow(QWidget* control, const CLayoutRule* rule) {
    if (!host_ || !control) return false;
    // Separator lines stay where they are.
    if (hh::WindowText(control) == QLatin1String("CGroupLine")) return false;
    CLayoutRule copy = rule ? *rule : CLayoutRule();
    TRect r = copy.GetRect();
    if (r.Width() <= 0 || r.Height() < 1) {
        r = MeasuredRect(control, host_);
        // A combo box counts with its dropped-down list.
        if (qobject_cast<QComboBox*>(control)) r.Bottom += control->property("droppedHeight").toInt();
    }
    copy.SetRect(r);
    // Registering a control again replaces its earlier rule.
    Entry& e = rules_[control];
    e.window = control;
    e.rule = std::make_unique<CLayoutRule>(copy);
    return true;
}

bool CLayoutManager::AddAllChildren() {
    if (!host_) return false;
    // Child windows only: a dialog the host owns is a window of its own.
    for (QObject* child : host_->children())
        if (child->isWidgetType() && !static_cast<QWidget*>(child)->isWindow()) AddWindow(static_cast<QWidget*>(child));
    return true;
}

bool CLayoutManager::RemoveWindow(QWidget* control) { return rules_.erase(control) != 0; }

bool CLayoutManager::GetRule(QWidget* control, CLayoutRule& rule) const {
    auto it = rules_.find(control);
    if (it == rules_.end()) return false;
    rule = *it->second.rule;
    return true;
}

QSize CLayoutManager::LayoutSize() const { return host_ ? host_->size() : QSize(); }

void CLayoutManager::OnSize(int type, int width, int height) {
    // Minimising is ignored. The width and height passed in are just checked for being positive;
    // the layout uses LayoutSize().
    if (!host_ || (type != 0 && type != 2) || width < 1 || height < 1) return;
    const QSize s = LayoutSize();
    if (threshold_ >= 2) {
        const int dw = std::abs(lastWidth_ - s.width()), dh = std::abs(lastHeight_ - s.height());
        // Small changes are skipped, but an unchanged size goes through so that a layout can be
        // repeated. Differences count from the last size laid out here, so with threshold 4 two
        // steps of 3 pixels do trigger on the second.
        if (dw <= threshold_ && dh <= threshold_ && (dw != 0 || dh != 0)) return;
    }
    Layout(s.width(), s.height());
    lastWidth_ = s.width();
    lastHeight_ = s.height();
}

// Bypasses the threshold and leaves the remembered size alone.
void CLayoutManager::LayoutNow() {
    const QSize s = LayoutSize();
    Layout(s.width(), s.height());
}

void CLayoutManager::Layout(int w, int h) {
    if (rules_.empty() || !host_) return;
    // Gathered completely before anything moves, since centring needs the bounds of the whole
    // group; the two lists share their indexes.
    std::vector<TLayoutControl> controls;
    std::vector<QWidget*> windows;
    for (const auto& [key, entry] : rules_) {
        if (!entry.window) continue; // gone since it was registered
        controls.push_back({*entry.rule, qobject_cast<QComboBox*>(entry.window.data()) != nullptr});
        windows.push_back(entry.window);
    }
    const std::vector<std::optional<TRect>> placed = ComputeLayout(controls, frame_, w, h);
    for (size_t i = 0; i < placed.size(); ++i)
        if (placed[i]) CDialogBase::MoveChild(windows[i], *placed[i]);
}

// ---- CDialogLayout

bool CDialogLayout::Attach(CDialogBase* dialog) {
    dialog_ = dialog;
    // The host must be set before the children are added, because registration fails without one.
    SetHost(dialog ? dialog->Client() : nullptr);
    const TRect r = dialog ? dialog->GetWindowRect() : TRect();
    SetBaseSize(r.Width(), r.Height());
    SetMode(0);
    const bool added = AddAllChildren();
    attached_ = true;
    return added;
}

void CDialogLayout::FitToScreen() {
    if (!dialog_) return;
    // The base size must already have been recorded by Attach; taken after this move, it would
    // equal the screen and nothing would scale.
    dialog_->MoveWindow(0, 0, hh::ScreenWidth(), hh::ScreenHeight());
    Relayout();
}

bool CDialogLayout::AttachFullScreen(CDialogBase* dialog) {
    const bool added = Attach(dialog);
    FitToScreen();
    return added;
}

// Equal minimum and maximum pin the size while the position still scales. The new rule replaces
// the control's previous one, and its rectangle is measured afresh at the current place.
void CDialogLayout::KeepControlSize(int controlId) {
    if (!dialog_) return;
    QWidget* control = dialog_->GetDlgItem(controlId);
    if (!control) return;
    CLayoutRule rule;
    rule.SetValue(CLayoutRule::kMinWidth, control->width());
    rule.SetValue(CLayoutRule::kMaxWidth, control->width());
    rule.SetValue(CLayoutRule::kMinHeight, control->height());
    rule.SetValue(CLayoutRule::kMaxHeight, control->height());
    AddWindow(control, &rule);
}

void CDialogLayout::Relayout() {
    if (!dialog_) return;
    const TRect r = dialog_->GetWindowRect();
    OnSize(0, r.Width(), r.Height());
}
