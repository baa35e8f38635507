/*
 * Windows made here keep calling back into the fake host, which answers from public fields that a
 * test sets beforehand or reads afterwards. The host owns the windows, and the fixture owns the
 * host and the scripted user interface services. The windows must be gone before those services
 * are withdrawn, which fixes the order of the teardown. Traces come either from a simulated fibre
 * saved to disk, for the loading path, or from a straight line built in memory.
 */
#pragma once
// The trace window's test host: a fake main form with shared settings, a trace file service that
// keeps its error boxes, event icons, the compare traces and recorders of what the window asks of
// the main form; and the fixture that makes windows on it.
#include "common/base/tests/program_root_test.h"
#include "common/units/lenunit.h"
#include "desktop/child/child.h"
#include "desktop/child/child_host.h"
#include "desktop/display/eventbar.h"
#include "desktop/events/events_table.h"
#include "desktop/files/module_files.h"
#include "desktop/filedlg/filedlg.h"
#include "desktop/modules/modules.h"
#include "desktop/painters/tests/test_traces.h"
#include "desktop/shell/preferences.h"
#include "desktop/shell/trace_colors.h"
#include "platform/ui/services.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class TQuietFiles : public TModuleFiles {
public:
    std::vector<std::string> errors;

protected:
    // Answers 0 without analysing and records nothing; the host's hook of the same name is a
    // separate one and does record its calls.
    int RunAnalysis(TAutoData&) override { return 0; }
    void ShowError(const char* text, const char* caption) override {
        // Text and caption are joined as "text | caption", so a test can match both in one string.
        // Neither may be null.
        errors.push_back(std::string(text) + " | " + caption);
    }
};

// Icons of the event bar: a coloured triangle per image index.
class TTestEventImages : public TImageList {
public:
    TTestEventImages() : TImageList(16, 16) {
        // The position in this array is the image index, so the order matters. Indexes 3 and 4, 5
        // and 6, and 8 and 9 share a colour, so a rendered icon cannot tell the two of a pair
        // apart.
        const QColor colours[] = {Qt::red,     Qt::blue,  Qt::darkGreen, Qt::magenta,
                                  Qt::magenta, Qt::black, Qt::black,     Qt::darkYellow,
                                  Qt::gray,    Qt::gray,  Qt::darkCyan};
        for (const QColor& c : colours) {
            QImage image(16, 16, QImage::Format_ARGB32);
            // A new QImage has undefined pixels, so it is cleared before the triangle is drawn.
            image.fill(Qt::transparent);
            QPainter p(&image);
            p.setBrush(c);
            p.setPen(c);
            const QPoint tri[] = {{1, 14}, {8, 1}, {14, 14}};
            p.drawPolygon(tri, 3);
            images.push_back(image);
        }
    }
};

class TFakeHost : public TChildHost {
public:
    TRefPreferences prefs;
    TTraceColors colors;
    TLenUnit unit;
    TQuietFiles files;
    TFileSaveDlgAllWinOS saveDialog{nullptr};
    TTestEventImages images;
    // The host owns its windows. The active pointer refers into this list and is not reset when
    // the list is cleared, so it must not be used after that.
    std::vector<std::unique_ptr<TfrmChild>> children;
    TfrmChild* active = nullptr;
    bool noToAll = false;
    std::vector<TRefListEntry> refList;
    std::vector<std::string> markerValues;
    int recentUpdates = 0;
    int closed = 0;

    TRefPreferences& Preferences() override { return prefs; }
    TTraceColors& TraceColors() override { return colors; }
    TLenUnit& LenUnit() override { return unit; }
    TModuleFiles* Files() override { return &files; }
    TfrmChild* ActiveChild() override { return active; }
    int ChildCount() override { return static_cast<int>(children.size()); }
    // The new window becomes the active one but is not shown here. Only a forward slash separates
    // the caption from the folder: /tmp/a.sor gives a.sor, and a name without a slash is taken
    // whole.
    TfrmChild* NewChildWindow(const std::string& fileName) override {
        children.push_back(std::make_unique<TfrmChild>(*this));
        active = children.back().get();
        const size_t slash = fileName.find_last_of('/');
        active->SetCaption(slash == std::string::npos ? fileName : fileName.substr(slash + 1));
        return active;
    }
    // Only counts the call; the window stays in the children list, so ChildCount does not drop.
    void ChildClosing(TfrmChild*, bool) override { ++closed; }
    bool NoToAll() override { return noToAll; }
    void SetNoToAll(bool on) override { noToAll = on; }
    void SetRefList(const std::vector<TRefListEntry>& entries, int) override { refList = entries; }
    void SetMarkerValues(const std::string& l1, const std::string& l2, const std::string& dl,
                         const std::string& db, const std::string& dbl) override {
        markerValues = {l1, l2, dl, db, dbl};
    }
    TImageList* EventImages() override { return &images; }
    void UpdateRecentFilesMenu() override { ++recentUpdates; }

    // The program's compare traces, empty at the start.
    TRef buffer, tmpl, tmplT;
    // Set by the test: SetPasteIndex keeps its empty default, so a call to it changes nothing
    // here.
    int pasteIndex = 0;
    std::vector<int> analyses; // request types, in order
    TRef* CompareBuffer() override { return &buffer; }
    TRef* CompareTemplate() override { return &tmpl; }
    TRef* CompareTemplateT() override { return &tmplT; }
    int PasteIndex() override { return pasteIndex; }
    // Modules a test loaded; the analysis and information calls then go through them, else the
    // analysis answers 1 and there is no information module.
    TModules* modules = nullptr;
    // The type is recorded before the modules are consulted, so a request is seen with or without
    // them. The plain answer is 1, unlike the interface's default of 0, which stands for no module
    // loaded.
    int RunAnalysis(int type, TAutoData& request) override {
        analyses.push_back(type);
        return modules ? modules->DoAuto(type, &request, 0) : 1;
    }
    // Without modules this is false even though RunAnalysis would still answer 1.
    bool AnalysisAvailable() override { return modules && modules->ModuleDll->AutoService; }
    int ShowTraceInfo(TRef* ref) override { return modules ? modules->DoInfo(ref, this, 0) : 0; }

    // The instrument's side: traces being measured, the service-11 count, zero correction.
    std::vector<const TRef*> measured;
    int deviceCount = 0;
    bool correctZero = false;
    // Compares addresses, so a copy of a measured trace does not count as measured.
    bool TraceMeasured(const TRef* ref) override {
        return std::find(measured.begin(), measured.end(), ref) != measured.end();
    }
    int DeviceServiceCount() override { return deviceCount; }
    bool CorrectZero() override { return correctZero; }
    void SetCorrectZero(bool on) override { correctZero = on; }

    // The events table: the pages and rows it was asked to show, and the table itself where a test
    // made one (the main form's part of it).
    std::vector<std::pair<bool, int>> shownEvents;
    TfrmEventsTable* table = nullptr;
    // The request is recorded first, so a test can check it without making a table.
    void EventsTableShowEvent(bool keyEvents, int row) override {
        shownEvents.emplace_back(keyEvents, row);
        if (table)
            table->ShowEvent(keyEvents, row);
    }
    bool EventsTableVisible() override { return table && table->isVisible(); }
    bool EventsTableActive() override { return table && table->isActiveWindow(); }
    void AttachEventsTable(TRef* ref, TfrmChild* child) override {
        if (table)
            table->AttachRef(ref, child);
    }
    void DetachEventsTable() override {
        if (table) {
            // The table lets go of the trace and the window before it is hidden, so it keeps no
            // pointer to a closing window.
            table->AttachRef(nullptr, nullptr);
            table->hide();
        }
    }
    void EventsTableMarkerMoved(int marker) override {
        if (table)
            table->MarkerMoved(marker);
    }
    // The answer is the new state: a visible table is hidden and gives false, a hidden one is
    // shown, raised and activated and gives true. Without a table it is false and nothing happens.
    bool ToggleEventsTable() override {
        if (!table)
            return false;
        if (table->isVisible()) {
            table->hide();
            return false;
        }
        table->show();
        table->raise();
        table->activateWindow();
        return true;
    }
};

class ChildTest : public ProgramRootTest {
protected:
    TFakeHost host;
    TScriptedUiServices ui;
    // Refers to ui and is declared after it, because members are destroyed in reverse order.
    std::unique_ptr<TUiServicesScope> scope;

    void SetUp() override {
        ProgramRootTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so the failure has to be
        // checked here to stop this one as well.
        ASSERT_FALSE(HasFatalFailure());
        scope = std::make_unique<TUiServicesScope>(ui);
        TRefList::ResetColors();
        host.prefs.RemindSave = 1;
        host.prefs.ShowEventInfo = 1;
        host.prefs.ShowEventBar = 1;
        host.prefs.ShowGrid = 1;
        host.prefs.ShowGridMarks = 1;
        host.buffer.IsEmpty = host.tmpl.IsEmpty = host.tmplT.IsEmpty = 1;
        host.saveDialog.AddFilter(".sor", "Standard OTDR Records (.SOR)");
        host.saveDialog.AddFilter(".txt", "Text file (.TXT)");
        // Only the save dialog is supplied; the open dialog is null.
        host.files.SetOpenDialog(nullptr, &host.saveDialog);
    }
    void TearDown() override {
        // Windows go first, while the host's other members and the scripted services still exist
        // for their destructors. The base teardown runs last, mirroring SetUp.
        host.children.clear();
        scope.reset();
        ProgramRootTest::TearDown();
    }

    // The scenario gets the same argument 11 on each call, so files differ only by nw and by
    // whether key events are written. Missing folders are created. EXPECT is used because ASSERT
    // cannot return from a function with a result; after a failed save the path is still returned.
    std::string WriteTrace(const std::filesystem::path& path, int16_t nw, bool events = true) {
        sim::fibre::SorOptions options;
        options.keyEvents = events;
        auto data = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(11), options);
        data->genParams->NW = nw;
        std::filesystem::create_directories(path.parent_path());
        EXPECT_EQ(sim::fibre::SaveSorFile(*data, path.c_str()), 0);
        return path.string();
    }

    // The caller takes ownership of the result. The 2000 points at a step of 0.005 span 10.0,
    // where the last event stands, and the values fall evenly from -2.0 at point 0 to -5.998 at
    // point 1999. The samples have no step at 4.0; the 0.3 is given to the event alone.
    static TRef* SlopeRef(const char* name) {
        auto ref = new TRef(TString(name));
        ref->data->Assign(
            test_traces::MakeTrace(2000, 0.005, [](int32_t i) { return -2.0 - 0.002 * i; }).get());
        ref->data->InitLevels();
        test_traces::AddKeyEvent(*ref->data, 0.0, "1F9999", 0.0, 0.0, 0.0);
        test_traces::AddKeyEvent(*ref->data, 4.0, "0F9999", 0.3, 0.0, 0.0);
        test_traces::AddKeyEvent(*ref->data, 10.0, "1E9999", 0.0, 0.0, 0.0);
        return ref;
    }
};
