/*
 * Keeps a bounded list of traces whose slot number decides the palette colour, and renews the
 * common drawing scale after the changes that need it. Add and Insert take ownership of an item
 * once they accept it, while Append copies items from another list. UpdateScale is where they
 * meet: it measures the first trace for the shared range and the last one for its top level.
 * ScaleOf supplies both from a trace's times and points.
 */
#include "handheld/view/tracelist.h"

#include "analysis/filter/sorfilter.h"
#include "common/base/logfile.h"
#include "common/sorfile/sorfile.h"
#include "common/sor/sordatapts.h"
#include "common/trace/sordata.h"
#include "handheld/util/globals.h"
#include "handheld/util/stringutils.h"

#include <algorithm>

namespace {

struct TScale {
    double startKm, endKm, low, high; // levels in dB
};

// The trace needs its fxdParams, which turn times into distances. Without points both levels stay
// 0.
TScale ScaleOf(const TSorData& t) {
    TScale s{0, 0, 0, 0};
    s.startKm = t.fxdParams->TimeToKm(t.GetStartTime());
    s.endKm = t.fxdParams->TimeToKm(t.GetEndTime());
    const int32_t n = t.dataPts ? t.dataPts->GetPointCount() : 0;
    if (n > 0) {
        float lo = 0, hi = 0;
        int32_t loAt = 0, hiAt = 0;
        t.dataPts->GetMinMaxMean(0, n, lo, hi, loAt, hiAt);
        s.low = lo;
        s.high = hi;
    }
    return s;
}

// Paths of this system may use either separator.
TwString FileNamePart(const TwString& text) {
    std::u16string s(text.text, static_cast<size_t>(text.length));
    // "D:\a/b.sor" gives "b.sor"; a text without a separator is returned whole.
    const size_t p = s.find_last_of(u"\\/");
    return TwString(p == std::u16string::npos ? s.c_str() : s.substr(p + 1).c_str());
}

} // namespace

const std::array<TColor, CTraceList::kMaxTraces> CTraceList::kDefaultPalette = {
    0x800000, 0x009600, 0x0000FF, 0xFF00FF, 0xFF8080, 0x0080FF, 0x000000, 0xFFFF00, 0x00FFFF};

CTraceItem::CTraceItem() : m_pSorData(new TSorData) {}

CTraceItem::CTraceItem(const TwString& path) : CTraceItem() { m_strPath = path; }

CTraceItem::~CTraceItem() { delete m_pSorData; }

CTraceItem& CTraceItem::operator=(const CTraceItem& other) {
    if (this == &other) return *this;
    m_crColor = other.m_crColor;
    // Copies into the trace object this item already owns, so both items keep a pointer of their
    // own to delete.
    m_pSorData->Assign(other.m_pSorData);
    m_strPath = other.m_strPath;
    m_bMeasured = other.m_bMeasured;
    m_bPartial = other.m_bPartial;
    m_nSpare2 = 0;
    m_bKeep = other.m_bKeep;
    m_strTitle = other.m_strTitle;
    m_strShortTitle = other.m_strShortTitle;
    m_bVisible = other.m_bVisible;
    m_nGroup = other.m_nGroup;
    m_fileStamp = other.m_fileStamp;
    return *this;
}

TwString CTraceItem::GetTitle() {
    std::u16string s(FileNamePart(m_strPath).text);
    // "a/line_01.sor" gives "line_01" here and "line" from GetShortTitle, which cuts this result
    // at its last underscore.
    const size_t p = s.rfind(u".sor");
    if (p != std::u16string::npos) s.erase(p, 4);
    m_strTitle = s.c_str();
    return m_strTitle;
}

TwString CTraceItem::GetShortTitle() {
    std::u16string s(GetTitle().text);
    const size_t p = s.rfind(u'_');
    if (p != std::u16string::npos) s.erase(p);
    m_strShortTitle = s.c_str();
    return m_strShortTitle;
}

bool IsPartialTrace(const TSorData& trace) { return trace.ozmParams && (trace.ozmParams->GetFlags() & kPartialTraceFlag); }

void MarkPartialTrace(TSorData& trace) {
    // The OR leaves the other flag bits as they are; a trace without ozmParams stays unmarked.
    if (trace.ozmParams) trace.ozmParams->flags = static_cast<uint16_t>(trace.ozmParams->flags | kPartialTraceFlag);
}

bool CTraceItem::Save() { return m_pSorData->SaveToFile(m_strPath.text, u"wb") == 0; }

bool CTraceItem::Load() {
    if (m_pSorData->LoadFromFile(m_strPath.text) != 0) {
        if (g_pLogFile)
            g_pLogFile->Error('D', "error loading data from file ", WideToNarrow(m_strPath.text).c_str());
        return false;
    }
    m_bPartial = IsPartialTrace(*m_pSorData) ? 1 : 0;
    if (m_pSorData->ozmParams && (m_pSorData->ozmParams->GetFlags() & 2)) {
        TSorFilter filter(m_pSorData);
        filter.ProcessTrace(5);
    }
    return true;
}

CTraceItem* CTraceList::GetItem(int i) const {
    if (m_pItems.empty()) return nullptr;
    if (i < 0) i = 0;
    // A negative index gives the first item; index 7 among three items gives the last, 2.
    return m_pItems[std::min<size_t>(static_cast<size_t>(i), m_pItems.size() - 1)].get();
}

TSorData* CTraceList::GetActiveSorData() const {
    CTraceItem* item = GetActiveItem();
    return item ? item->m_pSorData : nullptr;
}

bool CTraceList::Add(CTraceItem* item, bool keepPalette) {
    if (!CanAdd()) return false;
    if (m_pItems.empty() && !keepPalette) m_acrPalette[0] = 0x800000;
    // The size before the insertion is the new item's slot; CanAdd holds it at 8 or less, inside
    // the palette.
    item->m_crColor = m_acrPalette[m_pItems.size()];
    m_pItems.emplace_back(item);
    // Only a first trace sets the shared range here; a later one just gets its own top level.
    UpdateScale(GetCount() == 1);
    return true;
}

bool CTraceList::Insert(CTraceItem* item, int index) {
    // A tenth item would have no palette colour.
    if (!CanAdd()) return false;
    const int at = std::clamp(index, 0, GetCount());
    item->m_crColor = kDefaultPalette[static_cast<size_t>(std::min(at, kMaxTraces - 1))];
    m_pItems.emplace(m_pItems.begin() + at, item);
    if (index == 0)
        for (int i = 1; i < GetCount(); ++i)
            m_pItems[static_cast<size_t>(i)]->m_crColor = kDefaultPalette[static_cast<size_t>(std::min(i, kMaxTraces - 1))];
    UpdateScale(GetCount() == 1 || index == 0);
    return true;
}

void CTraceList::Move(int from, int to) {
    if (from < 0 || to < 0 || from >= GetCount() || to >= GetCount()) return;
    std::unique_ptr<CTraceItem> item = std::move(m_pItems[static_cast<size_t>(from)]);
    m_pItems.erase(m_pItems.begin() + from);
    // After the erase, "to" is already the final position: moving 0 to 2 in A B C D leaves B C D,
    // then B C A D.
    m_pItems.insert(m_pItems.begin() + to, std::move(item));
    std::swap(m_acrPalette[static_cast<size_t>(from)], m_acrPalette[static_cast<size_t>(to)]);
    if (m_nActive == from)
        m_nActive = to;
    else if (from < m_nActive && to >= m_nActive)
        --m_nActive;
    else if (from > m_nActive && to <= m_nActive)
        ++m_nActive;
    UpdateScale(to == 0);
}

void CTraceList::Remove(int index, bool keepPalette, int paletteSize) {
    if (index < 0 || index >= GetCount()) return;
    const int last = std::clamp(keepPalette ? paletteSize : kMaxTraces, 1, kMaxTraces);
    m_pItems.erase(m_pItems.begin() + index);
    if (m_pItems.empty() && !keepPalette) {
        m_acrPalette = kDefaultPalette;
    } else if (index < last) {
        // The freed colour goes behind the others, so the palette slots still match the traces
        // after the gap: A B C D with index 1 and last 4 becomes A C D B.
        const TColor freed = m_acrPalette[static_cast<size_t>(index)];
        for (int i = index; i < last - 1; ++i) m_acrPalette[static_cast<size_t>(i)] = m_acrPalette[static_cast<size_t>(i + 1)];
        m_acrPalette[static_cast<size_t>(last - 1)] = freed;
    }
    // Removing the active item 0 keeps the index at 0, so its successor becomes active.
    if (index < m_nActive || (index == m_nActive && index > 0)) --m_nActive;
    if (index == 0 && !m_pItems.empty()) UpdateScale(true);
}

void CTraceList::UpdateScale(bool fromFirst) {
    if (m_pItems.empty()) return;
    if (fromFirst) {
        const TScale s = ScaleOf(*m_pItems.front()->m_pSorData);
        m_nStartX = static_cast<int>(s.startKm * 10000.0);
        m_nEndX = static_cast<int>(s.endKm * 10000.0);
        const int lo = static_cast<int>(s.low * 1000.0);
        const int hi = static_cast<int>(s.high * 1000.0);
        // Levels are stored below the peak: low 5.5 and high 30 dB give 5500 - 30000 = -24500,
        // with 0 at the top.
        m_nMinY = lo - hi;
        m_nMaxY = 0;
    }
    m_pItems.back()->m_dTopLevel = ScaleOf(*m_pItems.back()->m_pSorData).high * 1000.0;
}

bool CTraceList::IsSameScale() const {
    if (m_pItems.empty()) return false;
    const TScale s = ScaleOf(*m_pItems.front()->m_pSorData);
    // The same multiplications and casts as in UpdateScale, so an unchanged first trace compares
    // equal despite the truncation.
    const int hi = static_cast<int>(s.high * 1000.0);
    return m_nStartX == static_cast<int>(s.startKm * 10000.0) && m_nEndX == static_cast<int>(s.endKm * 10000.0) &&
           m_nMinY + hi == static_cast<int>(s.low * 1000.0) && m_nMaxY + hi == hi;
}

bool CTraceList::IsSameFile(int i, int j) {
    CTraceItem* a = GetItem(i);
    CTraceItem* b = GetItem(j < 0 ? m_nActive : j);
    if (!a || !b) return false;
    // Compares short titles without case, not paths: "line_1.sor" and "LINE_2.sor" match.
    return a->GetShortTitle().CompareNoCase(b->GetShortTitle()) == 0;
}

void CTraceList::RemoveUnkept() {
    std::erase_if(m_pItems, [](const std::unique_ptr<CTraceItem>& item) { return item->m_bKeep == 0; });
    UpdateScale(true);
}

void CTraceList::Append(const CTraceList& other) {
    const int n = GetCount();
    const int m = other.GetCount();
    // Stops at nine: with 7 items here and 4 there, the first two are copied.
    for (int i = 0; i < m && n + i < kMaxTraces; ++i) {
        auto item = std::make_unique<CTraceItem>();
        *item = *other.m_pItems[static_cast<size_t>(i)];
        m_pItems.push_back(std::move(item));
        m_acrPalette[static_cast<size_t>(n + i)] = other.m_acrPalette[static_cast<size_t>(i)];
    }
    if (m > 0) UpdateScale(n == 0);
}

void CTraceList::Assign(const CTraceList& other) {
    // Traces marked m_bKeep stay in front; the other list's copies follow them.
    RemoveUnkept();
    Append(other);
}
