#pragma once
// The labels of the active trace's events on the graph: loss and reflectance at each event, the
// attenuation of each fibre section, and the marks and loss per length of the vendor event records.
// Each text takes the first of a few places near its anchor (its usual side, the other side, above or
// below, a little further off) that is wholly on the graph and over no text placed before it; earlier
// labels choose first (events, then sections, then marks, then spans). A label that finds no such place
// may take one over scale numbers, which are then left out; with none at all its text is not written.
#include "platform/ui/canvas.h"

#include <cstdint>
#include <memory>
#include <vector>

class CGraphPens;
class CTextPlaces;
class CTraceItem;
class TDistanceUnit;

struct CGraphLabel {
    enum Kind { kEvent = 0, kSection = 1, kSpanMark = 2, kSpan = 3 };
    int m_nKind = 0;
    int m_nLevel = 0;    // 0.001 dB
    int m_nDistance = 0; // 0.1 m
    int m_nHalfLength = 0; // 0.1 m: half a section's or span's length (its text stays over it)
    double m_dValue = 0.0;
    double m_dReflectance = 0.0;
    double m_dDistanceKm = 0.0;
    int m_bEndEvent = 0;
    int m_bSaturated = 0;
    int m_bStart = 0;
    int m_nX = 0;
    int m_nY = 0;
    int m_nHalfWidth = 0; // pixels: m_nHalfLength on the graph
    int m_bShown = 0;     // some text of it is written
    TRect m_rcText[2];    // where its texts go (empty: not written): the value block, the distance
};

class CGraphLabels {
public:
    std::vector<std::unique_ptr<CGraphLabel>> m_pRecords;
    char m_szDistance[64] = "";
    char m_szValue[64] = "";
    const CGraphPens* m_pPens = nullptr;
    const uint8_t* m_pInvertBackground = nullptr; // the document's setting
    TDistanceUnit* m_pUnit = nullptr;             // null: the program's unit object
    TCanvasFont m_font;
    TCanvasFont m_fontVertical;

    CGraphLabels();
    void Build(const CTraceItem* item);
    void Clear() { m_pRecords.clear(); }
    // limits and window as (x start, y start, x end, y end) in data units; topLevel the active trace's.
    // The texts claim their places in `places` (the graph's other texts already there); without it,
    // among themselves within the client.
    void Draw(TCanvas& dc, const TRect& client, const TRect& limits, const TRect& window, int topLevel,
              CTextPlaces* places = nullptr);
    // `marks`: the ticks; `texts`: the written values (the graph writes all ticks before any text).
    void DrawLabel(TCanvas& dc, const CGraphLabel& label, bool marks = true, bool texts = true);
    void DrawEventLabel(TCanvas& dc, const CGraphLabel& label, bool marks = true, bool texts = true);
    void DrawSectionLabel(TCanvas& dc, const CGraphLabel& label);
    void DrawSpanMark(TCanvas& dc, const CGraphLabel& label, bool marks = true, bool texts = true);
    void DrawSpanLabel(TCanvas& dc, const CGraphLabel& label);

private:
    TDistanceUnit& Unit();
    void Place(TCanvas& dc, CGraphLabel& label, CTextPlaces& places);
    // The left edge of the last distance placed for the kind in hand: the next one stands right of it, so
    // that the distances read in the order of their events.
    int m_nOrderKind = -1, m_nOrderLeft = 0;
    // The texts of a label as written: the value block's lines (bottom line first) and the distance.
    int ValueLines(const CGraphLabel& label, char lines[2][64]);
    const char* DistanceText(const CGraphLabel& label);
    void FormatPerLength(double value);
    TColor m_crBackground = clWhite;
    TColor m_crText = clBlack;
};
