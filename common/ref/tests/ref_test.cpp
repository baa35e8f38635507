/*
 * Checks the trace holder's starting state, what its Assign copies and leaves alone, and the
 * nearest-wavelength lookup. The copy test gives the source distinctive values, so a field that
 * still holds its default in the target shows it was deliberately left out.
 */
#include "common/ref/ref.h"

#include "common/trace/sordata.h"

#include <gtest/gtest.h>


namespace {

TEST(TRef, StartsEmptyAndKeepsAGivenFileNameWithoutReadingIt) {
    TRef plain;
    ASSERT_NE(plain.data, nullptr);
    EXPECT_EQ(plain.fileName.length, 0);
    EXPECT_EQ(plain.isEmpty, 0);
    EXPECT_EQ(plain.color, 0u);

    TRef named(TString("/nonexistent/trace.sor"));
    EXPECT_EQ(named.fileName, "/nonexistent/trace.sor");
    EXPECT_EQ(named.data->dataPts->GetPointCount(), 0);
}

TEST(TRef, AssignCopiesTheTraceAndTheShownStateButNotTheWindowWords) {
    TRef source(TString("a.sor"));
    source.isEmpty = 1;
    source.pasted = 1;
    source.title = "first";
    source.color = 0x00FF8000;
    source.tag = 5;
    source.modified = 1;
    source.windowWordB = 9;
    source.data->fxdParams->GI = 146820;
    source.data->keyEvents->events.Add(new TSorBlockKeyEvents1E());
    source.data->keyEvents->TNKE = 1;

    TRef target;
    // Both holders are flagged empty beforehand, so the 0 expected below proves that Assign clears
    // the flag instead of copying the source's 1.
    target.isEmpty = 1;
    target.Assign(&source);
    EXPECT_EQ(target.isEmpty, 0);
    EXPECT_EQ(target.pasted, 1);
    EXPECT_EQ(target.title, "first");
    EXPECT_EQ(target.fileName, "a.sor");
    EXPECT_EQ(target.color, 0x00FF8000u);
    EXPECT_EQ(target.tag, 0);
    EXPECT_EQ(target.modified, 0);
    EXPECT_EQ(target.windowWordB, 0);
    EXPECT_EQ(target.data->fxdParams->GI, 146820);
    ASSERT_EQ(target.data->keyEvents->events.count, 1);
    // Different pointers show that the event was cloned, not shared between the two traces.
    EXPECT_NE(target.data->keyEvents->events.items[0], source.data->keyEvents->events.items[0]);

    target.Assign(&target);
    target.Assign(nullptr);
    EXPECT_EQ(target.title, "first");
}

TEST(TRefTypicalValues, TableAndNearestWavelength) {
    const TRefTypicalValues v;
    // Exact hits come first, then neighbours: 1490 is 60 from 1550 but 180 from 1310, so 0.19.
    const struct {
        int32_t nm;
        double db;
    } cases[] = {{1310, 0.3},  {1550, 0.19}, {1625, 0.22}, {1626, 0.2}, {1300, 0.3},
                 {1490, 0.19}, {1650, 0.2},  {850, 0.3},   {0, 0.3}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(v.GetAttenuation(c.nm), c.db) << c.nm;
}

} // namespace
