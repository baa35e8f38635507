// The trace file service: loading with filter and analysis, verified saves, multi-wavelength names,
// autonumbering and the save dialog's extension rule.
#include "analysis/autoan/autoan_api.h"
#include "common/base/tests/program_root_test.h"
#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "desktop/files/module_files.h"
#include "desktop/tracelist/reflist.h"

#include "desktop/filedlg/filedlg.h"
#include "desktop/filedlg/saveasex.h"
#include "desktop/filedlg/tests/dialog_answers.h"
#include "desktop/shell/preferences.h"
#include <QPushButton>
#include "platform/ui/services.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The service with its processing steps observed instead of run.
class TRecordingFiles : public TModuleFiles {
public:
    // Modes in call order, so an empty list means the load never reached the filter step, and one
    // entry means it filtered once.
    std::vector<int> filterModes;
    int analyses = 0;
    bool filterThrows = false;
    std::vector<std::pair<std::string, std::string>> errors; // text, caption

protected:
    void RunStoredFilter(TSorData*, int mode) override {
        // Recorded before the throw, so a filter call that fails is still counted.
        filterModes.push_back(mode);
        if (filterThrows)
            throw std::runtime_error("filter");
    }
    int RunAnalysis(TAutoData& request) override {
        // The service must fill in the trace of the request before it asks for the analysis.
        EXPECT_NE(request.trace, nullptr);
        ++analyses;
        return 1;
    }
    // Errors land here and not in the scripted boxes of `ui`, so a test can tell a reported
    // failure from a question put to the user. The list only grows: a test counts on from the
    // earlier entries or clears them.
    void ShowError(const char* text, const char* caption) override { errors.emplace_back(text, caption); }
};

// Runs the file service against a private program root with scripted dialogs. Errors are read from
// `files.errors`; questions and choosers are answered from and recorded in `ui`.
class ModuleFilesTest : public ProgramRootTest {
protected:
    TRecordingFiles files;
    TScriptedUiServices ui;
    // Held by pointer because it has to start after the base class's set-up and end before its
    // tear-down. It is declared after `ui`, which it refers to, so it would also be destroyed
    // first.
    std::unique_ptr<TUiServicesScope> scope;

    void SetUp() override {
        ProgramRootTest::SetUp();
        // A fatal assertion in the base set-up only returns from that function. This check stops
        // the set-up here, so nothing goes on without a usable program root.
        ASSERT_FALSE(HasFatalFailure());
        scope = std::make_unique<TUiServicesScope>(ui);
        TRefList::ResetColors();
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp: the scripted services go while the program root
        // still exists.
        scope.reset();
        ProgramRootTest::TearDown();
    }

    // A generated trace written by the simulator's own encoder.
    std::string WriteTrace(const std::string& name, bool withEvents, bool filtered = false,
                           const char* type = "RL", int16_t nw = 1310) {
        sim::fibre::SorOptions options;
        options.keyEvents = withEvents;
        auto data = sim::fibre::MakeSorData(sim::fibre::PatchCordScenario().Generate(7), options);
        // Flag, type and wavelength are set before the file is written, so a later load takes them
        // from the file and not from memory shared with the test.
        data->ozmParams->SetFiltered(filtered);
        data->ozmParams->TYP = type;
        data->genParams->NW = nw;
        const std::string path = (root / name).string();
        // EXPECT and not ASSERT, because a function that returns a value cannot use the fatal
        // form. After a failed write the path is still returned and the caller's load fails too.
        EXPECT_EQ(sim::fibre::SaveSorFile(*data, path.c_str()), 0);
        return path;
    }

    // The caller owns the reference and fills it with ReadSorFile or LoadFile. Tests that build a
    // list pass it on with release().
    static std::unique_ptr<TRef> RefOf(const std::string& path) {
        return std::make_unique<TRef>(TString(path.c_str()));
    }
};

// Two separate decisions are checked: the filtered flag and the type choose the filter mode, and
// missing events alone ask for the analysis. For example, a flagged "TC" trace with events gives
// the modes {6} and no analysis, while an unflagged "RL" trace without events gives no mode and
// one analysis.
TEST_F(ModuleFilesTest, LoadFiltersByTypeAndAnalysesOnlyTracesWithoutEvents) {
    struct Case {
        bool events, filtered;
        const char* type;
        std::vector<int> modes;
        int analyses;
    } cases[] = {
        {true, false, "TC", {}, 0},    // flag clear: no filter whatever the type
        {false, false, "RL", {}, 1},   // no events: analysed
        {true, true, "TC", {6}, 0},    // temperature trace: mode 6
        {true, true, "RL TC", {5}, 0}, // "RL" wins over "TC"
        {true, true, "AS", {5}, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Takes the number before the increment below, so a failure in case 3 is labelled 3 and
        // its file is t3.sor.
        SCOPED_TRACE(n);
        // A new service for each case, since the recorded modes and counts add up over the life of
        // one object.
        TRecordingFiles f;
        auto ref = RefOf(WriteTrace("t" + std::to_string(n++) + ".sor", c.events, c.filtered, c.type));
        ASSERT_EQ(f.LoadFile(ref.get()), 1);
        EXPECT_EQ(f.filterModes, c.modes);
        EXPECT_EQ(f.analyses, c.analyses);
        EXPECT_TRUE(f.errors.empty());
    }
}

TEST_F(ModuleFilesTest, LoadFailuresAreReportedAndAFilterErrorDoesNotStopTheLoad) {
    auto missing = RefOf((root / "missing.sor").string());
    EXPECT_EQ(files.LoadFile(missing.get()), 0);
    ASSERT_EQ(files.errors.size(), 1u);
    EXPECT_EQ(files.errors[0].first, "Error reading file.\ncannot open the file");
    EXPECT_EQ(files.errors[0].second, (root / "missing.sor").string());

    const std::string garbage = (root / "garbage.sor").string();
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // load opens the file.
    std::ofstream(garbage) << "not a trace at all";
    auto bad = RefOf(garbage);
    EXPECT_EQ(files.LoadFile(bad.get()), 0);
    // Two, because the error of the missing file is still in the list.
    ASSERT_EQ(files.errors.size(), 2u);
    EXPECT_EQ(files.errors[1].first, "Error reading file.\nnot a trace file (no SOR map block)");

    files.errors.clear();
    files.filterThrows = true;
    // Both flags matter: without the filtered flag the throwing filter would not be reached, and
    // with events present no analysis is asked for.
    auto ref = RefOf(WriteTrace("f.sor", true, true));
    // LoadFile catches the exception itself: the load still counts as done, and the failure shows
    // up only as an error text.
    EXPECT_EQ(files.LoadFile(ref.get()), 1);
    ASSERT_EQ(files.errors.size(), 1u);
    EXPECT_EQ(files.errors[0].first, "Filter applying error.");
}

// The ending is compared without regard to case, so "trace.SOR" stays as it is. Another ending is
// kept and added to, not replaced: "x.txt" becomes "x.txt.sor".
TEST_F(ModuleFilesTest, SaveRefNamesCreatesFoldersAndVerifies) {
    const std::string source = WriteTrace("src.sor", true);
    struct Case {
        std::string name, written;
    } cases[] = {
        {"trace.SOR", "trace.SOR"}, // already a SOR name: the user's file is updated
        {"trace", "trace.sor"},
        {"new/deeper/x.sor", "new/deeper/x.sor"},
        {"x.txt", "x.txt.sor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ref = RefOf(source);
        ASSERT_EQ(files.ReadSorFile(ref.get()), 1);
        // Renamed only after reading, so the data comes from the source file and the save goes to
        // the new path.
        ref->FileName = (root / c.name).c_str();
        ASSERT_EQ(files.SaveRef(ref.get()), 1);
        // SaveRef writes the name it really used back into the reference, so "trace" reads
        // "trace.sor" afterwards.
        EXPECT_EQ(std::string(ref->FileName.c_str()), (root / c.written).string());
        TSorData back;
        EXPECT_EQ(back.LoadFromFile((root / c.written).c_str()), 0);
    }
    EXPECT_TRUE(files.errors.empty());
    // No temporary file is left behind.
    for (const auto& e : fs::recursive_directory_iterator(root))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(ModuleFilesTest, AFailedSaveIsReportedWithThePathAndLeavesTheTargetAlone) {
    auto ref = RefOf(WriteTrace("src.sor", true));
    ASSERT_EQ(files.ReadSorFile(ref.get()), 1);
    // A folder where the file should go: the rename cannot replace it.
    fs::create_directories(root / "busy.sor" / "keep");
    ref->FileName = (root / "busy.sor").c_str();
    EXPECT_EQ(files.SaveRef(ref.get()), 0);
    ASSERT_EQ(files.errors.size(), 1u);
    // Only parts of the message are compared, because it also carries the path.
    EXPECT_NE(files.errors[0].first.find("Error writing file."), std::string::npos);
    EXPECT_NE(files.errors[0].first.find((root / "busy.sor").string()), std::string::npos);
    EXPECT_TRUE(fs::is_directory(root / "busy.sor" / "keep"));

    // A path under a plain file cannot be created at all.
    std::ofstream(root / "plain") << "x";
    // `ref` keeps this impossible name and serves below as the failing entry of the list.
    ref->FileName = (root / "plain" / "x.sor").c_str();
    EXPECT_EQ(files.SaveRef(ref.get()), 0);

    // A list with one failing trace fails as a whole; the good one is still written.
    TRefList list;
    auto good = RefOf(WriteTrace("good.sor", true));
    ASSERT_EQ(files.ReadSorFile(good.get()), 1);
    good->IsNew = 1;
    // A plain pointer is kept because release() empties `good`, and the trace is looked at again
    // after the save.
    TRef* goodRef = good.get();
    list.Add(good.release());
    list.Add(ref.release());
    EXPECT_EQ(files.SaveList(&list, true), 0);
    // The cleared flag shows that this entry was saved, although the call as a whole returned 0.
    EXPECT_EQ(goodRef->IsNew, 0);
}

// The ending is taken off the given name before the wavelength is added: "route.sor" at 1310
// becomes "route_1310.sor". The folder "m" does not exist beforehand, so the save has to create
// it.
TEST_F(ModuleFilesTest, SaveListAsNamesEachWavelengthAndLinksTheSiblings) {
    TRefList list;
    const std::string base = (root / "m" / "route").string();
    for (int16_t nw : {1310, 1550}) {
        auto ref = RefOf(WriteTrace("w" + std::to_string(nw) + ".sor", true, false, "RL", nw));
        ASSERT_EQ(files.ReadSorFile(ref.get()), 1);
        ref->IsNew = 1;
        list.Add(ref.release());
    }
    // Makes the two revisions differ, so their being equal after the save shows that the save
    // brought them into line.
    list.Get(1)->data->revision = 100;
    ASSERT_EQ(files.SaveListAs(&list, TString((base + ".sor").c_str()), 1), 1);
    EXPECT_EQ(std::string(list.Get(0)->FileName.c_str()), base + "_1310.sor");
    EXPECT_EQ(std::string(list.Get(1)->FileName.c_str()), base + "_1550.sor");
    EXPECT_EQ(list.Get(1)->data->revision, list.Get(0)->data->revision);
    for (int i = 0; i < 2; ++i) {
        TSorData back;
        ASSERT_EQ(back.LoadFromFile(list.Get(i)->FileName.c_str()), 0);
        // A file lists its siblings but not itself, so with two traces each holds one name, that
        // of the other.
        ASSERT_EQ(back.ozmParams->WLNames.size(), 1u);
        EXPECT_EQ(std::string(back.ozmParams->WLNames[0].c_str()),
                  base + (i == 0 ? "_1550.sor" : "_1310.sor"));
        EXPECT_EQ(list.Get(i)->IsNew, 0);
    }
}

TEST_F(ModuleFilesTest, SaveListAsNameOnlyModeTemperatureTraceAndEmptyBase) {
    TRefList list;
    auto a = RefOf(WriteTrace("a.sor", true, false, "RL", 1550));
    auto t = RefOf(WriteTrace("t.sor", true, false, "TC", 1625));
    ASSERT_EQ(files.ReadSorFile(a.get()), 1);
    ASSERT_EQ(files.ReadSorFile(t.get()), 1);
    list.Add(a.release());
    list.Add(t.release());
    const std::string base = (root / "x").string();
    ASSERT_EQ(files.SaveListAs(&list, TString((base + ".sor").c_str()), 2), 1);
    EXPECT_EQ(std::string(list.Get(1)->FileName.c_str()), base); // no suffix for a temperature trace
    EXPECT_EQ(std::string(list.Get(0)->data->ozmParams->WLNames[0].c_str()), base + "_1625.sor");
    EXPECT_FALSE(fs::exists(base + "_1550.sor")); // named, not written

    list.Get(0)->FileName = "first.sor";
    list.Get(1)->FileName = "second.sor";
    // With an empty base the traces keep the names they have, and the links are built from those
    // names.
    ASSERT_EQ(files.SaveListAs(&list, TString(""), 2), 1);
    EXPECT_EQ(std::string(list.Get(0)->data->ozmParams->WLNames[0].c_str()), "second.sor");
    EXPECT_EQ(std::string(list.Get(1)->data->ozmParams->WLNames[0].c_str()), "first.sor");
}

// The number is the run of digits after the last underscore of the file name; it goes up by one
// and is padded to two digits. "route_07" gives "route_08"; "route_1a" has no pure number and gets
// "_01" added. Underscores in folder names do not count. The long run of nines comes out as a
// shorter number, so the digits are bounded before the addition.
TEST_F(ModuleFilesTest, NumberedNamesAndWavelengthSuffixes) {
    const std::pair<const char*, const char*> cases[] = {
        {"route_07.sor", "route_08.sor"},
        {"route_99.sor", "route_100.sor"},
        {"route.sor", "route_01.sor"},
        {"route_1a.sor", "route_1a_01.sor"},
        {"route_.sor", "route_01.sor"},
        {"/d/a_b/r_3", "/d/a_b/r_04"},
        {"r_99999999999999999999999.sor", "r_1000000000000000.sor"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(TModuleFiles::MakeNextNumberedName(in), out) << in;

    TString name("keep.sor");
    // Forgets any name left by a save dialog, so the calls below start from `name` alone. They
    // form a sequence on that one name: 1 and -1 report 0, 0 moves on to "keep_01.sor", and -2
    // brings "keep.sor" back.
    files.SaveDialogFileName.clear();
    EXPECT_EQ(files.NextFileName(name, 1), 0);
    EXPECT_EQ(std::string(name.c_str()), "keep.sor");
    EXPECT_EQ(files.NextFileName(name, -1), 0);
    EXPECT_EQ(files.NextFileName(name, 0), 1);
    EXPECT_EQ(std::string(name.c_str()), "keep_01.sor");
    EXPECT_EQ(files.NextFileName(name, -2), 0);
    EXPECT_EQ(std::string(name.c_str()), "keep.sor");

    TString w("C:\\m\\route_1550.sor");
    files.StripWavelengthSuffix(w, 0);
    EXPECT_EQ(std::string(w.c_str()), "C:\\m\\route.sor");
}

TEST_F(ModuleFilesTest, SaveDialogAppendsTheChosenTypesExtensionAndKeepsTheWorkFolder) {
    TFileSaveDlgAllWinOS dialog(nullptr);
    // Types count from 1 in the order they are added: 1 is ".sor", 2 is ".txt". SaveDialogExecute
    // returns that number, which leaves 0 free to mean that no name was chosen.
    dialog.AddFilter(".sor", "Standard OTDR Records (.SOR)");
    dialog.AddFilter(".txt", "Text file (.TXT)");
    // The service uses this local dialog in the later calls, so the dialog must outlive them.
    files.SetOpenDialog(nullptr, &dialog);
    struct Case {
        int type;
        std::string typed, result;
    } cases[] = {
        {2, "route", "route.txt"}, {2, "Route.TXT", "Route.TXT"}, {1, "a.sor", "a.sor"},
        {1, "r", "r.sor"},         {1, "R.SOR", "R.SOR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // The answer must be queued before the call, because SaveDialogExecute returns only once
        // the dialog has been answered.
        ui.dialogAnswers.push_back(dialog_answers::ChooseFile((root / c.typed).string(), c.type));
        TString name("old.sor");
        EXPECT_EQ(files.SaveDialogExecute(name, false, false), c.type);
        EXPECT_EQ(std::string(name.c_str()), (root / c.result).string());
        EXPECT_EQ(files.SaveDialogFileName, (root / c.result).string());
    }

    // A name without a folder starts in the work folder; a file chosen elsewhere moves it there, in the
    // settings file and in the program's own preferences.
    fs::create_directories(root / "work");
    fs::create_directories(root / "elsewhere");
    WriteFile(root / "etc_gui" / "ref_user.ini", "[preferences]\nWorkDir=" + (root / "work").string() + "\n");
    TRefPreferences live;
    files.LivePreferences = &live;
    std::string startFolder;
    // The starting folder can be seen only while the dialog is open, so the answer notes it first
    // and then lets the usual helper choose the file.
    ui.dialogAnswers.push_back([&](QDialog& d) {
        startFolder = static_cast<QFileDialog&>(d).directory().absolutePath().toStdString();
        return dialog_answers::ChooseFile((root / "elsewhere" / "t").string())(d);
    });
    TString name("plain.sor");
    ASSERT_NE(files.SaveDialogExecute(name, false, false), 0);
    EXPECT_EQ(startFolder, (root / "work").string());
    // A second object loaded from the settings file shows that the new folder reached the disk,
    // apart from the change in `live`.
    TRefPreferences stored;
    stored.Load();
    EXPECT_EQ(std::string(stored.WorkDir.c_str()), (root / "elsewhere").string());
    EXPECT_EQ(std::string(live.WorkDir.c_str()), (root / "elsewhere").string());

    // Cancelled: nothing changes.
    ui.dialogAnswers.push_back(dialog_answers::Cancel());
    name = "old.sor";
    EXPECT_EQ(files.SaveDialogExecute(name, false, false), 0);
    EXPECT_EQ(std::string(name.c_str()), "old.sor");
    // Without a save dialog there is nothing to ask.
    const size_t calls = ui.calls.size();
    files.SetOpenDialog(nullptr, nullptr);
    EXPECT_EQ(files.SaveDialogExecute(name, false, false), 0);
    EXPECT_EQ(ui.calls.size(), calls);
}

TEST_F(ModuleFilesTest, ExtendedSaveAsWhenItsSetupShowsRows) {
    TFileSaveDlgAllWinOS dialog(nullptr);
    dialog.AddFilter(".sor", "Standard OTDR Records (.SOR)");
    files.SetOpenDialog(nullptr, &dialog);
    files.SettingsFolder = (root / "etc_gui").string().append("/").c_str();
    // A setup that cannot be read: the ordinary dialog serves.
    files.SetSaveAsExSetup("missing.ini");
    // No visible rows is what sends the save below to the ordinary dialog, although its second
    // argument asks for the extended one.
    EXPECT_EQ(files.SaveAsExDialog()->VisibleCount, 0);
    ui.dialogAnswers.push_back(dialog_answers::ChooseFile((root / "plain").string()));
    TString name("old.sor");
    EXPECT_EQ(files.SaveDialogExecute(name, true, false), 1);
    EXPECT_EQ(std::string(name.c_str()), (root / "plain.sor").string());
    // The recorded name of the dialog tells which of the two was opened.
    EXPECT_EQ(ui.calls.back().text, "TSaveDialog");

    // The setup file must exist before its name is set and the dialog is fetched, or the ordinary
    // dialog would serve again.
    WriteFile(root / "etc_gui" / "saveas.ini", "[global]\nCount=1\n[1]\nDescription=Fibre\n");
    files.SetSaveAsExSetup("saveas.ini");
    TfrmSaveAsEx* extended = files.SaveAsExDialog();
    EXPECT_EQ(extended->DefaultExt, ".sor");
    extended->Folder = root.string();
    // Clicks the real OK button, so the dialog's own handler composes the file name and sets the
    // result that is returned here.
    ui.dialogAnswers.push_back([extended](QDialog&) {
        extended->btnOk->click();
        return extended->result();
    });
    EXPECT_EQ(files.SaveDialogExecute(name, true, true), 1);
    EXPECT_EQ(ui.calls.back().text, "frmSaveAsEx");
    EXPECT_EQ(std::string(name.c_str()), (root / "x.sor").string());
    ui.dialogAnswers.push_back(dialog_answers::Cancel());
    EXPECT_EQ(files.SaveDialogExecute(name, true, true), 0);
}

} // namespace

// One file in two windows: a save over what the other window wrote since this one read the file asks
// first; No leaves the other window's file, Yes writes. A file written by this trace's own save is no
// change.
TEST_F(ModuleFilesTest, ASaveOverAFileChangedSinceItWasReadAsksFirst) {
    const std::string path = WriteTrace("shared.sor", true);
    // Both references read the same file state; each then has its own idea of what is on disk.
    auto first = RefOf(path), second = RefOf(path);
    ASSERT_EQ(files.ReadSorFile(first.get()), 1);
    ASSERT_EQ(files.ReadSorFile(second.get()), 1);
    // Makes the two versions tell apart: 1550 in the file means the second trace wrote it last,
    // 1310 the first.
    second->data->genParams->NW = 1550;
    ASSERT_EQ(files.SaveRef(second.get()), 1);
    EXPECT_TRUE(ui.Messages().empty());
    // A save has to renew what the trace remembers of the file, or this second save would ask
    // about its own writing.
    ASSERT_EQ(files.SaveRef(second.get()), 1); // its own file, as it wrote it
    EXPECT_TRUE(ui.Messages().empty());

    const std::string written = ReadFile(path);
    ui.messageAnswers = {IDNO};
    // Answering No gives the same 0 as a failed save, but the error list stays empty, since the
    // user chose it.
    EXPECT_EQ(files.SaveRef(first.get()), 0);
    ASSERT_EQ(ui.Messages().size(), 1u);
    EXPECT_NE(ui.Messages()[0].text.find("has changed on disk"), std::string::npos) << ui.Messages()[0].text;
    EXPECT_NE(ui.Messages()[0].text.find(path), std::string::npos);
    EXPECT_EQ(ReadFile(path), written);
    EXPECT_TRUE(files.errors.empty());

    ui.messageAnswers = {IDYES};
    EXPECT_EQ(files.SaveRef(first.get()), 1);
    TSorData back;
    ASSERT_EQ(back.LoadFromFile(path.c_str()), 0);
    EXPECT_EQ(back.genParams->NW, 1310);
}

// A save killed half way leaves its temporary files beside the target; the next start removes those of
// programs that are gone, and nothing else: not the target, not another name, not the files of a save
// still under way in a running program.
// Records of the earlier form name a temporary by its name and folder alone, as a user's file of that name
// would read: the start drops the records of processes that are gone and keeps every file they name.
TEST_F(ModuleFilesTest, RecordsOfTheEarlierFormAreDroppedAndWhatTheyNameStays) {
    // A child that ends at once supplies the number of a process that is surely gone. It leaves
    // through _exit, so it neither runs the test program's exit handlers nor writes out its
    // buffered output a second time. The wait below is needed too: until it is collected, an ended
    // child still counts as an existing process.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    // The parent process is running during the test and is not this process itself, so it stands
    // for another program in the middle of a save.
    const pid_t running = ::getppid();
    fs::create_directories(root / "share");
    fs::create_directories(root / "data");
    // Leaves what an interrupted save of `target` would: the record, the temporary and a second
    // temporary made from its name. For process 123 and "route.sor" these are "~saving-123.lst",
    // "route.sor.~123.tmp" and "route.sor.~123.tmp.tmp-123-3". The record holds the path of the
    // temporary, then the device and inode of its folder.
    auto leave = [&](pid_t pid, const std::string& target) {
        const std::string number = std::to_string(pid);
        const fs::path temp = root / "data" / (target + ".~" + number + ".tmp");
        struct stat st {};
        ::stat((root / "data").c_str(), &st);
        std::ofstream(root / "share" / ("~saving-" + number + ".lst"))
            << temp.string() << "\n"
            << st.st_dev << " " << st.st_ino << "\n";
        std::ofstream(temp) << "half";
        std::ofstream(temp.string() + ".tmp-" + number + "-3") << "half";
        return temp;
    };
    std::ofstream(root / "data" / "route.sor") << "whole";
    const fs::path deadTemp = leave(gone, "route.sor");
    const fs::path liveTemp = leave(running, "other.sor");
    std::ofstream(deadTemp.string() + ".tmp-" + std::to_string(gone) + "-x") << "not one of its names";

    // The result is 0 although one record is dropped, so records are not part of the count.
    EXPECT_EQ(files.RemoveLeftoverSaves(), 0);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(root / "data"))
        left.push_back(e.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    const std::string g = std::to_string(gone), r = std::to_string(running);
    EXPECT_EQ(left, (std::vector<std::string>{"other.sor.~" + r + ".tmp",
                                              "other.sor.~" + r + ".tmp.tmp-" + r + "-3", "route.sor",
                                              "route.sor.~" + g + ".tmp", "route.sor.~" + g + ".tmp.tmp-" + g + "-3",
                                              "route.sor.~" + g + ".tmp.tmp-" + g + "-x"}));
    // The two records differ only in whether their process is alive, and that alone decides which
    // one goes.
    EXPECT_FALSE(fs::exists(root / "share" / ("~saving-" + g + ".lst")));
    EXPECT_TRUE(fs::exists(root / "share" / ("~saving-" + r + ".lst")));
    EXPECT_TRUE(fs::exists(liveTemp));
    EXPECT_EQ(ReadFile(root / "data" / "route.sor"), "whole");
}
