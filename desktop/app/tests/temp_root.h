/*
 * Gives each test a fresh temporary directory, names it in both root environment variables, then
 * unsets them and deletes the tree.
 */
#pragma once
// A program root of its own for each test (etc/, etc_gui/, share/ below it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class AppRootTest : public ::testing::Test {
protected:
    std::filesystem::path root;

    void SetUp() override {
        // A writable array, because mkdtemp replaces the six X characters in place.
        char tmpl[] = "/tmp/lumetra_app_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        std::filesystem::create_directories(root / "etc_gui");
        std::filesystem::create_directories(root / "etc");
        setenv("LUMETRA_ROOT", root.c_str(), 1);
        setenv("LUMETRA_DATA_ROOT", root.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("LUMETRA_ROOT");
        unsetenv("LUMETRA_DATA_ROOT");
        std::error_code ec;
        // Entries can't be deleted from a write-protected etc, so owner rights return first; `ec`
        // keeps failures from throwing.
        std::filesystem::permissions(root / "etc", std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(root, ec);
    }
    // The parent directory must exist; old content is replaced.
    static void WriteFile(const std::filesystem::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    }
    // A missing file reads as an empty string.
    static std::string ReadFile(const std::filesystem::path& p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
};
