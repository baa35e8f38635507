/*
 * Holds the state of one mouse drag from press to release and hands the finished rectangle to a
 * callback.
 */
#pragma once
// The XOR rectangle the trace display drags out to zoom with the mouse.
#include "platform/ui/canvas.h"

#include <functional>

class QWidget;

using TRubberBandEvent = std::function<void(int xFrom, int xTo, int yFrom, int yTo)>;

class TRubberBand {
public:
    TRubberBand(QWidget* control, TCanvas* canvas) : canvas_(canvas), control_(control) {}

    TRubberBandEvent OnRubberBand;
    int BandWidth = 1;
    bool Enabled = true;

    bool IsActive() const { return active_; }
    void MouseDown(TMouseButton button, TShiftState shift, int X, int Y);
    void MouseMove(TShiftState shift, int X, int Y);
    void MouseUp(TMouseButton button, TShiftState shift, int X, int Y);
    void DrawRubberband(int x1, int y1, int x2, int y2);
    void NormalizeXY(int& x, int& y) const;
    void XorRedraw();
    void Assign(const TRubberBand& src);

private:
    bool active_ = false;
    // In order: the press point as given, the clamped release point, and the moving corner of the
    // band last drawn.
    TPoint start_, end_, current_;
    // Neither pointer is owned or deleted here, and either may be null.
    TCanvas* canvas_;
    QWidget* control_;
};
