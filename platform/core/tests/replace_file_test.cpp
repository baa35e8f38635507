// The one writer that puts a file in place whole: what it does with a link or a folder under the name.
#include "platform/core/replace_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string Text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ReplaceFile : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/lumetra_replace_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root = dir;
    }
    void TearDown() override {
        plat::SetLinksFollowed(true);
        fs::remove_all(root);
    }
    fs::path root;
};

// By default a link's file is replaced and the link kept; a program that writes nothing through links
// has the link refused, the file it leads to untouched. A folder is refused either way, with its reason.
TEST_F(ReplaceFile, ALinkIsFollowedOrRefusedAsTheProgramSaysAndAFolderIsRefused) {
    for (const bool followed : {true, false}) {
        SCOPED_TRACE(followed ? "links followed" : "links refused");
        plat::SetLinksFollowed(followed);
        EXPECT_EQ(plat::LinksFollowed(), followed);
        std::ofstream(root / "file") << "old";
        fs::create_symlink(root / "file", root / "link");
        EXPECT_EQ(plat::ReplaceFileWith((root / "link").string(), "new", 3), followed ? 0 : ELOOP);
        EXPECT_EQ(Text(root / "file"), followed ? "new" : "old");
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(root / "link")));
        fs::create_directory(root / "folder");
        EXPECT_EQ(plat::ReplaceFileWith((root / "folder").string(), "new", 3), EISDIR);
        EXPECT_TRUE(fs::is_directory(root / "folder"));
        // Nothing else left in the folder: no working file.
        EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 3);
        fs::remove_all(root / "folder");
        fs::remove(root / "link");
    }
}

} // namespace
