#pragma once
// The event strip along the bottom of the graph: an icon per event of the active trace at its distance
// (every key event but the first, and both ends of every vendor event section). One mark can be active:
// it carries a frame, drawn by XOR, and a section's other end is framed with it. Activating a mark tells
// the owner (WM_EVENT_SELECTED with the mark's index, and 1 when the active mark changed).
#include "handheld/graph/graphdc.h"

#include <cstdint>
#include <memory>
#include <vector>

class CGraphLabels;
class CGraphModel;
class CGraphPens;
class CMessageTarget;
class CTraceItem;

class CEventMark {
public:
    enum Kind { kReflective = 0, kGain = 1, kLoss = 2, kSectionStart = 3, kSectionEnd = 4, kEndPlain = 5,
                kEndReflective = 6, kEndOpen = 7 };
    int m_nKind = 0;
    int m_nRow = 0;      // row of the events table (key event index) or of the sections table
    int m_nX = 0;        // 0.1 m
    int m_nPartner = -1; // the section's other end, -1 for none

    CEventMark() = default;
    CEventMark(int kind, int row, int x, int partner) : m_nKind(kind), m_nRow(row), m_nX(x), m_nPartner(partner) {}
    int GetKind() const { return m_nKind; }
    int GetRow() const { return m_nRow; }
    int GetX() const { return m_nX; }
    int GetPartner() const { return m_nPartner; }
    bool IsSectionStart() const { return m_nKind == kSectionStart; }
    bool HasPartner() const { return m_nPartner >= 0; }
};

class CEventBar {
public:
    uint8_t m_bEnabled = 0;
    int m_nActive = -1;
    int m_nHeight = 16;
    int m_nStartX = 0;
    int m_nEndX = 0;
    int m_nAlignment = 0; // 0 icon starts at the mark, 1 ends there, 2 centred on it
    std::vector<std::unique_ptr<CEventMark>> m_pMarks;
    CMessageTarget* m_pOwner = nullptr;
    CGraphDC* m_pDC = nullptr;        // lent by Draw for one paint
    CGraphDC* m_pWindowDC = nullptr;  // the owner's own surface, outside a paint
    const CGraphPens* m_pPens = nullptr;
    const CGraphModel* m_pModel = nullptr; // the owner's client size
    const uint8_t* m_pInvertBackground = nullptr;

    explicit CEventBar(CMessageTarget* owner = nullptr) : m_pOwner(owner) {}

    void Add(CEventMark* mark) { m_pMarks.emplace_back(mark); }
    void Clear();
    int GetCount() const { return static_cast<int>(m_pMarks.size()); }
    // Null outside 0 .. count - 1.
    const CEventMark* GetMark(int index) const;
    int GetActiveMark() const { return m_nActive; }
    void SetActiveMark(int index);
    void Enable(bool on) { m_bEnabled = on ? 1 : 0; }
    void SetAlignment(int alignment) { m_nAlignment = alignment; }
    void SetRange(int startX, int endX) { m_nStartX = startX, m_nEndX = endX; }
    int XToPixel(int x) const;
    void DrawMark(int index, bool frame);
    void Draw(CGraphDC* dc);
    bool OnClick(int x, int y);

private:
    int ClientWidth() const;
    int ClientHeight() const;
};

// The marks of a trace's events into the bar (which it clears) and its event labels into the list.
void BuildEventMarks(CEventBar& bar, CGraphLabels* labels, const CTraceItem* item);
