#pragma once
// Where the graph's texts may go. Each painted text claims its box; a later text takes the first of its
// places that lies wholly inside the graph, outside the areas other windows cover (the overview, the
// full-screen button, the event strip), and over no box claimed before it. The scale numbers claim theirs
// as "yielding": a label that finds no other place may take one over them, and the numbers it covers are
// then left out.
#include "platform/ui/ui_types.h"

#include <initializer_list>
#include <utility>
#include <vector>

class CTextPlaces {
public:
    struct Claim {
        TRect box;
        bool yielding = false;
        bool dropped = false;
    };

    void Reset(const TRect& area);
    const TRect& Area() const { return m_area; }
    // An area no text may use.
    void Cover(const TRect& r);
    const std::vector<TRect>& Covered() const { return m_covered; }
    // Wholly in the area and over no covered part.
    bool Inside(const TRect& r) const;
    // Inside and over no claimed box; the yielding ones count unless `overYielding`.
    bool IsFree(const TRect& r, bool overYielding = false) const;
    // Claims the box and returns its index; a box that is not yielding drops the yielding ones under it.
    int Take(const TRect& r, bool yielding = false);
    // The first free place off the strokes: first among all boxes, then (when `mayCoverNumbers`) over
    // yielding ones, each first off the markers' lines too; -1 when none is free.
    int Choose(const TRect* places, int count, bool mayCoverNumbers) const;
    bool IsDropped(int index) const;
    const std::vector<Claim>& Claims() const { return m_claims; }
    // The ticks drawn under the texts: the markers' labels, written by inverting, keep off them too.
    void Tick(const TRect& r) { m_ticks.push_back(r); }
    const std::vector<TRect>& Ticks() const { return m_ticks; }
    // The boxes of the texts that stand (claimed and not dropped).
    std::vector<TRect> Standing() const;
    // A line drawn over the graph that labels keep off (the active trace, a marker's line, a fit line): each
    // pixel column it passes through blocks the rows it covers there. The scale numbers do not look at them.
    void Stroke(TPoint a, TPoint b) { AddStroke(m_strokes, a, b); }
    // Another trace shown under the active one: only the markers' labels keep off it where they can (an
    // event's label beside its tick would too often find no place).
    void BackStroke(TPoint a, TPoint b) { AddStroke(m_backStrokes, a, b); }
    // A marker's line at column x: the labels keep off it, the markers' own labels (which stand beside their
    // lines, close together in the splice mode) do not look at it.
    void MarkerLine(int x) { m_markerLines.push_back(x); }
    // True when a stroke (and, with `markerLines`, a marker's line) passes through the box.
    bool Crossed(const TRect& r, bool markerLines = true) const;
    bool CrossedBehind(const TRect& r) const { return Meets(m_backStrokes, r); }

private:
    using Runs = std::vector<std::vector<std::pair<int, int>>>;
    void AddStroke(Runs& table, TPoint a, TPoint b);
    bool Meets(const Runs& table, const TRect& r) const;

    TRect m_area;
    std::vector<TRect> m_covered;
    std::vector<Claim> m_claims;
    std::vector<TRect> m_ticks;
    // Per pixel column of the area, the rows (first, last) strokes cover.
    Runs m_strokes;
    Runs m_backStrokes;
    std::vector<int> m_markerLines;
};

// True when the two boxes have some area in common.
constexpr bool BoxesMeet(const TRect& a, const TRect& b) {
    return a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
}
