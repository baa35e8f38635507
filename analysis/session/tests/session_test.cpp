#include "analysis/session/session.h"

#include <gtest/gtest.h>

TEST(AnalysisSession, StartsFreshWithDefaultThresholdsAndOwnsItsLines) {
    auto* first = new TAnalysisSession();
    EXPECT_EQ(first->SlopeLimit, 20.0);
    EXPECT_EQ(first->Thresholds.fileName, TString("ThresH.ini"));
    EXPECT_EQ(first->Thresholds.MinPin, TTH().MinPin);
    ASSERT_NE(first->Lines, nullptr);
    EXPECT_EQ(first->Lines->count, 0);
    EXPECT_EQ(first->Trace, nullptr);

    // What one call leaves in its session (lines, search state) is gone with it.
    first->Lines->Add(new TAnalysisLine());
    first->Lines->Add(new TAnalysisLine());
    first->SlopeLimit = 3.0;
    first->StartKm = 1.5;
    delete first; // frees the lines (checked by the sanitizer build)

    TAnalysisSession second;
    EXPECT_EQ(second.SlopeLimit, 20.0);
    EXPECT_EQ(second.StartKm, 0.0);
    EXPECT_EQ(second.Lines->count, 0);
}

TEST(AnalysisLine, SlopeAndCopy) {
    TAnalysisLine a;
    a.L1 = 1.0;
    a.L2 = 3.0;
    a.P1 = -10.0;
    a.P2 = -10.5;
    a.Class = 'S';
    EXPECT_DOUBLE_EQ(a.Slope(), 0.25);
    TAnalysisLine b = a;
    EXPECT_EQ(b.Class, 'S');
    EXPECT_DOUBLE_EQ(b.Slope(), 0.25);
    b.L2 = b.L1;
    EXPECT_EQ(b.Slope(), 0.0);
}
