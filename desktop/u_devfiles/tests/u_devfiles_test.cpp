// The device file manager as a user drives it, offscreen, on the simulated handheld (a test thread) with
// scripted message boxes and folder chooser; and the plug-in's entry points as the host calls them.
#include "common/base/logfile.h"
#include "common/base/tests/program_root_test.h"
#include "common/lang/strings.h"
#include "desktop/modules/module_dll.h"
#include "desktop/modules/module_util.h"
#include "desktop/shell/preferences.h"
#include "desktop/u_devfiles/files_form.h"
#include "platform/core/modules.h"
#include "platform/rapi/protocol.h"
#include "platform/ui/services.h"
#include "platform/ui/text.h"
#include "sim/handheld/handheld_server.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Message boxes as the scripted service records them, with the thread each was asked on.
class RecordingUi : public TScriptedUiServices {
public:
    // One entry for each box, in the order asked: true when it was asked on the thread that owns
    // the application object.
    std::vector<bool> onGuiThread;
    // Notes the thread first, then lets the scripted base record the text and give the answer.
    int MessageBox(const char* text, const char* caption, uint32_t flags) override {
        onGuiThread.push_back(QThread::currentThread() == qApp->thread());
        return TScriptedUiServices::MessageBox(text, caption, flags);
    }
};

// Fixture that joins the form and the simulated handheld through one socket path. A test puts
// files under root/device, calls Serve, then Open; the order matters because the form has already
// tried to connect when Open returns. Faults and delays are set through the server's knobs after
// that, so that they strike the step under test and not the first listing.
class DevFiles : public ProgramRootTest {
protected:
    void SetUp() override {
        ProgramRootTest::SetUp();
        // A fatal failure in the base SetUp returns from that function only; this check ends this
        // one too, before paths are built on a root that may not be there.
        ASSERT_FALSE(HasFatalFailure());
        socket_ = (root / "run/rapi.sock").string();
        socketVar_.Set(socket_);
        // Cleared so that a value inherited from the shell running the tests does not reach the
        // form.
        deviceVar_.Unset();
        // The form starts in /Hard Disk/, so the folder exists even when a test puts nothing in
        // it.
        fs::create_directories(root / "device/Hard Disk");
        fs::create_directories(root / "pc");
        uiScope_ = std::make_unique<TUiServicesScope>(ui_);
    }
    // The forms are locals of the test bodies and are gone by now. Stop is called here whether or
    // not Serve ran, and a second time after the test that stops the server itself, so it has to
    // accept both.
    void TearDown() override {
        uiScope_.reset();
        server_.Stop();
        ProgramRootTest::TearDown();
    }
    // Takes a path relative to the device's root and makes the missing parents: "Hard
    // Disk/Data/Deep/t.sor" creates Data and Deep too. The temporary stream closes at the end of
    // its statement, so the bytes are on disk on return.
    void Put(const std::string& rel, const std::string& bytes) const {
        fs::create_directories((root / "device" / rel).parent_path());
        std::ofstream(root / "device" / rel, std::ios::binary) << bytes;
    }
    // Listens before it starts serving, so a form opened right after finds the socket. A failed
    // ASSERT here leaves only this helper; the tests then stop at their own check of Connected.
    void Serve(sim::handheld::FindOrder order = sim::handheld::FindOrder::Name) {
        std::string error;
        ASSERT_TRUE(server_.Listen(socket_, error)) << error;
        sim::handheld::Knobs k;
        k.order = order;
        server_.SetKnobs(k);
        server_.Start();
    }
    // Shows the window without a modal loop, so the test body goes on running and drives it.
    // Connecting and the first listing are done on return: the tests read Connected and the tree
    // without serving events.
    std::unique_ptr<TfrmFilesRapi> Open() {
        auto form = std::make_unique<TfrmFilesRapi>(nullptr, &context_);
        form->show();
        return form;
    }
    // Names in the tree's own order, so comparing the list checks the order of entries as well.
    static QStringList Names(TfrmFilesRapi& f) {
        QStringList names;
        for (int i = 0; i < f.lbxFiles->topLevelItemCount(); ++i)
            names << f.lbxFiles->topLevelItem(i)->text(0);
        return names;
    }
    // Matches the exact name, case included, which keeps t1.sor and T1.SOR apart; null when there
    // is none. The pointer lasts only until the tree is filled again.
    static QTreeWidgetItem* Item(TfrmFilesRapi& f, const QString& name) {
        for (int i = 0; i < f.lbxFiles->topLevelItemCount(); ++i)
            if (f.lbxFiles->topLevelItem(i)->text(0) == name)
                return f.lbxFiles->topLevelItem(i);
        return nullptr;
    }
    // Clicks an entry as a user does; with Ctrl held it joins the selection.
    static void Click(TfrmFilesRapi& f, const QString& name, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTreeWidgetItem* item = Item(f, name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        // visualItemRect gives viewport coordinates, so the click goes to the viewport and not to
        // the tree widget itself.
        const QRect r = f.lbxFiles->visualItemRect(item);
        QTest::mouseClick(f.lbxFiles->viewport(), Qt::LeftButton, mods, r.center());
    }
    // Sends the plain click that precedes a double click, then the double click at the same place.
    // The item is not touched afterwards, since opening a folder refills the tree.
    static void DoubleClick(TfrmFilesRapi& f, const QString& name) {
        QTreeWidgetItem* item = Item(f, name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        const QRect r = f.lbxFiles->visualItemRect(item);
        QTest::mouseClick(f.lbxFiles->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
        QTest::mouseDClick(f.lbxFiles->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    }
    // Serves events until the copy has ended (a bounded while).
    static void WaitCopy(TfrmFilesRapi& f) {
        // At most 1000 waits of 10 ms, about ten seconds. If the time runs out the loop simply
        // ends, and the caller's checks on the result fail instead of the test hanging.
        for (int i = 0; i < 1000 && f.Copying(); ++i)
            QTest::qWait(10);
        // Copying() can turn false while the closing events are still queued; they are delivered
        // here, before the caller reads the status line.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // Returns a fresh copy on each call, so callers keep a text by value and not by reference into
    // the temporary vector.
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& c : ui_.Messages())
            texts.push_back(c.text);
        return texts;
    }

    // Plays the host's side of a load; object is the fixture that context_ passed along. The file
    // is read inside the call, which captures what it held at the moment the host was told of it.
    // A null value is recorded as -1 and a null text as an empty string.
    static int Callback(void* object, int32_t code, int32_t* value, char** text) {
        auto* self = static_cast<DevFiles*>(object);
        self->calls_.push_back({code, value ? *value : -1, text && *text ? *text : ""});
        self->handed_ = ReadFile(self->root / "share/~tempsor.sor");
        return 1;
    }
    struct CallbackCall {
        int32_t code;
        int32_t value;
        std::string name;
    };

    std::string socket_;
    TEnvOverride socketVar_{rapi::wire::kSocketVariable};
    TEnvOverride deviceVar_{"LUMETRA_DEVICE_ROOT"};
    RecordingUi ui_;
    // Declared after ui_, so it is destroyed first even if TearDown did not reset it.
    std::unique_ptr<TUiServicesScope> uiScope_;
    sim::handheld::HandheldServer server_;
    TPluginHostContext context_{nullptr, nullptr, nullptr, nullptr, &Callback, this};
    std::vector<CallbackCall> calls_;
    std::string handed_;
};

// Serve is not called, so nothing listens on the socket path and the connection fails.
TEST_F(DevFiles, NoHandheldOneBoxAndNotConnected) {
    auto f = Open();
    EXPECT_EQ(f->Connected, 0);
    // Comparing the whole list also catches a second box for the same failure.
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Connection to device is not established. Sync with device firstly."});
    EXPECT_EQ(ui_.Messages()[0].caption, "Error!");
    EXPECT_EQ(f->lbxFiles->topLevelItemCount(), 0);
    // Every text the plug-in asks for is in its tables (the common one, then its own).
    for (int32_t id : {1001, 1011, 1013, 1014, 3001, 3103, 3116, 3117, 3611, 3612, 41001, 41002, 41003, 41004, 41005,
                       41007, 41050, 41051, 41052, 41054, 41055, 41056, 41057})
        EXPECT_NE(f->Strings()->Find(id), nullptr) << id;
}

// Walks down two folders and back up, then makes a refresh fail.
TEST_F(DevFiles, ListingAndNavigation) {
    Put("Hard Disk/b.sor", "b");
    Put("Hard Disk/Software/x", "x");
    Put("Hard Disk/Desktop/x", "x");
    Put("Hard Disk/Documents and Settings/x", "x");
    // A plain file whose name differs from the hidden folder Software only in case. It must be
    // shown, so hiding cannot be a caseless match on the name alone. The pair needs a
    // case-sensitive file system on the PC.
    Put("Hard Disk/software", "shown");
    Put("Hard Disk/Data/Deep/Desktop/x", "x");
    Put("Hard Disk/Data/Deep/t.sor", "t");
    Put("Hard Disk/a.txt", "a");
    // Put straight into the simulator's listing, because a file called a/b cannot exist on the
    // PC's disk.
    server_.AddFindEntry(u"/Hard Disk", u"..", true);
    server_.AddFindEntry(u"/Hard Disk", u"a/b", false);
    server_.AddFindEntry(u"/Hard Disk", u"c:d", false);
    // Reverse order exposes a form that sorts for itself: sorted names would begin with a.txt.
    Serve(sim::handheld::FindOrder::Reverse);
    auto f = Open();
    ASSERT_EQ(f->Connected, 1);
    EXPECT_TRUE(BoxTexts().empty());
    EXPECT_EQ(f->lblFiles->text(), QStringLiteral("/Hard Disk/"));
    // The handheld's order, no ".." at the root, the hidden names hidden, unsafe names never shown.
    EXPECT_EQ(Names(*f), (QStringList{"software", "Data", "b.sor", "a.txt"}));
    // QIcon has no equality operator, so the icons are compared as rendered 16-pixel images.
    auto image = [](const QIcon& icon) { return icon.pixmap(16).toImage(); };
    EXPECT_EQ(image(Item(*f, "Data")->icon(0)), image(f->style()->standardIcon(QStyle::SP_DirOpenIcon)));
    EXPECT_EQ(image(Item(*f, "b.sor")->icon(0)), image(f->style()->standardIcon(QStyle::SP_FileIcon)));

    DoubleClick(*f, "Data");
    EXPECT_EQ(f->lblFiles->text(), QStringLiteral("/Hard Disk/Data/"));
    EXPECT_EQ(Names(*f), (QStringList{"..", "Deep"}));
    DoubleClick(*f, "Deep");
    EXPECT_EQ(Names(*f), (QStringList{"..", "t.sor"})); // "Desktop" hidden below the root too
    DoubleClick(*f, "..");
    // Going up drops the last folder and keeps the trailing slash: /Hard Disk/Data/Deep/ becomes
    // /Hard Disk/Data/.
    EXPECT_EQ(f->CurrentPath, u"/Hard Disk/Data/");
    EXPECT_EQ(Names(*f), (QStringList{"..", "Deep"}));
    DoubleClick(*f, "..");
    EXPECT_EQ(f->CurrentPath, u"/Hard Disk/");

    // A listing that fails: one box, not connected, an empty tree without "..".
    DoubleClick(*f, "Data");
    // Only the search call fails; the server itself keeps running. The form must still count as
    // not connected afterwards.
    sim::handheld::Knobs k;
    k.failOp = rapi::wire::FindFirstFile;
    k.failError = 31;
    server_.SetKnobs(k);
    QTest::mouseClick(f->btnRefresh, Qt::LeftButton);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Cannot complete the operation!"});
    EXPECT_EQ(f->Connected, 0);
    EXPECT_EQ(f->lbxFiles->topLevelItemCount(), 0);
}

TEST_F(DevFiles, CopyToThePc) {
    // The sizes are unequal so that progress by bytes and progress by files give different
    // numbers.
    Put("Hard Disk/one.sor", std::string(100, '1'));
    Put("Hard Disk/two.sor", std::string(300, '2'));
    fs::create_directories(root / "device/Hard Disk/Data");
    Serve();
    auto f = Open();
    ASSERT_EQ(f->Connected, 1);
    const std::string target = (root / "pc/out").string();
    f->SaveToPath->setText(FromLocal8(target)); // a missing folder is made

    // Nothing or only folders selected.
    QTest::mouseClick(f->btnSave, Qt::LeftButton);
    EXPECT_EQ(f->StatusBar->currentMessage(), QStringLiteral("No selected files"));
    Click(*f, "Data");
    QTest::mouseClick(f->btnSave, Qt::LeftButton);
    EXPECT_EQ(f->StatusBar->currentMessage(), QStringLiteral("No selected files"));

    std::vector<int> bar;
    // Connected after the two refused saves, so the list holds only what the real copy does to the
    // bar.
    QObject::connect(f->ProgressBar, &QProgressBar::valueChanged, [&](int v) { bar.push_back(v); });
    QStringList texts;
    QObject::connect(f->StatusBar, &QStatusBar::messageChanged, [&](const QString& t) { texts << t; });
    // Ctrl adds to the selection, and Data is still selected from the click above: one folder and
    // two files go into this copy.
    Click(*f, "one.sor", Qt::ControlModifier);
    Click(*f, "two.sor", Qt::ControlModifier);
    QTest::mouseClick(f->btnSave, Qt::LeftButton);
    WaitCopy(*f);
    EXPECT_EQ(ReadFile(fs::path(target) / "one.sor"), std::string(100, '1'));
    EXPECT_EQ(ReadFile(fs::path(target) / "two.sor"), std::string(300, '2'));
    // Progress follows bytes: the bar starts at 1, stands at 100 / 400 = 25 after the first file
    // and at 100 after the second. Counting files would have given 50.
    EXPECT_EQ(bar, (std::vector<int>{1, 25, 100}));
    EXPECT_FALSE(f->ProgressBar->isVisible());
    EXPECT_FALSE(f->btnStopCopy->isVisible());
    const QString notice = QStringLiteral("        ...selected folders are skipped!");
    // The count leaves out the selected folder, hence 2 and not 3. The text is looked up in the
    // recorded list because later messages replace it in the status line.
    EXPECT_TRUE(texts.contains(QStringLiteral("Copying file 2 from 2") + notice)) << texts.join('|').toStdString();
    EXPECT_EQ(f->StatusBar->currentMessage(), QStringLiteral("Completed successfully!"));
    EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(DevFiles, StopCloseAndRefreshWhileCopying) {
    Put("Hard Disk/one.sor", std::string(100, '1'));
    Put("Hard Disk/two.sor", std::string(300, '2'));
    Serve();
    auto f = Open();
    ASSERT_EQ(f->Connected, 1);
    f->SaveToPath->setText(FromLocal8((root / "pc").string()));
    // Set once the listing is in, so only the copy is slowed, long enough for the clicks below to
    // land while it runs.
    sim::handheld::Knobs slow;
    slow.delayMs = 60;
    server_.SetKnobs(slow);
    Click(*f, "one.sor");
    Click(*f, "two.sor", Qt::ControlModifier);
    const QString listed = f->lblFiles->text();
    QTest::mouseClick(f->btnSave, Qt::LeftButton);
    // The Stop button showing is the sign that the copy is under way; the wait is at most 500
    // times 5 ms, 2.5 seconds.
    for (int i = 0; i < 500 && !f->btnStopCopy->isVisible(); ++i)
        QTest::qWait(5);
    // Fatal, because the checks below mean nothing unless a copy is running.
    ASSERT_TRUE(f->btnStopCopy->isVisible());

    // Close, the close box and Refresh change nothing while the copy runs.
    QTest::mouseClick(f->btnOk, Qt::LeftButton);
    f->close();
    EXPECT_TRUE(f->isVisible());
    QTest::mouseClick(f->btnRefresh, Qt::LeftButton);
    EXPECT_EQ(f->lbxFiles->topLevelItemCount(), 2);
    EXPECT_EQ(f->lblFiles->text(), listed);

    // A stop takes effect between files.
    QTest::mouseClick(f->btnStopCopy, Qt::LeftButton);
    // No events are served between the click and this check, so the click on Stop must itself wait
    // for the copy to end. The status text follows with the events served next.
    EXPECT_FALSE(f->Copying());
    QCoreApplication::processEvents();
    EXPECT_EQ(f->StatusBar->currentMessage(), QStringLiteral("Aborted!"));
    // The file in progress is finished and the next one is not begun.
    EXPECT_TRUE(fs::exists(root / "pc/one.sor"));
    EXPECT_FALSE(fs::exists(root / "pc/two.sor"));
    QTest::mouseClick(f->btnOk, Qt::LeftButton);
    EXPECT_FALSE(f->isVisible());
}

// Reading fails while listing works, so the fault appears only once the copy has begun.
TEST_F(DevFiles, ACopyThatFailsShowsItsBoxOnTheGuiThread) {
    Put("Hard Disk/one.sor", std::string(100, '1'));
    Serve();
    auto f = Open();
    ASSERT_EQ(f->Connected, 1);
    f->SaveToPath->setText(FromLocal8((root / "pc").string()));
    sim::handheld::Knobs k;
    k.failOp = rapi::wire::ReadFile;
    k.failError = 31;
    server_.SetKnobs(k);
    Click(*f, "one.sor");
    QTest::mouseClick(f->btnSave, Qt::LeftButton);
    WaitCopy(*f);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{
                              "Cannot complete the operation!\n\n/Hard Disk/one.sor\nThe device reported a failure."});
    // One box in all, asked on the GUI thread.
    EXPECT_EQ(ui_.onGuiThread, std::vector<bool>{true});
    EXPECT_EQ(f->StatusBar->currentMessage(), QStringLiteral("Aborted! one.sor: The device reported a failure."));
    EXPECT_FALSE(fs::exists(root / "pc/one.sor"));

    // A destination that cannot be made: box 3117, nothing copied.
    WriteFile(root / "pc/file", "x");
    // The parent is a regular file, so no folder can be made below it, whatever the user's rights.
    // The box is there as soon as the click returns, without waiting for a copy.
    f->SaveToPath->setText(FromLocal8((root / "pc/file/sub").string()));
    QTest::mouseClick(f->btnSave, Qt::LeftButton);
    EXPECT_EQ(BoxTexts().back(), "Destination folder cannot be accessed!");
}

TEST_F(DevFiles, LoadIntoTheDesktopProgram) {
    Put("Hard Disk/t1.sor", "trace bytes");
    Put("Hard Disk/T1.SOR", "upper");
    Serve();
    auto f = Open();
    ASSERT_EQ(f->Connected, 1);
    Click(*f, "T1.SOR");
    QTest::mouseClick(f->btnOpen, Qt::LeftButton);
    // T1.SOR differs from t1.sor only in case and is not loaded: the host is not called and the
    // status line stays empty.
    EXPECT_TRUE(calls_.empty());
    EXPECT_TRUE(f->StatusBar->currentMessage().isEmpty());

    DoubleClick(*f, "t1.sor");
    // Double-clicking a file does what the Load button does, and the load is over when the click
    // returns. Fatal, because the entry is read next.
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].code, 5);
    EXPECT_EQ(calls_[0].value, 55);
    EXPECT_EQ(calls_[0].name, "t1.sor");
    EXPECT_EQ(handed_, "trace bytes");
    EXPECT_EQ(f->StatusBar->currentMessage(), QStringLiteral("Completed successfully!"));
    EXPECT_FALSE(f->ProgressBar->isVisible());

    sim::handheld::Knobs k;
    k.failOp = rapi::wire::ReadFile;
    k.failError = 31;
    server_.SetKnobs(k);
    Click(*f, "t1.sor");
    QTest::mouseClick(f->btnOpen, Qt::LeftButton);
    // Still the one call from before: after a failed read the host is not told of any file.
    EXPECT_EQ(calls_.size(), 1u);
    EXPECT_EQ(f->StatusBar->currentMessage(),
              QStringLiteral("Cannot complete the operation! /Hard Disk/t1.sor: The device reported a failure."));

    // The folder chooser: Cancel puts the chosen folder back; closing keeps "Copy to" for next time.
    ui_.folderAnswers.push_back(std::nullopt);
    // Taken before the text is overwritten, since Cancel must bring back this folder and not
    // "typed".
    const QString before = f->SaveToPath->text();
    f->SaveToPath->setText("typed");
    QTest::mouseClick(f->btnBrowseForFolder, Qt::LeftButton);
    EXPECT_EQ(f->SaveToPath->text(), before);
    ui_.folderAnswers.push_back((root / "pc").string());
    QTest::mouseClick(f->btnBrowseForFolder, Qt::LeftButton);
    EXPECT_EQ(f->SaveToPath->text(), FromLocal8((root / "pc").string()));
    // Destroying the form is what stores the folder; a new preferences object then loads it, so
    // the stored value is checked and not one left in memory.
    f.reset();
    TRefPreferences p;
    p.Load();
    EXPECT_EQ(std::string(p.UtilWorkDir.c_str()), (root / "pc").string());
}

// The library as the host binds it.
TEST_F(DevFiles, EntryPoints) {
    std::string error;
    // The module is asked for under its .dll name although the built file is u_devfiles.so.
    void* m = plat::LoadModuleFrom(U_DEVFILES_DIR, "u_devfiles.dll", error);
    ASSERT_NE(m, nullptr) << error;
    auto guid = reinterpret_cast<TPluginGetClassGuidFn>(plat::ModuleSymbol(m, "_get_plugin_class_guid"));
    auto name = reinterpret_cast<TPluginGetNameFn>(plat::ModuleSymbol(m, "_get_plugin_name"));
    auto key = reinterpret_cast<TPluginGetResKeyFn>(plat::ModuleSymbol(m, "_get_plugin_res_key"));
    auto service = reinterpret_cast<TPluginServiceFn>(plat::ModuleSymbol(m, "_ServiceFunction"));
    ASSERT_TRUE(guid && name && key && service);
    EXPECT_NE(plat::ModuleSymbol(m, "_frmFilesRapi"), nullptr);
    char buffer[260];
    // The filler shows whether a refused call wrote anything. The GUID text has 38 characters and
    // needs 39 with its terminator, so a size of 38 must return 0 and leave the x in place.
    std::memset(buffer, 'x', sizeof buffer);
    int32_t size = 38;
    EXPECT_EQ(guid(buffer, &size), 0);
    EXPECT_EQ(buffer[0], 'x');
    size = 39;
    EXPECT_EQ(guid(buffer, &size), 39);
    EXPECT_STREQ(buffer, kPluginClassGuid);
    size = 260;
    // 32 characters and the terminator.
    EXPECT_EQ(name(buffer, &size), 33);
    EXPECT_STREQ(buffer, "Device (ActiveSync) File Manager");
    EXPECT_EQ(key(), 11007u);
    // Code 1 is the one that runs the window; any other returns 0 before a form is made.
    EXPECT_EQ(service(2, nullptr, &context_), 0);
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty() ||
                !QApplication::activeModalWidget());
    // The function pointers taken above are dead from here on.
    plat::UnloadModule(m);

    // The host's scan finds it: its caption is string 11007 with a language file, its name without.
    MakeFolders({"plugins", "lib"});
    fs::copy_file(std::string(U_DEVFILES_DIR) + "/u_devfiles.so", root / "plugins/u_devfiles.so");
    TLogFile log(nullptr, 0, 0);
    TModuleDll dll(root.string(), &log);
    TModuleUtil util(&dll);
    TStringResource strings;
    util.Strings = &strings;
    util.Init(nullptr, &Callback, this);
    ASSERT_EQ(util.PluginCount, 1);
    EXPECT_EQ(util.Caption(0), "Device (ActiveSync) File Manager");
    // 11007 is the key the plug-in returned above. With that string and a language file name set,
    // the caption changes without a new scan.
    strings.AddString(11007, "Device files");
    strings.fileName = "ru.lng";
    EXPECT_EQ(util.Caption(0), "Device files");
}

} // namespace

// A copy that fails on the PC's side names the file and the system's reason, in the box and in the
// status line, and no success is shown at any moment.
TEST_F(DevFiles, ACopyThatCannotBeWrittenNamesTheFileAndTheCause) {
    Put("Hard Disk/one.sor", std::string(100, '1'));
    struct Case {
        const char* what;
        const char* folder;
        // Held as a string because strerror may reuse its buffer on the next call.
        std::string cause;
    };
    std::vector<Case> cases{{"a folder standing where the file goes", "pc/taken", std::strerror(EISDIR)}};
    // A folder with the name of the file to be written, so opening it for writing fails with
    // EISDIR.
    fs::create_directories(root / "pc/taken/one.sor");
    // Permissions do not hold back the superuser.
    if (geteuid() != 0) {
        fs::create_directories(root / "pc/readonly");
        // Read and execute let the folder be entered and listed, but no file can be created in it.
        fs::permissions(root / "pc/readonly", fs::perms::owner_read | fs::perms::owner_exec);
        cases.push_back({"a read-only folder", "pc/readonly", std::strerror(EACCES)});
    }
    Serve();
    // Declared before the form so that it outlives it; the connected lambda holds a reference to
    // it.
    QStringList texts; // every status text, in order
    auto f = Open();
    ASSERT_EQ(f->Connected, 1);
    QObject::connect(f->StatusBar, &QStatusBar::messageChanged, [&](const QString& t) { texts << t; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The boxes of earlier cases stay recorded, so each case counts from here.
        const size_t boxes = BoxTexts().size();
        f->SaveToPath->setText(FromLocal8((root / c.folder).string()));
        Click(*f, "one.sor");
        QTest::mouseClick(f->btnSave, Qt::LeftButton);
        WaitCopy(*f);
        ASSERT_EQ(BoxTexts().size(), boxes + 1);
        const std::string box = BoxTexts().back();
        EXPECT_EQ(box.rfind("Cannot complete the operation!", 0), 0u) << box;
        EXPECT_NE(box.find((root / c.folder / "one.sor").string()), std::string::npos) << box;
        EXPECT_NE(box.find(c.cause), std::string::npos) << box;
        EXPECT_EQ(f->StatusBar->currentMessage().toStdString(), "Aborted! one.sor: " + c.cause);
        // Not fs::exists: in the first case the folder of that name is still there.
        EXPECT_FALSE(fs::is_regular_file(root / c.folder / "one.sor"));
    }
    if (geteuid() != 0)
        fs::permissions(root / "pc/readonly", fs::perms::owner_all);
    // Looks through every message shown, so a success that flashed by before the abort would be
    // caught as well.
    EXPECT_FALSE(texts.contains(QStringLiteral("Completed successfully!"))) << texts.join('|').toStdString();
}

// The handheld gone in the middle of a copy: the box names the file being copied and the lost
// connection; the status line says the copy was aborted, never that it succeeded.
TEST_F(DevFiles, AHandheldLostMidCopyIsNeverASuccess) {
    // Large files together with the delay set below keep the copy busy until the server is
    // stopped.
    Put("Hard Disk/one.sor", std::string(300000, '1'));
    Put("Hard Disk/two.sor", std::string(300000, '2'));
    Serve();
    QStringList texts;
    auto f = Open();
    ASSERT_EQ(f->Connected, 1);
    f->SaveToPath->setText(FromLocal8((root / "pc").string()));
    QObject::connect(f->StatusBar, &QStatusBar::messageChanged, [&](const QString& t) { texts << t; });
    sim::handheld::Knobs slow;
    slow.delayMs = 80;
    server_.SetKnobs(slow);
    Click(*f, "one.sor");
    Click(*f, "two.sor", Qt::ControlModifier);
    QTest::mouseClick(f->btnSave, Qt::LeftButton);
    for (int i = 0; i < 500 && !f->btnStopCopy->isVisible(); ++i)
        QTest::qWait(5);
    ASSERT_TRUE(f->btnStopCopy->isVisible());
    server_.Stop();
    WaitCopy(*f);
    // Two files were selected, yet there is one box: the lost connection ends the whole copy and
    // is not reported again for the second file.
    ASSERT_EQ(BoxTexts().size(), 1u);
    const std::string box = BoxTexts().front();
    EXPECT_EQ(box.rfind("Cannot complete the operation!", 0), 0u) << box;
    // Timing decides which file is under way when the server stops, so either name will do.
    EXPECT_TRUE(box.find("/Hard Disk/one.sor") != std::string::npos ||
                box.find("/Hard Disk/two.sor") != std::string::npos)
        << box;
    EXPECT_NE(box.find("The connection to the device was lost."), std::string::npos) << box;
    const QString status = f->StatusBar->currentMessage();
    EXPECT_TRUE(status.startsWith(QStringLiteral("Aborted! "))) << status.toStdString();
    EXPECT_TRUE(status.endsWith(QStringLiteral(": The connection to the device was lost."))) << status.toStdString();
    EXPECT_FALSE(texts.contains(QStringLiteral("Completed successfully!"))) << texts.join('|').toStdString();
}
