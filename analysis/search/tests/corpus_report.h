#pragma once
// The corpus score (analysis/score) of the analysis units called in process, as a request with the
// trace's own thresholds would run them; optionally with the first pass skipped. Used by the corpus test
// and by the release-build report program.
#include "analysis/score/score.h"
#include "analysis/search/analyse.h"
#include "analysis/thresholds/thresholds.h"
#include "common/sor/sorevents.h"
#include "common/sor/sorfxdparams.h"
#include "common/sor/sorgenparams.h"
#include "common/trace/sordata.h"

namespace corpus_report {

namespace fs = std::filesystem;
using score::FileResult;
using score::Print;
using score::Report;

inline std::vector<fs::path> CorpusFiles(const fs::path& dir) { return score::SorFiles(dir); }

// givenThresholds: the thresholds handed in as a program hands in its settings.
inline score::Analyser InProcess(int skipFirstPass, int givenThresholds = 0) {
    return [skipFirstPass, givenThresholds](TSorData& trace) {
        TAnalysisSession s;
        TTH th;
        th.ReadFromTrace(trace);
        th.SkipFirstPass = skipFirstPass;
        th.GivenThresholds = givenThresholds;
        return AnalyseRequest(s, &trace, &th) != 0;
    };
}

inline FileResult AnalyseFile(const fs::path& dir, const fs::path& p, int skipFirstPass = 0) {
    return score::ScoreFile(dir, p, InProcess(skipFirstPass));
}

inline Report Run(const fs::path& dir, const std::vector<fs::path>& files, int skipFirstPass = 0,
                  int givenThresholds = 0) {
    return score::Score(dir, files, InProcess(skipFirstPass, givenThresholds));
}

} // namespace corpus_report
