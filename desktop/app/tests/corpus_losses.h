#pragma once
// The real instrument files of the corpus, and the event losses `sortool events` reads in them: what the
// window's figures are held against.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace corpus_losses {

inline std::filesystem::path Corpus(const char* file) {
    return std::filesystem::path(LUMETRA_CORPUS_DIR) / file;
}

// `sortool events --csv` of a file: the loss of each event by its number.
inline std::map<int, double> SortoolLosses(const std::filesystem::path& file) {
    std::map<int, double> losses;
    const std::string command = std::string(SORTOOL_PATH) + " events --csv '" + file.string() + "'";
    std::FILE* out = ::popen(command.c_str(), "r");
    if (!out)
        return losses;
    char line[1024];
    while (std::fgets(line, sizeof line, out)) {
        std::vector<std::string> cells;
        std::stringstream row(line);
        for (std::string cell; std::getline(row, cell, ',');)
            cells.push_back(cell);
        if (cells.size() >= 5 && cells[1] != "number")
            losses[std::stoi(cells[1])] = std::atof(cells[4].c_str());
    }
    ::pclose(out);
    return losses;
}

} // namespace corpus_losses
