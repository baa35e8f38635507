#pragma once
// The program started offscreen at a chosen screen width (the test's parameter), a trace opened into its
// view, and a paint of the view on demand.
#include "handheld/app/tests/app_fixture.h"
#include "handheld/view/tracelist.h"
#include "handheld/view/view.h"
#include "platform/core/cp1251.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace viewtest {

using apptest::ScreenProgramTest;

inline std::filesystem::path CorpusFile() {
    const char* corpus = std::getenv("LUMETRA_CORPUS_DIR") ? std::getenv("LUMETRA_CORPUS_DIR") : LUMETRA_CORPUS_DIR;
    return std::filesystem::path(corpus) / "EXFO" / "otdr-suite-DNN1DNN20004.sor";
}

class ViewTest : public ScreenProgramTest {
protected:
    void TearDown() override {
        app.reset();
        hh::SetScreenSize(640, 480);
        ScreenProgramTest::TearDown();
    }
    // The program started without an instrument, or on a file as its command line.
    CMainFrame& Start(const QString& file = QString()) {
        EXPECT_TRUE(StartProgram(file));
        return *app->MainFrame();
    }
    // A generated 25 km trace opened as the open command opens it.
    void LoadTrace(int seed = 10) {
        sim::fibre::SorOptions options;
        options.keyEvents = true;
        const auto sor = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(seed), options);
        OpenTrace(*sor, "line" + std::to_string(seed) + "_1550.sor");
    }
    CLumetraView& View() { return *app->MainFrame()->m_pView; }
    // A paint now, and the picture it leaves.
    QImage Paint() {
        View().repaint();
        return View().m_imgFront.copy();
    }
};

} // namespace viewtest
