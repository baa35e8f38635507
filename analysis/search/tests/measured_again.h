#pragma once
// An analysed table measured again by the event measurement (as an edit, a new group index or backscatter
// coefficient does) gives the analysis' own figures: both read the stored times, from the user offset, at
// the same place on the points. Events with a time kept at the zero point are left out (their place
// before it is not stored). The peak and reflectance only where asked: a second measurement may class an
// event reflective that the first did not, and then looks for its peak afresh.
#include "analysis/events/measure.h"
#include "common/sor/sorevents.h"
#include "common/trace/sordata.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

inline int ExpectMeasuredAgainAlike(TSorData& analysed, bool peaks) {
    std::vector<std::unique_ptr<TSorBlockKeyEvents1E>> before;
    for (int i = 0; i < analysed.keyEvents->events.count; ++i) {
        before.push_back(std::make_unique<TSorBlockKeyEvents1E>());
        before.back()->Assign(*analysed.keyEvents->events.items[i]);
    }
    RecalcAllEvents(&analysed, analysed.keyEvents);
    int compared = 0;
    for (int i = 1; i < analysed.keyEvents->events.count; ++i) {
        const TSorBlockKeyEvents1E& a = *before[static_cast<size_t>(i)];
        const TSorBlockKeyEvents1E& b = *analysed.keyEvents->events.items[i];
        if (a.EPT <= 0 || a.ML[0] <= 0) continue;
        SCOPED_TRACE(testing::Message() << "event " << i + 1 << " at " << a.EPT);
        EXPECT_EQ(b.EPT, a.EPT);
        for (int m = 0; m < 4; ++m) EXPECT_EQ(b.ML[m], a.ML[m]) << "ML" << m + 1;
        EXPECT_EQ(b.EL, a.EL);
        EXPECT_EQ(b.ACI, a.ACI);
        if (peaks) {
            EXPECT_EQ(b.ML[4], a.ML[4]);
            EXPECT_EQ(b.ER, a.ER);
            EXPECT_STREQ(b.EC.text, a.EC.text);
        }
        ++compared;
    }
    return compared;
}
