// The USB link module of simulated instruments as the desktop program loads it: its listing of the
// sockets of LUMETRA_KQ5_DIR, its connections ("sim:<profile>", "sock:<name>") and identification.
#include "common/base/tests/program_root_test.h"
#include "links/port/devinfo.h"
#include "sim/kq5/tests/kq5sim_process.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <ctime>
#include <fstream>
#include <memory>

namespace {

// RTLD_NOW makes an unresolved function fail at loading rather than at its first call, and
// RTLD_LOCAL keeps the module's symbols from serving libraries loaded later.
struct UsbModule {
    void* handle = dlopen(LNK_USB_PATH, RTLD_NOW | RTLD_LOCAL);
    ~UsbModule() {
        if (handle)
            dlclose(handle);
    }
    // Nothing checks F against the real function, so the aliases below must match the exports
    // exactly. A missing name gives null, which must not be called.
    template <class F> F Get(const char* name) { return reinterpret_cast<F>(dlsym(handle, name)); }
};

using InitListFn = int32_t (*)();
using CountFn = uint32_t (*)();
using IdFn = int32_t (*)(uint32_t, char*);
using ConnectFn = int32_t (*)(TPort**, const char*, int32_t, int32_t);
using DevInfoFn = int32_t (*)(TPort*, TOZMDevInfoDesktop*);
using LinkErrorFn = int32_t (*)(TPort*, char*, int32_t);

class LnkUsb : public ::testing::Test {
protected:
    // Declared first and so destroyed last. A link's code lives in the module, so each link must
    // be deleted before dlclose; the tests hold theirs in locals, which end before the fixture
    // does.
    UsbModule module;
    TempFolder folder;
    TEnvOverride dir{"LUMETRA_KQ5_DIR"};

    void SetUp() override {
        ASSERT_NE(module.handle, nullptr) << dlerror();
        dir.Set(folder.path);
    }
    // The ids are copied into strings before the list is freed, and each call builds the list
    // anew, so it shows the folder as it is now.
    std::vector<std::string> Listed() {
        module.Get<InitListFn>("_InitDevicesList")();
        std::vector<std::string> ids;
        const uint32_t n = module.Get<CountFn>("_GetConnectedDevicesCount")();
        for (uint32_t i = 0; i < n; ++i) {
            char buffer[100] = {};
            EXPECT_EQ(module.Get<IdFn>("_GetDeviceUniqueId")(i, buffer), 0);
            ids.emplace_back(buffer);
        }
        module.Get<InitListFn>("_FreeDevicesList")();
        return ids;
    }
    // Connects and identifies; the link (owned by the caller) and the record.
    std::unique_ptr<TPort> Connect(const char* port, int32_t& result, TOZMDevInfoDesktop& info) {
        TPort* link = nullptr;
        result = module.Get<ConnectFn>("_Connect")(&link, port, 0, 5000); // room for a loaded machine
        // Taken over before the result is looked at, because a failed connect hands out a link
        // too.
        std::unique_ptr<TPort> owned(link);
        if (result == 0)
            result = module.Get<DevInfoFn>("_GetDevInfo")(link, &info);
        return owned;
    }
};

// bind creates the file and close does not remove it, so the name stays listable with nobody
// serving it.
void MakeSocketFile(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(fd);
}

TEST_F(LnkUsb, ListsTheSocketsOfItsFolder) {
    EXPECT_TRUE(Listed().empty());
    MakeSocketFile(folder.path + "/b");
    std::ofstream(folder.path + "/notes.txt") << "not an instrument";
    EXPECT_EQ(Listed(), std::vector<std::string>{"sock:b"});
    // "a" is made after "b" to show that the order comes from sorting, not from creation.
    MakeSocketFile(folder.path + "/a");
    EXPECT_EQ(Listed(), (std::vector<std::string>{"sock:a", "sock:b"}));
    dir.Unset();
    EXPECT_TRUE(Listed().empty());
}

TEST_F(LnkUsb, IdentifiesTheInProcessInstrumentAndAKq5simChild) {
    std::tm date{};
    // tm counts years from 1900 and months from 0, so month 7 is August. timegm reads the fields
    // as UTC, which keeps the result free of the machine's time zone.
    date.tm_year = 2006 - 1900;
    date.tm_mon = 7;
    date.tm_mday = 14;
    const int32_t expectedDate = static_cast<int32_t>(timegm(&date));
    Kq5simProcess child(KQ5SIM_PATH, folder.path, "kq5-a", {"--cycle-scale", "0.01"});
    // The child starts on its own time; connecting before its socket exists would fail.
    ASSERT_TRUE(child.Ready());
    struct stat st {};
    ASSERT_EQ(stat(child.Socket().c_str(), &st), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Both ways must lead to the same identification, so one set of expected values serves the two
    // ports.
    for (const char* port : {"sim:default", "sock:kq5-a"}) {
        int32_t result = -1;
        TOZMDevInfoDesktop info;
        auto link = Connect(port, result, info);
        ASSERT_EQ(result, 0) << port;
        EXPECT_EQ(info.modelId, 150) << port;
        EXPECT_EQ(info.protocolVersion, 107) << port;
        EXPECT_EQ(info.passportDate, expectedDate) << port;
    }
}

TEST_F(LnkUsb, AnUnknownPortSaysWhy) {
    // Each text is only a part of the reason: the "missing" one goes on with the system's own
    // error wording, which may differ between machines.
    const struct {
        const char* port;
        const char* text;
    } cases[] = {{"sim:nope", "unknown simulator profile \"nope\"; known profiles: default, SM1310"},
                 {"sock:../x", "not a socket name: \"../x\""},
                 {"sock:missing", "no simulated instrument at \"missing\""},
                 {"COM1", "not a simulated USB instrument: \"COM1\""}};
    for (const auto& c : cases) {
        TPort* link = nullptr;
        // The link must come back although the connect fails, since _LinkError reads the reason
        // from it.
        EXPECT_NE(module.Get<ConnectFn>("_Connect")(&link, c.port, 0, 800), 0) << c.port;
        std::unique_ptr<TPort> owned(link);
        ASSERT_NE(link, nullptr);
        char reason[256] = {};
        EXPECT_GT(module.Get<LinkErrorFn>("_LinkError")(link, reason, sizeof reason), 0);
        EXPECT_NE(std::string(reason).find(c.text), std::string::npos) << reason;
    }
}

} // namespace
