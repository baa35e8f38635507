/*
 * Keeps the traces of one window in order, together with their colours, the current index and the
 * ranges of the view. The list owns its items and deletes them in Delete and Clear. Colours come
 * from a static palette shared by all lists: adding takes the slot of the new position, inserting
 * the first unused one, and deleting reorders the palette itself. The first trace sets the ranges,
 * later ones only receive their level offset.
 */
#include "desktop/tracelist/reflist.h"

#include "common/ref/ref.h"
#include "common/trace/sordata.h"

#include <cmath>
#include <cstring>

namespace {
// A constant copy of the start order, needed because Delete rearranges RefColors.
constexpr TColor kStartColors[TRefList::kMaxCount] = {clNavy, clGreen, clMaroon, clPurple,
                                                      clGray, clOlive, clBlack,  clTeal};
} // namespace

TColor TRefList::RefColors[TRefList::kMaxCount] = {clNavy, clGreen, clMaroon, clPurple,
                                                   clGray, clOlive, clBlack,  clTeal};

void TRefList::ResetColors() {
    std::memcpy(RefColors, kStartColors, sizeof(RefColors));
}

TRefList::~TRefList() {
    Clear();
}

TRef* TRefList::Get(int index) const {
    return index >= 0 && index < Count() ? Items[static_cast<size_t>(index)] : nullptr;
}

// After a refusal the caller still owns ref.
bool TRefList::Add(TRef* ref) {
    if (!ref || !CanAdd())
        return false;
    Items.push_back(ref);
    ref->Color = RefColors[Count() - 1];
    RecalcRanges(Count() == 1);
    return true;
}

bool TRefList::Insert(TRef* ref, int index) {
    // A ninth trace would take a colour past the palette: refused like Add.
    if (!ref || !CanAdd() || index < 0 || index > Count())
        return false;
    // At most seven items are present here, so if the first seven slots are taken the last one
    // serves.
    TColor color = RefColors[kMaxCount - 1];
    for (int slot = 0; slot < kMaxCount - 1; ++slot) {
        bool used = false;
        for (TRef* r : Items)
            used = used || r->Color == RefColors[slot];
        if (!used) {
            color = RefColors[slot];
            break;
        }
    }
    ref->Color = color;
    Items.insert(Items.begin() + index, ref);
    RecalcRanges(Count() == 1);
    return true;
}

void TRefList::Delete(int index) {
    // The first trace cannot be deleted singly; only Clear removes it.
    if (index <= 0 || index >= Count())
        return;
    delete Items[static_cast<size_t>(index)];
    Items.erase(Items.begin() + index);
    // The freed colour moves to the end and the later ones move up. Deleting item 1 of navy,
    // green, maroon leaves navy and maroon in slots 0 and 1, so the next Add gets purple and no
    // duplicate.
    const TColor freed = RefColors[index];
    for (int slot = index; slot < kMaxCount - 1; ++slot)
        RefColors[slot] = RefColors[slot + 1];
    RefColors[kMaxCount - 1] = freed;
    if (index == Current)
        Current = index - 1;
    else if (Current >= Count())
        Current = Count() - 1;
}

void TRefList::Clear() {
    for (TRef* r : Items)
        delete r;
    Items.clear();
    Current = 0;
}

void TRefList::RecalcRanges(bool fromFirst) {
    if (Items.empty())
        return;
    if (fromFirst) {
        const TSorData* d = Items.front()->data;
        XMin = static_cast<int32_t>(std::trunc(d->LocationKm(d->GetStartTime()) * 100000.0));
        XMax = static_cast<int32_t>(std::trunc(d->LocationKm(d->GetEndTime()) * 100000.0));
        // The top of the range is 0: levels from -50 to 100 give YMin = -150000, and LevelOffset
        // becomes 100000.
        YMin = static_cast<int32_t>(std::trunc(1000.0 * d->levelMin)) -
               static_cast<int32_t>(std::trunc(1000.0 * d->levelMax));
        YMax = 0;
    }
    TRef* last = Items.back();
    last->LevelOffset = 1000.0 * last->data->levelMax;
}

int TRefList::GetFileRefCount() const {
    int n = 0;
    for (TRef* r : Items)
        n += r->IsAdded ? 0 : 1;
    return n;
}

TRef* TRefList::GetFileRef(int n) const {
    for (TRef* r : Items) {
        if (r->IsAdded)
            continue;
        // Counts n down over the items not marked as added. A number out of range ends at the
        // first item, or null for an empty list.
        if (n-- == 0)
            return r;
    }
    return Get(0);
}

int TRefList::IndexOfFileName(const char* name) const {
    for (int i = 0; i < Count(); ++i)
        if (Items[static_cast<size_t>(i)]->FileName == (name ? name : ""))
            return i;
    return -1;
}
