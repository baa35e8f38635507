#pragma once
// A bridge test: a private data root with the handheld's storage, its socket in the environment, the
// page reset with the usual controls (main window 1000, Next 1001, label 1002, progress bar 1003
// hidden, retry button 1004 hidden), and the plug-in's state put back before and after.
#include "common/base/tests/temp_dir.h"
#include "installer/rapibridge/bridge.h"
#include "installer/rapibridge/exports.h"
#include "platform/nsis/page.h"
#include "platform/rapi/protocol.h"
#include "sim/handheld/agent_stub.h"
#include "sim/handheld/handheld_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace bridge_test {

constexpr nsis::Hwnd kMain = 1000, kNext = 1001, kLabel = 1002, kBar = 1003, kRetry = 1004;

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder_.path.empty());
        socket_ = folder_.Path("run/rapi.sock");
        setenv("LUMETRA_DATA_ROOT", folder_.path.c_str(), 1);
        setenv(rapi::wire::kSocketVariable, socket_.c_str(), 1);
        unsetenv("LUMETRA_DEVICE_ROOT");
        std::filesystem::create_directories(Device("Hard Disk"));
        Put("Temp/Quindrel.dll", "agent");
        rapibridge::ResetForTests();
        page().Reset(kMain, kNext);
        page().AddControl(kLabel, nsis::ControlKind::Label, kLabel);
        page().AddControl(kBar, nsis::ControlKind::ProgressBar, kBar, "", 0);
        page().AddControl(kRetry, nsis::ControlKind::Button, kRetry, "Retry", 0);
    }
    void TearDown() override {
        rapibridge::ResetForTests();
        server_.Stop();
        unsetenv("LUMETRA_DATA_ROOT");
        unsetenv(rapi::wire::kSocketVariable);
    }

    static nsis::Page& page() { return nsis::ThePage(); }
    std::string Device(const std::string& rel) const { return folder_.Path("device/" + rel); }
    void Put(const std::string& rel, const std::string& bytes) const {
        std::filesystem::create_directories(std::filesystem::path(Device(rel)).parent_path());
        std::ofstream(Device(rel), std::ios::binary) << bytes;
    }
    std::string DeviceBytes(const std::string& rel) const {
        std::ifstream in(Device(rel), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void Serve() {
        std::string error;
        ASSERT_TRUE(server_.Listen(socket_, error)) << error;
        server_.Start();
    }
    sim::handheld::AgentStub& agent() { return server_.Agent(); }

    // Calls an export with the script's arguments; returns what is left on the stack, top first.
    std::vector<std::string> Call(nsis::PluginFunction f, const std::vector<std::string>& args = {},
                                  nsis::Hwnd parent = kMain) {
        stack_.Clear();
        stack_.PushArguments(args);
        nsis::Call(f, parent, stack_);
        std::vector<std::string> left;
        while (auto v = stack_.Pop())
            left.push_back(*v);
        return left;
    }

    // Starts the queue and waits (a bounded while) until the run has ended.
    bool RunQueue(int timeoutMs = 10000) {
        Call(rapibridge::exports::SetActive);
        return WaitRunEnd(timeoutMs);
    }
    static bool WaitRunEnd(int timeoutMs = 10000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (rapibridge::M().running) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // Connects the plug-in to the served handheld as a script does: a wait task and a run.
    bool ConnectNow() {
        Call(rapibridge::exports::StartWaitForConnection,
             {std::to_string(kNext), std::to_string(kLabel), std::to_string(kBar), "Connected"});
        return RunQueue() && rapibridge::M().connected;
    }
    static std::vector<std::string> BoxTexts() {
        std::vector<std::string> texts;
        for (const auto& b : page().Boxes())
            texts.push_back(b.text);
        return texts;
    }

    TempFolder folder_;
    std::string socket_;
    sim::handheld::HandheldServer server_;
    nsis::Stack stack_{1024};
};

} // namespace bridge_test
