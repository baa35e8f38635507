// lumetra_T as a user meets it, tenth round: a trace without events opens analysed as the command-line
// tool analyses it, the start keeps a file put where a killed save's temporary was, a batch list holds
// what it may and says what it left, and the smaller ones (a wavelength stored in whole nanometres, a
// name turned into a link, a backscatter coefficient the file does not store).
#include "desktop/app/tests/user_tenth_round_fixture.h"

#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "desktop/batch/batch.h"
#include "desktop/batch/batch_form.h"
#include "platform/core/replace_file.h"

#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace tenth_round_open {

fs::path Corpus(const char* file) {
    return fs::path(LUMETRA_CORPUS_DIR) / file;
}

void Put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The standard output of a command run without a shell's help for its words (they are quoted).
std::string Output(const std::string& command) {
    std::string out;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// `sortool events --csv` of a file, its file column left out: the table a file stores, row by row.
std::vector<std::string> StoredTable(const fs::path& file) {
    std::vector<std::string> rows;
    std::stringstream lines(Output(std::string(SORTOOL_PATH) + " events --csv '" + file.string() + "'"));
    for (std::string line; std::getline(lines, line);)
        if (const size_t comma = line.find(','); comma != std::string::npos && !line.starts_with("file,"))
            rows.push_back(line.substr(comma + 1));
    return rows;
}

std::string IdentityOf(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return std::to_string(static_cast<unsigned long long>(st.st_dev)) + " " +
           std::to_string(static_cast<unsigned long long>(st.st_ino));
}

// A save of this program killed before its rename: a process of its own writes the temporary of `target`,
// recording it as the program does, and dies. The temporary's path.
fs::path KilledWhileSaving(const fs::path& share, const fs::path& target) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        plat::KeepTemporaryRecords(share.string());
        auto* file = new plat::TFileReplacement(target.string());
        file->Write("half a document", 15);
        ::raise(SIGKILL);
        ::_exit(1);
    }
    ::waitpid(pid, nullptr, 0);
    for (const auto& e : fs::directory_iterator(target.parent_path()))
        if (e.path().filename().string().starts_with("~" + target.filename().string() + "."))
            return e.path();
    return {};
}

// The record in share/ that names `temp`.
fs::path RecordOf(const fs::path& share, const fs::path& temp) {
    for (const auto& e : fs::directory_iterator(share)) {
        std::ifstream in(e.path());
        std::string first;
        std::getline(in, first);
        if (e.path().filename().string().starts_with("~writing-") && first == temp.string())
            return e.path();
    }
    return {};
}

} // namespace tenth_round_open

// Traces of three makers that store no events open with the table `sortool analyse` writes, not their first
// and last event alone; Ctrl+S stores that table.
TEST_F(UserTenthRound, ATraceWithoutEventsOpensAnalysedAsSortoolAnalysesIt) {
    using namespace tenth_round_open;
    const char* files[] = {
        "SvPribor/otdr_ml-PON_4.sor",
        "SvyazServis-TOPAZ/otdr_ml-1310_20ns.sor",
        "FiberCloud/otdrparser-otdr7.sor",
    };
    MakeFolders({"lib"});
    fs::copy_file(AUTOAN_MODULE_PATH, root / "lib" / "autoan.so");
    Put(root / "etc_gui" / "lumetra.ini", "[modules]\nauto=autoan.dll\n");
    Start();
    Show();
    for (const char* file : files) {
        if (!fs::exists(Corpus(file)))
            GTEST_SKIP() << "corpus file " << Corpus(file) << " is absent";
        SCOPED_TRACE(file);
        const fs::path folder = root / "traces" / fs::path(file).parent_path();
        fs::create_directories(folder);
        fs::copy_file(Corpus(file), folder / "trace.sor");
        fs::permissions(folder / "trace.sor", fs::perms::owner_read | fs::perms::owner_write);
        ASSERT_TRUE(StoredTable(folder / "trace.sor").empty()) << "the file stores events";
        // The tool runs in this root: its analysis module is the program's.
        Output(std::string(SORTOOL_PATH) + " analyse '" + (folder / "trace.sor").string() + "' '" +
               (folder / "analysed.sor").string() + "'");
        const std::vector<std::string> expected = StoredTable(folder / "analysed.sor");
        ASSERT_GT(expected.size(), 2u) << "sortool analyse found the events between the start and the end";

        TfrmChild* child = form->OpenTraceFile((folder / "trace.sor").string().c_str());
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(Rows().size(), expected.size());
        child->Modified = true;
        // A file of the first SOR version is kept in its version, as the save asks.
        const bool firstVersion = Read(folder / "trace.sor").rfind("Map", 0) != 0;
        if (firstVersion)
            ui.messageAnswers.push_back(IDNO);
        const size_t asked = ui.Messages().size();
        CtrlS();
        EXPECT_EQ(ui.Messages().size(), asked + (firstVersion ? 1 : 0));
        EXPECT_FALSE(child->Modified);
        EXPECT_EQ(StoredTable(folder / "trace.sor"), expected);
        child->close();
        QCoreApplication::processEvents();
    }
}

// Killed before the rename of a Save As, the temporary deleted by the user and a file of their own put under
// its name, the system giving it the temporary's inode: the start keeps it. Records naming files elsewhere in
// the writers' forms of name, with their real numbers but not what the writer left in them, remove nothing.
// A killed save's temporary left as it was goes, and the log names it.
TEST_F(UserTenthRound, TheStartKeepsAFilePutWhereAKilledSavesTemporaryWas) {
    using namespace tenth_round_open;
    const fs::path share = root / "share", docs = root / "docs", elsewhere = root / "elsewhere";
    fs::create_directories(share);
    Put(docs / "route.sor", "the user's route");
    Put(docs / "notes.sor", "the user's notes");
    const fs::path replaced = KilledWhileSaving(share, docs / "route.sor");
    const fs::path left = KilledWhileSaving(share, docs / "notes.sor");
    ASSERT_FALSE(replaced.empty());
    ASSERT_FALSE(left.empty());
    const fs::path record = RecordOf(share, replaced);
    ASSERT_FALSE(record.empty());
    fs::remove(replaced);
    Put(replaced, "the user's own file");
    // The system hands the new file the inode the temporary had: its numbers are the record's.
    {
        std::ifstream in(record);
        std::string path, folder, identity, state;
        std::getline(in, path);
        std::getline(in, folder);
        std::getline(in, identity);
        std::getline(in, state);
        in.close();
        ASSERT_FALSE(state.empty()) << "the record says what the temporary holds";
        Put(record, path + "\n" + folder + "\n" + IdentityOf(replaced) + "\n" + state + "\n");
    }
    // Files of the user elsewhere named as the writers name their temporaries, and records of a writer that
    // is gone naming them with their real numbers.
    const std::vector<fs::path> lookalikes = {elsewhere / "~report.pdf.Abc123", elsewhere / "route.sor.tmp-999999-0"};
    int n = 0;
    for (const fs::path& f : lookalikes) {
        Put(f, "the user's " + f.filename().string());
        const std::string head = f.string() + "\n" + IdentityOf(elsewhere) + "\n" + IdentityOf(f) + "\n";
        Put(share / ("~writing-999999-" + std::to_string(n++) + ".lst"), head);
        Put(share / ("~writing-999999-" + std::to_string(n++) + ".lst"), head + "15 1.0 1.0\n");
    }

    Start();
    EXPECT_EQ(Read(replaced), "the user's own file");
    EXPECT_FALSE(fs::exists(left)) << left;
    for (const fs::path& f : lookalikes)
        EXPECT_EQ(Read(f), "the user's " + f.filename().string());
    EXPECT_EQ(Read(docs / "route.sor"), "the user's route");
    EXPECT_EQ(Read(docs / "notes.sor"), "the user's notes");
    for (const auto& e : fs::directory_iterator(share))
        EXPECT_FALSE(e.path().filename().string().starts_with("~writing-")) << e.path();
    form.reset();
    const std::string log = Read(share / "lumetra.log");
    EXPECT_NE(log.find(left.string()), std::string::npos) << log;
    EXPECT_EQ(log.find(replaced.string()), std::string::npos) << log;
}

// A list of 3,000 entries of one readable trace with 26,997 field keys asking for 10^8 fields a trace: it
// loads a bounded list at once, calls no readable trace unreadable, and says what it left out.
TEST_F(UserTenthRound, ABatchListOfThirtyThousandKeysIsBoundedAndSaysSo) {
    using namespace tenth_round_open;
    MakeFolders({"lib"});
    fs::copy_file(AUTOAN_MODULE_PATH, root / "lib" / "autoan.so");
    Put(root / "etc_gui" / "lumetra.ini", "[modules]\nauto=autoan.dll\n");
    Sample("lists/trace.sor");
    std::string list = "[MAIN]\nCount=3000\nAddFieldCount=100000000\n";
    for (int i = 0; i < 3000; ++i)
        list += std::to_string(i) + "=trace.sor\n";
    int fields = 0;
    for (int i = 0; i < 3000 && fields < 26997; ++i)
        for (int j = 0; j < 9 && fields < 26997; ++j, ++fields)
            list += std::to_string(i) + "_" + std::to_string(j) + "=field " + std::to_string(j) + "\n";
    Put(root / "lists" / "many.rfl", list);
    Start();
    ui.dialogAnswers.push_back([&](QDialog& d) {
        auto& dialog = static_cast<TfrmBatch&>(d);
        ui.fileAnswers.push_back(std::vector<std::string>{(root / "lists" / "many.rfl").string()});
        QTest::mouseClick(dialog.btnOpen, Qt::LeftButton);
        QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
        return dialog.result();
    });
    form->Action("actBatchFormShow")->trigger();

    TBatchDataList& batch = *form->BatchList;
    ASSERT_EQ(batch.Count(), TBatchDataList::kMaxListEntries);
    const int events = batch.Get(0)->Ref->data->keyEvents->events.count;
    EXPECT_GE(events, 2) << "every entry analysed";
    for (int i = 0; i < batch.Count(); ++i) {
        ASSERT_EQ(batch.Get(i)->FieldCount(), TBatchDataList::kMaxListFieldTexts / TBatchDataList::kMaxListEntries);
        EXPECT_EQ(batch.Get(i)->GetField(8), "field 8");
        EXPECT_EQ(batch.Get(i)->Ref->data->keyEvents->events.count, events);
    }
    const auto boxes = ui.Messages();
    ASSERT_EQ(boxes.size(), 1u);
    const std::string& box = boxes[0].text;
    EXPECT_EQ(box.find("trace.sor"), std::string::npos) << "no readable trace called unreadable: " << box;
    EXPECT_NE(box.find("100000000 fields"), std::string::npos) << box;
    EXPECT_NE(box.find("2000 more traces were left out"), std::string::npos) << box;
}

// AFL M200 stores its wavelength in whole nanometres: Trace Info and the CSV export read 1310 nm as the tool
// does. A trace storing no backscatter coefficient shows the same one in its dialog and in Trace Info, and
// no reflectance threshold as 0, not -0.
TEST_F(UserTenthRound, StoredFiguresShowAsTheyAreMeantAndAlike) {
    using namespace tenth_round_open;
    const fs::path m200 = Corpus("AFL-Noyes/pyOTDR-M200_Sample_005_S13.sor");
    if (!fs::exists(m200))
        GTEST_SKIP() << "corpus file " << m200 << " is absent";
    MakeFolders({"lib", "lib_gui"});
    fs::copy_file(SORPEEK_MODULE_PATH, root / "lib_gui" / "sorpeek.so");
    fs::copy_file(CSVBRIDGE_PATH, root / "lib" / "csvbridge.so");
    Put(root / "etc_gui" / "lumetra.ini", "[modules]\ninfo=sorpeek.dll\n");
    Start();
    Show();
    auto traceInfo = [&](const char* edit) {
        std::string text;
        ui.dialogAnswers.push_back([&text, edit](QDialog& d) {
            if (auto* e = d.findChild<QLineEdit*>(edit))
                text = e->text().toStdString();
            return static_cast<int>(QDialog::Rejected);
        });
        form->Action("actModeInfo")->trigger();
        QCoreApplication::processEvents();
        return text;
    };

    fs::copy_file(m200, root / "m200.sor");
    TfrmChild* child = form->OpenTraceFile((root / "m200.sor").string().c_str());
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(traceInfo("EditAW"), "1310.0");
    SaveAs(root / "m200.csv", 3);
    const std::string csv = Read(root / "m200.csv");
    EXPECT_EQ(csv.rfind("wavelength_nm,1310.0\n", 0), 0u) << csv.substr(0, 60);
    child->Modified = false;
    child->close();
    QCoreApplication::processEvents();

    auto trace = sim::fibre::MakeSorData(sim::fibre::PatchCordScenario().Generate(5));
    trace->genParams->NW = 1550;
    trace->fxdParams->BC = 0;
    trace->fxdParams->RT = 0;
    ASSERT_EQ(sim::fibre::SaveSorFile(*trace, (root / "nobc.sor").c_str()), 0);
    child = form->OpenTraceFile((root / "nobc.sor").string().c_str());
    ASSERT_NE(child, nullptr);
    double inDialog = 0;
    ui.dialogAnswers.push_back([&inDialog](QDialog& d) {
        if (auto* bc = d.findChild<QDoubleSpinBox*>("BC"))
            inDialog = bc->value();
        return static_cast<int>(QDialog::Rejected);
    });
    form->Action("actModeBC")->trigger();
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(inDialog, -81.7);
    EXPECT_EQ(traceInfo("EditBC"), "-81.7");
    EXPECT_EQ(traceInfo("EditRT"), "0.000") << "a threshold not stored reads without a sign";
    EXPECT_EQ(child->RefList.Get(0)->data->fxdParams->BC, 0) << "nothing stored by looking";
    for (const auto& b : ui.Messages())
        ADD_FAILURE() << b.text;
}

// A trace's name taken by a link since the window read it: Save asks, says that the link is replaced, and on
// Yes puts the trace in place of the link; the file the link leads to stays as it was.
TEST_F(UserTenthRound, SaveOverANameTurnedIntoALinkReplacesTheLinkAndSaysSo) {
    using namespace tenth_round_open;
    Start();
    Show();
    TfrmChild* child = Open("docs/route.sor");
    ASSERT_NE(child, nullptr);
    Put(root / "docs" / "other.sor", "another file");
    fs::remove(root / "docs" / "route.sor");
    fs::create_symlink("other.sor", root / "docs" / "route.sor");
    child->Modified = true;
    ui.messageAnswers.push_back(IDYES);
    CtrlS();
    const auto boxes = ui.Messages();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("Save over it?"), std::string::npos) << boxes[0].text;
    EXPECT_NE(boxes[0].text.find("link to other.sor"), std::string::npos) << boxes[0].text;
    EXPECT_FALSE(fs::is_symlink(root / "docs" / "route.sor"));
    TSorData saved;
    EXPECT_EQ(saved.LoadFromFile((root / "docs" / "route.sor").c_str()), 0);
    EXPECT_EQ(Read(root / "docs" / "other.sor"), "another file");
    EXPECT_FALSE(child->Modified);
}
