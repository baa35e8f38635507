#pragma once
// The view's five vertical markers (a=0, A=1, c=2, B=3, b=4) and the rubber-band frame, drawn by
// exclusive-or: drawing the same geometry again removes it, so a marker is erased with the geometry of
// its last drawing before it moves. A marker asks its owner for a drawing surface before each drawing
// (WM_MARKER_LAYOUT) and reports every position it is given (WM_MARKER_MOVED); the rubber band reports
// a released frame (WM_FRAME_SELECTED).
#include "handheld/graph/graphdc.h"
#include "handheld/view/graphmodel.h"
#include "platform/ui/canvas.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CGraphPens;
class CMessageTarget;
class CTextPlaces;
class TDistanceUnit;

class CMarker {
public:
    uint8_t m_bShowPoint = 0;
    int m_nLength = 0; // pixels, centred on the trace; 0: the whole graph height
    const TCanvasPen* m_pPointPen = nullptr;
    TCanvasPen m_pen;
    uint8_t m_bLabel = 1;
    TRect m_rcLabel;
    int m_bAttached = 0;
    int m_nIndex = 0;
    CMessageTarget* m_pOwner = nullptr;
    std::unique_ptr<CGraphDC> m_pDC; // handed over by the owner's layout
    int m_nStyle = 0;                // 0 normal, 2 not drawn, 3 edge label
    int m_nX = -1;
    int m_nTraceY = -1;
    int m_nTop = -1;
    int m_nBottom = -1;
    int m_nLabelPlace = 0;
    uint8_t m_bActive = 0;
    uint8_t m_bLabelLow = 0;
    uint8_t m_bNotify = 1;
    TRect m_rcLastLabel;
    int m_nLabelWidth = 61;
    // Set by the owning set: the distance unit of the label and the background setting.
    TDistanceUnit* m_pUnit = nullptr;
    const uint8_t* m_pInvertBackground = nullptr;

    explicit CMarker(CMessageTarget* owner);
    void SetPen(const TCanvasPen& pen) { m_pen = pen; }
    void Attach() { m_bAttached = 1; }
    int GetPosition() const { return m_nPosition; }
    bool IsVisible() const { return m_bVisible != 0; }
    int GetIndex() const { return m_nIndex; }
    void SetPosition(int pos);
    void SetVisible(bool show);
    void Draw();
    void Erase();
    void Redraw(bool withLabel);
    void Paint();
    // The label's width for its text (never under the usual 61 pixels): "15.00000" is wider than "3.02040".
    int NeededLabelWidth() const;

private:
    int m_nPosition = 0;
    uint8_t m_bVisible = 0;
};

class CMarkerSet : public CGraphMarkers {
public:
    const CGraphPens* m_pPens = nullptr;
    CMessageTarget* m_pOwner = nullptr;
    std::vector<std::unique_ptr<CMarker>> m_pMarkerArray;
    TCanvasPen m_pointPen;
    int m_nViewStartX = 0, m_nViewEndX = 0;
    int m_nMinX = 0, m_nMaxX = 0;
    int m_nViewStartY = 0, m_nViewEndY = 0;
    int m_nMinY = 0, m_nMaxY = 0;
    uint8_t m_bDragging = 0;
    int m_nDragIndex = 0;
    // The view's numbers: conversions, client size and the active trace (layout and hit test).
    const CGraphModel* m_pModel = nullptr;
    // The view's marker method (3 splice gives the five markers their own slots in ShiftAll).
    int m_nMethod = 1;
    // The view's marker method change (method 1 when a fit puts the markers back).
    std::function<void(int)> m_onSetMethod;
    // The texts the graph's last paint wrote and the areas other windows cover there: a marker's label
    // keeps off them (null: the labels stand where their placement puts them).
    const CTextPlaces* m_pTexts = nullptr;

    CMarkerSet(int count, CMessageTarget* owner, const CGraphPens* pens = nullptr);
    ~CMarkerSet() override;

    CMarker* GetMarker(int index) const;
    int GetCount() const { return static_cast<int>(m_pMarkerArray.size()); }
    CMarker* GetNextVisible(int index) const;
    CMarker* GetPrevVisible(int index) const;
    void MoveMarker(int index, int pos) override;
    void MoveMarkerBy(int index, int delta);
    void ShiftAll(int delta);
    bool FindTapTarget(int active, int pos, int* target) const;
    CMarker* HitTest(int pos, int tolerance, int row, int column) const;
    void RedrawAll(bool withLabel);
    void LayoutMarker(int index, std::unique_ptr<CGraphDC> dc);
    void SetCount(int n);
    void SetPens(const CGraphPens* pens);
    void SetUnit(TDistanceUnit* unit);
    void SetInvertBackground(const uint8_t* flag);

    // The view model's view of the set.
    int32_t GetMarkerPosition(int index) override;
    void SetMarkerPosition(int index, int32_t position) override;
    int GetActiveMarker() override;
    void SetMarkerMethod(int method) override;
    void SetWindowCopy(int viewStartX, int viewEndX, int minX, int maxX, int viewStartY, int viewEndY, int minY,
                       int maxY) override;

private:
    TCanvasPen MarkerPen(int index) const;
    void LayoutLine(CMarker* m, const TRect& clip, int index);
    // The label's box: its placement's, or the nearest one along its line (then on the line's other side) that
    // is on the graph and clear of the graph's texts and of marker A's label.
    void PlaceLabel(CMarker* m);
    TDistanceUnit* m_pUnit = nullptr;
    const uint8_t* m_pInvertBackground = nullptr;
};

class CRubberBand {
public:
    uint8_t m_bTracking = 0;
    TPoint m_ptStart;
    TPoint m_ptCurrent;
    CGraphDC* m_pDC = nullptr; // the owner's surface (borrowed)
    CMessageTarget* m_pOwner = nullptr;
    const CGraphModel* m_pModel = nullptr; // the owner's client size
    int m_nFrameX0 = 0, m_nFrameX1 = 0, m_nFrameY0 = 0, m_nFrameY1 = 0;

    explicit CRubberBand(CMessageTarget* owner) : m_pOwner(owner) {}
    void Begin(int x, int y);
    void Track(int x, int y);
    void End(int x, int y);
    void EraseFrame();
    bool IsTracking() const { return m_bTracking != 0; }

private:
    TPoint Clamp(int x, int y) const;
    void DrawFrame(int left, int top, int right, int bottom);
};
