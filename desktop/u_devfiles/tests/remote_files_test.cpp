// The remote file classes against the simulated handheld (on a test thread, and the built handheldsim).
#include "common/base/tests/temp_dir.h"
#include "desktop/u_devfiles/remote_files.h"
#include "platform/core/cp1251.h"
#include "platform/core/events.h"
#include "platform/rapi/protocol.h"
#include "sim/handheld/handheld_server.h"
#include "sim/handheld/testing/child.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;
using remotefilesystem::RemoteFile;
using remotefilesystem::RemoteFileSystem;
using Entries = RemoteFileSystem::Entries;

struct Progress : remotefilesystem::RemoteFileSystemCallback {
    std::vector<int> calls;
    void OnProgress(int bytes) override { calls.push_back(bytes); }
};

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131) ^ (i >> 8));
    return s;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class RemoteFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder_.path.empty());
        socket_ = folder_.Path("run/rapi.sock");
        setenv("LUMETRA_DATA_ROOT", folder_.path.c_str(), 1);
        setenv(rapi::wire::kSocketVariable, socket_.c_str(), 1);
        unsetenv("LUMETRA_DEVICE_ROOT");
        fs::create_directories(Device("Hard Disk"));
        fs::create_directories(folder_.Path("pc"));
    }
    void TearDown() override {
        rapi::CeRapiUninit();
        server_.Stop();
        unsetenv("LUMETRA_DATA_ROOT");
        unsetenv(rapi::wire::kSocketVariable);
    }
    std::string Device(const std::string& rel) const { return folder_.Path("device/" + rel); }
    std::string Pc(const std::string& rel) const { return folder_.Path("pc/" + rel); }
    static std::u16string W(const std::string& s) { return plat::Utf8ToUtf16(s); }
    void Put(const std::string& rel, const std::string& bytes) const {
        std::ofstream(Device(rel), std::ios::binary) << bytes;
    }
    void Connect(const sim::handheld::Knobs& knobs = {}) {
        std::string error;
        ASSERT_TRUE(server_.Listen(socket_, error)) << error;
        server_.SetKnobs(knobs);
        server_.Start();
        rapi::RapiInit init;
        ASSERT_EQ(rapi::CeRapiInitEx(&init), rapi::kOk);
        ASSERT_TRUE(init.heRapiInit->Wait(5000));
    }
    void Knobs(const sim::handheld::Knobs& knobs) { server_.SetKnobs(knobs); }
    static RemoteFileSystem::EntriesMask Mask(bool folders, std::vector<std::u16string> excluded = {}) {
        RemoteFileSystem::EntriesMask m;
        m.Mask = u"*";
        m.IncludeDirectories = folders;
        m.ExcludedNames = std::move(excluded);
        return m;
    }

    TempFolder folder_;
    std::string socket_;
    sim::handheld::HandheldServer server_;
    RemoteFileSystem files_;
};

TEST_F(RemoteFiles, Listing) {
    Put("Hard Disk/b.sor", "b");
    Put("Hard Disk/Software", "s"); // a file as well: excluded names are names, not folders
    Put("Hard Disk/software", "s");
    fs::create_directories(Device("Hard Disk/Data"));
    fs::create_directories(Device("Hard Disk/Empty"));
    sim::handheld::Knobs reverse;
    reverse.order = sim::handheld::FindOrder::Reverse;
    Connect(reverse);
    EXPECT_EQ(files_.Initialize(), 0);

    // The handheld's order, folders only when asked, exclusions by exact text.
    Entries e{{u"earlier", false}};
    EXPECT_EQ(files_.ListEntries(u"/Hard Disk", e, Mask(true, {u"Software"})), 0);
    EXPECT_EQ(e, (Entries{{u"earlier", false}, {u"software", false}, {u"Empty", true}, {u"Data", true}, {u"b.sor", false}}));
    e.clear();
    EXPECT_EQ(files_.ListEntries(u"/Hard Disk/", e, Mask(false)), 0);
    EXPECT_EQ(e, (Entries{{u"software", false}, {u"Software", false}, {u"b.sor", false}}));
    EXPECT_EQ(server_.Searches().back(), u"/Hard Disk/*"); // no second separator
    e.clear();
    EXPECT_EQ(files_.ListEntries(u"\\Hard Disk\\", e, Mask(false)), 0);
    EXPECT_EQ(server_.Searches().back(), u"\\Hard Disk\\*");
    e.clear();
    EXPECT_EQ(files_.ListEntries(u"", e, Mask(true)), 0); // the mask alone
    EXPECT_EQ(server_.Searches().back(), u"*");
    EXPECT_EQ(e, (Entries{{u"Hard Disk", true}}));

    // Nothing matches (the find's "no more files"): success, the list as it was.
    e = {{u"kept", false}};
    EXPECT_EQ(files_.ListEntries(u"/Hard Disk/Empty", e, Mask(true)), 0);
    EXPECT_EQ(e, (Entries{{u"kept", false}}));

    // Folders only, earlier entries filtered too; folders after the mask's entries.
    e = {{u"file", false}, {u"dir", true}};
    EXPECT_EQ(files_.ListDirectories(u"/Hard Disk", e, Mask(false)), 0);
    EXPECT_EQ(e, (Entries{{u"dir", true}, {u"Empty", true}, {u"Data", true}}));
    e.clear();
    RemoteFileSystem::EntriesMask sor = Mask(false);
    sor.Mask = u"*.sor";
    EXPECT_EQ(files_.ListEntriesAndDirectories(u"/Hard Disk", e, sor), 0);
    EXPECT_EQ(e, (Entries{{u"b.sor", false}, {u"Empty", true}, {u"Data", true}}));

    // The handheld's find fails: 6 (first or later entry), the connection drops: 1; earlier entries stay.
    for (uint32_t op : {rapi::wire::FindFirstFile, rapi::wire::FindNextFile}) {
        sim::handheld::Knobs k = reverse;
        k.failOp = op;
        k.failError = 31;
        Knobs(k);
        e.clear();
        EXPECT_EQ(files_.ListEntries(u"/Hard Disk", e, Mask(true)), 6) << rapi::wire::OpName(op);
        EXPECT_EQ(e.size(), op == rapi::wire::FindFirstFile ? 0u : 1u);
    }
    EXPECT_EQ(files_.ListEntries(u"/Hard Disk/Missing", e, Mask(true)), 6);
    // The drop comes at the second entry: the first stays.
    sim::handheld::Knobs later = reverse;
    later.dropAfter = 1;
    Knobs(later);
    e.clear();
    EXPECT_EQ(files_.ListEntries(u"/Hard Disk", e, Mask(true)), 1);
    EXPECT_EQ(e, (Entries{{u"software", false}}));
    EXPECT_EQ(files_.ListEntries(u"/Hard Disk", e, Mask(true)), 1); // and stays broken
}

TEST_F(RemoteFiles, OneFile) {
    Put("Hard Disk/f.bin", "0123456789");
    // 4 GiB less one byte, sparse: its end is the position that looks like a failure.
    {
        std::ofstream(Device("Hard Disk/big.bin"));
        fs::resize_file(Device("Hard Disk/big.bin"), 0xFFFFFFFFull);
    }
    Connect();
    RemoteFile f;
    uint32_t v = 0;
    EXPECT_EQ(f.Read(&v, 1, &v), 3);
    EXPECT_EQ(f.Open(u"/Hard Disk/f.bin", 0), 2);
    EXPECT_EQ(f.Open(u"/Hard Disk/none", 1), 2);
    // A path that climbs above the device's root is named as such, not by its number.
    EXPECT_EQ(f.Open(u"/Hard Disk/../../outside", 1), 2);
    EXPECT_EQ(remotefilesystem::DeviceErrorText(), "The path is not valid on the device (\"..\" may not lead above its root).");
    ASSERT_EQ(f.Open(u"/Hard Disk/f.bin", 1), 0);
    uint32_t pos = 0, size = 0;
    EXPECT_EQ(f.Seek(0, 3, &pos), 0);
    EXPECT_EQ(pos, 3u);
    EXPECT_EQ(f.GetSize(&size), 0);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(f.Tell(&pos), 0);
    EXPECT_EQ(pos, 3u); // the position stays
    char buf[4];
    uint32_t got = 0;
    EXPECT_EQ(f.Read(buf, 4, &got), 0);
    EXPECT_EQ(std::string(buf, got), "3456");
    EXPECT_EQ(f.Seek(2, -20, &pos), 7);
    EXPECT_EQ(f.Close(), 0);
    EXPECT_EQ(f.Close(), 3);

    ASSERT_EQ(f.Open(u"/Hard Disk/big.bin", 1), 0);
    pos = 0;
    EXPECT_EQ(f.Seek(1, 0, &pos), 0);
    EXPECT_EQ(pos, 0xFFFFFFFFu);
    EXPECT_EQ(f.Close(), 0);

    // Writing replaces the content.
    ASSERT_EQ(f.Open(u"/Hard Disk/f.bin", 2), 0);
    EXPECT_EQ(f.Write("abc", 3, &got), 0);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(f.Close(), 0);
    EXPECT_EQ(Slurp(Device("Hard Disk/f.bin")), "abc");

    // A connection that is gone: 1.
    ASSERT_EQ(f.Open(u"/Hard Disk/f.bin", 1), 0);
    server_.Stop();
    EXPECT_EQ(f.Read(buf, 4, &got), 1);
    EXPECT_EQ(f.Close(), 1);
}

TEST_F(RemoteFiles, Copies) {
    const std::string big = Pattern(300000);
    Put("Hard Disk/big.sor", big);
    Put("Hard Disk/empty.sor", "");
    Connect();

    Progress p;
    EXPECT_EQ(files_.CopyFromDevice(u"/Hard Disk/big.sor", W(Pc("big.sor")), &p), 0);
    EXPECT_EQ(p.calls, (std::vector<int>{131072, 262144, 300000}));
    EXPECT_EQ(Slurp(Pc("big.sor")), big);
    p.calls.clear();
    EXPECT_EQ(files_.CopyFromDevice(u"/Hard Disk/empty.sor", W(Pc("empty.sor")), &p), 0);
    EXPECT_TRUE(p.calls.empty());
    EXPECT_TRUE(fs::exists(Pc("empty.sor")));
    EXPECT_EQ(fs::file_size(Pc("empty.sor")), 0u);
    EXPECT_EQ(files_.CopyFromDevice(u"/Hard Disk/none.sor", W(Pc("none.sor")), nullptr), 4);
    EXPECT_EQ(files_.CopyFromDevice(u"/Hard Disk/big.sor", W(Pc("missing/big.sor")), nullptr), 3);

    const std::string up = Pattern(120000);
    std::ofstream(Pc("up.bin"), std::ios::binary) << up;
    p.calls.clear();
    EXPECT_EQ(files_.CopyToDevice(W(Pc("up.bin")), u"/Hard Disk/up.bin", &p), 0);
    EXPECT_EQ(p.calls, (std::vector<int>{51200, 102400, 120000}));
    EXPECT_EQ(Slurp(Device("Hard Disk/up.bin")), up);
    EXPECT_EQ(files_.CopyToDevice(W(Pc("none.bin")), u"/Hard Disk/none.bin", nullptr), 2);
    EXPECT_EQ(files_.CopyToDevice(W(Pc("up.bin")), u"/Missing/up.bin", nullptr), 4);

    // A local write that fails (the file-size limit stands in for a full disk): 3, the old file whole.
    std::ofstream(Pc("old.sor"), std::ios::binary) << "old content";
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int r = files_.CopyFromDevice(u"/Hard Disk/big.sor", W(Pc("old.sor")), nullptr);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(r, 3);
    EXPECT_EQ(Slurp(Pc("old.sor")), "old content");

    // The connection drops in the middle: 1, the old file whole, nothing left beside it.
    sim::handheld::Knobs drop;
    drop.dropAfter = 2; // the open and the first block
    Knobs(drop);
    p.calls.clear();
    EXPECT_EQ(files_.CopyFromDevice(u"/Hard Disk/big.sor", W(Pc("old.sor")), &p), 1);
    EXPECT_EQ(p.calls, std::vector<int>{131072});
    EXPECT_EQ(Slurp(Pc("old.sor")), "old content");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Pc("")))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"big.sor", "empty.sor", "old.sor", "up.bin"}));
}

// As a user: the built handheldsim on a data root; a file put into its "Hard Disk" is listed and copied
// back byte for byte; SIGTERM ends it and removes its socket.
TEST_F(RemoteFiles, HandheldsimChild) {
    const std::string trace = Pattern(70000);
    Put("Hard Disk/t1.sor", trace);
    ChildProcess sim;
    ASSERT_TRUE(sim.Start({HANDHELDSIM_PATH, "--socket", socket_, "--data-root", folder_.path}));
    ASSERT_TRUE(ChildProcess::WaitForFile(socket_));
    rapi::RapiInit init;
    ASSERT_EQ(rapi::CeRapiInitEx(&init), rapi::kOk);
    ASSERT_TRUE(init.heRapiInit->Wait(5000));
    Entries e;
    EXPECT_EQ(files_.ListEntries(u"/Hard Disk/", e, Mask(true)), 0);
    EXPECT_EQ(e, (Entries{{u"t1.sor", false}}));
    EXPECT_EQ(files_.CopyFromDevice(u"/Hard Disk/t1.sor", W(Pc("t1.sor")), nullptr), 0);
    EXPECT_EQ(Slurp(Pc("t1.sor")), trace);
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_FALSE(fs::exists(socket_));
}

} // namespace
