// simmeas and sortool as a developer runs them: a measurement on the default simulated instrument,
// analysed by the analysis module, shows the link's events where the profile puts them.
#include "common/base/tests/temp_dir.h"
#include "common/sor/sorevents.h"
#include "common/trace/sordata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

struct Ran {
    int code = -1;
    std::string err;
};

// Runs a program with an argument list, its stderr (and stdout, when named) into files.
Ran RunTool(const std::string& program, const std::vector<std::string>& args, const std::string& errFile,
            const std::string& outFile = "/dev/null", char** env = environ) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    Ran r;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream f(errFile);
    r.err.assign(std::istreambuf_iterator<char>(f), {});
    return r;
}

// The first point past `fromKm` whose level lies above `db` (a reflection's rise), or -1.
int FirstPointAbove(TSorData& t, double fromKm, double db) {
    const int n = t.dataPts->GetPointCount();
    for (int i = 0; i < n; ++i) {
        const double time = t.fxdParams->PointToTime(i);
        if (t.LocationKm(time) > fromKm && t.GetValueAtTime(time, 0) > db)
            return i;
    }
    return -1;
}

class SimMeas : public TempDirTest {
protected:
    Ran SimMeasRun(const std::vector<std::string>& args) { return RunTool(SIMMEAS_PATH, args, dir + "/simmeas.err"); }
    // Measures with simmeas and analyses with sortool; the analysed trace is loaded into `t`.
    void MeasureAndAnalyse(const std::vector<std::string>& keys, TSorData& t) {
        const std::string measured = dir + "/m.sor", analysed = dir + "/a.sor";
        std::vector<std::string> args = {keys[0], measured};
        args.insert(args.end(), keys.begin() + 1, keys.end());
        const Ran m = SimMeasRun(args);
        ASSERT_EQ(m.code, 0) << m.err;
        const Ran a = RunTool(SORTOOL_PATH, {"analyse", measured, analysed}, dir + "/sortool.err");
        ASSERT_EQ(a.code, 0) << a.err;
        ASSERT_EQ(t.LoadFromFile(analysed.c_str()), 0);
    }
};

TEST_F(SimMeas, RefusesUnknownProfilesAndKeysWithTheKnownOnes) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const std::string out = dir + "/m.sor";
    const Case cases[] = {
        {{"vX", out}, "unknown simulator profile \"vX\"; known profiles: 620, twoK"},
        {{"620", out, "Pulses=10"}, "unknown MEAS key \"Pulses\"; the keys are: Model, Unit"},
        {{"620", out, "AVR"}, "AVR: expected KEY=VALUE"},
        {{"620"}, "usage: simmeas PROFILE OUT.sor"},
    };
    for (const Case& c : cases) {
        const Ran r = SimMeasRun(c.args);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    std::ifstream none(out);
    EXPECT_FALSE(none.good()) << "nothing is written for refused arguments";
}

// Values the board module cannot take (the whole table of keys is in the profiles' tests): refused before
// anything is measured, the key and the value named.
TEST_F(SimMeas, RefusesValuesTheBoardModuleCannotTake) {
    const std::string out = dir + "/m.sor";
    const char* const bad[] = {"Pulse(nS)=-5", "Pulse(nS)=1e9", "Pulse(nS)=abc", "Pulse(nS)=4294967296", "GI=0",
                               "Serial=1000000", "Lmax(nS)=1e15", "AVR=abc", "Takt=3"};
    for (const char* kv : bad) {
        const Ran r = SimMeasRun({"620", out, kv});
        EXPECT_EQ(r.code, 2) << kv << ": " << r.err;
        EXPECT_NE(r.err.find(std::string("simmeas: ") + kv + ": is not "), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("board started"), std::string::npos) << kv << ": nothing is measured";
    }
    EXPECT_FALSE(std::filesystem::exists(out));
}

// What the instrument cannot measure is refused before anything is measured, naming the setting: a laser
// the unit lacks, a setting given twice (under one name or two), a wavelength the chosen laser does not
// send, a raster whose range the board's record cannot hold, more phase passes than the board takes.
TEST_F(SimMeas, RefusesWhatTheInstrumentCannotMeasureByName) {
    const std::string out = dir + "/m.sor";
    struct Case {
        std::vector<std::string> keys;
        const char* says;
    };
    const Case cases[] = {
        {{"NumLaser=2"}, "NumLaser=2: the unit has no such laser; it has 2 lasers: 0 (1310 nm), 1 (1550 nm)"},
        {{"NumLaser=4"}, "NumLaser=4: the unit has no such laser"},
        {{"NumLaser=32767"}, "NumLaser=32767: the unit has no such laser"},
        {{"Pulse=100", "Pulse(nS)=1000"}, "Pulse(nS)=1000: Pulse is set twice, also by Pulse=100; give it once"},
        {{"Pulse(nS)=1000", "Pulse(nS)=100"}, "Pulse(nS)=100: Pulse is set twice, also by Pulse(nS)=1000"},
        {{"AVR=1", "avr=4"}, "avr=4: AVR is set twice, also by AVR=1"},
        {{"Lmax=10", "Lmax(nS)=97934"}, "Lmax(nS)=97934: Lmax is set twice, also by Lmax=10"},
        {{"WL=1625"}, "WL=1625: no laser of the unit sends it; it has 2 lasers"},
        {{"NumLaser=0", "WL=1550"}, "WL=1550: laser 0 (NumLaser) sends 1310 nm"},
        {{"Serial=512"}, "Serial=512: 1007864 points over the 20 km range, and the board's record holds 16000"},
        {{"Serial=16"}, "Serial=16: 31496 points over the 20 km range"},
        {{"X=32767"}, "X=32767: the board takes at most 4096 phase passes"},
        {{"vG=1", "X=3000"}, "X=3000: the board takes at most 2048 phase passes with 2 gain ranges measured"},
        {{"X=1024"}, "X=1024: 2015727 points over the 20 km range, and a trace file holds at most 1000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys.back());
        std::vector<std::string> args = {"620", out};
        args.insert(args.end(), c.keys.begin(), c.keys.end());
        const Ran r = SimMeasRun(args);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find(std::string("simmeas: ") + c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("board started"), std::string::npos) << "nothing is measured";
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// A wavelength given alone measures with the laser that sends it, and the trace says so; on the raster
// limits the board holds the whole range.
TEST_F(SimMeas, AWavelengthPicksItsLaserAndARasterAtTheLimitsHoldsTheRange) {
    struct Case {
        std::vector<std::string> keys;
        int nm;
    };
    const Case cases[] = {{{"WL=1550"}, 1550}, {{"NumLaser=1"}, 1550}, {{"WL=1310"}, 1310},
                          {{"Serial=8"}, 1310}, {{"X=16"}, 1310}};
    std::vector<std::vector<float>> levels;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys.front());
        const std::string out = dir + "/w.sor";
        std::vector<std::string> args = {"620", out, "AVR=1"};
        args.insert(args.end(), c.keys.begin(), c.keys.end());
        const Ran r = SimMeasRun(args);
        ASSERT_EQ(r.code, 0) << r.err;
        TSorData t;
        ASSERT_EQ(t.LoadFromFile(out.c_str()), 0);
        EXPECT_EQ(t.genParams->NW, c.nm);
        EXPECT_EQ(t.fxdParams->AW, c.nm * 10);
        EXPECT_NEAR(t.LocationKm(t.GetEndTime()), 20.0, 0.5) << "the whole range";
        levels.push_back(t.dataPts->values);
    }
    EXPECT_EQ(levels[0], levels[1]) << "WL=1550 measures as NumLaser=1 does";
    EXPECT_NE(levels[0], levels[2]);
}

// A pulse whose backscatter drives the receiver to its top far beyond a reflection's length is refused
// with the stretch it clipped, not saved as a trace whose first kilometres are flat; a pulse whose only
// stretch at the top is a reflection is saved.
TEST_F(SimMeas, APulseThatSaturatesTheReceiverOverTheLinkIsNotSaved) {
    const struct Case {
        int pulseNs;
        int code;
    } cases[] = {{3000, 0}, {10000, 1}, {13107, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pulseNs);
        const std::string out = dir + "/s.sor";
        std::filesystem::remove(out);
        const Ran r = SimMeasRun({"620", out, "AVR=1", "Pulse(nS)=" + std::to_string(c.pulseNs)});
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(std::filesystem::exists(out), c.code == 0);
        if (c.code != 0) {
            EXPECT_NE(r.err.find("simmeas: the receiver saturated from 0."), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("of the " + std::to_string(c.pulseNs) + " ns pulse lasts"), std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find("the pulse is too strong for this link; nothing saved"), std::string::npos)
                << r.err;
        }
    }
}

// A period the board cannot run ends at once with one line (the module refuses it too, as a model's cycle
// or a record written by another program would carry it); the even ones place the link's connector at 1 km
// and its end at 10 km within a raster step, as sortool's events show them.
TEST_F(SimMeas, EveryCyclePeriodMeasuresTheLinkAtItsDistances) {
    const Ran one = SimMeasRun({"620", dir + "/m.sor", "Takt=1"});
    EXPECT_EQ(one.code, 2);
    EXPECT_EQ(std::count(one.err.begin(), one.err.end(), '\n'), 1) << one.err;
    for (int takt : {2, 4, 6, 8}) {
        SCOPED_TRACE("Takt " + std::to_string(takt));
        TSorData t;
        ASSERT_NO_FATAL_FAILURE(MeasureAndAnalyse({"620", "Takt=" + std::to_string(takt)}, t));
        const double stepKm = t.fxdParams->GetPointSpacingKm();
        EXPECT_NEAR(stepKm, takt * 2.54e-3 * 2, 1e-4) << "the resolution is the spacing of the points";
        const Ran events = RunTool(SORTOOL_PATH, {"events", "--csv", dir + "/a.sor"}, dir + "/events.err",
                                    dir + "/events.out");
        ASSERT_EQ(events.code, 0) << events.err;
        std::ifstream csv(dir + "/events.out");
        std::vector<std::pair<std::string, double>> rows; // type, km
        std::string line;
        while (std::getline(csv, line)) {
            std::vector<std::string> f;
            std::stringstream ss(line);
            for (std::string cell; std::getline(ss, cell, ',');)
                f.push_back(cell);
            if (f.size() > 3 && f[0] != "file")
                rows.emplace_back(f[2], std::atof(f[3].c_str()));
        }
        ASSERT_GE(rows.size(), 2u) << events.err;
        double connector = -1;
        for (const auto& [type, km] : rows)
            if (type == "reflective" && km > 0.5 && km < 2.0 && connector < 0)
                connector = km;
        EXPECT_NEAR(connector, 1.0, stepKm) << ::testing::PrintToString(rows);
        EXPECT_EQ(rows.back().first, "end");
        // The end's reflection rises within a step of 10 km; the analysis places the end event on that rise
        // (at the coarse rasters of Takt 6 and 8 on its second point).
        EXPECT_NEAR(rows.back().second, 10.0, 2 * stepKm) << ::testing::PrintToString(rows);
        const int risePoint = FirstPointAbove(t, 9.5, -5.0);
        ASSERT_GE(risePoint, 0);
        const double riseKm = t.LocationKm(t.fxdParams->PointToTime(risePoint));
        EXPECT_GE(riseKm, 10.0 - 1e-9);
        EXPECT_LT(riseKm, 10.0 + stepKm);
    }
}

// Program files come from the program root: a data root elsewhere holds none of them and the measurement
// still finds its firmware and model file.
TEST_F(SimMeas, FindsItsFirmwareInTheProgramRootWhenTheDataRootIsElsewhere) {
    const std::string data = dir + "/data";
    std::filesystem::create_directories(data + "/share");
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("LUMETRA_DATA_ROOT=", 0) != 0)
            vars.emplace_back(*e);
    vars.push_back("LUMETRA_DATA_ROOT=" + data);
    std::vector<char*> env;
    for (std::string& v : vars)
        env.push_back(v.data());
    env.push_back(nullptr);
    const Ran r = RunTool(SIMMEAS_PATH, {"620", dir + "/m.sor", "AVR=1"}, dir + "/simmeas.err", "/dev/null", env.data());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir + "/m.sor"));
}

// A folder that cannot take the trace is told with the system's reason before anything is measured; a name
// as long as the file system allows is saved (its temporary name stays within the limit).
// A range asked beyond what the instrument's trace reaches is refused, not saved as a shorter trace; one
// it reaches is saved at its length, whether asked in km or as its two-way time.
TEST_F(SimMeas, ARangeTheTraceDoesNotReachIsRefusedNotCut) {
    const struct Case {
        const char* key;
        int code;
        double km;
    } cases[] = {{"Lmax(nS)=587607", 1, 60.0}, {"Lmax=60", 1, 59.958}, {"Lmax=10", 0, 10.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string out = dir + "/range.sor";
        std::filesystem::remove(out);
        const Ran r = SimMeasRun({"620", out, "AVR=1", c.key});
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(std::filesystem::exists(out), c.code == 0);
        if (c.code != 0) {
            char said[64];
            std::snprintf(said, sizeof said, "short of the %.3f km range asked; nothing saved", c.km);
            EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
        } else {
            TSorData t;
            ASSERT_EQ(t.LoadFromFile(out.c_str()), 0);
            EXPECT_NEAR(t.LocationKm(t.GetEndTime()), c.km, 0.1);
        }
    }
}

TEST_F(SimMeas, WhereTheTraceCannotBeWrittenItIsToldBeforeMeasuring) {
    const Ran missing = SimMeasRun({"620", dir + "/none/m.sor"});
    EXPECT_EQ(missing.code, 4);
    EXPECT_NE(missing.err.find(dir + "/none/m.sor: cannot be written into " + dir + "/none: No such file or directory"),
              std::string::npos)
        << missing.err;
    EXPECT_EQ(missing.err.find("board started"), std::string::npos) << missing.err;

    const std::string longName = dir + "/" + std::string(251, 'n') + ".sor";
    const Ran saved = SimMeasRun({"620", longName, "AVR=1"});
    EXPECT_EQ(saved.code, 0) << saved.err;
    EXPECT_TRUE(std::filesystem::exists(longName));
    for (const auto& e : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(SimMeas, ProgressStaysWithinAHundredAndCountsTheTraceBeingAveraged) {
    // By count and by time: every read-out line has points, and the share only rises, never past the whole.
    // Longer averagings run through several board accumulations (and sampling phases) and end at the whole.
    struct Case {
        const char* profile;
        const char* key;
        bool whole;
    };
    const Case cases[] = {{"620", nullptr, false}, {"time", nullptr, false}, {"620", "AVR=128", true},
                          {"620", "AVR=1024", true}, {"X2", "AVR=128", true}};
    for (const auto& [profile, key, whole] : cases) {
        SCOPED_TRACE(std::string(profile) + " " + (key ? key : ""));
        std::vector<std::string> args = {profile, dir + "/m.sor"};
        if (key)
            args.push_back(key);
        const Ran r = SimMeasRun(args);
        ASSERT_EQ(r.code, 0) << r.err;
        int traces = 0, last = -1;
        for (size_t at = r.err.find("simmeas: trace "); at != std::string::npos; at = r.err.find("simmeas: trace ", at + 1)) {
            int n = 0, points = -1, percent = -1;
            ASSERT_EQ(std::sscanf(r.err.c_str() + at, "simmeas: trace %d: %d points, %d %%", &n, &points, &percent), 3);
            EXPECT_GT(points, 0) << r.err.substr(at, 60);
            EXPECT_GE(percent, last) << r.err.substr(at, 60);
            EXPECT_LE(percent, 100) << r.err.substr(at, 60);
            last = percent;
            ++traces;
        }
        EXPECT_GT(traces, 1) << r.err;
        EXPECT_GE(last, 90) << "the last read-out is (nearly) the whole averaging";
        if (whole) {
            EXPECT_EQ(last, 100) << r.err.substr(r.err.size() > 400 ? r.err.size() - 400 : 0);
        }
    }
}

TEST_F(SimMeas, TracesOnTheDefaultLinkAnalyseIntoItsEvents) {
    // The plain board and the interleaving APD board measure the same link.
    for (const char* profile : {"620", "ModeZ"}) {
        SCOPED_TRACE(profile);
        TSorData t;
        ASSERT_NO_FATAL_FAILURE(MeasureAndAnalyse({profile}, t));
        const TSorBlockKeyEvents& ev = *t.keyEvents;
        std::vector<double> km;
        std::vector<double> lossDb;
        for (int i = 0; i < ev.events.count; ++i) {
            km.push_back(t.LocationKm(t.EventTimeToTraceTime(ev.events.items[i]->EPT)));
            lossDb.push_back(ev.events.items[i]->EL / 1000.0);
        }
        // The connector at 1 km, the splice at 4 km and the end at 10 km, and nothing else along the fibre
        // (a launch event at 0 may come first).
        std::vector<double> along;
        std::vector<double> alongLoss;
        for (size_t i = 0; i < km.size(); ++i)
            if (km[i] > 0.1) {
                along.push_back(km[i]);
                alongLoss.push_back(lossDb[i]);
            }
        ASSERT_EQ(along.size(), 3u) << ::testing::PrintToString(km);
        const int points = t.dataPts->GetPointCount();
        ASSERT_GT(points, 1);
        const double pointKm = (t.LocationKm(t.GetEndTime()) - t.LocationKm(t.GetStartTime())) / (points - 1);
        EXPECT_NEAR(along[0], 1.0, 2 * pointKm);
        EXPECT_NEAR(along[1], 4.0, 2 * pointKm);
        EXPECT_NEAR(along[2], 10.0, 0.02);
        EXPECT_NEAR(alongLoss[1], 0.30, 0.05);
    }
}

TEST_F(SimMeas, AShortPulseIsSampledTwicePerWidthAndItsConnectorFoundReflective) {
    // The 100 ns pulse spans one point of the 10 km range's 10 m raster; the instrument samples it at
    // 5 m, and the connector at 1 km, a peak of a few points, is found as a reflection.
    const std::string measured = dir + "/m.sor", analysed = dir + "/a.sor";
    const Ran m = SimMeasRun({"620", measured, "Pulse(nS)=100"});
    ASSERT_EQ(m.code, 0) << m.err;
    EXPECT_NE(m.err.find("a 100 ns pulse sampled every 5.08 m"), std::string::npos) << m.err;
    const Ran a = RunTool(SORTOOL_PATH, {"analyse", measured, analysed}, dir + "/sortool.err");
    ASSERT_EQ(a.code, 0) << a.err;

    TSorData t;
    ASSERT_EQ(t.LoadFromFile(analysed.c_str()), 0);
    EXPECT_EQ(t.fxdParams->GetPulseWidthAt(0), 100) << "the trace tells the pulse it was measured with";
    const double pulseKm = 100 * 1e-9 * 299792.458 / 2 / 1.468;
    bool found = false;
    std::string seen;
    for (int i = 0; i < t.keyEvents->events.count; ++i) {
        const TSorBlockKeyEvents1E* e = t.keyEvents->events.items[i];
        const double km = t.LocationKm(t.EventTimeToTraceTime(e->EPT));
        const bool reflective = e->EC.length > 0 && (e->EC.text[0] == '1' || e->EC.text[0] == '2');
        seen += std::to_string(km) + (reflective ? " R " : " ");
        if (reflective && std::fabs(km - 1.0) <= pulseKm)
            found = true;
    }
    EXPECT_TRUE(found) << seen;
}

// Every pulse the model offers either measures the link (the connector at 1 km found, the end-to-end loss
// that of the link: 10 km of 0.35 dB/km, 0.5 dB and 0.3 dB) or is refused before measuring: a pulse the
// board cannot fire never ends as a trace of the floor.
TEST_F(SimMeas, EachOfferedPulseMeasuresTheLinkOrIsRefused) {
    struct Case {
        int pulseNs;
        bool measured;
    };
    const Case cases[] = {{10, false}, {30, false}, {50, true}, {100, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pulseNs);
        const std::string measured = dir + "/p.sor", analysed = dir + "/pa.sor";
        std::filesystem::remove(measured);
        const Ran m = SimMeasRun({"620", measured, "Pulse(nS)=" + std::to_string(c.pulseNs)});
        if (!c.measured) {
            EXPECT_EQ(m.code, 2) << m.err;
            EXPECT_NE(m.err.find("shorter than the board's shortest pulse of 49.75 ns"), std::string::npos) << m.err;
            EXPECT_FALSE(std::filesystem::exists(measured));
            continue;
        }
        ASSERT_EQ(m.code, 0) << m.err;
        const Ran a = RunTool(SORTOOL_PATH, {"analyse", measured, analysed}, dir + "/sortool.err");
        ASSERT_EQ(a.code, 0) << a.err;
        TSorData t;
        ASSERT_EQ(t.LoadFromFile(analysed.c_str()), 0);
        EXPECT_EQ(t.fxdParams->GetPulseWidthAt(0), c.pulseNs);
        const double pulseKm = std::max(c.pulseNs, 100) * 1e-9 * 299792.458 / 2 / 1.468;
        bool connector = false;
        std::string seen;
        for (int i = 0; i < t.keyEvents->events.count; ++i) {
            const TSorBlockKeyEvents1E* e = t.keyEvents->events.items[i];
            const double km = t.LocationKm(t.EventTimeToTraceTime(e->EPT));
            seen += std::to_string(km) + " " + e->EC.text + "; ";
            connector |= std::fabs(km - 1.0) <= pulseKm && e->EC.length > 0 && e->EC.text[0] != '0';
        }
        EXPECT_TRUE(connector) << seen;
        EXPECT_NEAR(t.keyEvents->EEL * 0.001, 4.3, 0.3) << seen;
    }
}

// A pulse between steps of the board's clock fires as the step it reaches, and the trace names the pulse
// that fired where it is plainly not the one asked for.
TEST_F(SimMeas, TheTraceNamesThePulseThatFired) {
    const std::pair<int, int> cases[] = {{60, 50}, {80, 50}, {100, 100}, {1000, 1000}};
    for (const auto& [asked, stored] : cases) {
        SCOPED_TRACE(asked);
        const std::string measured = dir + "/f.sor";
        const Ran m = SimMeasRun({"620", measured, "AVR=1", "Pulse(nS)=" + std::to_string(asked)});
        ASSERT_EQ(m.code, 0) << m.err;
        TSorData t;
        ASSERT_EQ(t.LoadFromFile(measured.c_str()), 0);
        EXPECT_EQ(t.fxdParams->GetPulseWidthAt(0), stored);
    }
}

// The end-to-end loss of a measured link is the sum of its events and its fibre, also on a trace whose
// points start before the zero point (the simulated board's acquisition offset).
TEST_F(SimMeas, EndToEndLossIsTheSumOfTheEventsAndTheFibre) {
    for (const char* profile : {"620", "vG"}) {
        SCOPED_TRACE(profile);
        TSorData t;
        ASSERT_NO_FATAL_FAILURE(MeasureAndAnalyse({profile}, t));
        const int n = t.keyEvents->events.count;
        ASSERT_GE(n, 2);
        double sum = 0, previousKm = 0;
        for (int i = 0; i < n; ++i) {
            const TSorBlockKeyEvents1E* e = t.keyEvents->events.items[i];
            const double km = t.LocationKm(t.EventTimeToTraceTime(e->EPT));
            if (i > 0)
                sum += (km - previousKm) * e->ACI * 0.001;
            if (i < n - 1)
                sum += e->EL * 0.001;
            previousKm = km;
        }
        EXPECT_GT(sum, 4.0);
        EXPECT_NEAR(t.keyEvents->EEL * 0.001, sum, 0.1);
    }
}

} // namespace
