#pragma once
// How an automatic analysis fares on real instrument files: of the events the instrument stored that
// matter (a loss of at least 0.1 dB, a reflective event, the fibre end; events stored past the
// instrument's own end are echoes and not counted), how many the analysis finds within max(pulse length,
// 40 m), and in how many files it finds the fibre end there. A table whose end record is "out of range"
// ('O': the fibre goes on past the data) holds no fibre end; it is matched by an analysis that claims no
// end ('E') before it either. Files whose stored events are plainly wrong are listed with the reason and
// not counted. Per maker: the first folder level under the scored folder.
//
// The analysis itself is handed in, so the same score serves the analysis units' tests and the analysis
// module behind `sortool analyse --score`.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

class TSorData;

namespace score {

namespace fs = std::filesystem;

// Analyses the trace in place; false when it could not.
using Analyser = std::function<bool(TSorData&)>;

// What a walk of a folder found: the SOR files (regular files, or links to them, named *.sor in any case),
// sorted, and what it passed over that may have held or been one: a folder it could not read, a link it
// could not follow (a loop), a FIFO, device, socket or link to a folder named *.sor. A folder named *.sor
// is walked as any folder, and only noted. Links to folders are not followed.
struct SorWalk {
    struct Entry {
        fs::path path;
        std::string reason;
    };
    std::vector<fs::path> files;
    std::vector<Entry> skipped; // counted among the files not loaded
    std::vector<Entry> notes;
};
// Never throws: whatever cannot be read is named in `skipped`. Nothing when `dir` is not a folder.
SorWalk WalkSorFiles(const fs::path& dir);
// One line per entry on `err`: "TOOL: PATH: skipped: REASON" (notes: "TOOL: PATH: REASON").
void PrintPassedOver(const char* tool, const SorWalk& walk, FILE* err);

// The SOR files under a folder, sorted; none when it is not a folder.
std::vector<fs::path> SorFiles(const fs::path& dir);

struct Exclusion {
    std::string file, reason;
};
// Files of the corpus whose stored events cannot serve as a reference, with the reason: the data file
// excluded.tsv beside this library, compiled in.
const std::vector<Exclusion>& Exclusions();

// Fibre ends read by hand on the trace where a file stores none or a wrong one: `ENDS.tsv` in the scored
// folder, a header line, then one line per file, tab-separated: its path under the folder, the end in km from
// the user offset, the tolerance in km, how the end was read. Such an end takes the place of the instrument's
// in the score (the file's stored events are still counted up to the instrument's end). Lines that do not
// read as that (a field missing, an end or tolerance that is no finite number of up to 1000 km, a negative
// tolerance, a second line for one file) are left out, each said in `refused` ("ENDS.tsv line N: why") where it
// is given; empty lines are passed over; no file: none. A file that is no list to read (a folder, a FIFO, a
// device, over 1 MiB) gives none, said in `refused` as "ENDS.tsv: why".
struct HandReadEnd {
    std::string file;
    double km = 0, tolKm = 0;
    std::string how;
    int line = 0; // its line in ENDS.tsv
};
std::vector<HandReadEnd> ReadHandReadEnds(const fs::path& dir, std::vector<std::string>* refused = nullptr);

struct Tally {
    int files = 0, events = 0, found = 0, ends = 0, endsFound = 0;
    // Events the analysis reports, and of them those within no tolerance of any event the instrument stored
    // (whatever its loss): what the analysis adds that no instrument saw.
    int reported = 0, unstored = 0;
    void Add(const Tally& o);
};

struct FileResult {
    std::string file, maker;
    bool loaded = false, analysed = false;
    const char* excluded = nullptr;
    Tally tally;
    double instEndKm = 0, ourEndKm = 0; // from the user offset
    char instEndCode = 0;               // the second letter of the instrument end's code
    bool outOfRange = false;            // the instrument found no end in the data
    double handReadTolKm = -1;          // not negative: instEndKm is the end read by hand, within this
    std::vector<double> missedKm;       // instrument events not found, from the user offset
    struct Listed {
        double km, loss, reflectance; // km from the user offset, dB
        char code;                    // the second letter of the event code: 'F', 'E', 'O', ...
        bool matched;                 // an instrument event: found; one of ours: stored by the instrument
    };
    std::vector<Listed> instrument, ours; // instrument: the counted events only
};

struct Report {
    std::vector<FileResult> files;
    std::map<std::string, Tally> byMaker;
    Tally total;
    double EventRate() const { return total.events ? static_cast<double>(total.found) / total.events : 0; }
    double EndRate() const { return total.ends ? static_cast<double>(total.endsFound) / total.ends : 0; }
};

// One file: loaded, its stored events kept, analysed, compared (its end against the folder's hand-read end
// where `ENDS.tsv` lists the file).
FileResult ScoreFile(const fs::path& dir, const fs::path& file, const Analyser& analyse);
Report Score(const fs::path& dir, const std::vector<fs::path>& files, const Analyser& analyse);

// The figures per maker and in all; with `perFile` a row for every file, else rows only for the files
// with a miss (the events missed listed in km from the user offset).
void Print(const Report& rep, FILE* out, bool perFile);
// Every file, with every counted instrument event (found or missed), the instrument's fibre end (found when
// the analysis ends the fibre there) and every event the analysis reports, one per line: two such listings
// of the same folder compare with a plain line diff.
void PrintEvents(const Report& rep, FILE* out);

} // namespace score
