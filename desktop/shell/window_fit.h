#pragma once
// Sizes of the program's windows on the screen at hand, worked out on numbers: where the main window
// opens, and how wide each status bar field is.
#include "platform/ui/ui_types.h"

#include <cstdint>
#include <vector>

// The smallest main window worth opening where the screen has the room: the tool bar whole, a trace
// window beside the read-out column.
inline constexpr int kMainWindowMinWidth = 1024;
inline constexpr int kMainWindowMinHeight = 700;

// The main window's normal place on a screen's free area. A kept layout (left, top, width, height)
// is used when there is one, cut to the area and moved onto it; otherwise the window takes most of
// the area (at least the minimum where the area allows, never more than the area), centred.
TRect MainWindowPlacement(const TRect& area, const int32_t* kept);

// Status fields side by side in up to `maxRows` rows of `available` pixels: each as wide as its text
// with `padding` pixels to spare, `spacing` between neighbours; a row takes the fields that fit after
// the previous row's, in order. A field without text, and those beyond the last row, get width 0 (not
// shown), so no field is cut or overlaps a neighbour.
struct TStatusFieldPlace {
    int row = 0;
    int left = 0;
    int width = 0; // 0: not shown
    bool operator==(const TStatusFieldPlace&) const = default;
};
std::vector<TStatusFieldPlace> StatusFieldRows(const std::vector<int>& textWidths, int padding, int spacing,
                                               int available, int maxRows);
