#pragma once
// A program root of its own for each test: a private folder with etc/, etc_gui/ and share/ below it,
// with LUMETRA_ROOT and LUMETRA_DATA_ROOT pointing at it while the test runs. Their earlier values
// come back afterwards, so one test's root never leaks into the next.
#include "common/base/tests/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

// One environment variable, set or unset for a test and put back as it was afterwards.
class TEnvOverride {
public:
    explicit TEnvOverride(const char* name) : name_(name) {}
    TEnvOverride(const TEnvOverride&) = delete;
    TEnvOverride& operator=(const TEnvOverride&) = delete;
    ~TEnvOverride() { Restore(); }

    void Set(const std::string& value) {
        Save();
        ::setenv(name_, value.c_str(), 1);
    }
    void Unset() {
        Save();
        ::unsetenv(name_);
    }
    void Restore() {
        if (!saved_)
            return;
        if (had_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
        saved_ = false;
    }

private:
    // Keeps the value from before the first change only.
    void Save() {
        if (saved_)
            return;
        const char* old = std::getenv(name_);
        had_ = old != nullptr;
        old_ = old ? old : "";
        saved_ = true;
    }

    const char* name_;
    std::string old_;
    bool had_ = false;
    bool saved_ = false;
};

class ProgramRootTest : public TempDirTest {
protected:
    std::filesystem::path root;

    void SetUp() override {
        TempDirTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        root = dir;
        MakeFolders({"etc", "etc_gui", "share"});
        root_.Set(root.string());
        dataRoot_.Set(root.string());
    }
    void TearDown() override {
        dataRoot_.Restore();
        root_.Restore();
        TempDirTest::TearDown();
    }

    // Adds folders below the root (lib/, plugins/ ... for the tests that need them).
    void MakeFolders(std::initializer_list<const char*> names) const {
        for (const char* name : names)
            std::filesystem::create_directories(root / name);
    }

    static void WriteFile(const std::filesystem::path& p, const std::string& text) {
        Write(p.string(), text);
    }
    static std::string ReadFile(const std::filesystem::path& p) { return Read(p.string()); }

private:
    TEnvOverride root_{"LUMETRA_ROOT"};
    TEnvOverride dataRoot_{"LUMETRA_DATA_ROOT"};
};
