/*
 * Drives the don't-ask-again box and the colours dialog without a user. A TScriptedUiServices,
 * installed through a TUiServicesScope, takes the place of the UI services: a test queues answers
 * in it, the code under test consumes them, and the recorded calls show what was asked. What was
 * stored is then read from the settings file. The last test looks at the box alone, under a second
 * language.
 */
#include "common/ini/ini.h"
#include "common/lang/strings.h"
#include "desktop/shell/msgboxcheck.h"
#include "desktop/shell/trace_colors.h"
#include "platform/ui/recording_canvas.h"
#include "platform/ui/services.h"
#include "temp_root.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>

#include <functional>

namespace {
// Builds an answer for ui.dialogAnswers that works the box as a user would. Children are found by
// object name, so the names set in TMsgBoxCheck must stay; a null button stands for closing the
// window. The lambda copies the pointer, not the text, so pass a literal.
std::function<int(QDialog&)> Answer(bool tick, const char* button) {
    return [=](QDialog& d) {
        d.findChild<QCheckBox*>("FDontShowAgain")->setChecked(tick);
        if (button)
            d.findChild<QPushButton*>(button)->click();
        else
            d.reject(); // the close command
        return d.result();
    };
}
} // namespace

class MsgBoxCheckTest : public TempRootTest {
protected:
    TScriptedUiServices ui;
    // Held by pointer so that it can start after the base SetUp and end before the base TearDown.
    std::unique_ptr<TUiServicesScope> scope;
    void SetUp() override {
        TempRootTest::SetUp();
        scope = std::make_unique<TUiServicesScope>(ui);
    }
    void TearDown() override {
        scope.reset();
        TempRootTest::TearDown();
    }
    // Reads the file anew, so it sees what reached the disk. The two marks tell a file that did
    // not load from a file without the key.
    std::string Stored(const char* id) {
        TIni ini(UserIni().c_str());
        if (ini.Load() != 0)
            return "<no file>";
        return ini.ReadString("DontShowMeThisDialogAgain", id, "<absent>").text;
    }
};

TEST_F(MsgBoxCheckTest, StoredAnswersAreReturnedWithoutAsking) {
    WriteFile(UserIni(), "[DontShowMeThisDialogAgain]\nRegisterAssociations=7\nOpenLinkedSor=6\n");
    EXPECT_EQ(MessageBoxCheck(nullptr, "Associate known file types?", "Lumetra", 0, "RegisterAssociations"),
              7);
    // The file says 6 for this question, yet 1 comes back: a non-zero answerWhenNotShown wins over
    // the stored value.
    EXPECT_EQ(MessageBoxCheck(nullptr, "Open with linked files", "Lumetra", 1, "OpenLinkedSor"), 1);
    EXPECT_TRUE(ui.calls.empty());
}

// The cases share one file and build on each other: the first two must leave none behind, so they
// have to stand before the one that stores.
TEST_F(MsgBoxCheckTest, OnlyATickedYesOrNoIsStored) {
    const struct {
        bool tick;
        const char* button;
        int answer;
        const char* stored;
    } cases[] = {
        {false, "btnNo", mrNo, "<no file>"},
        {true, nullptr, mrCancel, "<no file>"}, // closed: not an answer to keep
        {true, "btnYes", mrYes, "6"},
    };
    for (const auto& c : cases) {
        ui.dialogAnswers.push_back(Answer(c.tick, c.button));
        EXPECT_EQ(MessageBoxCheck(nullptr, "Open with linked files", "Lumetra", 0, "OpenLinkedSor"),
                  c.answer);
        EXPECT_EQ(Stored("OpenLinkedSor"), c.stored) << c.answer;
    }
    ASSERT_EQ(ui.calls.size(), 3u);
    EXPECT_EQ(ui.calls[0].text, "TMsgBoxCheck");
    EXPECT_EQ(ui.calls[0].caption, "Lumetra");
    // Stored now: not asked again.
    EXPECT_EQ(MessageBoxCheck(nullptr, "Open with linked files", "Lumetra", 0, "OpenLinkedSor"), mrYes);
    EXPECT_EQ(ui.calls.size(), 3u);
}

TEST_F(MsgBoxCheckTest, LongMessagesMakeTheBoxTallerWithButtonsAtTheBottom) {
    TMsgBoxCheck small(nullptr, "Lumetra", "Open with linked files");
    std::string text;
    for (int i = 0; i < 30; ++i)
        text += "a rather long question that wraps ";
    TMsgBoxCheck tall(nullptr, "Lumetra", text.c_str());
    EXPECT_EQ(small.width(), 454);
    EXPECT_EQ(small.height(), 87);
    EXPECT_GT(tall.height(), small.height() + 20);
    // mapTo gives positions in the dialog, since a widget's own geometry is relative to its
    // parent. The bounds keep text and buttons apart: at height 87 the message may reach row 49
    // and the Yes button must begin below row 51.
    for (TMsgBoxCheck* b : {&small, &tall}) {
        const QRect yes(b->btnYes->mapTo(b, QPoint(0, 0)), b->btnYes->size());
        const QRect no(b->btnNo->mapTo(b, QPoint(0, 0)), b->btnNo->size());
        EXPECT_EQ(yes.size(), QSize(71, 21));
        EXPECT_GT(yes.top(), b->height() - 36);
        EXPECT_LE(no.right(), b->width() - 1);
        EXPECT_GT(no.left(), yes.right());
        EXPECT_LE(b->FMessage->geometry().bottom(), b->height() - 38);
    }
}

class SetupColorsTest : public TempRootTest {
protected:
    TScriptedUiServices ui;
    std::unique_ptr<TUiServicesScope> scope;
    void SetUp() override {
        TempRootTest::SetUp();
        scope = std::make_unique<TUiServicesScope>(ui);
    }
    void TearDown() override {
        scope.reset();
        TempRootTest::TearDown();
    }
};

// The constructor reads the file itself, so one stored colour is enough to see it both in the
// table and in the list item's user data.
TEST_F(SetupColorsTest, BuildsFromTheFileWithLocalisedTexts) {
    WriteFile(UserIni(), "[colors]\ncolor_02=1, 2, 3\n");
    TfrmSetupColors dlg;
    EXPECT_EQ(dlg.windowTitle(), "Colors setup");
    EXPECT_EQ(dlg.btnChange->text(), "&Change");
    EXPECT_EQ(dlg.btnReset->text(), "&Reset");
    EXPECT_EQ(dlg.btnOk->text(), "&OK");
    EXPECT_EQ(dlg.btnCancel->text(), "&Cancel");
    EXPECT_EQ(dlg.property("HelpContext").toInt(), 1043);
    ASSERT_EQ(dlg.lbxColors->count(), 12);
    EXPECT_EQ(dlg.lbxColors->item(0)->text(), "Left marker");
    EXPECT_EQ(dlg.lbxColors->item(11)->text(), "Grid marks");
    EXPECT_EQ(dlg.lbxColors->currentRow(), 0);
    EXPECT_EQ(dlg.Colors.Colors[2], RGB(1, 2, 3));
    EXPECT_EQ(dlg.lbxColors->item(2)->data(Qt::UserRole).toUInt(), RGB(1, 2, 3));
}

TEST_F(SetupColorsTest, ItemDrawingFillsBackgroundSwatchAndText) {
    TfrmSetupColors dlg;
    TRecordingCanvas rec;
    dlg.lbxColorsDrawItem(rec, 1, Rect(0, 16, 200, 32), false);
    ASSERT_EQ(rec.ops.size(), 3u);
    EXPECT_EQ(rec.ops[0].ToString(), "FillRect 0,16,200,32 brush=FFFFFF");
    // The swatch of item 1 is blue: a TColor holds red in its low byte, so RGB(0, 0, 255) prints
    // as FF0000. It lies one pixel inside the row above and below, and the text starts two pixels
    // to its right.
    EXPECT_EQ(rec.ops[1].ToString(), "FillRect 2,17,14,31 brush=FF0000");
    EXPECT_EQ(rec.ops[2].kind, TCanvasOp::Text);
    EXPECT_EQ(rec.ops[2].from, TPoint(16, 16));
    EXPECT_EQ(rec.ops[2].text, "Right marker");
    EXPECT_EQ(rec.ops[2].brush.Color, clWindow); // the brush is restored after the swatch
}

TEST_F(SetupColorsTest, ChangeBySpaceOrButtonAndCancelledChooser) {
    TfrmSetupColors dlg;
    dlg.lbxColors->setCurrentRow(4);
    // Two turns of the chooser: a colour for the space key, then no value, which stands for a
    // cancelled chooser and must leave item 4 alone.
    ui.colorAnswers = {TColor{0x010203}, std::nullopt};
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QCoreApplication::sendEvent(dlg.lbxColors, &space);
    ASSERT_EQ(ui.calls.size(), 1u);
    EXPECT_EQ(ui.calls[0].kind, "color");
    EXPECT_EQ(ui.calls[0].flags, TTraceColors::kDefaults[4]); // the chooser starts from the item's colour
    EXPECT_EQ(dlg.Colors.Colors[4], 0x010203u);
    EXPECT_EQ(dlg.lbxColors->item(4)->data(Qt::UserRole).toUInt(), 0x010203u);
    dlg.btnChange->click(); // cancelled
    EXPECT_EQ(dlg.Colors.Colors[4], 0x010203u);
    EXPECT_EQ(ui.unexpected, 0);
}

// Reset changes the dialog's own table; the file changes with OK. The first part proves it by
// comparing the file's whole text, the second by loading the file again.
TEST_F(SetupColorsTest, ResetThenCancelChangesNothingResetThenOkSavesDefaults) {
    const std::string original = "[colors]\ncolor_00=1, 2, 3\n\n";
    WriteFile(UserIni(), original);
    {
        TfrmSetupColors dlg;
        dlg.btnReset->click();
        EXPECT_EQ(dlg.Colors.Colors[0], TTraceColors::kDefaults[0]);
        dlg.btnCancel->click();
        EXPECT_EQ(dlg.result(), mrCancel);
        EXPECT_EQ(ReadFile(UserIni()), original);
    }
    {
        TTraceColors mainTable;
        mainTable.Load();
        TfrmSetupColors dlg;
        dlg.Colors.Assign(mainTable);
        ui.dialogAnswers.push_back([](QDialog& d) {
            d.show();
            auto& f = static_cast<TfrmSetupColors&>(d);
            f.btnReset->click();
            f.btnOk->click();
            return d.result();
        });
        ASSERT_EQ(UiServices().ExecDialog(dlg), mrOk);
        mainTable.Assign(dlg.Colors);
        EXPECT_EQ(mainTable.Colors[0], TTraceColors::kDefaults[0]);
        TTraceColors reread;
        // A new table already holds the default, so slot 0 is spoiled first; the value checked
        // below must then come from the file.
        reread.Colors[0] = 0;
        reread.Load();
        EXPECT_EQ(reread.Colors[0], TTraceColors::kDefaults[0]);
    }
}

TEST(MsgBoxCheckFormTest, ButtonsAndTickTakeTheProgramsLanguage) {
    TMsgBoxCheck english(nullptr, "Lumetra", "q");
    EXPECT_EQ(english.btnYes->text(), "&Yes");
    EXPECT_EQ(english.FDontShowAgain->text(), "Don't show me this dialog again");

    TStringResource strings;
    // The texts are code page 1251 bytes, one per letter, and must come out as the Unicode texts
    // checked below.
    strings.AddString(1004, "&\xC4\xE0");       // "&Да"
    strings.AddString(1006, "&\xCD\xE5\xF2");   // "&Нет"
    strings.AddString(1015, "\xC1\xEE\xEB\xFC\xF8\xE5 \xED\xE5 \xF1\xEF\xF0\xE0\xF8\xE8\xE2\xE0\xF2\xFC");
    SetProgramStrings(&strings);
    TMsgBoxCheck box(nullptr, "Lumetra", "q");
    // The box took its texts when it was built, so the strings can go at once; a pointer left
    // behind would outlive the local resource.
    SetProgramStrings(nullptr);
    EXPECT_EQ(box.btnYes->text(), QString::fromUtf8("&Да"));
    EXPECT_EQ(box.btnNo->text(), QString::fromUtf8("&Нет"));
    EXPECT_EQ(box.FDontShowAgain->text(), QString::fromUtf8("Больше не спрашивать"));
    EXPECT_EQ(box.btnYes->font().family(), "MS Sans Serif");
}
