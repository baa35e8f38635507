#pragma once
// The ten named colours of the graph's elements, read from the program's profile (section "Colors" of
// the registry file, as "r, g, b" texts), and the pens the graph draws with, built from one set.
#include "platform/ui/canvas.h"
#include "platform/ui/ui_types.h"

#include <QCursor>
#include <QPen>

#include <array>
#include <string>

// Registry key of the program's profile: colours live in its "Colors" key.
extern const char* const kLumetraProfileKey;

class CGraphColors {
public:
    enum Element { LeftMarker, RightMarker, ApproxMarker, DampingBar, Approximation, Intersection, LineSplice,
                   AreaSplice, WeldSplice, Grid, kElementCount };
    std::array<TColor, 11> m_acr{}; // the ten colours and a spare word

    CGraphColors() = default;
    virtual ~CGraphColors() = default;
    CGraphColors(const CGraphColors&) = default;
    CGraphColors& operator=(const CGraphColors&) = default;

    void Load(bool inverted);
    void ReadColor(const std::string& key, TColor* out, const std::string& defaultText, bool inverted);
    // Writes the ten colours into the profile; false when the registry file could not be written.
    bool Save() const;
    bool WriteColor(const std::string& key, TColor colour) const;

    TColor Get(Element e) const { return m_acr[static_cast<size_t>(e)]; }
    TColor LeftMarkerColor() const { return Get(LeftMarker); }
    TColor RightMarkerColor() const { return Get(RightMarker); }
    TColor ApproxMarkerColor() const { return Get(ApproxMarker); }
    TColor DampingBarColor() const { return Get(DampingBar); }
    TColor ApproximationColor() const { return Get(Approximation); }
    TColor IntersectionColor() const { return Get(Intersection); }
    TColor LineSpliceColor() const { return Get(LineSplice); }
    TColor AreaSpliceColor() const { return Get(AreaSplice); }
    TColor WeldSpliceColor() const { return Get(WeldSplice); }
    TColor GridColor() const { return Get(Grid); }

    static const char* KeyOf(Element e);
    static const char* DefaultTextOf(Element e);
};

// The graph's pens. Pens are values here: rebuilding replaces each one.
class CGraphPens {
public:
    int m_nApproximationWidth = 4;
    int m_nIntersectionWidth = 4;
    int m_nDampingWidth = 2;
    QPen m_pPenApproxMarkerA, m_pPenLeftMarker, m_pPenDampingThin, m_pPenRightMarker, m_pPenApproxMarkerB;
    QPen m_pPenApproxMarkerThin, m_pPenDamping, m_pPenApproximation, m_pPenIntersection, m_pPenLineSplice;
    QPen m_pPenAreaSplice, m_pPenWeldSplice, m_pPenGrid, m_pPenWeldA, m_pPenWeldBold, m_pPenEventLabel;
    QCursor m_hCursorGraph{Qt::CrossCursor};
    QCursor m_hCursorArrow{Qt::ArrowCursor};
    QCursor m_hCursorWait{Qt::WaitCursor};
    const CGraphColors* m_pColors = nullptr; // the set of the last Create

    explicit CGraphPens(const CGraphColors* colours);
    void Create(const CGraphColors* colours);
};

// A COLORREF as a Qt colour.
QColor ToQColor(TColor c);
// A pen of the set as the canvas takes it (a dashed pen stays dashed).
TCanvasPen CanvasPen(const QPen& pen);
// A colour with each component turned to 255 minus itself.
constexpr TColor InvertColor(TColor c) { return ~c & 0xFFFFFF; }
