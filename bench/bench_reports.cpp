// The report of the largest corpus trace, built and exported as a PDF with the trace embedded, as
// Save As ".sor.pdf" does it (target: under a second in a release build on one core).
#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "desktop/reports/print_form.h"
#include "desktop/tracelist/reflist.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// Gives an empty string when the folder cannot be opened or holds no match. The comparison is
// strict, so of equal sizes the first one met stays, and a file of zero bytes is not chosen.
std::string LargestCorpusTrace() {
    std::string chosen;
    uintmax_t largest = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(LUMETRA_CORPUS_DIR, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string ext = it->path().extension().string();
        if (it->is_regular_file() && (ext == ".sor" || ext == ".SOR") && it->file_size() > largest) {
            largest = it->file_size();
            chosen = it->path().string();
        }
    }
    return chosen;
}

void BM_ReportPdf(benchmark::State& state) {
    const std::string path = LargestCorpusTrace();
    QTemporaryDir root;
    if (path.empty() || !root.isValid()) {
        state.SkipWithError("no corpus trace");
        return;
    }
    // The program root the injector works in, with the PDF library beside it.
    setenv("LUMETRA_ROOT", root.path().toLocal8Bit().constData(), 1);
    setenv("LUMETRA_DATA_ROOT", root.path().toLocal8Bit().constData(), 1);
    std::filesystem::create_directories(root.filePath("share").toStdString());
    // The temporary folder is new for each call, so the target does not exist yet; copy_file would
    // refuse to overwrite it.
    std::filesystem::copy_file(PDFBIND_PATH, root.filePath("pdfbind.so").toStdString());
    TRefList list;
    auto ref = std::make_unique<TRef>(TString(path.c_str()));
    if (ref->data->LoadFromFile(path.c_str()) != 0) {
        state.SkipWithError("trace not loaded");
        return;
    }
    // After release the trace is handed to the list and ref is empty, so the code below reaches it
    // through list.Get(0).
    list.Add(ref.release());
    // The ranges must be recalculated before XMin to YMax are copied into the rectangle.
    list.RecalcRanges(true);
    const TRect value{list.XMin, list.YMin, list.XMax, list.YMax};
    const std::string pdf = root.filePath("report.sor.pdf").toStdString();
    for (auto _ : state) {
        // A new form for each iteration, so the time covers building, filling and exporting it.
        // Loading the trace stays outside.
        TfrmPrint form(nullptr, list.Get(0));
        form.FillReport(value, value, true);
        if (!form.ExportPdf(pdf, &list))
            state.SkipWithError("export failed");
    }
    state.SetLabel(std::filesystem::path(path).filename().string());
}
BENCHMARK(BM_ReportPdf)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Qt picks its platform when QApplication is constructed, so the variable is set before that,
    // and only if the caller has not chosen one. QApplication must in turn exist before a
    // benchmark creates a form.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
