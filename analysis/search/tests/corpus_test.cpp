// Every instrument file of the corpus analysed: no crash, no hang, a consistent table, and the events
// and fibre ends the instruments stored found (the report per maker is printed).
#include "analysis/search/tests/corpus_report.h"

#include <gtest/gtest.h>

namespace {

std::vector<corpus_report::fs::path> Files() { return corpus_report::CorpusFiles(LUMETRA_CORPUS_DIR); }

// A corpus file by name, or an empty path.
corpus_report::fs::path CorpusFile(const std::string& name) {
    for (const auto& p : Files())
        if (p.filename() == name) return p;
    return {};
}

} // namespace

TEST(Corpus, TheAnalysisFindsTheEventsAndEndsTheInstrumentsStored) {
    const auto files = Files();
    if (files.empty()) GTEST_SKIP() << "corpus folder " << LUMETRA_CORPUS_DIR << " is absent or holds no SOR files";
    const corpus_report::Report rep = corpus_report::Run(LUMETRA_CORPUS_DIR, files);
    corpus_report::Print(rep, stdout, true);
    EXPECT_GT(rep.total.files, 100);
    EXPECT_GE(rep.EventRate(), 0.90);
    EXPECT_GE(rep.EndRate(), 0.95);
}

// The main sequence alone (the first pass skipped) runs over every file without harm and keeps its table
// consistent; under the sanitizers over a spread of the files only.
TEST(Corpus, TheMainSequenceAloneKeepsAConsistentTable) {
    const auto files = Files();
    if (files.empty()) GTEST_SKIP() << "corpus folder " << LUMETRA_CORPUS_DIR << " is absent or holds no SOR files";
    size_t step = 1;
#if defined(__SANITIZE_ADDRESS__)
    step = 4;
#endif
    for (size_t i = 0; i < files.size(); i += step) {
        TSorData trace;
        if (trace.LoadFromFile(files[i].string().c_str()) != 0) continue;
        TTH th;
        th.ReadFromTrace(trace);
        th.SkipFirstPass = 1;
        TAnalysisSession s;
        AnalyseRequest(s, &trace, &th);
        ASSERT_EQ(trace.keyEvents->TNKE, trace.keyEvents->events.count) << files[i];
        for (int k = 0; k < trace.keyEvents->events.count; ++k)
            EXPECT_EQ(trace.keyEvents->events.items[k]->EN, k + 1) << files[i];
    }
}

// A file on which the event walk meets a step it neither closes a section at nor passes: the walk must
// go on behind it instead of finding it again and again.
TEST(Corpus, WalkPassesAStepThatClosesNoSection) {
    const auto file = CorpusFile("otdr-suite-WSCSUIsh0001.sor");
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
