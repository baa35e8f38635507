#include "tools/sortool/sortool.h"
#include "tools/sortool/events.h"

#include "analysis/autoan/autoan_api.h"
#include "analysis/score/score.h"
#include "common/trace/sordata.h"
#include "common/trace/sorhead.h"
#include "platform/core/modules.h"
#include "platform/core/cli.h"
#include "platform/core/paths.h"
#include "platform/core/version_section.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char kUsage[] =
    "usage: sortool dump FILE          print every block of a SOR trace\n"
    "       sortool resave IN OUT      load a SOR trace and save it again\n"
    "       sortool analyse IN OUT     analyse a SOR trace and save the result\n"
    "       sortool analyse --score DIR  analyse every SOR file under DIR and score the events found\n"
    "                                  against those the instruments stored\n"
    "       sortool analyse --score --events DIR  the same, listing every event of every file\n"
    "       sortool events [--csv] FILE...  summary and event table of each trace\n"
    "       sortool --version\n"
    "OUT is replaced whole once written; where OUT is a symbolic link, the file it leads to is replaced and\n"
    "the link kept.\n"
    "Exit codes: 0 done; 1 a file not loaded or not written; 2 usage; 3 the analysis module missing.\n";

// Loads `path`, reading its blocks and no more, as `events` does; on failure prints one line with the reason
// and returns false. What the file holds past its blocks is named, with the file `writtenTo` (where one is
// written) holding none of it.
bool Load(TSorData& trace, const char* path, FILE* err, const char* writtenTo = nullptr) {
    TSorExtent extent;
    const int32_t status = LoadSorWithin(trace, path, INT32_MAX, extent);
    if (status != SOR_OK) {
        sortool::PrintNotLoaded(path, status, err);
        return false;
    }
    if (const uint64_t past = extent.PastBlocks(); past > 0) {
        std::fprintf(err,
                     "sortool: %s: %llu bytes after the last block of its map (%llu of %llu), not read and no part "
                     "of the trace",
                     plat::cli::Shown(path).c_str(), static_cast<unsigned long long>(past),
                     static_cast<unsigned long long>(extent.blockBytes),
                     static_cast<unsigned long long>(extent.fileBytes));
        if (writtenTo)
            std::fprintf(err, "; none of it is written to %s", plat::cli::Shown(writtenTo).c_str());
        std::fputc('\n', err);
    }
    return true;
}

// The system's reason of a failed write goes with the file's status: a full disk and a folder that is
// not the user's call for different mends.
void NotSaved(const char* outPath, int32_t status, int error, FILE* err) {
    if (status != SOR_OPEN_FAILED && status != SOR_WRITE_FAILED)
        error = 0;
    std::fprintf(err, "sortool: %s: not saved: %s%s%s\n", plat::cli::Shown(outPath).c_str(),
                 SorStatusText(status), error ? ": " : "", error ? std::strerror(error) : "");
}

// The dump's lines as they may go to a terminal: its text fields hold whatever a file put there.
void PrintShown(TSorData& trace, FILE* out) {
    char* text = nullptr;
    size_t size = 0;
    FILE* mem = open_memstream(&text, &size);
    if (!mem) {
        trace.Print(out, false);
        return;
    }
    trace.Print(mem, false);
    std::fclose(mem);
    const std::string shown = plat::cli::ShownLines(std::string_view(text, size));
    std::fwrite(shown.data(), 1, shown.size(), out);
    std::free(text);
}

int Dump(const char* path, FILE* out, FILE* err) {
    TSorData trace;
    if (!Load(trace, path, err)) return SORTOOL_FAILED;
    PrintShown(trace, out);
    return std::fflush(out) == 0 ? SORTOOL_OK : SORTOOL_FAILED;
}

// The process number of a save's temporary, "NAME.tmp-PID-N" (NAME cut where the folder's name limit
// needed), or 0 for any other name.
long WriterOfTemporary(const std::string& name) {
    const size_t serial = name.rfind('-');
    if (serial == std::string::npos || serial + 1 == name.size() ||
        name.find_first_not_of("0123456789", serial + 1) != std::string::npos)
        return 0;
    const size_t tag = name.rfind(".tmp-", serial);
    if (tag == std::string::npos || tag == 0 || tag + 5 >= serial) return 0;
    const std::string pid = name.substr(tag + 5, serial - tag - 5);
    if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::stol(pid);
}

// A save stopped before its rename (the tool killed, the machine off) leaves its temporary, which no later
// save takes up. Those of processes no longer running, in the folder a save now writes into, are named: a
// temporary of the handheld's or the desktop program's saves has the same form, and theirs may be a trace
// still to be recovered, so none is removed here.
void NameUnfinishedSaves(const char* outPath, FILE* err) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(outPath).parent_path();
    std::error_code ec;
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const long pid = WriterOfTemporary(it->path().filename().string());
        if (pid <= 0 || pid == static_cast<long>(::getpid())) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) continue; // a save under way
        const std::string shown = folder.empty() ? it->path().filename().string() : it->path().string();
        std::fprintf(err,
                     "sortool: %s: left by a save that did not finish (process %ld is no longer running); "
                     "remove it unless a trace is to be recovered from it\n",
                     plat::cli::Shown(shown).c_str(), pid);
    }
}

int Resave(const char* in, const char* outPath, FILE* err) {
    TSorData trace;
    if (!Load(trace, in, err, outPath)) return SORTOOL_FAILED;
    NameUnfinishedSaves(outPath, err);
    errno = 0;
    const int32_t status = trace.SaveToFile(outPath, "wb");
    if (status != SOR_OK) {
        NotSaved(outPath, status, errno, err);
        return SORTOOL_FAILED;
    }
    return SORTOOL_OK;
}

// The comment of the analysis module's version data (analysis/autoan/CMakeLists.txt).
constexpr const char* kAnalysisComment = "Automatic trace analysis";

// The analysis module, loaded from the program's module folder for one command. It is unloaded only
// after the trace is gone: blocks the module made for the trace run the module's code when freed.
class AnalysisModule {
public:
    explicit AnalysisModule(FILE* err) {
        std::string error;
        // Another library under the module's name would be called with the analysis's arguments: it is told
        // by the comment the build writes into the module's version data, read before it is loaded.
        const std::string file = plat::FolderPath(plat::Folder::Lib) + "/" + plat::ModuleFileName("autoan");
        if (::access(file.c_str(), F_OK) == 0) {
            plat::VersionSection version;
            std::string why;
            if (plat::ReadVersionSection(file, version, why) &&
                version.String(plat::kVersionComments) != kAnalysisComment)
                why = "its version data says \"" + version.String(plat::kVersionComments) + "\"";
            if (!why.empty()) {
                std::fprintf(err, "sortool: analyse: %s is not the analysis module: %s\n",
                             plat::cli::Shown(file).c_str(), plat::cli::Shown(why).c_str());
                return;
            }
        }
        handle = plat::LoadModule(plat::Folder::Lib, "autoan", error);
        if (!handle) {
            std::fprintf(err, "sortool: analyse: module not loaded: %s\n", error.c_str());
            return;
        }
        serve = reinterpret_cast<AutoanServiceFunctionFn>(plat::ModuleSymbol(handle, "ServiceFunction"));
        if (!serve) std::fputs("sortool: analyse: the module has no ServiceFunction\n", err);
    }
    ~AnalysisModule() { plat::UnloadModule(handle); }
    AnalysisModule(const AnalysisModule&) = delete;
    AnalysisModule& operator=(const AnalysisModule&) = delete;

    void* handle = nullptr;
    AutoanServiceFunctionFn serve = nullptr;
};

int Analyse(const char* in, const char* outPath, FILE* err) {
    AnalysisModule module(err);
    if (!module.serve) return SORTOOL_UNAVAILABLE;
    TSorData trace;
    if (!Load(trace, in, err, outPath)) return SORTOOL_FAILED;
    TAutoData request;
    request.trace = &trace;
    int flag = 0;
    if (module.serve(AUTOAN_ANALYSE, &flag, &request) != 1) {
        // Nothing is written: a trace without a result must not pass for an analysed one.
        std::fprintf(err, "sortool: %s: not analysed: the analysis found the trace unusable or failed\n",
                     plat::cli::Shown(in).c_str());
        return SORTOOL_FAILED;
    }
    NameUnfinishedSaves(outPath, err);
    errno = 0;
    const int32_t status = trace.SaveToFile(outPath, "wb");
    if (status != SOR_OK) {
        NotSaved(outPath, status, errno, err);
        return SORTOOL_FAILED;
    }
    return SORTOOL_OK;
}

// Every SOR file under a folder analysed by the module as `analyse` does (nothing is written), scored
// against the events the instruments stored; the files with a miss are listed with what was missed.
int Score(const char* dir, bool events, FILE* out, FILE* err) {
    const score::SorWalk walk = score::WalkSorFiles(dir);
    const std::vector<score::fs::path>& files = walk.files;
    score::PrintPassedOver("sortool", walk, err);
    if (files.empty()) {
        if (walk.skipped.empty())
            std::fprintf(err, "sortool: %s: no SOR files there\n", plat::cli::Shown(dir).c_str());
        else
            std::fprintf(err, "sortool: %s: %zu of %zu SOR files not loaded (%zu could not be read)\n",
                         plat::cli::Shown(dir).c_str(), walk.skipped.size(), walk.skipped.size(),
                         walk.skipped.size());
        return SORTOOL_FAILED;
    }
    // Ends read by hand that cannot count (a line that does not read, a file the folder does not hold) are
    // named before the figures: a score that silently drops them is another score than the one asked for.
    std::vector<std::string> refused;
    for (const score::HandReadEnd& e : score::ReadHandReadEnds(dir, &refused))
        if (std::none_of(files.begin(), files.end(), [&](const score::fs::path& f) {
                return f.lexically_relative(dir).generic_string() == e.file;
            }))
            refused.push_back("ENDS.tsv line " + std::to_string(e.line) + ": " + plat::cli::Shown(e.file) +
                              ": no SOR file of that name under the folder");
    // A line refused says so; a whole list refused (a folder, a FIFO, a device) says why on its own.
    const bool wholeList = !refused.empty() && refused.front().rfind("ENDS.tsv line ", 0) != 0;
    for (const std::string& r : refused)
        std::fprintf(err, "sortool: %s/%s%s\n", plat::cli::Shown(dir).c_str(), r.c_str(),
                     wholeList ? "" : "; the line is left out");
    AnalysisModule module(err);
    if (!module.serve) return SORTOOL_UNAVAILABLE;
    const score::Report rep = score::Score(dir, files, [&](TSorData& trace) {
        TAutoData request;
        request.trace = &trace;
        int flag = 0;
        return module.serve(AUTOAN_ANALYSE, &flag, &request) == 1;
    });
    events ? score::PrintEvents(rep, out) : score::Print(rep, out, false);
    if (std::fflush(out) != 0)
        return SORTOOL_FAILED;
    // Figures that leave files out are no figures of the whole folder: a script must not take them for those.
    // What the walk could not read counts with them.
    const size_t skipped = walk.skipped.size();
    const auto notLoaded = std::count_if(rep.files.begin(), rep.files.end(), [](const auto& r) { return !r.loaded; });
    if (notLoaded > 0 || skipped > 0) {
        std::fprintf(err, "sortool: %s: %zu of %zu SOR files not loaded", plat::cli::Shown(dir).c_str(),
                     static_cast<size_t>(notLoaded) + skipped, rep.files.size() + skipped);
        if (skipped > 0) std::fprintf(err, " (%zu could not be read)", skipped);
        std::fputc('\n', err);
        return SORTOOL_FAILED;
    }
    if (wholeList) {
        std::fprintf(err, "sortool: %s: ENDS.tsv left out of the figures\n", plat::cli::Shown(dir).c_str());
        return SORTOOL_FAILED;
    }
    if (!refused.empty()) {
        std::fprintf(err, "sortool: %s: %zu %s of ENDS.tsv left out of the figures\n",
                     plat::cli::Shown(dir).c_str(), refused.size(), refused.size() == 1 ? "line" : "lines");
        return SORTOOL_FAILED;
    }
    return SORTOOL_OK;
}

} // namespace

int SorToolMain(int argc, const char* const* argv, FILE* out, FILE* err) {
    // The words without a "--", which ends the options: any word after it is a file or a command.
    std::vector<const char*> words(argv, argv + argc);
    size_t optionsEnd = words.size();
    for (size_t i = 1; i < words.size(); ++i)
        if (plat::cli::EndsOptions(words[i])) {
            optionsEnd = i;
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    auto option = [&](size_t i, const char* name) { return i < optionsEnd && std::strcmp(words[i], name) == 0; };
    const size_t n = words.size();
    const std::string cmd = n > 1 ? words[1] : "";
    for (size_t i = 1; i < optionsEnd && i < n; ++i) {
        const std::string a = words[i];
        if (plat::cli::IsHelp(a)) {
            std::fputs(kUsage, out);
            if (std::fflush(out) == 0 && !std::ferror(out))
                return SORTOOL_OK;
            std::fprintf(err, "sortool: the usage could not be written: %s\n",
                         std::strerror(errno ? errno : EIO));
            return SORTOOL_FAILED;
        }
        // Each command's own options; any other word that looks like one is refused, never taken for a file.
        const bool known = (i == 1 && a == "--version") || (cmd == "events" && a == "--csv") ||
                           ((cmd == "analyse" || cmd == "analyze") && i == 2 && a == "--score") ||
                           ((cmd == "analyse" || cmd == "analyze") && i == 3 && a == "--events" && option(2, "--score"));
        if (plat::cli::IsOption(a) && !known) {
            std::fprintf(err, "sortool: unknown option %s\n%s", plat::cli::Shown(a).c_str(), kUsage);
            return SORTOOL_USAGE;
        }
    }
    if (cmd == "dump" && n == 3) return Dump(words[2], out, err);
    if (cmd == "resave" && n == 4) return Resave(words[2], words[3], err);
    if ((cmd == "analyse" || cmd == "analyze") && n == 4 && option(2, "--score")) return Score(words[3], false, out, err);
    if ((cmd == "analyse" || cmd == "analyze") && n == 5 && option(2, "--score") && option(3, "--events"))
        return Score(words[4], true, out, err);
    if ((cmd == "analyse" || cmd == "analyze") && n == 4) return Analyse(words[2], words[3], err);
    if (cmd == "events" && n > 2) {
        std::vector<const char*> files;
        bool csv = false;
        for (size_t i = 2; i < n; ++i)
            option(i, "--csv") ? void(csv = true) : files.push_back(words[i]);
        if (!files.empty())
            return sortool::PrintEvents(files, csv, out, err);
    }
    if (option(1, "--version") && n == 2) {
#ifdef LUMETRA_VERSION_TEXT
        std::fprintf(out, "sortool %s\n", LUMETRA_VERSION_TEXT);
#else
        std::fputs("sortool\n", out);
#endif
        return SORTOOL_OK;
    }
    std::fputs(kUsage, err);
    return SORTOOL_USAGE;
}
