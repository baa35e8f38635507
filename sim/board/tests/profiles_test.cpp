// The named profiles of the simulated instrument: lookup by name, the MEAS record each one implies.
#include "sim/board/profiles.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace {

using namespace sim::board;

// Looks profiles up by name and checks the measurement record and instrument settings that come
// back, then exercises the record on its own: which keys it takes, which values it reports as out
// of range, and how its raster is fitted to a short pulse. The default profile serves as the
// yardstick, since other profiles are compared with its record key by key. Expected results stand
// in tables of cases, and a scoped trace names the row or name that failed where the message alone
// would not. No state is shared between the tests, so they can run in any order.
TEST(SimProfiles, UnknownNamesAreRefusedWithTheKnownOnes) {
    const std::vector<std::string> names = SimProfileNames();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), kDefaultSimProfile);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << "names must be unique";
    for (const char* wrong : {"vX", "", "620 ", "twok"}) {
        SCOPED_TRACE(wrong);
        EXPECT_FALSE(FindSimProfile(wrong));
        // The two lookups differ on an unknown name: FindSimProfile returns an empty optional,
        // while SimProfileByName throws. The failure line is reached only if nothing was thrown.
        try {
            SimProfileByName(wrong);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            const std::string text = e.what();
            // The quotes are part of the searched text, so the empty name is still checked, as a
            // pair of quotes with nothing between, and the trailing space of "620 " has to survive
            // in the message.
            EXPECT_NE(text.find(std::string("\"") + wrong + "\""), std::string::npos) << text;
            for (const std::string& n : names)
                EXPECT_NE(text.find(n), std::string::npos) << text;
        }
    }
}

// Pins the default record to literal values first, then uses it as the reference for the other
// profiles. If a default changes on purpose, the literals here change with it, while the table
// below only needs the keys that a profile sets differently.
TEST(SimProfiles, RecordsAreTheModelsDefaultWithTheProfilesChoices) {
    const SimProfile base = SimProfileByName(kDefaultSimProfile);
    EXPECT_EQ(base.meas.Get("Model"), "620");
    EXPECT_EQ(base.meas.Get("Unit"), "SM/1310/1550");
    EXPECT_EQ(base.meas.Get("Lmax(nS)"), "195869");
    EXPECT_EQ(base.meas.Get("Pulse(nS)"), "1000");
    EXPECT_EQ(base.meas.Get("twoK"), std::nullopt);
    EXPECT_NEAR(base.instrument.acquisition.link.LengthKm(), 10.0, 1e-9);
    ASSERT_EQ(base.instrument.acquisition.link.joints.size(), 2u); // the connector and the splice
    EXPECT_FALSE(base.instrument.acquisition.second);

    // One row holds the key that sets the profile apart, the fibre length and whether there is a
    // second channel. The apd member defaults to false, so only the ModeZ row has to spell it out.
    struct Case {
        const char* name;
        const char* key;
        const char* value;
        double fibreKm;
        bool secondChannel;
        bool apd = false;
    };
    const Case cases[] = {
        {"twoK", "twoK", "1", 10, true}, {"K2", "K2", "1", 10, true},       {"X2", "X", "2", 10, false},
        {"aGost", "aGost", "1", 60, false}, {"time", "flTime", "1", 10, false}, {"670", "Model", "670", 10, false},
        {"vP", "vP", "1", 12, false},       {"ModeZ", "Model", "650", 10, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<SimProfile> p = FindSimProfile(c.name);
        // An assertion, because the optional is dereferenced from here on. It leaves the whole
        // test, so the rows after a missing profile are not tried.
        ASSERT_TRUE(p);
        EXPECT_EQ(p->name, c.name);
        EXPECT_FALSE(p->summary.empty());
        EXPECT_EQ(p->meas.Get(c.key), c.value);
        EXPECT_NEAR(p->instrument.acquisition.link.LengthKm(), c.fibreKm, 1e-9);
        EXPECT_EQ(p->instrument.acquisition.second.has_value(), c.secondChannel);
        // The record's model is the board's, or the module refuses the measurement.
        EXPECT_EQ(p->meas.Get("Model"), std::to_string(p->instrument.board.modelId));
        // Whatever builds the board puts the receiver the profile asks for on it.
        BoardSim sim(p->instrument.board);
        EXPECT_EQ(InstallInstrument(sim, p->instrument).apd != nullptr, c.apd);
        // Everything the profile does not choose is the model's default.
        for (const MeasKey& k : base.meas.Keys()) {
            // The time profile is the one row that may change two keys, flTime and Time(s). A
            // further key changed by a profile has to be excused here. The loop walks the default
            // record's keys, so a key that only the profile has is not noticed by it.
            const bool chosen = k.key == c.key || (std::string(c.name) == "time" && k.key == "Time(s)");
            if (!chosen) {
                EXPECT_EQ(p->meas.Get(k.key), k.value) << k.key;
            }
        }
    }
}

// Setting "x" replaces the value of the existing X in place and keeps the spelling X, while
// "time(S)" adds a line spelled Time(s). The text at the end proves both, and also that the two
// refused keys left no line behind.
TEST(SimProfiles, RecordTakesTheModulesKeysOnly) {
    MeasRecord r({{"Model", "620"}, {"X", "1"}});
    EXPECT_TRUE(r.Set("x", "2")); // ini keys match without regard to case
    EXPECT_TRUE(r.Set("time(S)", "10"));
    EXPECT_TRUE(r.Set("HW_Filter2", "1"));
    EXPECT_FALSE(r.Set("Xx", "1"));
    EXPECT_FALSE(r.Set("", "1"));
    EXPECT_EQ(r.Text(), "[MEAS]\nModel=620\nX=2\nTime(s)=10\nHW_Filter2=1\n");
    EXPECT_EQ(MeasKeyName("pulse(ns)"), "Pulse(nS)");
    // Case is ignored but the whole name has to match: a known name with one more letter is
    // unknown.
    EXPECT_EQ(MeasKeyName("Pulses"), std::nullopt);
}

// Every key the board module reads has the range it reads, plans and records the value in: a value outside
// it, or not a number of the key's kind, is told with the range.
TEST(SimProfiles, ValuesOutsideWhatTheModuleTakesAreTold) {
    // The last member is a fragment to be found in the message, not the full text, so a row can
    // check just the limit it is about.
    struct Case {
        const char* key;
        const char* value;
        const char* says; // "" for a value the module takes
    };
    const Case cases[] = {
        {"Pulse(nS)", "1000", ""}, {"Pulse(nS)", "-5", "is not a number above 0 up to 13107"},
        {"Pulse(nS)", "1e9", "is not a number above 0"}, {"Pulse(nS)", "abc", "is not a number"},
        {"Pulse(nS)", "", "is not a number"}, {"Pulse(nS)", "nan", "is not a number"},
        {"Pulse", "40000", "up to 32767"}, {"GI", "1.468", ""}, {"GI", "0", "is not a number from 1 to 2"},
        {"GI", "2.5", "from 1 to 2"}, {"BC", "-80", ""}, {"BC", "10", "from -3276.7 to 0"},
        {"Lmax", "-1", "above 0"}, {"Lmax(nS)", "1e15", "is not a number above 0 up to 429496729"},
        {"Lmax(nS)", "0", "above 0"}, {"L1", "-1", "from 0"}, {"L2", "inf", "is not a number"},
        {"dL", "x", "is not a number"}, {"Takt", "2", ""}, {"Takt", "254", ""},
        {"Takt", "1", "is not an even whole number from 2 to 254"}, {"Takt", "3", "even"}, {"Takt", "0", "even"},
        {"Takt", "-2", "even"}, {"Takt", "256", "even"}, {"Takt", "2.0", "even"}, {"Sum", "1.5", ""},
        {"Sum", "0", "from 1 to 255"}, {"Sum", "256", "from 1 to 255"}, {"Serial", "512", ""},
        {"Serial", "1000000", "is not a whole number from 1 to 512"}, {"Serial", "0", "from 1"},
        {"X", "0", "from 1 to 32767"}, {"X", "40000", "to 32767"}, {"Model", "-1", "from 0 to 32767"},
        {"NumLaser", "-1", "from 0"}, {"WL", "70000", "to 32767"}, {"flTime", "2", "from 0 to 1"},
        {"AVR", "1", ""}, {"AVR", "abc", "is not a whole number from 1 to 65535"}, {"AVR", "0", "from 1"},
        {"AVR", "65536", "to 65535"}, {"AVR", "1.5", "whole"}, {"AVR", " 4", "whole"}, {"ScaleAVR", "0", "from 1"},
        {"Time(s)", "6553", ""}, {"Time(s)", "6554", "from 0 to 6553"}, {"Fast(ms)", "-1", "from 0 to 65535"},
        {"hPoints", "32", "from 0 to 31"}, {"vG", "1", ""}, {"vG", "4294967296", "whole number from -2147483648"},
        {"twoK", "yes", "whole number"}, {"Flags", "1e3", "whole number"}, {"Unit", "anything", ""},
        {"Name", "", ""}, {"unknown", "1", ""},
    };
    // Rows sit on both sides of a limit where they can: Time(s) takes 6553 and refuses 6554. The
    // form counts as well as the value, so Takt refuses "2.0" though it equals 2. An empty value
    // is fine for Name but not for a pulse, and a key that is not known raises no complaint.
    for (const Case& c : cases) {
        const std::string told = MeasValueProblem(c.key, c.value);
        if (*c.says == '\0')
            EXPECT_EQ(told, "") << c.key << "=" << c.value;
        else
            EXPECT_NE(told.find(c.says), std::string::npos) << c.key << "=" << c.value << ": " << told;
    }
    // The record every profile is measured with is one the module takes whole.
    for (const std::string& name : SimProfileNames()) {
        const SimProfile p = SimProfileByName(name);
        for (const MeasKey& k : p.meas.Keys())
            EXPECT_EQ(MeasValueProblem(k.key, k.value), "") << name << ": " << k.key << "=" << k.value;
    }
}

// Checks that phases per point go up until a pulse spans two samples, unless the user chose the
// phases or the range sets a limit.
TEST(SimProfiles, AShortPulseIsSampledAtLeastTwicePerWidth) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> set;
        const char* pulse;   // label and value afterwards
        const char* serial;  // phases per point afterwards
        const char* says;    // in the note; "" for none
    };
    // F 40.20: a raster point of Takt 2 and one phase is 99.5 ns; the 20 km range holds 16 000 points.
    const Case cases[] = {
        {{{"Pulse(nS)", "100"}}, "100", "2", "sampled every 5.08 m (2 phases per point)"},
        {{{"pulse", "300"}}, "300", "1", ""},
        {{{"Pulse(nS)", "30"}}, "30", "8", "every 1.27 m (8 phases per point)"},
        {{{"Pulse(nS)", "10"}}, "10", "8", "0.8 points per pulse: a finer raster would not hold the 20 km range"},
        {{{"Pulse(nS)", "100"}, {"serial", "1"}}, "100", "1", ""}, // the user's own raster stands
        {{{"Pulse(nS)", "1000"}}, "1000", "1", ""},
    };
    // With 99.5 ns per point, a 300 ns pulse spans three points and stays at one phase. A 100 ns
    // pulse spans about one, so two phases (49.75 ns) are needed. For 30 ns, eight phases give
    // 12.4 ns and 2.4 samples. For 10 ns even eight give only 0.8, which the note has to admit.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set.front().first + "=" + c.set.front().second);
        MeasRecord r = SimProfileByName("620").meas;
        // The keys the user set are handed over separately, because the record alone cannot tell a
        // chosen Serial of 1 from the default 1. They are passed as typed, here in lower case.
        std::vector<std::string> given;
        for (const auto& [k, v] : c.set) {
            ASSERT_TRUE(r.Set(k, v));
            given.push_back(k);
        }
        const std::string note = FitRecordToPulse(r, given, 40.20);
        // Each row sets the pulse under one label only, yet both labels must read the same
        // afterwards.
        EXPECT_EQ(r.Get("Pulse"), c.pulse);
        EXPECT_EQ(r.Get("Pulse(nS)"), c.pulse);
        EXPECT_EQ(r.Get("Serial"), c.serial);
        if (*c.says)
            EXPECT_NE(note.find(c.says), std::string::npos) << note;
        else
            EXPECT_EQ(note, "");
    }
}

} // namespace
