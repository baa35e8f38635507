#pragma once
// Lumetra as a user meets it, second round, at both screen sizes: the common ground of the suite's files.
// Each file keeps its own helpers; this class is shared so that every file's tests belong to one suite,
// instantiated once (user_second_round_test.cpp).
#include "handheld/app/tests/app_fixture.h"
#include "handheld/app/tests/simulated_board.h"
#include "handheld/doc/docdialogs.h"
#include "handheld/kit/textlayout.h"

#include <QDialog>

#include <filesystem>
#include <functional>
#include <optional>

namespace apptest {

class UserSecondRound : public ScreenProgramTest {
protected:
    CMainFrame* frame = nullptr;
    CLumetraDoc* doc = nullptr;
    // The simulated board behind the program that LaunchOnBoard started.
    std::optional<SimulatedBoard> board;

    // The program started on a simulated board, whatever the start-up asks OK'd; its frame and document kept.
    // `beforeStart` may change the instrument's program root first (its stored settings). The caller skips
    // first where the build laid out no simulated root.
    void LaunchOnBoard(const std::function<void(const std::filesystem::path& root)>& beforeStart = {}) {
        hh::SetTextMeasurerOverride(nullptr);
        board.emplace(dir);
        if (beforeStart) beforeStart(board->root);
        OnNextDialog([](QDialog&) { return IDOK; });
        ASSERT_TRUE(LaunchProgram({"Lumetra"}));
        frame = app->MainFrame();
        doc = g_pDoc;
    }

    void TearDown() override {
        board.reset(); // before the program, as a board held by the test body would go
        TraceDialogs() = {};
        app.reset();
        ScreenProgramTest::TearDown();
    }
};

} // namespace apptest
