#pragma once
// Lumetra as a user meets it, third round, at both screen sizes: the common ground of the suite's files.
// Each file keeps its own helpers; this class is shared so that every file's tests belong to one suite,
// instantiated once (user_third_round_test.cpp).
#include "handheld/app/tests/app_fixture.h"
#include "handheld/doc/docdialogs.h"

namespace apptest {

class UserThirdRound : public ScreenProgramTest {
protected:
    CMainFrame* frame = nullptr;
    CLumetraDoc* doc = nullptr;

    void TearDown() override {
        TraceDialogs() = {};
        app.reset();
        ScreenProgramTest::TearDown();
    }
};

} // namespace apptest
