/*
 * Decides where texts may be painted by testing candidate boxes against covered areas, earlier
 * claims and, column by column, the lines drawn over the graph. Reset comes first, because it
 * sizes the column tables the strokes are written to. Choose only looks: the caller passes the
 * place it picked to Take, and later choices then see that claim.
 */
#include "handheld/graph/textplaces.h"

#include <algorithm>
#include <cmath>

namespace {

// A text's box with the pixel kept free around it, so that neighbouring texts never touch.
TRect WithGap(const TRect& r) { return TRect(r.Left - 1, r.Top - 1, r.Right + 1, r.Bottom + 1); }

} // namespace

// Indices returned by Take before a reset no longer mean anything. An area of negative width gets
// no columns, so strokes are ignored.
void CTextPlaces::Reset(const TRect& area) {
    m_area = area;
    m_covered.clear();
    m_claims.clear();
    m_ticks.clear();
    m_strokes.assign(static_cast<size_t>(std::max(0, area.Width())), {});
    m_backStrokes.assign(m_strokes.size(), {});
    m_markerLines.clear();
}

void CTextPlaces::Cover(const TRect& r) {
    // An empty box lying inside another still passes BoxesMeet, so keeping it would block places
    // for nothing.
    if (!r.IsEmpty()) m_covered.push_back(r);
}

bool CTextPlaces::Inside(const TRect& r) const {
    if (r.Left < m_area.Left || r.Top < m_area.Top || r.Right > m_area.Right || r.Bottom > m_area.Bottom) return false;
    for (const TRect& c : m_covered)
        if (BoxesMeet(r, c)) return false;
    return true;
}

bool CTextPlaces::IsFree(const TRect& r, bool overYielding) const {
    if (!Inside(r)) return false;
    for (const Claim& c : m_claims) {
        if (c.dropped || (overYielding && c.yielding)) continue;
        // Only the new box is widened: one ending at 50 is refused beside a claim starting at 50,
        // but fits beside one starting at 51.
        if (BoxesMeet(WithGap(r), c.box)) return false;
    }
    return true;
}

// Take does not test whether the place is free. Dropped claims are marked, not erased, so that
// earlier indices stay valid.
int CTextPlaces::Take(const TRect& r, bool yielding) {
    if (!yielding)
        for (Claim& c : m_claims)
            if (c.yielding && BoxesMeet(r, c.box)) c.dropped = true;
    m_claims.push_back(Claim{r, yielding, false});
    return static_cast<int>(m_claims.size()) - 1;
}

int CTextPlaces::Choose(const TRect* places, int count, bool mayCoverNumbers) const {
    // Off the markers' lines where it can; a marker moves, the trace and the fit lines stay.
    for (const bool markerLines : {true, false}) {
        // Strokes rule a place out in both rounds. With `mayCoverNumbers`, a place over a number
        // but off the markers' lines beats a free one on such a line.
        for (int i = 0; i < count; ++i)
            if (IsFree(places[i]) && !Crossed(places[i], markerLines)) return i;
        if (mayCoverNumbers)
            for (int i = 0; i < count; ++i)
                if (IsFree(places[i], true) && !Crossed(places[i], markerLines)) return i;
    }
    return -1;
}

void CTextPlaces::AddStroke(Runs& table, TPoint a, TPoint b) {
    if (a.x > b.x) std::swap(a, b);
    const int columns = static_cast<int>(table.size());
    const int from = std::max(a.x, m_area.Left), to = std::min(b.x, m_area.Left + columns - 1);
    for (int x = from; x <= to; ++x) {
        // The rows the line takes over this column: from its height at the column's left edge to that at
        // its right edge, within the segment.
        auto yAt = [&](double at) {
            if (b.x == a.x) return static_cast<double>(a.y);
            // The clamp stops the half columns beyond the ends from lengthening the line.
            const double t = std::clamp((at - a.x) / (b.x - a.x), 0.0, 1.0);
            return a.y + t * (b.y - a.y);
        };
        double y1 = yAt(x - 0.5), y2 = yAt(x + 0.5);
        if (b.x == a.x) y1 = a.y, y2 = b.y;
        // For a line from (0,0) to (10,5), column 4 spans heights 1.75 to 2.25 and so blocks rows
        // 1 to 3.
        const int top = static_cast<int>(std::floor(std::min(y1, y2))), bottom = static_cast<int>(std::ceil(std::max(y1, y2)));
        if (bottom < m_area.Top || top >= m_area.Bottom) continue;
        // Only the last run is compared: after (10,12), a run (13,15) gives (10,15), while (14,15)
        // is kept apart.
        auto& runs = table[static_cast<size_t>(x - m_area.Left)];
        // Neighbouring runs of one curve merge, so that a column keeps few of them.
        if (!runs.empty() && top <= runs.back().second + 1 && bottom >= runs.back().first - 1)
            runs.back() = {std::min(top, runs.back().first), std::max(bottom, runs.back().second)};
        else
            runs.emplace_back(top, bottom);
    }
}

bool CTextPlaces::Crossed(const TRect& r, bool markerLines) const {
    if (markerLines)
        for (int x : m_markerLines)
            if (r.Left <= x && x < r.Right) return true;
    return Meets(m_strokes, r);
}

bool CTextPlaces::Meets(const Runs& table, const TRect& r) const {
    const int columns = static_cast<int>(table.size());
    // A run's last row is included but a box's Bottom is not: run (10,12) meets a box with Top 12,
    // not one with Bottom 10.
    for (int x = std::max(r.Left, m_area.Left); x < std::min(r.Right, m_area.Left + columns); ++x)
        for (const auto& [top, bottom] : table[static_cast<size_t>(x - m_area.Left)])
            if (top < r.Bottom && bottom >= r.Top) return true;
    return false;
}

// Any index outside the claims, such as Choose's -1, counts as not dropped.
bool CTextPlaces::IsDropped(int index) const {
    return index >= 0 && index < static_cast<int>(m_claims.size()) && m_claims[static_cast<size_t>(index)].dropped;
}

std::vector<TRect> CTextPlaces::Standing() const {
    std::vector<TRect> out;
    for (const Claim& c : m_claims)
        if (!c.dropped) out.push_back(c.box);
    return out;
}
