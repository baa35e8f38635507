// Prints, for every corpus file and for seeded generated traces of each simulator scenario, what the
// automatic analysis decides: the mode-7 detector's records and window lengths, the result lines and the
// session's findings (as exact hex floats), the key-event table and a digest of the whole analysed SOR
// image. Once with the first pass, once with the main sequence alone. Two runs of different builds that
// should analyse alike must print the same text.
//
//   analysisdump [--seeds N] [--images DIR] [corpus folder]
//     (corpus default: LUMETRA_CORPUS_DIR; N seeds per scenario, 8; DIR receives every analysed image)
// Exit 1 when the corpus folder or DIR is not a folder, a file under the corpus was not loaded or could not
// be read, or an image could not be written whole (each named on stderr, with a summary).
#include "analysis/filter/sorfilter.h"
#include "analysis/score/score.h"
#include "analysis/search/analyse.h"
#include "analysis/thresholds/thresholds.h"
#include "common/sor/md5.h"
#include "common/sor/sorevents.h"
#include "common/sorfile/sorfile.h"
#include "common/trace/sordata.h"
#include "platform/core/cli.h"
#include "platform/core/clock.h"
#include "platform/core/replace_file.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char* const kUsage =
    "usage: analysisdump [--seeds N] [--images DIR] [--] [CORPUS]\n"
    "Prints what the automatic analysis decides for N seeded traces of each simulated scenario (8) and for\n"
    "every SOR file under CORPUS (LUMETRA_CORPUS_DIR, else the build's corpus folder).\n"
    "  --images DIR  writes every analysed SOR image into DIR (1.sor, 2.sor, ...); a link standing under "
    "one\n"
    "                of those names is not written through: that image is not written, and named\n";

std::string gImageDir; // --images: where the analysed SOR images are written, to compare two runs byte by byte
int gImageNumber = 0;
int gImagesNotWritten = 0;

void PrintDigest(const void* data, size_t n) {
    for (uint8_t b : TMd5::Of(data, n)) std::printf("%02x", b);
}

void DumpModeSeven(const TSorData& loaded) {
    TSorData t;
    t.Assign(&loaded);
    if (!t.dataPts || !t.fxdParams || !t.ozmParams) return;
    const int32_t points = t.dataPts->GetPointCount();
    std::vector<int16_t> windows(static_cast<size_t>(std::max(points, 1)), 0);
    std::vector<TFilterEvent> events(kFilterEventCapacity);
    TSorFilter filter(&t);
    filter.Events = events.data();
    filter.WindowLengths = windows.data();
    const int r = filter.ProcessTrace(7);
    std::printf("  mode7 %d first %d noise %a windows ", r, filter.FirstEventPoint,
                static_cast<double>(filter.NoiseAmplitude));
    PrintDigest(windows.data(), windows.size() * sizeof(int16_t));
    std::printf(" points ");
    std::vector<double> levels(static_cast<size_t>(points));
    for (int32_t i = 0; i < points; ++i) levels[static_cast<size_t>(i)] = t.dataPts->GetPoint(i);
    PrintDigest(levels.data(), levels.size() * sizeof(double));
    std::printf("\n");
    for (int i = 0; i < std::clamp(r, 0, kFilterEventCapacity); ++i) {
        const TFilterEvent& e = events[static_cast<size_t>(i)];
        std::printf("   ev %d %d %d %d %d %d %c\n", e.Start, e.FallStart, e.Peak, e.End, e.PeakStrength,
                    e.DropStrength, e.Class ? e.Class : '.');
    }
}

void DumpAnalysis(const TSorData& loaded, int skipFirstPass) {
    TSorData t;
    t.Assign(&loaded);
    TAnalysisSession s;
    TTH th;
    th.ReadFromTrace(t);
    th.SkipFirstPass = skipFirstPass;
    const int r = AnalyseRequest(s, &t, &th);
    std::printf("  analyse(skip %d) %d lend %a start %a noise %a refl %a/%a endpeak %a startlevel %a loss %a\n",
                skipFirstPass, r, s.Lend, s.StartKm, s.NoiseLevel, s.FirstRefl, s.FirstReflTime, s.EndPeak,
                s.StartLevel, s.Loss);
    for (int i = 0; i < s.Lines->count; ++i) {
        const TAnalysisLine& l = *s.Lines->items[i];
        std::printf("   line %c %a %a %a %a %a %a %a %a %a\n", l.Class ? l.Class : '.', l.L1, l.L2, l.EventKm, l.P1,
                    l.P2, l.Extra, l.Splice, l.Refl, l.PeakKm);
    }
    if (t.keyEvents)
        for (int i = 0; i < t.keyEvents->events.count; ++i) {
            const TSorBlockKeyEvents1E& e = *t.keyEvents->events.items[i];
            std::printf("   key %d EPT %d EL %d ER %d EC %.*s ML %d %d %d %d %d\n", e.EN, e.EPT, e.EL, e.ER,
                        static_cast<int>(e.EC.length), e.EC.text, e.ML[0], e.ML[1], e.ML[2], e.ML[3], e.ML[4]);
        }
    TSorFile f("", "m");
    t.Save(f);
    std::printf("   image ");
    PrintDigest(f.GetMemoryData(), static_cast<size_t>(f.GetMemorySize()));
    std::printf("\n");
    if (!gImageDir.empty()) {
        // Through a temporary renamed over the name: an image is there whole or not at all, never cut short.
        const std::string p = (fs::path(gImageDir) / (std::to_string(++gImageNumber) + ".sor")).string();
        errno = 0;
        TSorFile out(p.c_str(), "wb");
        if (out.status == SOR_OK) out.WriteBytes(f.GetMemoryData(), f.GetMemorySize());
        const int32_t status = out.Close();
        if (status != SOR_OK) {
            const int reason = errno;
            std::fprintf(stderr, "analysisdump: %s: not written: %s%s%s\n", plat::cli::Shown(p).c_str(), SorStatusText(status),
                         reason ? ": " : "",
                         reason == ELOOP
                             ? "a link stands under that name, and an image is never written through one"
                         : reason ? std::strerror(reason)
                                  : "");
            ++gImagesNotWritten;
        }
    }
}

void Dump(const std::string& name, const TSorData& t) {
    std::printf("%s\n", plat::cli::Shown(name).c_str());
    DumpModeSeven(t);
    DumpAnalysis(t, 0);
    DumpAnalysis(t, 1);
}

} // namespace

int main(int argc, char** argv) {
    // Blocks made during the analysis take the time of day; a fixed one keeps the images comparable.
    plat::SetFixedNow(int64_t{1700000000} * 1000);
    // The images' names are the tool's own: a link planted under one would send an image anywhere.
    plat::SetLinksFollowed(false);
    std::string dir = LUMETRA_CORPUS_DIR;
    if (const char* env = std::getenv("LUMETRA_CORPUS_DIR")) dir = env;
    int seeds = 8;
    bool options = true, folderGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (options && plat::cli::EndsOptions(a)) {
            options = false;
            continue;
        }
        if (options && plat::cli::IsHelp(a)) return plat::cli::Help(kUsage);
        if (options && (a == "--seeds" || a == "--images")) {
            if (i + 1 >= argc) return plat::cli::MissingValue("analysisdump", a, kUsage);
            const std::string v = argv[++i];
            if (a == "--images") {
                if (v.empty()) return plat::cli::BadValue("analysisdump", a, v, "names no folder");
                gImageDir = v;
                continue;
            }
            char* end = nullptr;
            errno = 0;
            const long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || errno == ERANGE || n < 0 || n > 1000000)
                return plat::cli::BadValue("analysisdump", a, v, "is not a number from 0 to 1000000");
            seeds = static_cast<int>(n);
            continue;
        }
        if (options && plat::cli::IsOption(a)) return plat::cli::UnknownOption("analysisdump", a, kUsage);
        if (folderGiven) return plat::cli::UsageError("analysisdump", "one corpus folder only: " + a, kUsage);
        dir = a;
        folderGiven = true;
    }
    // A corpus folder, or a folder for the images, that is not there is a failure, said before anything is
    // printed.
    auto notAFolder = [](const std::string& label, const std::string& path) {
        std::error_code ec;
        if (fs::is_directory(path, ec)) return false;
        std::fprintf(stderr, "analysisdump: %s%s: %s\n", label.c_str(), plat::cli::Shown(path).c_str(),
                     ec                    ? ec.message().c_str()
                     : fs::exists(path, ec) ? "is not a folder"
                                           : "No such file or directory");
        return true;
    };
    if (notAFolder("", dir) || (!gImageDir.empty() && notAFolder("--images ", gImageDir))) return 1;
    // Images written into the corpus would be walked as corpus files, this run's and every later one's.
    if (!gImageDir.empty()) {
        std::error_code ec;
        const fs::path images = fs::canonical(gImageDir, ec), corpus = fs::canonical(dir, ec);
        if (!ec) {
            const fs::path rel = images.lexically_relative(corpus);
            if (!rel.empty() && *rel.begin() != "..") {
                std::fprintf(stderr, "analysisdump: --images %s: lies in the corpus folder %s: choose a folder outside it\n",
                             plat::cli::Shown(gImageDir).c_str(), plat::cli::Shown(dir).c_str());
                return 1;
            }
        }
    }
    for (const sim::fibre::Scenario& sc : sim::fibre::AllScenarios())
        for (int seed = 1; seed <= seeds; ++seed)
            Dump(std::string("generated ") + sc.name + " seed " + std::to_string(seed),
                 *sim::fibre::MakeSorData(sc.Generate(static_cast<uint64_t>(seed) * 7919u)));

    const score::SorWalk walk = score::WalkSorFiles(dir);
    score::PrintPassedOver("analysisdump", walk, stderr);
    if (walk.files.empty() && walk.skipped.empty()) std::fprintf(stderr, "analysisdump: no SOR files under %s\n", plat::cli::Shown(dir).c_str());
    size_t notLoaded = walk.skipped.size();
    for (const fs::path& p : walk.files) {
        TSorData t;
        const std::string name = p.lexically_relative(dir).string();
        if (t.LoadFromFile(p.string().c_str()) != 0) {
            std::printf("%s\n  not loaded\n", plat::cli::Shown(name).c_str());
            ++notLoaded;
            continue;
        }
        Dump(name, t);
    }
    if (std::fflush(stdout) != 0) return 1;
    // A dump that leaves files or images out is no dump of the whole folder: a script comparing two must know.
    if (notLoaded > 0) {
        std::fprintf(stderr, "analysisdump: %s: %zu of %zu SOR files not loaded", plat::cli::Shown(dir).c_str(), notLoaded,
                     walk.files.size() + walk.skipped.size());
        if (!walk.skipped.empty()) std::fprintf(stderr, " (%zu could not be read)", walk.skipped.size());
        std::fputc('\n', stderr);
    }
    if (gImagesNotWritten > 0)
        std::fprintf(stderr, "analysisdump: %s: %d of %d images not written\n", plat::cli::Shown(gImageDir).c_str(), gImagesNotWritten,
                     gImageNumber);
    return notLoaded > 0 || gImagesNotWritten > 0 ? 1 : 0;
}
