#pragma once
// One whole trace as a thumbnail in a picture of the window's size. In the view it is the 128 x 80
// overview over the graph: the part the graph shows as a dotted frame, markers 1 and 3 as two lines, the
// two scale texts at the top right; a pen on it moves the graph's window (WM_OVERVIEW_CLICK to the view).
// In the file dialogs it is the preview pane, without frame, markers or messages.
#include "platform/ui/image_canvas.h"
#include "platform/ui/ui_types.h"

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <memory>

class CGraphPens;
class CMessageTarget;
class CTraceItem;
class TSorData;

class CTraceOverviewDlg : public QWidget {
public:
    // The file-dialog form: no view.
    explicit CTraceOverviewDlg(QWidget* parent);
    // The view form: pen reports go to the view.
    CTraceOverviewDlg(QWidget* parent, CMessageTarget* view);
    ~CTraceOverviewDlg() override;

    QImage m_bitmap;
    TRect m_rcClient;
    TPoint m_ptPen;
    uint8_t m_bDragging = 0;
    char m_szTextX[128] = "";
    char m_szTextY[128] = "";
    const CGraphPens* m_pPens = nullptr;
    const TSorData* m_pSorData = nullptr; // the trace drawn last (borrowed)
    TRect m_rcFrame;
    bool m_bFrameDrawn = false; // m_rcFrame is on the picture (drawn by XOR)
    int m_nMarkerAX = -1;
    int m_nMarkerBX = -1;
    // Left edge of the scale texts: 80 pixels from the right, further left when a text needs more; -1
    // before any text is drawn.
    int m_nTextLeft = -1;
    int m_nOriginX = 0;
    int m_nOriginY = 0;
    double m_dScaleX = 1.0;
    double m_dScaleY = 1.0;
    CMessageTarget* m_pView = nullptr;
    // Black picture, inverted curve colour, white texts: the document's setting when bound, else the flag.
    const uint8_t* m_pInvertBackground = nullptr;
    bool m_bInverted = false;

    void Redraw();
    // Draws the item's trace (null: the trace drawn last) into the picture. The view passes its limits and
    // its window, the file dialogs none; callers pass 10000.0, 1000.0, 0.0, 1, 1.
    void DrawTraces(const CTraceItem* item, const TRect* limits, const TRect* window, double xScale, double yScale,
                    double yOffset, int flag, bool drawFrame);
    // The file dialogs' preview: a copy of the trace drawn whole in the colour.
    void ShowTrace(const TSorData* trace, TColor colour);
    void SetFrame(int x0, int y0, int x1, int y1, bool erase);
    void UpdateFrame(int x0, int y0, int x1, int y1, bool erase);
    // The frame drawn by XOR everywhere but under the scale texts (a second XOR takes it off).
    void XorFrame();
    // Where the scale texts stand with the room cleared around them (empty before they are drawn).
    TRect TextBox() const;
    void SetScaleTexts(const char* textX, const char* textY);
    void DrawScaleTexts(const char* textX, const char* textY);
    void SetMarkers(int posA, int posB, int flag);
    int XToPixel(int x) const { return static_cast<int>((x - m_nOriginX) * m_dScaleX + 0.5); }
    int YToPixel(int y) const { return static_cast<int>((y - m_nOriginY) * m_dScaleY + 0.5); }
    const QImage& Picture() const { return m_bitmap; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    TImageCanvas m_memDC;
    std::unique_ptr<CTraceItem> m_pOwnItem;
    TColor m_crItem = 0;
    double m_dTopLevel = 0.0;

    bool Inverted() const { return m_pInvertBackground ? *m_pInvertBackground != 0 : m_bInverted; }
    TColor Background() const { return Inverted() ? clBlack : clWhite; }
    bool HasPicture() const { return !m_bitmap.isNull(); }
    void BuildPicture();
    void FillBackground();
    void MarkerLine(int offset, TColor colour);
    void Report(intptr_t final);
};
