// The monitoring comparison on generated base/current pairs of one link, and its pieces.
#include "analysis/monitor/monitor.h"

#include "analysis/events/editing.h"
#include "analysis/events/measure.h"
#include "analysis/search/analyse.h"
#include "common/sor/sordatapts.h"
#include "common/sor/sorevents.h"
#include "common/sor/sorfxdparams.h"
#include "common/sor/sorgenparams.h"
#include "common/sor/sorlnkparams.h"
#include "common/trace/sordata.h"
#include "common/trace/sorrfts.h"
#include "sim/fibre/sor/fibresor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

using namespace sim::fibre;

namespace {

// Kilometres light covers in vacuum in one time unit of 100 ps. Divided by the refractive index GI
// x 1e-5 it gives the fibre length per unit, for example about 2.042e-5 km for a GI of 146800.
constexpr double kKmPerTime = 2.997925e-5;

// The spec describes one link with its events 5 km apart. The defaults give the reference link,
// and each test changes just the field whose effect it checks. A lengthKm must stay above 10,
// because MakeLink uses lengthKm - 10 as the length of the fibre behind the connector.
struct LinkSpec {
    double firstSplice = 0.5;  // dB at 5 km
    double connector = 0.5;    // dB at 10 km
    double lastSplice = 0.4;   // dB at 15 km
    double lengthKm = 20.0;    // fibre end
    double extraSplice = 0.0;  // dB of a mechanical splice at 7.5 km, 0: none
};

// Builds the link from the near end outwards. The extra splice divides the second 5 km into 2.5 +
// 2.5, so the connector stays at 10 km with or without it. A length of 12.5 gives 5 + 5 + 2.5 km
// and no last splice; a length of 20 gives 5 + 5 + 5 km, the splice and another 5 km.
Link MakeLink(const LinkSpec& l) {
    LinkBuilder b;
    b.Fibre(5.0).Splice(l.firstSplice);
    if (l.extraSplice > 0) b.Fibre(2.5).MechanicalSplice(l.extraSplice, -45.0).Fibre(2.5);
    else b.Fibre(5.0);
    b.Connector(l.connector, -45.0).Fibre(std::min(5.0, l.lengthKm - 10.0));
    if (l.lengthKm > 15.0) b.Splice(l.lastSplice).Fibre(l.lengthKm - 15.0);
    return b.End(std::nullopt);
}

Acquisition MakeAcquisition() {
    Acquisition a;
    a.wavelength = Wavelength::Nm1550;
    // The 100 is the pulse width in ns. The expected "NoLinkDistance" of 0.5 km and the factor 100
    // in the expected "EvtDetectDeltaLen" further down depend on it, so a change here must be
    // followed there.
    a.segments = {PulseSegment{100, 2.0, 12500}};
    a.averages = 16384;
    return a;
}

// Returns a trace that has not been analysed. The tests give base and current different seeds, so
// a comparison has to hold between two separately generated measurements and not just between
// identical data.
std::unique_ptr<TSorData> Trace(const LinkSpec& l, uint64_t seed) {
    return MakeSorData(Generate(MakeLink(l), MakeAcquisition(), seed));
}

void Analyse(TSorData* t) {
    TAnalysisSession s;
    AnalyseRequest(s, t, nullptr);
}

// Inverse of the time-to-kilometre formula without the UO term, so it counts from time zero. With
// a GI of 146800, 5 km becomes 5 x 1.468 / 2.997925e-5, about 244836 time units.
double TimeOfKm(const TSorData* t, double km) { return km / (kKmPerTime / (t->fxdParams->GI * 1e-5)); }

// The effective value is value / scale, so 25 with scale 10 stands for 2.5. The list takes the raw
// pointer and the test never deletes it. ParameterCount is a separate field and has to be brought
// in line with the list after each addition.
void AddParameter(TSorData* t, const char* name, int32_t value, uint16_t scale = 1) {
    auto* p = new TRFTSUniversalParameter;
    p->Name = name;
    p->Value = value;
    p->Scale = scale;
    t->rftsParams->Parameters.Add(p);
    t->rftsParams->ParameterCount = static_cast<uint16_t>(t->rftsParams->Parameters.count);
}

// A base as the monitoring set-up leaves it: analysed, one alarm level "L1" (loss alarms above 0.5 dB)
// that is active, and one threshold set per key event.
std::unique_ptr<TSorData> Base(const LinkSpec& l = {}, uint64_t seed = 1) {
    auto t = Trace(l, seed);
    // The level has to be in the trace before Analyse runs below, because that call gives it one
    // threshold set per key event. The limits are in thousandths: 500 for every slot first, then
    // slots 1 and 2 are overwritten, which leaves 0.5 dB for the loss in slot 0.
    auto* level = new TRFTSLevel;
    level->Enabled = 1;
    level->LevelName = "L1";
    for (TShortThreshold& th : level->DefaultThresholds.Thresholds) th.RelativeThreshold = 500;
    level->DefaultThresholds.Thresholds[1].RelativeThreshold = 5000; // reflectance: 5 dB
    level->DefaultThresholds.Thresholds[2].RelativeThreshold = 200;  // attenuation: 0.2 dB/km
    t->rftsParams->Levels.Add(level);
    t->rftsParams->TNL = 1;
    // An index into Levels, not a count or a name: 0 selects "L1". The test without an active
    // level puts 0xFFFF here, which matches no entry.
    t->rftsParams->ActiveLevel = 0;
    Analyse(t.get());
    return t;
}

int KeyCount(const TSorData* t) { return t->keyEvents->events.count; }
TSorBlockKeyEvents1E* Key(const TSorData* t, int i) { return t->keyEvents->events.items[i]; }
// Key events and monitoring records are parallel tables: after a comparison, index i means the
// same event in both. There is no bounds check, so callers first assert the counts or an index
// found by EventAt.
TSorBlockRFTSEvents1E* Record(const TSorData* t, int i) { return t->rftsEvents->Events.items[i]; }

// Each call gets a new session, so no tuning value survives from a comparison to a later
// re-evaluation. Whatever the second call needs must come from the two traces themselves.
int Compare(TSorData* base, TSorData* current, bool reevaluate = false) {
    TAnalysisSession s;
    return Monitor(s, base, current, reevaluate);
}

// Index of the key event nearest to km (-1 when none within 0.1 km).
int EventAt(const TSorData* t, double km) {
    // Takes the first event in table order that lies strictly within 0.1 km. The link's own events
    // are at least 2.5 km apart, so the window cannot cover two of them.
    for (int i = 0; i < KeyCount(t); ++i)
        if (std::fabs(Key(t, i)->EPT - TimeOfKm(t, km)) < TimeOfKm(t, 0.1)) return i;
    return -1;
}

TEST(MonitorTest, BaseFixtureHoldsTheLinkEvents) {
    auto base = Base();
    // The five events are the start of the trace and those at 5, 10, 15 and 20 km. The start has
    // index 0, which is why the tests demand an index of at least 1 for a link event.
    ASSERT_EQ(KeyCount(base.get()), 5);
    EXPECT_EQ(base->rftsParams->Levels.items[0]->EventThresholds.count, 5);
    for (double km : {5.0, 10.0, 15.0, 20.0}) EXPECT_GE(EventAt(base.get(), km), 1) << km;
}

TEST(MonitorTest, SameLinkComparesWithoutAlarm) {
    auto base = Base();
    auto current = Trace({}, 2);
    EXPECT_EQ(Compare(base.get(), current.get()), MONITOR_COMPARED);
    EXPECT_EQ(current->rftsEvents->MonitorResult, MONITOR_COMPARED);
    EXPECT_EQ(current->rftsEvents->LevelName, TString("L1"));
    ASSERT_EQ(KeyCount(current.get()), KeyCount(base.get()));
    ASSERT_EQ(current->rftsEvents->Events.count, KeyCount(current.get()));
    EXPECT_EQ(current->rftsEvents->Flags & MONITOR_BLOCK_ALARM, 0);
    for (int i = 1; i < KeyCount(current.get()); ++i) {
        EXPECT_EQ(Record(current.get(), i)->Flags & MONITOR_RECORD_COMPARED, MONITOR_RECORD_COMPARED) << i;
        EXPECT_EQ(Record(current.get(), i)->Flags & MONITOR_RECORD_ALARM, 0) << i;
    }
    EXPECT_EQ(Record(current.get(), 0)->Flags, 0); // the start is not compared
}

TEST(MonitorTest, AddedLossRaisesTheLossAlarmOfItsEvent) {
    auto base = Base();
    LinkSpec worse;
    // 1.0 dB more than the base's connector, so the loss deviation should be near 1000 thousandths
    // and well past the limit of 500. The tolerance of 250 leaves room for measurement scatter
    // while still keeping the lowest accepted value, 750, above the limit.
    worse.connector = 1.5;
    auto current = Trace(worse, 2);
    EXPECT_EQ(Compare(base.get(), current.get()), MONITOR_COMPARED);
    const int k = EventAt(current.get(), 10.0);
    ASSERT_GE(k, 1);
    const TSorBlockRFTSEvents1E* r = Record(current.get(), k);
    EXPECT_EQ(r->Flags & (MONITOR_RECORD_COMPARED | MONITOR_RECORD_ALARM), MONITOR_RECORD_COMPARED | MONITOR_RECORD_ALARM);
    EXPECT_EQ(r->Deviations[0].Flags & (MONITOR_SLOT_TESTED | MONITOR_SLOT_EXCEEDED), MONITOR_SLOT_TESTED | MONITOR_SLOT_EXCEEDED);
    // Deviations are signed values kept in an unsigned 16-bit field, so they must be cast back
    // before any numeric comparison; a loss that fell by 0.9 dB would otherwise read as 64636.
    EXPECT_NEAR(static_cast<int16_t>(r->Deviations[0].Deviation), 1000, 250);
    EXPECT_EQ(current->rftsEvents->Flags & MONITOR_BLOCK_ALARM, MONITOR_BLOCK_ALARM);
    for (int i = 1; i < KeyCount(current.get()); ++i) {
        // The event directly behind the connector is left out, so this loop makes no statement
        // about it. The other events must stay within their loss limit although the connector
        // between them changed.
        if (i == k || i == k + 1) continue;
        EXPECT_EQ(Record(current.get(), i)->Deviations[0].Flags & MONITOR_SLOT_EXCEEDED, 0) << i;
    }
}

TEST(MonitorTest, ShortenedFibreGivesFibreEndResult) {
    auto base = Base();
    LinkSpec cut;
    // The end now lies between the connector at 10 km and the splice at 15 km. The base event at
    // 15 km therefore has no place in the current trace and must be gone from its table, as the
    // last check demands.
    cut.lengthKm = 12.5;
    auto current = Trace(cut, 2);
    EXPECT_EQ(Compare(base.get(), current.get()), MONITOR_FIBRE_SHORTER);
    EXPECT_EQ(current->rftsEvents->MonitorResult, MONITOR_FIBRE_SHORTER);
    EXPECT_EQ(current->rftsEvents->Flags & MONITOR_BLOCK_ALARM, MONITOR_BLOCK_ALARM);
    // The table now ends at the break, which carries the end code and the fibre-end flag.
    const int last = KeyCount(current.get()) - 1;
    EXPECT_NEAR(Key(current.get(), last)->EPT, TimeOfKm(current.get(), 12.5), TimeOfKm(current.get(), 0.1));
    EXPECT_TRUE(IsEndTypeEvent(Key(current.get(), last)));
    EXPECT_EQ(Record(current.get(), last)->Flags & MONITOR_RECORD_FIBRE_END, MONITOR_RECORD_FIBRE_END);
    EXPECT_EQ(EventAt(current.get(), 15.0), -1);
}

TEST(MonitorTest, AttenuationChangeInsertsAnEvent) {
    auto base = Base();
    // The base's vendor section over the fibre between the first splice and the connector.
    auto* section = new TSorBlockOZMEvents1E;
    // The section keeps 0.3 km away from the events at 5 and 10 km, so their own loss steps do not
    // count as a change of attenuation. The new splice at 7.5 km falls well inside it.
    section->ML[0] = static_cast<int32_t>(TimeOfKm(base.get(), 5.3));
    section->ML[1] = static_cast<int32_t>(TimeOfKm(base.get(), 9.7));
    ASSERT_EQ(InsertOZMEvent(base.get(), section), 0);
    // Set after the base was analysed, so the base's own event table is unaffected;
    // ApplyMonitorThresholds takes RT over from the base. The splice reflects at -45 dB, above -60
    // dB, and its 0.6 dB exceeds the default loss threshold of 0.1 dB, so it passes both
    // conditions of IsSignificantEvent.
    base->fxdParams->RT = 60000; // reflections above -60 dB count: the new one must be significant
    LinkSpec spliced;
    spliced.extraSplice = 0.6;
    auto current = Trace(spliced, 2);
    EXPECT_EQ(Compare(base.get(), current.get()), MONITOR_COMPARED);
    ASSERT_EQ(KeyCount(current.get()), KeyCount(base.get()) + 1);
    const int k = EventAt(current.get(), 7.5);
    ASSERT_GE(k, 1);
    EXPECT_EQ(Record(current.get(), k)->Flags & MONITOR_RECORD_INSERTED, MONITOR_RECORD_INSERTED);
    EXPECT_EQ(current->rftsEvents->Flags & MONITOR_BLOCK_ALARM, MONITOR_BLOCK_ALARM);
    EXPECT_NEAR(Key(current.get(), k)->EL, 600, 200);
}

TEST(MonitorTest, NoActiveLevelGivesNoLevelResultAndClearedRecords) {
    auto base = Base();
    auto current = Trace({}, 2);
    // Leftovers of an earlier comparison. The refused comparison must remove them, both the list
    // entries and the separate count TNRFTSE, or old records would appear to belong to the new
    // result.
    current->rftsEvents->LevelName = "old";
    current->rftsEvents->Events.Add(new TSorBlockRFTSEvents1E);
    current->rftsEvents->TNRFTSE = 1;
    base->rftsParams->ActiveLevel = 0xFFFF;
    EXPECT_EQ(Compare(base.get(), current.get()), MONITOR_NO_LEVEL);
    EXPECT_EQ(current->rftsEvents->MonitorResult, MONITOR_NO_LEVEL);
    EXPECT_EQ(current->rftsEvents->TNRFTSE, 0);
    EXPECT_EQ(current->rftsEvents->Events.count, 0);
}

// The current trace moved down by `offsetDb` everywhere.
void Lower(TSorData* t, double offsetDb) {
    TSorBlockDataPoints* p = t->dataPts;
    for (int32_t i = 0; i < p->GetPointCount(); ++i) p->SetPoint(i, p->GetPoint(i) - offsetDb);
}

TEST(MonitorTest, LinkCheckComparesLevelsAtTheLinkDistance) {
    struct Case {
        double offset;
        int result;
    };
    // The two offsets bracket the default limit: 1.5 dB is too much, 0.9 dB is accepted. A uniform
    // shift leaves event losses and attenuation as they were, so only the level check can react.
    // Each case builds a new pair because Compare writes into the current trace.
    for (const Case c : {Case{1.5, MONITOR_NO_LINK}, Case{0.9, MONITOR_COMPARED}}) {
        auto base = Base();
        auto current = Trace({}, 2);
        Lower(current.get(), c.offset);
        EXPECT_EQ(Compare(base.get(), current.get()), c.result) << c.offset;
        EXPECT_EQ(current->rftsEvents->MonitorResult, c.result) << c.offset;
    }
}

TEST(MonitorTest, ReevaluationFollowsTheBaseThresholds) {
    auto base = Base();
    LinkSpec worse;
    worse.connector = 1.5;
    auto current = Trace(worse, 2);
    ASSERT_EQ(Compare(base.get(), current.get()), MONITOR_COMPARED);
    const int k = EventAt(current.get(), 10.0);
    ASSERT_GE(k, 1);
    const int events = KeyCount(current.get());
    // Raised loss thresholds: the alarm is gone, the events stay.
    for (int i = 0; i < base->rftsParams->Levels.items[0]->EventThresholds.count; ++i)
        base->rftsParams->Levels.items[0]->EventThresholds.items[i]->Thresholds[0].RelativeThreshold = 3000;
    // The stored deviation of about 1000 is now below the limit of 3000, so the slot flag and the
    // block's alarm flag from the first run both have to be cleared. Only the base's sets were
    // changed, which shows that the limits are read from there.
    EXPECT_EQ(Compare(base.get(), current.get(), true), MONITOR_COMPARED);
    EXPECT_EQ(KeyCount(current.get()), events);
    EXPECT_EQ(Record(current.get(), k)->Deviations[0].Flags & MONITOR_SLOT_EXCEEDED, 0);
    EXPECT_EQ(current->rftsEvents->Flags & MONITOR_BLOCK_ALARM, 0);

    // Records missing from the file are not compared.
    current->rftsEvents->Events.Clear();
    current->rftsEvents->TNRFTSE = 0;
    EXPECT_EQ(Compare(base.get(), current.get(), true), MONITOR_COMPARED);
    EXPECT_EQ(current->rftsEvents->Events.count, 0);

    // A trace that had no link stays so.
    current->rftsEvents->MonitorResult = MONITOR_NO_LINK;
    current->rftsEvents->Flags = 0;
    EXPECT_EQ(Compare(base.get(), current.get(), true), MONITOR_NO_LINK);
    EXPECT_EQ(current->rftsEvents->MonitorResult, MONITOR_NO_LINK);

    // A level the current trace lacks ends the re-evaluation with a code instead of an exception.
    current->rftsEvents->MonitorResult = MONITOR_COMPARED;
    // The result was put back to MONITOR_COMPARED first, since a stored MONITOR_NO_LINK would be
    // returned again and the level would not come into play.
    current->rftsParams->ClearLevels();
    current->rftsParams->TNL = 0;
    EXPECT_EQ(Compare(base.get(), current.get(), true), MONITOR_NO_LEVEL);
}

TEST(MonitorTest, MissingThresholdSetsAndBrokenTracesAreNotCompared) {
    auto base = Base();
    // The level itself stays active, so the comparison still runs and returns MONITOR_COMPARED.
    // Without a threshold set for an event there is nothing to test it against, and its record
    // stays without the compared flag.
    base->rftsParams->Levels.items[0]->ClearEventThresholds();
    auto current = Trace({}, 2);
    EXPECT_EQ(Compare(base.get(), current.get()), MONITOR_COMPARED);
    for (int i = 0; i < current->rftsEvents->Events.count; ++i)
        EXPECT_EQ(Record(current.get(), i)->Flags & MONITOR_RECORD_COMPARED, 0) << i;

    auto other = Trace({}, 3);
    // Every conversion between time and distance divides by GI, so a trace with 0 cannot be
    // compared. It is tried both as current and as base, and the same is done with null pointers
    // below.
    other->fxdParams->GI = 0;
    EXPECT_EQ(Compare(base.get(), other.get()), MONITOR_NO_LEVEL);
    EXPECT_EQ(Compare(other.get(), current.get()), MONITOR_NO_LEVEL);
    TAnalysisSession s;
    EXPECT_EQ(Monitor(s, nullptr, current.get(), false), MONITOR_NO_LEVEL);
    EXPECT_EQ(Monitor(s, base.get(), nullptr, false), MONITOR_NO_LEVEL);
}

TEST(MonitorTest, ParametersComeFromTheBaseOrTheirDefaults) {
    auto base = Trace({}, 1);
    TAnalysisSession s;
    LoadMonitorParameters(s, base.get());
    EXPECT_DOUBLE_EQ(s.EvtDetectDeltaCT, 0.01);
    EXPECT_DOUBLE_EQ(s.NoLinkDistance, 0.5); // 100 ns
    EXPECT_DOUBLE_EQ(s.AutoRT, -65.0);
    EXPECT_TRUE(s.CorrectMarkers);
    EXPECT_DOUBLE_EQ(s.EvtRDetectDeltaLen, 3 * base->fxdParams->GetPointSpacingKm());
    // The last factor is a third of kKmPerTime, and the 100 is the pulse width in ns. With a GI of
    // 146800 the expected length is about 0.0034 km.
    EXPECT_DOUBLE_EQ(s.EvtDetectDeltaLen, 5.0 * 100 / (base->fxdParams->GI * 1e-5) * 9.993083333333334e-6);

    // Loading a second time into the same session shows that parameters override defaults: 25 / 10
    // gives 2.5, and 0 / 1 switches CorrectMarkers off.
    AddParameter(base.get(), "NoLinkDeltaDB", 25, 10);
    AddParameter(base.get(), "CorrectMarkers", 0);
    AddParameter(base.get(), "AutoLT", 5, 0); // no usable scale: the default stays
    LoadMonitorParameters(s, base.get());
    EXPECT_DOUBLE_EQ(s.NoLinkDeltaDB, 2.5);
    EXPECT_FALSE(s.CorrectMarkers);
    EXPECT_DOUBLE_EQ(s.AutoLT, 0.1);

    struct Case {
        int16_t ns;
        double km;
    };
    base->ozmParams->ATP0 = 0; // the pulse width as set, not as measured
    // The distance grows in steps with the pulse width. The pair 300 and 301 fixes the first
    // boundary: 300 ns still belongs to 0.5 km, 301 ns already to 1.0 km.
    for (const Case c : {Case{300, 0.5}, Case{301, 1.0}, Case{1000, 1.0}, Case{3000, 1.5}, Case{10000, 2.5},
                         Case{20000, 5.0}}) {
        base->fxdParams->PWU[0] = c.ns;
        double v = 0;
        EXPECT_EQ(MonitorParameterDefault(v, "NoLinkDistance", base.get()), 1);
        EXPECT_DOUBLE_EQ(v, c.km) << c.ns;
    }
    // The 7 is a marker: when the function returns 0 it must leave the caller's value alone.
    // "AutoLT" does have a default, but not one that depends on the trace, so it is refused here.
    double v = 7;
    EXPECT_EQ(MonitorParameterDefault(v, "AutoLT", base.get()), 0);
    EXPECT_EQ(MonitorParameterDefault(v, "NoLinkDistance", nullptr), 0);
    EXPECT_EQ(v, 7);
}

TEST(MonitorTest, ThresholdsAreWrittenRounded) {
    auto base = Trace({}, 1);
    auto current = Trace({}, 2);
    // Odd values that differ from the automatic ones, so a copy from the base cannot be mistaken
    // for a default. Thresholds are stored in thousandths, RT as a magnitude: -65.0 dB becomes
    // 65000. ApplyAutoThresholds later replaces both copied values.
    base->fxdParams->RT = 52345;
    base->ozmParams->CT = 321;
    TAnalysisSession s;
    LoadMonitorParameters(s, base.get());
    ApplyMonitorThresholds(s, current.get(), base.get());
    EXPECT_EQ(current->fxdParams->RT, 52345);
    EXPECT_EQ(current->ozmParams->CT, 321);
    EXPECT_EQ(current->fxdParams->LT, 100);
    EXPECT_EQ(current->fxdParams->ET, 6000);
    ApplyAutoThresholds(s, current.get());
    EXPECT_EQ(current->fxdParams->RT, 65000);
    EXPECT_EQ(current->ozmParams->CT, 250);
}

TEST(MonitorTest, AlarmTestsPerSlot) {
    struct Case {
        const char* name;
        int slot;          // 0: loss, 1: reflectance, 2: attenuation
        uint16_t absolute; // flag of the set
        uint16_t deviation;
        bool exceeded;
    };
    // The slots follow different rules. Loss is compared with its sign, so -900 raises nothing;
    // relative reflectance and attenuation use the magnitude, so -501 exceeds 500. Absolute
    // reflectance is exceeded below its limit, the absolute loss and attenuation above theirs. A
    // value equal to the limit never counts as exceeded.
    const Case cases[] = {
        {"loss relative above", 0, 0, 501, true},
        {"loss relative at", 0, 0, 500, false},
        {"loss relative negative", 0, 0, static_cast<uint16_t>(-900), false},
        {"loss absolute above", 0, 1, 801, true},
        {"reflectance relative magnitude", 1, 0, static_cast<uint16_t>(-501), true},
        {"reflectance absolute below", 1, 1, 799, true},
        {"reflectance absolute at", 1, 1, 800, false},
        {"attenuation relative magnitude", 2, 0, static_cast<uint16_t>(-501), true},
        {"attenuation absolute above", 2, 1, 801, true},
        {"attenuation absolute at", 2, 1, 800, false},
    };
    for (const Case& c : cases) {
        TSorData trace;
        trace.rftsEvents->LevelName = "L1";
        trace.rftsEvents->InsertEvent(0);
        trace.rftsEvents->InsertEvent(1); // the record under test is not the last one
        TSorBlockRFTSEvents1E* r = trace.rftsEvents->Events.items[0];
        TThresholdsRFTSSet set;
        for (TShortThreshold& t : set.Thresholds) {
            t.Absolute = c.absolute;
            t.AbsoluteThreshold = 800;
            t.RelativeThreshold = 500;
        }
        r->Deviations[c.slot].Deviation = c.deviation;
        r->Deviations[c.slot].Flags = MONITOR_SLOT_EXCEEDED; // a stale result is cleared
        // The set makes all slots absolute, and an untouched reflectance of 0 would lie below 800
        // and raise the record's alarm by itself. With 900 only the slot under test decides the
        // result.
        if (c.slot != 1 && c.absolute) r->Deviations[1].Deviation = 900; // not below the absolute one
        TAnalysisSession s;
        CheckAlarms(s, r, &set, &trace);
        EXPECT_EQ(r->Deviations[c.slot].Flags & MONITOR_SLOT_TESTED, MONITOR_SLOT_TESTED) << c.name;
        EXPECT_EQ((r->Deviations[c.slot].Flags & MONITOR_SLOT_EXCEEDED) != 0, c.exceeded) << c.name;
        EXPECT_EQ((r->Flags & MONITOR_RECORD_ALARM) != 0, c.exceeded) << c.name;
        EXPECT_EQ((trace.rftsEvents->Flags & MONITOR_BLOCK_ALARM) != 0, c.exceeded) << c.name;
        EXPECT_EQ(r->Flags & MONITOR_RECORD_COMPARED, MONITOR_RECORD_COMPARED) << c.name;
    }

    // The loss of the last record is never tested.
    TSorData trace;
    trace.rftsEvents->LevelName = "L1";
    trace.rftsEvents->InsertEvent(0);
    TSorBlockRFTSEvents1E* last = trace.rftsEvents->Events.items[0];
    // Far above every limit used in the cases. The slot's flags must remain 0, without even the
    // tested bit, which tells a skipped test from one that was passed.
    last->Deviations[0].Deviation = 5000;
    TThresholdsRFTSSet set;
    TAnalysisSession s;
    CheckAlarms(s, last, &set, &trace);
    EXPECT_EQ(last->Deviations[0].Flags, 0);
    EXPECT_EQ(last->Flags & MONITOR_RECORD_ALARM, 0);
}

TEST(MonitorTest, InsertedEventMovesNeighbourMarkersOnlyWhenAsked) {
    auto base = Base();
    const int first = EventAt(base.get(), 5.0);
    ASSERT_GE(first, 1);
    for (bool correct : {true, false}) {
        auto t = std::make_unique<TSorData>();
        // Each round works on its own copy of the base, so markers moved in the first round cannot
        // influence the second.
        t->Assign(base.get());
        t->rftsEvents->LevelName = "L1";
        // Brings the monitoring records in step with the key events before the insertion, so that
        // the record at first + 1 afterwards belongs to the inserted event.
        SyncEventSideTables(t.get());
        const int32_t ml4Before = Key(t.get(), first)->ML[3];
        TSorBlockKeyEvents1E event;
        event.Assign(*Key(t.get(), first));
        event.EPT = static_cast<int32_t>(TimeOfKm(t.get(), 7.5));
        event.ML[0] = event.EPT - 300;
        event.ML[1] = event.EPT - 20;
        event.ML[2] = event.EPT + 300;
        event.ML[3] = event.EPT + 3000;
        event.ML[4] = 0;
        // Precondition of the test: the last marker of the 5 km event reaches beyond 7.5 km, so
        // the new event falls inside its range. With correction that marker is pulled back to the
        // new event's position; without it the ranges overlap.
        ASSERT_LT(event.EPT, ml4Before);
        TAnalysisSession s;
        s.CorrectMarkers = correct;
        const TSorBlockKeyEvents1E* added = InsertEventCopy(s, t.get(), &event, false);
        ASSERT_NE(added, nullptr);
        EXPECT_EQ(Key(t.get(), first + 1), added);
        EXPECT_EQ(KeyCount(t.get()), KeyCount(base.get()) + 1);
        EXPECT_EQ(Record(t.get(), first + 1)->Flags & MONITOR_RECORD_INSERTED, MONITOR_RECORD_INSERTED);
        EXPECT_EQ(t->rftsEvents->Flags & MONITOR_BLOCK_ALARM, 0);
        if (correct) {
            EXPECT_EQ(Key(t.get(), first)->ML[3], added->EPT);
        } else {
            EXPECT_EQ(Key(t.get(), first)->ML[3], ml4Before);
        }
    }
}

TEST(MonitorTest, FibreEndFollowsTheEndLandmark) {
    auto t = Base();
    TAnalysisSession s;
    const double last = Key(t.get(), KeyCount(t.get()) - 1)->EPT;
    EXPECT_EQ(FibreEndPosition(s, t.get()), last);
    auto* mark = new TSorBlockLinkParamLandmark;
    mark->LMN = 7;
    // Far from the last event, which lies near 20 km or several hundred thousand time units, so
    // the result shows clearly which source was used. With REN at 0 the landmark's own position
    // LML counts.
    mark->LML = 12345;
    mark->REN = 0;
    t->lnkParams->landmarks.Add(mark);
    t->lnkParams->TNL = 1;
    AddParameter(t.get(), "EOFLMN", -1);
    EXPECT_EQ(FibreEndPosition(s, t.get()), last);
    // Relies on "EOFLMN" being the trace's first parameter. Changing its value from -1, which
    // names no landmark, to 7 selects the mark added above.
    t->rftsParams->Parameters.items[0]->Value = 7;
    EXPECT_EQ(FibreEndPosition(s, t.get()), 12345);
    // REN counts events from 1, so 3 means the event with index 2, and its position takes
    // precedence over LML. A number beyond the table falls back to the last key event, not to LML.
    mark->REN = 3;
    EXPECT_EQ(FibreEndPosition(s, t.get()), Key(t.get(), 2)->EPT);
    mark->REN = 99; // no such event
    EXPECT_EQ(FibreEndPosition(s, t.get()), last);
}

} // namespace
