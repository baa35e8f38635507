// Every instrument file of the corpus analysed: no crash, no hang, and a report of how our events
// compare with those the instrument stored. The report is a diagnostic only.
#include "analysis/search/analyse.h"
#include "analysis/thresholds/thresholds.h"
#include "common/sor/sorevents.h"
#include "common/sor/sorfxdparams.h"
#include "common/sor/sorgenparams.h"
#include "common/trace/sordata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> CorpusFiles() {
    std::vector<fs::path> files;
    const fs::path dir = LUMETRA_CORPUS_DIR;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return files;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (e.is_regular_file() && ext == ".sor") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

struct Event {
    double km;
    char second; // second code character: 'F', 'E', 'O', ...
};

std::vector<Event> EventsOf(const TSorData& t) {
    std::vector<Event> out;
    const double c = t.fxdParams->GI > 0 ? 2.997925e-5 / (t.fxdParams->GI * 1e-5) : 0.0;
    for (int i = 0; i < t.keyEvents->events.count; ++i) {
        const TSorBlockKeyEvents1E* e = t.keyEvents->events.items[i];
        out.push_back({e->EPT * c, e->EC.length > 1 ? e->EC.text[1] : ' '});
    }
    return out;
}

// The fibre end of a table: its first end-type event, else its last event.
double EndOf(const std::vector<Event>& ev) {
    for (const Event& e : ev)
        if (e.second == 'E' || e.second == 'O' || e.second == 'D') return e.km;
    return ev.empty() ? 0.0 : ev.back().km;
}

// Analyses every file (the first pass skipped when asked) and prints the comparison; rows per file when
// verbose.
void CompareWithInstrument(const std::vector<fs::path>& files, int skipFirstPass, bool verbose) {
    int analysed = 0, instrumentEvents = 0, matched = 0, endsWithinPulse = 0, filesWithEvents = 0;
    if (verbose)
        std::printf("%-48s %5s %5s %5s %9s %9s %8s\n", "file", "inst", "ours", "found", "inst end", "our end",
                "ms");
    for (const fs::path& p : files) {
        TSorData trace;
        if (trace.LoadFromFile(p.string().c_str()) != 0) {
            std::printf("%-48s not loaded\n", p.filename().string().c_str());
            continue;
        }
        const std::vector<Event> inst = EventsOf(trace);
        const double pulseKm = 5.0 * trace.fxdParams->GetPulseWidthAt(0) *
                               (trace.fxdParams->GI > 0 ? 2.997925e-5 / (trace.fxdParams->GI * 1e-5) : 0.0);
        TAnalysisSession s;
        TTH th;
        th.ReadFromTrace(trace);
        th.SkipFirstPass = skipFirstPass;
        const auto t0 = std::chrono::steady_clock::now();
        AnalyseRequest(s, &trace, &th);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        ++analysed;
        const std::vector<Event> ours = EventsOf(trace);
        // Each event of the analysis keeps its table consistent with itself.
        ASSERT_EQ(trace.keyEvents->TNKE, trace.keyEvents->events.count) << p;
        for (int i = 0; i < trace.keyEvents->events.count; ++i)
            EXPECT_EQ(trace.keyEvents->events.items[i]->EN, i + 1) << p;

        // Some instruments store event times relative to the user offset, the analysis writes them on the
        // time axis of the points: an event counts as found at either position.
        const double uoKm = trace.genParams->UO * (trace.fxdParams->GI > 0 ? 2.997925e-5 / (trace.fxdParams->GI * 1e-5) : 0.0);
        auto foundAt = [&](double km) {
            return std::any_of(ours.begin(), ours.end(),
                               [&](const Event& o) { return std::fabs(o.km - km) <= std::max(pulseKm, 0.001); });
        };
        int found = 0;
        for (const Event& e : inst)
            if (foundAt(e.km) || foundAt(e.km + uoKm)) ++found;
        instrumentEvents += static_cast<int>(inst.size());
        matched += found;
        if (!inst.empty()) {
            ++filesWithEvents;
            const double endGap = std::min(std::fabs(EndOf(inst) - EndOf(ours)), std::fabs(EndOf(inst) + uoKm - EndOf(ours)));
            if (endGap <= std::max(pulseKm, 0.001)) ++endsWithinPulse;
        }
        if (verbose)
            std::printf("%-48s %5zu %5zu %5d %9.4f %9.4f %8.1f\n", p.filename().string().substr(0, 48).c_str(),
                    inst.size(), ours.size(), found, EndOf(inst), EndOf(ours), ms);
    }
    std::printf("%s: analysed %d files; instrument events found within one pulse length: %d of %d; fibre end within "
                "one pulse length: %d of %d files\n",
                skipFirstPass ? "main sequence only" : "full analysis", analysed, matched, instrumentEvents, endsWithinPulse, filesWithEvents);
    EXPECT_GT(analysed, 0);
}

} // namespace

TEST(Corpus, EveryFileIsAnalysedAndComparedWithTheInstrument) {
    const std::vector<fs::path> files = CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "corpus folder " << LUMETRA_CORPUS_DIR << " is absent or holds no SOR files";
    CompareWithInstrument(files, 0, true);
    // The main sequence alone, for comparison; under the sanitizers over a spread of the files only.
    std::vector<fs::path> some = files;
#if defined(__SANITIZE_ADDRESS__)
    some.clear();
    for (size_t i = 0; i < files.size(); i += 4) some.push_back(files[i]);
#endif
    CompareWithInstrument(some, 1, false);
}

// A file on which the event walk meets a step it neither closes a section at nor passes: the walk must
// go on behind it instead of finding it again and again.
TEST(Corpus, WalkPassesAStepThatClosesNoSection) {
    fs::path file;
    for (const fs::path& p : CorpusFiles())
        if (p.filename() == "otdr-suite-WSCSUIsh0001.sor") file = p;
    if (file.empty()) GTEST_SKIP() << "corpus file otdr-suite-WSCSUIsh0001.sor is absent";
    TSorData trace;
    ASSERT_EQ(trace.LoadFromFile(file.string().c_str()), 0);
    TTH th;
    th.ReadFromTrace(trace);
    th.SkipFirstPass = 1;
    TAnalysisSession s;
    AnalyseRequest(s, &trace, &th);
    ASSERT_GE(trace.keyEvents->events.count, 2);
    EXPECT_GT(s.Lend, 0.0);
}
