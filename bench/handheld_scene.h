#pragma once
// The scene the handheld drawing benchmarks share: the largest SOR file of the corpus in a trace list.
#include "handheld/view/tracelist.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

inline std::string LargestCorpusTrace() {
    std::string best;
    std::uintmax_t size = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(LUMETRA_CORPUS_DIR, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string ext = it->path().extension().string();
        if ((ext == ".sor" || ext == ".SOR") && it->file_size() > size) size = it->file_size(), best = it->path().string();
    }
    return best;
}

// False without a corpus or when the file does not load.
inline bool AddLargestCorpusTrace(CTraceList& list) {
    const std::string path = LargestCorpusTrace();
    if (path.empty()) return false;
    auto* item = new CTraceItem(TwString(std::u16string(path.begin(), path.end()).c_str()));
    if (!item->Load()) {
        delete item;
        return false;
    }
    list.Add(item, false);
    return true;
}
