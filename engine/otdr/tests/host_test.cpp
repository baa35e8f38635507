// The module host: sharing by path with use counts, the loader's refusals and the analysis guard.
#include "engine/otdr/module_host.h"
#include "engine/otdr/otdr_device.h"
#include "engine/otdr/tests/engine_root.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>

namespace {

class EngineHost : public ::testing::Test {
protected:
    // The modules' knobs and records live outside the test object, so a throw or an init count
    // left by an earlier test would otherwise carry over.
    void SetUp() override { ResetFixture(); }

    bool Loaded(const std::string& file) const {
        // RTLD_NOLOAD yields a handle only if the library is already in the process. That handle
        // still adds a reference, so it has to be closed, or the probe itself would keep the
        // module loaded.
        void* h = dlopen((root.lib + file).c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (h)
            dlclose(h);
        return h != nullptr;
    }

    // Outlives the hosts and devices, which are locals of the test bodies and use this log and
    // these folders.
    EngineRoot root;
};

} // namespace

TEST_F(EngineHost, SharesOneLoadByPath) {
    TModuleHost host(root.log.get(), root.lib);
    ModuleHandle a = nullptr, b = nullptr;
    ASSERT_EQ(host.Load(a, "fake_board.so"), 1);
    ASSERT_EQ(host.Load(b, "fake_board.dll"), 1); // the ini form of the same file
    EXPECT_EQ(a, b);
    EXPECT_EQ(host.UseCount(a), 2);
    EXPECT_EQ(EngineFixture()->dllInitCalls, 1);
    EXPECT_EQ(root.LogCount("module loaded:"), 1);
    EXPECT_EQ(root.LogCount(root.lib + "fake_board.so"), 1);

    host.Unload(a);
    EXPECT_EQ(host.UseCount(b), 1);
    EXPECT_TRUE(Loaded("fake_board.so"));
    // The second release takes the count from 1 to 0, and only then does the library leave the
    // process.
    host.Unload(b);
    EXPECT_EQ(host.ModuleCount(), 0u);
    EXPECT_FALSE(Loaded("fake_board.so"));

    // A slot that holds a module gives it up before it takes the next one.
    ModuleHandle s = nullptr;
    ASSERT_EQ(host.Load(s, "fake_board.so"), 1);
    ASSERT_EQ(host.Load(s, "fake_link.so"), 1);
    EXPECT_EQ(host.ModuleCount(), 1u);
    EXPECT_FALSE(Loaded("fake_board.so"));
}

TEST_F(EngineHost, RefusesWhatIsNotAPlainNameOfItsFolder) {
    root.AddModule("fake_auto.so", ENGINE_FIXTURE_DIR);
    // Puts a real file where "../fake_auto.so" points, so that its refusal is due to the name and
    // not to a missing file.
    std::filesystem::copy_file(root.lib + "fake_auto.so", root.root + "fake_auto.so");
    TModuleHost host(root.log.get(), root.lib);
    EXPECT_EQ(host.BindAnalysis(""), 0);
    EXPECT_EQ(root.LogCount("error loading module:"), 1);
    EXPECT_EQ(root.LogCount("error loading module: " + root.lib), 1);
    // With nothing bound the call returns 0 and reaches no module.
    EXPECT_EQ(host.CallAnalysis(0, nullptr), 0);

    for (const char* name : {"../fake_auto.so", "/tmp/fake_auto.so", "sub/fake_auto.so", "absent.so"})
        EXPECT_EQ(host.BindAnalysis(name), 0) << name;
    // One line from the empty name above plus four from the loop.
    EXPECT_EQ(root.LogCount("error loading module:"), 5);
    EXPECT_EQ(host.ModuleCount(), 0u);
    EXPECT_EQ(EngineFixture()->dllInitCalls, 0);
}

TEST_F(EngineHost, AnalysisThatThrowsIsContained) {
    TModuleHost host(root.log.get(), root.lib);
    ASSERT_EQ(host.BindAnalysis("fake_auto.so"), 1);
    EXPECT_EQ(host.CallAnalysis(2, nullptr), 1);
    EngineFixture()->analysisThrows = true;
    EXPECT_EQ(host.CallAnalysis(0, nullptr), TModuleHost::kAnalysisFailed);
    EXPECT_EQ(root.LogCount("error doing auto."), 1);
    // The second event shows that the throwing call did reach the module; the host caught the
    // exception on the way back.
    const std::vector<std::string> want = {"analysis 2 flag 0", "analysis 0 flag 0"};
    EXPECT_EQ(EngineFixture()->events, want);
}

TEST_F(EngineHost, BindsTheEntryPointsIntoTheDevice) {
    TModuleHost host(root.log.get(), root.lib);
    // Declared after the host it refers to, so it is destroyed first.
    TOtdrDevice full(host, root.log.get(), root.lib.c_str(), root.etc.c_str());
    ASSERT_EQ(host.BindLink("fake_link.so", full), 1);
    ASSERT_EQ(host.BindMeasModule("fake_board.so", full, false), 1);
    EXPECT_TRUE(full.Connect && full.GetDevInfo && full.MD_InitDevice && full.MD_InitMeasure && full.MD_MeasStep &&
                full.MD_MeasFull && full.MD_ServiceFunction && full.MD_DeleteDevice);
    EXPECT_EQ(full.MD_SetCooling, nullptr); // not exported: stays null
    EXPECT_EQ(full.deviceHandle, nullptr);

    TOtdrDevice bare(host, root.log.get(), root.lib.c_str(), root.etc.c_str());
    // The last argument asks for a device handle: true fills deviceHandle here, while false left
    // it null above.
    ASSERT_EQ(host.BindMeasModule("fake_board_bare.so", bare, true), 1);
    EXPECT_NE(bare.deviceHandle, nullptr); // a device of its own
    EXPECT_TRUE(!bare.MD_InitDevice && !bare.MD_ServiceFunction && !bare.MD_MeasStep);
    // The entry point that a bare module still has to offer, since the handle must be given back.
    EXPECT_NE(bare.MD_DeleteDevice, nullptr);
}
