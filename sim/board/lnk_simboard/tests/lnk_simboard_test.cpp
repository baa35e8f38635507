// lnk_simboard.so as the desktop program uses it: loaded from lib/, the port "sim:<profile>" opened,
// the instrument identified into the desktop record and prepared by the board module's desktop entries.
#include "common/base/logfile.h"
#include "links/port/devinfo.h"
#include "platform/core/clock.h"
#include "platform/core/modules.h"
#include "sim/board/profiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using DllInitFn = TLogFile* (*)(TLogFile*);
using ConnectFn = int32_t (*)(TPort**, const char*, int32_t, int32_t);
using GetDevInfoFn = int32_t (*)(TPort*, TOZMDevInfoDesktop*);
using LinkErrorFn = int32_t (*)(TPort*, char*, int32_t);
using InitDeviceFn = int32_t (*)(TPort*, TOZMDevInfoDesktop*);

// Keeps each error as one "source|text|detail" string, so a test can compare a whole entry or
// count them.
class ErrorLog : public TLogFile {
public:
    ErrorLog() : TLogFile(nullptr, 0, 0) {}
    void Error(char source, const char* text, const char* detail) override {
        lines.push_back(std::string(1, source) + "|" + text + "|" + detail);
    }
    std::vector<std::string> lines;
};

// Loads the link module afresh for each test and holds the one port under test. The port's code
// lives in that module, so TearDown deletes the port before it unloads anything.
class SimLink : public ::testing::Test {
protected:
    void SetUp() override {
        plat::SetFixedNow(1'800'000'000'000);
        std::string error;
        module_ = plat::LoadModuleFrom(MODULE_DIR, "lnk_simboard.dll", error);
        ASSERT_NE(module_, nullptr) << error;
        // The log goes in before any connection, because _Connect passes on whatever pointer is
        // stored when it is called.
        Entry<DllInitFn>(module_, "_DllInit")(&log_);
    }
    void TearDown() override {
        delete port_;
        // TearDown also runs after a failed assertion in SetUp, when there may be no module to
        // unload.
        if (module_)
            plat::UnloadModule(module_);
        if (meas_)
            plat::UnloadModule(meas_);
        plat::SetFixedNow(std::nullopt);
    }
    // The cast is unchecked: F has to match the signature of the exported function, since the
    // compiler cannot compare them.
    template <class F> static F Entry(void* m, const char* name) {
        return reinterpret_cast<F>(plat::ModuleSymbol(m, name));
    }
    int32_t Connect(const char* name) { return Entry<ConnectFn>(module_, "_Connect")(&port_, name, 9600, 300); }
    // A positive result is taken as the length of the text; anything else gives an empty string,
    // so the "untouched" filler shows up only if a length is reported without the text being
    // written.
    std::string LinkError() {
        char text[256] = "untouched";
        const int32_t n = Entry<LinkErrorFn>(module_, "_LinkError")(port_, text, sizeof text);
        return n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
    }

    void* module_ = nullptr;
    void* meas_ = nullptr;
    TPort* port_ = nullptr;
    ErrorLog log_;
};

TEST_F(SimLink, RunsTheProfilesInstrumentThatTheBoardModuleThenPrepares) {
    ASSERT_EQ(Connect("sim:620"), 0);
    ASSERT_NE(port_, nullptr);
    EXPECT_EQ(LinkError(), "");
    TOZMDevInfoDesktop info;
    ASSERT_EQ(Entry<GetDevInfoFn>(module_, "_GetDevInfo")(port_, &info), 0);
    EXPECT_EQ(info.deviceType, 'S');
    EXPECT_EQ(info.protocolVersion, 108);
    EXPECT_EQ(info.modelId, 620);
    EXPECT_DOUBLE_EQ(info.clock, 40.20);
    EXPECT_EQ(info.passportDate, 946684800); // the 'S' passport's January 2000, kept in the desktop record

    // The desktop then names the firmware and hands link and record to the measurement module.
    std::string error;
    // Kept in the fixture so that it stays loaded until the port it worked on is deleted.
    meas_ = plat::LoadModuleFrom(MODULE_DIR, "measT44.dll", error);
    ASSERT_NE(meas_, nullptr) << error;
    std::snprintf(info.dspFile, sizeof info.dspFile, "%s/sim620.bin", SIM_BOARD_FIRMWARE_DIR);
    std::snprintf(info.dspFileType, sizeof info.dspFileType, "BIN");
    EXPECT_EQ(Entry<InitDeviceFn>(meas_, "_InitDevice")(port_, &info), 0);
    // The streamed front() is evaluated only when the check fails, so an empty list is not read.
    EXPECT_TRUE(log_.lines.empty()) << log_.lines.front();
}

TEST_F(SimLink, RefusesPortsThatNameNoProfile) {
    struct Case {
        const char* port;
        std::string says;
    };
    // "sim:" has the right prefix and fails in the profile lookup with an empty name, while "COM1"
    // is refused at the prefix check.
    const Case cases[] = {
        {"sim:nope", sim::board::UnknownSimProfileText("nope")},
        {"sim:", sim::board::UnknownSimProfileText("")},
        {"COM1", "not a simulator port: \"COM1\" (use sim:<profile>)"},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so the count of one below covers this connection alone.
        log_.lines.clear();
        EXPECT_NE(Connect(c.port), 0) << c.port;
        // Handed out all the same: the caller owns and closes it.
        ASSERT_NE(port_, nullptr) << c.port;
        EXPECT_EQ(LinkError(), c.says);
        ASSERT_EQ(log_.lines.size(), 1u) << c.port;
        // The same reason reaches the caller twice: through _LinkError and, behind the label given
        // in _Connect, through the log.
        EXPECT_EQ(log_.lines[0], std::string("L|simulated instrument:|") + c.says);
        TOZMDevInfoDesktop info;
        EXPECT_NE(Entry<GetDevInfoFn>(module_, "_GetDevInfo")(port_, &info), 0) << c.port;
        delete port_;
        // The null keeps TearDown from deleting the port again, and makes the last check below ask
        // about no link at all.
        port_ = nullptr;
    }
    // Nothing to say about a link it did not make.
    EXPECT_EQ(LinkError(), "");
}

} // namespace
