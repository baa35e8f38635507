/*
 * Checks the file manager's folder tree against real files on disk: how a level is filled and
 * ordered, what an absent card shows, where a new item goes and which path an item stands for. It
 * also covers folder sizes, the disk fill bar and the names allowed for entries. Tests of filling
 * go through TreeHost, which expands items as a user would, while those of positions and paths
 * build a bare QTreeWidget by hand. The disk space test replaces the platform's answers with local
 * variables and changes them between refreshes, so its steps depend on their order.
 */
#include "handheld/filemgr/tests/filemgr_fixture.h"

#include <QLabel>
#include <QProgressBar>

namespace {

using hh::FileRoots;

class HandheldFolderTree : public FileMgrTest {};

TEST_F(HandheldFolderTree, FillsFoldersFirstThenTraceFilesInCaseSensitiveOrder) {
    for (const char* f : {"b.sor", "A1.SOR", "a.sor", "notes.txt", "B.sor"}) Put(std::string("Hard Disk/Data/") + f);
    // "line" and "Line" must be two separate folders, so the test needs a host file system that
    // tells case apart.
    for (const char* d : {"line", "Line", "empty", "others"}) Mkdir(std::string("Hard Disk/Data/") + d);
    Put("Hard Disk/Data/line/x.sor");
    Put("Hard Disk/Data/others/readme.txt");
    Mkdir("Hard Disk/Data/Line/sub");
    TreeHost host;
    host.Expand("\\Hard Disk\\Data\\");
    // Folders and traces are each sorted by character code, so "Line" precedes "empty" and "B.sor"
    // precedes "a.sor". The extension matches in either case, and notes.txt is dropped because it
    // is not a trace.
    EXPECT_EQ(host.Children("\\Hard Disk\\Data\\"),
              (QStringList{"Line", "empty", "line", "others", "A1.SOR", "B.sor", "a.sor", "b.sor"}));
    // A1.SOR is a trace: its picture and a path without the folder's "\".
    HTREEITEM a1 = host.Find("\\Hard Disk\\Data\\A1.SOR");
    ASSERT_NE(a1, nullptr);
    EXPECT_EQ(hh::ItemImage(a1), hh::kImageTrace);
    EXPECT_EQ(hh::ItemImage(host.Find("\\Hard Disk\\Data\\Line\\")), hh::kImageFolder);
    // Only folders with something to show can be expanded.
    for (auto [name, expandable] : {std::pair{"Line", true}, {"line", true}, {"empty", false}, {"others", false}})
        EXPECT_EQ(host.Find(QString("\\Hard Disk\\Data\\%1\\").arg(name))->childCount() > 0, expandable) << name;
    // Empty means without subfolders and without files of the given extension: readme.txt does not
    // count, while Line counts as filled through its subfolder alone. A folder that does not exist
    // is reported as empty too.
    EXPECT_TRUE(hh::IsFolderEmpty("\\Hard Disk\\Data\\others\\", ".sor"));
    EXPECT_TRUE(hh::IsFolderEmpty("\\Hard Disk\\Data\\missing\\", ".sor"));
    EXPECT_FALSE(hh::IsFolderEmpty("\\Hard Disk\\Data\\Line\\", ".sor"));
    // Expanding a level fills it from the disk.
    host.Expand("\\Hard Disk\\Data\\Line\\");
    EXPECT_EQ(host.Children("\\Hard Disk\\Data\\Line\\"), QStringList{"sub"});
}

TEST_F(HandheldFolderTree, ListsAtMost1024EntriesAsTheDiskGivesThem) {
    Mkdir("Hard Disk/Data/many");
    // Six files more than the limit of 1024, so the listing has to be cut.
    for (int i = 0; i < 1030; ++i) Put("Hard Disk/Data/many/t" + std::to_string(i) + ".sor");
    TreeHost host;
    host.Expand("\\Hard Disk\\Data\\");
    host.Expand("\\Hard Disk\\Data\\many\\");
    std::vector<plat::ce::Entry> entries;
    // The same limit is passed here, so both listings are cut at the same entry and can be
    // compared whole.
    ASSERT_EQ(plat::ce::ListFolder(u"\\Hard Disk\\Data\\many", 1024, entries), 0);
    QStringList disk;
    for (const plat::ce::Entry& e : entries) disk << QString::fromStdU16String(e.name);
    const QStringList listed = host.Children("\\Hard Disk\\Data\\many\\");
    EXPECT_EQ(listed.size(), 1024);
    EXPECT_EQ(listed, disk); // unsorted: in the disk's order
    QStringList sorted = listed;
    sorted.sort();
    // Shows that the comparison above can tell disk order from sorted order. Even creation order
    // would differ, as t2 was made before t10 but sorts after it. The check needs a disk that does
    // not return names already sorted.
    EXPECT_NE(listed, sorted);
}

TEST_F(HandheldFolderTree, AbsentCardShowsOnlyNoDeviceWithoutMenu) {
    TreeHost host;
    host.Expand("\\Removable Disk\\");
    EXPECT_EQ(host.Children("\\Removable Disk\\"), QStringList{"Нет устройства"});
    HTREEITEM none = host.CardRoot()->child(0);
    EXPECT_EQ(hh::ItemImage(none), hh::kImageNoDevice);
    EXPECT_EQ(host.fm.m_hNoDeviceItem, none);
    host.Select(none);
    EXPECT_FALSE(host.fm.OpenFileMenu(QPoint(100, 100), 0, nullptr));
    // With the card in, the root lists it.
    InsertCard();
    Put("Removable Disk/c.sor");
    host.Select(host.CardRoot());
    // The root was filled while the card was out. Collapsing and expanding it reads the disk again
    // and replaces the notice, so the pointer "none" must not be used from here on.
    QTest::keyClick(&host.tree, Qt::Key_Left);
    QTest::keyClick(&host.tree, Qt::Key_Right);
    EXPECT_EQ(host.Children("\\Removable Disk\\"), QStringList{"c.sor"});
}

TEST_F(HandheldFolderTree, SortedInsertPositions) {
    QTreeWidget tree;
    HTREEITEM parent = hh::InsertTreeItem(&tree, nullptr, "Hard Disk\\Data", hh::kImageDataRoot);
    HTREEITEM onlyFolders = hh::InsertTreeItem(&tree, nullptr, "x", hh::kImageFolder);
    for (const char* f : {"B", "d"}) hh::InsertTreeItem(&tree, parent, f, hh::kImageFolder);
    for (const char* f : {"b.sor", "m.sor"}) hh::InsertTreeItem(&tree, parent, f, hh::kImageTrace);
    for (const char* f : {"A", "C"}) hh::InsertTreeItem(&tree, onlyFolders, f, hh::kImageFolder);
    struct Case {
        HTREEITEM parent;
        const char* name;
        bool file;
        const char* after; // null: first
    };
    // The result is the sibling to insert after, and nothing is inserted, so each case sees the
    // same list: B, d, b.sor, m.sor. A file that sorts before the other files follows the last
    // folder, as "a.sor" follows "d". A name already present goes before its equal: "b.sor" also
    // gives "d". Without any files, "q.sor" follows the last folder, "C".
    const Case cases[] = {
        {parent, "A", false, nullptr},   {parent, "C", false, "B"},         {parent, "z", false, "d"},
        {parent, "a.sor", true, "d"},    {parent, "c.sor", true, "b.sor"},  {parent, "z.sor", true, "m.sor"},
        {parent, "b.sor", true, "d"},    {onlyFolders, "q.sor", true, "C"}, {onlyFolders, "B", false, "A"},
    };
    for (const Case& c : cases) {
        HTREEITEM at = hh::FindSortedInsertPos(&tree, c.parent, c.name, c.file);
        // A null position turns into an empty string on both sides, so "first" can be compared as
        // text; no item here has an empty name.
        EXPECT_EQ(at ? at->text(0) : QString(), c.after ? QString(c.after) : QString()) << c.name;
    }
    EXPECT_LT(hh::CompareTreeItems(parent->child(1), parent->child(2), &tree), 0); // folder before trace
    EXPECT_LT(hh::CompareTreeItems(parent->child(0), parent->child(1), &tree), 0); // "B" < "d"
}

TEST_F(HandheldFolderTree, ItemPaths) {
    FileRoots().dataFolder = "Hard Disk\\Data";
    QTreeWidget tree;
    HTREEITEM data = hh::InsertTreeItem(&tree, nullptr, "Hard Disk\\Data", hh::kImageDataRoot);
    HTREEITEM card = hh::InsertTreeItem(&tree, nullptr, "Removable Disk", hh::kImageRemovableRoot);
    HTREEITEM line = hh::InsertTreeItem(&tree, data, "Line 5", hh::kImageFolder);
    HTREEITEM file = hh::InsertTreeItem(&tree, line, "a1.SOR", hh::kImageTrace);
    EXPECT_EQ(hh::GetTreeItemPath(nullptr, &tree, ".sor"), QString());
    // The root's text already holds two path parts joined by "\", so the path only gains the outer
    // separators. Folders end in "\" and files do not.
    EXPECT_EQ(hh::GetTreeItemPath(data, &tree, ".sor"), "\\Hard Disk\\Data\\");
    EXPECT_EQ(hh::GetTreeItemPath(card, &tree, ".sor"), "\\Removable Disk\\");
    EXPECT_EQ(hh::GetTreeItemPath(line, &tree, ".sor"), "\\Hard Disk\\Data\\Line 5\\");
    EXPECT_EQ(hh::GetTreeItemPath(file, &tree, ".sor"), "\\Hard Disk\\Data\\Line 5\\a1.SOR");
}

TEST_F(HandheldFolderTree, DiskSpaceIn64BitsAndTheFillBar) {
    Put("Hard Disk/Data/a.sor", std::string(1, 'x'));
    Put("Hard Disk/Data/sub/b.sor", std::string(2049, 'x'));
    // Sizes are counted in blocks of 2048 bytes: the 1-byte file takes one block, the 2049-byte
    // file two, and the subfolder itself one more, 8192 in all. The folder asked about adds
    // nothing for itself.
    EXPECT_EQ(hh::GetFolderSize("\\Hard Disk\\Data"), 2048u + (2048u + 4096u));
    EXPECT_EQ(hh::GetFolderSize("\\Hard Disk\\Nothing"), 0u);
    std::optional<uint64_t> free = 100000;
    std::optional<plat::ce::VolumeSpace> volume;
    std::string askedVolume;
    // The hooks capture the locals by reference, so assigning to free or volume takes effect at
    // the next refresh. They must not be called once these locals are gone.
    plat::ce::SetTestHooks({nullptr, [&](const std::string&) { return free; }, [&](const std::string& host) {
                                askedVolume = host;
                                return volume;
                            }});
    FileRoots().dataSpace = 1000000;
    QWidget window;
    QProgressBar bar(&window);
    QLabel label("Заполненность диска:", &window);
    window.show();
    // The volume cannot say: the data area stands in (100 000 of 1 000 000 bytes free).
    hh::UpdateDiskFillBar(&bar, &label);
    EXPECT_EQ(bar.minimum(), 0);
    EXPECT_EQ(bar.maximum(), 1000);
    // Used space in thousandths: (1 000 000 - 100 000) / 1 000 000 gives 900.
    EXPECT_EQ(bar.value(), 900);
    // More free than the data area: the bar stands at 0.
    free = 2000000;
    hh::UpdateDiskFillBar(&bar, &label);
    // Used space would come out negative here, which in unsigned arithmetic would be a huge
    // number; it has to be held at 0.
    EXPECT_EQ(bar.value(), 0);
    // The volume's own fill: a disk 23 % used shows 23 %, however little the data folder holds; past
    // 4 GiB nothing wraps.
    volume = plat::ce::VolumeSpace{23ull << 30, 77ull << 30};
    hh::UpdateDiskFillBar(&bar, &label);
    // The fields are used and free bytes: 23 / (23 + 77) of 1000 is 230. When the volume answers,
    // its figures win over free and dataSpace.
    EXPECT_EQ(bar.value(), 230);
    EXPECT_EQ(askedVolume, Host("Hard Disk/Data"));
    free = 8ull << 30;
    // The data space is the free bytes plus what the data folder already takes, the 8192 bytes
    // counted above.
    EXPECT_EQ(hh::GetDataSpaceBytes(), (8ull << 30) + 2048u + 6144u);
    // The sum just fits into 64 bits, but used * 1000 would not, so the ratio cannot be formed by
    // a plain 64-bit multiplication.
    volume = plat::ce::VolumeSpace{UINT64_MAX / 2, UINT64_MAX / 2};
    hh::UpdateDiskFillBar(&bar, &label);
    EXPECT_EQ(bar.value(), 500);
    // A data area of unknown size shows an empty bar, not a busy one.
    volume.reset();
    FileRoots().dataSpace = 0;
    hh::UpdateDiskFillBar(&bar, &label);
    // QProgressBar shows a busy indicator when minimum and maximum are both 0, so the range must
    // stay at 1000 even when there is no size to divide by.
    EXPECT_EQ(bar.maximum(), 1000);
    EXPECT_EQ(bar.value(), 0);
    // The card's fill once the bar is asked for it; without a card it is empty, whatever the volume says;
    // later refreshes keep to the disk it shows.
    volume = plat::ce::VolumeSpace{1, 3};
    hh::UpdateDiskFillBar(&bar, &label, "\\Removable Disk");
    EXPECT_EQ(bar.value(), 0);
    Put("Removable Disk/c.sor", "x");
    // No disk is named this time, yet the bar stays with the card. Writing the file made the
    // card's folder, so the card now counts as present and 1 / (1 + 3) gives 250.
    hh::UpdateDiskFillBar(&bar, &label);
    EXPECT_EQ(bar.value(), 250);
    EXPECT_EQ(askedVolume, Host("Removable Disk"));
    // An unknown free space hides the label and leaves the bar; a known one shows the label again.
    free.reset();
    hh::UpdateDiskFillBar(&bar, &label);
    EXPECT_TRUE(label.isHidden());
    EXPECT_EQ(bar.value(), 250);
    // Unknown free space makes the whole sum 0; the folder's own 8192 bytes are not returned
    // alone.
    EXPECT_EQ(hh::GetDataSpaceBytes(), 0u);
    free = 5;
    hh::UpdateDiskFillBar(&bar, &label);
    EXPECT_FALSE(label.isHidden());
}

TEST(HandheldFileNames, WhatAUserMayCallAnEntry) {
    struct Case {
        const char* name;
        bool ok;
    };
    // Both kinds of slash are refused, as are spaces at either end. Only "." and ".." are barred
    // among names made of dots, so "..." passes.
    const Case cases[] = {
        {"", false},   {".", false},    {"..", false},   {"a/b", false}, {"a\\b", false}, {" x", false},
        {"x ", false}, {"x", true},     {"a.b", true},   {"...", true},  {"Трасса 1", true},
    };
    for (const Case& c : cases) EXPECT_EQ(hh::ValidateEntryName(QString::fromUtf8(c.name)), c.ok) << c.name;
    // Built from pieces because a plain C string would end at the zero character and leave only
    // "a".
    EXPECT_FALSE(hh::ValidateEntryName(QString("a") + QChar(0) + "b"));
    // The limit is 255 bytes, not characters: 255 Latin letters just fit, while 128 Cyrillic ones
    // at two bytes each do not.
    EXPECT_TRUE(hh::ValidateEntryName(QString(255, 'x')));
    EXPECT_FALSE(hh::ValidateEntryName(QString(256, 'x')));
    EXPECT_FALSE(hh::ValidateEntryName(QString(128, QChar(0x0439)))); // 256 bytes in UTF-8
    EXPECT_TRUE(hh::IsTraceFile("A1.SOR", ".sor"));
    // The name must end with the extension; containing it is not enough.
    EXPECT_FALSE(hh::IsTraceFile("a1.sorx", ".sor"));
}

} // namespace
