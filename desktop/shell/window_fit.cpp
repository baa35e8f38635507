/*
 * Works out window and status field positions from plain numbers, without touching a widget. The
 * two functions are independent and keep no state.
 */
#include "desktop/shell/window_fit.h"

#include <algorithm>

TRect MainWindowPlacement(const TRect& area, const int32_t* kept) {
    if (area.IsEmpty())
        return kept ? TRect(kept[0], kept[1], kept[0] + kept[2], kept[1] + kept[3]) : TRect();
    const int areaW = area.Width();
    const int areaH = area.Height();
    if (kept && kept[2] > 0 && kept[3] > 0) {
        // The size is cut before the position, so Right - w is never left of Left and clamp gets a
        // valid range.
        const int w = std::min(kept[2], areaW);
        const int h = std::min(kept[3], areaH);
        // Moved back onto the area where it lies (partly) outside: a screen smaller than the last one.
        const int left = std::clamp(kept[0], area.Left, area.Right - w);
        const int top = std::clamp(kept[1], area.Top, area.Bottom - h);
        return TRect(left, top, left + w, top + h);
    }
    // A 1920 by 1080 area gives 1536 by 918, placed at 192, 81.
    const int w = std::min(areaW, std::max(kMainWindowMinWidth, areaW * 4 / 5));
    const int h = std::min(areaH, std::max(kMainWindowMinHeight, areaH * 17 / 20));
    const int left = area.Left + (areaW - w) / 2;
    const int top = area.Top + (areaH - h) / 2;
    return TRect(left, top, left + w, top + h);
}

std::vector<TStatusFieldPlace> StatusFieldRows(const std::vector<int>& textWidths, int padding, int spacing,
                                               int available, int maxRows) {
    std::vector<TStatusFieldPlace> places(textWidths.size());
    int row = 0;
    int x = 0; // where the next field of the row starts
    bool rowEmpty = true;
    for (size_t i = 0; i < textWidths.size() && row < maxRows; ++i) {
        if (textWidths[i] <= 0)
            continue;
        const int width = textWidths[i] + padding;
        // With padding 10, spacing 5 and 100 available, three texts of 40 take 50 each: the second
        // starts at 55 and would end at 105, so it opens row 1. Spacing after the last field does
        // not count.
        if (!rowEmpty && x + width > available) {
            if (++row >= maxRows)
                break;
            x = 0;
            rowEmpty = true;
        }
        if (width > available)
            break; // not even a row of its own holds it
        places[i] = {row, x, width};
        x += width + spacing;
        rowEmpty = false;
    }
    return places;
}
