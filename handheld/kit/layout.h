#pragma once
// Fits the controls of a window designed at one size (its template) to the size it is shown at: every
// control scaled in proportion, within the limits its rule sets, or, in the second mode, the whole group
// centred unscaled. The geometry is a pure function of the recorded rectangles, the rules and the size;
// the managers below only measure and move the windows.
#include "platform/ui/ui_types.h"

#include <QPointer>
#include <QPoint>
#include <QSize>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QWidget;
class CDialogBase;

// What one control may do: up to 19 values (pixels at the design size unless said otherwise).
class CLayoutRule {
public:
    enum : int {
        kMinWidth = 0,
        kMaxWidth = 1,
        kMinHeight = 2,
        kMaxHeight = 3,
        kAspect = 4, // width/height x 10^precision
        kMinLeft = 5,
        kMaxLeft = 6,
        kMinTop = 7,
        kMaxTop = 8,
        kLeftOffset = 9,
        kTopOffset = 10,
        kRightMargin = 11,
        kBottomMargin = 12,
        kLeftRef = 13,
        kTopRef = 14,
        kRightRef = 15,  // the design width when not set
        kBottomRef = 16, // the design height when not set
        kCentreX = 17,
        kCentreY = 18,
        kValueCount = 19,
    };

    CLayoutRule() { Reset(); }

    bool SetValue(int index, int32_t value);
    bool ClearValue(int index);
    bool HasValue(int index) const;
    bool GetValue(int index, int32_t& value) const;
    void SetRect(const TRect& rect) { rect_ = rect; }
    TRect GetRect() const { return rect_; }
    void SetPrecision(int32_t precision) { precision_ = precision; }
    int32_t GetPrecision() const { return precision_; }
    void Reset();

private:
    int32_t precision_ = 3;
    uint32_t bits_ = 0;
    int32_t values_[kValueCount] = {};
    TRect rect_;
};

struct TLayoutControl {
    CLayoutRule rule; // its rectangle: the control at the design size, in the host's client coordinates
    bool comboBox = false;
};

struct TLayoutFrame {
    int mode = 0; // 1: centre the group unscaled; any other: proportional
    int baseWidth = 0, baseHeight = 0;
    int minWidth = 0, minHeight = 0; // 0: none
    QPoint scroll;                   // the host's scroll positions
};

// Where each control goes (left, top, right, bottom) for a host of w x h; nothing for controls that stay.
std::vector<std::optional<TRect>> ComputeLayout(const std::vector<TLayoutControl>& controls, const TLayoutFrame& frame,
                                                int w, int h);

class CLayoutManager {
public:
    CLayoutManager() = default;
    virtual ~CLayoutManager();
    CLayoutManager(const CLayoutManager&) = delete;
    CLayoutManager& operator=(const CLayoutManager&) = delete;

    void SetHost(QWidget* host) { host_ = host; }
    void ClearHost() { host_ = nullptr; }
    void SetMode(int mode) { frame_.mode = mode; }
    int GetMode() const { return frame_.mode; }
    void SetBaseSize(int width, int height) { frame_.baseWidth = width, frame_.baseHeight = height; }
    QSize GetBaseSize() const { return QSize(frame_.baseWidth, frame_.baseHeight); }
    void SetMinSize(int width, int height) { frame_.minWidth = width, frame_.minHeight = height; }
    QSize GetMinSize() const { return QSize(frame_.minWidth, frame_.minHeight); }
    void SetThreshold(int threshold);
    int GetThreshold() const { return threshold_; }

    // Registers a control with a copy of the rule (none: nothing set), measuring its rectangle when the
    // rule has none. Separator lines ("CGroupLine") and windows that are gone are not registered.
    bool AddWindow(QWidget* control, const CLayoutRule* rule = nullptr);
    bool AddAllChildren();
    bool RemoveWindow(QWidget* control);
    bool GetRule(QWidget* control, CLayoutRule& rule) const;

    // The size handler: type 0 (restored) or 2 (maximised), lays out for the host's present size when the
    // change passes the threshold.
    void OnSize(int type, int width, int height);
    void LayoutNow();
    void Layout(int w, int h);

protected:
    // The host's client size, laid out as if it showed no scroll bars.
    virtual QSize LayoutSize() const;

    QPointer<QWidget> host_;

private:
    struct Entry {
        QPointer<QWidget> window;
        std::unique_ptr<CLayoutRule> rule;
    };
    TLayoutFrame frame_;
    int threshold_ = 0;
    int lastWidth_ = 0, lastHeight_ = 0;
    std::map<QWidget*, Entry> rules_;
};

// A layout bound to a dialog: the controls of its client area, with its window size as the design size.
class CDialogLayout : public CLayoutManager {
public:
    bool Attach(CDialogBase* dialog);
    // The dialog over the whole screen, laid out anew.
    void FitToScreen();
    bool AttachFullScreen(CDialogBase* dialog);
    // The control keeps its present size (its position still follows the layout).
    void KeepControlSize(int controlId);
    void Relayout();

private:
    CDialogBase* dialog_ = nullptr;
    bool attached_ = false;
};
