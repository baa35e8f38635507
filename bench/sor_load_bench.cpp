// Load, save and size of each corpus file, and the whole corpus loaded with the linear copy of the points
// built (bytes/s of file data). Heap use of one loaded trace is reported against its file size.
//
//   bench_sor_load [--benchmark_filter=Corpus]      (corpus: LUMETRA_CORPUS_DIR, or the first argument
//                                                   that is not a benchmark option)
#include "common/trace/sordata.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

// ---- heap accounting (this program only; single-threaded)

namespace {
size_t gLive = 0;
size_t gPeak = 0;
} // namespace

void* operator new(size_t n) {
    void* p = std::malloc(n + 16);
    if (!p) throw std::bad_alloc();
    *static_cast<size_t*>(p) = n;
    gLive += n;
    if (gLive > gPeak) gPeak = gLive;
    return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    char* base = static_cast<char*>(p) - 16;
    gLive -= *reinterpret_cast<size_t*>(base);
    std::free(base);
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace {

struct CorpusFile {
    std::string name;
    std::vector<uint8_t> bytes;
};

std::vector<CorpusFile> gCorpus;
size_t gCorpusBytes = 0;

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void LoadCorpus(const std::string& dir) {
    std::ifstream manifest(dir + "/MANIFEST.tsv");
    std::string line;
    std::getline(manifest, line);
    while (std::getline(manifest, line)) {
        const std::string name = line.substr(0, line.find('\t'));
        if (name.empty()) continue;
        CorpusFile f{name, ReadAll(dir + "/" + name)};
        if (f.bytes.empty()) continue;
        gCorpusBytes += f.bytes.size();
        gCorpus.push_back(std::move(f));
    }
}

// Loads from memory; the linear copy is what the analysis and display use, so it is built even where the
// file has no zero level of its own (foreign files): with the instrument's usual scale.
bool LoadWithLinear(TSorData& t, const std::vector<uint8_t>& bytes) {
    TSorFile f(bytes.data(), bytes.size());
    if (t.LoadGuarded(f) != SOR_OK) return false;
    if (t.ozmParams->MAX == 0 && t.GetDataMode() != 2) {
        t.ozmParams->MAX = 65000;
        t.ozmParams->Scale = 1000;
        t.BuildLinearData();
    }
    return true;
}

void BM_Load(benchmark::State& state, const CorpusFile* f) {
    for (auto _ : state) {
        TSorData t;
        TSorFile in(f->bytes.data(), f->bytes.size());
        if (t.LoadGuarded(in) != SOR_OK) state.SkipWithError("not loaded");
        benchmark::DoNotOptimize(t.dataPts);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f->bytes.size()));
}

void BM_Save(benchmark::State& state, const CorpusFile* f) {
    TSorData t;
    TSorFile in(f->bytes.data(), f->bytes.size());
    if (t.LoadGuarded(in) != SOR_OK) state.SkipWithError("not loaded");
    int64_t written = 0;
    for (auto _ : state) {
        TSorFile out(nullptr, "m");
        t.Save(out);
        written += out.GetMemorySize();
    }
    state.SetBytesProcessed(written);
}

void BM_Size(benchmark::State& state, const CorpusFile* f) {
    TSorData t;
    TSorFile in(f->bytes.data(), f->bytes.size());
    if (t.LoadGuarded(in) != SOR_OK) state.SkipWithError("not loaded");
    int64_t counted = 0;
    for (auto _ : state) counted += t.GetImageSize();
    state.SetBytesProcessed(counted);
}

// The whole corpus, every trace loaded from memory as the files store it.
void BM_CorpusLoad(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& f : gCorpus) {
            TSorData t;
            TSorFile in(f.bytes.data(), f.bytes.size());
            t.LoadGuarded(in);
            benchmark::DoNotOptimize(t.dataPts);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gCorpusBytes));
    state.counters["files"] = static_cast<double>(gCorpus.size());
}

// The whole corpus with the linear copy of the points built for every trace.
void BM_CorpusLoadLinear(benchmark::State& state) {
    int64_t points = 0;
    for (auto _ : state) {
        for (const auto& f : gCorpus) {
            TSorData t;
            LoadWithLinear(t, f.bytes);
            points += t.dataPts->GetPointCount();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gCorpusBytes));
    state.SetItemsProcessed(points);
    state.counters["files"] = static_cast<double>(gCorpus.size());
}

// The linear copies alone, on traces already loaded.
void BM_CorpusLinearCopy(benchmark::State& state) {
    std::vector<std::unique_ptr<TSorData>> traces;
    for (const auto& f : gCorpus) {
        traces.push_back(std::make_unique<TSorData>());
        LoadWithLinear(*traces.back(), f.bytes);
    }
    int64_t points = 0;
    for (auto _ : state)
        for (auto& t : traces) points += t->BuildLinearData();
    state.SetItemsProcessed(points);
}

// Heap use of one trace against its file size, the linear copy left out: the peak during the load (the
// stream's copy of the file included) and what the loaded trace keeps. Worst file overall, and worst among
// files of 100 kB or more (small files are dominated by the fixed size of the blocks).
void BM_Memory(benchmark::State& state) {
    double peakAll = 0, keptAll = 0, peakLarge = 0, keptLarge = 0;
    {
        // Once before measuring: the per-thread tables of the linear copy are made on first use.
        TSorData warm;
        LoadWithLinear(warm, gCorpus.front().bytes);
    }
    for (auto _ : state) {
        for (const auto& f : gCorpus) {
            const size_t base = gLive;
            gPeak = gLive;
            size_t linear = 0, kept = 0;
            {
                TSorData t;
                LoadWithLinear(t, f.bytes);
                if (const TEmbData1E* item = t.embData->FindItem(TString("LINF"))) linear = static_cast<size_t>(item->dataSize);
                kept = gLive - base - linear;
            }
            const double size = static_cast<double>(f.bytes.size());
            const double peak = static_cast<double>(gPeak - base - linear) / size;
            const double keptRatio = static_cast<double>(kept) / size;
            peakAll = std::max(peakAll, peak);
            keptAll = std::max(keptAll, keptRatio);
            if (f.bytes.size() >= 100000) {
                peakLarge = std::max(peakLarge, peak);
                keptLarge = std::max(keptLarge, keptRatio);
            }
        }
    }
    state.counters["peak_x_file"] = peakAll;
    state.counters["kept_x_file"] = keptAll;
    state.counters["peak_x_file_100k"] = peakLarge;
    state.counters["kept_x_file_100k"] = keptLarge;
}

} // namespace

int main(int argc, char** argv) {
    std::string dir = LUMETRA_CORPUS_DIR;
    if (const char* env = std::getenv("LUMETRA_CORPUS_DIR")) dir = env;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && argv[i][0] != '-') dir = argv[i];
        else args.push_back(argv[i]);
    }
    LoadCorpus(dir);
    if (gCorpus.empty()) {
        std::fprintf(stderr, "bench_sor_load: no corpus files at %s\n", dir.c_str());
        return 0;
    }
    std::fprintf(stderr, "bench_sor_load: %zu files, %.1f MB\n", gCorpus.size(), gCorpusBytes / 1e6);

    benchmark::RegisterBenchmark("Corpus/Load", BM_CorpusLoad)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Corpus/LoadWithLinearCopy", BM_CorpusLoadLinear)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Corpus/LinearCopyOnly", BM_CorpusLinearCopy)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Corpus/Memory", BM_Memory)->Iterations(1)->Unit(benchmark::kMillisecond);
    for (const auto& f : gCorpus) {
        benchmark::RegisterBenchmark(("Load/" + f.name).c_str(), BM_Load, &f)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("Save/" + f.name).c_str(), BM_Save, &f)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("Size/" + f.name).c_str(), BM_Size, &f)->Unit(benchmark::kMicrosecond);
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
