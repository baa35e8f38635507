#pragma once
// Traces, pens and a fitted view model for the graph's tests.
#include "common/trace/sordata.h"
#include "handheld/graph/graphcolors.h"
#include "handheld/view/graphmodel.h"
#include "handheld/view/tracelist.h"
#include "platform/ui/recording_canvas.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <memory>
#include <string>
#include <vector>

namespace graphtest {

// The colour table's defaults, without the profile.
inline CGraphColors DefaultColors(bool inverted) {
    CGraphColors c;
    for (int i = 0; i < CGraphColors::kElementCount; ++i) {
        int r = 0, g = 0, b = 0;
        std::sscanf(CGraphColors::DefaultTextOf(static_cast<CGraphColors::Element>(i)), "%d, %d, %d", &r, &g, &b);
        if (inverted) r = 255 - r, g = 255 - g, b = 255 - b;
        c.m_acr[static_cast<size_t>(i)] = static_cast<TColor>(r | (g << 8) | (b << 16));
    }
    return c;
}

// A simulated 25 km span, its key events written when asked; `points` replaces the point count.
inline std::unique_ptr<CTraceItem> SpanItem(bool keyEvents = true, int points = 0, uint64_t seed = 21) {
    sim::fibre::Scenario s = sim::fibre::Span25kmScenario();
    if (points > 0) {
        s.acquisition.segments.resize(1);
        s.acquisition.segments[0].pointCount = points;
        s.acquisition.segments[0].resolutionM = 30000.0 / points;
    }
    sim::fibre::SorOptions options;
    options.keyEvents = keyEvents;
    auto sor = sim::fibre::MakeSorData(s.Generate(seed), options);
    auto item = std::make_unique<CTraceItem>();
    item->m_pSorData->Assign(sor.get());
    return item;
}

// Event time of a distance on the trace.
inline int32_t EventTime(const TSorData& t, double km) {
    return static_cast<int32_t>(t.TraceTimeToEventTime(t.DistanceToTime(km)));
}

inline void AddKeyEvent(TSorData& t, double km, const char* code, int lossMilli, int reflectanceMilli, int aciMilli) {
    auto* e = new TSorBlockKeyEvents1E;
    e->EPT = EventTime(t, km);
    e->EC = code;
    e->EL = static_cast<int16_t>(lossMilli);
    e->ER = reflectanceMilli;
    e->ACI = static_cast<int16_t>(aciMilli);
    t.keyEvents->events.Add(e);
    t.keyEvents->TNKE = static_cast<int16_t>(t.keyEvents->events.count);
}

inline void ClearKeyEvents(TSorData& t) {
    t.keyEvents->events.Clear();
    t.keyEvents->TNKE = 0;
}

inline void AddVendorRecord(TSorData& t, double km1, double km2, int lossMilli) {
    if (!t.ozmEvents) t.ozmEvents = new TSorBlockOZMEvents;
    auto* r = new TSorBlockOZMEvents1E;
    r->ML[0] = EventTime(t, km1);
    r->ML[1] = EventTime(t, km2);
    r->EL = static_cast<int16_t>(lossMilli);
    t.ozmEvents->events.Add(r);
    t.ozmEvents->TNE = static_cast<int16_t>(t.ozmEvents->events.count);
}

inline std::vector<const TCanvasOp*> Texts(const TRecordingCanvas& c) {
    std::vector<const TCanvasOp*> out;
    for (const TCanvasOp& op : c.ops)
        if (op.kind == TCanvasOp::Text) out.push_back(&op);
    return out;
}

// The box a recorded text covers when painted: its extent in its font placed by its alignment, turned a
// quarter upwards for a 900 orientation (as the painting canvas turns it about the text's point).
inline TRect PaintedBox(TRecordingCanvas& c, const TCanvasOp& op) {
    const TCanvasFont held = c.Font;
    c.Font = op.font;
    const TPoint size = c.TextExtent(op.text.c_str());
    c.Font = held;
    const int dx = (op.align & taHorzMask) == taRight ? -size.x : (op.align & taHorzMask) == taCenter ? -size.x / 2 : 0;
    const int dy = (op.align & taVertMask) == taBottom ? -size.y : 0;
    if (op.font.Orientation == 900) // along the text upwards, across it to the right
        return TRect(op.from.x + dy, op.from.y - dx - size.x, op.from.x + dy + size.y, op.from.y - dx);
    return TRect(op.from.x + dx, op.from.y + dy, op.from.x + dx + size.x, op.from.y + dy + size.y);
}

} // namespace graphtest
