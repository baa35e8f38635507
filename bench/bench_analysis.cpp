// The whole automatic analysis (AnalyseRequest) of each generated trace of the fibre simulator's
// scenarios and of each corpus file, and of the whole corpus in one go (what `sortool analyse --score`
// spends on the analysis), every iteration on fresh copies of the traces as loaded.
//
//   bench_analysis [--benchmark_filter=Generated]   (corpus: LUMETRA_CORPUS_DIR, or the first argument
//   bench_analysis --benchmark_filter=WholeCorpus    that is not an option)
#include "analysis/search/analyse.h"
#include "common/trace/sordata.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// The part of the name before the slash decides how a trace is used: BM_AnalyseWholeCorpus picks
// its traces by the prefix "Corpus/", and main registers each item under its full name, so
// --benchmark_filter can select by group or by single trace.
struct Item {
    std::string name;
    std::unique_ptr<TSorData> trace; // as loaded; never analysed itself
};

// Filled completely before main registers anything. The registered benchmarks keep pointers to the
// elements, and a later push_back could move them.
std::vector<Item> gItems;
std::string gCorpusDir;

// AnalyseRequest writes its results into the trace it is given, so each iteration gets a new copy
// and a new session, both made while the timer is stopped.
void BM_Analyse(benchmark::State& state, const Item* item) {
    int32_t events = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto copy = std::make_unique<TSorData>();
        copy->Assign(item->trace.get());
        TAnalysisSession session;
        state.ResumeTiming();
        AnalyseRequest(session, copy.get(), nullptr);
        events = copy->keyEvents->TNKE;
        benchmark::DoNotOptimize(events);
    }
    // Taken from the loaded trace, while the event count comes from the copy analysed last.
    state.counters["points"] = static_cast<double>(item->trace->dataPts->GetPointCount());
    state.counters["events"] = events;
}

// Every corpus file analysed once per iteration, in the order `sortool analyse --score` takes them.
void BM_AnalyseWholeCorpus(benchmark::State& state) {
    std::vector<const Item*> corpus;
    // rfind with position 0 can match only at the very start, so this is a prefix test:
    // "Corpus/a.sor" is taken, "Generated/..." is not.
    for (const Item& item : gItems)
        if (item.name.rfind("Corpus/", 0) == 0) corpus.push_back(&item);
    // Without corpus files this one benchmark reports an error, while the generated traces are
    // still measured.
    if (corpus.empty()) {
        state.SkipWithError(("no corpus SOR files under " + gCorpusDir).c_str());
        return;
    }
    double points = 0;
    for (const Item* item : corpus) points += item->trace->dataPts->GetPointCount();
    int64_t events = 0;
    for (auto _ : state) {
        // All copies are made up front with the timer stopped, so memory holds a second set of the
        // whole corpus during each iteration.
        state.PauseTiming();
        std::vector<std::unique_ptr<TSorData>> copies;
        for (const Item* item : corpus) {
            copies.push_back(std::make_unique<TSorData>());
            copies.back()->Assign(item->trace.get());
        }
        state.ResumeTiming();
        // Reset on every pass, so the counter shows the events of one run over the corpus however
        // many iterations the library chooses.
        events = 0;
        for (auto& copy : copies) {
            // The session is created inside the timed part, one for each file, so nothing found in
            // one trace carries over to the next.
            TAnalysisSession session;
            AnalyseRequest(session, copy.get(), nullptr);
            events += copy->keyEvents->TNKE;
        }
        benchmark::DoNotOptimize(events);
        // Freeing the copies is kept out of the measurement. The timer must run again before the
        // pass ends, because the next one begins by pausing it.
        state.PauseTiming();
        copies.clear();
        state.ResumeTiming();
    }
    state.counters["files"] = static_cast<double>(corpus.size());
    state.counters["points"] = points;
    state.counters["events"] = static_cast<double>(events);
}

// MakeSorData turns the simulator's output into the same type that files are loaded into, so
// BM_Analyse treats both kinds alike.
void AddGenerated() {
    for (const sim::fibre::Scenario& s : sim::fibre::AllScenarios())
        gItems.push_back({std::string("Generated/") + s.name, sim::fibre::MakeSorData(s.Generate(20240601))});
}

// A folder that does not exist adds nothing and is no error here; BM_AnalyseWholeCorpus reports
// the empty corpus later.
void AddCorpus(const std::string& dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return;
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
        std::string ext = e.path().extension().string();
        // The lambda takes unsigned char because tolower is undefined for negative values other
        // than EOF, which a plain char can hold. ".SOR" and ".Sor" both become ".sor".
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (e.is_regular_file() && ext == ".sor") files.push_back(e.path());
    }
    // Directory iteration has no specified order; sorting by path keeps the order of the
    // benchmarks the same from run to run.
    std::sort(files.begin(), files.end());
    for (const fs::path& p : files) {
        auto t = std::make_unique<TSorData>();
        // A nonzero result means the file did not load; it is left out, so the "files" counter
        // covers loaded files only.
        if (t->LoadFromFile(p.string().c_str()) != 0) continue;
        gItems.push_back({"Corpus/" + p.filename().string(), std::move(t)});
    }
}

} // namespace

int main(int argc, char** argv) {
    // The folder set at build time is the weakest choice: the environment variable replaces it,
    // and an argument that is not an option replaces both. With several such arguments the last
    // one wins.
    std::string dir = LUMETRA_CORPUS_DIR;
    if (const char* env = std::getenv("LUMETRA_CORPUS_DIR")) dir = env;
    // Collects the program name and the options for the benchmark library. Called with "traces
    // --benchmark_filter=Generated", dir becomes "traces" and args keeps two entries.
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && argv[i][0] != '-') dir = argv[i];
        else args.push_back(argv[i]);
    }
    AddGenerated();
    AddCorpus(dir);
    gCorpusDir = dir;
    std::fprintf(stderr, "bench_analysis: %zu traces\n", gItems.size());
    benchmark::RegisterBenchmark("WholeCorpus", BM_AnalyseWholeCorpus)->Unit(benchmark::kMillisecond);
    // The loop variable is a reference, so &item is the address of the element in gItems and stays
    // valid after the loop.
    for (const Item& item : gItems)
        benchmark::RegisterBenchmark(item.name.c_str(), BM_Analyse, &item)->Unit(benchmark::kMillisecond);
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
