#include "common/sor/sordatapts.h"
#include "handheld/view/graphcolors.h"
#include "handheld/view/tracelist.h"
#include "platform/core/registry.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace {

std::vector<TColor> Colours(const CTraceList& list) {
    std::vector<TColor> c;
    for (int i = 0; i < list.GetCount(); ++i) c.push_back(list.GetItem(i)->m_crColor);
    return c;
}

CTraceItem* Named(const char16_t* path) { return new CTraceItem(TwString(path)); }

const std::vector<TColor> kDefault(CTraceList::kDefaultPalette.begin(), CTraceList::kDefaultPalette.end());

TEST(TraceList, PaletteAcrossAddRemoveInsertAndMove) {
    CTraceList list;
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetItem(0), nullptr);
    EXPECT_EQ(list.m_nEndX, 1);
    EXPECT_EQ(list.m_nMaxY, 1);
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(list.Add(Named(u"a.sor"), false));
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
    EXPECT_EQ(std::vector<TColor>(five.m_acrPalette.begin(), five.m_acrPalette.end()), expected);
    while (five.GetCount() > 0) five.Remove(0, false, 9);
    EXPECT_EQ(std::vector<TColor>(five.m_acrPalette.begin(), five.m_acrPalette.end()), kDefault);

    // Active index after removals.
    for (int i = 0; i < 5; ++i) five.Add(Named(u"a.sor"), false);
    five.m_nActive = 4;
    five.Remove(4, false, 9);
    EXPECT_EQ(five.m_nActive, 3);
    five.Remove(0, false, 9);
    EXPECT_EQ(five.m_nActive, 0);

    // Insert at the front renumbers by position; Move swaps palette slots, items keep their colours.
    CTraceList three;
    for (int i = 0; i < 3; ++i) three.Add(Named(u"a.sor"), false);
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
    EXPECT_TRUE(list.IsSameFile(0, -1));
    EXPECT_FALSE(list.IsSameFile(2, -1));
}

TEST(TraceList, ScaleFromTheFirstTraceAndLoading) {
    const auto dir = std::filesystem::temp_directory_path() / ("tracelist_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto trace = sim::fibre::Span25kmScenario().Generate(3);
    auto sor = sim::fibre::MakeSorData(trace);
    const std::string path = (dir / "span.sor").string();
    ASSERT_EQ(sim::fibre::SaveSorFile(*sor, path.c_str()), 0);

    auto* item = new CTraceItem(TwString(std::u16string(path.begin(), path.end()).c_str()));
    ASSERT_TRUE(item->Load());
    float lo = 0, hi = 0;
    int32_t a = 0, b = 0;
    item->m_pSorData->dataPts->GetMinMaxMean(0, item->m_pSorData->dataPts->GetPointCount(), lo, hi, a, b);
    CTraceList list;
    list.Add(item, false);
    EXPECT_EQ(list.m_nMinY, static_cast<int>(lo * 1000.0) - static_cast<int>(hi * 1000.0));
    EXPECT_EQ(list.m_nMaxY, 0);
    EXPECT_EQ(list.m_nStartX, 0);
    EXPECT_GT(list.m_nEndX, 250000); // a 25 km link measured beyond its end
    EXPECT_DOUBLE_EQ(item->m_dTopLevel, hi * 1000.0);
    EXPECT_TRUE(list.IsSameScale());

    CTraceItem missing(TwString(u"/no/such/file.sor"));
    EXPECT_FALSE(missing.Load());
    std::filesystem::remove_all(dir);
}

TEST(GraphColors, DefaultsInvertedAndStoredTexts) {
    const auto dir = std::filesystem::temp_directory_path() / ("colors_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    setenv("LUMETRA_DATA_ROOT", dir.c_str(), 1);
    CGraphColors normal, inverted;
    normal.Load(false);
    inverted.Load(true);
    EXPECT_EQ(normal.LeftMarkerColor(), 0xFF6E00u);      // 0, 110, 255
    EXPECT_EQ(inverted.LeftMarkerColor(), 0x0091FFu);    // 255, 145, 0
    EXPECT_EQ(normal.AreaSpliceColor(), 0x006EFFu);      // "255,   110,   0  "
    EXPECT_EQ(inverted.GridColor(), 0xFFBF7Fu);          // 127, 191, 255
    ASSERT_TRUE(plat::WriteRegistryString(std::string(kLumetraProfileKey) + "\\Colors", "Grid", "300, 1"));
    normal.Load(false);
    inverted.Load(true);
    EXPECT_EQ(normal.GridColor(), 0x00012Cu & 0xFFFFFF); // red 300 -> 44, green 1, blue from the default 0
    EXPECT_EQ(inverted.GridColor() & 0xFF, 211u);
    CGraphPens pens(&normal);
    EXPECT_EQ(pens.m_pPenGrid.style(), Qt::DashLine);
    EXPECT_EQ(pens.m_pPenApproximation.width(), 4);
    pens.Create(&inverted);
    EXPECT_EQ(pens.m_pPenGrid.color(), ToQColor(inverted.GridColor()));
    unsetenv("LUMETRA_DATA_ROOT");
    std::filesystem::remove_all(dir);
}

} // namespace
