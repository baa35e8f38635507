// The preferences dialog, the zoom-factor and window commands, the window pickers and traces handed
// over by plug-ins, as a user reaches them from the main form.
#include "desktop/app/tests/main_form_fixture.h"
#include "desktop/app/preferences_form.h"

#include "common/ini/ini.h"
#include "common/ini/resources.h"
#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "desktop/child/child.h"
#include "desktop/tracelist/reflist.h"
#include "desktop/child/wnd_pickers.h"
#include "desktop/filedlg/tests/dialog_answers.h"
#include "desktop/modules/module_util.h"
#include "desktop/modules/modules.h"
#include "desktop/refbox/refbox.h"
#include "platform/ui/actions.h"
#include "platform/ui/services.h"
#include "platform/ui/text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// --- preferences ---

class PreferencesDialog : public MainFormTest {
protected:
    // Reads the file from disk on each call, so a check sees what Ok has written and not the
    // values the form holds in memory.
    std::string UserIni() { return Read(root / "etc_gui" / "ref_user.ini"); }
    // Runs Setup > Preferences; `act` works the shown dialog, then Ok is pressed (or not, when it
    // returns false).
    void RunPreferences(const std::function<bool(TfrmPreferences&)>& act) {
        // The answer is queued before the command is triggered, because the dialog runs inside
        // trigger(). When RunPreferences returns, the dialog is finished, so `act` may capture the
        // test's locals by reference.
        ui.dialogAnswers.push_back([act](QDialog& d) {
            // The cast is unchecked: the next dialog to open after a call of RunPreferences has to
            // be the preferences dialog.
            auto& dialog = static_cast<TfrmPreferences&>(d);
            dialog.show();
            if (!act(dialog)) {
                dialog.reject();
                return static_cast<int>(QDialog::Rejected);
            }
            // A real mouse click runs the dialog's own Ok handling, and the result returned is the
            // one the dialog reached by itself.
            QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
            return dialog.result();
        });
        form->Action("actSetupPreferences")->trigger();
    }
    static QStringList Items(const QComboBox* box) {
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        return items;
    }
};

TEST_F(PreferencesDialog, LanguageListAndTheLanguageStored) {
    // The files are created out of alphabetical order, so the expected list also proves the
    // sorting.
    WriteFile(root / "etc_gui" / "russian.lng", "[s]\n2001=km\n");
    WriteFile(root / "etc_gui" / "alpha.lng", "[s]\n2001=km\n");
    // A folder with a matching extension must not be listed as a language.
    fs::create_directories(root / "etc_gui" / "folder.lng");
    // The length passed on leaves out the closing zero: the text has 12 UTF-16 units, so sizeof
    // gives 26 bytes and 24 are registered. It is static, so the pointer stays valid as long as
    // the registration.
    static const char16_t kText[] = u"[s]\n2001=\u043A\u043C\n";
    RegisterModuleResource({nullptr, u"KAZAKH", u"RESLANG", kText, sizeof kText - sizeof(char16_t)});
    Start();
    form->Prefs.LanguageFile = "klingon";
    QStringList listed;
    RunPreferences([&](TfrmPreferences& d) {
        listed = Items(d.cbxLanguageFile);
        EXPECT_EQ(d.cbxLanguageFile->currentIndex(), 0); // an unlisted language shows as english
        return true;
    });
    // English comes first, then the files by name without extension, then the registered resource,
    // marked with "!". The folder is missing.
    EXPECT_EQ(listed, (QStringList{"english", "alpha", "russian", "!KAZAKH"}));
    // English is stored as an empty name, so Ok has replaced the unlisted "klingon".
    EXPECT_STREQ(form->Prefs.LanguageFile.c_str(), "");

    // The End key goes to the last entry, which is the resource language at index 3.
    RunPreferences([](TfrmPreferences& d) {
        d.cbxLanguageFile->setFocus();
        QTest::keyClick(d.cbxLanguageFile, Qt::Key_End);
        return true;
    });
    EXPECT_STREQ(form->Prefs.LanguageFile.c_str(), "!KAZAKH");
    EXPECT_NE(UserIni().find("LanguageFile=!KAZAKH"), std::string::npos);
    // The language is in force: the unit names come from it.
    EXPECT_EQ(form->lblL1Unit->text(), QString::fromUtf8("L, км"));
    // The registration is made through a free function and not through the form, so the test takes
    // it back itself. The checks above are EXPECTs, which do not leave the test, so a failed one
    // does not skip this line.
    UnregisterModuleResource(nullptr, u"KAZAKH", u"RESLANG");
}

TEST_F(PreferencesDialog, ShowGridRulesItsMarks) {
    Start();
    RunPreferences([](TfrmPreferences& d) {
        EXPECT_TRUE(d.cbxShowGrid->isChecked());
        EXPECT_TRUE(d.cbxShowGridMarks->isEnabled());
        // Switching the grid off both clears and disables the marks box. Switching it on again
        // only enables the box, the old tick does not come back.
        QTest::mouseClick(d.cbxShowGrid, Qt::LeftButton);
        EXPECT_FALSE(d.cbxShowGridMarks->isChecked());
        EXPECT_FALSE(d.cbxShowGridMarks->isEnabled());
        // The caption beside a box toggles it too.
        QTest::mouseClick(d.LabelOf(d.cbxShowGrid), Qt::LeftButton);
        EXPECT_TRUE(d.cbxShowGrid->isChecked());
        EXPECT_TRUE(d.cbxShowGridMarks->isEnabled());
        EXPECT_FALSE(d.cbxShowGridMarks->isChecked());
        return false; // cancelled: nothing changes
    });
    // The marks box was left unticked in the dialog, yet the preference is still 1: the controls
    // are not copied to the preferences on cancel.
    EXPECT_EQ(form->Prefs.ShowGridMarks, 1);
}

TEST_F(PreferencesDialog, ExtendedSaveAsNeedsAnOptionFile) {
    Start();
    // Set directly in memory, so the dialog meets a preference that is on while no option file
    // exists. Ok then has to turn it off.
    form->Prefs.SaveAsEx = 1;
    RunPreferences([](TfrmPreferences& d) {
        // No option files: the options are off limits.
        EXPECT_FALSE(d.cbxSaveAsEx->isEnabled());
        EXPECT_FALSE(d.cbxSaveAsExSetupFile->isEnabled());
        EXPECT_FALSE(d.cbxPrintEx->isEnabled());
        return true;
    });
    EXPECT_EQ(form->Prefs.SaveAsEx, 0);

    WriteFile(root / "etc_gui" / "b._sa", "[x]\n");
    WriteFile(root / "etc_gui" / "A._SA", "[x]\n");
    // Needed again, since the Ok of the first run has set it to 0.
    form->Prefs.SaveAsEx = 1;
    form->Prefs.SaveAsExSetupFile = "a._sa";
    QStringList files;
    RunPreferences([&](TfrmPreferences& d) {
        files = Items(d.cbxSaveAsExSetupFile);
        EXPECT_TRUE(d.cbxSaveAsExNewOnly->isEnabled());
        EXPECT_EQ(d.cbxSaveAsExSetupFile->currentText(), "A._SA"); // letter case ignored
        return true;
    });
    EXPECT_EQ(files, (QStringList{"A._SA", "b._sa"}));
    EXPECT_EQ(form->Prefs.SaveAsEx, 1);
    // The stored name takes the spelling of the file found, "A._SA", in place of the "a._sa" set
    // before.
    EXPECT_STREQ(form->Prefs.SaveAsExSetupFile.c_str(), "A._SA");
}

TEST_F(PreferencesDialog, LinkedTracesNoticeAndTheTemperatureFilter) {
    Start();
    // One pass of the loop: the key the file starts with, the state the box is left in, and the
    // text the file must hold after Ok.
    struct Case {
        const char* stored; // the answer in the file, null: none
        bool tick;
        const char* expected; // the key afterwards, null: none
    };
    // The box is ticked when no answer is stored. Ticking it removes a stored 6, unticking it
    // writes 6, and a stored 7 left unticked stays 7 and is not rewritten as 6. The last case
    // leaves both the tick and the missing key alone.
    for (const Case& c : {Case{"6", true, nullptr}, Case{nullptr, false, "OpenLinkedSor=6"},
                          Case{"7", false, "OpenLinkedSor=7"}, Case{nullptr, true, nullptr}}) {
        // The file is written anew for each case, so the answer saved by the pass before has no
        // effect on this one.
        WriteFile(root / "etc_gui" / "ref_user.ini",
                  std::string("[DontShowMeThisDialogAgain]\nRegisterAssociations=7\n") +
                      (c.stored ? std::string("OpenLinkedSor=") + c.stored + "\n" : ""));
        bool shown = false;
        RunPreferences([&](TfrmPreferences& d) {
            shown = d.cbxNotifyLinkedSorOpening->isChecked();
            // Clicks only when the state differs from the wanted one. In the case of the stored 7
            // nothing is clicked, which shows that Ok alone keeps the value.
            if (shown != c.tick)
                QTest::mouseClick(d.LabelOf(d.cbxNotifyLinkedSorOpening), Qt::LeftButton);
            return true;
        });
        EXPECT_EQ(shown, c.stored == nullptr);
        const std::string text = UserIni();
        if (c.expected)
            EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        else
            EXPECT_EQ(text.find("OpenLinkedSor"), std::string::npos) << text;
        EXPECT_NE(text.find("RegisterAssociations=7"), std::string::npos); // other answers stay
    }
    // The hidden temperature filter keeps its value through Ok; the thresholds beside it stay.
    WriteFile(root / "etc_gui" / "Thermo.ini", "[THRESHOLDS]\nTH1=30000\n[MAIN]\nFilter=1\n");
    RunPreferences([](TfrmPreferences& d) {
        EXPECT_TRUE(d.cbxThermoAutoFilter->isChecked());
        // RunPreferences has already shown the dialog, so an invisible box here means that the box
        // itself is hidden.
        EXPECT_FALSE(d.cbxThermoAutoFilter->isVisible());
        return true;
    });
    const std::string thermo = Read(root / "etc_gui" / "Thermo.ini");
    EXPECT_NE(thermo.find("Filter=1"), std::string::npos);
    EXPECT_NE(thermo.find("TH1=30000"), std::string::npos);
}

TEST_F(PreferencesDialog, ResetThenOkWritesTheDefaultsAndAppliesThem) {
    Start();
    // Opened before the dialog runs, so that the last checks can see the new settings reach a
    // window that already exists.
    TfrmChild* child = Open("a.sor");
    // The values that are checked later are first moved away from their defaults, otherwise the
    // reset would leave no trace.
    form->Prefs.Add2BatchMode = 1105;
    form->Prefs.RecentFile[0] = "/x/old.sor";
    form->Prefs.MarkerSpeedLo = 40;
    form->Prefs.DistanceUnit = 2;
    form->Prefs.SaveAsExSetupFile = "gone._sa";
    form->Prefs.EnableFilesDrop = 0;
    RunPreferences([](TfrmPreferences& d) {
        EXPECT_EQ(d.cbxDistanceUnit->currentText(), "ft");
        EXPECT_EQ(d.trbMarkerSpeedLo->value(), 40);
        // Reset refills the controls at once, while the dialog is still open. The form's
        // preferences are checked only after Ok.
        QTest::mouseClick(d.btnReset, Qt::LeftButton);
        EXPECT_EQ(d.cbxDistanceUnit->currentText(), "km");
        EXPECT_EQ(d.trbMarkerSpeedLo->value(), 100);
        return true;
    });
    EXPECT_EQ(form->Prefs.Add2BatchMode, 1104);
    EXPECT_EQ(form->Prefs.MoveOnClick, 1);
    EXPECT_STREQ(form->Prefs.RecentFile[0].c_str(), "");
    const std::string text = UserIni();
    // The line break after "RecentFile00=" makes the check fail if a path is still stored there.
    // The distance unit is written by name and not as the number held in memory.
    for (const char* line : {"MoveOnClick=1", "Add2BatchMode=1104", "RecentFile00=\n", "DistanceUnit=km"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // Applied: the windows' marker speed, the units, the dropped files.
    EXPECT_DOUBLE_EQ(child->RefBox->MarkerMoveSpeedLo, 1.0);
    EXPECT_EQ(form->lblL1Unit->text(), "L, km");
    EXPECT_TRUE(form->acceptDrops());
}

// --- zoom factors and window commands ---

class SetupCommands : public MainFormTest {};

TEST_F(SetupCommands, ZoomFactorGoesToEveryWindow) {
    Start();
    TfrmChild* a = Open("a.sor");
    TfrmChild* b = Open("b.sor");
    form->Action("actZoomXSelect4")->trigger();
    // The horizontal command sets only the horizontal factor; the vertical one keeps its 200.
    EXPECT_EQ(form->Prefs.ZoomHorzValue, 500);
    EXPECT_EQ(form->Prefs.ZoomVertValue, 200);
    // The tick marks of the actions are brought up to date by the pump, so it has to run before
    // they are read.
    form->UpdatePump->UpdateAll();
    for (const char* name : {"actZoomXSelect1", "actZoomXSelect2", "actZoomXSelect3", "actZoomXSelect4", "actZoomXSelect5"})
        EXPECT_EQ(form->Action(name)->isChecked(), std::string(name) == "actZoomXSelect4") << name;
    EXPECT_TRUE(form->Action("actZoomYSelect3")->isChecked());
    for (TfrmChild* child : {a, b}) {
        EXPECT_EQ(child->RefBox->ZoomScaleLargeHorz, 500);
        EXPECT_EQ(child->RefBox->ZoomScaleLargeVert, 200);
    }
    // The next large zoom step of the active window shows a fifth of the span.
    const int32_t span = b->RefBox->XBorderMax() - b->RefBox->XBorderMin();
    // Window b was opened last and is the active one. A factor of 500 percent divides the span by
    // 5: a span of 10000 must become 2000, give or take 100. Dividing by 5.0 keeps the fraction
    // that integer division would drop.
    form->Action("actZoomXInLarge")->trigger();
    EXPECT_NEAR(b->RefBox->XBorderMax() - b->RefBox->XBorderMin(), span / 5.0, span * 0.01);
    // New windows take the factor from the preferences.
    EXPECT_EQ(Open("c.sor")->RefBox->ZoomScaleLargeHorz, 500);
}

TEST_F(SetupCommands, WindowCommandsArrangeTheWindows) {
    Start();
    form->resize(1000, 700);
    form->show();
    // The checks below compare real positions, so the test stops here if the form does not get
    // onto the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    // Set before the windows are opened, so that they come up at normal size with positions that
    // can differ.
    form->Prefs.MaximizeNew = 0;
    Open("a.sor");
    Open("b.sor");
    Open("c.sor");
    form->Action("actWindowTile")->trigger();
    // Qt returns this list in order of creation by default, so the indexes 0, 1 and 2 stay a, b
    // and c whichever window is active.
    const QList<QMdiSubWindow*> windows = form->MdiArea->subWindowList();
    ASSERT_EQ(windows.size(), 3);
    EXPECT_NE(windows[0]->geometry().topLeft(), windows[1]->geometry().topLeft());
    form->Action("actWindowCascade")->trigger();
    EXPECT_NE(windows[0]->geometry().top(), windows[1]->geometry().top());
    EXPECT_NE(windows[1]->geometry().top(), windows[2]->geometry().top());
    // Minimised windows line up along the bottom of the work area.
    windows[0]->showMinimized();
    windows[2]->showMinimized();
    // Moves the window off the place minimising gave it, so that the arrange command has something
    // to put right.
    windows[0]->move(200, 10);
    form->Action("actWindowArrange")->trigger();
    // QRect::bottom() and right() name the last pixel inside the rectangle, hence the + 1 below:
    // in an area 600 high a window touching the edge has bottom() 599.
    const int bottom = form->MdiArea->viewport()->height();
    EXPECT_EQ(windows[0]->geometry().bottom() + 1, bottom);
    EXPECT_EQ(windows[2]->geometry().bottom() + 1, bottom);
    EXPECT_EQ(windows[0]->geometry().left(), 0);
    // The second minimised window follows the first without a gap; the normal window between them
    // in the list takes no place in the row.
    EXPECT_EQ(windows[2]->geometry().left(), windows[0]->geometry().right() + 1);
    EXPECT_FALSE(windows[1]->isMinimized());
}

// --- window pickers ---

class WindowPickers : public MainFormTest {};

TEST_F(WindowPickers, WindowListBringsTheChosenWindowForward) {
    Start();
    form->Action("actWindowList")->trigger(); // no window: nothing
    EXPECT_TRUE(ui.calls.empty());
    TfrmChild* a = Open("a.sor");
    int listed = 0;
    // Neither Accepted (1) nor Rejected (0), so a dialog that did not run cannot pass the check.
    int result = -1;
    ui.dialogAnswers.push_back([&listed, &result](QDialog& d) {
        auto& dialog = static_cast<TfrmWndList&>(d);
        listed = dialog.lbxWindows->count();
        dialog.show();
        // A double click on empty space cancels.
        const QPoint below(10, dialog.lbxWindows->viewport()->height() - 2);
        // With one row in the list, a point two pixels above the lower edge lies below the last
        // item.
        QTest::mouseDClick(dialog.lbxWindows->viewport(), Qt::LeftButton, {}, below);
        result = dialog.result();
        return result;
    });
    form->Action("actWindowList")->trigger();
    EXPECT_EQ(listed, 1);
    EXPECT_EQ(result, QDialog::Rejected);
    ASSERT_EQ(ui.calls.size(), 1u);
    EXPECT_EQ(ui.calls[0].text, "frmWndList");
    EXPECT_EQ(ui.calls[0].caption, "Windows list");

    TfrmChild* b = Open("sub/b.sor");
    ASSERT_EQ(form->ActiveChild(), b);
    QStringList names;
    ui.dialogAnswers.push_back([&names](QDialog& d) {
        auto& dialog = static_cast<TfrmWndList&>(d);
        dialog.show();
        for (int i = 0; i < dialog.lbxWindows->count(); ++i)
            names << dialog.lbxWindows->item(i)->text();
        dialog.lbxWindows->setFocus();
        // Window b is active, so Home followed by Return has to change the active window to a, the
        // first row.
        QTest::keyClick(dialog.lbxWindows, Qt::Key_Home);
        QTest::keyClick(dialog.lbxWindows, Qt::Key_Return);
        return dialog.result();
    });
    form->Action("actWindowList")->trigger();
    EXPECT_EQ(names, (QStringList{QString::fromStdString((root / "a.sor").string()),
                                  QString::fromStdString((root / "sub/b.sor").string())}));
    EXPECT_EQ(form->ActiveChild(), a);
}

TEST_F(WindowPickers, PastePickerPastesAndRemovesOtherWindowsTraces) {
    Start();
    TfrmChild* thermo = Open("t.sor");
    thermo->ThermoWindow = 1; // another kind: not offered
    TfrmChild* other = Open("other.sor");
    const std::string second = Sample("other1550.sor", 1550);
    // The unique_ptr frees the trace if loading fails. With release() the test gives up ownership
    // to the window.
    auto extra = std::make_unique<TRef>(TString(second.c_str()));
    ASSERT_EQ(extra->data->LoadFromFile(second.c_str()), 0);
    ASSERT_TRUE(other->AddRef(extra.release(), true));
    // Opened last and therefore active: this window receives the pasted traces, and its own trace
    // is not in the list.
    TfrmChild* owner = Open("owner.sor");
    ASSERT_EQ(form->ActiveChild(), owner);

    QStringList items;
    ui.dialogAnswers.push_back([&](QDialog& d) {
        auto& dialog = static_cast<TfrmWndPast&>(d);
        dialog.show();
        QListWidget* list = dialog.lbxWindows;
        for (int i = 0; i < list->count(); ++i)
            items << list->item(i)->text();
        // Ticking the indented trace pastes it (514/516 then 502).
        const QRect second = list->visualItemRect(list->item(1));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(second.left() + 10, second.center().y()));
        // The paste takes effect while the dialog is still open: the window had one trace and now
        // has two.
        EXPECT_EQ(owner->RefList.Count(), 2);
        // A space never ticks an item.
        list->setCurrentRow(0);
        QTest::keyClick(list, Qt::Key_Space);
        EXPECT_EQ(list->item(0)->checkState(), Qt::Unchecked);
        // Unticking removes the trace again (508, 503).
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(second.left() + 10, second.center().y()));
        EXPECT_EQ(owner->RefList.Count(), 1);
        QTest::keyClick(list, Qt::Key_Return);
        return dialog.result();
    });
    form->Action("actCmpWndPaste")->trigger();
    // Four traces are open, but only the two of other.sor's window are offered. The test stops on
    // another count because the items are indexed next.
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0], QString::fromStdString((root / "other.sor").string()));
    // A further trace of the same window is indented by five spaces under the first.
    EXPECT_EQ(items[1], "     " + QString::fromStdString((root / "other1550.sor").string()));
    EXPECT_EQ(ui.calls.back().text, "frmWndPast");
}

TEST_F(WindowPickers, RefusedPasteUnticksAndOneWindowListsNothing) {
    Start();
    TfrmChild* alone = Open("alone.sor");
    int count = -1;
    // The dialog does open with a single window: the count changes from -1 to 0.
    ui.dialogAnswers.push_back([&count](QDialog& d) {
        count = static_cast<TfrmWndPast&>(d).lbxWindows->count();
        return static_cast<int>(QDialog::Rejected);
    });
    form->Action("actCmpWndPaste")->trigger();
    EXPECT_EQ(count, 0);

    Open("source.sor");
    // Opening the second window made it active. The paste goes to the active window, so the first
    // is activated again through its MDI frame, which is the parent of the child widget.
    form->MdiArea->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(alone->parentWidget()));
    ASSERT_EQ(form->ActiveChild(), alone);
    // A full window cannot take another trace: the tick comes off again.
    const std::string filler = Sample("filler.sor");
    // The same file is added repeatedly until the list reports that it is full. The count check at
    // the end shows that the refused paste changed nothing.
    while (alone->RefList.CanAdd()) {
        auto ref = std::make_unique<TRef>(TString(filler.c_str()));
        ASSERT_EQ(ref->data->LoadFromFile(filler.c_str()), 0);
        ASSERT_TRUE(alone->AddRef(ref.release(), true));
    }
    // Starts as ticked, so the final check fails if the dialog is never run.
    Qt::CheckState after = Qt::Checked;
    ui.dialogAnswers.push_back([&after](QDialog& d) {
        auto& dialog = static_cast<TfrmWndPast&>(d);
        dialog.show();
        QListWidget* list = dialog.lbxWindows;
        const QRect first = list->visualItemRect(list->item(0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(first.left() + 10, first.center().y()));
        after = list->item(0)->checkState();
        return static_cast<int>(QDialog::Rejected);
    });
    form->Action("actCmpWndPaste")->trigger();
    EXPECT_EQ(after, Qt::Unchecked);
    EXPECT_EQ(alone->RefList.Count(), TRefList::kMaxCount);
}

// --- traces handed over by plug-ins ---

class PluginTrace : public MainFormTest {
protected:
    // The base class goes first because it prepares `root`. The plug-in is copied here, before a
    // test calls Start, so it is in place when the form starts.
    void SetUp() override {
        MainFormTest::SetUp();
        MakeFolders({"plugins"});
        fs::copy_file(FX_PLUGIN_TRACE_PATH, root / "plugins" / "files.so");
    }
    void RunPlugin() {
        // Guards the index below. A failed ASSERT leaves only this helper, and the calling test
        // goes on.
        ASSERT_EQ(form->Modules->ModuleUtil->PluginCount, 1);
        form->Modules->ModuleUtil->Plugins[0].MenuItem->trigger();
    }
};

TEST_F(PluginTrace, AHandedTraceOpensAsANewUnsavedTrace) {
    Start();
    // The trace has to lie at this path before the plug-in runs, since the program loads the
    // handed trace from there.
    fs::copy_file(Sample("device.sor"), root / "share" / "~tempsor.sor");
    RunPlugin();
    TfrmChild* child = form->ActiveChild();
    ASSERT_NE(child, nullptr);
    // The caption is the last part of the path the plug-in names, not the name of the temporary
    // file.
    EXPECT_EQ(child->Caption(), "fibre 07.sor");
    EXPECT_TRUE(child->Modified);
    TRef* ref = child->RefList.CurrentRef();
    EXPECT_TRUE(ref->IsNew);
    EXPECT_STREQ(ref->FileName.c_str(), "/instrument/traces/fibre 07.sor");
    // The temporary file is no recent file.
    for (const TString& recent : form->Prefs.RecentFile)
        EXPECT_EQ(std::string(recent.c_str()).find("~tempsor"), std::string::npos);
    // Save asks for a name.
    ui.dialogAnswers.push_back(dialog_answers::Cancel());
    // The trace already holds a file name, but as a new trace it must still open a dialog on
    // saving, which the queued answer cancels.
    form->Action("actFileSave")->trigger();
    ASSERT_FALSE(ui.calls.empty());
    EXPECT_EQ(ui.calls.back().kind, "dialog");
}

TEST_F(PluginTrace, AFailedLoadLeavesTheOtherWindowsAlone) {
    Start();
    TfrmChild* before = Open("before.sor");
    WriteFile(root / "share" / "~tempsor.sor", "not a trace");
    // Answers the message box that the failed load is expected to show.
    ui.messageAnswers.push_back(IDOK);
    RunPlugin();
    // The window opened earlier is still the only one, and the checks below make sure that the
    // caption and the flags of a handed trace did not land on it.
    EXPECT_EQ(form->ChildCount(), 1);
    EXPECT_EQ(before->Caption(), "before.sor");
    EXPECT_FALSE(before->Modified);
    EXPECT_FALSE(before->RefList.CurrentRef()->IsNew);

    // A link in place of the file is not followed.
    fs::remove(root / "share" / "~tempsor.sor");
    // The link leads to a valid trace, so following it would open a second window.
    fs::create_symlink(Sample("target.sor"), root / "share" / "~tempsor.sor");
    RunPlugin();
    EXPECT_EQ(form->ChildCount(), 1);
}

TEST_F(PluginTrace, OnlyTheOpenRequestWithASoundNameIsTaken) {
    Start();
    // A valid trace is in place for every case, so a refusal can only come from the request
    // itself.
    fs::copy_file(Sample("device.sor"), root / "share" / "~tempsor.sor");
    char good[] = "fibre.sor";
    char control[] = "bad\nname.sor";
    std::string huge(5000, 'a');
    // Only request 5 with value 55 and a usable name is answered with 1. The others each break one
    // condition: the request, the value, a null name, a line break in the name, and a name of 5000
    // characters.
    struct Case {
        int32_t request, value;
        char* name;
        int answer;
    } cases[] = {{4, 55, good, 0}, {5, 54, good, 0}, {5, 55, nullptr, 0}, {5, 55, control, 0}, {5, 55, huge.data(), 0},
                 {5, 55, good, 1}};
    // Called as a plug-in calls the host.
    const TPluginHostContext& host = form->Modules->ModuleUtil->Context;
    for (Case& c : cases) {
        // The callback gets pointers to these, so each call works on fresh copies and the table
        // stays as written.
        int32_t value = c.value;
        char* name = c.name;
        EXPECT_EQ(host.CallbackCode(host.CallbackObject, c.request, &value, &name), c.answer)
            << c.request << " " << c.value;
    }
    // Five refused calls open nothing and the accepted one opens a single window.
    EXPECT_EQ(form->ChildCount(), 1);
}

} // namespace
