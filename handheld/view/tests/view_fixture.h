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

using apptest::AppTest;

inline std::filesystem::path CorpusFile() {
    const char* corpus = std::getenv("LUMETRA_CORPUS_DIR") ? std::getenv("LUMETRA_CORPUS_DIR") : LUMETRA_CORPUS_DIR;
    return std::filesystem::path(corpus) / "EXFO" / "otdr-suite-DNN1DNN20004.sor";
}

class ViewTest : public AppTest, public ::testing::WithParamInterface<int> {
protected:
    std::unique_ptr<CLumetraApp> app;

    void SetUp() override {
        AppTest::SetUp();
        hh::SetScreenSize(GetParam(), 480);
    }
    void TearDown() override {
        app.reset();
        hh::SetScreenSize(640, 480);
        AppTest::TearDown();
    }
    // The program started without an instrument (its box answered), or on a file as its command line.
    CMainFrame& Start(const QString& file = QString()) {
        QStringList args{"Lumetra"};
        if (file.isEmpty())
            scripted.messageAnswers.push_back(IDOK);
        else
            args << file;
        app = std::make_unique<CLumetraApp>();
        EXPECT_TRUE(app->InitInstance(args));
        Pump();
        return *app->MainFrame();
    }
    // A generated 25 km trace opened as the open command opens it.
    void LoadTrace(int seed = 10) {
        sim::fibre::SorOptions options;
        options.keyEvents = true;
        const auto sor = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(seed), options);
        const std::string path = (dir / ("line" + std::to_string(seed) + "_1550.sor")).string();
        ASSERT_EQ(sim::fibre::SaveSorFile(*sor, path.c_str()), 0);
        g_pDoc->m_bAddMode = g_pDoc->m_pTraceList->GetCount() > 0;
        ASSERT_TRUE(g_pDoc->OnOpenDocument(plat::Utf8ToUtf16(path)));
        g_pDoc->UpdateAllViews(0);
        Pump();
    }
    CLumetraView& View() { return *app->MainFrame()->m_pView; }
    // A paint now, and the picture it leaves.
    QImage Paint() {
        View().repaint();
        return View().m_imgFront.copy();
    }
};

} // namespace viewtest
