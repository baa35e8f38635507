/*
 * Reads the graph's colours from registry texts, writes them back and builds the pens from them.
 * Load fills the colour array through ReadColor, and Save sends the same array through WriteColor.
 * The pens copy their colours, so Create has to run again after the colours or the width members
 * change. ToQColor and CanvasPen translate between the packed colour, Qt's types and the canvas
 * pen.
 */
#include "handheld/graph/graphcolors.h"

#include "platform/core/registry.h"

#include <cstdio>

const char* const kLumetraProfileKey = "HKEY_CURRENT_USER\\Software\\OZM\\Lumetra";

namespace {

// Rows stand in the order of CGraphColors::Element, because the enum value indexes both this table
// and m_acr.
struct TElementDef {
    const char* key;
    const char* defaultText;
};
// The default texts are kept as they were written, blanks and all.
constexpr TElementDef kElements[CGraphColors::kElementCount] = {
    {"Left Marker", "0, 110, 255  "}, {"Right Marker", "255, 110, 0"}, {"ApproxMarker", "0, 255, 0"},
    {"DampingBar", "255, 110, 0 "},   {"Approximation", "255, 0, 255  "}, {"Intersection", "192, 192, 0  "},
    {"LineSplice", "255, 128, 255"},  {"AreaSplice", "255,   110,   0  "}, {"WeldSplice", "0, 0, 0 "},
    {"Grid", "128, 64,  0  "},
};

std::string ColorsKey() { return std::string(kLumetraProfileKey) + "\\Colors"; }

QPen MakePen(Qt::PenStyle style, int width, TColor c) {
    QPen pen(ToQColor(c));
    pen.setStyle(style);
    pen.setWidth(width);
    return pen;
}

} // namespace

// Red is in the low byte: 0xFF7D00 gives red 0, green 125, blue 255.
QColor ToQColor(TColor c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

TCanvasPen CanvasPen(const QPen& pen) {
    TCanvasPen p;
    const QColor c = pen.color();
    p.Color = static_cast<TColor>(c.red() | (c.green() << 8) | (c.blue() << 16));
    p.Width = pen.width();
    // Only dashed and empty pens keep their style; every other Qt style becomes solid.
    p.Style = pen.style() == Qt::DashLine ? TPenStyle::psDash : pen.style() == Qt::NoPen ? TPenStyle::psClear : TPenStyle::psSolid;
    return p;
}

const char* CGraphColors::KeyOf(Element e) { return kElements[e].key; }
const char* CGraphColors::DefaultTextOf(Element e) { return kElements[e].defaultText; }

void CGraphColors::Load(bool inverted) {
    for (int i = 0; i < kElementCount; ++i)
        ReadColor(kElements[i].key, &m_acr[static_cast<size_t>(i)], kElements[i].defaultText, inverted);
}

void CGraphColors::ReadColor(const std::string& key, TColor* out, const std::string& defaultText, bool inverted) {
    std::string text;
    // Any result but Ok, a missing value included, falls back to the default text.
    if (plat::ReadRegistryString(ColorsKey(), key, text) != plat::RegistryRead::Ok) text = defaultText;
    int rgb[3] = {0, 0, 0};
    // Components a stored text does not give keep the default's.
    std::sscanf(defaultText.c_str(), "%d, %d, %d", &rgb[0], &rgb[1], &rgb[2]);
    // Parsing over the default's numbers fills the gaps: a stored "10, 20" over "255, 110, 0"
    // gives 10, 20, 0.
    std::sscanf(text.c_str(), "%d, %d, %d", &rgb[0], &rgb[1], &rgb[2]);
    // Inversion works on defaults and stored colours alike, turning 110 into 145. The mask
    // afterwards keeps the low byte of each component, so a stored 300 counts as 44.
    if (inverted)
        for (int& c : rgb) c = 255 - c;
    *out = static_cast<TColor>((rgb[0] & 0xFF) + 256 * (rgb[1] & 0xFF) + 65536 * (rgb[2] & 0xFF));
}

bool CGraphColors::Save() const {
    bool ok = true;
    // WriteColor stands before the && so that one failed write does not keep the remaining colours
    // from being tried.
    for (int i = 0; i < kElementCount; ++i) ok = WriteColor(kElements[i].key, m_acr[static_cast<size_t>(i)]) && ok;
    return ok;
}

bool CGraphColors::WriteColor(const std::string& key, TColor c) const {
    char text[48];
    std::snprintf(text, sizeof text, "%d, %d, %d", static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                  static_cast<int>((c >> 16) & 0xFF));
    return plat::WriteRegistryString(ColorsKey(), key, text);
}

CGraphPens::CGraphPens(const CGraphColors* colours) { Create(colours); }

void CGraphPens::Create(const CGraphColors* c) {
    m_pColors = c;
    // A null set leaves the existing pens as they are.
    if (!c) return;
    using E = CGraphColors;
    m_pPenLeftMarker = MakePen(Qt::SolidLine, 1, c->Get(E::LeftMarker));
    m_pPenRightMarker = MakePen(Qt::SolidLine, 1, c->Get(E::RightMarker));
    m_pPenApproxMarkerA = MakePen(Qt::SolidLine, 2, c->Get(E::ApproxMarker));
    // Width 0 is Qt's cosmetic pen, one pixel wide whatever the painter's scale.
    m_pPenDampingThin = MakePen(Qt::SolidLine, 0, c->Get(E::DampingBar));
    m_pPenApproxMarkerB = MakePen(Qt::SolidLine, 2, c->Get(E::ApproxMarker));
    m_pPenApproxMarkerThin = MakePen(Qt::SolidLine, 0, c->Get(E::ApproxMarker));
    m_pPenIntersection = MakePen(Qt::SolidLine, m_nIntersectionWidth, c->Get(E::Intersection));
    m_pPenApproximation = MakePen(Qt::SolidLine, m_nApproximationWidth, c->Get(E::Approximation));
    m_pPenDamping = MakePen(Qt::SolidLine, m_nDampingWidth, c->Get(E::DampingBar));
    // The dash survives CanvasPen, and the grid's axes test for it to draw their lines as dots.
    m_pPenGrid = MakePen(Qt::DashLine, 1, c->Get(E::Grid));
    m_pPenLineSplice = MakePen(Qt::SolidLine, 1, c->Get(E::LineSplice));
    m_pPenAreaSplice = MakePen(Qt::SolidLine, 1, c->Get(E::AreaSplice));
    // The weld colour feeds four pens, from here to the event label pen.
    m_pPenWeldSplice = MakePen(Qt::SolidLine, 1, c->Get(E::WeldSplice));
    m_pPenWeldA = MakePen(Qt::SolidLine, 1, c->Get(E::WeldSplice));
    m_pPenWeldBold = MakePen(Qt::SolidLine, 3, c->Get(E::WeldSplice));
    m_pPenEventLabel = MakePen(Qt::SolidLine, 1, c->Get(E::WeldSplice));
}
