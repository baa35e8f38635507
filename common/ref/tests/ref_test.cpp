#include "common/ref/ref.h"

#include "common/trace/sordata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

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
    EXPECT_NE(target.data->keyEvents->events.items[0], source.data->keyEvents->events.items[0]);

    target.Assign(&target);
    target.Assign(nullptr);
    EXPECT_EQ(target.title, "first");
}

TEST(TRefTypicalValues, TableAndNearestWavelength) {
    const TRefTypicalValues v;
    const struct {
        int32_t nm;
        double db;
    } cases[] = {{1310, 0.3},  {1550, 0.19}, {1625, 0.22}, {1626, 0.2}, {1300, 0.3},
                 {1490, 0.19}, {1650, 0.2},  {850, 0.3},   {0, 0.3}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(v.GetAttenuation(c.nm), c.db) << c.nm;
}

// 1000 points one time unit apart, 100 ns pulse (500 points long), receiver recovering at 10000 dB/km.
std::unique_ptr<TSorData> PulseTrace(const std::vector<double>& levels) {
    auto t = std::make_unique<TSorData>();
    TSorBlockFixedParameters& fx = *t->fxdParams;
    fx.SetPulseCount(1);
    fx.PWU[0] = 100;
    fx.DS[0] = 10000;
    fx.NPPW[0] = static_cast<int32_t>(levels.size());
    fx.GI = 146800;
    t->ozmParams->MM[0].BWU1 = 20000;
    t->ozmParams->MM[0].BWU2 = 20000;
    t->dataPts->GetFirstSet()->points.assign(levels.size(), 0);
    t->dataPts->RebuildValues();
    for (size_t i = 0; i < levels.size(); ++i)
        t->dataPts->SetPoint(static_cast<int32_t>(i), levels[i]);
    return t;
}

TEST(ReflectanceByPulseFit, ZeroWhenThePulseDoesNotFitAndTheCoefficientWithoutExcess) {
    auto t = PulseTrace(std::vector<double>(1000, -40.0));
    // The pulse and the recovery end beyond the data.
    EXPECT_EQ(ReflectanceByPulseFit(t.get(), 600, -10.0, 0.2, 0.2, 0.0), 0.0);
    EXPECT_EQ(ReflectanceByPulseFit(t.get(), -1, -10.0, 0.2, 0.2, 0.0), 0.0);
    // Inside: a tail far below the backscatter level b shows no excess.
    EXPECT_EQ(ReflectanceByPulseFit(t.get(), 10, -10.0, 0.2, 0.2, 0.0), -80.0);
    // A pulse of fewer points than the receiver needs to recover.
    t->fxdParams->PWU[0] = 1;
    EXPECT_EQ(ReflectanceByPulseFit(t.get(), 10, -10.0, 0.2, 0.2, 0.0), 0.0);
}

TEST(ReflectanceByPulseFit, ATailAboveTheModelGivesAReflectanceAboveTheCoefficient) {
    auto t = PulseTrace(std::vector<double>(1000, -3.0));
    const double r = ReflectanceByPulseFit(t.get(), 10, -30.0, 0.2, 0.2, 0.0);
    EXPECT_TRUE(std::isfinite(r));
    EXPECT_GT(r, -80.0);
}

} // namespace
