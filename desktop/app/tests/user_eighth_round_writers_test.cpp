// lumetra_T as a user meets it, eighth round, its writers: every way the program writes a file keeps the
// old file on a full disk and in a read-only folder and names the reason; what a save killed at its rename
// left beside the user's files goes at the next start, and nothing of the user's; a name longer than the
// folder takes and a position typed out of the Move dialog's range say why they are not taken.
#include "desktop/app/tests/user_eighth_round_fixture.h"

#include "common/ref/ref.h"
#include "common/sor/sorevents.h"
#include "common/trace/sordata.h"
#include "desktop/app/preferences_form.h"
#include "desktop/child/child.h"
#include "desktop/events/event_move.h"
#include "desktop/events/events_table.h"
#include "desktop/filedlg/tests/dialog_answers.h"
#include "desktop/refbox/refbox.h"
#include "desktop/tracelist/reflist.h"
#include "platform/core/replace_file.h"
#include "platform/ui/actions.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace eighth_round_writers {

void PutFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::string> NamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.path().filename() != "filler")
            names.push_back(fs::relative(e.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

// The device and inode as the program records them.
std::string IdentityOf(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return std::to_string(static_cast<unsigned long long>(st.st_dev)) + " " +
           std::to_string(static_cast<unsigned long long>(st.st_ino));
}

// A folder on a small file system of its own, filled up or made read-only once the files a test needs
// are in it. Where the test may not mount one (not the super-user), a file size limit stands in for the
// full disk and permissions for the read-only folder.
class ScratchVolume {
public:
    enum Kind { Full, ReadOnly };
    ScratchVolume(const fs::path& folder, Kind kind) : folder_(folder), kind_(kind) {
        fs::create_directories(folder);
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=2m") == 0;
    }
    // The files are in place: the disk is filled, or the folder made read-only.
    void Seal() {
        if (mounted_ && kind_ == Full) {
            std::FILE* f = std::fopen((folder_ / "filler").c_str(), "wb");
            const std::string block(4096, 'x');
            while (f && std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
            }
            if (f)
                std::fclose(f);
        } else if (mounted_) {
            usable_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=2m") == 0;
        } else if (kind_ == Full) {
            ::getrlimit(RLIMIT_FSIZE, &before_);
            previous_ = std::signal(SIGXFSZ, SIG_IGN);
            rlimit small = before_;
            small.rlim_cur = 16;
            ::setrlimit(RLIMIT_FSIZE, &small);
            limited_ = true;
        } else {
            for (const auto& e : fs::recursive_directory_iterator(folder_))
                if (e.is_directory())
                    ::chmod(e.path().c_str(), 0555);
            ::chmod(folder_.c_str(), 0555);
            usable_ = ::access(folder_.c_str(), W_OK) != 0;
        }
    }
    ~ScratchVolume() {
        if (limited_) {
            ::setrlimit(RLIMIT_FSIZE, &before_);
            std::signal(SIGXFSZ, previous_);
        }
        if (mounted_) {
            ::umount2(folder_.c_str(), MNT_DETACH);
        } else if (kind_ == ReadOnly) {
            ::chmod(folder_.c_str(), 0755);
            for (const auto& e : fs::recursive_directory_iterator(folder_))
                if (e.is_directory())
                    ::chmod(e.path().c_str(), 0755);
        }
    }
    bool Usable() const { return usable_; }
    // The words the system gives for this kind of failure.
    std::vector<std::string> Reasons() const {
        return kind_ == Full ? std::vector<std::string>{"No space left on device", "File too large"}
                             : std::vector<std::string>{"Read-only file system", "Permission denied"};
    }

private:
    fs::path folder_;
    Kind kind_;
    bool mounted_ = false;
    bool limited_ = false;
    bool usable_ = true;
    rlimit before_{};
    void (*previous_)(int) = SIG_DFL;
};

// A save killed at its rename, as kill -9 leaves it: a process of its own, recording as the program does,
// writes the temporaries of the given files and dies before it puts them in place. Its process number.
pid_t KilledWhileSaving(const fs::path& share, const std::vector<fs::path>& targets) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        plat::KeepTemporaryRecords(share.string());
        std::vector<std::unique_ptr<plat::TFileReplacement>> files;
        for (const fs::path& target : targets) {
            files.push_back(std::make_unique<plat::TFileReplacement>(target.string()));
            files.back()->Write("half a document", 15);
        }
        ::raise(SIGKILL);
        ::_exit(1);
    }
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// The temporaries beside `target` that the program's writer makes for it: "~NAME.XXXXXX".
std::vector<fs::path> TemporariesOf(const fs::path& target) {
    std::vector<fs::path> found;
    const std::string head = "~" + target.filename().string() + ".";
    for (const auto& e : fs::directory_iterator(target.parent_path())) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(head) && name.size() == head.size() + 6)
            found.push_back(e.path());
    }
    return found;
}

// A trace with the simulator's key events, as an instrument stores them.
std::string TraceWithEvents(const fs::path& path) {
    sim::fibre::SorOptions options;
    options.keyEvents = true;
    auto trace = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(3), options);
    // Marker places a few hundred metres about each event, as the instrument put them.
    for (int i = 0; i < trace->keyEvents->events.count; ++i) {
        TSorBlockKeyEvents1E* e = trace->keyEvents->GetEvent(i);
        const int32_t offsets[] = {-40000, -20000, 20000, 40000};
        for (int m = 0; m < 4; ++m)
            e->ML[m] = std::max(0, e->EPT + offsets[m]);
    }
    fs::create_directories(path.parent_path());
    EXPECT_EQ(sim::fibre::SaveSorFile(*trace, path.c_str()), 0);
    return path.string();
}

// Types text as a keyboard of the user's language does: each letter a key with its text.
void TypeText(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QApplication::sendEvent(widget, &release);
    }
}

} // namespace eighth_round_writers

namespace eighth_writers = eighth_round_writers;

// Every way the program writes a file, each over an old file of 8 bytes on a full disk and in a read-only
// folder: the old file keeps every byte, nothing else is left in the folder or recorded in share/, and
// the box (or the status line) names the file and the system's reason.
TEST_F(UserEighthRound, EveryWriterKeepsTheOldFileOnAFullDiskOrAReadOnlyFolderAndNamesTheReason) {
    fs::create_directories(root / "lib");
    fs::copy_file(CSVBRIDGE_PATH, root / "lib" / "csvbridge.so");
    fs::copy_file(PDFBIND_PATH, root / "pdfbind.so");
    Start();
    form->resize(1200, 800);
    form->show();
    TfrmChild* child = Open("kept/route.sor");
    ASSERT_NE(child, nullptr);

    struct Writer {
        const char* what;
        const char* target; // below the folder, written over
        std::function<void(const fs::path& folder)> run;
        bool statusLine = false; // the reason shows in the status line, not in a box
    };
    auto saveAs = [&](const char* name, int type) {
        return [&, name, type](const fs::path& folder) {
            ui.dialogAnswers.push_back(dialog_answers::ChooseFile((folder / name).string(), type));
            form->Action("actFileSaveAs")->trigger();
        };
    };
    TEnvOverride dataRoot{"LUMETRA_DATA_ROOT"};
    const std::vector<Writer> writers = {
        {"Save As a trace", "route.sor", saveAs("route.sor", 1)},
        {"Save As a text file", "route.txt", saveAs("route.txt", 2)},
        {"Save As CSV", "route.csv", saveAs("route.csv", 3)},
        {"Save As a PDF document", "route.sor.pdf", saveAs("route.sor.pdf", 4)},
        {"Save report as", "rep.sor.pdf",
         [&](const fs::path& folder) {
             ui.fileAnswers.push_back(std::vector<std::string>{(folder / "rep.sor.pdf").string()});
             form->Action("actFileReport2PDF")->trigger();
         }},
        {"the spreadsheet beside a saved trace", "sheet.xlsx",
         [&](const fs::path& folder) {
             form->Spreadsheet = true;
             saveAs("sheet.sor", 1)(folder);
             form->Spreadsheet = false;
         },
         true},
        {"the settings (Setup > Preferences, Ok)", "data/etc_gui/ref_user.ini",
         [&](const fs::path& folder) {
             dataRoot.Set((folder / "data").string());
             ui.dialogAnswers.push_back([](QDialog& d) {
                 auto& dialog = static_cast<TfrmPreferences&>(d);
                 dialog.show();
                 QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
                 return dialog.result();
             });
             form->Action("actSetupPreferences")->trigger();
             dataRoot.Restore();
         }},
    };

    for (const eighth_writers::ScratchVolume::Kind kind : {eighth_writers::ScratchVolume::Full, eighth_writers::ScratchVolume::ReadOnly}) {
        const fs::path folder = root / (kind == eighth_writers::ScratchVolume::Full ? "full" : "locked");
        eighth_writers::ScratchVolume volume(folder, kind);
        for (const Writer& w : writers)
            eighth_writers::PutFile(folder / w.target, "old file");
        eighth_writers::PutFile(folder / "sheet.sor", "old file");
        volume.Seal();
        if (!volume.Usable()) {
            std::cout << "a read-only folder cannot be made here: that case is left out\n";
            continue;
        }
        const std::vector<std::string> before = eighth_writers::NamesIn(folder);
        for (const Writer& w : writers) {
            SCOPED_TRACE(std::string(w.what) + " in " + folder.string());
            ui.calls.clear();
            form->StatusPanels[0]->setText("");
            w.run(folder);
            const fs::path target = folder / w.target;
            EXPECT_EQ(Read(target), "old file");
            EXPECT_EQ(eighth_writers::NamesIn(folder), before);
            for (const auto& e : fs::directory_iterator(root / "share"))
                EXPECT_FALSE(e.path().filename().string().starts_with("~writing-")) << e.path();
            // Each failure told names its file and the system's reason; one names the target.
            std::vector<std::string> told;
            if (w.statusLine) {
                told.push_back(form->StatusPanels[0]->text().toStdString());
            } else {
                for (const auto& b : Boxes())
                    told.push_back(b.text);
            }
            ASSERT_FALSE(told.empty());
            EXPECT_TRUE(std::any_of(told.begin(), told.end(), [&](const std::string& text) {
                return text.find(target.string()) != std::string::npos;
            })) << ::testing::PrintToString(told);
            const auto reasons = volume.Reasons();
            for (const std::string& text : told)
                EXPECT_TRUE(std::any_of(reasons.begin(), reasons.end(),
                                        [&](const std::string& r) { return text.find(r) != std::string::npos; }))
                    << text;
        }
    }
    // The window kept its name and file through every failure.
    EXPECT_EQ(child->Caption(), "route.sor");
    EXPECT_EQ(std::string(child->RefList.Get(0)->FileName.c_str()), (root / "kept" / "route.sor").string());
}

// A PDF document, a report and a spreadsheet killed at their renames leave their temporaries beside the
// user's files; the next start removes exactly those. The user's own files of the same look stay: one
// named as a temporary, one put in place of a leftover after the kill, one a forged record names in
// another folder, and the temporary of a program still running.
TEST_F(UserEighthRound, TheNextStartRemovesWhatASaveKilledAtItsRenameLeftAndNothingOfTheUsers) {
    const fs::path share = root / "share", docs = root / "docs", elsewhere = root / "elsewhere";
    fs::create_directories(share);
    const std::vector<fs::path> targets = {docs / "route.sor.pdf", docs / "rep.sor.pdf", docs / "route.xlsx"};
    for (const fs::path& t : targets)
        eighth_writers::PutFile(t, "the user's whole file");
    eighth_writers::PutFile(docs / "~route.sor.pdf.Abc123", "the user's, named like a temporary");
    eighth_writers::PutFile(elsewhere / "victim.sor", "the user's");

    eighth_writers::KilledWhileSaving(share, targets);
    std::vector<fs::path> left;
    for (const fs::path& t : targets) {
        const auto found = eighth_writers::TemporariesOf(t);
        ASSERT_EQ(found.size(), t.filename() == "route.sor.pdf" ? 2u : 1u) << t;
        for (const fs::path& f : found)
            if (f.filename() != "~route.sor.pdf.Abc123")
                left.push_back(f);
    }
    ASSERT_EQ(left.size(), 3u);
    // A second killed save whose leftover the user then replaced with a file of the same name.
    const pid_t second = eighth_writers::KilledWhileSaving(share, {docs / "notes.xlsx"});
    ASSERT_EQ(eighth_writers::TemporariesOf(docs / "notes.xlsx").size(), 1u);
    const fs::path replaced = eighth_writers::TemporariesOf(docs / "notes.xlsx")[0];
    eighth_writers::PutFile(docs / "incoming", "the user's, put there since");
    fs::rename(docs / "incoming", replaced);
    // A forged record of a writer that is gone naming the user's file with another folder's identity, and
    // the record of a program still running (the test's parent) with its temporary.
    const std::string gone = std::to_string(second);
    eighth_writers::PutFile(share / ("~writing-" + gone + "-7.lst"),
            (elsewhere / "victim.sor").string() + "\n" + eighth_writers::IdentityOf(docs) + "\n" + eighth_writers::IdentityOf(elsewhere / "victim.sor") +
                "\n");
    eighth_writers::PutFile(docs / "~live.sor.pdf.Zz9Yy8", "a running program's");
    eighth_writers::PutFile(share / ("~writing-" + std::to_string(::getppid()) + "-0.lst"),
            (docs / "~live.sor.pdf.Zz9Yy8").string() + "\n" + eighth_writers::IdentityOf(docs) + "\n" +
                eighth_writers::IdentityOf(docs / "~live.sor.pdf.Zz9Yy8") + "\n");

    Start();
    for (const fs::path& f : left)
        EXPECT_FALSE(fs::exists(f)) << f;
    std::vector<std::string> kept = {"rep.sor.pdf", "route.sor.pdf", "route.xlsx", "~live.sor.pdf.Zz9Yy8",
                                     replaced.filename().string(), "~route.sor.pdf.Abc123"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(eighth_writers::NamesIn(docs), kept);
    for (const fs::path& t : targets)
        EXPECT_EQ(Read(t), "the user's whole file") << t;
    EXPECT_EQ(Read(replaced), "the user's, put there since");
    EXPECT_EQ(Read(elsewhere / "victim.sor"), "the user's");
    std::vector<std::string> records;
    for (const auto& e : fs::directory_iterator(share))
        if (e.path().filename().string().starts_with("~writing-"))
            records.push_back(e.path().filename().string());
    EXPECT_EQ(records, std::vector<std::string>{"~writing-" + std::to_string(::getppid()) + "-0.lst"});
}

// Save As with a name longer than the folder takes: the toolkit greys the Save button out, and the dialog
// says why; a name of two-byte letters that the toolkit lets through is refused at Save with the same
// reason. A name that fits clears the note.
TEST_F(UserEighthRound, ASaveNameLongerThanTheFolderTakesSaysWhy) {
    Start();
    form->resize(1200, 800);
    form->show();
    TfrmChild* child = Open("route.sor");
    ASSERT_NE(child, nullptr);
    const fs::path folder = root / "names";
    fs::create_directories(folder);
    std::string cyrillic;
    for (int i = 0; i < 126; ++i)
        cyrillic += "\xD0\xB6"; // two bytes in UTF-8
    const QString tooLong = QString(252, 'n') + ".sor", tooLongWide = QString::fromUtf8(cyrillic + ".sor"),
                  fits = QString(251, 'n') + ".sor";
    QString greyNote, wideNote, boxText;
    bool greyed = false, fitsEnabled = false, wideAccepted = true, fitsNoteShown = true;
    ui.messageAnswers.push_back(IDOK);
    ui.dialogAnswers.push_back([&](QDialog& d) {
        auto& dialog = static_cast<QFileDialog&>(d);
        dialog.setDirectory(QString::fromStdString(folder.string()));
        dialog.show();
        QLineEdit* box = dialog_answers::FileNameBox(dialog);
        auto* buttons = dialog.findChild<QDialogButtonBox*>("buttonBox");
        auto* note = dialog.findChild<QLabel*>("lblNameNote");
        if (!box || !buttons || !note) {
            ADD_FAILURE() << "the dialog's name box, buttons or note are missing";
            return static_cast<int>(QDialog::Rejected);
        }
        QPushButton* save = buttons->button(QDialogButtonBox::Open);
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, tooLong);
        QCoreApplication::processEvents();
        greyed = !save->isEnabled();
        greyNote = note->isVisible() ? note->text() : QString();
        box->selectAll();
        eighth_writers::TypeText(box, tooLongWide);
        QCoreApplication::processEvents();
        wideNote = note->isVisible() ? note->text() : QString();
        if (save->isEnabled())
            QTest::mouseClick(save, Qt::LeftButton);
        else
            QTest::keyClick(box, Qt::Key_Return);
        wideAccepted = dialog.result() == QDialog::Accepted;
        box->selectAll();
        QTest::keyClicks(box, fits);
        QCoreApplication::processEvents();
        fitsEnabled = save->isEnabled();
        fitsNoteShown = note->isVisible();
        return static_cast<int>(QDialog::Rejected);
    });
    form->Action("actFileSaveAs")->trigger();
    EXPECT_TRUE(greyed);
    EXPECT_EQ(greyNote.toStdString(), "The name is 256 bytes long: a file name in this folder may have at most 255 bytes.");
    EXPECT_EQ(wideNote.toStdString(), "The name is 256 bytes long: a file name in this folder may have at most 255 bytes.");
    EXPECT_FALSE(wideAccepted);
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, wideNote.toStdString());
    EXPECT_TRUE(fitsEnabled);
    EXPECT_FALSE(fitsNoteShown);
    EXPECT_TRUE(eighth_writers::NamesIn(folder).empty());
}

// The Move dialog: a position typed past a neighbouring marker is not taken, and the dialog says the
// range it takes; one typed inside the range moves the marker there and clears the note.
TEST_F(UserEighthRound, APositionTypedOutOfTheMoveDialogsRangeSaysTheRange) {
    Start();
    form->resize(1200, 800);
    form->show();
    TfrmChild* child = form->OpenTraceFile(eighth_writers::TraceWithEvents(root / "events.sor").c_str());
    ASSERT_NE(child, nullptr);
    if (!form->EventsTable->isVisible())
        form->Action("actModeTable")->trigger();
    QCoreApplication::processEvents();
    TfrmEventsTable* table = form->EventsTable;
    ASSERT_TRUE(table->isVisible());
    QTableWidget* grid = table->grdEventsSOR;
    ASSERT_GT(grid->rowCount(), 2);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(1, 2)).center());
    ASSERT_TRUE(table->btnEventMove->isEnabled());
    QTest::mouseClick(table->btnEventMove, Qt::LeftButton);
    TfrmEventMove& dialog = *table->frmEventMove;
    ASSERT_TRUE(dialog.isVisible());
    QDoubleSpinBox* edit = dialog.EditMain;
    const double low = edit->minimum(), high = edit->maximum();
    ASSERT_LT(low, high);
    const QString past = QString::number(high + 0.2, 'f', 1);
    auto enter = [&](const QString& text) {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Tab);
        QCoreApplication::processEvents();
    };
    enter(past);
    EXPECT_LE(edit->value(), high) << "a number out of range is not taken";
    EXPECT_GE(edit->value(), low);
    const std::string note = dialog.lblRange->text().toStdString();
    EXPECT_NE(note.find(past.toStdString()), std::string::npos) << note;
    EXPECT_NE(note.find(edit->textFromValue(low).toStdString()), std::string::npos) << note;
    EXPECT_NE(note.find(edit->textFromValue(high).toStdString()), std::string::npos) << note;
    // Inside the range: taken as typed, the marker goes there, and the note goes.
    const double inside = std::round((low + high) / 2 * 1000) / 1000;
    enter(QString::number(inside, 'f', 3));
    EXPECT_NEAR(edit->value(), inside, 1e-5);
    EXPECT_NEAR(child->RefBox->GetMarker(2)->GetPosition() * 1e-5, inside, 2e-5);
    EXPECT_TRUE(dialog.lblRange->text().isEmpty()) << dialog.lblRange->text().toStdString();
    dialog.close();
    child->Modified = false;
}
