#pragma once
// The handheld program's list of open traces: at most nine SOR traces, each with its path, titles,
// visibility, group and drawing colour; a palette of nine colours handed out in order; the active index;
// one common distance and level scale taken from the first trace.
#include "common/base/tstring.h"
#include "platform/ui/ui_types.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class TSorData;

// The flag bit of the program's own block (OZMParams) that marks a trace whose averaging was stopped
// before its end; other readers carry the bit unchanged.
constexpr uint16_t kPartialTraceFlag = 0x0200;
// Whether the trace is so marked, and the mark set.
bool IsPartialTrace(const TSorData& trace);
void MarkPartialTrace(TSorData& trace);

// What a trace's file held when the trace was read from it or written to it: a later save writes over
// that file only while it still holds the same bytes.
struct TFileStamp {
    bool known = false;
    uint64_t size = 0;
    int64_t time = 0; // modification time, ns
    uint64_t sum = 0; // of the whole content
};

class CTraceItem {
public:
    TSorData* m_pSorData; // owned
    int m_bVisible = 1;
    int m_nGroup = -1;
    int m_bMeasured = 0; // set for a trace the measurement made; carried along, not read here
    int m_bPartial = 0;  // a measurement stopped before its averaging ended
    int m_nSpare2 = 0;
    int m_nSpare3 = 0;
    int m_bKeep = 0;
    TwString m_strPath;
    TwString m_strShortTitle;
    TwString m_strTitle;
    TColor m_crColor = 0;
    double m_dTopLevel = 0.0; // highest level, 0.001 dB
    TFileStamp m_fileStamp;   // of the file at m_strPath, as last read or written

    CTraceItem();
    explicit CTraceItem(const TwString& path);
    ~CTraceItem();
    CTraceItem(const CTraceItem&) = delete;
    CTraceItem& operator=(const CTraceItem& other);

    // The file name without folder and without its last ".sor".
    TwString GetTitle();
    // The title cut at its last "_".
    TwString GetShortTitle();
    // Writes the trace to its path; TRUE when the file was written.
    bool Save();
    // Reads the trace from its path (logged when it cannot); a trace stored filtered is filtered again, one
    // stored partial is partial again.
    bool Load();
};

class CTraceList {
public:
    static constexpr int kMaxTraces = 9;
    static const std::array<TColor, kMaxTraces> kDefaultPalette;

    std::vector<std::unique_ptr<CTraceItem>> m_pItems;
    int m_nActive = 0;
    int m_nStartX = 0; // km x 10000
    int m_nEndX = 1;
    int m_nMinY = 0; // dB x 1000, relative to the highest level
    int m_nMaxY = 1;
    std::array<TColor, kMaxTraces> m_acrPalette = kDefaultPalette;

    CTraceList() = default;
    CTraceList(const CTraceList&) = delete;
    CTraceList& operator=(const CTraceList&) = delete;

    int GetCount() const { return static_cast<int>(m_pItems.size()); }
    // Clamped to the last item; null on an empty list.
    CTraceItem* GetItem(int i) const;
    CTraceItem* GetActiveItem() const { return GetItem(m_nActive); }
    TSorData* GetActiveSorData() const;
    bool CanAdd() const { return GetCount() < kMaxTraces; }
    // FALSE on a full list, the item not taken.
    bool Add(CTraceItem* item, bool keepPalette);
    // FALSE on a full list, the item not taken.
    bool Insert(CTraceItem* item, int index);
    // The active index follows its trace.
    void Move(int from, int to);
    // The active index follows its trace; removing the active one makes the one before it active.
    void Remove(int index, bool keepPalette, int paletteSize);
    void UpdateScale(bool fromFirst);
    bool IsSameScale() const;
    // j < 0: the active item.
    bool IsSameFile(int i, int j);
    void RemoveUnkept();
    void Append(const CTraceList& other);
    void Assign(const CTraceList& other);
};
