/*
 * Checks how device names map to socket variables, which devices allow several handles, and how a
 * DeviceServer claims its path and shares or refuses devices. The name tests use registered
 * providers; the socket tests use a fixture that listens in a fresh temporary folder and runs the
 * server on a second thread, while the test opens devices as a client. A counting provider numbers
 * each device it opens, so a control request tells which device answered.
 */
#include "platform/device/device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// A device that answers every request with its own number.
class Numbered : public plat::DeviceProvider {
public:
    std::unique_ptr<plat::StreamDevice> Open(int&) override {
        struct Device : plat::StreamDevice {
            int n;
            explicit Device(int n) : n(n) {}
            long Read(uint8_t*, size_t, uint32_t, int&) override { return 0; }
            long Write(const uint8_t*, size_t n, int&) override { return static_cast<long>(n); }
            bool Control(uint32_t, const void*, size_t, void* out, size_t outSize, size_t& returned, int&) override {
                returned = outSize ? 1 : 0;
                if (outSize)
                    *static_cast<uint8_t*>(out) = static_cast<uint8_t>(n);
                return true;
            }
        };
        return std::make_unique<Device>(++opened);
    }
    std::atomic<int> opened{0};
};

// Returns the number of the device that answered, or -1 when the request is refused, which no byte
// value can be mistaken for.
int Ask(plat::StreamDevice& d) {
    uint8_t b = 0;
    size_t returned = 0;
    int err = 0;
    return d.Control(1, nullptr, 0, &b, 1, returned, err) ? b : -1;
}

TEST(DeviceNames, SocketVariableOfEachName) {
    // Case is folded and the closing ':' may be missing; another character, as in "A B:", or no
    // letters or digits at all gives an empty result.
    const std::pair<const char*, const char*> cases[] = {
        {"OTD1:", "LUMETRA_OTD1_SOCKET"}, {"atm1:", "LUMETRA_ATM1_SOCKET"}, {"PMR1", "LUMETRA_PMR1_SOCKET"},
        {"RDL1:", "LUMETRA_RDL1_SOCKET"}, {":", ""}, {"", ""}, {"A B:", ""}, {"../x:", ""}, {"AT=M:", ""}};
    for (auto [name, variable] : cases)
        EXPECT_EQ(plat::SocketVariable(name), variable) << name;
    EXPECT_TRUE(plat::IsExclusiveDevice("otd1:"));
    EXPECT_FALSE(plat::IsExclusiveDevice("ATM1:"));
}

TEST(DeviceNames, OnlyTheBoardDriverIsExclusive) {
    auto provider = std::make_shared<Numbered>();
    // Both names share one provider, which never refuses an open, so the EBUSY below comes from
    // OpenDevice itself.
    plat::DeviceRegistration atm("ATM1:", provider), otd("OTD1:", provider);
    int err = 0;
    auto a = plat::OpenDevice("ATM1:", err), b = plat::OpenDevice("atm1:", err);
    ASSERT_TRUE(a && b);
    EXPECT_NE(Ask(*a), Ask(*b)); // two handles of their own
    auto o = plat::OpenDevice("OTD1:", err);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(plat::OpenDevice("OTD1:", err), nullptr);
    EXPECT_EQ(err, EBUSY);
    o.reset();
    EXPECT_NE(plat::OpenDevice("OTD1:", err), nullptr);
}

class Served : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/devsock-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/dev.sock";
    }
    // The order matters: the thread must have left Run before the server it uses is destroyed, and
    // rmdir removes only an empty folder, so the server's socket has to be gone first.
    void TearDown() override {
        stop = true;
        if (thread.joinable())
            thread.join();
        server.reset();
        unsetenv("LUMETRA_PMR1_SOCKET");
        rmdir(dir.c_str());
    }
    // Listen comes before the thread, so the socket exists once this returns and a client need not
    // wait for the thread to start.
    void Serve(bool shared) {
        server = std::make_unique<plat::DeviceServer>(provider, shared);
        int err = 0;
        ASSERT_TRUE(server->Listen(path, err)) << err;
        thread = std::thread([this] { server->Run(stop); });
    }
    std::string dir, path;
    std::shared_ptr<Numbered> provider = std::make_shared<Numbered>();
    std::unique_ptr<plat::DeviceServer> server;
    std::atomic<bool> stop{false};
    std::thread thread;
};

TEST_F(Served, ASharedServerGivesEachConnectionItsDevice) {
    Serve(true);
    setenv("LUMETRA_PMR1_SOCKET", path.c_str(), 1);
    int err = 0;
    auto a = plat::OpenDevice("PMR1:", err);
    auto b = plat::OpenDevice("PMR1:", err);
    ASSERT_TRUE(a && b) << err;
    EXPECT_EQ(Ask(*a), 1);
    EXPECT_EQ(Ask(*b), 2);
    EXPECT_EQ(plat::OpenDevice("RDL1:", err), nullptr); // no variable, no provider
    EXPECT_EQ(err, ENODEV);
}

TEST_F(Served, TheSocketIsOwnerOnlyOnceItHasItsName) {
    // With nothing masked, the 0600 found below must come from Listen itself. The mask belongs to
    // the whole process, so it is put back right after.
    const mode_t mask = ::umask(0); // the widest rights a process could give its socket
    Serve(false);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Served, AnExclusiveServerRefusesASecondOpen) {
    Serve(false);
    int err = 0;
    auto a = plat::OpenSocketDevice(path, err);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(plat::OpenSocketDevice(path, err), nullptr);
    EXPECT_EQ(err, EBUSY);
}

TEST_F(Served, ALiveServersPathIsRefusedAStaleOneReplaced) {
    Serve(true);
    setenv("LUMETRA_PMR1_SOCKET", path.c_str(), 1);
    int err = 0;
    // This server is never run: Listen alone has to notice the live one.
    plat::DeviceServer second(provider, true);
    EXPECT_FALSE(second.Listen(path, err));
    EXPECT_EQ(err, EADDRINUSE);
    auto a = plat::OpenDevice("PMR1:", err); // the first still answers on its path
    ASSERT_NE(a, nullptr) << err;
    EXPECT_EQ(Ask(*a), 1);
    a.reset();

    // A socket whose server is gone is stale: the next server takes its place.
    const std::string stale = dir + "/stale.sock";
    // Binding and then closing without an unlink leaves a socket file that no process holds.
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", stale.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    {
        // The inner scope destroys the server before the lstat below looks for its file.
        plat::DeviceServer third(provider, true);
        EXPECT_TRUE(third.Listen(stale, err)) << err;
    }
    struct stat st {};
    EXPECT_NE(::lstat(stale.c_str(), &st), 0); // and its socket goes with it

    // Any other file is never replaced.
    const std::string file = dir + "/plain";
    std::fclose(std::fopen(file.c_str(), "w"));
    plat::DeviceServer fourth(provider, true);
    EXPECT_FALSE(fourth.Listen(file, err));
    EXPECT_EQ(err, EEXIST);
    ::unlink(file.c_str());
}

} // namespace
