// lnk_serial.so as the measurement engine uses it: loaded from lib/, bound by name.
#include "links/port/link_api.h"
#include "platform/core/clock.h"
#include "platform/core/modules.h"
#include "platform/core/tests/fixed_clock.h"
#include "sim/board/pty_peer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

class SerialModule : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        module_ = plat::LoadModuleFrom(LNK_SERIAL_DIR, "lnk_serial.dll", error);
        ASSERT_NE(module_, nullptr) << error;
    }
    void TearDown() override { plat::UnloadModule(module_); }
    template <class F> F Entry(const char* name) {
        return reinterpret_cast<F>(plat::ModuleSymbol(module_, name));
    }

    void* module_ = nullptr;
    ScopedClock clock_;
};

TEST_F(SerialModule, ShowsItsFiveEntryPointsOnly) {
    for (const char* name : {"Connect", "GetDevInfo", "DllInit", "ServiceFunction", "GetModuleVersion"})
        EXPECT_NE(plat::ModuleSymbol(module_, name), nullptr) << name;
    // Nothing of the classes inside: the link object is reached through its virtual operations.
    for (const char* name : {"_ZN5TPort4ReadEPvi", "_ZTI5TPort", "_ZTI8TComPort", "lumetra_version_strings"})
        EXPECT_EQ(plat::ModuleSymbol(module_, name), nullptr) << name;

    auto dllInit = Entry<links::DllInitFn>("DllInit");
    auto* logger = reinterpret_cast<TLogFile*>(0x1234);
    EXPECT_EQ(dllInit(logger), logger);
    EXPECT_EQ(Entry<links::ServiceFunctionFn>("ServiceFunction")(1, nullptr, nullptr), 0);
}

TEST_F(SerialModule, VersionText) {
    auto version = Entry<links::GetModuleVersionFn>("GetModuleVersion");
    const std::string text = LNK_SERIAL_VERSION_TEXT;
    ASSERT_GE(text.size(), 4u);
    EXPECT_EQ(version(nullptr, 0), static_cast<int32_t>(text.size() + 1));
    char buf[64];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(version(buf, 4), 4); // cut short: no terminator
    EXPECT_EQ(std::string(buf, 4), text.substr(0, 4));
    EXPECT_EQ(buf[4], 'x');
    EXPECT_EQ(version(buf, sizeof buf), static_cast<int32_t>(text.size() + 1));
    EXPECT_STREQ(buf, text.c_str());
}

TEST_F(SerialModule, ConnectsAndIdentifiesInTheProgramsVirtualTime) {
    sim::board::PtyBoardPeer peer;
    auto connect = Entry<links::ConnectFn>("Connect");
    auto getDevInfo = Entry<links::GetDevInfoFn>("GetDevInfo");
    clock_.Stop(1'000'000);
    TPort* p = nullptr;
    ASSERT_EQ(connect(&p, peer.SlavePath().c_str(), 0, 250), 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetSpeed(), 460800);
    auto info = std::make_unique<TOZMDevInfo>();
    EXPECT_EQ(getDevInfo(p, info.get()), 0);
    EXPECT_EQ(info->modelId, 620);
    EXPECT_EQ(info->passportWord, 576);
    // The module pauses on the program's clock and reaches the board's reset through the program's peer.
    EXPECT_EQ(plat::NowUnixMs(), 1'000'000 + 300 + 800 + 250);
    EXPECT_EQ(peer.Sim().ResetCount(), 1u);
    EXPECT_EQ(getDevInfo(nullptr, info.get()), 1);
    EXPECT_EQ(getDevInfo(p, nullptr), 1);
    delete p; // through the virtual destructor, into the module's code
}

} // namespace
