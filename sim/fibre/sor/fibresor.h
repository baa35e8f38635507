#pragma once
// A generated fibre trace as a SOR trace: the standard blocks, the points as stored, and the vendor
// figures an instrument records with them (zero level and below-zero factor, noise floor and noise
// level, averaging, receiver recovery, trace type), optionally with the ground truth as a reference
// key-event table. The result is what the instrument would have saved: its points count as untouched,
// so a save stores their fingerprint.
#include "common/trace/sordata.h"
#include "sim/fibre/generator.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim::fibre {

// Time stamp of generated traces (2024-01-01 00:00:00), so that a file depends on its seed alone.
inline constexpr int32_t kSorTimeStamp = 1704067200;

struct SorOptions {
    // Writes the ground truth as the KeyEvents table: a start event, then every event the trace
    // records except ghosts, the fibre end last. Off: the table stays empty, as before an analysis.
    bool keyEvents = false;
    // Writes the noise floor (FxdParams NF/NFSF) and noise level (OZMParams SNL) an instrument records.
    // Off: both 0, so the analysis has to estimate the floor from the points.
    bool noiseFigures = true;
    int32_t timeStamp = kSorTimeStamp; // FxdParams DTS and OZMParams LDTS
    std::string fibreId;               // GenParams FID; empty: none
    std::string comment;               // GenParams CMT; empty: "simulated trace, seed N"
};

// Replaces every block of `sor` by the trace. Throws std::invalid_argument when the trace cannot be
// a SOR trace (no or more than 32767 segments, points not matching the segment counts, too many
// points, a group index that is not positive).
void FillSorData(TSorData& sor, const FibreTrace& trace, const SorOptions& options = {});
std::unique_ptr<TSorData> MakeSorData(const FibreTrace& trace, const SorOptions& options = {});

// Saves through a temporary file beside the target. 0 = saved, else the stream status (1: the file
// did not open, 7: not written).
int32_t SaveSorFile(TSorData& sor, const char* path);
// The SOR file image in memory; returns the stream status (0 = done; `image` is then filled).
int32_t SaveSorImage(TSorData& sor, std::vector<uint8_t>& image);

} // namespace sim::fibre
