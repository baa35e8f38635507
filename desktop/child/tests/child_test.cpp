// The trace window on a small host: adding traces, read-outs reaching the main form, the close
// question, opening files with their linked wavelengths, the corpus, and a picture of a real trace.
#include "common/base/tests/program_root_test.h"
#include "common/units/lenunit.h"
#include "desktop/child/child.h"
#include "desktop/child/child_host.h"
#include "desktop/child/open_trace.h"
#include "desktop/child/tests/child_fixture.h"
#include "desktop/display/eventbar.h"
#include "desktop/display/markers_paint.h"
#include "desktop/files/module_files.h"
#include "desktop/filedlg/tests/dialog_answers.h"
#include "desktop/painters/tests/test_traces.h"
#include "desktop/refbox/refbox.h"
#include "desktop/shell/msgboxcheck.h"
#include "desktop/shell/preferences.h"
#include "desktop/shell/trace_colors.h"
#include "platform/ui/actions.h"
#include "platform/ui/recording_canvas.h"
#include "platform/ui/services.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPainter>

#include <algorithm>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Fills one window to its limit of eight traces and checks after the first one that the host
// received its name, colour, marker read-outs and event marks. The host stands in for the main
// form, so host.refList and host.markerValues show what the window pushed out.
TEST_F(ChildTest, AddedTracesReachTheMainFormAndANinthIsRefused) {
    TfrmChild* child = host.NewChildWindow("one.sor");
    for (double level : child->ThresholdLevels)
        EXPECT_DOUBLE_EQ(level, -999.99);

    ASSERT_TRUE(child->AddRef(SlopeRef("/x/one.sor"), true));
    ASSERT_EQ(host.refList.size(), 1u);
    EXPECT_EQ(host.refList[0].name, "one.sor");
    EXPECT_EQ(host.refList[0].color, clNavy);
    EXPECT_EQ(child->StatusText(0), "SM-1310");
    EXPECT_EQ(child->StatusText(5), "L1=0.00000 km");
    // Markers 1 and 3 start at the beginning and, within a few metres, the middle of the fibre.
    ASSERT_EQ(host.markerValues.size(), 5u);
    // The read-outs are text in kilometres with five decimals. The sample trace spans 10 km, so
    // marker 1 in the middle reads about 5.0. The check allows 0.01 km because a marker need not
    // land exactly on the half.
    EXPECT_EQ(host.markerValues[0], "0.00000");
    EXPECT_NEAR(std::stod(host.markerValues[1]), 5.0, 0.01) << host.markerValues[1];
    EXPECT_NEAR(std::stod(host.markerValues[3]), 2.0, 0.005) << host.markerValues[3];
    // The list and the display must agree exactly on the lowest level. The grid offset below is
    // computed from the display's own limits, so a mismatch would shift the grid against the
    // trace.
    EXPECT_EQ(child->RefList.YMin, child->RefBox->YValueMin());
    EXPECT_DOUBLE_EQ(child->RefBox->GridMarksOffsetY,
                     -(child->RefBox->YValueMin() + child->RefBox->YValueMax()) * 0.001);
    // Event marks: one per key event, the first with the start icon.
    ASSERT_EQ(child->RefBox->EventBar()->marks.size(), 3u);
    EXPECT_EQ(child->RefBox->EventBar()->marks[0]->imageIndex, 10);
    EXPECT_EQ(child->RefBox->EventBar()->marks[1]->imageIndex, 2);
    EXPECT_EQ(child->RefBox->EventBar()->marks[2]->imageIndex, 6);

    // Counting starts at 1 because one trace is already in, so seven more make eight.
    for (int i = 1; i < 8; ++i)
        ASSERT_TRUE(child->AddRef(SlopeRef("more.sor"), true));
    // The refusal must hold for both values of the second argument, and a refused trace may reach
    // neither the window's list nor the host's, so both counts are checked at 8 afterwards.
    EXPECT_FALSE(child->AddRef(SlopeRef("ninth.sor"), true));
    EXPECT_FALSE(child->AddRef(SlopeRef("ninth.sor"), false));
    EXPECT_EQ(child->RefList.Count(), 8);
    EXPECT_EQ(host.refList.size(), 8u);
}

// What a user reads off the display: grid lines in both directions at ordinary size, and event info in
// the program's length unit.
TEST_F(ChildTest, DisplayShowsBothGridDirectionsAndInfoInTheUsersUnit) {
    // The unit is set before the window exists, so everything the window writes from its first
    // read-out on is in metres.
    host.unit.SetType(TLenUnit::kM);
    TfrmChild* child = host.NewChildWindow("one.sor");
    ASSERT_TRUE(child->AddRef(SlopeRef("/x/one.sor"), true));
    child->resize(900, 600);
    child->show();
    // Showing a widget only queues its layout and paint events. They have to run before the grab,
    // or the image would not have the 900 by 600 layout that the line counts depend on.
    QApplication::processEvents();

    const QImage box = child->RefBox->MarkersBox()->grab().toImage();
    ASSERT_GT(box.height(), 400);
    const TColor c = host.colors.Colors[4];
    // TColor keeps red in the lowest byte, then green, then blue, while qRgb takes red, green,
    // blue in that order. For example 0x112233 becomes red 0x33, green 0x22, blue 0x11. Without
    // the unpacking no pixel would match the grid colour.
    const QRgb grid = qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    const int w = child->RefBox->ClientWidth();
    const int h = child->RefBox->ClientHeight();
    // The horizontal lines stand on round steps of the level: between 4 and 10 of them, each of 49
    // dots or more (two pixels high: a line is a run of inked rows).
    int horizontal = 0;
    // Remembers whether the row above was already part of a line, so a line two pixels high counts
    // once: rows off, on, on, off raise the counter only at the first on.
    bool previous = false;
    for (int y = 0; y < h; ++y) {
        int ink = 0;
        for (int xx = 0; xx < w; ++xx)
            ink += box.pixel(xx, y) == grid ? 1 : 0;
        // A full line has at least 49 dots. Five may be missing, for instance where something else
        // is drawn over them, so 44 matching pixels in a row are enough.
        const bool line = ink >= 49 - 5;
        horizontal += line && !previous ? 1 : 0;
        previous = line;
    }
    EXPECT_GE(horizontal, 4);
    EXPECT_LE(horizontal, 10);
    // The vertical lines stand on round steps of the distance: between 4 and 10 of them, each of 49
    // dashes longer than a pixel.
    int vertical = 0;
    for (int x = 0; x < w; ++x) {
        int ink = 0;
        for (int y = 0; y < h; ++y)
            ink += box.pixel(x, y) == grid ? 1 : 0;
        // Dashes are longer than a pixel, so 49 of them give at least 98 inked pixels. With ten
        // allowed for overdrawing, a column needs 88. Unlike the rows, neighbouring columns are
        // not merged, so each inked column counts by itself.
        vertical += ink >= 2 * 49 - 10 ? 1 : 0;
    }
    EXPECT_GE(vertical, 4);
    EXPECT_LE(vertical, 10);

    TRecordingCanvas canvas;
    // Painting is redirected to a canvas that records its operations, so the texts can be read
    // back as strings instead of pixels. The two paint methods are called directly and need no
    // paint event.
    child->RefBox->MarkersBox()->SetCanvasOverride(&canvas);
    child->RefBoxPaint();
    child->RefBoxPaintLabels();
    // The canvas is a local, while the window belongs to the host and outlives this test body. The
    // override must be removed first, or a later paint would use a destroyed canvas.
    child->RefBox->MarkersBox()->SetCanvasOverride(nullptr);
    std::vector<std::string> texts;
    for (const TCanvasOp& op : test_traces::OpsOf(canvas, TCanvasOp::Text))
        texts.push_back(op.text);
    // The loss event at 4 km is placed in metres, and the section attenuation is per kilometre.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "4000"), texts.end()) << ::testing::PrintToString(texts);
    // The same position written in kilometres must be absent, which shows that the unit replaced
    // the old form and was not added beside it.
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "4.00000"), texts.end());
}

// Drives the window through tagged actions, as menus and buttons would: ActionUpdate sets an
// action's enabled and checked state, and ActionExecute carries out its command. Only the tag
// tells the window which command is meant.
TEST_F(ChildTest, ForwardedCommandsZoomSwitchRegimesAndCloseByTag) {
    TfrmChild* child = host.NewChildWindow("one.sor");
    ASSERT_TRUE(child->AddRef(SlopeRef("/x/one.sor"), true));
    child->resize(800, 500);
    child->show();
    TRefBox* box = child->RefBox;
    auto act = [](int32_t tag) { return std::make_unique<TAction>(nullptr, tag); };
    // The limits of the full view are noted before any zooming, since the zoom-out check further
    // down must return to exactly these two values.
    const int32_t wholeMin = box->XBorderMin(), wholeMax = box->XBorderMax();

    auto zoomIn = act(601), zoomOutAll = act(605), both = act(611);
    child->ActionUpdate(zoomOutAll.get());
    EXPECT_FALSE(zoomOutAll->isEnabled()); // the whole trace is already shown
    child->ActionExecute(zoomIn.get());
    // Both differences are taken in 64 bits, because subtracting two 32-bit borders could
    // overflow.
    EXPECT_LT(int64_t(box->XBorderMax()) - box->XBorderMin(), int64_t(wholeMax) - wholeMin);
    child->ActionUpdate(zoomOutAll.get());
    EXPECT_TRUE(zoomOutAll->isEnabled());
    child->ActionExecute(both.get());
    EXPECT_EQ(box->XBorderMin(), wholeMin);
    EXPECT_EQ(box->XBorderMax(), wholeMax);

    // Regimes by tag, checked on their actions; the dead-zone regime disables the trace selection.
    struct Case {
        int32_t tag;
        TRefRegime regime;
    };
    // The dead-zone regime comes before the length regime on purpose: the last case then also
    // proves that trace selection becomes available again once the dead zone is left.
    for (const Case c :
         {Case{403, rgDamping}, Case{404, rgReflection}, Case{421, rgDeadZone}, Case{401, rgLength}}) {
        auto a = act(c.tag);
        // An action that is not checkable cannot show a check mark, so without this line the
        // isChecked test would fail for every ordinary regime.
        a->setCheckable(true);
        child->ActionExecute(a.get());
        EXPECT_EQ(box->Regime(), c.regime) << c.tag;
        child->ActionUpdate(a.get());
        // Tag 421 switches the regime like the others, but its action is not shown as checked.
        EXPECT_EQ(a->isChecked(), c.tag != 421) << c.tag;
        auto select = act(508);
        child->ActionUpdate(select.get());
        EXPECT_EQ(select->isEnabled(), c.regime != rgDeadZone) << c.tag;
    }

    // A tag the window does not carry stays disabled; an empty window enables nothing.
    auto other = act(1005);
    child->ActionUpdate(other.get());
    EXPECT_FALSE(other->isEnabled());

    auto close = act(102);
    child->ActionExecute(close.get());
    EXPECT_EQ(host.closed, 1);
}

// Runs the close question through each answer and checks three results: whether the window may
// close, whether the "no to all" choice is remembered in the host, and whether the data still
// counts as modified. Only a successful save clears Modified; answering no lets the window close
// with the flag still set.
TEST_F(ChildTest, CloseQuestionKeepsUnsavedDataUnlessTheUserLetsItGo) {
    const std::string path = WriteTrace(root / "a.sor", 1310);
    struct Case {
        const char* name;
        int answer;
        bool saveFails;
        bool closes;
        bool noToAll;
        bool modified;
    } cases[] = {
        {"cancel", IDCANCEL, false, false, false, true}, {"no", IDNO, false, true, false, true},
        {"no to all", 9, false, true, true, true},       {"yes saved", IDYES, false, true, false, false},
        {"yes failed", IDYES, true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The flag lives in the host, which all cases share. Left set by the "no to all" case, it
        // would suppress the question in the cases after it.
        host.noToAll = false;
        TfrmChild* child = host.NewChildWindow(path);
        auto* ref = new TRef(TString(path.c_str()));
        ASSERT_EQ(host.files.ReadSorFile(ref), 1);
        child->AddRef(ref, true);
        child->Modified = true;
        if (c.saveFails) {
            // A plain file stands where the save path needs a folder, so writing to plain/a.sor
            // must fail. The window then has to stay open and keep its unsaved state.
            std::ofstream(root / "plain") << "x";
            ref->FileName = (root / "plain" / "a.sor").c_str();
        }
        ui.messageAnswers.push_back(c.answer);
        EXPECT_EQ(child->FormCloseQuery(), c.closes);
        EXPECT_EQ(host.noToAll, c.noToAll);
        EXPECT_EQ(child->Modified, c.modified);
        // An empty queue proves that the question was really asked and consumed the answer.
        EXPECT_TRUE(ui.messageAnswers.empty());
    }
    // With no to all in force, or nothing to save, no question is asked.
    TfrmChild* child = host.NewChildWindow(path);
    child->AddRef(SlopeRef("b.sor"), true);
    child->Modified = true;
    host.noToAll = true;
    // The number of dialogs so far is taken before both silent closes and compared once at the
    // end, so it covers the "no to all" case and the unmodified case together.
    const size_t asked = ui.calls.size();
    EXPECT_TRUE(child->FormCloseQuery());
    child->FormClose();
    EXPECT_FALSE(host.noToAll); // forgotten when a window closes
    // FormClose has just cleared the "no to all" flag, so the next query can pass without a
    // question only because nothing is modified.
    child->Modified = false;
    EXPECT_TRUE(child->FormCloseQuery());
    EXPECT_EQ(ui.calls.size(), asked);
    EXPECT_EQ(ui.unexpected, 0);
}

// Saves three wavelengths as a linked set, moves the folder and opens one member. The answer to a
// single question decides whether the other two are loaded as well, and a ticked check box makes
// that answer stand for later opens.
TEST_F(ChildTest, LinkedWavelengthsAreFoundBesideTheFileAndAskedForOnce) {
    // Saved together in one folder, then moved together into another.
    TRefList list;
    for (int16_t nw : {1310, 1550, 1625}) {
        auto* ref = new TRef(TString(WriteTrace(root / ("src" + std::to_string(nw) + ".sor"), nw).c_str()));
        ASSERT_EQ(host.files.ReadSorFile(ref), 1);
        list.Add(ref);
    }
    ASSERT_EQ(host.files.SaveListAs(&list, TString((root / "old" / "route.sor").c_str()), 1), 1);
    // The folder the set was saved in no longer exists after this, so the siblings can only be
    // found next to the file being opened.
    fs::rename(root / "old", root / "moved");
    // A folder and a stray file lie beside the traces as decoys. The count of exactly three
    // further down shows that neither was loaded.
    fs::create_directories(root / "moved" / "x");
    std::ofstream(root / "moved" / "abc") << "x"; // never taken: too short a name

    int questions = 0;
    // The callback counts its calls, because one question has to cover both siblings rather than
    // one question for each.
    ui.dialogAnswers.push_back([&](QDialog&) {
        ++questions;
        return IDYES;
    });
    const std::string first = (root / "moved" / "route_1310.sor").string();
    // The path is passed in quotation marks. The opener has to strip them, and the recent file
    // entry checked below is the bare path.
    TfrmChild* child = OpenTraceFile(host, ("\"" + first + "\"").c_str(), false);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(child->RefList.Count(), 3);
    EXPECT_EQ(child->Caption(), "route_1310.sor");
    EXPECT_EQ(std::string(host.prefs.RecentFile[0].c_str()), first); // siblings stay out of the list
    EXPECT_EQ(std::string(host.prefs.RecentFile[1].c_str()), "");
    EXPECT_EQ(host.recentUpdates, 1);

    // No, ticked for good: later opens skip the question and the siblings.
    ui.dialogAnswers.push_back([](QDialog& d) {
        // The cast relies on this question being shown as a TMsgBoxCheck; a different dialog class
        // here would make it undefined behaviour.
        static_cast<TMsgBoxCheck&>(d).FDontShowAgain->setChecked(true);
        return IDNO;
    });
    child = OpenTraceFile(host, first.c_str(), false);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->RefList.Count(), 1);
    // No answer is queued for this third open, so a question would be counted in ui.unexpected,
    // which is checked to be zero.
    child = OpenTraceFile(host, first.c_str(), false);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->RefList.Count(), 1);
    EXPECT_EQ(ui.unexpected, 0);

    // A file that cannot be loaded opens no window and leaves the recent files alone.
    const size_t windows = host.children.size();
    EXPECT_EQ(OpenTraceFile(host, (root / "none.sor").c_str(), false), nullptr);
    EXPECT_EQ(host.children.size(), windows);
    EXPECT_EQ(host.files.errors.size(), 1u);
}

// Saves a new, unnamed trace through the file dialog: on success the window takes the chosen file
// name as its caption and is no longer new or modified. A cancelled dialog returns false and must
// leave Modified set.
TEST_F(ChildTest, SaveAsNamesTheWindowAndAutonumbersTheNextProposal) {
    TfrmChild* child = host.NewChildWindow("empty.sor");
    TRef* ref = SlopeRef("empty.sor");
    ref->IsNew = 1;
    child->AddRef(ref, true);
    child->Modified = true;
    host.prefs.FileAutonumbering = 1;
    const std::string target = (root / "route_07.sor").string();
    ui.dialogAnswers.push_back(dialog_answers::ChooseFile(target));
    ASSERT_TRUE(child->SaveAs());
    EXPECT_FALSE(child->Modified);
    EXPECT_EQ(ref->IsNew, 0);
    EXPECT_EQ(child->Caption(), "route_07.sor");
    EXPECT_TRUE(fs::exists(target));

    // A cancelled dialog keeps the window as it is.
    child->Modified = true;
    ui.dialogAnswers.push_back(dialog_answers::Cancel());
    EXPECT_FALSE(child->SaveAs());
    EXPECT_TRUE(child->Modified);
}

// A trace held with revision 100 raises a question on saving: cancel writes nothing and keeps the
// window modified, no writes the file with revision 100, and yes writes it with revision 200.
TEST_F(ChildTest, OldFormatQuestionDecidesTheLayoutWritten) {
    const std::string source = WriteTrace(root / "src.sor", 1550);
    struct Case {
        int answer;
        bool written;
        uint16_t revision;
    } cases[] = {{IDCANCEL, false, 0}, {IDNO, true, 100}, {IDYES, true, 200}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        TfrmChild* child = host.NewChildWindow(source);
        auto* ref = new TRef(TString(source.c_str()));
        ASSERT_EQ(host.files.ReadSorFile(ref), 1);
        // The revision is changed only in memory after a normal read, so the source file can serve
        // all three cases.
        ref->data->revision = 100;
        // Each case gets its own target, old0.sor to old2.sor. With a shared name, a file left by
        // one case could satisfy or spoil the existence check of another.
        const fs::path target = root / ("old" + std::to_string(n++) + ".sor");
        ref->FileName = target.c_str();
        child->AddRef(ref, true);
        child->Modified = true;
        ui.messageAnswers.push_back(c.answer);
        EXPECT_EQ(child->Save(true), c.written);
        EXPECT_EQ(child->Modified, !c.written);
        EXPECT_EQ(fs::exists(target), c.written);
        if (c.written) {
            TSorData back;
            // LoadFromFile reports success as 0, whereas ReadSorFile above reports it as 1. Mixing
            // up the two conventions would turn a failure into a pass.
            ASSERT_EQ(back.LoadFromFile(target.c_str()), 0);
            EXPECT_EQ(back.revision, c.revision);
        }
    }
    EXPECT_EQ(ui.unexpected, 0);
}

TEST_F(ChildTest, WindowStatesOfTheDisplay) {
    // A trace without points cannot be zoomed into horizontally.
    TfrmChild* child = host.NewChildWindow("empty.sor");
    child->AddRef(new TRef(TString("empty.sor")), true);
    EXPECT_DOUBLE_EQ(child->RefBox->MaxZoomScaleX, 1.0);
    EXPECT_EQ(child->StatusText(0), "");

    // A temperature window keeps its event bar hidden and does not follow the trace vertically.
    host.prefs.AutoScrollV = 1;
    child->ThermoWindow = 1;
    child->ApplyPreferences();
    EXPECT_FALSE(child->RefBox->EventBar()->Visible);
    EXPECT_FALSE(child->RefBox->AutoScrollV);
    child->ThermoWindow = 0;
    // The display picks up a change of ThermoWindow through ApplyPreferences, so the call is
    // repeated after each change; switching back must restore both settings.
    child->ApplyPreferences();
    EXPECT_TRUE(child->RefBox->EventBar()->Visible);
    EXPECT_TRUE(child->RefBox->AutoScrollV);
    EXPECT_EQ(child->RefBox->ExtRegime, erNone);

    // Selecting the first key event puts the markers on it even when the bar has no mark for it.
    TfrmChild* other = host.NewChildWindow("slope.sor");
    other->AddRef(SlopeRef("slope.sor"), true);
    // Clearing the bar leaves the trace's key events in place. Selection must therefore work from
    // the trace data and report -1 as the active mark.
    other->RefBox->EventBar()->ClearEventList();
    other->SelectEvent(0, true, -1);
    EXPECT_EQ(other->RefBox->Regime(), rgDamping);
    EXPECT_EQ(other->RefBox->EventBar()->ActiveMark(), -1);
    // The level is negated and then shifted by the list's lowest value and the trace's own offset.
    // With an offset of 0 and YMin of 100, a level of -2000 would land at 2100.
    EXPECT_EQ(other->LevelToDisplay(-2000.0),
              other->RefList.Get(0)->LevelOffset + other->RefList.YMin + 2000.0);
}

// Opens every .sor file below the corpus folder through the same path a user's file takes, and
// expects a window with at least one trace and no recorded error. Without the folder the test is
// skipped, not failed.
TEST_F(ChildTest, EveryCorpusFileOpens) {
    const fs::path corpus = LUMETRA_CORPUS_DIR;
    if (!fs::is_directory(corpus))
        GTEST_SKIP() << "corpus folder " << corpus << " is absent";
    int opened = 0;
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        std::string ext = entry.path().extension().string();
        for (char& ch : ext)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (!entry.is_regular_file() || ext != ".sor")
            continue;
        SCOPED_TRACE(entry.path().string());
        TfrmChild* child = OpenTraceFile(host, entry.path().c_str(), false);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(child->RefList.Count() >= 1, true);
        // Windows are dropped after each file so they do not pile up over a large corpus. The
        // active pointer has to be reset with them, or it would refer to a removed window.
        host.children.clear();
        host.active = nullptr;
        ++opened;
    }
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // error list.
    EXPECT_TRUE(host.files.errors.empty()) << host.files.errors.front();
    // Guards against a corpus folder that exists but holds no trace files, where the loop would
    // check nothing.
    EXPECT_GT(opened, 0);
}

TEST_F(ChildTest, PictureOfARealTraceWindow) {
    const fs::path corpus = LUMETRA_CORPUS_DIR;
    if (!fs::is_directory(corpus))
        GTEST_SKIP() << "corpus folder " << corpus << " is absent";
    // The first file (in name order) whose trace carries events.
    std::vector<fs::path> candidates;
    for (const auto& entry : fs::recursive_directory_iterator(corpus))
        if (entry.is_regular_file() &&
            (entry.path().extension() == ".sor" || entry.path().extension() == ".SOR"))
            candidates.push_back(entry.path());
    // Directory iteration has no defined order. Sorting makes each run pick the same file, so the
    // saved picture stays comparable.
    std::sort(candidates.begin(), candidates.end());
    TfrmChild* child = nullptr;
    for (const fs::path& path : candidates) {
        // The probe is a separate read used only to look at the event count. The chosen file is
        // then opened again through OpenTraceFile, so the window is built the normal way.
        TRef probe{TString(path.c_str())};
        if (host.files.ReadSorFile(&probe) && probe.data->keyEvents->TNKE >= 3) {
            child = OpenTraceFile(host, path.c_str(), false);
            break;
        }
    }
    if (!child)
        GTEST_SKIP() << "no corpus trace with events";
    child->resize(900, 600);
    child->show();
    QApplication::processEvents();
    child->RefreshRefs(true);
    QApplication::processEvents();
    const QImage picture = child->grab().toImage();
    const std::string out = std::string(LUMETRA_CHILD_OUTPUT_DIR) + "/trace_window.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(out)));
    // Something besides the white background was drawn in the display.
    const QImage box = child->RefBox->grab().toImage();
    // Every second pixel in both directions is sampled, about a quarter of the image, so more than
    // 100 dark samples stand for several hundred dark pixels.
    int dark = 0;
    for (int y = 0; y < box.height(); y += 2)
        for (int x = 0; x < box.width(); x += 2)
            dark += qGray(box.pixel(x, y)) < 128 ? 1 : 0;
    EXPECT_GT(dark, 100);
    EXPECT_FALSE(child->StatusText(0).isEmpty());

    // The trace sits where its distances put it: its highest point is the topmost ink of its colour.
    TRef* ref = child->RefList.CurrentRef();
    ASSERT_NE(ref, nullptr);
    const TSorData* trace = ref->data;
    const TTraceViewport view = ViewportOf(child->RefBox->MarkersBox());
    const QImage display = child->RefBox->MarkersBox()->grab().toImage();
    const QRgb ink = qRgb(GetRValue(ref->Color), GetGValue(ref->Color), GetBValue(ref->Color));
    // Finds the index of the highest point. The strict comparison keeps the first of several equal
    // points, which matches the leftmost pixel found by the scan further down.
    int32_t highest = 0;
    for (int32_t i = 1; i < trace->dataPts->GetPointCount(); ++i)
        if (trace->dataPts->GetPoint(i) > trace->dataPts->GetPoint(highest))
            highest = i;
    const double km = trace->LocationKm(trace->fxdParams->PointToTime(highest));
    // The first border is converted to double before subtracting, so the width of the view cannot
    // overflow 32 bits.
    const double span = static_cast<double>(view.XBorderMax) - view.XBorderMin;
    // Borders are counted in 1/100000 km. With a view from 0 to 1000000 that is 800 pixels wide, a
    // point at 2.5 km gives 250000 * 800 / 1000000, which is column 200.
    const int expected = static_cast<int>((km * 100000 - view.XBorderMin) * view.Width / span);
    // Despite its name this holds a column: the x of the leftmost trace-coloured pixel in the
    // topmost row that has one. The inner break leaves only the row, and the outer loop ends
    // because top is no longer negative.
    int top = -1;
    for (int y = 0; y < display.height() && top < 0; ++y)
        for (int x = 0; x < display.width(); ++x)
            if (display.pixel(x, y) == ink) {
                top = x;
                break;
            }
    EXPECT_NEAR(top, expected, 2) << "point " << highest << " of " << trace->dataPts->GetPointCount();
}

} // namespace

// Compare buffer, templates and embedded traces, driven by the forwarded command tags as the main
// form runs them.
class CompareTest : public ChildTest {
protected:
    static std::unique_ptr<TAction> Act(int32_t tag) { return std::make_unique<TAction>(nullptr, tag); }
    // The temporary action lives until the end of the full expression, so it stays valid for the
    // whole of ActionExecute.
    static void Run(TfrmChild* child, int32_t tag) { child->ActionExecute(Act(tag).get()); }
    // The action starts enabled, so a false result means that ActionUpdate really disabled it. The
    // call is more than a query: updating a template's copy command also refreshes the label that
    // names the template.
    static bool Enabled(TfrmChild* child, int32_t tag) {
        auto a = Act(tag);
        a->setEnabled(true);
        child->ActionUpdate(a.get());
        return a->isEnabled();
    }
    TfrmChild* Window(const char* path) {
        TfrmChild* child = host.NewChildWindow(path);
        // EXPECT is used because the ASSERT macros return without a value and cannot be used in a
        // method that returns a pointer.
        EXPECT_TRUE(child->AddRef(SlopeRef(path), true));
        return child;
    }
    // Builds a temperature trace of 500 points rising from 20.0 to 24.99. The caller owns the
    // returned pointer and must hand it to a window or a smart pointer.
    static TRef* TemperatureRef(const char* name) {
        auto ref = test_traces::MakeRef(
            500, 0.01, [](int32_t i) { return 20.0 + 0.01 * i; }, clMaroon, true);
        ref->FileName = name;
        return ref.release();
    }
};

// Follows one trace from window to buffer to a second window, then checks which traces may be
// deleted and which one each copy command takes. A pasted trace is for comparison only, so it does
// not mark the window as modified.
TEST_F(CompareTest, CopyThenPasteAddsAComparisonTraceInTheNextColour) {
    TfrmChild* a = Window("/x/one.sor");
    TfrmChild* b = Window("/y/two.sor");
    EXPECT_FALSE(Enabled(b, 502)); // nothing in the buffer yet

    host.active = a;
    Run(a, 501);
    ASSERT_FALSE(host.buffer.IsEmpty);
    EXPECT_STREQ(host.buffer.FileName.c_str(), "/x/one.sor");

    host.active = b;
    EXPECT_TRUE(Enabled(b, 502));
    EXPECT_EQ(b->lblRefBufferName->text().toStdString(), "one.sor");
    EXPECT_EQ(b->lblRefBufferName->toolTip().toStdString(), "/x/one.sor");
    Run(b, 502);
    ASSERT_EQ(b->RefList.Count(), 2);
    const TRef* added = b->RefList.Get(1);
    EXPECT_TRUE(added->IsAdded);
    EXPECT_EQ(added->Color, clGreen);
    EXPECT_NE(added->data, host.buffer.data); // a copy of its own
    EXPECT_EQ(added->data->dataPts->GetPointCount(), host.buffer.data->dataPts->GetPointCount());
    ASSERT_EQ(host.refList.size(), 2u);
    EXPECT_EQ(host.refList[1].name, "one.sor");
    EXPECT_EQ(host.refList[1].color, clGreen);
    EXPECT_FALSE(b->Modified);

    // The first trace and the window's own file traces stay; an added trace can go.
    EXPECT_FALSE(Enabled(b, 503));
    // Running the command although its action is disabled must change nothing: the check belongs
    // to the execution as well, not only to the enabling.
    Run(b, 503);
    EXPECT_EQ(b->RefList.Count(), 2);
    // This trace is added directly and not pasted, so it counts as the window's own. The list is
    // now own, pasted, own at indexes 0, 1 and 2.
    ASSERT_TRUE(b->AddRef(SlopeRef("/y/two_1550.sor"), true));
    b->RefList.Current = 2;
    EXPECT_FALSE(Enabled(b, 503));
    Run(b, 503);
    EXPECT_EQ(b->RefList.Count(), 3);
    b->RefList.Current = 1;
    EXPECT_TRUE(Enabled(b, 503));
    // Removing index 1 moves the trace behind it from 2 to 1 and sends the selection back to 0.
    // The host's list has to shrink along with it.
    Run(b, 503);
    ASSERT_EQ(b->RefList.Count(), 2);
    EXPECT_STREQ(b->RefList.Get(1)->FileName.c_str(), "/y/two_1550.sor");
    EXPECT_EQ(b->RefList.Current, 0);
    EXPECT_EQ(host.refList.size(), 2u);

    // The first trace (514) and the one chosen in the paste dialog (516); a stale choice copies nothing.
    b->RefList.Current = 1;
    Run(b, 514);
    EXPECT_STREQ(host.buffer.FileName.c_str(), "/y/two.sor");
    host.pasteIndex = 1;
    Run(b, 516);
    EXPECT_STREQ(host.buffer.FileName.c_str(), "/y/two_1550.sor");
    // The window has only two traces, so index 7 is out of range. The buffer must keep its earlier
    // content and not be emptied.
    host.pasteIndex = 7;
    Run(b, 516);
    EXPECT_STREQ(host.buffer.FileName.c_str(), "/y/two_1550.sor");
}

TEST_F(CompareTest, PasteTakesOnlyTheWindowsKindAndNoNinthTrace) {
    struct Case {
        bool thermoWindow;
        bool temperatureBuffer;
        bool pastes;
    };
    // Pasting works only when window and buffer are of the same kind. The order matters too: the
    // last case leaves an ordinary trace in the buffer, and the full-window check after the loop
    // pastes from it.
    for (const Case c : {Case{false, false, true}, Case{false, true, false}, Case{true, true, true},
                         Case{true, false, false}}) {
        SCOPED_TRACE(::testing::Message() << c.thermoWindow << c.temperatureBuffer);
        TfrmChild* child = host.NewChildWindow("w.sor");
        child->ThermoWindow = c.thermoWindow ? 1 : 0;
        ASSERT_TRUE(child->AddRef(c.thermoWindow ? TemperatureRef("/t/w.sor") : SlopeRef("/x/w.sor"), true));
        // The source is destroyed at the end of each pass while the buffer is still used after the
        // loop, so the buffer has to hold its own copy.
        std::unique_ptr<TRef> source(c.temperatureBuffer ? TemperatureRef("/t/b.sor") : SlopeRef("/x/b.sor"));
        host.buffer.Assign(source.get());
        EXPECT_EQ(Enabled(child, 502), c.pastes);
        Run(child, 502);
        EXPECT_EQ(child->RefList.Count(), c.pastes ? 2 : 1);
    }

    TfrmChild* full = Window("/x/full.sor");
    // One trace is already in the window, so kMaxCount - 1 pastes fill it. The next one must be
    // refused both by the enabling and by the execution.
    for (int i = 1; i < TRefList::kMaxCount; ++i)
        Run(full, 502);
    ASSERT_EQ(full->RefList.Count(), TRefList::kMaxCount);
    EXPECT_FALSE(Enabled(full, 502));
    Run(full, 502);
    EXPECT_EQ(full->RefList.Count(), TRefList::kMaxCount);
}

// A window whose only trace has no points takes the buffer as its content instead of adding a
// second trace. Unlike a comparison paste, this renames the window and marks it modified, because
// there is now data to save.
TEST_F(CompareTest, PasteIntoAWindowWithoutPointsLoadsTheBufferIntoIt) {
    std::unique_ptr<TRef> source(SlopeRef("/x/one.sor"));
    host.buffer.Assign(source.get());
    TfrmChild* child = host.NewChildWindow("meas.sor");
    ASSERT_TRUE(child->AddRef(new TRef(TString("meas.sor")), true));
    child->resize(700, 450);
    child->show();

    Run(child, 502);
    ASSERT_EQ(child->RefList.Count(), 1);
    const TRef* ref = child->RefList.Get(0);
    EXPECT_EQ(ref->data->dataPts->GetPointCount(), 2000);
    EXPECT_STREQ(ref->FileName.c_str(), "/x/one.sor");
    EXPECT_TRUE(ref->IsNew); // Save asks for a name
    EXPECT_TRUE(ref->IsAdded);
    EXPECT_EQ(child->Caption(), "one.sor");
    EXPECT_TRUE(child->Modified);
    // At 100000 units per kilometre this is the 10 km length of the loaded trace.
    EXPECT_EQ(child->RefList.XMax, 1000000); // the ranges follow the loaded trace
    ASSERT_EQ(host.refList.size(), 1u);
    EXPECT_EQ(host.refList[0].name, "one.sor");
}

// Takes two independent template slots through the same steps of copy, apply and clear. Commands
// 504 to 506 work on host.tmpl and 517 to 519 on host.tmplT, each with its own label in the
// window.
TEST_F(CompareTest, TemplateImposesItsEventsOnTheCurrentTrace) {
    struct Case {
        int32_t copy, apply, clear;
        QLabel* TfrmChild::*label;
        bool copyDescription;
    };
    for (const Case c : {Case{504, 505, 506, &TfrmChild::lblRefTemplateName, true},
                         Case{517, 518, 519, &TfrmChild::lblRefTemplateTName, false}}) {
        SCOPED_TRACE(c.copy);
        TRef& slot = c.copy == 504 ? host.tmpl : host.tmplT;
        TfrmChild* source = Window("/x/route.sor");
        TSorData& t = *source->RefList.Get(0)->data;
        // The sample's own events are removed, so the four key events and one vendor event found
        // in the target later can only come from this template.
        t.keyEvents->events.Clear();
        test_traces::AddKeyEvent(t, 0.0, "1F9999");
        test_traces::AddKeyEvent(t, 2.5, "0F9999");
        test_traces::AddKeyEvent(t, 6.0, "0F9999");
        test_traces::AddKeyEvent(t, 9.0, "1E9999");
        test_traces::AddVendorEvent(t, 3.0, 5.0);
        t.genParams->CID = "CABLE-7";
        t.supParams->OMSN = "MOD-1";

        TfrmChild* target = Window("/y/other.sor");
        EXPECT_FALSE(Enabled(target, c.apply));
        EXPECT_FALSE(Enabled(target, c.clear));
        Run(source, c.copy);
        ASSERT_FALSE(slot.IsEmpty);
        EXPECT_TRUE(Enabled(target, c.apply));
        EXPECT_TRUE(Enabled(target, c.copy)); // its update shows the template's name
        EXPECT_EQ((target->*c.label)->text().toStdString(), "route.sor");
        EXPECT_EQ((target->*c.label)->toolTip().toStdString(), "/x/route.sor");

        host.prefs.CopyDescript = c.copyDescription ? 1 : 0;
        Run(target, c.apply);
        const TSorData& d = *target->RefList.Get(0)->data;
        ASSERT_EQ(d.keyEvents->events.count, 4);
        // The expected time is computed with the target's own data, because an event has to keep
        // its distance along the fibre when it is carried over.
        EXPECT_EQ(d.keyEvents->GetEvent(1)->EPT, test_traces::TimeOfKm(d, 2.5));
        EXPECT_EQ(d.keyEvents->GetEvent(2)->EPT, test_traces::TimeOfKm(d, 6.0));
        EXPECT_EQ(d.ozmEvents->events.count, 1);
        // Each of the four key events gives one mark, and the single vendor event from 3.0 to 5.0
        // gives two more.
        EXPECT_EQ(target->RefBox->EventBar()->marks.size(), 4u + 2u);
        EXPECT_TRUE(target->Modified);
        // The cable identifier follows the CopyDescript preference, while the module serial text
        // checked next stays the target's own in both cases.
        EXPECT_EQ(d.genParams->CID == "CABLE-7", c.copyDescription);
        EXPECT_FALSE(d.supParams->OMSN == "MOD-1");

        // Cleared, the template can be neither applied nor cleared until a trace is copied in again.
        Run(target, c.clear);
        EXPECT_TRUE(slot.IsEmpty);
        EXPECT_FALSE(Enabled(target, c.apply));
        EXPECT_FALSE(Enabled(target, c.clear));
        // Called only for its side effect: the update refreshes the label, which must now be
        // empty. The result is not needed.
        Enabled(target, c.copy);
        EXPECT_EQ((target->*c.label)->text().toStdString(), "");
    }
}

// Separates a trace embedded in another one into a trace of its own. The new name comes from the
// outer file: a type of AS in either letter case gives a1_AS.sor and starts an analysis, and the
// RL case gives a1_emb.sor without one.
TEST_F(CompareTest, EmbeddedTraceBecomesATraceOfItsOwn) {
    struct Case {
        const char* type;
        int innerEvents;
        const char* name;
        bool analysed;
    };
    for (const Case c : {Case{"AS", 0, "/d/a1_AS.sor", true}, Case{"as", 1, "/d/a1_AS.sor", true},
                         Case{"RL", 2, "/d/a1_emb.sor", false}}) {
        SCOPED_TRACE(c.type);
        // The host is shared by all cases, so analyses recorded by an earlier one would be counted
        // again here.
        host.analyses.clear();
        TfrmChild* child = Window("/d/a1.sor");
        auto inner = test_traces::MakeTrace(800, 0.01, [](int32_t i) { return -5.0 - 0.003 * i; });
        inner->ozmParams->TYP = c.type;
        for (int i = 0; i < c.innerEvents; ++i)
            test_traces::AddKeyEvent(*inner, 3.0 * i, i == 0 ? "1F9999" : "1E9999");
        // The generated levels run from -5.0 down to about -7.4, so any recomputed minimum lies
        // above -99 and a value carried over unchanged is noticed.
        inner->levelMin = -99.0; // stale levels: the separated trace recomputes its own
        TSorData& outer = *child->RefList.Get(0)->data;
        test_traces::Embed(outer, *inner);
        auto other = std::make_unique<TEmbData1E>();
        other->SetDescription("NOTE");
        // The note goes in front of the embedded trace, so the command has to find the item by its
        // kind and cannot simply take the first. The list takes ownership of the released pointer,
        // and the stored count is set to match by hand.
        outer.embData->items.Insert(other.release(), 0);
        outer.embData->TNED = 2;

        EXPECT_TRUE(Enabled(child, 513));
        EXPECT_TRUE(Enabled(child, 515));
        Run(child, 513);
        ASSERT_EQ(child->RefList.Count(), 2);
        const TRef* ref = child->RefList.Get(1);
        EXPECT_STREQ(ref->FileName.c_str(), c.name);
        EXPECT_TRUE(ref->IsAdded);
        EXPECT_EQ(ref->Color, clGreen);
        EXPECT_EQ(ref->data->dataPts->GetPointCount(), 800);
        EXPECT_GT(ref->data->levelMin, -99.0);
        EXPECT_EQ(host.analyses, c.analysed ? std::vector<int>{1} : std::vector<int>{});
        ASSERT_EQ(host.refList.size(), 2u);
        EXPECT_EQ(host.refList[1].name, fs::path(c.name).filename().string());
        // The item is gone, the other item stays, and the window has nothing new to save.
        ASSERT_EQ(outer.embData->items.count, 1);
        EXPECT_STREQ(outer.embData->GetItem(0)->description.c_str(), "NOTE");
        EXPECT_EQ(outer.embData->TNED, 1);
        EXPECT_FALSE(child->Modified);
        // The remaining note is not an embedded trace, so both commands are disabled although the
        // item list is not empty.
        EXPECT_FALSE(Enabled(child, 513));
        EXPECT_FALSE(Enabled(child, 515));
    }
}

// With no free place, separating must leave the embedded item where it is, while deleting it needs
// no place and still works. Neither marks the window as modified.
TEST_F(CompareTest, EmbeddedTraceDeletedAloneOrKeptWhenTheWindowIsFull) {
    TfrmChild* child = Window("/d/a1.sor");
    TSorData& outer = *child->RefList.Get(0)->data;
    auto inner = test_traces::MakeTrace(300, 0.01, [](int32_t i) { return -5.0 - 0.003 * i; });
    test_traces::Embed(outer, *inner);
    for (int i = 1; i < TRefList::kMaxCount; ++i)
        ASSERT_TRUE(child->AddRef(SlopeRef("more.sor"), true));

    // No room for the separated trace: the item must not be lost with it.
    Run(child, 513);
    EXPECT_EQ(child->RefList.Count(), TRefList::kMaxCount);
    EXPECT_EQ(outer.embData->items.count, 1);

    Run(child, 515);
    EXPECT_EQ(outer.embData->items.count, 0);
    EXPECT_EQ(child->RefList.Count(), TRefList::kMaxCount);
    EXPECT_FALSE(child->Modified);
    Run(child, 515); // nothing left: nothing happens
    EXPECT_EQ(outer.embData->items.count, 0);
}

TEST_F(CompareTest, EnablingOfTheCompareCommands) {
    // A window without a trace enables none of them.
    TfrmChild* empty = host.NewChildWindow("none.sor");
    // The buffer and both template slots are filled first, so the missing trace is the only reason
    // left for a command to be disabled.
    std::unique_ptr<TRef> source(SlopeRef("/x/one.sor"));
    host.buffer.Assign(source.get());
    host.tmpl.Assign(source.get());
    host.tmplT.Assign(source.get());
    for (int32_t tag : {501, 502, 503, 504, 505, 506, 513, 514, 515, 516, 517, 518, 519})
        EXPECT_FALSE(Enabled(empty, tag)) << tag;

    // With one ordinary trace and every slot filled: copies, paste and templates, but no delete
    // (the first trace) and no embedded-trace commands (none embedded).
    TfrmChild* child = Window("/y/two.sor");
    struct Case {
        int32_t tag;
        bool enabled;
    };
    for (const Case c : {Case{501, true}, Case{502, true}, Case{503, false}, Case{504, true}, Case{505, true},
                         Case{506, true}, Case{513, false}, Case{514, true}, Case{515, false},
                         Case{516, true}, Case{517, true}, Case{518, true}, Case{519, true}})
        EXPECT_EQ(Enabled(child, c.tag), c.enabled) << c.tag;
}
