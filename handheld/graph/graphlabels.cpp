/*
 * Turns a trace's key events and vendor event records into label records, finds places for their
 * texts and paints them. Build works in data units and leaves the records in the order in which
 * they later choose places. Draw converts them to pixels, lets Place claim boxes, clears the
 * ground under those boxes, then paints the ticks and last the texts. Each text is formatted
 * twice, once to measure its box and once to write it, so the unit and the records must not change
 * during a Draw.
 */
#include "handheld/graph/graphlabels.h"
#include "handheld/view/sorview.h"

#include "common/trace/sordata.h"
#include "common/units/distunit.h"
#include "handheld/graph/graphcolors.h"
#include "handheld/graph/textplaces.h"
#include "handheld/util/globals.h"
#include "handheld/view/tracelist.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Made on first use and kept until the program ends, so the reference that Unit returns stays
// valid.
TDistanceUnit& FallbackUnit() {
    static TDistanceUnit km;
    return km;
}

// Room between a label's tick and its texts.
constexpr int kTickGap = 3;
// How many steps further off a text may go when its nearer places are taken.
constexpr int kFurtherSteps = 3;

} // namespace

// Orientation counts in tenths of a degree: 900 turns the text by 90 degrees, so that it reads
// upwards.
CGraphLabels::CGraphLabels() {
    m_font.Name = "Tahoma";
    m_font.Height = 12;
    m_fontVertical = m_font;
    m_fontVertical.Orientation = 900;
}

// The labels' own unit goes before the program's; with neither set a default one serves, so
// callers need no null check.
TDistanceUnit& CGraphLabels::Unit() {
    if (m_pUnit) return *m_pUnit;
    return g_pDistanceUnit ? *g_pDistanceUnit : FallbackUnit();
}

// Replaces all records. The old ones go first, so a null item or a trace without events,
// parameters or points leaves the graph without labels.
void CGraphLabels::Build(const CTraceItem* item) {
    Clear();
    if (!item) return;
    const TSorData& t = *item->m_pSorData;
    const TSorBlockKeyEvents* ke = t.keyEvents;
    if (!ke || ke->events.count == 0 || !t.fxdParams || !t.genParams || hh::GetPointCount(t) == 0) return;
    std::vector<std::unique_ptr<CGraphLabel>> events, sections, marks, spans;
    // Positions of events and markers are kept from the user offset.
    auto km = [&](int32_t time) { return t.TimeToDistance(t.EventTimeToTraceTime(time)); };
    // The level is read from the curve at the event's time, so the tick stands on the drawn trace.
    auto level = [&](int32_t time) { return t.GetValueAtTime(t.EventTimeToTraceTime(time), 1); };
    // The first event is labelled where it lies away from the fibre's start (a splice found past 0 km); it
    // opens no section.
    for (int i = 0; i < ke->events.count; ++i) {
        const TSorBlockKeyEvents1E& e = *ke->GetEvent(i);
        // 10000 units make a kilometre, so an event nearer than 0.1 m to the start is skipped. The
        // negated test also skips a distance that is not a number.
        if (i == 0 && !(km(e.EPT) * 10000 >= 1.0)) continue;
        const TSorBlockKeyEvents1E& e0 = *ke->GetEvent(i == 0 ? 0 : i - 1);
        auto ev = std::make_unique<CGraphLabel>();
        ev->m_nKind = CGraphLabel::kEvent;
        // Position and level are cut to whole units of 0.1 m and 0.001 dB for placing;
        // m_dDistanceKm keeps the full distance for the written text.
        ev->m_nDistance = static_cast<int>(km(e.EPT) * 10000);
        ev->m_nLevel = static_cast<int>(level(e.EPT) * 1000);
        // A code that is too short reads as '0' and a blank, which means no reflectance and no
        // special end.
        const char c0 = e.EC.length > 0 ? e.EC.text[0] : '0';
        const char c1 = e.EC.length > 1 ? e.EC.text[1] : ' ';
        // An end event whose second code character is 'O' is handled like an ordinary event and
        // shows its own loss. For other end events ValueLines leaves the loss line out.
        ev->m_bEndEvent = e.IsEndEvent() && c1 != 'O';
        ev->m_bSaturated = c0 == '2';
        ev->m_dValue = ev->m_bEndEvent ? t.fxdParams->ET / 1000.0 : e.EL / 1000.0;
        ev->m_dReflectance = c0 != '0' ? e.ER / 1000.0 : 0.0;
        ev->m_dDistanceKm = km(e.EPT);
        events.push_back(std::move(ev));
        if (i == 0) continue;
        auto sec = std::make_unique<CGraphLabel>();
        sec->m_nKind = CGraphLabel::kSection;
        // The anchor is the middle between this event and the one before. Events at 1 km and 2 km
        // give a distance of 15000 and a half length of 5000.
        sec->m_nDistance = static_cast<int>((km(e.EPT) + km(e0.EPT)) * 10000 / 2);
        sec->m_nHalfLength = static_cast<int>((km(e.EPT) - km(e0.EPT)) * 10000 / 2);
        sec->m_nLevel = static_cast<int>(hh::GetLevelAtDistance(t, sec->m_nDistance / 10000.0, true) * 1000);
        sec->m_dValue = e.GetAttenuation();
        sections.push_back(std::move(sec));
    }
    if (const TSorBlockOZMEvents* oe = t.ozmEvents) {
        for (int r = 0; r < oe->events.count; ++r) {
            const TSorBlockOZMEvents1E& rec = *oe->GetEvent(r);
            // Each vendor record gives three labels: a mark at its start, a mark at its end and a
            // span between them.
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
            span->m_nHalfLength = static_cast<int>((d2 - d1) * 10000 / 2);
            span->m_nLevel = static_cast<int>(hh::GetLevelAtDistance(t, span->m_nDistance / 10000.0, true) * 1000);
            // A span of no length has no loss per length (written "*?").
            span->m_dValue = d2 - d1 > 0.0 ? (rec.EL / 1000.0) / (d2 - d1) : NAN;
            spans.push_back(std::move(span));
        }
    }
    // Place serves the records in this order, so the group that stands first here gets the better
    // places. The records are moved out, and the four lists hold only null pointers afterwards.
    for (auto* group : {&events, &sections, &marks, &spans})
        for (auto& r : *group) m_pRecords.push_back(std::move(r));
}

int CGraphLabels::ValueLines(const CGraphLabel& l, char lines[2][64]) {
    int n = 0;
    switch (l.m_nKind) {
    case CGraphLabel::kEvent:
        if (!l.m_bEndEvent) hh::FormatLevel(Unit(), lines[n++], l.m_dValue, false, false);
        if (l.m_dReflectance != 0.0)
            std::snprintf(lines[n++], 64, "%s%.3f", l.m_bSaturated ? ">" : "", l.m_dReflectance);
        break;
    case CGraphLabel::kSection:
    case CGraphLabel::kSpan:
        FormatPerLength(l.m_dValue);
        std::snprintf(lines[n++], 64, "%s", m_szValue);
        break;
    default: break;
    }
    return n;
}

// The text lies in a member buffer and holds only until the next call.
const char* CGraphLabels::DistanceText(const CGraphLabel& l) {
    hh::FormatDistance(Unit(), m_szDistance, l.m_dDistanceKm, false);
    return m_szDistance;
}

// Finds boxes for the value block and the distance of one label and claims them at once, so that
// the labels after it keep clear. The candidates are listed from best to worst. A text without a
// place keeps an empty box, which the draw methods skip.
void CGraphLabels::Place(TCanvas& dc, CGraphLabel& l, CTextPlaces& places) {
    const int x = l.m_nX, y = l.m_nY;
    l.m_rcText[0] = l.m_rcText[1] = TRect();
    std::vector<TRect> candidates;
    auto take = [&](int slot) {
        const int i = places.Choose(candidates.data(), static_cast<int>(candidates.size()), true);
        if (i < 0) return;
        l.m_rcText[slot] = candidates[static_cast<size_t>(i)];
        places.Take(l.m_rcText[slot]);
    };
    // The value block: an event's beside its tick (left, then right), above the tick, then below it; a
    // section's centred over the trace, then moved half its width aside, then under the trace; a span's
    // under the trace first.
    char lines[2][64];
    const int n = ValueLines(l, lines);
    if (n > 0) {
        dc.Font = m_font;
        const int h = dc.TextHeight("0");
        int w = 0;
        for (int i = 0; i < n; ++i) w = std::max(w, dc.TextWidth(lines[i]));
        // The lines stand one pixel apart: two lines of 12 pixels make a block of 25. WriteBlock
        // works the line height back out of this sum.
        const int height = n * h + (n - 1);
        for (int k = 0; k <= kFurtherSteps; ++k) {
            const int off = k * (h + 1);
            if (l.m_nKind == CGraphLabel::kEvent) {
                // The tick reaches 10 pixels up and down from the anchor, so 13 leaves three
                // pixels between it and the text.
                const int above = y - 13 - off, below = y + 13 + off;
                for (const int top : {above - height, below})
                    for (const int left : {x - kTickGap - w, x + kTickGap})
                        candidates.emplace_back(left, top, left + w, top + height);
            } else {
                // Moved aside only as far as its middle stays over its own section.
                const int above = y - 10 - off - height, below = y + 10 + off;
                const bool spanFirst = l.m_nKind == CGraphLabel::kSpan;
                for (const int top : {spanFirst ? below : above, spanFirst ? above : below})
                    for (const int shift : {0, -w / 2, w / 2})
                        if (shift == 0 || std::abs(shift) <= l.m_nHalfWidth)
                            candidates.emplace_back(x - w / 2 + shift, top, x - w / 2 + shift + w, top + height);
            }
        }
        take(0);
    }
    // The distance, written upwards: below the tick on its left, on its right, then above the tick.
    if (l.m_nKind == CGraphLabel::kEvent || l.m_nKind == CGraphLabel::kSpanMark) {
        dc.Font = m_fontVertical;
        // Measured with the turned font, but the extent is used as that of a level text: size.x
        // becomes the height of the box and size.y its width.
        const TPoint size = dc.TextExtent(DistanceText(l));
        candidates.clear();
        const bool ordered = m_nOrderKind == l.m_nKind;
        for (int k = 0; k <= kFurtherSteps; ++k) {
            const int off = k * 10;
            for (const int top : {y + 16 + off, y - 16 - off - size.x})
                for (const int left : {x - kTickGap - 2 - size.y, x + kTickGap + 2})
                    if (!ordered || left > m_nOrderLeft) candidates.emplace_back(left, top, left + size.y, top + size.x);
        }
        take(1);
        // A distance that found no place leaves the limit where it was, so it does not hold back
        // the next one.
        if (!l.m_rcText[1].IsEmpty()) {
            m_nOrderKind = l.m_nKind;
            m_nOrderLeft = l.m_rcText[1].Left;
        }
    }
    l.m_bShown = !l.m_rcText[0].IsEmpty() || !l.m_rcText[1].IsEmpty() ? 1 : 0;
}

// Places every label before it paints any, because clearing and writing need the final boxes of
// all of them. The font and brush of the canvas are put back at the end.
void CGraphLabels::Draw(TCanvas& dc, const TRect& client, const TRect& limits, const TRect& window, int topLevel,
                        CTextPlaces* places) {
    // The scales below divide by both sizes.
    if (window.Width() == 0 || window.Height() == 0) return;
    CTextPlaces own;
    if (!places) {
        own.Reset(client);
        places = &own;
    }
    const double sx = static_cast<double>(client.Width()) / window.Width();
    const double sy = static_cast<double>(client.Height()) / window.Height();
    // The curve's base: both y limits and the top level.
    const int base = topLevel + limits.Top + limits.Bottom;
    m_crBackground = m_pInvertBackground && *m_pInvertBackground ? clBlack : clWhite;
    // Set here as well as in DrawEventLabel, so that section texts have the right colour even when
    // no event text is written.
    m_crText = m_pPens ? CanvasPen(m_pPens->m_pPenEventLabel).Color : clBlack;
    const TCanvasFont previousFont = dc.Font;
    const TCanvasBrush previousBrush = dc.Brush;
    dc.Brush.Style = TBrushStyle::bsSolid;
    dc.Brush.Color = m_crBackground;
    // Kept apart from m_bShown: a label in view whose texts found no place still gets its tick.
    std::vector<bool> anchored(m_pRecords.size(), false);
    m_nOrderKind = -1;
    for (size_t i = 0; i < m_pRecords.size(); ++i) {
        CGraphLabel& r = *m_pRecords[i];
        // With a window from 10000 to 30000 on 400 pixels the scale is 0.02, and an event at 15000
        // stands at pixel 100.
        r.m_nX = static_cast<int>((r.m_nDistance - window.Left) * sx);
        r.m_nY = static_cast<int>((base - r.m_nLevel - window.Top) * sy + 0.5);
        r.m_nHalfWidth = static_cast<int>(r.m_nHalfLength * sx);
        const bool anchorIn = r.m_nX >= client.Left && r.m_nX <= client.Right && r.m_nY >= client.Top &&
                              r.m_nY <= client.Bottom;
        r.m_bShown = 0;
        r.m_rcText[0] = r.m_rcText[1] = TRect();
        anchored[i] = anchorIn;
        if (!anchorIn) continue;
        if (r.m_nKind == CGraphLabel::kEvent || r.m_nKind == CGraphLabel::kSpanMark)
            places->Tick(TRect(r.m_nX - 4, r.m_nY - 10, r.m_nX + 6, r.m_nY + 11));
        Place(dc, r, *places);
    }
    // A grid dot right beside a number reads as its sign ("-0.799"): each text's line is cleared a little
    // beyond its ends, all before any text is written, so that no margin cuts into a neighbour's letters.
    constexpr int kMargin = 2;
    // Not where other windows or the event strip lie.
    const auto clear = [&](const TRect& r) {
        if (places->Inside(r)) dc.FillRect(r);
    };
    for (const auto& record : m_pRecords) {
        if (!record->m_bShown) continue;
        const TRect& block = record->m_rcText[0];
        const TRect& upwards = record->m_rcText[1];
        // A level text ends left and right, an upwards one at top and bottom, so the margin goes
        // on different sides.
        if (!block.IsEmpty()) clear(TRect(block.Left - kMargin, block.Top, block.Right + kMargin, block.Bottom));
        if (!upwards.IsEmpty()) clear(TRect(upwards.Left, upwards.Top - kMargin, upwards.Right, upwards.Bottom + kMargin));
    }
    // The ticks, then the texts: a tick that crosses another label's text does not cut its digits.
    for (const bool texts : {false, true})
        for (size_t i = 0; i < m_pRecords.size(); ++i) {
            if (!anchored[i]) continue;
            // Set anew for each label, since the draw methods change the colour of the canvas
            // font.
            dc.Font = m_font;
            DrawLabel(dc, *m_pRecords[i], !texts, texts);
        }
    dc.Font = previousFont;
    dc.Brush = previousBrush;
}

void CGraphLabels::DrawLabel(TCanvas& dc, const CGraphLabel& label, bool marks, bool texts) {
    switch (label.m_nKind) {
    case CGraphLabel::kEvent: DrawEventLabel(dc, label, marks, texts); break;
    // Sections and spans have no tick, so they do nothing in the pass for the marks.
    case CGraphLabel::kSection:
        if (texts) DrawSectionLabel(dc, label);
        break;
    case CGraphLabel::kSpanMark: DrawSpanMark(dc, label, marks, texts); break;
    case CGraphLabel::kSpan:
        if (texts) DrawSpanLabel(dc, label);
        break;
    default: break;
    }
}

namespace {

// The lines of a value block from its box: the first line at the bottom, the next above it.
void WriteBlock(TCanvas& dc, const TRect& box, char lines[2][64], int n) {
    if (box.IsEmpty()) return;
    const int h = (box.Height() - (n - 1)) / std::max(1, n);
    for (int i = 0; i < n; ++i) {
        const int bottom = box.Bottom - i * (h + 1);
        dc.TextOut(box.Right, bottom, lines[i], taRight | taBottom);
    }
}

// An upwards text in its box.
void WriteUpwards(TCanvas& dc, const TRect& box, const char* text) {
    // Turned upwards, the text ends at the top of the box and its underside faces right, so its
    // bottom right corner belongs at the box's right and top.
    if (!box.IsEmpty()) dc.TextOut(box.Right, box.Top, text, taRight | taBottom);
}

} // namespace

void CGraphLabels::DrawEventLabel(TCanvas& dc, const CGraphLabel& l, bool marks, bool texts) {
    const TCanvasPen previous = dc.Pen;
    dc.Pen = m_pPens ? CanvasPen(m_pPens->m_pPenEventLabel) : TCanvasPen{};
    const int x = l.m_nX, y = l.m_nY;
    if (marks) {
        dc.MoveTo(x, y - 10);
        dc.LineTo(x, y + 10);
        dc.MoveTo(x - 4, y + 10);
        dc.LineTo(x + 5, y + 10);
    }
    if (texts && l.m_bShown) {
        dc.Font.Color = dc.Pen.Color;
        m_crText = dc.Pen.Color;
        char lines[2][64];
        // ValueLines fills the lines while the arguments are evaluated, before WriteBlock reads
        // them.
        WriteBlock(dc, l.m_rcText[0], lines, ValueLines(l, lines));
        const TCanvasFont held = dc.Font;
        dc.Font = m_fontVertical;
        dc.Font.Color = dc.Pen.Color;
        WriteUpwards(dc, l.m_rcText[1], DistanceText(l));
        dc.Font = held;
    }
    dc.Pen = previous;
}

// Leaves its result in m_szValue. Catches the NAN that Build stores for a span of no length and
// any other value that is not finite.
void CGraphLabels::FormatPerLength(double value) {
    if (!std::isfinite(value))
        std::snprintf(m_szValue, sizeof m_szValue, "*?");
    else
        hh::FormatLevel(Unit(), m_szValue, value, true, true);
}

void CGraphLabels::DrawSectionLabel(TCanvas& dc, const CGraphLabel& l) {
    if (!l.m_bShown) return;
    char lines[2][64];
    // The event labels' colour.
    dc.Font.Color = m_crText;
    WriteBlock(dc, l.m_rcText[0], lines, ValueLines(l, lines));
}

void CGraphLabels::DrawSpanMark(TCanvas& dc, const CGraphLabel& l, bool marks, bool texts) {
    const TCanvasPen previous = dc.Pen;
    dc.Pen = m_pPens ? CanvasPen(m_pPens->m_pPenAreaSplice) : TCanvasPen{};
    const int x = l.m_nX, y = l.m_nY;
    if (marks) {
        dc.MoveTo(x, y - 10);
        dc.LineTo(x, y + 10);
        // The foot points into the span, right from its start and left from its end, so that the
        // two marks enclose it like brackets.
        dc.LineTo(l.m_bStart ? x + 5 : x - 5, y + 10);
    }
    if (texts && l.m_bShown) {
        const TCanvasFont held = dc.Font;
        dc.Font = m_fontVertical;
        dc.Font.Color = dc.Pen.Color;
        WriteUpwards(dc, l.m_rcText[1], DistanceText(l));
        dc.Font = held;
        dc.Font.Color = clBlack;
    }
    dc.Pen = previous;
}

void CGraphLabels::DrawSpanLabel(TCanvas& dc, const CGraphLabel& l) {
    if (!l.m_bShown) return;
    char lines[2][64];
    dc.Font.Color = m_pPens ? CanvasPen(m_pPens->m_pPenAreaSplice).Color : clBlack;
    WriteBlock(dc, l.m_rcText[0], lines, ValueLines(l, lines));
    dc.Font.Color = clBlack;
}
