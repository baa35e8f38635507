// The trace list of a window: capacity, the shared rotating palette, ranges from the first trace.
#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "desktop/tracelist/reflist.h"

#include <gtest/gtest.h>

namespace {

class RefListTest : public ::testing::Test {
protected:
    void SetUp() override { TRefList::ResetColors(); }
    void TearDown() override { TRefList::ResetColors(); }

    static TRef* NewRef(const char* name = "a.sor") { return new TRef(TString(name)); }
};

const TColor kStart[8] = {clNavy, clGreen, clMaroon, clPurple, clGray, clOlive, clBlack, clTeal};

TEST_F(RefListTest, FullListTakesThePaletteInOrderAndRefusesANinthTrace) {
    TRefList list;
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(list.Add(NewRef()));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(list.Get(i)->Color, kStart[i]) << i;

    TRef* ninth = NewRef();
    EXPECT_FALSE(list.Add(ninth));
    EXPECT_FALSE(list.Insert(ninth, 3)); // a measured trace may not overrun the palette either
    EXPECT_EQ(list.Count(), 8);
    delete ninth;
}

TEST_F(RefListTest, DeletingRotatesTheSharedPalette) {
    TRefList list;
    for (int i = 0; i < 5; ++i)
        list.Add(NewRef());
    list.Current = 2;
    list.Delete(2);
    EXPECT_EQ(list.Count(), 4);
    EXPECT_EQ(list.Current, 1);
    EXPECT_EQ(TRefList::RefColors[7], clMaroon);
    // The next appended trace (index 4) takes the old colour of slot 5.
    list.Add(NewRef());
    EXPECT_EQ(list.Get(4)->Color, clOlive);

    // Index 0 and indexes past the end are ignored.
    list.Delete(0);
    list.Delete(9);
    EXPECT_EQ(list.Count(), 5);
}

TEST_F(RefListTest, InsertTakesTheFirstUnusedColourElseTheLastSlot) {
    TRefList list;
    list.Add(NewRef());
    list.Add(NewRef());
    TRef* r = NewRef();
    list.Get(1)->Color = clMaroon; // slot 1 (green) is free now
    ASSERT_TRUE(list.Insert(r, 0));
    EXPECT_EQ(r->Color, clGreen);
    EXPECT_EQ(list.Get(0), r);

    TRefList full;
    for (int i = 0; i < 7; ++i)
        full.Add(NewRef());
    TRef* last = NewRef();
    ASSERT_TRUE(full.Insert(last, 2));
    EXPECT_EQ(last->Color, clTeal);
}

TEST_F(RefListTest, RangesComeFromTheFirstTraceAndFileTracesSkipAddedOnes) {
    TRefList list;
    TRef* a = NewRef("one.sor");
    a->data->levelMin = -30.0;
    a->data->levelMax = 0.0;
    list.Add(a);
    EXPECT_EQ(list.YMin, -30000);
    EXPECT_EQ(list.YMax, 0);
    EXPECT_DOUBLE_EQ(a->LevelOffset, 0.0);

    TRef* added = NewRef("cmp.sor");
    added->IsAdded = 1;
    added->data->levelMax = 2.5;
    list.Add(added);
    EXPECT_DOUBLE_EQ(added->LevelOffset, 2500.0);
    EXPECT_EQ(list.YMin, -30000); // the second trace does not move the window's range

    TRef* b = NewRef("two.sor");
    list.Add(b);
    EXPECT_EQ(list.GetFileRefCount(), 2);
    EXPECT_EQ(list.GetFileRef(1), b);
    EXPECT_EQ(list.GetFileRef(5), a);
    EXPECT_EQ(list.IndexOfFileName("cmp.sor"), 1);
    EXPECT_EQ(list.IndexOfFileName("none.sor"), -1);
}

} // namespace
