// Prints, per maker of the corpus, how many of the events the instruments stored the automatic analysis
// finds and in how many files it finds the fibre end; with --files a row per file.
//
//   corpus_report [--files] [--main-sequence] [--given-thresholds] [corpus folder]   (default: LUMETRA_CORPUS_DIR)
#include "analysis/search/tests/corpus_report.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    std::string dir = LUMETRA_CORPUS_DIR;
    if (const char* env = std::getenv("LUMETRA_CORPUS_DIR")) dir = env;
    bool perFile = false;
    int skipFirstPass = 0, given = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--files") == 0) perFile = true;
        else if (std::strcmp(argv[i], "--main-sequence") == 0) skipFirstPass = 1;
        else if (std::strcmp(argv[i], "--given-thresholds") == 0) given = 1;
        else dir = argv[i];
    }
    const auto files = corpus_report::CorpusFiles(dir);
    if (files.empty()) {
        std::fprintf(stderr, "corpus_report: no SOR files under %s\n", dir.c_str());
        return 1;
    }
    const corpus_report::Report rep = corpus_report::Run(dir, files, skipFirstPass, given);
    corpus_report::Print(rep, stdout, perFile);
    return 0;
}
