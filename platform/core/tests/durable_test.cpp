// The writers that put a file in place by a rename sync the file, rename, then sync the folder that holds
// the new name, as a recording of their calls shows; a failing folder sync is a failed save.
#include "platform/core/durable.h"
#include "platform/core/registry.h"
#include "platform/core/replace_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

class DurableWriters : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/lumetra_durable_XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        root = dir;
        plat::SetDurableObserver([this](const char* op, const std::string& path) {
            calls.push_back(std::string(op) + " " + Short(path));
            return failOn == op ? EIO : 0;
        });
    }
    void TearDown() override {
        plat::SetDurableObserver(nullptr);
        fs::remove_all(root);
    }
    // Paths below the test's folder, the folder itself as ".", a temporary as "~".
    std::string Short(const std::string& path) const {
        std::string p = path.starts_with(root) ? "." + path.substr(root.size()) : path;
        const size_t tilde = p.find("/~");
        return tilde == std::string::npos ? p : p.substr(0, tilde + 1) + "~";
    }
    std::string root;
    std::vector<std::string> calls;
    std::string failOn;
};

TEST_F(DurableWriters, SharedWriterSyncsTheFileThenItsFolder) {
    const std::string target = root + "/a.ini";
    ASSERT_EQ(plat::ReplaceFileWith(target, "x=1\n", 4), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"fsync ./~", "fsync folder ."}));

    // The folder's entry could not be made durable: not reported as saved.
    calls.clear();
    failOn = "fsync folder";
    EXPECT_EQ(plat::ReplaceFileWith(target, "x=2\n", 4), EIO);
    EXPECT_EQ(calls, (std::vector<std::string>{"fsync ./~", "fsync folder ."}));
    failOn = "fsync";
    EXPECT_EQ(plat::ReplaceFileWith(target, "x=3\n", 4), EIO);
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 2, calls.end()), (std::vector<std::string>{"fsync ./~"}));
    // No temporary stays beside it.
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(root)) entries += e.path().filename() == "a.ini" ? 0 : 1;
    EXPECT_EQ(entries, 0u);
}

TEST_F(DurableWriters, RegistrySyncsItsFileRenamesAndSyncsItsFolder) {
    ::setenv("LUMETRA_DATA_ROOT", root.c_str(), 1);
    const std::string file = Short(plat::RegistryFilePath());
    const std::string folder = file.substr(0, file.rfind('/'));
    ASSERT_TRUE(plat::WriteRegistryString("HKEY_LOCAL_MACHINE\\Software\\OZM", "Serial Number", "17"));
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(calls[0].starts_with("fsync " + file + ".tmp")) << calls[0];
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.end()),
              (std::vector<std::string>{"rename " + file, "fsync folder " + folder}));

    calls.clear();
    failOn = "fsync folder";
    EXPECT_FALSE(plat::WriteRegistryString("HKEY_LOCAL_MACHINE\\Software\\OZM", "Serial Number", "18"));
    ::unsetenv("LUMETRA_DATA_ROOT");
}

TEST_F(DurableWriters, RenameSyncedSyncsBothFolders) {
    fs::create_directories(root + "/a");
    fs::create_directories(root + "/b");
    ASSERT_EQ(plat::ReplaceFileWith(root + "/a/f", "1", 1), 0);
    calls.clear();
    ASSERT_EQ(plat::RenameSynced(root + "/a/f", root + "/b/f"), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"rename ./b/f", "fsync folder ./b", "fsync folder ./a"}));
    calls.clear();
    EXPECT_EQ(plat::RenameSynced(root + "/a/missing", root + "/b/g"), ENOENT);
    EXPECT_EQ(calls, (std::vector<std::string>{"rename ./b/g"}));
}

// A move never replaces what stands at its target, and syncs both folders; a removal syncs its folder.
TEST_F(DurableWriters, MoveSyncedRefusesATargetAndUnlinkSyncedSyncsTheFolder) {
    fs::create_directories(root + "/a");
    fs::create_directories(root + "/b");
    ASSERT_EQ(plat::ReplaceFileWith(root + "/a/f", "1", 1), 0);
    ASSERT_EQ(plat::ReplaceFileWith(root + "/b/g", "2", 1), 0);
    calls.clear();
    EXPECT_EQ(plat::MoveSynced(root + "/a/f", root + "/b/g"), EEXIST);
    EXPECT_TRUE(fs::exists(root + "/a/f"));
    ASSERT_EQ(plat::MoveSynced(root + "/a/f", root + "/b/f"), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"rename ./b/g", "rename ./b/f", "fsync folder ./b", "fsync folder ./a"}));
    calls.clear();
    ASSERT_EQ(plat::UnlinkSynced(root + "/b/g"), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"unlink ./b/g", "fsync folder ./b"}));
    EXPECT_FALSE(fs::exists(root + "/b/g"));
    // A failing folder sync is the call's failure.
    calls.clear();
    failOn = "fsync folder";
    EXPECT_EQ(plat::UnlinkSynced(root + "/b/f"), EIO);
}

} // namespace
