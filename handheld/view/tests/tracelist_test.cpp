/*
 * Checks the trace list and its items: palette handling, the active index, titles, the common
 * scale, and loading and saving. Most tests fill a list with items that carry only a path, since
 * order and colours need no data; the others use generated traces, in memory or in a temporary
 * folder. A list owns an item once Add or Insert returns true, and a refused item stays with the
 * caller. The active trace is held as an index, so the tests compare item pointers to see that the
 * same trace stays active while places shift.
 */
#include "common/base/logfile.h"
#include "handheld/view/sorview.h"
#include "common/sor/sordatapts.h"
#include "common/trace/sordata.h"
#include "handheld/util/globals.h"
#include "handheld/view/tracelist.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// Collects the items' own colours in list order. They can differ from the palette's slots, which
// the tests read separately.
std::vector<TColor> Colours(const CTraceList& list) {
    std::vector<TColor> c;
    for (int i = 0; i < list.GetCount(); ++i) c.push_back(list.GetItem(i)->m_crColor);
    return c;
}

// The item is not loaded, so no such file has to exist. The caller hands the raw pointer to a
// list, which then owns it.
CTraceItem* Named(const char16_t* path) { return new CTraceItem(TwString(path)); }

const std::vector<TColor> kDefault(CTraceList::kDefaultPalette.begin(), CTraceList::kDefaultPalette.end());

TEST(TraceList, PaletteAcrossAddRemoveInsertAndMove) {
    CTraceList list;
    EXPECT_EQ(list.GetCount(), 0);
    // Only an empty list yields null; on a filled one an index past the end gives the last item.
    EXPECT_EQ(list.GetItem(0), nullptr);
    EXPECT_EQ(list.m_nEndX, 1);
    EXPECT_EQ(list.m_nMaxY, 1);
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(list.Add(Named(u"a.sor"), false));
    // Nine items use up the whole default palette, one colour for each place.
    EXPECT_EQ(Colours(list), kDefault);
    auto tenth = std::make_unique<CTraceItem>();
    EXPECT_FALSE(list.Add(tenth.get(), false)); // not taken: still ours
    EXPECT_EQ(list.GetItem(42), list.GetItem(8)); // clamped

    // The freed colour of position 2 is handed out last.
    CTraceList five;
    for (int i = 0; i < 5; ++i) five.Add(Named(u"a.sor"), false);
    five.Remove(2, false, 9);
    std::vector<TColor> expected = {kDefault[0], kDefault[1], kDefault[3], kDefault[4], kDefault[5],
                                    kDefault[6], kDefault[7], kDefault[8], kDefault[2]};
    // Taking out place 2 moves the later slots one to the left and puts the freed colour at the
    // end.
    EXPECT_EQ(std::vector<TColor>(five.m_acrPalette.begin(), five.m_acrPalette.end()), expected);
    while (five.GetCount() > 0) five.Remove(0, false, 9);
    // Rotation alone would leave the sixth default colour in front after the remaining four
    // removals, so this shows that emptying the list restores the default order.
    EXPECT_EQ(std::vector<TColor>(five.m_acrPalette.begin(), five.m_acrPalette.end()), kDefault);

    // Active index after removals.
    for (int i = 0; i < 5; ++i) five.Add(Named(u"a.sor"), false);
    five.m_nActive = 4;
    five.Remove(4, false, 9);
    // The active trace itself was the last one and is gone, so the index steps back to the new
    // last place, 3.
    EXPECT_EQ(five.m_nActive, 3);
    five.Remove(0, false, 9); // the active trace stays active
    EXPECT_EQ(five.m_nActive, 2);

    // Insert at the front renumbers by position; Move swaps palette slots, items keep their colours.
    CTraceList three;
    for (int i = 0; i < 3; ++i) three.Add(Named(u"a.sor"), false);
    // A colour outside the defaults shows which palette is used. Insert gives the items default
    // colours by position, while the changed slot survives and turns up at place 3 after the move.
    three.m_acrPalette[0] = 0x123456;
    three.Insert(Named(u"b.sor"), 0);
    EXPECT_EQ(Colours(three), std::vector<TColor>(kDefault.begin(), kDefault.begin() + 4));
    CTraceItem* moved = three.GetItem(3);
    three.Move(3, 0);
    EXPECT_EQ(three.GetItem(0), moved);
    EXPECT_EQ(three.m_acrPalette[0], kDefault[3]);
    EXPECT_EQ(three.m_acrPalette[3], 0x123456u);
    EXPECT_EQ(moved->m_crColor, kDefault[3]);
}

TEST(TraceList, TitlesAndSameFile) {
    // The title drops the folder and one ".sor" in lower case, so "A.sor.sor" becomes "A.sor" and
    // "B.SOR" stays whole. The short title also drops the part from the last underscore:
    // "a_b_1310" becomes "a_b".
    struct Case {
        const char16_t* path;
        const char16_t* title;
        const char16_t* shortTitle;
    } cases[] = {
        {u"\\Hard Disk\\Data\\line1_1550.sor", u"line1_1550", u"line1"},
        {u"\\Hard Disk\\A.sor.sor", u"A.sor", u"A.sor"},
        {u"B.SOR", u"B.SOR", u"B.SOR"},
        {u"\\x\\a_b_1310.sor", u"a_b_1310", u"a_b"},
    };
    for (const Case& c : cases) {
        CTraceItem item{TwString(c.path)};
        EXPECT_EQ(std::u16string(item.GetTitle().text), c.title);
        EXPECT_EQ(std::u16string(item.GetShortTitle().text), c.shortTitle);
    }
    CTraceList list;
    list.Add(Named(u"\\d\\Line1_1310.sor"), false);
    list.Add(Named(u"\\d\\line1_1550.sor"), false);
    list.Add(Named(u"\\d\\line2_1550.sor"), false);
    list.m_nActive = 1;
    // Line1_1310 matches the active line1_1550: neither the letter case nor the ending after the
    // underscore counts. Another line at the same wavelength does not match.
    EXPECT_TRUE(list.IsSameFile(0, -1));
    EXPECT_FALSE(list.IsSameFile(2, -1));
}

TEST(TraceList, ScaleFromTheFirstTraceAndLoading) {
    // The process id in the name keeps test programs that run side by side out of one another's
    // folder.
    const auto dir = std::filesystem::temp_directory_path() / ("tracelist_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto trace = sim::fibre::Span25kmScenario().Generate(3);
    auto sor = sim::fibre::MakeSorData(trace);
    const std::string path = (dir / "span.sor").string();
    ASSERT_EQ(sim::fibre::SaveSorFile(*sor, path.c_str()), 0);

    // Widens the path byte by byte, which is right only for plain ASCII paths.
    auto* item = new CTraceItem(TwString(std::u16string(path.begin(), path.end()).c_str()));
    ASSERT_TRUE(item->Load());
    float lo = 0, hi = 0;
    int32_t a = 0, b = 0;
    item->m_pSorData->dataPts->GetMinMaxMean(0, item->m_pSorData->dataPts->GetPointCount(), lo, hi, a, b);
    CTraceList list;
    list.Add(item, false);
    // The scale is in thousandths of a dB below the trace's top. Both ends are cut to whole
    // numbers before subtracting; cutting the difference instead could be off by one.
    EXPECT_EQ(list.m_nMinY, static_cast<int>(lo * 1000.0) - static_cast<int>(hi * 1000.0));
    EXPECT_EQ(list.m_nMaxY, 0);
    EXPECT_EQ(list.m_nStartX, 0);
    EXPECT_GT(list.m_nEndX, 250000); // a 25 km link measured beyond its end
    // The top level keeps its fraction, unlike the whole numbers of the scale.
    EXPECT_DOUBLE_EQ(item->m_dTopLevel, hi * 1000.0);
    EXPECT_TRUE(list.IsSameScale());

    CTraceItem missing(TwString(u"/no/such/file.sor"));
    EXPECT_FALSE(missing.Load());
    std::filesystem::remove_all(dir);
}


// A private folder for one test's files, removed afterwards.
struct TempDir {
    std::filesystem::path path;
    // Creates the folder at once, so a test can write into it straight away. The name should
    // differ between tests, because the process id alone does not tell them apart within one run.
    explicit TempDir(const char* name)
        : path(std::filesystem::temp_directory_path() / (std::string(name) + "_" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    // Converts byte by byte, so the temporary folder's path has to be plain ASCII.
    std::u16string Wide(const char* file) const {
        const std::string s = (path / file).string();
        return std::u16string(s.begin(), s.end());
    }
};

// The generated data ends with this function, so the item keeps what Assign copied. The caller
// owns the item until a list takes it.
CTraceItem* SpanItem(int seed) {
    auto* item = new CTraceItem;
    auto sor = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(seed));
    item->m_pSorData->Assign(sor.get());
    return item;
}

TEST(TraceList, LevelScaleOfTheFirstTrace) {
    CTraceItem* item = SpanItem(5);
    TSorBlockDataPoints& pts = *item->m_pSorData->dataPts;
    const int n = pts.GetPointCount();
    for (int i = 0; i < n; ++i) pts.SetPoint(i, -10.0);
    // The highest and lowest levels sit on single points near either end, so a search that skipped
    // part of the trace would miss one. The scale is then -30000 - (-2500) = -27500.
    pts.SetPoint(3, -2.5);
    pts.SetPoint(n - 2, -30.0);
    CTraceList list;
    ASSERT_TRUE(list.Add(item, false));
    EXPECT_EQ(list.m_nMinY, -27500);
    EXPECT_EQ(list.m_nMaxY, 0);
    EXPECT_DOUBLE_EQ(item->m_dTopLevel, -2500.0);
    EXPECT_DOUBLE_EQ(hh::GetMaxLevel(*item->m_pSorData), -2.5);
    EXPECT_DOUBLE_EQ(hh::GetMinLevel(*item->m_pSorData), -30.0);
}

TEST(TraceList, LoadingLogsFailuresAndFiltersStoredFilteredTraces) {
    TempDir dir("tracelist_load");
    const std::string logPath = (dir.path / "lumetra.log").string();
    {
        // Lives in an inner block, so the log is closed before the test reads its file.
        TLogFile log(logPath.c_str(), 1, 0);
        TLogFile* saved = g_pLogFile;
        g_pLogFile = &log;
        CTraceItem missing(TwString(dir.Wide("missing.sor").c_str()));
        EXPECT_FALSE(missing.Load());
        // The global must point back to the former log before the local one goes out of scope.
        g_pLogFile = saved;
    }
    std::stringstream text;
    text << std::ifstream(logPath).rdbuf();
    EXPECT_NE(text.str().find("error loading data from file "), std::string::npos) << text.str();
    EXPECT_NE(text.str().find((dir.path / "missing.sor").string()), std::string::npos) << text.str();

    // A trace stored with its filtered mark comes back filtered, its stored points kept aside.
    std::unique_ptr<CTraceItem> stored(SpanItem(7));
    // Sets the mark only; the points stay unfiltered, so the filtering has to happen during
    // loading.
    stored->m_pSorData->ozmParams->SetFiltered(true);
    stored->m_strPath = TwString(dir.Wide("filtered.sor").c_str());
    ASSERT_TRUE(stored->Save());
    CTraceItem loaded(stored->m_strPath);
    ASSERT_TRUE(loaded.Load());
    EXPECT_TRUE(loaded.m_pSorData->ozmParams->IsFiltered());
    ASSERT_NE(loaded.m_pSorData->unprocessedDataPts, nullptr);
    const TSorBlockDataPoints& raw = *loaded.m_pSorData->unprocessedDataPts;
    const TSorBlockDataPoints& now = *loaded.m_pSorData->dataPts;
    ASSERT_EQ(raw.GetPointCount(), now.GetPointCount());
    // Each comparison adds 0 or 1, which gives the number of points the filter altered. One is
    // enough to show that it ran.
    int changed = 0;
    for (int i = 0; i < now.GetPointCount(); ++i) changed += raw.GetPoint(i) != now.GetPoint(i);
    EXPECT_GT(changed, 0);

    // A save into a folder that does not exist fails.
    stored->m_strPath = TwString(dir.Wide("no/such/folder/x.sor").c_str());
    EXPECT_FALSE(stored->Save());
}

TEST(TraceList, ActiveTraceFollowsRemovalsAndMoves) {
    CTraceList list;
    std::vector<CTraceItem*> items;
    for (int i = 0; i < 5; ++i) {
        items.push_back(Named(u"a.sor"));
        list.Add(items.back(), false);
    }
    list.m_nActive = 3;
    // The active index goes from 3 to 2 here, to 1 with the next removal, and stays at 1 when the
    // last trace goes.
    list.Remove(1, false, 9); // an earlier trace goes: the active one stays active
    EXPECT_EQ(list.GetActiveItem(), items[3]);
    list.Remove(0, false, 9);
    EXPECT_EQ(list.GetActiveItem(), items[3]);
    list.Remove(2, false, 9); // a later one changes nothing
    EXPECT_EQ(list.GetActiveItem(), items[3]);
    EXPECT_EQ(list.m_nActive, 1);

    CTraceList moved;
    std::vector<CTraceItem*> m;
    for (int i = 0; i < 5; ++i) {
        m.push_back(Named(u"a.sor"));
        moved.Add(m.back(), false);
    }
    // The active trace is in turn the one moved, one between the two places in either direction,
    // and one beyond both.
    struct Case {
        int active, from, to;
    } cases[] = {{3, 3, 0}, {1, 3, 0}, {2, 0, 4}, {4, 0, 2}};
    // The list is not reset between cases, so the active item is looked up anew before every move.
    for (const Case& c : cases) {
        moved.m_nActive = c.active;
        CTraceItem* active = moved.GetActiveItem();
        moved.Move(c.from, c.to);
        EXPECT_EQ(moved.GetActiveItem(), active) << c.active << " " << c.from << " " << c.to;
    }

    // Deleting every trace but the active one: to the front, then the others go.
    moved.m_nActive = 2;
    CTraceItem* keep = moved.GetActiveItem();
    moved.Move(moved.m_nActive, 0);
    while (moved.GetCount() >= 2) moved.Remove(1, false, 9);
    EXPECT_EQ(moved.GetActiveItem(), keep);
}

TEST(TraceList, InsertIntoAFullListIsRefused) {
    CTraceList list;
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(list.Insert(Named(u"a.sor"), 0));
    // The ninth item goes into the middle and fills the list; after that even a place at the front
    // is refused.
    ASSERT_TRUE(list.Insert(Named(u"b.sor"), 3));
    EXPECT_EQ(list.GetCount(), 9);
    auto tenth = std::make_unique<CTraceItem>();
    EXPECT_FALSE(list.Insert(tenth.get(), 0)); // not taken: still ours
    EXPECT_EQ(list.GetCount(), 9);
}

} // namespace
