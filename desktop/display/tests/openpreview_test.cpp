/*
 * Drives the preview dialog with a SOR file written to a temporary folder. Selecting a path fires
 * the selection event, whose handler loads the file and sets the description; painting the box and
 * clicking the button then reach handlers that count them. The tests check that a missing file
 * stops this chain, and that the old-style flag hides the pane while the dialog runs.
 */
#include "desktop/display/openpreview.h"

#include "common/trace/sordata.h"
#include "platform/ui/services.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTemporaryDir>
#include <QToolButton>

#include <string>

namespace {

// A short trace saved as a SOR file, and a dialog whose owner describes the selected trace the way the
// file service does: from the file's own parameters.
struct Preview : ::testing::Test {
    QTemporaryDir dir;
    std::string sorPath;
    TOpenPreviewDialog dialog;
    int paints = 0;
    int clicks = 0;
    bool canvasDuringPaint = false;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        sorPath = dir.filePath("trace.sor").toStdString();
        TSorData t;
        t.fxdParams->SetPulseCount(1);
        t.fxdParams->PWU[0] = 10;
        t.fxdParams->DS[0] = 10000;
        t.fxdParams->NPPW[0] = 50;
        t.fxdParams->GI = 146800;
        auto* set = t.dataPts->GetFirstSet();
        // Fifty points, the number given in NPPW[0] above; the values are rebuilt from them before
        // saving.
        set->points.assign(50, 1000);
        t.dataPts->RebuildValues();
        t.genParams->NW = 1550;
        t.genParams->CID = "cable 7";
        ASSERT_EQ(t.SaveToFile(sorPath.c_str(), "wb"), 0);

        dialog.OnSelectionChange = [this](QObject*) {
            // A failed load sets no description, so the text then shown is what the dialog itself
            // left.
            TSorData d;
            if (d.LoadFromFile(dialog.FileName().c_str()) == 0)
                dialog.SetFileDescription(std::string(d.genParams->CID.text) + ", " +
                                          std::to_string(d.genParams->NW) + " nm");
        };
        dialog.OnPaintBoxPaint = [this](QObject* sender) {
            EXPECT_EQ(sender, &dialog);
            ++paints;
            // Looked at here because the canvas is there only during the paint; the test finds it
            // null afterwards.
            canvasDuringPaint = dialog.FPaintBox->Canvas() != nullptr;
        };
        dialog.OnButtonClick = [this](QObject*) { ++clicks; };
    }
};

TEST_F(Preview, ExistingSorFileIsDescribedAndPreviewed) {
    dialog.DoSelectionChange(QString::fromStdString(sorPath));
    EXPECT_TRUE(dialog.FileValid());
    EXPECT_EQ(dialog.FileDescription(), "cable 7, 1550 nm");
    EXPECT_TRUE(dialog.FButton->isEnabled());
    dialog.FPaintBox->grab();
    EXPECT_EQ(paints, 1);
    EXPECT_TRUE(canvasDuringPaint);
    EXPECT_EQ(dialog.FPaintBox->Canvas(), nullptr);
    dialog.FButton->click();
    EXPECT_EQ(clicks, 1);
}

TEST_F(Preview, MissingFileDisablesTheButtonAndSuppressesEvents) {
    // The valid file goes first so that there is a description to be cleared.
    dialog.DoSelectionChange(QString::fromStdString(sorPath));
    dialog.DoSelectionChange(dir.filePath("gone.sor"));
    EXPECT_FALSE(dialog.FileValid());
    EXPECT_EQ(dialog.FileDescription(), ""); // the previous description does not linger
    EXPECT_FALSE(dialog.FButton->isEnabled());
    dialog.FPaintBox->grab();
    dialog.DoButtonClick();
    EXPECT_EQ(paints, 0);
    EXPECT_EQ(clicks, 0);
}

TEST_F(Preview, PaneLayoutAndOldStyle) {
    EXPECT_EQ(dialog.findChild<QFrame*>("FPanel"), dialog.FPanel);
    EXPECT_EQ(dialog.FPaintBox->parentWidget(), dialog.FPaintBoxPanel);
    EXPECT_EQ(dialog.FButton->parentWidget(), dialog.FStaticText);
    // The button fills the lower right corner: its left is 157 - 23 = 134, its top 190 - 23 = 167.
    EXPECT_EQ(dialog.FButton->geometry(), QRect(157 - 23, 190 - 23, 23, 23));
    dialog.SetButtonVisible(false);
    EXPECT_FALSE(dialog.GetButtonVisible());

    TScriptedUiServices ui;
    TUiServicesScope scope(ui);
    bool paneShown = true;
    // Looks at the pane while Execute is under way, then answers as a cancelled dialog; one answer
    // is queued for each call.
    auto look = [&](QDialog&) {
        paneShown = !dialog.FPanel->isHidden();
        return static_cast<int>(QDialog::Rejected);
    };
    ui.dialogAnswers.push_back(look);
    dialog.OldStyleDialog = true;
    EXPECT_FALSE(dialog.Execute());
    EXPECT_FALSE(paneShown);
    ui.dialogAnswers.push_back(look);
    dialog.OldStyleDialog = false;
    dialog.Execute();
    EXPECT_TRUE(paneShown);
    EXPECT_EQ(ui.unexpected, 0);
}

} // namespace
