#pragma once
// The traces of one trace window: at most eight owned traces in display order, the index of the
// current one, and the window's value ranges taken from its first trace. Every trace takes its colour
// from one palette of eight shared by all windows of the program.
#include "common/base/tstring.h"
#include "platform/ui/ui_types.h"

#include <cstdint>
#include <vector>

class TRef;
class TSorData;

class TRefList {
public:
    static constexpr int kMaxCount = 8;

    // Shared by every window; a deletion rotates it (see Delete). Touched on the GUI thread only.
    static TColor RefColors[kMaxCount];
    // Puts the palette back to its start order (program start, tests).
    static void ResetColors();

    std::vector<TRef*> Items; // owned
    int32_t Current = 0;
    int32_t XMin = 0; // 1e-5 km
    int32_t XMax = 1;
    int32_t YMin = 0; // 0.001 dB
    int32_t YMax = 1;

    TRefList() = default;
    ~TRefList();
    TRefList(const TRefList&) = delete;
    TRefList& operator=(const TRefList&) = delete;

    int Count() const { return static_cast<int>(Items.size()); }
    TRef* Get(int index) const;
    TRef* CurrentRef() const { return Get(Current); }

    bool CanAdd() const { return Count() < kMaxCount; }
    // Appends with the palette colour of its new index; false (the caller keeps the trace) when full.
    bool Add(TRef* ref);
    // Inserts with the first palette colour of slots 0..6 no trace uses (else slot 7); false when full
    // or the index is outside 0..Count().
    bool Insert(TRef* ref, int index);
    // Deletes a trace other than the first; its palette colour moves to the last slot.
    void Delete(int index);
    // Deletes every trace.
    void Clear();
    // Ranges from the first trace (fromFirst) and the level offset of the last trace.
    void RecalcRanges(bool fromFirst);

    // File traces: those not added for comparison.
    int GetFileRefCount() const;
    // The n-th file trace, or the first trace when there is no such one (null for an empty list).
    TRef* GetFileRef(int n) const;
    int IndexOfFileName(const char* name) const;
};
