#pragma once
// An analysed table measured again by the event measurement (as an edit, a new group index or backscatter
// coefficient does), a second and a third time, gives the analysis' own class and figures: both read the
// stored times, from the user offset, at the same place on the points, and both look for a reflective
// event's peak alike. Events with a time kept at the zero point are left out (their place before it is
// not stored).
#include "analysis/events/measure.h"
#include "common/sor/sorevents.h"
#include "common/trace/sordata.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// Returns the number of events compared.
inline int ExpectMeasuredAgainAlike(TSorData& analysed) {
    std::vector<std::unique_ptr<TSorBlockKeyEvents1E>> before;
    for (int i = 0; i < analysed.keyEvents->events.count; ++i) {
        before.push_back(std::make_unique<TSorBlockKeyEvents1E>());
        before.back()->Assign(*analysed.keyEvents->events.items[i]);
    }
    int compared = 0;
    for (int again = 2; again <= 3; ++again) {
        SCOPED_TRACE(testing::Message() << "measurement " << again);
        RecalcAllEvents(&analysed, analysed.keyEvents);
        compared = 0;
        for (int i = 1; i < analysed.keyEvents->events.count; ++i) {
            const TSorBlockKeyEvents1E& a = *before[static_cast<size_t>(i)];
            const TSorBlockKeyEvents1E& b = *analysed.keyEvents->events.items[i];
            if (a.EPT <= 0 || a.ML[0] <= 0) continue;
            SCOPED_TRACE(testing::Message() << "event " << i + 1 << " at " << a.EPT);
            EXPECT_STREQ(b.EC.text, a.EC.text);
            EXPECT_EQ(b.EPT, a.EPT);
            for (int m = 0; m < 5; ++m) EXPECT_EQ(b.ML[m], a.ML[m]) << "ML" << m + 1;
            EXPECT_EQ(b.EL, a.EL);
            EXPECT_EQ(b.ER, a.ER);
            EXPECT_EQ(b.ACI, a.ACI);
            ++compared;
        }
    }
    return compared;
}
