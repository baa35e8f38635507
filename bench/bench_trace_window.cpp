// What a user waits for when opening a file: each corpus file read, filtered as stored and shown in a
// trace window of 1000 x 600 with its event marks and info boxes, first paint included. A second case
// repaints an open window, as every marker move or scroll does; a third updates the averaging
// statistics window.
#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "common/units/lenunit.h"
#include "desktop/child/child.h"
#include "desktop/child/child_host.h"
#include "desktop/child/open_trace.h"
#include "desktop/dialogs/avr.h"
#include "desktop/files/module_files.h"
#include "desktop/refbox/refbox.h"
#include "desktop/shell/preferences.h"
#include "desktop/shell/trace_colors.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// A host with at most one child window, answering each request from its own members. The child is
// declared last and so destroyed first, while the preferences, colours, unit and files it may
// refer to still exist.
class TBenchHost : public TChildHost {
public:
    TRefPreferences prefs;
    TTraceColors colors;
    TLenUnit unit;
    TModuleFiles files;
    std::unique_ptr<TfrmChild> child;

    // Event marks, info boxes and the grid are switched on here so that their drawing is part of
    // the measured paint.
    TBenchHost() {
        prefs.ShowEventInfo = 1;
        prefs.ShowEventBar = 1;
        prefs.ShowGrid = 1;
        prefs.ShowGridMarks = 1;
    }
    TRefPreferences& Preferences() override { return prefs; }
    TTraceColors& TraceColors() override { return colors; }
    TLenUnit& LenUnit() override { return unit; }
    TModuleFiles* Files() override { return &files; }
    TfrmChild* ActiveChild() override { return child.get(); }
    int ChildCount() override { return child ? 1 : 0; }
    // The host owns the window and the caller gets a plain pointer, valid until child is reset or
    // replaced. While the new window is being constructed, ActiveChild still gives the previous
    // one, or null if there was none.
    TfrmChild* NewChildWindow(const std::string&) override {
        child = std::make_unique<TfrmChild>(*this);
        child->resize(1000, 600);
        child->show();
        return child.get();
    }
};

std::vector<std::string> CorpusFiles() {
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(LUMETRA_CORPUS_DIR, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The extension is lowered first, so .SOR and .Sor match as well. The unsigned char
        // parameter keeps bytes above 127 from reaching tolower as negative numbers.
        std::string ext = it->path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (it->is_regular_file() && ext == ".sor")
            files.push_back(it->path().string());
    }
    // The order of a directory walk is unspecified; sorting makes each run open the files in the
    // same order.
    std::sort(files.begin(), files.end());
    return files;
}

// Renders at once, without waiting for the event loop, so the drawing falls inside the timed loop.
// The painter ends on return, which frees the image for the next one.
void Paint(TfrmChild& child, QImage& image) {
    QPainter painter(&image);
    child.render(&painter);
}

void BM_OpenCorpusIntoWindow(benchmark::State& state) {
    const std::vector<std::string> files = CorpusFiles();
    if (files.empty()) {
        state.SkipWithError("corpus folder not found");
        return;
    }
    QImage image(1000, 600, QImage::Format_RGB32);
    TBenchHost host;
    for (auto _ : state) {
        for (const std::string& file : files) {
            TfrmChild* child = OpenTraceFile(host, file.c_str(), false);
            if (!child) {
                state.SkipWithError(("not opened: " + file).c_str());
                return;
            }
            Paint(*child, image);
            // Closing the window is timed too, and it leaves the host without a child before the
            // next file is opened.
            host.child.reset();
        }
    }
    // The per_file counter below multiplies the file count by the iterations, divides by the time
    // and inverts the result: 20 files, 4 iterations and 8 seconds give 10 files per second, shown
    // as 0.1.
    state.counters["files"] = static_cast<double>(files.size());
    // Seconds per file.
    state.counters["per_file"] =
        benchmark::Counter(static_cast<double>(files.size()),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OpenCorpusIntoWindow)->Unit(benchmark::kMillisecond);

void BM_RepaintLargestCorpusTrace(benchmark::State& state) {
    std::vector<std::string> files = CorpusFiles();
    if (files.empty()) {
        state.SkipWithError("corpus folder not found");
        return;
    }
    // The list is not empty here, so the iterator can be dereferenced. Of equal sizes max_element
    // gives the first, which is the first by sorted path. It points into files, which must stay
    // unchanged while it is used.
    const auto largest = std::max_element(files.begin(), files.end(), [](const auto& a, const auto& b) {
        return std::filesystem::file_size(a) < std::filesystem::file_size(b);
    });
    TBenchHost host;
    // Opened once before the loop, so reading and filtering the file are not part of the repaint
    // time.
    TfrmChild* child = OpenTraceFile(host, largest->c_str(), false);
    if (!child) {
        state.SkipWithError("largest corpus file not opened");
        return;
    }
    QImage image(1000, 600, QImage::Format_RGB32);
    for (auto _ : state) {
        child->RefBox->Repaint();
        Paint(*child, image);
    }
}
BENCHMARK(BM_RepaintLargestCorpusTrace)->Unit(benchmark::kMillisecond);

// The averaging statistics window on the largest corpus trace: every line, the plot and DR98 (the
// highest levels of the last third). Target: under 50 ms.
void BM_AveragingWindowLargestCorpusTrace(benchmark::State& state) {
    std::vector<std::string> files = CorpusFiles();
    if (files.empty()) {
        state.SkipWithError("corpus folder not found");
        return;
    }
    const auto largest = std::max_element(files.begin(), files.end(), [](const auto& a, const auto& b) {
        return std::filesystem::file_size(a) < std::filesystem::file_size(b);
    });
    TBenchHost host;
    TfrmChild* child = OpenTraceFile(host, largest->c_str(), false);
    if (!child) {
        state.SkipWithError("largest corpus file not opened");
        return;
    }
    // Borrowed from the child's list: the host, and with it the child, has to outlive the
    // statistics window.
    TRef* trace = child->RefList.Get(0);
    // Marker positions are scaled by 1e-5, so 250000 becomes 2.5. Markers 1 and 3 give the two
    // ends, and both the constructor and Update take l2 before l1.
    const double l1 = child->RefBox->GetMarker(1)->GetPosition() * 1e-5;
    const double l2 = child->RefBox->GetMarker(3)->GetPosition() * 1e-5;
    // Built outside the loop, so only Update is timed, on the same trace and the same limits each
    // time.
    TfrmAVR window(nullptr, l2, l1, trace);
    for (auto _ : state)
        window.Update(trace, l2, l1);
    state.counters["points"] = trace->data->dataPts->GetPointCount();
}
BENCHMARK(BM_AveragingWindowLargestCorpusTrace)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Created before the benchmarks run, because they build widgets. It also takes Qt's own
    // options out of argc and argv before the benchmark library reads the rest.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
