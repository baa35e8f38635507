// lumetra_T as a user meets it, sixth round, its files: a document or report that cannot be written
// whole leaves the old file as it was and says why, every trace of a document opens again, the report
// header says "not measured" for a threshold never set.
#include "desktop/app/tests/user_sixth_round_fixture.h"

#include "common/ref/ref.h"
#include "common/sor/sorfxdparams.h"
#include "common/trace/sordata.h"
#include "desktop/child/child.h"
#include "desktop/convert/pdfsor.h"
#include "desktop/filedlg/tests/dialog_answers.h"
#include "desktop/modules/modules.h"
#include "desktop/reports/module_print.h"
#include "desktop/reports/print_form.h"
#include "platform/ui/actions.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDialog>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Md5(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

// A disk with no room left: a small file system of its own where the system lets the test mount one,
// else every file of the process limited to a few kilobytes (writes beyond fail as on a full disk).
class DiskWithoutRoom {
public:
    explicit DiskWithoutRoom(const fs::path& folder) : folder_(folder) {
        fs::create_directories(folder);
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") == 0;
    }
    ~DiskWithoutRoom() {
        Free();
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    // From now on no more than `room` bytes fit.
    void Fill(long room) {
        if (mounted_) {
            std::FILE* f = std::fopen((folder_ / "filler").c_str(), "wb");
            ASSERT_NE(f, nullptr);
            const std::string block(4096, 'x');
            long size = 0;
            while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0)
                size += static_cast<long>(block.size());
            std::fclose(f);
            fs::resize_file(folder_ / "filler", static_cast<uintmax_t>(std::max(0L, size - room)));
            return;
        }
        ::getrlimit(RLIMIT_FSIZE, &before_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = before_;
        small.rlim_cur = 16 * 1024;
        ::setrlimit(RLIMIT_FSIZE, &small);
        limited_ = true;
    }
    void Free() {
        std::error_code ec;
        fs::remove(folder_ / "filler", ec);
        if (limited_) {
            ::setrlimit(RLIMIT_FSIZE, &before_);
            std::signal(SIGXFSZ, previous_);
            limited_ = false;
        }
    }

private:
    fs::path folder_;
    bool mounted_ = false;
    bool limited_ = false;
    rlimit before_{};
    void (*previous_)(int) = SIG_DFL;
};

// The names of the files of a folder but the filler.
std::vector<std::string> FilesOf(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename() != "filler")
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// A PDF document saved as over a whole one, and a report saved over a whole one, on a disk without room:
// the old file keeps every byte, the failure is named, nothing half written stays, and the window keeps
// its caption and its unsaved state. The same disk with room takes both.
TEST_F(UserSixthRound, APdfDocumentOrReportOnADiskWithoutRoomLeavesTheOldFileAndSaysWhy) {
    fs::copy_file(PDFBIND_PATH, root / "pdfbind.so");
    // The documents' disk, and the one of share/, where the report is drawn before the traces go in.
    const fs::path docs = root / "docs";
    DiskWithoutRoom docsDisk(docs), shareDisk(root / "share");
    if (!docsDisk.Mounted() || !shareDisk.Mounted())
        std::cout << "no file system could be mounted here: a file size limit stands in for the full disk\n";
    Start();
    form->resize(1200, 800);
    form->show();
    TfrmChild* child = form->OpenTraceFile(Sample("kept/route.sor").c_str());
    ASSERT_NE(child, nullptr);

    // Whole files first, while there is room.
    ui.dialogAnswers.push_back(dialog_answers::ChooseFile((docs / "route.sor.pdf").string(), 4));
    form->Action("actFileSaveAs")->trigger();
    ui.fileAnswers.push_back(std::vector<std::string>{(docs / "good.pdf").string()});
    form->Action("actFileReport2PDF")->trigger();
    for (const auto& b : Boxes())
        ADD_FAILURE() << b.text;
    ASSERT_EQ(Read(docs / "route.sor.pdf").substr(0, 5), "%PDF-");
    ASSERT_EQ(Read(docs / "good.pdf").substr(0, 5), "%PDF-");
    const std::string document = Md5(docs / "route.sor.pdf"), report = Md5(docs / "good.pdf");
    const std::vector<std::string> before = FilesOf(docs);
    ASSERT_EQ(child->Caption(), "route.sor");

    child->Modified = true;
    struct Case {
        const char* what;
        std::function<void()> save;
        fs::path target;
    };
    const std::vector<Case> cases = {
        {"Save As a PDF document over the old one",
         [&] {
             ui.messageAnswers.assign(2, IDYES);
             ui.dialogAnswers.push_back(dialog_answers::ChooseFile((docs / "route.sor.pdf").string(), 4));
             form->Action("actFileSaveAs")->trigger();
         },
         docs / "route.sor.pdf"},
        {"Save report as over the old one",
         [&] {
             ui.fileAnswers.push_back(std::vector<std::string>{(docs / "good.pdf").string()});
             form->Action("actFileReport2PDF")->trigger();
         },
         docs / "good.pdf"},
        {"Save report as a new file",
         [&] {
             ui.fileAnswers.push_back(std::vector<std::string>{(docs / "rep.pdf").string()});
             form->Action("actFileReport2PDF")->trigger();
         },
         docs / "rep.pdf"},
    };
    // The documents' disk full; share/ full too; share/ with room for a part of the report being drawn.
    const long size = static_cast<long>(fs::file_size(docs / "good.pdf"));
    for (const long shareRoom : {-1L, 0L, size / 4}) {
        SCOPED_TRACE("room in share/ " + std::to_string(shareRoom));
        docsDisk.Fill(0);
        if (shareRoom >= 0 && shareDisk.Mounted())
            shareDisk.Fill(shareRoom);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            ui.calls.clear();
            c.save();
            QCoreApplication::processEvents();
            const std::vector<TScriptedUiServices::Call> boxes = Boxes();
            ASSERT_FALSE(boxes.empty()) << "the failure was not shown";
            const std::string& text = boxes.back().text;
            EXPECT_NE(text.find("Unable to create PDF file."), std::string::npos) << text;
            EXPECT_NE(text.find(c.target.string()), std::string::npos) << text;
            EXPECT_TRUE(text.find("No space left on device") != std::string::npos ||
                        text.find("File too large") != std::string::npos)
                << text;
            EXPECT_EQ(child->Caption(), "route.sor");
            EXPECT_TRUE(child->Modified);
        }
        docsDisk.Free();
        shareDisk.Free();
        EXPECT_EQ(Md5(docs / "route.sor.pdf"), document);
        EXPECT_EQ(Md5(docs / "good.pdf"), report);
        EXPECT_EQ(FilesOf(docs), before);
        if (!docsDisk.Mounted() || !shareDisk.Mounted())
            break; // a file size limit knows no "nearly full"
    }
    child->Modified = false;
}

// A window of two wavelengths saved as a PDF document opens again with both traces, by File > Open as
// from the command line; the document's traces are named as trace files.
TEST_F(UserSixthRound, ATwoWavelengthDocumentOpensAgainWithBothTraces) {
    fs::copy_file(PDFBIND_PATH, root / "pdfbind.so");
    Start();
    form->resize(1200, 800);
    form->show();
    // A new window holding a measurement at each wavelength, as two runs into one window leave it.
    form->Action("actFileCreate")->trigger();
    TfrmChild* fresh = form->ActiveChild();
    ASSERT_NE(fresh, nullptr);
    ASSERT_EQ(fresh->RefList.Get(0)->data->LoadFromFile(Sample("m/a.sor", 1310).c_str()), 0);
    auto second = std::make_unique<TRef>(TString("empty.sor"));
    second->IsNew = 1;
    ASSERT_EQ(second->data->LoadFromFile(Sample("m/b.sor", 1550).c_str()), 0);
    ASSERT_TRUE(fresh->AddRef(second.release(), true));
    ASSERT_EQ(fresh->RefList.GetFileRefCount(), 2);

    ui.dialogAnswers.push_back(dialog_answers::ChooseFile((root / "twowl.sor.pdf").string(), 4));
    form->Action("actFileSaveAs")->trigger();
    for (const auto& b : Boxes())
        ADD_FAILURE() << b.text;
    {
        TPdfSorExtractor extractor((root / "twowl.sor.pdf").string());
        ASSERT_EQ(extractor.ExtractAll(), 1);
        std::vector<std::string> names;
        for (const std::string& name : extractor.FileNames())
            names.push_back(fs::path(name).filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"twowl_1310.sor", "twowl_1550.sor"}));
        extractor.Unload();
    }

    // Kept beside the program, to be opened by hand.
    fs::copy_file(root / "twowl.sor.pdf", fs::path(LUMETRA_APP_OUTPUT_DIR) / "sixth_twowl.sor.pdf",
                  fs::copy_options::overwrite_existing);

    auto wavelengths = [](TfrmChild* child) {
        std::vector<int> nw;
        for (int i = 0; child && i < child->RefList.Count(); ++i)
            nw.push_back(child->RefList.Get(i)->data->genParams->NW);
        std::sort(nw.begin(), nw.end());
        return nw;
    };
    const int windows = form->ChildCount();
    ui.dialogAnswers.push_back(dialog_answers::ChooseFile((root / "twowl.sor.pdf").string()));
    form->Action("actFileOpen")->trigger();
    ASSERT_EQ(form->ChildCount(), windows + 1);
    EXPECT_EQ(wavelengths(form->ActiveChild()), (std::vector<int>{1310, 1550}));

    form->ProcessCommandLine(("lumetra_T " + (root / "twowl.sor.pdf").string()).c_str(), true);
    ASSERT_EQ(form->ChildCount(), windows + 2);
    EXPECT_EQ(wavelengths(form->ActiveChild()), (std::vector<int>{1310, 1550}));
    for (const auto& b : Boxes())
        ADD_FAILURE() << b.text;
    fresh->Modified = false;
}

// A file that stores the reflectance threshold as all ones (never set): the report's header says
// "not measured", as the events table says of its figures, not "RT=-65.535 dB".
TEST_F(UserSixthRound, TheReportHeaderSaysNotMeasuredForAThresholdNeverSet) {
    const std::string path = Sample("unset.sor");
    {
        TSorData trace;
        ASSERT_EQ(trace.LoadFromFile(path.c_str()), 0);
        trace.fxdParams->RT = 65535;
        ASSERT_EQ(trace.SaveToFile(path.c_str(), "wb"), 0);
    }
    Start();
    ASSERT_NE(form->OpenTraceFile(path.c_str()), nullptr);
    QStringList header;
    ui.dialogAnswers.push_back([&](QDialog& d) {
        EXPECT_EQ(d.objectName(), "ReportPreview");
        if (TModulePrint* print = form->Modules->ModulePrint; print && print->Form)
            for (const TReportLabel* memo : {print->Form->RefMemo, print->Form->RefMemo1})
                if (memo)
                    header += memo->Lines;
        return static_cast<int>(QDialog::Rejected);
    });
    form->Action("actFilePreview")->trigger();
    const QString text = header.join('\n');
    EXPECT_TRUE(text.contains("RT=not measured")) << text.toStdString();
    EXPECT_FALSE(text.contains("65.535")) << text.toStdString();
}
