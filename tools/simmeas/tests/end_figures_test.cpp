// The far end of the simulated instrument's link measured as a user measures it (simmeas, then sortool
// analyse): with short pulses and on coarse rasters the fibre ends at the foot of its end reflection, no
// event is placed on the reflection's rise, and the end-to-end loss is the events' and the fibre's.
#include "common/base/tests/temp_dir.h"
#include "common/sor/sorevents.h"
#include "common/trace/sordata.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

// Runs a program, its stderr into a file; the exit code and what it said.
std::pair<int, std::string> RunTool(const std::string& program, const std::vector<std::string>& args,
                                    const std::string& errFile) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int code = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream f(errFile);
    return {code, std::string(std::istreambuf_iterator<char>(f), {})};
}

using SimMeasEnd = TempDirTest;

// The profile's link: connector at 1 km, splice at 4 km, reflective end at 10 km.
TEST_F(SimMeasEnd, TheEndToEndLossAgreesWithTheEventsOnShortPulsesAndCoarseRasters) {
    const std::vector<std::vector<std::string>> cases = {
        {"Pulse(nS)=100"}, {"Pulse(nS)=200"}, {"Pulse(nS)=300"}, {"Pulse(nS)=500"}, {"Pulse(nS)=1000"},
        {"Takt=2"},        {"Takt=4"},        {"Takt=6"},        {"Takt=8"},        {"NumLaser=1", "WL=1550", "Takt=4"},
    };
    for (const auto& keys : cases) {
        std::string name;
        for (const std::string& k : keys) name += k + " ";
        SCOPED_TRACE(name);
        const std::string measured = dir + "/m.sor", analysed = dir + "/a.sor";
        std::vector<std::string> args = {"620", measured};
        args.insert(args.end(), keys.begin(), keys.end());
        const auto m = RunTool(SIMMEAS_PATH, args, dir + "/simmeas.err");
        ASSERT_EQ(m.first, 0) << m.second;
        const auto a = RunTool(SORTOOL_PATH, {"analyse", measured, analysed}, dir + "/sortool.err");
        ASSERT_EQ(a.first, 0) << a.second;
        TSorData t;
        ASSERT_EQ(t.LoadFromFile(analysed.c_str()), 0);

        const TSorBlockKeyEvents& ke = *t.keyEvents;
        const int n = ke.events.count;
        ASSERT_GE(n, 2);
        double cumulative = 0, previousKm = 0, endKm = 0;
        for (int i = 0; i < n; ++i) {
            const TSorBlockKeyEvents1E* e = ke.events.items[i];
            const double km = t.LocationKm(t.EventTimeToTraceTime(e->EPT));
            if (i > 0) cumulative += (km - previousKm) * e->ACI * 0.001;
            if (i < n - 1) {
                cumulative += e->EL * 0.001;
                EXPECT_LT(km, 9.5) << "an event before the end at " << km << " km";
            }
            previousKm = endKm = km;
        }
        EXPECT_NEAR(endKm, 10.0, 0.05);
        EXPECT_GT(ke.EEL, 0);
        EXPECT_NEAR(ke.EEL * 0.001, cumulative, 0.2);
    }
}

} // namespace
