#pragma once
// The labels of the active trace's events on the graph: loss and reflectance at each event, the
// attenuation of each fibre section, and the marks and loss per length of the vendor event records.
// Earlier labels win where boxes would overlap (events, then sections, then marks, then spans), except
// that section and span texts may overlap each other.
#include "platform/ui/canvas.h"

#include <cstdint>
#include <memory>
#include <vector>

class CGraphPens;
class CTraceItem;
class TDistanceUnit;

struct CGraphLabel {
    enum Kind { kEvent = 0, kSection = 1, kSpanMark = 2, kSpan = 3 };
    int m_nKind = 0;
    int m_nLevel = 0;    // 0.001 dB
    int m_nDistance = 0; // 0.1 m
    double m_dValue = 0.0;
    double m_dReflectance = 0.0;
    double m_dDistanceKm = 0.0;
    int m_bEndEvent = 0;
    int m_bSaturated = 0;
    int m_bStart = 0;
    int m_nX = 0;
    int m_nY = 0;
    int m_bShown = 0;
    // Half the width of the label's box by kind; every box reaches 10 pixels above and below its anchor.
    int HalfWidth() const;
    TRect Box() const;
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
    void Draw(TCanvas& dc, const TRect& client, const TRect& limits, const TRect& window, int topLevel);
    bool IsFree(int index) const;
    void DrawLabel(TCanvas& dc, const CGraphLabel& label);
    void DrawEventLabel(TCanvas& dc, const CGraphLabel& label);
    void DrawSectionLabel(TCanvas& dc, const CGraphLabel& label);
    void DrawSpanMark(TCanvas& dc, const CGraphLabel& label);
    void DrawSpanLabel(TCanvas& dc, const CGraphLabel& label);

private:
    TDistanceUnit& Unit();
    void FormatPerLength(double value);
    TColor m_crBackground = clWhite;
    TColor m_crText = clBlack;
};
