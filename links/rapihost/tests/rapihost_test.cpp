// rapihost.so driven as the remote-API service would drive it: one thread blocked in RAPI_LoadCommDll,
// the PC's calls from another, the board behind the simulated "OTD1:" driver.
#include "common/base/tests/temp_dir.h"
#include "links/port/devinfo.h"
#include "platform/core/clock.h"
#include "platform/core/events.h"
#include "platform/core/modules.h"
#include "platform/core/registry.h"
#include "platform/core/tests/fixed_clock.h"
#include "platform/device/device.h"
#include "sim/board/driver.h"
#include "sim/board/pty_peer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using RapiFn = uint32_t (*)(uint32_t, uint8_t*, uint32_t*, uint8_t**, void*);

// Written out again instead of taken from rapihost.h, so a code changed there alone makes these
// comparisons fail.
constexpr uint32_t kNoLibrary = 0xE0000001, kMissingExport = 0xE0000002, kRefused = 0xE0000003,
                   kNoLink = 0xE0000005, kBadInput = 0xE0000006;
constexpr const char* kKey = "HKEY_LOCAL_MACHINE\\Software\\OZM";
// Milliseconds at which SetUp stops the clock; pauses are checked as differences from it.
constexpr int64_t kStart = 2'000'000;

// One call's answer, copied out of its malloc block. hasOutput tells a null block from an empty
// one.
struct Reply {
    uint32_t status = 0;
    bool hasOutput = false;
    Bytes output;
    // The first four output bytes, lowest first: 60 E3 16 00 is 0x16E360, or 1500000. A shorter
    // output gives INT32_MIN, so a missing result cannot pass for the 0 or 1 a test expects.
    int32_t Result() const {
        return output.size() < 4 ? INT32_MIN
                                 : static_cast<int32_t>(output[0] | (output[1] << 8) | (output[2] << 16) |
                                                        (uint32_t(output[3]) << 24));
    }
    Bytes Data() const { return output.size() < 4 ? Bytes() : Bytes(output.begin() + 4, output.end()); }
};

Bytes Le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each test has its own data folder and a stopped clock and reaches the library through its
// exported symbols alone. One load thread runs at a time: StartLoad begins it, and StopLoad or
// TearDown ends it.
class Rapihost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder_.path.empty());
        data_ = folder_.path;
        const std::string lib = LUMETRA_LIB_DIR;
        // The root is the parent of the library folder: /x/build/lib gives /x/build.
        setenv("LUMETRA_ROOT", lib.substr(0, lib.rfind('/')).c_str(), 1);
        setenv("LUMETRA_DATA_ROOT", data_.c_str(), 1);
        // Cleared so that a value inherited from the surrounding environment does not carry over
        // into the test.
        unsetenv(plat::kOtdSocketVariable);
        std::string error;
        module_ = plat::LoadModuleFrom(lib, "rapihost.dll", error);
        ASSERT_NE(module_, nullptr) << error;
        clock_.Stop(kStart);
    }
    void TearDown() override {
        // A failed ASSERT leaves the test with the load still blocked. It has to end before the
        // module is unloaded, because the thread is running the module's code, and destroying a
        // joinable std::thread would terminate the program.
        if (loader_.joinable()) {
            Call("RAPI_UnloadCommDll");
            loader_.join();
        }
        plat::UnloadModule(module_);
        unsetenv("LUMETRA_ROOT");
        unsetenv("LUMETRA_DATA_ROOT");
    }

    void Settings(const std::vector<std::pair<const char*, std::string>>& values) {
        for (const auto& [name, value] : values)
            ASSERT_TRUE(plat::WriteRegistryString(kKey, name, value));
    }

    // Looks the export up by name and calls it as the service would; an empty input goes in as a
    // null pointer with length 0.
    Reply Call(const char* name, Bytes input = {}) {
        auto fn = reinterpret_cast<RapiFn>(plat::ModuleSymbol(module_, name));
        EXPECT_NE(fn, nullptr) << name;
        Reply r;
        if (!fn)
            return r;
        // Both places start with rubbish, so a call that forgets to set them shows up: a size left
        // at 12345 fails the check for 0 below, and a pointer left at 1 is not null.
        uint32_t size = 12345;
        uint8_t* out = reinterpret_cast<uint8_t*>(1);
        r.status = fn(static_cast<uint32_t>(input.size()), input.empty() ? nullptr : input.data(), &size,
                      &out, nullptr);
        r.hasOutput = out != nullptr;
        if (out) {
            r.output.assign(out, out + size);
            std::free(out);
        } else {
            EXPECT_EQ(size, 0u) << name;
        }
        return r;
    }

    // Starts RAPI_LoadCommDll on a thread of its own and waits (a bounded while) until it blocks.
    bool StartLoad() {
        // Cleared before the thread starts; clearing it later could wipe out the flag of a load
        // that had already returned.
        loaded_ = false;
        loader_ = std::thread([this] {
            // The result is stored before the flag, so whoever sees loaded_ true can read the
            // result.
            loadResult_ = Call("RAPI_LoadCommDll").status;
            loaded_ = true;
        });
        // At most 500 rounds of 10 ms, about five seconds of real time, since the stopped clock
        // would not move by itself. The unload event can be opened once the load has created it,
        // which is taken as the sign that it is waiting.
        for (int i = 0; i < 500; ++i) {
            if (plat::OpenNamedEvent("rapihostUnloadEvent"))
                return true;
            // A load that returned early is joined here, so TearDown finds no thread and sends no
            // unload.
            if (loaded_) {
                loader_.join();
                ADD_FAILURE() << "RAPI_LoadCommDll returned at once: " << std::hex << loadResult_;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // On a time-out the thread stays joinable, and TearDown unloads and joins it.
        return false;
    }
    // The blocked load's own result is read only after the join, when the thread has stored it.
    uint32_t StopLoad() {
        EXPECT_EQ(Call("RAPI_UnloadCommDll").status, 0u);
        loader_.join();
        return loadResult_;
    }

    // The input is the port name with its closing zero, then speed and time-out as 32-bit numbers,
    // lowest byte first: 5 + 4 + 4 = 13 bytes here.
    Reply ConnectCall(uint32_t timeout = 800) {
        return Call("RAPI_Connect", Concat(Concat(Bytes{'C', 'O', 'M', '9', 0}, Le32(9600)), Le32(timeout)));
    }
    // The count goes ahead of the bytes: Out({0x80}) sends 01 00 00 00 80.
    Reply Out(const Bytes& bytes) {
        return Call("RAPI_OutArray", Concat(Le32(uint32_t(bytes.size())), bytes));
    }
    // A negative count travels in two's complement: -16 goes out as F0 FF FF FF.
    Reply In(int32_t n) { return Call("RAPI_InArray", Le32(static_cast<uint32_t>(n))); }

    TempFolder folder_;
    ScopedClock clock_;
    std::string data_;
    void* module_ = nullptr;
    std::thread loader_;
    // Atomic because the load thread writes it while the test's thread polls it.
    std::atomic<bool> loaded_{false};
    std::atomic<uint32_t> loadResult_{0};
};

TEST_F(Rapihost, APcSessionOverTheBoardDriver) {
    sim::board::SimBoardDriverScope board;
    Settings({{"ID_DLL", "lnk_device.dll"}, {"AllowRemoteConnect", "1"}});
    EXPECT_EQ(Call("RAPI_Reset").status, kNoLink);
    EXPECT_FALSE(Call("RAPI_Reset").hasOutput);
    ASSERT_TRUE(StartLoad());
    EXPECT_FALSE(loaded_);                                // blocks until the unload
    EXPECT_EQ(Call("RAPI_LoadCommDll").status, kRefused); // one at a time

    const Reply c = ConnectCall();
    EXPECT_EQ(c.status, 0u);
    EXPECT_EQ(c.output.size(), 4u);
    EXPECT_EQ(c.Result(), 0);
    // The driver was opened only after the call's own pause; its open takes two seconds more.
    const auto t = board.Sim().Transcript();
    const auto first = std::find_if(t.begin(), t.end(), [](const auto& e) {
        return e.kind == sim::board::TranscriptEntry::Kind::Control;
    });
    ASSERT_NE(first, t.end());
    EXPECT_EQ(first->timeMs - kStart, 1000);
    EXPECT_EQ(plat::NowUnixMs() - kStart, 3000);
    // Wait(0) only asks whether the event is set, so a connect that did not signal it fails the
    // check instead of hanging the test.
    auto connectEvent = plat::OpenNamedEvent("WaitToHVRConnectEvent");
    ASSERT_NE(connectEvent, nullptr);
    EXPECT_TRUE(connectEvent->Wait(0));

    // The identification, byte by byte as the PC runs it.
    EXPECT_EQ(Call("RAPI_Reset").Result(), 1);
    EXPECT_EQ(Out({0x80}).Result(), 1);
    Reply r = In(1);
    EXPECT_EQ(r.Result(), 1);
    EXPECT_EQ(r.Data(), Bytes{'S'});
    EXPECT_EQ(Out({0x08}).Result(), 1);
    EXPECT_EQ(In(1).Data(), Bytes{108});
    EXPECT_EQ(Out({'S'}).Result(), 1);
    r = In(14);
    ASSERT_EQ(r.Result(), 14);
    uint8_t passport[14];
    std::memcpy(passport, r.Data().data(), 14);
    const links::Passport p = links::DecodePassportS(passport);
    EXPECT_TRUE(p.valid);
    EXPECT_EQ(p.modelId, 620);
    EXPECT_EQ(p.passportWord, 576);

    EXPECT_EQ(Call("RAPI_GetSpeed").Result(), 1500000);
    EXPECT_EQ(Call("RAPI_Block").Result(), 4096);
    EXPECT_EQ(Call("RAPI_LEDManage", Le32(1)).Result(), 1);
    EXPECT_EQ(board.Sim().Transcript().back().code, 0x8001200Fu);
    EXPECT_EQ(Call("RAPI_OutArrayByBlocks", Concat(Le32(2), {0x80, 0x08})).Result(), 1);
    EXPECT_EQ(In(2).Data(), (Bytes{'S', 108}));

    // A negative count: one read of what arrived, in an output of the full size.
    EXPECT_EQ(Out({0x80, 0x08, 0x80, 0x08, 0x80}).Result(), 1);
    r = In(-16);
    EXPECT_EQ(r.status, 0u);
    // 4 bytes of result and 16 of room make 20, though only five replies arrived. Bytes 4 to 8
    // hold them; the rest are not compared.
    ASSERT_EQ(r.output.size(), 20u);
    EXPECT_EQ(r.Result(), 5);
    EXPECT_EQ(Bytes(r.output.begin() + 4, r.output.begin() + 9), (Bytes{'S', 108, 'S', 108, 'S'}));

    // A second connection replaces the first (the driver opens once, so it must be let go first).
    EXPECT_EQ(ConnectCall().Result(), 0);
    EXPECT_EQ(Call("RAPI_CheckDeviceConnection").status, 0u);

    EXPECT_EQ(StopLoad(), 0u);
    // The link was destroyed with the library: the driver is free, the calls find no link.
    EXPECT_EQ(Call("RAPI_Reset").status, kNoLink);
    int err = 0;
    EXPECT_NE(plat::OpenDevice("OTD1:", err), nullptr);
    // The event must be gone too: StartLoad takes its existence as the sign of a blocked load, so
    // a leftover one would mislead the next start.
    EXPECT_EQ(plat::OpenNamedEvent("rapihostUnloadEvent"), nullptr);
}

// The link is connected before the cases run, so each refusal comes from the input and not from a
// missing link, which has a code of its own.
TEST_F(Rapihost, InputsThatAreRefused) {
    sim::board::SimBoardDriverScope board;
    Settings({{"AllowRemoteConnect", "1"}});
    ASSERT_TRUE(StartLoad()); // the link library by default: lnk_device
    ASSERT_EQ(ConnectCall().Result(), 0);
    // The counts sit just past the limit on both sides. INT_MIN stands apart because it has no
    // positive counterpart, so a check that negates it first would overflow. The 70000 case brings
    // all its bytes, which leaves the limit as the only ground for refusal.
    const struct {
        const char* name;
        const char* call;
        Bytes input;
    } cases[] = {
        {"connect without a terminated name", "RAPI_Connect", {'C', 'O', 'M'}},
        {"connect without speed and time-out", "RAPI_Connect", Concat({'C', 0}, Le32(1))},
        {"in: no count", "RAPI_InArray", {1, 0}},
        {"in: above the limit", "RAPI_InArray", Le32(65537)},
        {"in: below the limit", "RAPI_InArray", Le32(static_cast<uint32_t>(-65537))},
        {"in: the smallest integer", "RAPI_InArray", Le32(static_cast<uint32_t>(INT_MIN))},
        {"out: above the limit", "RAPI_OutArray", Concat(Le32(70000), Bytes(70000, 0x41))},
        {"out: fewer bytes than announced", "RAPI_OutArray", Concat(Le32(10), {1, 2, 3})},
        {"out by blocks: no count", "RAPI_OutArrayByBlocks", {}},
        {"indicator: no code", "RAPI_LEDManage", {}},
    };
    for (const auto& c : cases) {
        const Reply r = Call(c.call, c.input);
        EXPECT_EQ(r.status, kBadInput) << c.name;
        EXPECT_FALSE(r.hasOutput) << c.name;
    }
    // Only the size of the block is checked, 4 + 65536 = 65540 bytes, not how many bytes the board
    // had to give.
    EXPECT_EQ(In(65536).output.size(), 4u + 65536); // the limit itself is fine
    EXPECT_EQ(StopLoad(), 0u);
}

TEST_F(Rapihost, RemoteConnectionFailsClosed) {
    const struct {
        const char* name;
        bool writeKey;
        const char* allow; // null: value absent
        bool allowed;
    } cases[] = {
        {"no key", false, nullptr, false},
        {"key without the value", true, nullptr, false},
        {"zero", true, "0", false},
        {"not a number", true, "yes", false},
        {"trailing text", true, "1x", false},
        {"over-long", true, "1111111111111111111111111111111111111111111111111111111111111111111", false},
        {"empty", true, "", false},
        {"one", true, "1", true},
        {"two", true, " 2 ", true},
    };
    for (const auto& c : cases) {
        // Starts each case without a registry file, so no value from the case before remains.
        unlink(plat::RegistryFilePath().c_str());
        // Writes a different value, so that the key exists while AllowRemoteConnect may still be
        // absent.
        if (c.writeKey)
            Settings({{"ID_DLL_PARAM", "115200"}});
        if (c.allow)
            Settings({{"AllowRemoteConnect", c.allow}});
        const int64_t before = plat::NowUnixMs();
        // No library is loaded: an allowed call gets as far as its pause, then is refused for that.
        EXPECT_EQ(ConnectCall().status, kRefused) << c.name;
        // Both outcomes return the same code, so the elapsed time tells them apart: 1000 ms on the
        // stopped clock when allowed, 0 when not.
        EXPECT_EQ(plat::NowUnixMs() - before, c.allowed ? 1000 : 0) << c.name;
    }
    // A registry that cannot be read refuses as well.
    unlink(plat::RegistryFilePath().c_str());
    // A folder under the file's name cannot be read as a file even by a user whom permissions do
    // not stop.
    ASSERT_EQ(mkdir(plat::RegistryFilePath().c_str(), 0700), 0);
    const int64_t before = plat::NowUnixMs();
    EXPECT_EQ(ConnectCall().status, kRefused);
    EXPECT_EQ(plat::NowUnixMs(), before);
    rmdir(plat::RegistryFilePath().c_str());
}

// These loads fail and return at once, so they run on the test's own thread; one that succeeded
// would block it. The first two cases name a file that loads under its plain name in other tests,
// so it is the path that is refused.
TEST_F(Rapihost, LinkLibraryOnlyByPlainNameFromLib) {
    const struct {
        const char* idDll;
        uint32_t result;
    } cases[] = {
        {"../lib/lnk_device.dll", kNoLibrary}, {"sub/lnk_device.dll", kNoLibrary},        {"..", kNoLibrary},
        {"nothere.dll", kNoLibrary},           {"liblumetra_process.so", kMissingExport}, // a library, but no
                                                                                          // link library
    };
    for (const auto& c : cases) {
        Settings({{"ID_DLL", c.idDll}});
        EXPECT_EQ(Call("RAPI_LoadCommDll").status, c.result) << c.idDll; // returns at once
    }
}

// ConnectCall asks for COM9 at 9600, yet the line comes up on the peer's path at 460800: the
// registry settings decide, not the PC's input.
TEST_F(Rapihost, SerialLinkFromTheRegistrySettings) {
    sim::board::PtyBoardPeer peer;
    Settings({{"ID_DLL", "lnk_serial.dll"},
              {"ID_DLL_PARAM", "0"},
              {"ID_DLL_PARAM0", peer.SlavePath()},
              {"AllowRemoteConnect", "1"}});
    ASSERT_TRUE(StartLoad());
    EXPECT_EQ(ConnectCall(250).Result(), 0);
    EXPECT_EQ(Call("RAPI_GetSpeed").Result(), 460800); // speed 0 from the registry: the link's default
    EXPECT_EQ(peer.SlaveSpeed(), 460800);
    // Unlike the board driver, which reports 4096 in the session test, the serial link reports 0.
    EXPECT_EQ(Call("RAPI_Block").Result(), 0);
    EXPECT_EQ(Call("RAPI_Reset").Result(), 1);
    // The count is exactly 1 after a connect and one RAPI_Reset, so the connect added none of its
    // own.
    EXPECT_EQ(peer.Sim().ResetCount(), 1u);
    EXPECT_EQ(Out({0x80}).Result(), 1);
    EXPECT_EQ(In(1).Data(), Bytes{'S'});
    EXPECT_EQ(StopLoad(), 0u);
}

} // namespace
