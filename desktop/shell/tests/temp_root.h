#pragma once
// A program root of its own for each test, so that etc_gui/ref_user.ini is the test's file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class TempRootTest : public ::testing::Test {
protected:
    std::filesystem::path root;
    std::filesystem::path etcGui;
    std::string previousRoot;
    bool hadRoot = false;

    void SetUp() override {
        char tmpl[] = "/tmp/lumetra_shell_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        etcGui = root / "etc_gui";
        std::filesystem::create_directories(etcGui);
        if (const char* r = std::getenv("LUMETRA_ROOT")) {
            hadRoot = true;
            previousRoot = r;
        }
        setenv("LUMETRA_ROOT", root.c_str(), 1);
    }
    void TearDown() override {
        if (hadRoot)
            setenv("LUMETRA_ROOT", previousRoot.c_str(), 1);
        else
            unsetenv("LUMETRA_ROOT");
        std::error_code ec;
        std::filesystem::permissions(etcGui / "ref_user.ini", std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(root, ec);
    }
    std::filesystem::path UserIni() const { return etcGui / "ref_user.ini"; }
    void WriteFile(const std::filesystem::path& p, const std::string& text) const {
        std::ofstream(p, std::ios::binary) << text;
    }
    std::string ReadFile(const std::filesystem::path& p) const {
        std::ifstream f(p, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
};
