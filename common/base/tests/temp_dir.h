#pragma once
// A private folder for a test, removed with everything in it afterwards: TempFolder for a folder of a
// scope, TempDirTest for one per test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

class TempFolder {
public:
    TempFolder() {
        char tmpl[] = "/tmp/lumetra-test.XXXXXX";
        if (::mkdtemp(tmpl))
            path = tmpl;
        else
            ADD_FAILURE() << "no temporary folder";
    }
    ~TempFolder() {
        if (path.empty())
            return;
        namespace fs = std::filesystem;
        std::error_code ec;
        // A test that took the write bits away still leaves nothing behind.
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        for (const auto& e : fs::directory_iterator(path, ec))
            fs::permissions(e.path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
        EXPECT_FALSE(ec) << ec.message();
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string Path(const std::string& name) const { return path + "/" + name; }
    // Names in the folder, sorted (to see that no temporary file is left behind).
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(path, ec))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string path;
};

class TempDirTest : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override {
        folder_.emplace();
        ASSERT_FALSE(folder_->path.empty());
        dir = folder_->path;
    }
    void TearDown() override { folder_.reset(); }
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    std::vector<std::string> Files() const { return folder_->Files(); }

    static void Write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    std::optional<TempFolder> folder_;
};
