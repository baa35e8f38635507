#pragma once

#include "analysis/score/score.h"

#include <string>

// The corpus file of that name, or "" where the corpus lacks it.
inline std::string CorpusFile(const std::string& name) {
    for (const auto& f : score::SorFiles(LUMETRA_CORPUS_DIR))
        if (f.filename() == name) return f.string();
    return "";
}
