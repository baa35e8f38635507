#include "handheld/graph/textplaces.h"

namespace {

// A text's box with the pixel kept free around it, so that neighbouring texts never touch.
TRect WithGap(const TRect& r) { return TRect(r.Left - 1, r.Top - 1, r.Right + 1, r.Bottom + 1); }

} // namespace

void CTextPlaces::Reset(const TRect& area) {
    m_area = area;
    m_covered.clear();
    m_claims.clear();
    m_ticks.clear();
}

void CTextPlaces::Cover(const TRect& r) {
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
        if (BoxesMeet(WithGap(r), c.box)) return false;
    }
    return true;
}

int CTextPlaces::Take(const TRect& r, bool yielding) {
    if (!yielding)
        for (Claim& c : m_claims)
            if (c.yielding && BoxesMeet(r, c.box)) c.dropped = true;
    m_claims.push_back(Claim{r, yielding, false});
    return static_cast<int>(m_claims.size()) - 1;
}

int CTextPlaces::Choose(const TRect* places, int count, bool mayCoverNumbers) const {
    for (int i = 0; i < count; ++i)
        if (IsFree(places[i])) return i;
    if (mayCoverNumbers)
        for (int i = 0; i < count; ++i)
            if (IsFree(places[i], true)) return i;
    return -1;
}

bool CTextPlaces::IsDropped(int index) const {
    return index >= 0 && index < static_cast<int>(m_claims.size()) && m_claims[static_cast<size_t>(index)].dropped;
}

std::vector<TRect> CTextPlaces::Standing() const {
    std::vector<TRect> out;
    for (const Claim& c : m_claims)
        if (!c.dropped) out.push_back(c.box);
    return out;
}
