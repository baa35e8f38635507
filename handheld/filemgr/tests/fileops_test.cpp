/*
 * Runs the file manager's commands against real files in a temporary device root and checks three
 * things that must agree: the disk, the items of the tree and the manager's own state. A test
 * creates its files first, since a level is read from the disk when it is expanded, then opens the
 * tree and selects an item. Dialog answers are queued before the command that will show them, in
 * the order they appear. Failures of the disk are produced by hooks on the platform layer, which
 * the base fixture removes afterwards.
 */
#include "handheld/filemgr/tests/filemgr_fixture.h"

#include "handheld/controls/actionmenu.h"

#include <QTimer>

namespace {

using namespace hh;

class HandheldFileManager : public FileMgrTest {
protected:
    // Owns the tree, so items returned by Find die when this is reset or replaced by another Open.
    std::unique_ptr<TreeHost> host;

    // A tree with the data root expanded.
    TreeHost& Open() {
        // Call this after the files exist: the data root is listed here, and files put later do
        // not show until a refill.
        host = std::make_unique<TreeHost>();
        host->Expand("\\Hard Disk\\Data\\");
        return *host;
    }
    // Returns once the command is over, its dialogs included, so the checks can follow directly.
    void Command(int id) { host->fm.OnFileCommand(id); }
};

// ---- create

TEST_F(HandheldFileManager, CreatesAFolderInTheSelectedOneOrBesideTheSelectedFile) {
    // With a file selected the folder has to be made next to it, in Data.
    Put("Hard Disk/Data/a.sor");
    Mkdir("Hard Disk/Data/Z");
    TreeHost& h = Open();
    h.Select("\\Hard Disk\\Data\\a.sor");
    // The empty third argument is not the same as leaving it out: it checks that the field starts
    // empty.
    Keyboard("New", "ИМЯ НОВОЙ ПАПКИ", "");
    Command(ID_FILE_CREATE_FOLDER);
    EXPECT_TRUE(std::filesystem::is_directory(Host("Hard Disk/Data/New")));
    // The new folder is placed in order among the folders, not appended after the file.
    EXPECT_EQ(h.Children("\\Hard Disk\\Data\\"), (QStringList{"New", "Z", "a.sor"}));
    EXPECT_EQ(h.Current(), "\\Hard Disk\\Data\\New\\");
    EXPECT_EQ(h.fm.m_strPath, "\\Hard Disk\\Data\\New\\");
    // Escape at the keyboard: nothing.
    Keyboard(nullptr);
    // New is the selected folder now, so a folder made by mistake would appear inside it; that is
    // where the next line looks.
    Command(ID_FILE_CREATE_FOLDER);
    EXPECT_EQ(h.Children("\\Hard Disk\\Data\\New\\"), QStringList{});
}

TEST_F(HandheldFileManager, CreateFailuresLeaveTheTree) {
    Mkdir("Hard Disk/Data/Old");
    TreeHost& h = Open();
    h.Select("\\Hard Disk\\Data\\");
    const QStringList before = h.Children("\\Hard Disk\\Data\\");
    // The name is already taken by a folder, so this attempt is refused with the disk still
    // working normally.
    Keyboard("Old");
    ExpectMessage();
    Command(ID_FILE_CREATE_FOLDER);
    // From here on making a folder fails as on a full disk. Other operations get 0 and go through.
    plat::ce::SetTestHooks({[](const char* op, const std::string&) { return std::string(op) == "mkdir" ? ENOSPC : 0; }, nullptr});
    Keyboard("Full");
    ExpectMessage();
    Command(ID_FILE_CREATE_FOLDER);
    // Stops the test here if a message is missing, as the next lines index the list.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Папка с таким именем уже существует!");
    EXPECT_EQ(messages[1], "Невозможно создать папку! Недостаточно места на диске!");
    // Neither attempt may leave an item behind for a folder that was not made.
    EXPECT_EQ(h.Children("\\Hard Disk\\Data\\"), before);
    EXPECT_FALSE(There("Hard Disk/Data/Full"));
}

TEST_F(HandheldFileManager, RefusesNamesThatAreNotPlainNames) {
    Put("Hard Disk/Data/Trace/a.sor");
    Put("Hard Disk/Data/f.sor");
    TreeHost& h = Open();
    // A "/" is not even taken where the name is typed (the keyboard's tests): the names left are refused at OK.
    for (const char* name : {"..", " x", "x "}) {
        // Selected anew before each command, so that all three start from a known item whatever
        // the refusal before did.
        h.Select("\\Hard Disk\\Data\\Trace\\");
        Keyboard(name);
        ExpectMessage();
        Command(ID_FILE_CREATE_FOLDER);
        h.Select("\\Hard Disk\\Data\\Trace\\");
        Keyboard(name);
        ExpectMessage();
        Command(ID_FILE_RENAME);
        h.Select("\\Hard Disk\\Data\\f.sor");
        Keyboard(name);
        ExpectMessage();
        Command(ID_FILE_RENAME);
    }
    // The message says what a name may not be.
    for (const QString& m : messages) {
        // Checked for each recorded message, so creating and both kinds of renaming must give the
        // same explanation.
        EXPECT_TRUE(m.startsWith("Недопустимое имя!")) << m.toStdString();
        EXPECT_TRUE(m.contains("/ и \\")) << m.toStdString();
    }
    // Three names, each tried by three commands: 3 x 3 = 9 messages.
    EXPECT_EQ(messages.size(), 9u);
    EXPECT_TRUE(There("Hard Disk/Data/Trace/a.sor"));
    EXPECT_TRUE(There("Hard Disk/Data/f.sor"));
    EXPECT_EQ(h.Children("\\Hard Disk\\Data\\"), (QStringList{"Trace", "f.sor"}));
    // Data is still the only entry of the disk, so no name with ".." in it put anything a level
    // above.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Host("Hard Disk")), {}), 1);
}

// ---- rename

TEST_F(HandheldFileManager, RenamesATraceFileByItsNameWithoutExtension) {
    Put("Hard Disk/Data/a1.sor", "one");
    TreeHost& h = Open();
    h.Select("\\Hard Disk\\Data\\a1.sor");
    QString shown;
    h.fm.onRenamedToFile = [&](const QString& name) { shown = name; };
    // Confirming the unchanged name must end without a question, since none is queued, and must
    // not treat the file as being in its own way.
    Keyboard("a1", "НОВОЕ ИМЯ ДЛЯ ФАЙЛА", "a1");
    Command(ID_FILE_RENAME);
    EXPECT_TRUE(There("Hard Disk/Data/a1.sor"));
    EXPECT_EQ(h.fm.m_strPath, "\\Hard Disk\\Data\\a1.sor");
    // The field offers the name without ".sor", and the extension is added again to what is typed.
    Keyboard("b2", nullptr, "a1");
    Command(ID_FILE_RENAME);
    EXPECT_FALSE(There("Hard Disk/Data/a1.sor"));
    // The content shows that the file itself was renamed, not replaced by a new one.
    EXPECT_EQ(Read("Hard Disk/Data/b2.sor"), "one");
    EXPECT_EQ(h.Children("\\Hard Disk\\Data\\"), QStringList{"b2.sor"});
    EXPECT_EQ(h.fm.m_strPath, "\\Hard Disk\\Data\\b2.sor");
    // The callback gets the bare file name with its extension, not the path.
    EXPECT_EQ(shown, "b2.sor");
    // An extension typed in any case is kept, not doubled.
    Keyboard("c3.SOR", nullptr, "b2");
    // "c3.SOR" already ends with the extension when case is ignored, so the result is not
    // "c3.SOR.sor".
    Command(ID_FILE_RENAME);
    EXPECT_TRUE(There("Hard Disk/Data/c3.SOR"));
    EXPECT_EQ(h.Current(), "\\Hard Disk\\Data\\c3.SOR");
}

TEST_F(HandheldFileManager, RenamingAFolderOntoASiblingMergesIt) {
    struct Case {
        const char* target; // the existing folder
        const char* source;
    };
    // The existing folder as the first item of its level and after the renamed one.
    for (const Case& c : {Case{"A", "B"}, Case{"C", "B"}}) {
        SCOPED_TRACE(c.target);
        const std::string data = "Hard Disk/Data/", t = data + c.target, s = data + c.source;
        // The two folders share same.sor, where the source must win; keep.sor exists only in the
        // target and has to survive, and sub exists only in the source and has to come over.
        Put(t + "/same.sor", "old");
        Put(t + "/keep.sor", "keep");
        Put(s + "/same.sor", "new");
        Put(s + "/sub/deep.sor", "deep");
        TreeHost& h = Open();
        // Expanded so that the target's children are listed before the merge and would be out of
        // date after it.
        h.Expand(("\\Hard Disk\\Data\\" + std::string(c.target) + "\\").c_str());
        h.Select(("\\Hard Disk\\Data\\" + std::string(c.source) + "\\").c_str());
        Keyboard(c.target, "НОВОЕ ИМЯ ДЛЯ ПАПКИ", c.source);
        // A single answer is queued, so one question must cover the whole merge, same.sor
        // included.
        Answer("yes", Str(35144));
        Command(ID_FILE_RENAME);
        EXPECT_FALSE(There(s));
        EXPECT_EQ(Read(t + "/same.sor"), "new");
        EXPECT_EQ(Read(t + "/keep.sor"), "keep");
        EXPECT_EQ(Read(t + "/sub/deep.sor"), "deep");
        // The renamed item has to go and the existing one stay; two items of the same name would
        // be wrong.
        EXPECT_EQ(h.Children("\\Hard Disk\\Data\\"), QStringList{c.target});
        HTREEITEM merged = h.Find(QString("\\Hard Disk\\Data\\%1\\").arg(c.target));
        EXPECT_EQ(h.tree.currentItem(), merged);
        // Collapsed, so that the next expanding lists the merged content from the disk.
        EXPECT_FALSE(merged->isExpanded());
        EXPECT_EQ(h.fm.m_strPath, QString("\\Hard Disk\\Data\\%1\\").arg(c.target));
        // The tree goes before its folder does, and the emptied data folder lets the second case
        // start with only its own two folders.
        host.reset();
        std::filesystem::remove_all(Host(t));
    }
}

TEST_F(HandheldFileManager, EscapeOrNoAtAReplaceQuestionChangesNothing) {
    Put("Hard Disk/Data/A/x.sor", "a");
    Put("Hard Disk/Data/B/x.sor", "b");
    Put("Hard Disk/Data/f.sor", "f");
    Put("Hard Disk/Data/g.sor", "g");
    TreeHost& h = Open();
    // Escape and the "no" button leave the question by different ways, and both have to count as a
    // refusal.
    for (const char* how : {"escape", "no"}) {
        h.Select("\\Hard Disk\\Data\\B\\");
        Keyboard("A");
        Answer(how);
        Command(ID_FILE_RENAME);
        h.Select("\\Hard Disk\\Data\\f.sor");
        Keyboard("g");
        // The text is checked for the file, whose question differs from the one for merging
        // folders.
        Answer(how, Str(35140));
        Command(ID_FILE_RENAME);
        // The path still names the old file, so the next command acts on what is really there.
        EXPECT_EQ(h.fm.m_strPath, "\\Hard Disk\\Data\\f.sor");
    }
    EXPECT_EQ(Read("Hard Disk/Data/A/x.sor"), "a");
    EXPECT_EQ(Read("Hard Disk/Data/B/x.sor"), "b");
    EXPECT_EQ(Read("Hard Disk/Data/f.sor"), "f");
    EXPECT_EQ(Read("Hard Disk/Data/g.sor"), "g");
    EXPECT_EQ(h.Children("\\Hard Disk\\Data\\"), (QStringList{"A", "B", "f.sor", "g.sor"}));
    // "Да" replaces the file.
    Keyboard("g");
    Answer("yes");
    Command(ID_FILE_RENAME);
    // The text "f" under the name g.sor shows that the renamed file took the place of the other.
    EXPECT_EQ(Read("Hard Disk/Data/g.sor"), "f");
    EXPECT_EQ(h.Children("\\Hard Disk\\Data\\"), (QStringList{"A", "B", "g.sor"}));
}

// ---- copy, cut and paste

TEST_F(HandheldFileManager, CutFolderPastedIntoASiblingMoves) {
    Put("Hard Disk/Data/Trace/t.sor", "t");
    Put("Hard Disk/Data/Trace/in/i.sor");
    Put("Hard Disk/Data/Trace2/u.sor");
    TreeHost& h = Open();
    // With Trace2 open, the paste has to add its item to a level that is already listed.
    h.Expand("\\Hard Disk\\Data\\Trace2\\");
    h.Select("\\Hard Disk\\Data\\Trace\\");
    Command(ID_FILE_CUT);
    EXPECT_TRUE(h.fm.m_bCutPending);
    EXPECT_TRUE(IsCutMarked(h.Find("\\Hard Disk\\Data\\Trace\\")));
    h.Select("\\Hard Disk\\Data\\Trace2\\");
    Command(ID_FILE_PASTE);
    EXPECT_FALSE(h.fm.m_bCutPending);
    // The handle must be cleared with the flag: the item it pointed to leaves its old level.
    EXPECT_EQ(h.fm.m_hCutItem, nullptr);
    EXPECT_FALSE(There("Hard Disk/Data/Trace"));
    EXPECT_EQ(Read("Hard Disk/Data/Trace2/Trace/t.sor"), "t");
    EXPECT_EQ(h.Children("\\Hard Disk\\Data\\"), QStringList{"Trace2"});
    // The moved folder goes before the file, as folders rank first.
    EXPECT_EQ(h.Children("\\Hard Disk\\Data\\Trace2\\"), (QStringList{"Trace", "u.sor"}));
    EXPECT_EQ(h.Current(), "\\Hard Disk\\Data\\Trace2\\Trace\\");
    EXPECT_EQ(h.fm.m_strPath, "\\Hard Disk\\Data\\Trace2\\Trace\\");
    // The pasted folder has content, so its item needs a child or the user could not open it.
    EXPECT_GT(h.tree.currentItem()->childCount(), 0); // it can be expanded
}

TEST_F(HandheldFileManager, AFolderIsNeverPastedIntoItself) {
    Put("Hard Disk/Data/Trace/Sub/s.sor");
    Put("Hard Disk/Data/Trace2/x.sor");
    TreeHost& h = Open();
    // Sub must be listed, or Find could not give it as a target.
    h.Expand("\\Hard Disk\\Data\\Trace\\");
    struct Case {
        int command;
        const char* message;
    };
    for (const Case& c : {Case{ID_FILE_CUT, "Невозможно переместить папку Trace внутрь ее первоначального местоположения!!!"},
                          Case{ID_FILE_COPY, "Невозможно скопировать папку Trace внутрь ее первоначального местоположения!!!"}}) {
        h.Select("\\Hard Disk\\Data\\Trace\\");
        // In the second round the copy replaces the cut still pending from the first.
        Command(c.command);
        h.Select("\\Hard Disk\\Data\\Trace\\Sub\\");
        ExpectMessage();
        Command(ID_FILE_PASTE);
        ASSERT_FALSE(messages.empty());
        // The last message is the one of this round, as the list grows from one case to the next.
        EXPECT_EQ(messages.back(), QString::fromUtf8(c.message));
        // A refused paste stays pending, so the user can choose another folder without copying or
        // cutting again.
        EXPECT_TRUE(c.command == ID_FILE_CUT ? h.fm.m_bCutPending : h.fm.m_bCopyPending);
    }
    EXPECT_FALSE(There("Hard Disk/Data/Trace/Sub/Trace"));
    EXPECT_TRUE(There("Hard Disk/Data/Trace/Sub/s.sor"));
    // "Trace2" begins with "Trace" but is not inside it.
    h.Select("\\Hard Disk\\Data\\Trace\\");
    Command(ID_FILE_COPY);
    h.Select("\\Hard Disk\\Data\\Trace2\\");
    Command(ID_FILE_PASTE);
    EXPECT_TRUE(There("Hard Disk/Data/Trace2/Trace/Sub/s.sor"));
    EXPECT_FALSE(h.fm.m_bCopyPending);
}

TEST_F(HandheldFileManager, PastingAFileIntoItsOwnFolder) {
    Put("Hard Disk/Data/a.sor", "a");
    TreeHost& h = Open();
    h.Select("\\Hard Disk\\Data\\a.sor");
    Command(ID_FILE_COPY);
    h.Select("\\Hard Disk\\Data\\");
    ExpectMessage(); // a copy onto itself is refused with a word
    Command(ID_FILE_PASTE);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "«a.sor» уже находится в этой папке.");
    // The refusal does not use up the copy; it can still be pasted elsewhere.
    EXPECT_TRUE(h.fm.m_bCopyPending);
    EXPECT_EQ(h.Children("\\Hard Disk\\Data\\"), QStringList{"a.sor"});
    h.Select("\\Hard Disk\\Data\\a.sor");
    Command(ID_FILE_CUT);
    EXPECT_FALSE(h.fm.m_bCopyPending);
    h.Select("\\Hard Disk\\Data\\a.sor"); // the file itself: its folder
    // With a file selected the target is its folder, here the one it was cut from. No message is
    // queued, so this move to the same place must end quietly, unlike the copy above.
    Command(ID_FILE_PASTE);
    EXPECT_FALSE(h.fm.m_bCutPending);
    // The file must not be lost by being moved onto itself.
    EXPECT_EQ(Read("Hard Disk/Data/a.sor"), "a");
    EXPECT_EQ(h.Children("\\Hard Disk\\Data\\"), QStringList{"a.sor"});
    EXPECT_FALSE(IsCutMarked(h.Find("\\Hard Disk\\Data\\a.sor")));
}

TEST_F(HandheldFileManager, PasteIntoACollapsedFolderListsItOnExpanding) {
    Put("Hard Disk/Data/f.sor");
    // Empty starts without any child and Full with a placeholder, the two states a collapsed
    // folder can be in.
    Mkdir("Hard Disk/Data/Empty");
    Put("Hard Disk/Data/Full/z.sor");
    TreeHost& h = Open();
    for (const char* folder : {"Empty", "Full"}) {
        h.Select("\\Hard Disk\\Data\\f.sor");
        Command(ID_FILE_COPY);
        const std::string path = std::string("\\Hard Disk\\Data\\") + folder + "\\";
        h.Select(path.c_str());
        Command(ID_FILE_PASTE);
        EXPECT_FALSE(h.fm.m_bCopyPending);
        EXPECT_TRUE(There(std::string("Hard Disk/Data/") + folder + "/f.sor"));
        // The paste does not add the file's own item to a folder that was not listed; a single
        // item there would pass for the whole content.
        EXPECT_FALSE(h.Children(path.c_str()).contains("f.sor"));
        // The Right key opens only an item with children, so Empty must have been given one by the
        // paste.
        h.Expand(path.c_str());
        EXPECT_TRUE(h.Children(path.c_str()).contains("f.sor")) << folder;
    }
}

TEST_F(HandheldFileManager, AFilePastedAmongFoldersGoesAfterTheLast) {
    // T holds no trace file, so the place of the new one follows from its kind alone: past A and
    // B, as FindSortedInsertPos would give for a file.
    Put("Hard Disk/Data/f.sor");
    Mkdir("Hard Disk/Data/T/A");
    Mkdir("Hard Disk/Data/T/B");
    TreeHost& h = Open();
    h.Expand("\\Hard Disk\\Data\\T\\");
    h.Select("\\Hard Disk\\Data\\f.sor");
    Command(ID_FILE_COPY);
    h.Select("\\Hard Disk\\Data\\T\\");
    Command(ID_FILE_PASTE);
    EXPECT_EQ(h.Children("\\Hard Disk\\Data\\T\\"), (QStringList{"A", "B", "f.sor"}));
    EXPECT_EQ(h.Current(), "\\Hard Disk\\Data\\T\\f.sor");
}

TEST_F(HandheldFileManager, PasteOverAnExistingEntryAsks) {
    Put("Hard Disk/Data/a.sor", "new");
    Put("Hard Disk/Data/T/a.sor", "old");
    TreeHost& h = Open();
    h.Expand("\\Hard Disk\\Data\\T\\");
    h.Select("\\Hard Disk\\Data\\a.sor");
    Command(ID_FILE_COPY);
    h.Select("\\Hard Disk\\Data\\T\\");
    // Escape leaves both the old file and the pending copy.
    Answer("escape", "Файл с именем a.sor в выбранной папке уже есть!!! Заменить?");
    Command(ID_FILE_PASTE);
    EXPECT_TRUE(h.fm.m_bCopyPending);
    EXPECT_EQ(Read("Hard Disk/Data/T/a.sor"), "old");
    // The second paste works without copying again, because the copy is still pending.
    Answer("yes");
    Command(ID_FILE_PASTE);
    EXPECT_EQ(Read("Hard Disk/Data/T/a.sor"), "new");
    // The replaced file keeps a single item; the paste must not list it twice.
    EXPECT_EQ(h.Children("\\Hard Disk\\Data\\T\\"), QStringList{"a.sor"});
    EXPECT_EQ(h.tree.currentItem(), h.Find("\\Hard Disk\\Data\\T\\a.sor"));
}

TEST_F(HandheldFileManager, MovesToTheCardByCopyAndDeleteWhenTheMoveFails) {
    Put("Hard Disk/Data/a.sor", "a");
    Put("Hard Disk/Data/Trace/t.sor", "t");
    InsertCard();
    TreeHost& h = Open();
    h.Expand("\\Removable Disk\\");
    // The card is another volume: whole entries cannot be renamed onto it.
    plat::ce::SetTestHooks({[&](const char* op, const std::string& host) {
                                // Only a rename whose host path is one of these two fails, with
                                // the error a system gives for a move between volumes. Renames to
                                // other paths still work, so the copying has the disk's normal
                                // behaviour.
                                return std::string(op) == "rename" && (host == Host("Removable Disk/a.sor") ||
                                                                       host == Host("Removable Disk/Trace"))
                                           ? EXDEV
                                           : 0;
                            },
                            nullptr});
    for (const char* item : {"\\Hard Disk\\Data\\a.sor", "\\Hard Disk\\Data\\Trace\\"}) {
        h.Select(item);
        Command(ID_FILE_CUT);
        h.Select("\\Removable Disk\\");
        Command(ID_FILE_PASTE);
        EXPECT_FALSE(h.fm.m_bCutPending);
    }
    // The content is read on the card, since a copy that made only empty files would also show the
    // right names.
    EXPECT_EQ(Read("Removable Disk/a.sor"), "a");
    EXPECT_EQ(Read("Removable Disk/Trace/t.sor"), "t");
    EXPECT_FALSE(There("Hard Disk/Data/a.sor"));
    EXPECT_FALSE(There("Hard Disk/Data/Trace"));
    // The file was pasted first, yet the folder stands before it.
    EXPECT_EQ(h.Children("\\Removable Disk\\"), (QStringList{"Trace", "a.sor"}));
    // After copying, the originals must leave the disk and the tree, as a cut promises.
    EXPECT_EQ(h.Children("\\Hard Disk\\Data\\"), QStringList{});
}

TEST_F(HandheldFileManager, PasteOntoAnAbsentCardKeepsItPending) {
    Put("Hard Disk/Data/a.sor");
    TreeHost& h = Open();
    // No card was inserted in this test, but the tree shows its root all the same and it can be
    // selected.
    h.Select("\\Hard Disk\\Data\\a.sor");
    Command(ID_FILE_CUT);
    h.Select("\\Removable Disk\\");
    ExpectMessage();
    Command(ID_FILE_PASTE);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Операция невозможна!!! Съемный диск отсутствует!!!");
    EXPECT_TRUE(h.fm.m_bCutPending);
    // The mark has to stay as long as the cut is pending, so the user still sees what will move.
    EXPECT_TRUE(IsCutMarked(h.Find("\\Hard Disk\\Data\\a.sor")));
    EXPECT_TRUE(There("Hard Disk/Data/a.sor"));
    // The paste must not create the card's folder on the internal disk in place of the missing
    // card.
    EXPECT_FALSE(There("Removable Disk"));
}

TEST_F(HandheldFileManager, CopyFailureOnAFullDiskKeepsThePaste) {
    // Two files, so that a copy going on after its first failure would show a second message; one
    // is expected.
    Put("Hard Disk/Data/T/a.sor");
    Put("Hard Disk/Data/T/b.sor");
    Mkdir("Hard Disk/Data/U");
    TreeHost& h = Open();
    plat::ce::SetTestHooks({[](const char* op, const std::string&) { return std::string(op) == "write" ? ENOSPC : 0; }, nullptr});
    h.Select("\\Hard Disk\\Data\\T\\");
    Command(ID_FILE_COPY);
    h.Select("\\Hard Disk\\Data\\U\\");
    ExpectMessage();
    Command(ID_FILE_PASTE);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Невозможно создать копию файла! Недостаточно места на диске!");
    // The copy is kept, so it can be pasted again once there is room.
    EXPECT_TRUE(h.fm.m_bCopyPending);
}

// ---- state of the pending copy or cut

TEST_F(HandheldFileManager, CopyAndCutReplaceEachOtherAndRenamingEndsThem) {
    Put("Hard Disk/Data/a.sor");
    Put("Hard Disk/Data/b.sor");
    TreeHost& h = Open();
    h.Select("\\Hard Disk\\Data\\");
    // The data root is selected for both commands.
    Command(ID_FILE_COPY);
    Command(ID_FILE_CUT);
    EXPECT_FALSE(h.fm.m_bCopyPending || h.fm.m_bCutPending); // roots are neither copied nor cut
    h.Select("\\Hard Disk\\Data\\a.sor");
    Command(ID_FILE_CUT);
    h.Select("\\Hard Disk\\Data\\b.sor");
    Command(ID_FILE_CUT); // the mark moves
    // Only one entry can be cut at a time, so the older mark has to go when the new one is set.
    EXPECT_FALSE(IsCutMarked(h.Find("\\Hard Disk\\Data\\a.sor")));
    EXPECT_TRUE(IsCutMarked(h.Find("\\Hard Disk\\Data\\b.sor")));
    Command(ID_FILE_COPY);
    EXPECT_TRUE(h.fm.m_bCopyPending);
    EXPECT_FALSE(h.fm.m_bCutPending);
    // A copy ends the cut, and no mark may be left anywhere in the tree.
    EXPECT_EQ(FindCutItem(&h.tree), nullptr);
    Command(ID_FILE_CUT);
    // The cut mark survives a refill of its level.
    h.Select("\\Hard Disk\\Data\\");
    // Closing and opening the root lists it again: the old items are deleted and the mark is set
    // on a new one, found by the cut path.
    QTest::keyClick(&h.tree, Qt::Key_Left);
    QTest::keyClick(&h.tree, Qt::Key_Right);
    EXPECT_TRUE(IsCutMarked(h.Find("\\Hard Disk\\Data\\b.sor")));
    // The handle has to follow to the new item, as the one held before points to a deleted one.
    EXPECT_EQ(h.fm.m_hCutItem, h.Find("\\Hard Disk\\Data\\b.sor"));
    h.Select("\\Hard Disk\\Data\\b.sor");
    Keyboard("c");
    Command(ID_FILE_RENAME);
    // The pending path names a file that no longer exists after the renaming, so the cut is
    // dropped.
    EXPECT_FALSE(h.fm.m_bCutPending);
    EXPECT_FALSE(IsCutMarked(h.Find("\\Hard Disk\\Data\\c.sor")));
}

TEST_F(HandheldFileManager, FileMenuOpensOnTheTreeAndRunsTheChosenCommand) {
    Put("Hard Disk/Data/a.sor");
    TreeHost& h = Open();
    h.Select("\\Hard Disk\\Data\\a.sor");
    // The menu holds the program until it is closed, so the click is scheduled first and runs from
    // the menu's own event loop.
    QTimer::singleShot(0, [] {
        auto* menu = dynamic_cast<CActionMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        // The entry is found by its command number and clicked where it is drawn, so neither its
        // text nor its position matters here.
        for (QAction* a : menu->actions())
            if (a->data().toInt() == ID_FILE_COPY)
                QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(a).center());
    });
    EXPECT_TRUE(h.fm.OpenFileMenu(QPoint(100, 300), TPM_BOTTOMALIGN, nullptr));
    EXPECT_TRUE(h.fm.m_bCopyPending);
    // The copy holds the path as the tree gives it, with no trailing separator for a file.
    EXPECT_EQ(h.fm.m_strCopyPath, "\\Hard Disk\\Data\\a.sor");
}

// ---- delete

TEST_F(HandheldFileManager, DeleteMovesTheSelectionToTheNextThePreviousOrTheParent) {
    Put("Hard Disk/Data/F/only.sor");
    for (const char* f : {"a.sor", "b.sor", "c.sor"}) Put(std::string("Hard Disk/Data/") + f);
    TreeHost& h = Open();
    // F must be open for its only file to be selected in the third case.
    h.Expand("\\Hard Disk\\Data\\F\\");
    struct Case {
        const char* item;
        const char* selected;
    };
    // The order matters. Deleting b.sor selects the next, c.sor; c.sor is then the last, so the
    // previous one, a.sor, is selected; only.sor has no neighbours, so its folder is.
    const Case cases[] = {
        {"\\Hard Disk\\Data\\b.sor", "\\Hard Disk\\Data\\c.sor"},
        {"\\Hard Disk\\Data\\c.sor", "\\Hard Disk\\Data\\a.sor"},
        {"\\Hard Disk\\Data\\F\\only.sor", "\\Hard Disk\\Data\\F\\"},
    };
    for (const Case& c : cases) {
        h.Select(c.item);
        // The question names the file alone, so the expected text takes the part after the last
        // "\".
        Answer("yes", QStringLiteral("Вы действительно хотите удалить файл ") + QString(c.item).section('\\', -1) + "?");
        Command(ID_FILE_DELETE);
        EXPECT_EQ(h.Current(), c.selected);
        EXPECT_EQ(h.fm.m_strPath, c.selected);
        // The item has to be gone from the tree as well as from the disk.
        EXPECT_EQ(h.Find(c.item), nullptr);
    }
    EXPECT_FALSE(There("Hard Disk/Data/b.sor") || There("Hard Disk/Data/c.sor") || There("Hard Disk/Data/F/only.sor"));
    // "Нет" and the roots: nothing.
    h.Select("\\Hard Disk\\Data\\a.sor");
    Answer("no");
    Command(ID_FILE_DELETE);
    h.Select("\\Hard Disk\\Data\\");
    // No answer is queued here: a root must be left alone without even a question.
    Command(ID_FILE_DELETE);
    EXPECT_TRUE(There("Hard Disk/Data/a.sor"));
}

TEST_F(HandheldFileManager, DeletesAWholeLargeFolder) {
    // More files than the 1024 entries one listing in the tree stops at, so the deletion must not
    // depend on such a listing being complete.
    for (int i = 0; i < 1500; ++i) Put("Hard Disk/Data/Big/t" + std::to_string(i) + ".sor");
    Put("Hard Disk/Data/Big/sub/x.sor");
    TreeHost& h = Open();
    h.Select("\\Hard Disk\\Data\\Big\\");
    // A folder is named by its full path, unlike a file, and the text has to match to the last
    // blank.
    Answer("yes", "Вы действительно хотите удалить папку \\Hard Disk\\Data\\Big\\  и все ее содержимое?");
    Command(ID_FILE_DELETE);
    EXPECT_FALSE(There("Hard Disk/Data/Big"));
    EXPECT_EQ(h.Children("\\Hard Disk\\Data\\"), QStringList{});
}

TEST_F(HandheldFileManager, AFileThatCannotBeRemovedIsReportedAndStaysListed) {
    Put("Hard Disk/Data/a1.sor");
    Put("Hard Disk/Data/b.sor");
    TreeHost& h = Open();
    const std::string stuck = Host("Hard Disk/Data/a1.sor");
    // Only this one file refuses to go, as if access to it were denied; other removals work.
    plat::ce::SetTestHooks({[&](const char* op, const std::string& host) {
                                return std::string(op) == "unlink" && host == stuck ? EACCES : 0;
                            },
                            nullptr});
    h.Select("\\Hard Disk\\Data\\a1.sor");
    Answer("yes");
    ExpectMessage();
    Command(ID_FILE_DELETE);
    ASSERT_EQ(messages.size(), 1u);
    // The message must say which file was not removed.
    EXPECT_TRUE(messages[0].contains("\\Hard Disk\\Data\\a1.sor")) << messages[0].toStdString();
    // The file is still on the disk, so its item must remain.
    EXPECT_EQ(h.Children("\\Hard Disk\\Data\\"), (QStringList{"a1.sor", "b.sor"}));
    // The selection moves on to the next item as after a successful deletion.
    EXPECT_EQ(h.Current(), "\\Hard Disk\\Data\\b.sor");
}

// ---- links

TEST_F(HandheldFileManager, LinksInACopiedOrDeletedTreeAreNotFollowed) {
    Put("Hard Disk/Data/Keep/k.sor", "k");
    Put("Hard Disk/Data/Trace/t.sor", "t");
    Mkdir("Hard Disk/Data/Dest");
    TempFolder outside;
    std::ofstream(outside.Path("o.sor")) << "o";
    // Three kinds of link: to a folder under the data root, to a file there, and to a folder
    // outside the device root.
    std::filesystem::create_directory_symlink(Host("Hard Disk/Data/Keep"), Host("Hard Disk/Data/Trace/inside"));
    std::filesystem::create_symlink(Host("Hard Disk/Data/Keep/k.sor"), Host("Hard Disk/Data/Trace/k.sor"));
    std::filesystem::create_directory_symlink(outside.path, Host("Hard Disk/Data/Trace/out"));
    TreeHost& h = Open();
    h.Select("\\Hard Disk\\Data\\Trace\\");
    Command(ID_FILE_COPY);
    h.Select("\\Hard Disk\\Data\\Dest\\");
    Command(ID_FILE_PASTE);
    EXPECT_EQ(Read("Hard Disk/Data/Dest/Trace/t.sor"), "t");
    // There looks at the entry itself and not at its target, so a link that was copied as a link
    // would also be noticed.
    for (const char* name : {"inside", "k.sor", "out"}) EXPECT_FALSE(There(std::string("Hard Disk/Data/Dest/Trace/") + name)) << name;
    // Deleting removes the links inside the root, never what they point to.
    std::filesystem::remove(Host("Hard Disk/Data/Trace/out"));
    h.Select("\\Hard Disk\\Data\\Trace\\");
    Answer("yes");
    Command(ID_FILE_DELETE);
    EXPECT_FALSE(There("Hard Disk/Data/Trace"));
    // The targets must survive the deletion of the links that led to them.
    EXPECT_EQ(Read("Hard Disk/Data/Keep/k.sor"), "k");
    EXPECT_TRUE(std::filesystem::exists(outside.Path("o.sor")));
    // Trace has been deleted by now, so this also covers paths that no longer exist.
    EXPECT_TRUE(hh::IsSameOrInside("\\Hard Disk\\Data\\Trace\\x", "\\Hard Disk\\Data\\Trace"));
    // A shared beginning of the name is not enough; whole parts of the path are compared.
    EXPECT_FALSE(hh::IsSameOrInside("\\Hard Disk\\Data\\Trace2", "\\Hard Disk\\Data\\Trace"));
}

} // namespace
