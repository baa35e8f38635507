/*
 * Each test builds a real main form in a program root of its own, drives it through its members,
 * commands and scripted answers, and checks what it shows, logs, stores or forwards. Settings
 * files come first, because the constructor already picks viewer or instrument mode from them.
 * Commands run straight through Execute or trigger, while enabled and checked states change only
 * in an update pass, which the tests run by hand. The handlers for forwarded commands are shared
 * by all forms, so a test that sets them clears them again.
 */
#include "desktop/app/main_form.h"

#include "common/base/tests/program_root_test.h"
#include "desktop/app/about.h"
#include "desktop/app/action_table.h"
#include "desktop/child/child.h"
#include "desktop/display/eventbar.h"
#include "desktop/events/events_table.h"
#include "desktop/refbox/refbox.h"
#include "platform/ui/actions.h"
#include "platform/ui/recording_canvas.h"
#include "platform/ui/services.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolBar>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

namespace {

// The form is a local of each test, not a member, so it is gone before TearDown takes the services
// away, and a test can still change the settings files before building it.
class MainFormTest : public ProgramRootTest {
protected:
    TScriptedUiServices ui;
    // Declared after ui, so it is destroyed before it; the scope works on ui and must not outlive
    // it.
    std::unique_ptr<TUiServicesScope> scope;

    void SetUp() override {
        ProgramRootTest::SetUp();
        // The base set-up has run by now, since the files below go into its root. TearDown undoes
        // the steps in the opposite order.
        scope = std::make_unique<TUiServicesScope>(ui);
        // No question about file associations during these tests.
        WriteFile(root / "etc_gui" / "ref_user.ini", "[DontShowMeThisDialogAgain]\nRegisterAssociations=7\n");
        // Two tests look for lines in share/lumetra.log, so logging is configured before a form
        // exists.
        WriteFile(root / "etc_gui" / "lumetra.ini", "[common]\nloglevel=7\n");
    }
    void TearDown() override {
        scope.reset();
        ProgramRootTest::TearDown();
    }
    static std::string Text(QAction* a) { return a->text().toStdString(); }
};

// With no otdr_lumetra.ini in the root the form must come up as a viewer: the small toolbar, the
// File menu, and no menu that needs a trace or an instrument. The form is never shown here, so the
// widgets are asked isHidden; isVisible would be false for all children of an unshown window.
TEST_F(MainFormTest, StartsAsViewerWithoutInstrumentAndWritesTheLog) {
    TfrmMain form;
    EXPECT_TRUE(form.ViewerMode);
    EXPECT_FALSE(form.ToolBarSmall->isHidden());
    EXPECT_TRUE(form.ToolBar->isHidden());
    // A menu is itself a popup, visible only while open; whether it appears in the menu bar is a
    // property of its action.
    for (QMenu* m : {form.mnMode, form.mnCmp, form.mnZoom, form.mnWindow, form.mnMeas})
        EXPECT_FALSE(m->menuAction()->isVisible()) << m->objectName().toStdString();
    EXPECT_TRUE(form.mnFile->menuAction()->isVisible());
    EXPECT_TRUE(form.panLeft->isHidden());
    form.FormActivate();
    EXPECT_FALSE(form.FirstActivation);
    form.FormClose();
    const std::string log = ReadFile(root / "share" / "lumetra.log");
    EXPECT_NE(log.find("Viewer mode, otdr_lumetra.ini not found"), std::string::npos);
    // Neither a message nor a dialog came up between construction and close.
    EXPECT_TRUE(ui.calls.empty());
}

// Empties the stored answer written by SetUp, so the question comes up, and answers yes twice:
// once with a data folder that can be made and once with a plain file in its place. The first pass
// must leave a desktop entry and no message, the second a message and no entry.
TEST_F(MainFormTest, FirstStartRegistersTheFileAssociationsWhenTheUserAgrees) {
    // The user has not answered the question yet; the associations go below a home of the test's own.
    WriteFile(root / "etc_gui" / "ref_user.ini", "");
    // HOME and the data folder point into the test's root, so the user's own associations stay
    // untouched. With XDG_CONFIG_HOME unset the XDG default applies, .config below HOME, which is
    // in the root too.
    TEnvOverride home{"HOME"}, data{"XDG_DATA_HOME"}, config{"XDG_CONFIG_HOME"};
    home.Set((root / "home").string());
    config.Unset();
    struct Case {
        const char* name;
        bool writable;
    };
    // Both passes share one root and neither calls FormClose; the second form has to ask again
    // although the first was told yes.
    for (const Case c : {Case{"written", true}, Case{"data folder not writable", false}}) {
        SCOPED_TRACE(c.name);
        // A plain file where the data folder should be cannot take the associations.
        const std::filesystem::path folder = root / (c.writable ? "data" : "blocked");
        if (!c.writable)
            WriteFile(folder, "not a folder");
        data.Set(folder.string());
        ui.calls.clear();
        // The answer is taken off the queue when a dialog runs, so an empty queue after the
        // activation proves that the question was asked.
        ui.dialogAnswers.push_back([](QDialog&) { return mrYes; });
        TfrmMain form;
        form.FormActivate();
        ASSERT_TRUE(ui.dialogAnswers.empty()) << "the question was asked";
        // Below a plain file nothing can exist, and exists() then returns false instead of
        // throwing, so one check serves both passes.
        EXPECT_EQ(std::filesystem::exists(folder / "applications" / "lumetra_T-traces.desktop"), c.writable);
        // A find result of 0 means the text begins with these words; whatever follows them is left
        // open.
        const bool warned = std::any_of(ui.calls.begin(), ui.calls.end(), [](const auto& call) {
            return call.kind == "message" && call.text.find("Error registering file associations") == 0;
        });
        EXPECT_EQ(warned, !c.writable);
    }
}

// The counterpart of the viewer test: the mere presence of this settings file before construction
// switches viewer mode off and brings the measurement menu.
TEST_F(MainFormTest, WithInstrumentSettingsTheMeasurementMenuShows) {
    WriteFile(root / "etc" / "otdr_lumetra.ini", "[hardware]\nport_type=COM\n");
    TfrmMain form;
    EXPECT_FALSE(form.ViewerMode);
    EXPECT_TRUE(form.mnMeas->menuAction()->isVisible());
}

// Rows the command table must hold, typed from the command list: shared tags, second shortcuts,
// commands forwarded without an update handler, hidden and invisible commands.
TEST_F(MainFormTest, ActionTableHoldsEveryCommand) {
    // Written before the form is built, so the commands are checked with the form in instrument
    // mode.
    WriteFile(root / "etc" / "otdr_lumetra.ini", "[hardware]\nport_type=COM\n");
    TfrmMain form;
    ASSERT_EQ(form.Actions.size(), 147u);
    std::set<std::string> names;
    for (TAction* a : form.Actions)
        names.insert(a->objectName().toStdString());
    // The set drops duplicates, so equal sizes prove the names unique; one name used twice would
    // leave 146 here.
    EXPECT_EQ(names.size(), 147u);

    struct Row {
        const char* name;
        int tag;
        const char* category;
        const char* keys; // shortcuts joined by ", "
        char group;       // O own, P forwarded with update, N forwarded without
        bool hidden;
    };
    // A sample typed by hand, independent of the program's table, so an error in that table shows
    // up here. The loop further down then covers the remaining rows. Several commands may share
    // tag 0, which is why rows are looked up by name and not by tag.
    const Row rows[] = {
        {"actFileOpen", 101, "File", "Ctrl+O", 'O', false},
        {"actFileSave", 103, "File", "Ctrl+S", 'P', false},
        {"actMeasFastStart", 201, "Meas", "Return", 'O', false},
        {"actMeasStop", 202, "Meas", "Esc", 'O', false},
        {"actMeasQuickStop", 204, "Meas", "Ctrl+Alt+T", 'O', false},
        {"actMeasProxy3", 212, "Meas", "", 'O', true},
        {"actMeasThermoAutomation", 0, "Meas", "", 'O', true},
        {"actPowerFrm", 0, "Mode", "Ctrl+Alt+M, Ctrl+P", 'O', false},
        {"actModeTSensor", 427, "Mode", "", 'O', true},
        {"actModeFix", 407, "Mode", "Ctrl+Return", 'P', false},
        {"actModeDel", 408, "Mode", "Alt+Del", 'P', false},
        {"actModeAVR", 420, "Mode", "Ctrl+Alt+Q", 'N', false},
        {"actModeDZ", 421, "Mode", "Ctrl+Alt+Z", 'P', true},
        {"actModeDampAver", 431, "Mode", "Ctrl+Alt+A", 'P', true},
        {"actModeFilterHVR", 428, "Mode", "Ctrl+F", 'P', false},
        {"actModeTempExceeded", 432, "Mode", "", 'P', true},
        {"actCmpRefCopy", 501, "Cmp", "Ctrl+Ins", 'P', false},
        {"actCmpRefPaste", 502, "Cmp", "Shift+Ins", 'P', false},
        {"actCmpRefSelect", 508, "Cmp", "Ctrl+Space", 'N', false},
        {"actCmpClipboardCopy", 509, "Cmp", "", 'N', false},
        {"actCmpRefListUp", 510, "Cmp", "Ctrl+PgUp", 'O', false},
        {"actCmpRefListDown", 511, "Cmp", "Ctrl+PgDown", 'O', false},
        {"actCmpWndPaste", 512, "Cmp", "Z", 'P', false},
        {"actCmpTTemplateClear", 519, "Cmp", "", 'P', true},
        {"actCmpTStat", 0, "Cmp", "", 'O', true},
        {"actZoomOff", 611, "Zoom", "Alt+Backspace", 'P', false},
        {"actZoomXSelect5", 1000, "Zoom", "", 'O', false},
        {"actZoomYSelect2", 130, "Zoom", "", 'O', false},
        {"actSetupPort", 701, "Setup", "Ctrl+Alt+P", 'O', false},
        {"actWindowList", 804, "Window", "W", 'O', false},
        {"actHelpHelp", 901, "Help", "F1", 'O', false},
        {"actBatchSaveRTF", 1108, "BatchProcess", "", 'O', false},
        {"actBatchAdd", 1102, "BatchProcess", "", 'P', false},
        {"actStart", 1015, "KelSet", "", 'O', false},
        {"actSetup", 203, "KelSet", "", 'O', false},
        {"actSaveAs", 105, "KelSet", "", 'P', false},
        {"actTouchScr", 1025, "KelSet", "Ctrl+Alt+W", 'P', false},
        {"actRightMarkU", 1036, "KelSet", "", 'P', false},
        {"ChassisUpdate", 2001, "Features", "", 'P', false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TAction* a = form.Action(r.name);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->Tag, r.tag);
        EXPECT_EQ(a->Category.toStdString(), r.category);
        QStringList keys;
        // Portable text does not change with the platform or the language. The order counts too:
        // actPowerFrm must give "Ctrl+Alt+M, Ctrl+P", not the reverse.
        for (const QKeySequence& k : a->shortcuts())
            keys << k.toString(QKeySequence::PortableText);
        EXPECT_EQ(keys.join(", ").toStdString(), r.keys);
        const TActionSpec* spec = FindActionSpec(r.name);
        ASSERT_NE(spec, nullptr);
        // Any handler kind other than Own and Proxy counts as N.
        const char group = spec->handler == TActionHandler::Own     ? 'O'
                           : spec->handler == TActionHandler::Proxy ? 'P'
                                                                    : 'N';
        EXPECT_EQ(group, r.group);
        EXPECT_EQ(!a->isVisible(), r.hidden);
        // Forwarded commands need an execute handler, and an update handler exactly when the row
        // says P: actModeFix has one, actModeAVR must not. For own commands nothing is checked
        // here.
        if (r.group != 'O') {
            EXPECT_TRUE(a->OnExecute);
            EXPECT_EQ(static_cast<bool>(a->OnUpdate), r.group == 'P');
        }
    }
    // Every table row reaches the form: visibility, shortcuts and tags as listed.
    int hidden = 0;
    // Here the table is compared with the form instead of with typed rows, which catches a row
    // that is listed but lost or altered while the actions are built.
    for (int i = 0; i < kActionCount; ++i) {
        const TActionSpec& spec = ActionTable()[i];
        TAction* a = form.Action(spec.name);
        ASSERT_NE(a, nullptr) << spec.name;
        EXPECT_EQ(a->Tag, spec.tag) << spec.name;
        EXPECT_EQ(a->isVisible(), !spec.hidden) << spec.name;
        // The flag adds 1 for each hidden row; the total is checked after the loop, so hiding or
        // showing a command means changing that number as well.
        hidden += spec.hidden;
        // Hidden commands have no shortcut, except the two that are only invisible.
        if (spec.hidden && spec.tag != 421 && spec.tag != 431) {
            // Tags 421 and 431 are actModeDZ and actModeDampAver, whose typed rows above keep
            // Ctrl+Alt+Z and Ctrl+Alt+A although they are hidden.
            EXPECT_TRUE(a->shortcuts().isEmpty()) << spec.name;
        }
    }
    EXPECT_EQ(hidden, 13);
    EXPECT_FALSE(form.mnBatchProcess->menuAction()->isVisible());
    EXPECT_FALSE(form.tbtnAdd2Batch->isVisible());
    EXPECT_FALSE(form.tbtnMnt->isVisible());
}

// With no trace window there is no receiver for forwarded commands. They must be switched off by
// the update pass, and executing one directly, past its disabled state, must still not reach the
// handler.
TEST_F(MainFormTest, ForwardedCommandsAreDisabledAndInertWithoutTraceWindow) {
    TfrmMain form;
    int forwarded = 0;
    // The accessor hands out one handler for the whole class, and this lambda refers to a local
    // counter, so it has to be cleared before the test returns.
    TfrmMain::ChildActionExecuteHandler() = [&forwarded](TfrmChild*, TAction*) { ++forwarded; };
    // Nothing here runs the event loop, so the update pass that enables and disables commands is
    // called directly.
    form.UpdatePump->UpdateAll();
    for (const char* name : {"actFileSave", "actModeP", "actZoomOff", "actCmpRefCopyI", "actBatchAdd"}) {
        EXPECT_FALSE(form.Action(name)->isEnabled()) << name;
        form.Action(name)->Execute();
    }
    EXPECT_EQ(forwarded, 0);
    EXPECT_TRUE(form.Action("actFileOpen")->isEnabled());
    EXPECT_TRUE(form.Action("actHelpContents")->isEnabled()); // the help page needs no trace window
    TfrmMain::ChildActionExecuteHandler() = nullptr;
}

// Goes through three states: the built-in English, a language file that holds only some of the
// texts, and a file that does not exist. Each ApplyLanguage has to replace the texts of the state
// before.
TEST_F(MainFormTest, LanguageSwitchRelabelsMenusAndActions) {
    TfrmMain form;
    EXPECT_EQ(form.mnFile->title().toStdString(), "&File");
    EXPECT_EQ(Text(form.Action("actFileOpen")), "&Open...");
    EXPECT_EQ(form.Action("actZoom")->statusTip().toStdString(), "Zoom");
    // The file is in code page 1251, where byte E9 is a Cyrillic letter whose UTF-8 form is D0 B9,
    // the bytes expected below. The literal is split after \xE9 because a hex escape takes in
    // every hex digit that follows, and the "ce" of "cents" would join it.
    WriteFile(
        root / "etc_gui" / "test.lng",
        "version=1\ncharset=1251\nfontname=Arial\nlangid=1049\n[strings]\n4100=&Fichier\n4101=&Ouvrir...\n"
        "4113=Fichiers r\xE9"
        "cents\n");
    // The preference holds the bare name; folder and extension are added on loading, as the path
    // etc_gui/missing.lng in the caption below shows. Setting it changes no text until
    // ApplyLanguage runs.
    form.Prefs.LanguageFile = "test";
    form.ApplyLanguage();
    EXPECT_EQ(form.mnFile->title().toStdString(), "&Fichier");
    EXPECT_EQ(Text(form.Action("actFileOpen")), "&Ouvrir...");
    EXPECT_EQ(form.mnRecentFiles->title(), QString::fromUtf8("Fichiers r\xD0\xB9"
                                                             "cents")); // 1251 0xE9
    EXPECT_EQ(form.mnMeas->title().toStdString(), "&Measurement");      // not in the file: English
    EXPECT_TRUE(ui.calls.empty());

    form.Prefs.LanguageFile = "missing";
    form.ApplyLanguage();
    // One message, with the full path as its caption. The File menu then reads "&File" again, so a
    // failed load returns to English and does not keep the texts of the previous file.
    ASSERT_EQ(ui.calls.size(), 1u);
    EXPECT_EQ(ui.calls[0].text, "Error loading resource file");
    EXPECT_EQ(ui.calls[0].caption, (root / "etc_gui" / "missing.lng").string());
    EXPECT_EQ(form.mnFile->title().toStdString(), "&File");
    form.FormClose();
    // The failure also goes to the log, read after FormClose.
    EXPECT_NE(ReadFile(root / "share" / "lumetra.log").find("Error loading resource file:"),
              std::string::npos);
}

TEST_F(MainFormTest, CloseQueryAsksOnlyWhenConfirmExitIsSet) {
    TfrmMain form;
    form.Prefs.ConfirmExit = 1;
    // The answers are used in order: the first query gets IDNO and must refuse to close, the
    // second gets IDYES and must agree.
    ui.messageAnswers = {IDNO, IDYES};
    EXPECT_FALSE(form.FormCloseQuery());
    EXPECT_TRUE(form.FormCloseQuery());
    ASSERT_EQ(ui.calls.size(), 2u);
    EXPECT_EQ(ui.calls[0].text, "Exit program?");
    EXPECT_EQ(ui.calls[0].caption, "?");
    EXPECT_EQ(ui.calls[0].flags, 0x2024u);
    form.Prefs.ConfirmExit = 0;
    // No answer is left in the queue, and the number of calls stays at 2, so this query passed
    // without asking.
    EXPECT_TRUE(form.FormCloseQuery());
    EXPECT_EQ(ui.calls.size(), 2u);
}

// Both automatic modes are on in memory when the form closes, yet the file must hold 0 for them,
// so they do not carry over to the next start.
TEST_F(MainFormTest, CloseStoresPreferencesWithAutomaticModesOff) {
    {
        // The form lives in an inner block, so the file is read only after the form has been both
        // closed and destroyed.
        TfrmMain form;
        form.Prefs.AutoMeas = 1;
        form.Prefs.AutoSave = 1;
        form.ProcessCommandLine("lumetra_T -n COM3");
        form.FormClose();
    }
    const std::string ini = ReadFile(root / "etc_gui" / "ref_user.ini");
    EXPECT_NE(ini.find("CheckDevice=1"), std::string::npos);
    EXPECT_NE(ini.find("AutoMeas=0"), std::string::npos);
    EXPECT_NE(ini.find("AutoSave=0"), std::string::npos);
    EXPECT_NE(ini.find("RegisterAssociations=7"), std::string::npos); // other sections survive
}

TEST_F(MainFormTest, CaptionSwitchSetsTheTitle) {
    TfrmMain form;
    // The string is a whole command line, program name first. The text after -h is put behind
    // "OTDR", so "Line" gives "OTDR Line".
    form.ProcessCommandLine("lumetra_T -h Line");
    EXPECT_EQ(form.windowTitle().toStdString(), "OTDR Line");
}

// Calls the list's draw handler directly with a recording canvas, then reads back the texts it
// drew. The second half moves the selection with the up and down commands.
TEST_F(MainFormTest, TraceListDrawsCurrentMarkAndMovesSelection) {
    TfrmMain form;
    // The 1 is the index of the current trace: row 1 is drawn with the "^" mark, and RefListTag
    // must hold 1.
    form.SetRefList({{"a.sor", clRed}, {"b.sor", clGreen}, {"a_much_longer_name.sor", clBlue}}, 1);
    TRecordingCanvas canvas;
    // Each row is 136 wide and 16 high; row 2, for example, covers 32 to 48. The width is what
    // forces the third name to be shortened.
    for (int i = 0; i < 3; ++i)
        form.lbxRefListDrawItem(canvas, i, TRect(0, i * 16, 136, i * 16 + 16), false);
    std::vector<std::string> texts;
    for (const auto& op : canvas.ops)
        if (op.kind == TCanvasOp::Text)
            texts.push_back(op.text);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "a.sor");
    EXPECT_EQ(texts[1], "^b.sor");
    // A name wider than its row loses its middle; its start and its end stay.
    EXPECT_NE(texts[2].find('\x85'), std::string::npos) << texts[2];
    // The 0x85 looked for above is the one-byte ellipsis of the Windows code pages, put where the
    // middle of the name was.
    EXPECT_EQ(texts[2].front(), 'a');
    EXPECT_TRUE(texts[2].ends_with(".sor")) << texts[2];
    // The form keeps the texts as drawn, with mark and ellipsis, in row order.
    EXPECT_EQ(form.RefListShown, texts);
    // The scroll width comes from the full name, not from the shortened text that was drawn, plus
    // a margin of 20.
    EXPECT_EQ(form.RefListScrollWidth, canvas.TextWidth("a_much_longer_name.sor") + 20);

    TAction* up = form.Action("actCmpRefListUp");
    TAction* down = form.Action("actCmpRefListDown");
    // Starts with no row selected: down picks row 0, and up stays there. Three downs from row 0
    // then end at row 2 of three, so the selection stops at both ends and does not wrap round.
    form.lbxRefList->setCurrentRow(-1);
    down->Execute();
    EXPECT_EQ(form.lbxRefList->currentRow(), 0);
    up->Execute();
    EXPECT_EQ(form.lbxRefList->currentRow(), 0);
    down->Execute();
    down->Execute();
    down->Execute();
    EXPECT_EQ(form.lbxRefList->currentRow(), 2);
    EXPECT_EQ(form.SelectedRefIndex(), 2);
    EXPECT_EQ(form.RefListTag, 1); // only the selection moves
}

// Opens two windows and follows the form through its states: controls appear with the first
// window, forwarded commands go to the active one, a throwing handler is reported, and the close
// query empties the form again.
TEST_F(MainFormTest, TraceWindowsSwitchControlsAndReceiveForwardedCommands) {
    TfrmMain form;
    form.Prefs.MaximizeNew = 1;
    std::vector<std::pair<TfrmChild*, int>> forwarded;
    TfrmMain::ChildActionExecuteHandler() = [&forwarded](TfrmChild* c, TAction* a) {
        forwarded.push_back({c, a->Tag});
    };
    // Enables whatever it is asked about, so an enabled action after the update pass proves that
    // the handler was reached.
    TfrmMain::ChildActionUpdateHandler() = [](TfrmChild*, TAction* a) { a->setEnabled(true); };

    // Neither window needs its file: the test creates none, and the caption is just the name with
    // the folder dropped.
    TfrmChild* first = form.NewChildWindow("/some/folder/first.sor");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Caption(), "first.sor");
    EXPECT_FALSE(form.panLeft->isHidden());
    EXPECT_FALSE(form.ToolBar->isHidden());
    EXPECT_TRUE(form.ToolBarSmall->isHidden());
    EXPECT_TRUE(form.mnMode->menuAction()->isVisible());
    EXPECT_TRUE(form.MdiArea->subWindowList()[0]->isMaximized());
    // Every window's event bar draws the program's icons, one for each kind of event mark.
    ASSERT_NE(form.EventImages(), nullptr);
    EXPECT_EQ(first->RefBox->EventBar()->ImageList, form.EventImages());
    EXPECT_EQ(form.EventImages()->Count(), 11);
    TfrmChild* second = form.NewChildWindow("second.sor");
    // MaximizeNew is still set, but the second window must not come up maximized.
    EXPECT_FALSE(form.MdiArea->subWindowList()[1]->isMaximized());
    EXPECT_EQ(form.ChildCount(), 2);
    EXPECT_EQ(form.ActiveChild(), second);

    form.UpdatePump->UpdateAll();
    EXPECT_TRUE(form.Action("actModeP")->isEnabled());
    form.Action("actModePI")->Execute(); // the touch-screen twin forwards the same Tag
    form.Action("actCmpRefSelect")->Execute();
    // Both commands went to the second window, the active one, and none to the first. actModePI
    // arrives as 401, so the receiver sees only the shared tag.
    EXPECT_EQ(forwarded, (std::vector<std::pair<TfrmChild*, int>>{{second, 401}, {second, 508}}));

    // The exception must stop at the form and come out as one message box with its text; if it
    // passed through Execute the test would fail here.
    TfrmMain::ChildActionExecuteHandler() = [](TfrmChild*, TAction*) {
        throw std::runtime_error("no filter");
    };
    form.Action("actModeFilter")->Execute();
    ASSERT_EQ(ui.calls.size(), 1u); // reported, not swallowed
    EXPECT_EQ(ui.calls[0].text, "no filter");

    // Closing asks every modified window once, through the close-confirmation form.
    TfrmCloseConfirm confirm;
    // The form is registered by address and is a local, so it is unregistered at the end, before
    // it goes out of scope.
    SetCloseConfirmForm(&confirm);
    form.Prefs.RemindSave = 1;
    first->Modified = true;
    second->Modified = true;
    int asked = 0;
    // One answer for each modified window; the counter shows that both were used and so neither
    // window was asked twice or skipped.
    for (int i = 0; i < 2; ++i)
        ui.dialogAnswers.push_back([&asked](QDialog& d) {
            ++asked;
            d.done(7);
            return 7;
        });
    // The query itself closes the trace windows, without FormClose. With the last one gone the
    // toolbars change back to the state without a trace.
    EXPECT_TRUE(form.FormCloseQuery());
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(form.ChildCount(), 0);
    EXPECT_TRUE(form.ToolBar->isHidden());
    EXPECT_FALSE(form.ToolBarSmall->isHidden());
    SetCloseConfirmForm(nullptr);
    TfrmMain::ChildActionExecuteHandler() = nullptr;
    TfrmMain::ChildActionUpdateHandler() = nullptr;
}

// A real trace opened from the program's command line at the first activation, as a user starts it:
// the window fills the work area, the display takes the room, the trace list and overview follow.
TEST_F(MainFormTest, OpensACorpusTraceIntoAWindowWithTraceList) {
    const std::filesystem::path file =
        std::filesystem::path(LUMETRA_CORPUS_DIR) / "EXFO" / "otdr-suite-BARTUL002_1550.sor";
    // The corpus may be absent on a machine, so a missing file skips the test instead of failing
    // it.
    if (!std::filesystem::exists(file))
        GTEST_SKIP() << "corpus file not found: " << file;
    TfrmMain form;
    ASSERT_TRUE(form.Prefs.MaximizeNew); // the default
    // The stored geometry is applied at the first activation.
    form.Prefs.KeepPosSize = 1;
    form.Prefs.WpsKept = true;
    // Elements 3 and 4 come back below as the width and height of the window, 780 by 700.
    form.Prefs.WPS[0] = 0;
    form.Prefs.WPS[3] = 780;
    form.Prefs.WPS[4] = 700;
    form.Prefs.ShowEventBar = 1;
    // Read at the first activation, so it and the geometry must be set before show().
    form.OwnCommandLine = "lumetra_T " + file.string();
    form.show();
    // Activation and opening happen while events are handled, so the loop is turned by hand; the
    // second round takes what the first left pending.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_EQ(form.ChildCount(), 1);
    EXPECT_EQ(form.size(), QSize(780, 700));
    ASSERT_EQ(form.lbxRefList->count(), 1);
    EXPECT_EQ(form.lbxRefList->item(0)->text().toStdString(), "otdr-suite-BARTUL002_1550.sor");
    EXPECT_EQ(form.RefListTag, 0);

    QMdiSubWindow* sub = form.MdiArea->subWindowList()[0];
    TfrmChild* child = form.ActiveChild();
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(sub->isMaximized());
    // The maximized state alone does not show that the window was really resized, so its rectangle
    // is compared with the work area too.
    EXPECT_EQ(sub->geometry(), form.MdiArea->viewport()->rect());
    // The display takes what the read-outs and status bar leave.
    EXPECT_GT(child->RefBox->height(), child->height() - 120);
    // The relative check above weakens with the child's height: a child 150 high would pass with a
    // display of 31. This fixed floor rules that out.
    EXPECT_GT(child->RefBox->height(), 400);

    // The picture is left in the output folder for a look by eye; the test checks only that it
    // could be saved.
    const std::string out = std::string(LUMETRA_APP_OUTPUT_DIR) + "/main_form_trace.png";
    EXPECT_TRUE(form.grab().save(QString::fromStdString(out)));
    EXPECT_TRUE(ui.calls.empty());
}

// The events table window: placed from EPS at the first activation, shown and hidden by its command
// on the active window's trace, relabelled with the language, refilled with the distance unit, hidden
// by the close query and its layout kept in EPS on close.
TEST_F(MainFormTest, EventsTableWindowFollowsTheFormAndItsCommand) {
    // The table's rows come from the key events of the trace, so the generated file must carry
    // them.
    sim::fibre::SorOptions options;
    options.keyEvents = true;
    auto data = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(11), options);
    const std::filesystem::path file = root / "span.sor";
    ASSERT_EQ(sim::fibre::SaveSorFile(*data, file.c_str()), 0);

    TfrmMain form;
    TfrmEventsTable* table = form.EventsTable;
    // The window is created together with the form but stays hidden until its command runs.
    ASSERT_NE(table, nullptr);
    EXPECT_FALSE(table->isVisible());
    EXPECT_EQ(table->ActivePage(), table->tbsEventsSOR);
    form.Prefs.KeepPosSize = 1;
    // Elements 1 to 4 are left, top, width and height, here 60, 70, 520 and 310; the checks after
    // FormClose read them back in the same order.
    form.Prefs.EPS[0] = 0;
    form.Prefs.EPS[1] = 60;
    form.Prefs.EPS[2] = 70;
    form.Prefs.EPS[3] = 520;
    form.Prefs.EPS[4] = 310;
    form.OwnCommandLine = "lumetra_T " + file.string();
    form.show();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_EQ(form.ChildCount(), 1);
    EXPECT_EQ(table->geometry().size(), QSize(520, 310));
    EXPECT_EQ(form.Prefs.EPS[3], 520);
    TfrmChild* child = form.ActiveChild();
    // The table is already attached to the current trace of the active window before it is first
    // shown.
    EXPECT_EQ(table->AttachedRef(), child->RefList.CurrentRef());

    TAction* command = form.Action("actModeTable");
    command->trigger();
    ASSERT_TRUE(table->isVisible());
    // A window becomes active some time after it is shown, and the focus and key checks below
    // depend on it, so the test waits.
    ASSERT_TRUE(QTest::qWaitFor([table] { return table->isActiveWindow(); }));
    // The check mark follows the table's visibility only when an update pass runs, hence this call
    // and the one after hiding.
    form.UpdatePump->UpdateAll();
    EXPECT_TRUE(command->isChecked());
    const int rows = child->RefList.CurrentRef()->data->keyEvents->events.count;
    // The cell read next is in row 1, the second event; with a single row there would be no item
    // there.
    ASSERT_GT(rows, 1);
    EXPECT_EQ(table->grdEventsSOR->rowCount(), rows);
    const std::string km = table->grdEventsSOR->item(1, 2)->text().toStdString();
    ASSERT_NE(km.find('.'), std::string::npos);

    WriteFile(root / "etc_gui" / "test.lng",
              "version=1\ncharset=1251\nfontname=Arial\nlangid=1049\n[strings]\n27011=&Supprimer\n"
              "27012=Evenements\n");
    form.Prefs.LanguageFile = "test";
    form.ApplyLanguage();
    EXPECT_EQ(table->btnEventDel->text().toStdString(), "&Supprimer");
    EXPECT_EQ(table->pgcEvents->tabText(0).toStdString(), "Evenements");

    form.Prefs.DistanceUnit = 1; // m
    // Refills the open table at once; no reopening or change of trace is needed.
    form.UpdateUnitLabels(0);
    const std::string m = table->grdEventsSOR->item(1, 2)->text().toStdString();
    EXPECT_EQ(m.find('.'), std::string::npos);
    // Kilometres are shown with decimals and metres without, so a text like 5.123 should turn into
    // 5123. The tolerance of 1 m allows for rounding in either text.
    EXPECT_NEAR(std::stod(m), std::stod(km) * 1000, 1.0);
    EXPECT_EQ(table->lblLocationUnit->text().toStdString(), "m");

    // The main window's keys work from the table, but not while a comment is typed.
    QTest::mouseClick(table->EditComment, Qt::LeftButton);
    ASSERT_TRUE(table->EditComment->hasFocus());
    // The keys go to the window and not to a widget, so Qt chooses the receiver by focus, as with
    // a real key press. In the comment field T must be typed, not hide the table, and the last
    // letter is still "t" after Ctrl+F, so that added nothing.
    QTest::keyClick(table->windowHandle(), Qt::Key_T);
    QTest::keyClick(table->windowHandle(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(table->isVisible());
    EXPECT_EQ(table->EditComment->text().toStdString().back(), 't');
    table->grdEventsSOR->setFocus();
    QTest::keyClick(table->windowHandle(), Qt::Key_T);
    EXPECT_FALSE(table->isVisible());
    // Hiding the table by key gives the keyboard back to the trace display, so the next key works
    // there.
    EXPECT_TRUE(child->RefBox->HasKeyboard());
    form.UpdatePump->UpdateAll();
    EXPECT_FALSE(command->isChecked());

    command->trigger();
    ASSERT_TRUE(table->isVisible());
    // no narrower than the bottom row's buttons let it be: their width follows the fonts installed
    const int width = std::max(400, table->minimumSizeHint().width());
    table->setGeometry(90, 100, width, 250);
    EXPECT_TRUE(child->Modified); // the comment typed above
    // The trace is modified, so with the reminder on the close query would ask; off, it passes
    // without an answer in the queue.
    form.Prefs.RemindSave = 0;
    EXPECT_TRUE(form.FormCloseQuery());
    EXPECT_FALSE(table->isVisible());
    form.FormClose();
    // FormClose destroys the table, so the local pointer must not be used from here on; what is
    // left to check is in Prefs.
    EXPECT_EQ(form.EventsTable, nullptr);
    EXPECT_EQ(form.Prefs.EPS[1], 90);
    EXPECT_EQ(form.Prefs.EPS[2], 100);
    EXPECT_EQ(form.Prefs.EPS[3], width);
}

} // namespace
