/*
 * Drives the handheld's open-trace dialog through simulated taps and key presses, and checks the
 * text lines it builds for a trace's preview. The dialog tests write generated traces under the
 * fixture's device folders, hand OnNextDialog a handler and then call DoModal, so the handler
 * works on the dialog while it is open. Inside it, Settle delivers queued events and
 * timers.Advance moves the preview delay, which lets the tests stop just before and exactly at the
 * moment a preview appears. A handler ends by sending the key that closes the dialog and returns
 * its result, which DoModal passes on to the test.
 */
#include "handheld/filedlg/filetexts.h"
#include "handheld/filedlg/opendlg.h"
#include "handheld/graph/overview.h"
#include "handheld/filedlg/traceinfo.h"
#include "handheld/view/tracelist.h"
#include "handheld/filemgr/tests/filemgr_fixture.h"

#include "common/trace/sordata.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include "handheld/controls/actionmenu.h"

#include <QDir>
#include <QProgressBar>

#include <cstdlib>
#include <filesystem>
#include <QTimer>
#include <QTreeWidget>

namespace {

// A generated trace file of the device.
void WriteTrace(const std::string& hostPath, uint64_t seed = 5) {
    // The parent folders come first because saving needs an existing folder. The ASSERT below
    // leaves only this helper when it fails; the calling test goes on without the file.
    std::filesystem::create_directories(std::filesystem::path(hostPath).parent_path());
    auto trace = sim::fibre::MakeSorData(sim::fibre::PatchCordScenario().Generate(seed));
    ASSERT_EQ(sim::fibre::SaveSorFile(*trace, hostPath.c_str()), 0);
}

// Empty parts are kept, so an empty text counts as one line and a blank line still holds its
// index.
QStringList Lines(const QString& text) { return text.split(QLatin1Char('\n')); }

// The expected lines show the scaling of the raw fields: GI 146750 is an index of 1.46750 and AT
// 1250 is 125 seconds, shown as 02:05. The second argument is the number of decimals of the index,
// so 6 gives 1.467500.
TEST(HandheldPreviewText, LinesFromTheTraceBlocks) {
    TSorData t;
    t.supParams->MFID = "OZM-5100";
    t.supParams->OTDR = "77";
    t.supParams->OMID = "SM OTDR module";
    t.supParams->OMSN = "123";
    t.genParams->NW = 1550;
    t.genParams->UO = 0;
    t.fxdParams->GI = 146750;
    t.fxdParams->PWU = {100};
    t.fxdParams->AT = 1250;
    t.fxdParams->NAV = 4096;
    t.ozmParams->NASF = 16;
    t.ozmParams->flags = 0x8000;
    // The range of 25.4 km at this index.
    const double n = 1.4675;
    // Rounded up so that the cut to an integer cannot drop the range below the wanted value. It
    // hardly matters for 25.4, but 25.5 a little further down must not slip under the half, or it
    // would show as 25 km instead of 26.
    t.fxdParams->AR = static_cast<int32_t>(std::ceil(25.4 * n / 299792.5 * 1e10));
    QStringList lines = Lines(hh::TracePreviewText(t, 5));
    ASSERT_EQ(lines.size(), 8);
    EXPECT_EQ(lines[0], "OZM-5100   #77");
    EXPECT_EQ(lines[1], "SM   #123");
    EXPECT_EQ(lines[2], "1550 nm");
    EXPECT_EQ(lines[3], "n = 1.46750");
    EXPECT_EQ(lines[4], "Lmax = 25 km");
    EXPECT_EQ(lines[5], "Tp = 100 ns");
    EXPECT_EQ(lines[6], "Time=02:05");
    EXPECT_EQ(Lines(hh::TracePreviewText(t, 6))[3], "n = 1.467500");
    t.fxdParams->AR = static_cast<int32_t>(std::ceil(25.5 * n / 299792.5 * 1e10));
    t.supParams->OMID = "module";
    t.ozmParams->flags = 0;
    lines = Lines(hh::TracePreviewText(t, 5));
    EXPECT_EQ(lines[1], "  #123");
    EXPECT_EQ(lines[4], "Lmax = 26 km");
    EXPECT_EQ(lines[6], "Nav = 256");
    // Nothing to divide by: no value rather than a crash.
    t.ozmParams->NASF = 0;
    // The range is divided by the index, so an index of zero leaves Lmax without a value, while
    // the index line itself still prints its zero.
    t.fxdParams->GI = 0;
    lines = Lines(hh::TracePreviewText(t, 5));
    EXPECT_EQ(lines[4], "Lmax = — km");
    EXPECT_EQ(lines[6], "Nav = —");
    EXPECT_EQ(lines[3], "n = 0.00000");
}

class HandheldOpenDialog : public FileMgrTest {
protected:
    // An unchecked cast: the handler must be given the open-file dialog and no other, such as a
    // message box that came up first.
    static COpenFileDlg& O(QDialog& d) { return static_cast<COpenFileDlg&>(d); }
    // The path is rebuilt from the tree's current item, not taken from m_strPath, so a test can
    // compare the two. Folder paths end in a backslash.
    static QString Selected(QDialog& d) {
        return hh::GetTreeItemPath(O(d).m_tree->currentItem(), O(d).m_tree, hh::SorExt());
    }
    static QString Title(QDialog& d) { return O(d).GetDlgItemText(COpenFileDlg::kTitle); }
    // Goes to the widget that has the focus, as a real key does, so the result depends on where
    // the focus stands before the call.
    static void Key(QDialog& d, Qt::Key key) { QTest::keyClick(d.focusWidget() ? d.focusWidget() : &d, key); }
    static void Settle() { QCoreApplication::sendPostedEvents(); }
    // Selects an item as a tap does.
    static void Tap(QDialog& d, HTREEITEM item) {
        QTreeWidget* tree = O(d).m_tree;
        // The click is placed by the item's rectangle in the viewport, so an item scrolled out of
        // view has to be brought in first or the click would miss it.
        tree->scrollToItem(item);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualItemRect(item).center());
        Settle();
    }
    HTREEITEM Find(QDialog& d, const QString& path) {
        QTreeWidget* tree = O(d).m_tree;
        // Walks the tree's existing items, collapsed branches included. An item without text is
        // passed over even where its path matches; null means the path is not in the tree.
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            if (hh::GetTreeItemPath(*it, tree, hh::SorExt()) == path && !(*it)->text(0).isEmpty()) return *it;
        return nullptr;
    }
};

TEST_F(HandheldOpenDialog, ReopensAtTheStartPath) {
    WriteTrace(Host("Hard Disk/Data/Line 5/a1.sor"));
    Mkdir("Hard Disk/Data/Line 5/Sub");
    struct Case {
        const char* start;
        const char* selected;
        bool dataExpanded;
        bool card = false;
    };
    const Case cases[] = {
        {"\\", "\\Hard Disk\\Data\\", false}, // too short: the data folder, unopened
        {"\\Hard Disk\\Data\\Missing\\Line 5\\a1.sor", "\\Hard Disk\\Data\\", true},
        {"\\Hard Disk\\Data\\Line 5\\Sub\\Gone\\x.sor", "\\Hard Disk\\Data\\Line 5\\Sub\\", true},
        {"\\Hard Disk\\Data\\Line 5\\", "\\Hard Disk\\Data\\Line 5\\", true},
        {"\\Removable Disk\\a.sor", "\\Hard Disk\\Data\\", true}, // no card in: the data folder
        {"\\Hard Disk\\Data\\Line 5\\a1.sor", "\\Hard Disk\\Data\\Line 5\\a1.sor", true},
        {"\\Removable Disk\\a.sor", "\\Removable Disk\\", false, true},
    };
    for (const Case& c : cases) {
        // Nothing in the loop takes the card out again, so the case with a card must stay last,
        // after the one that expects the same path to fail without it.
        if (c.card) InsertCard();
        COpenFileDlg dlg(nullptr, QString::fromUtf8(c.start));
        OnNextDialog([&](QDialog& d) {
            Settle();
            EXPECT_EQ(Selected(d), c.selected);
            EXPECT_EQ(O(d).m_tree->topLevelItem(0)->isExpanded(), c.dataExpanded);
            EXPECT_EQ(O(d).m_strPath, c.selected);
            if (hh::IsTraceFile(c.selected, ".sor")) {
                // The preview follows once the selection has rested.
                timers.Advance(599);
                EXPECT_EQ(Title(d), "");
                timers.Advance(1);
                EXPECT_EQ(Title(d), "a1");
                EXPECT_EQ(Lines(O(d).GetDlgItemText(COpenFileDlg::kInfo)).size(), 8);
            }
            QTest::keyClick(&d, Qt::Key_Escape);
            return d.result();
        });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL) << c.start;
    }
}

// Each tap starts the wait anew. After the third one 750 have passed since a.sor was tapped but
// only 250 since c.sor; 349 more make 599 and the last 1 completes the 600.
TEST_F(HandheldOpenDialog, PreviewsOnlyTheSelectionThatRested) {
    for (const char* f : {"a.sor", "b.sor", "c.sor"}) WriteTrace(Host(std::string("Hard Disk/Data/") + f));
    Put("Hard Disk/Data/notes.sor", "shopping list");
    COpenFileDlg dlg(nullptr, "\\Hard Disk\\Data\\");
    OnNextDialog([&](QDialog& d) {
        Settle();
        for (const char* f : {"a.sor", "b.sor", "c.sor"}) {
            Tap(d, Find(d, QString("\\Hard Disk\\Data\\") + f));
            timers.Advance(250);
            EXPECT_EQ(Title(d), "") << f;
        }
        timers.Advance(349);
        EXPECT_EQ(Title(d), "");
        timers.Advance(1);
        EXPECT_EQ(Title(d), "c");
        // A copy, so that the picture drawn for the next selection does not change what it is
        // compared with.
        const QImage drawn = O(d).m_pPreview->Picture();
        // A folder clears the drawing and the file's details.
        Tap(d, Find(d, "\\Hard Disk\\Data\\"));
        EXPECT_EQ(Title(d), "");
        EXPECT_EQ(O(d).GetDlgItemText(COpenFileDlg::kInfo), "");
        EXPECT_NE(O(d).m_pPreview->Picture(), drawn);
        // A file that is no trace says so instead of showing an empty trace's values.
        Tap(d, Find(d, "\\Hard Disk\\Data\\notes.sor"));
        timers.Advance(600);
        EXPECT_EQ(Title(d), "notes");
        EXPECT_TRUE(O(d).GetDlgItemText(COpenFileDlg::kInfo).startsWith("Файл не читается")) << O(d).GetDlgItemText(COpenFileDlg::kInfo).toStdString();
        EXPECT_FALSE(O(d).GetDlgItemText(COpenFileDlg::kInfo).contains("nm"));
        QTest::keyClick(&d, Qt::Key_Escape);
        return d.result();
    });
    dlg.DoModal();
}

TEST_F(HandheldOpenDialog, OkNeedsATraceFileAndArrowsGoToTheTreeFirst) {
    WriteTrace(Host("Hard Disk/Data/Line/a1.sor"));
    WriteTrace(Host("Hard Disk/Data/Line/b2.sor"));
    COpenFileDlg dlg(nullptr, "\\Hard Disk\\Data\\Line\\");
    OnNextDialog([&](QDialog& d) {
        Settle();
        QTest::mouseClick(O(d).GetDlgItem(IDOK), Qt::LeftButton);
        EXPECT_TRUE(d.isVisible());
        QTest::keyClick(&d, Qt::Key_Tab); // no information for a folder
        // With the focus on a button, the first Down only moves the focus to the tree and leaves
        // the selection alone; the second one moves the selection.
        O(d).GetDlgItem(IDCANCEL)->setFocus();
        Key(d, Qt::Key_Down);
        EXPECT_EQ(d.focusWidget(), O(d).m_tree);
        EXPECT_EQ(Selected(d), "\\Hard Disk\\Data\\Line\\");
        Key(d, Qt::Key_Down);
        Settle();
        EXPECT_EQ(Selected(d), "\\Hard Disk\\Data\\Line\\a1.sor");
        Key(d, Qt::Key_Down);
        Settle();
        // The information of the selected file, view-only, through the program's information dialog.
        int shown = 0;
        hh::TraceInfoRunner() = [&](int viewOnly, QWidget* parent, int count, CTraceItem** traces) {
            ++shown;
            EXPECT_EQ(viewOnly, 1);
            EXPECT_EQ(parent, nullptr);
            EXPECT_EQ(count, 1);
            const TwString title = traces[0]->GetTitle();
            EXPECT_EQ(QString::fromUtf16(title.text, title.length), QStringLiteral("b2"));
            return IDCANCEL;
        };
        // No timer has been advanced since b2 was selected, so the information must come without
        // waiting for the preview.
        Key(d, Qt::Key_Tab);
        // The runner is shared by the program and the lambda refers to locals of this handler, so
        // it is cleared before they go out of scope.
        hh::TraceInfoRunner() = nullptr;
        EXPECT_EQ(shown, 1);
        Key(d, Qt::Key_Return);
        return d.result();
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.m_strPath, "\\Hard Disk\\Data\\Line\\b2.sor");
}

TEST_F(HandheldOpenDialog, CollapsingReadsTheFolderAgainAndTheFileMenuWorks) {
    WriteTrace(Host("Hard Disk/Data/Line/a1.sor"));
    COpenFileDlg dlg(nullptr, "\\Hard Disk\\Data\\Line\\");
    OnNextDialog([&](QDialog& d) {
        Settle();
        // The same item is used after the folder is closed and opened, so reading the folder again
        // may replace its children but not the item itself.
        HTREEITEM line = Find(d, "\\Hard Disk\\Data\\Line\\");
        EXPECT_EQ(line->childCount(), 1);
        WriteTrace(Host("Hard Disk/Data/Line/b2.sor"));
        Key(d, Qt::Key_Left);
        Settle();
        Key(d, Qt::Key_Right);
        Settle();
        EXPECT_EQ(line->childCount(), 2);
        // Copy by the SETUP key's menu.
        Tap(d, Find(d, "\\Hard Disk\\Data\\Line\\a1.sor"));
        // Queued ahead of the key press, because the menu takes over the event handling while it
        // is up and the choice must be made by the time keyClick returns.
        QTimer::singleShot(0, [] {
            auto* menu = dynamic_cast<CActionMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            for (QAction* a : menu->actions())
                if (a->data().toInt() == hh::ID_FILE_COPY)
                    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(a).center());
        });
        QTest::keyClick(&d, Qt::Key_F11);
        // Copy only remembers the path and marks a copy as pending.
        EXPECT_TRUE(O(d).m_pane.m_fm.m_bCopyPending);
        EXPECT_EQ(O(d).m_pane.m_fm.m_strCopyPath, "\\Hard Disk\\Data\\Line\\a1.sor");
        QTest::keyClick(&d, Qt::Key_Escape);
        return d.result();
    });
    dlg.DoModal();
}

// The disk-fill bar shows how full the disk of the selection is: the data folder's volume or the card's;
// without a card the removable disk is not listed.
TEST_F(HandheldOpenDialog, TheFillBarShowsTheDiskOfTheSelection) {
    WriteTrace(Host("Hard Disk/Data/a.sor"));
    // The bar shows the first number as a share of both: 23 of 23 + 77 is 23 percent, and the
    // card's 3 of 3 + 1 is 75.
    plat::ce::SetTestHooks({nullptr, nullptr, [&](const std::string& host) -> std::optional<plat::ce::VolumeSpace> {
                                if (host.starts_with(Host("Removable Disk"))) return plat::ce::VolumeSpace{3, 1};
                                return plat::ce::VolumeSpace{23, 77};
                            }});
    for (bool card : {false, true}) {
        if (card) InsertCard();
        COpenFileDlg dlg(nullptr, "\\Hard Disk\\Data\\a.sor");
        OnNextDialog([&](QDialog& d) {
            Settle();
            auto* bar = O(d).findChild<QProgressBar*>();
            EXPECT_NE(bar, nullptr);
            // EXPECT does not stop the handler, and a fatal ASSERT cannot be used in a function
            // that returns a value, so the null case leaves by hand.
            if (!bar) return IDCANCEL;
            // Compared as a percentage, so the test does not depend on the bar's own maximum.
            EXPECT_EQ(bar->value() * 100 / bar->maximum(), 23);
            if (card) {
                Tap(d, O(d).m_tree->topLevelItem(1));
                EXPECT_EQ(bar->value() * 100 / bar->maximum(), 75);
            } else {
                EXPECT_EQ(O(d).m_tree->topLevelItemCount(), 1) << "no card: no removable disk to choose";
            }
            Tap(d, Find(d, "\\Hard Disk\\Data\\a.sor"));
            EXPECT_EQ(bar->value() * 100 / bar->maximum(), 23);
            QTest::keyClick(&d, Qt::Key_Escape);
            return d.result();
        });
        dlg.DoModal();
    }
}

// Checks no values; it saves a picture of the dialog to the current directory, after the full
// delay so that the preview is in it.
TEST_F(HandheldOpenDialog, Screenshot) {
    WriteTrace(Host("Hard Disk/Data/Line 5/line5_1550.sor"));
    Mkdir("Hard Disk/Data/Auto");
    hh::SetTextMeasurerOverride(nullptr);
    std::optional<uint64_t> free = 300000000;
    plat::ce::SetTestHooks({nullptr, [&](const std::string&) { return free; }});
    hh::FileRoots().dataSpace = 1000000000;
    COpenFileDlg dlg(nullptr, "\\Hard Disk\\Data\\Line 5\\line5_1550.sor");
    OnNextDialog([&](QDialog& d) {
        Settle();
        timers.Advance(600);
        d.grab().toImage().save(QDir::current().filePath("opendlg.png"));
        QTest::keyClick(&d, Qt::Key_Escape);
        return d.result();
    });
    dlg.DoModal();
}

TEST_F(HandheldOpenDialog, CorpusPreviewScreenshot) {
    // The environment variable takes precedence over the folder built in; without the file the
    // test is skipped, not failed.
    const std::filesystem::path corpus = std::filesystem::path(std::getenv("LUMETRA_CORPUS_DIR") ? std::getenv("LUMETRA_CORPUS_DIR") : LUMETRA_CORPUS_DIR) / "EXFO" / "otdr-suite-DNN1DNN20004.sor";
    if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    WriteTrace(Host("Hard Disk/Data/Line/a0.sor"));
    std::filesystem::copy_file(corpus, Host("Hard Disk/Data/Line/b1.sor"));
    COpenFileDlg dlg(nullptr, "\\Hard Disk\\Data\\Line\\");
    OnNextDialog([&](QDialog& d) {
        Settle();
        // The focus is put on the tree first, so that both Down presses move the selection: to a0,
        // then to b1.
        O(d).m_tree->setFocus();
        for (int i = 0; i < 2; ++i) {
            Key(d, Qt::Key_Down);
            Settle();
        }
        EXPECT_EQ(Selected(d), "\\Hard Disk\\Data\\Line\\b1.sor");
        timers.Advance(600);
        EXPECT_EQ(Title(d), "b1");
        const QImage& picture = O(d).m_pPreview->Picture();
        // Counts the columns holding at least one pixel of exactly this colour. The curve must
        // cross more than three quarters of the width: in a picture 200 wide, at least 151
        // columns.
        int navyColumns = 0;
        for (int x = 0; x < picture.width(); ++x) {
            bool navy = false;
            for (int y = 0; y < picture.height() && !navy; ++y) navy = picture.pixel(x, y) == qRgb(0, 0, 128);
            navyColumns += navy;
        }
        EXPECT_GT(navyColumns, picture.width() * 3 / 4);
        // Saving an image does not create folders, so the output folder is made first.
        std::filesystem::create_directories(HANDHELD_GRAPH_OUTPUT_DIR);
        EXPECT_TRUE(d.grab().save(QString(HANDHELD_GRAPH_OUTPUT_DIR) + "/open_preview.png"));
        QTest::keyClick(&d, Qt::Key_Escape);
        return d.result();
    });
    dlg.DoModal();
}

} // namespace
