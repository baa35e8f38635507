#include "handheld/graph/graphlabels.h"
#include "handheld/view/sorview.h"

#include "common/trace/sordata.h"
#include "common/units/distunit.h"
#include "handheld/graph/graphcolors.h"
#include "handheld/util/globals.h"
#include "handheld/view/tracelist.h"

#include <cmath>
#include <cstdio>

namespace {

// Intersection of two boxes with some area in common.
bool Overlap(const TRect& a, const TRect& b) {
    return a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
}

TDistanceUnit& FallbackUnit() {
    static TDistanceUnit km;
    return km;
}

} // namespace

int CGraphLabel::HalfWidth() const {
    switch (m_nKind) {
    case kEvent: return 30;
    case kSpanMark: return 8;
    default: return 40;
    }
}

TRect CGraphLabel::Box() const {
    const int h = HalfWidth();
    return TRect(m_nX - h, m_nY - 10, m_nX + h, m_nY + 10);
}

CGraphLabels::CGraphLabels() {
    m_font.Name = "Tahoma";
    m_font.Height = 12;
    m_fontVertical = m_font;
    m_fontVertical.Orientation = 900;
}

TDistanceUnit& CGraphLabels::Unit() {
    if (m_pUnit) return *m_pUnit;
    return g_pDistanceUnit ? *g_pDistanceUnit : FallbackUnit();
}

void CGraphLabels::Build(const CTraceItem* item) {
    Clear();
    if (!item) return;
    const TSorData& t = *item->m_pSorData;
    const TSorBlockKeyEvents* ke = t.keyEvents;
    if (!ke || ke->events.count == 0 || !t.fxdParams || !t.genParams || hh::GetPointCount(t) == 0) return;
    std::vector<std::unique_ptr<CGraphLabel>> events, sections, marks, spans;
    // Positions of events and markers are kept from the user offset.
    auto km = [&](int32_t time) { return t.TimeToDistance(t.EventTimeToTraceTime(time)); };
    auto level = [&](int32_t time) { return t.GetValueAtTime(t.EventTimeToTraceTime(time), 1); };
    for (int i = 1; i < ke->events.count; ++i) {
        const TSorBlockKeyEvents1E& e = *ke->GetEvent(i);
        const TSorBlockKeyEvents1E& e0 = *ke->GetEvent(i - 1);
        auto ev = std::make_unique<CGraphLabel>();
        ev->m_nKind = CGraphLabel::kEvent;
        ev->m_nDistance = static_cast<int>(km(e.EPT) * 10000);
        ev->m_nLevel = static_cast<int>(level(e.EPT) * 1000);
        const char c0 = e.EC.length > 0 ? e.EC.text[0] : '0';
        const char c1 = e.EC.length > 1 ? e.EC.text[1] : ' ';
        ev->m_bEndEvent = e.IsEndEvent() && c1 != 'O';
        ev->m_bSaturated = c0 == '2';
        ev->m_dValue = ev->m_bEndEvent ? t.fxdParams->ET / 1000.0 : e.EL / 1000.0;
        ev->m_dReflectance = c0 != '0' ? e.ER / 1000.0 : 0.0;
        ev->m_dDistanceKm = km(e.EPT);
        events.push_back(std::move(ev));
        auto sec = std::make_unique<CGraphLabel>();
        sec->m_nKind = CGraphLabel::kSection;
        sec->m_nDistance = static_cast<int>((km(e.EPT) + km(e0.EPT)) * 10000 / 2);
        sec->m_nLevel = static_cast<int>(hh::GetLevelAtDistance(t, sec->m_nDistance / 10000.0, true) * 1000);
        sec->m_dValue = e.GetAttenuation();
        sections.push_back(std::move(sec));
    }
    if (const TSorBlockOZMEvents* oe = t.ozmEvents) {
        for (int r = 0; r < oe->events.count; ++r) {
            const TSorBlockOZMEvents1E& rec = *oe->GetEvent(r);
            for (int k = 0; k < 2; ++k) {
                auto mark = std::make_unique<CGraphLabel>();
                mark->m_nKind = CGraphLabel::kSpanMark;
                mark->m_nDistance = static_cast<int>(km(rec.ML[k]) * 10000);
                mark->m_nLevel = static_cast<int>(level(rec.ML[k]) * 1000);
                mark->m_dDistanceKm = km(rec.ML[k]);
                mark->m_bStart = k == 0;
                marks.push_back(std::move(mark));
            }
            auto span = std::make_unique<CGraphLabel>();
            span->m_nKind = CGraphLabel::kSpan;
            const double d1 = km(rec.ML[0]), d2 = km(rec.ML[1]);
            span->m_nDistance = static_cast<int>((d2 + d1) * 10000 / 2);
            span->m_nLevel = static_cast<int>(hh::GetLevelAtDistance(t, span->m_nDistance / 10000.0, true) * 1000);
            // A span of no length has no loss per length (written "*?").
            span->m_dValue = d2 - d1 > 0.0 ? (rec.EL / 1000.0) / (d2 - d1) : NAN;
            spans.push_back(std::move(span));
        }
    }
    for (auto* group : {&events, &sections, &marks, &spans})
        for (auto& r : *group) m_pRecords.push_back(std::move(r));
}

bool CGraphLabels::IsFree(int index) const {
    const CGraphLabel& me = *m_pRecords[static_cast<size_t>(index)];
    const TRect box = me.Box();
    for (int j = 0; j < index; ++j) {
        const CGraphLabel& other = *m_pRecords[static_cast<size_t>(j)];
        if (!other.m_bShown) continue;
        const bool sectionAndSpan = (me.m_nKind == CGraphLabel::kSection && other.m_nKind == CGraphLabel::kSpan) ||
                                    (me.m_nKind == CGraphLabel::kSpan && other.m_nKind == CGraphLabel::kSection);
        if (!sectionAndSpan && Overlap(box, other.Box())) return false;
    }
    return true;
}

void CGraphLabels::Draw(TCanvas& dc, const TRect& client, const TRect& limits, const TRect& window, int topLevel) {
    if (window.Width() == 0 || window.Height() == 0) return;
    const double sx = static_cast<double>(client.Width()) / window.Width();
    const double sy = static_cast<double>(client.Height()) / window.Height();
    // The curve's base: both y limits and the top level.
    const int base = topLevel + limits.Top + limits.Bottom;
    m_crBackground = m_pInvertBackground && *m_pInvertBackground ? clBlack : clWhite;
    m_crText = m_pPens ? CanvasPen(m_pPens->m_pPenEventLabel).Color : clBlack;
    const TCanvasFont previousFont = dc.Font;
    const TCanvasBrush previousBrush = dc.Brush;
    dc.Font = m_font;
    dc.Brush.Style = TBrushStyle::bsSolid;
    dc.Brush.Color = m_crBackground;
    for (size_t i = 0; i < m_pRecords.size(); ++i) {
        CGraphLabel& r = *m_pRecords[i];
        r.m_nX = static_cast<int>((r.m_nDistance - window.Left) * sx);
        r.m_nY = static_cast<int>((base - r.m_nLevel - window.Top) * sy + 0.5);
        const int h = r.HalfWidth();
        const bool fits = r.m_nX - h >= client.Left && r.m_nX + h <= client.Right && client.Top <= r.m_nY &&
                          r.m_nY <= client.Bottom;
        const bool anchorIn = r.m_nX >= client.Left && r.m_nX <= client.Right && r.m_nY >= client.Top &&
                              r.m_nY <= client.Bottom;
        r.m_bShown = 0;
        if (fits)
            r.m_bShown = IsFree(static_cast<int>(i)) ? 1 : 0;
        if (fits || anchorIn) DrawLabel(dc, r);
    }
    dc.Font = previousFont;
    dc.Brush = previousBrush;
}

void CGraphLabels::DrawLabel(TCanvas& dc, const CGraphLabel& label) {
    switch (label.m_nKind) {
    case CGraphLabel::kEvent: DrawEventLabel(dc, label); break;
    case CGraphLabel::kSection: DrawSectionLabel(dc, label); break;
    case CGraphLabel::kSpanMark: DrawSpanMark(dc, label); break;
    case CGraphLabel::kSpan: DrawSpanLabel(dc, label); break;
    default: break;
    }
}

void CGraphLabels::DrawEventLabel(TCanvas& dc, const CGraphLabel& l) {
    const TCanvasPen previous = dc.Pen;
    dc.Pen = m_pPens ? CanvasPen(m_pPens->m_pPenEventLabel) : TCanvasPen{};
    const int x = l.m_nX, y = l.m_nY;
    dc.MoveTo(x, y - 10);
    dc.LineTo(x, y + 10);
    dc.MoveTo(x - 4, y + 10);
    dc.LineTo(x + 5, y + 10);
    if (l.m_bShown) {
        dc.Font.Color = dc.Pen.Color;
        m_crText = dc.Pen.Color;
        if (!l.m_bEndEvent) {
            hh::FormatLevel(Unit(), m_szValue, l.m_dValue, false, false);
            dc.TextOut(x - 3, y - 13, m_szValue, taRight | taBottom);
        }
        if (l.m_dReflectance != 0.0) {
            char text[64];
            std::snprintf(text, sizeof text, "%s%.3f", l.m_bSaturated ? ">" : "", l.m_dReflectance);
            dc.TextOut(x - 3, y - 28, text, taRight | taBottom);
        }
        hh::FormatDistance(Unit(), m_szDistance, l.m_dDistanceKm, false);
        const TCanvasFont held = dc.Font;
        dc.Font = m_fontVertical;
        dc.Font.Color = dc.Pen.Color;
        dc.TextOut(x - 5, y + 16, m_szDistance, taBaseline | taRight);
        dc.Font = held;
    }
    dc.Pen = previous;
}

void CGraphLabels::FormatPerLength(double value) {
    if (!std::isfinite(value))
        std::snprintf(m_szValue, sizeof m_szValue, "*?");
    else
        hh::FormatLevel(Unit(), m_szValue, value, true, true);
}

void CGraphLabels::DrawSectionLabel(TCanvas& dc, const CGraphLabel& l) {
    if (!l.m_bShown) return;
    FormatPerLength(l.m_dValue);
    // The event labels' colour.
    dc.Font.Color = m_crText;
    dc.TextOut(l.m_nX, l.m_nY - 10, m_szValue, taCenter | taBottom);
}

void CGraphLabels::DrawSpanMark(TCanvas& dc, const CGraphLabel& l) {
    const TCanvasPen previous = dc.Pen;
    dc.Pen = m_pPens ? CanvasPen(m_pPens->m_pPenAreaSplice) : TCanvasPen{};
    const int x = l.m_nX, y = l.m_nY;
    dc.MoveTo(x, y - 10);
    dc.LineTo(x, y + 10);
    dc.LineTo(l.m_bStart ? x + 5 : x - 5, y + 10);
    if (l.m_bShown) {
        hh::FormatDistance(Unit(), m_szDistance, l.m_dDistanceKm, false);
        const TCanvasFont held = dc.Font;
        dc.Font = m_fontVertical;
        dc.Font.Color = dc.Pen.Color;
        dc.TextOut(x - 5, y + 16, m_szDistance, taBaseline | taRight);
        dc.Font = held;
        dc.Font.Color = clBlack;
    }
    dc.Pen = previous;
}

void CGraphLabels::DrawSpanLabel(TCanvas& dc, const CGraphLabel& l) {
    if (!l.m_bShown) return;
    FormatPerLength(l.m_dValue);
    dc.Font.Color = m_pPens ? CanvasPen(m_pPens->m_pPenAreaSplice).Color : clBlack;
    dc.TextOut(l.m_nX, l.m_nY + 10, m_szValue, taCenter | taTop);
    dc.Font.Color = clBlack;
}
