// lumetra_T as a user meets it, seventh round, its traces and files: Splice Loss near a trace's start
// reads the trace or nothing, a long legal name saves, the next start clears what a killed program left
// where it works and nothing elsewhere, and failed exports and documents say why.
#include "desktop/app/tests/user_seventh_round_fixture.h"

#include "common/ref/ref.h"
#include "common/sor/sorfxdparams.h"
#include "common/sorfile/sorfile.h"
#include "common/trace/sordata.h"
#include "desktop/child/child.h"
#include "desktop/convert/pdfsor.h"
#include "desktop/display/markers.h"
#include "desktop/filedlg/tests/dialog_answers.h"
#include "desktop/pdfbind/pdfbind_api.h"
#include "desktop/refbox/refbox.h"
#include "desktop/tracelist/reflist.h"
#include "platform/core/modules.h"
#include "platform/ui/actions.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The level the trace's own points give at `atM` metres for a straight line through those between
// `fromM` and `toM` metres.
double LineLevelAt(const TSorData& trace, double fromM, double toM, double atM) {
    auto point = [&](double m) {
        return static_cast<int32_t>(trace.fxdParams->TimeToPoint(trace.LocationTime(m * 1e-3)));
    };
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int32_t k = std::max(point(fromM), 0); k <= point(toM); ++k) {
        const double x = k, y = trace.dataPts->GetPoint(k);
        n += 1;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return (sy - slope * sx) / n + slope * point(atM);
}

// A process number no process has any more.
pid_t GonePid() {
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// The device and inode of a folder as a save's record holds them.
std::string Identity(const fs::path& folder) {
    struct stat st {};
    ::stat(folder.c_str(), &st);
    return std::to_string(static_cast<unsigned long long>(st.st_dev)) + " " +
           std::to_string(static_cast<unsigned long long>(st.st_ino));
}

void Put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename() != "filler")
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A folder on a small file system of its own, full or read-only where the system lets the test mount
// one; else a file size limit stands in for the full disk, and permissions for the read-only folder
// (where the process is not the super-user).
class Volume {
public:
    enum Kind { Full, ReadOnly };
    Volume(const fs::path& folder, Kind kind) : folder_(folder), kind_(kind) {
        fs::create_directories(folder);
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") == 0;
        if (mounted_ && kind == Full) {
            std::FILE* f = std::fopen((folder / "filler").c_str(), "wb");
            const std::string block(4096, 'x');
            while (f && std::fwrite(block.data(), 1, block.size(), f) == block.size() &&
                   std::fflush(f) == 0) {
            }
            if (f)
                std::fclose(f);
        } else if (mounted_) {
            usable_ = ::mount("tmpfs", folder.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m") == 0;
        } else if (kind == Full) {
            ::getrlimit(RLIMIT_FSIZE, &before_);
            previous_ = std::signal(SIGXFSZ, SIG_IGN);
            rlimit small = before_;
            small.rlim_cur = 16;
            ::setrlimit(RLIMIT_FSIZE, &small);
            limited_ = true;
        } else {
            ::chmod(folder.c_str(), 0555);
            usable_ = ::access(folder.c_str(), W_OK) != 0;
        }
    }
    ~Volume() {
        if (limited_) {
            ::setrlimit(RLIMIT_FSIZE, &before_);
            std::signal(SIGXFSZ, previous_);
        }
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
        else
            ::chmod(folder_.c_str(), 0755);
    }
    bool Usable() const { return usable_; }

private:
    fs::path folder_;
    Kind kind_;
    bool mounted_ = false;
    bool limited_ = false;
    bool usable_ = true;
    rlimit before_{};
    void (*previous_)(int) = SIG_DFL;
};

// A PDF document carrying the given files, written through the PDF library as a report's are.
void WriteDocument(const fs::path& pdf, const std::vector<std::pair<std::string, std::string>>& files) {
    const fs::path page = pdf.string() + ".page.pdf";
    {
        QPdfWriter writer(QString::fromStdString(page.string()));
        QPainter(&writer).drawText(100, 100, "report");
    }
    std::string error;
    void* module = plat::LoadModuleFrom(fs::path(PDFBIND_PATH).parent_path().string(),
                                        fs::path(PDFBIND_PATH).filename().string(), error);
    ASSERT_NE(module, nullptr) << error;
    auto open = reinterpret_cast<TOpenPdfDocument>(plat::ModuleSymbol(module, "OpenPdfDocument"));
    auto embed = reinterpret_cast<TEmbedFile>(plat::ModuleSymbol(module, "EmbedFile"));
    auto save = reinterpret_cast<TSaveDocumentAs>(plat::ModuleSymbol(module, "SaveDocumentAs"));
    auto close = reinterpret_cast<TClosePdfDocument>(plat::ModuleSymbol(module, "ClosePdfDocument"));
    ASSERT_EQ(open(page.c_str()), PDFBIND_OK);
    for (const auto& [name, bytes] : files)
        ASSERT_EQ(embed(name.c_str(), bytes.data(), static_cast<int>(bytes.size())), PDFBIND_OK);
    ASSERT_EQ(save(pdf.c_str()), PDFBIND_OK);
    close();
    plat::UnloadModule(module);
    fs::remove(page);
}

} // namespace

// Splice Loss mode entered with the left marker a few metres from the start of an EXFO trace whose
// fibre is flat: the figure is what the trace's levels hold at the middle marker, within 0.2 dB, or "-";
// never hundreds of dB. The outer markers stay on the trace. With room for both lines the mode still
// reads the splice.
TEST_F(UserSeventhRound, SpliceLossNearTheTracesStartReadsItsLevelsOrNothing) {
    struct Case {
        const char* file;
        double left, right; // m, as the user put L and R
        double fourth;      // m, where the user then drags the outer right marker (0: left where it went)
        bool figure;        // a figure must be shown
    };
    const Case cases[] = {
        {"EXFO/otdr-suite-DNN1DNN20005.sor", 3.0, 503.0, 0, false},
        {"EXFO/otdr-suite-DNN1DNN20004.sor", 1.02, 502.8, 0, false},
        {"EXFO/otdr-suite-DNN1DNN20005.sor", 100.0, 400.0, 900.0, true},
        {"EXFO/otdr-suite-DNN1DNN20004.sor", 100.0, 400.0, 900.0, true},
    };
    Start();
    form->resize(1600, 1000);
    form->show();
    for (const Case& c : cases) {
        const fs::path file = fs::path(LUMETRA_CORPUS_DIR) / c.file;
        if (!fs::exists(file))
            GTEST_SKIP() << "corpus file " << file << " is absent";
        SCOPED_TRACE(std::string(c.file) + " L at " + std::to_string(c.left) + " m");
        TfrmChild* child = form->OpenTraceFile(file.string().c_str());
        ASSERT_NE(child, nullptr);
        TRefBox* box = child->RefBox;
        // The user's markers in the normal mode, then Mode > Splice Loss.
        box->MarkersBox()->SetMarkerPosition(1, static_cast<int32_t>(std::lround(c.left * 100)), false);
        box->MarkersBox()->SetMarkerPosition(3, static_cast<int32_t>(std::lround(c.right * 100)), false);
        form->UpdatePump->UpdateAll();
        form->Action("actModeS")->trigger();
        ASSERT_EQ(box->Regime(), rgDamping);
        if (c.fourth > 0)
            box->MarkersBox()->SetMarkerPosition(4, static_cast<int32_t>(std::lround(c.fourth * 100)), false);
        QCoreApplication::processEvents();
        for (int i = 0; i < 5; ++i) {
            EXPECT_GE(box->GetMarker(i)->GetPosition(), box->XValueMin())
                << "marker " << i << " before the trace";
            EXPECT_LE(box->GetMarker(i)->GetPosition(), box->XValueMax())
                << "marker " << i << " past the trace";
        }
        const std::string shown = form->lblDBValue->text().toStdString();
        const double middle = box->GetMarker(2)->GetPosition() * 1e-2;
        const TSorData& trace = *child->RefList.Get(0)->data;
        const double held = LineLevelAt(trace, middle - 150, middle - 20, middle) -
                            LineLevelAt(trace, middle + 20, middle + 150, middle);
        if (shown != "-" || c.figure) {
            ASSERT_FALSE(shown.empty());
            EXPECT_NEAR(std::stod(shown), held, 0.2) << shown << " dB at " << middle << " m";
        }
        if (c.file == std::string(cases[0].file) && c.left < 10)
            child->grab().save(QStringLiteral(LUMETRA_APP_OUTPUT_DIR "/seventh_round_splice_loss.png"));
    }
    for (const auto& b : Boxes())
        ADD_FAILURE() << b.text;
}

// A legal name of 250 bytes (in letters of one byte or of two) saves by Save As and by Save, and nothing
// is left beside it.
TEST_F(UserSeventhRound, AFileOfALongLegalNameSaves) {
    Start();
    form->resize(1200, 800);
    form->show();
    TfrmChild* child = Open("route.sor");
    ASSERT_NE(child, nullptr);
    std::string cyrillic;
    for (int i = 0; i < 122; ++i)
        cyrillic += "\xD0\xB6"; // "zh": two bytes in UTF-8
    for (const std::string& name : {std::string(246, 'n') + ".sor", cyrillic + "ab.sor"}) {
        SCOPED_TRACE(name.size());
        ASSERT_EQ(name.size(), 250u);
        const fs::path folder = root / ("long" + std::to_string(name.size() + name.front()));
        fs::create_directories(folder);
        ui.calls.clear();
        ui.dialogAnswers.push_back(dialog_answers::ChooseFile((folder / name).string(), 1));
        form->Action("actFileSaveAs")->trigger();
        for (const auto& b : Boxes())
            ADD_FAILURE() << b.text;
        child->Modified = true;
        form->UpdatePump->UpdateAll();
        form->Action("actFileSave")->trigger();
        for (const auto& b : Boxes())
            ADD_FAILURE() << b.text;
        EXPECT_FALSE(child->Modified);
        TSorData back;
        EXPECT_EQ(back.LoadFromFile((folder / name).c_str()), 0);
        EXPECT_EQ(Names(folder), std::vector<std::string>{name});
    }
}

// A name typed with another type's extension while the SOR type is shown is saved as that type, never
// with the SOR extension put after it; the leading part of the shown type's own still gets the rest.
TEST_F(UserSeventhRound, ANameTypedWithAnotherTypesExtensionIsOfThatType) {
    fs::create_directories(root / "lib");
    fs::copy_file(CSVBRIDGE_PATH, root / "lib" / "csvbridge.so");
    fs::copy_file(PDFBIND_PATH, root / "pdfbind.so");
    Start();
    form->resize(1200, 800);
    form->show();
    TfrmChild* child = Open("route.sor");
    ASSERT_NE(child, nullptr);
    struct Case {
        const char* typed;
        int type; // 1 SOR, 3 CSV, 4 PDF document
        const char* written;
        const char* starts; // the file's first bytes
    };
    for (const Case& c :
         {Case{"doc.sor.pdf", 1, "doc.sor.pdf", "%PDF-"}, Case{"table.csv", 1, "table.csv", ""},
          Case{"again.sor", 4, "again.sor.pdf", "%PDF-"}}) {
        SCOPED_TRACE(c.typed);
        const fs::path folder = root / ("typed" + std::to_string(c.type) + c.typed);
        fs::create_directories(folder);
        ui.calls.clear();
        ui.dialogAnswers.push_back(dialog_answers::ChooseFile((folder / c.typed).string(), c.type));
        form->Action("actFileSaveAs")->trigger();
        for (const auto& b : Boxes())
            ADD_FAILURE() << b.text;
        const std::vector<std::string> names = Names(folder);
        EXPECT_NE(std::find(names.begin(), names.end(), c.written), names.end())
            << ::testing::PrintToString(names);
        for (const std::string& name : names)
            EXPECT_EQ(name.find(".pdf.sor"), std::string::npos) << name;
        EXPECT_EQ(Read(folder / c.written).substr(0, std::string(c.starts).size()), c.starts);
    }
    child->Modified = false;
}

// Records of the earlier form name a save's temporary by its name and folder alone: the start drops them
// and keeps what they name, since a user's file of that name would read the same. Files in share/ and
// beside the settings named like working files of a program that is gone stay: no record of a writer names
// them. A running program's files stay, and so does a file elsewhere that a crafted record names.
TEST_F(UserSeventhRound, TheNextStartRemovesWhatAKilledProgramLeftAndNothingElse) {
    const std::string gone = std::to_string(GonePid()), crafted = std::to_string(GonePid()),
                      other = std::to_string(GonePid()), longGone = std::to_string(GonePid()),
                      live = std::to_string(::getppid());
    const fs::path share = root / "share", settings = root / "etc_gui", docs = root / "docs",
                   elsewhere = root / "elsewhere";
    Put(share / ("~" + gone + "-a1B2c3.pdf"), "");
    Put(share / ("~" + gone + "-Q9w8e7") / "route_1310.sor", "trace");
    Put(share / ("~" + gone + "-z0x9c8.txt"), "table");
    Put(share / ("~" + live + "-a1B2c3.pdf"), "");
    Put(share / "~tempsor.sor", "a plug-in's hand-over");
    Put(settings / (".ref_user.ini." + gone + "-k3j4h5g6"), "[preferences]\n");
    Put(settings / (".ref_user.ini." + live + "-k3j4h5g6"), "[preferences]\n");
    // A trace's save, recorded as it began.
    Put(docs / "route.sor", "whole");
    Put(docs / ("route.sor.~" + gone + ".tmp"), "half");
    Put(docs / ("route.sor.~" + gone + ".tmp.tmp-" + gone + "-0"), "half");
    Put(share / ("~saving-" + gone + ".lst"),
        (docs / ("route.sor.~" + gone + ".tmp")).string() + "\n" + Identity(docs) + "\n");
    // A save of a name at the length limit, whose temporaries' names were cut; and a user's file whose name
    // begins as theirs.
    const fs::path longTarget = docs / (std::string(246, 'n') + ".sor");
    const std::string longTemp = SorTempNameBeside(longTarget.string(), ".~" + longGone + ".tmp");
    Put(longTarget, "whole");
    Put(longTemp, "half");
    Put(SorTempNameBeside(longTemp, ".tmp-" + longGone + "-1"), "half");
    Put(docs / ("nnnn.tmp-" + longGone + "-1"), "the user's");
    Put(share / ("~saving-" + longGone + ".lst"), longTemp + "\n" + Identity(docs) + "\n");
    // Records naming a file elsewhere: of the folder where the save wrote, and of none.
    Put(elsewhere / ("victim.sor.~" + crafted + ".tmp"), "the user's");
    Put(elsewhere / ("victim.sor.~" + other + ".tmp"), "the user's");
    Put(share / ("~saving-" + crafted + ".lst"),
        (elsewhere / ("victim.sor.~" + crafted + ".tmp")).string() + "\n" + Identity(docs) + "\n");
    Put(share / ("~saving-" + other + ".lst"), (elsewhere / ("victim.sor.~" + other + ".tmp")).string());

    Start();
    std::vector<std::string> inShare = {"lumetra.log",          "~" + gone + "-Q9w8e7",      "~" + gone + "-a1B2c3.pdf",
                                        "~" + gone + "-z0x9c8.txt", "~" + live + "-a1B2c3.pdf", "~tempsor.sor"};
    std::sort(inShare.begin(), inShare.end());
    EXPECT_EQ(Names(share), inShare);
    EXPECT_EQ(Read(share / ("~" + gone + "-Q9w8e7") / "route_1310.sor"), "trace");
    std::vector<std::string> kept;
    for (const std::string& name : Names(settings))
        if (name.front() == '.')
            kept.push_back(name);
    std::vector<std::string> settingsKept = {".ref_user.ini." + gone + "-k3j4h5g6", ".ref_user.ini." + live + "-k3j4h5g6"};
    std::sort(settingsKept.begin(), settingsKept.end());
    EXPECT_EQ(kept, settingsKept);
    std::vector<std::string> inDocs = {"nnnn.tmp-" + longGone + "-1", longTarget.filename().string(), "route.sor",
                                       "route.sor.~" + gone + ".tmp", "route.sor.~" + gone + ".tmp.tmp-" + gone + "-0",
                                       fs::path(longTemp).filename().string(),
                                       fs::path(SorTempNameBeside(longTemp, ".tmp-" + longGone + "-1")).filename().string()};
    std::sort(inDocs.begin(), inDocs.end());
    EXPECT_EQ(Names(docs), inDocs);
    EXPECT_EQ(Read(docs / "route.sor"), "whole");
    EXPECT_EQ(Names(elsewhere),
              (std::vector<std::string>{"victim.sor.~" + crafted + ".tmp", "victim.sor.~" + other + ".tmp"}));
}

// Failures that name the file and the system's reason: a CSV export on a full disk or into a read-only
// folder, a spreadsheet export that cannot be put in place (status line); a document whose attachments
// pass the limits opens what it took and says how many it left out; a document with no trace says so,
// not a private file's name.
TEST_F(UserSeventhRound, FailedExportsAndDocumentsSayWhy) {
    fs::create_directories(root / "lib");
    fs::copy_file(CSVBRIDGE_PATH, root / "lib" / "csvbridge.so");
    fs::copy_file(PDFBIND_PATH, root / "pdfbind.so");
    Start();
    form->resize(1200, 800);
    form->show();
    TfrmChild* child = Open("route.sor");
    ASSERT_NE(child, nullptr);

    for (const Volume::Kind kind : {Volume::Full, Volume::ReadOnly}) {
        const fs::path folder = root / (kind == Volume::Full ? "full" : "locked");
        Volume volume(folder, kind);
        if (!volume.Usable()) {
            std::cout << "a read-only folder cannot be made here: that case is left out\n";
            continue;
        }
        SCOPED_TRACE(folder.string());
        ui.calls.clear();
        ui.dialogAnswers.push_back(dialog_answers::ChooseFile((folder / "route.csv").string(), 3));
        form->Action("actFileSaveAs")->trigger();
        const auto boxes = Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        const std::string& text = boxes[0].text;
        EXPECT_NE(text.find((folder / "route.csv").string()), std::string::npos) << text;
        const char* reasons[] = {"No space left on device", "File too large", "Read-only file system",
                                 "Permission denied"};
        EXPECT_TRUE(std::any_of(std::begin(reasons), std::end(reasons), [&](const char* r) {
            return text.find(r) != std::string::npos;
        })) << text;
    }

    // The spreadsheet's place is taken by a folder: the status line names the book and why.
    form->Spreadsheet = true;
    fs::create_directories(root / "xl" / "route.xlsx");
    ui.calls.clear();
    ui.dialogAnswers.push_back(dialog_answers::ChooseFile((root / "xl" / "route.sor").string(), 1));
    form->Action("actFileSaveAs")->trigger();
    form->Spreadsheet = false;
    EXPECT_TRUE(fs::exists(root / "xl" / "route.sor"));
    const std::string status = form->StatusPanels[0]->text().toStdString();
    EXPECT_NE(status.find((root / "xl" / "route.xlsx").string()), std::string::npos) << status;
    EXPECT_NE(status.find("Is a directory"), std::string::npos) << status;

    // A document of 70 traces: a window's 8 open, the others are named as left out.
    const std::string bytes = Read(Sample("one.sor"));
    std::vector<std::pair<std::string, std::string>> traces;
    for (int i = 0; i < 70; ++i)
        traces.emplace_back("t" + std::to_string(100 + i) + ".sor", bytes);
    WriteDocument(root / "many.sor.pdf", traces);
    WriteDocument(root / "notes.pdf", {{"notes.txt", "not a trace"}});
    WriteDocument(root / "mixed.sor.pdf", {{"a.sor", bytes}, {"photo.jpg", "not a trace"}, {"b.sor", bytes}});
    const int windows = form->ChildCount();
    ui.calls.clear();
    ui.dialogAnswers.push_back(dialog_answers::ChooseFile((root / "many.sor.pdf").string()));
    form->Action("actFileOpen")->trigger();
    ASSERT_EQ(form->ChildCount(), windows + 1);
    EXPECT_EQ(form->ActiveChild()->RefList.Count(), TRefList::kMaxCount);
    {
        const auto boxes = Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text,
                  "62 of the document's 70 attachments left out:\n56 traces past the 8 a window shows;\n"
                  "6 past what is taken from a document (at most 64 files and 64 MiB).");
        EXPECT_EQ(boxes[0].caption, (root / "many.sor.pdf").string());
    }
    // A document of two traces and a picture: both traces open, the picture is named as no trace.
    ui.calls.clear();
    ui.dialogAnswers.push_back(dialog_answers::ChooseFile((root / "mixed.sor.pdf").string()));
    form->Action("actFileOpen")->trigger();
    ASSERT_EQ(form->ChildCount(), windows + 2);
    EXPECT_EQ(form->ActiveChild()->RefList.Count(), 2);
    {
        const auto boxes = Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "1 of the document's 3 attachments left out:\n1 is no trace file.");
    }
    // A document whose only attachment is no trace.
    ui.calls.clear();
    ui.dialogAnswers.push_back(dialog_answers::ChooseFile((root / "notes.pdf").string()));
    form->Action("actFileOpen")->trigger();
    EXPECT_EQ(form->ChildCount(), windows + 2);
    {
        const auto boxes = Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "The document holds no traces");
        EXPECT_EQ(boxes[0].caption, (root / "notes.pdf").string());
    }
    for (const auto& e : fs::directory_iterator(root / "share"))
        EXPECT_NE(e.path().filename().string().front(), '~') << e.path();
}
