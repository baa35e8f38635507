#pragma once
// A program root of its own for each test, so that etc_gui/ref_user.ini is the test's file.
#include "common/base/tests/program_root_test.h"

#include <filesystem>

class TempRootTest : public ProgramRootTest {
protected:
    std::filesystem::path etcGui;

    void SetUp() override {
        ProgramRootTest::SetUp();
        etcGui = root / "etc_gui";
    }
    void TearDown() override {
        // A test may have made the settings file read-only.
        std::error_code ec;
        std::filesystem::permissions(UserIni(), std::filesystem::perms::owner_all, ec);
        ProgramRootTest::TearDown();
    }
    std::filesystem::path UserIni() const { return etcGui / "ref_user.ini"; }
};
