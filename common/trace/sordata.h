#pragma once
// One measured fibre trace in memory: an object for every SOR block the system knows, the blocks it
// does not know kept as raw bytes, the file revision, whether the points are proven untouched and the
// display level range. It loads and saves whole SOR files through a TSorFile, copies traces, dumps
// them as text and answers the physical queries of the display, the analysis and the reports.
//
// Loading: open a TSorFile ("rb", or a memory stream), call Load inside an exception guard, and treat a
// non-zero stream status or any exception as "not loaded" (LoadGuarded does exactly that).
#include "common/sor/sorblock.h"
#include "common/sor/sordatapts.h"
#include "common/sor/sorevents.h"
#include "common/sor/sorfxdparams.h"
#include "common/sor/sorgenparams.h"
#include "common/sor/sorlnkparams.h"
#include "common/trace/soremb.h"
#include "common/trace/sorozmparams.h"
#include "common/trace/sorrfts.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The summary of the measurement that is filling the trace, kept for the measurement and analysis flow;
// the trace only copies it whole. The layout crosses module boundaries with the trace object.
struct TSorWorkRecord {
    // 0 no measurement running, 1 an averaging one, 2 a continuous one (the desktop flow skips its
    // analysis step while it reads 2, and clears it).
    int32_t AcqState = 0;
    int32_t PlannedSteps = 0;   // accumulation steps the measurement module plans
    double PointSpacingKm = 0;  // km per point of the first pulse-width segment
    int32_t Averages = 0;
    int32_t AvgTime = 0;        // tenths of a second
    int32_t RangePoints = 0;    // points between RangeStartNs and RangeEndNs
    int32_t reserved = 0;
    double RangeStartNs = 0;    // round-trip ns
    double RangeEndNs = 0;
};
static_assert(sizeof(TSorWorkRecord) == 48, "the work record is 48 bytes");
static_assert(offsetof(TSorWorkRecord, PointSpacingKm) == 8 && offsetof(TSorWorkRecord, RangeStartNs) == 32 &&
                  offsetof(TSorWorkRecord, RangeEndNs) == 40,
              "the work record keeps its layout");

class TSorData {
public:
    // Embedded traces may nest this many levels below the file's own trace; deeper fails the load.
    static constexpr int kMaxNesting = 8;

    int32_t writeSpecialBlocks = 1; // save writes the unrecognised blocks
    int32_t writeVendorBlocks = 1;  // save writes OZMEvents, OZMParams, RFTSParams, RFTSEvents, EmbData
    uint16_t revision = 200;        // file revision (the Map's); used for the standard blocks on save
    TSorBlockMap* map = nullptr;
    TSorBlockGeneralParameters* genParams = nullptr;
    TSorBlockSupplierParameters* supParams = nullptr;
    TSorBlockFixedParameters* fxdParams = nullptr;
    TSorBlockKeyEvents* keyEvents = nullptr;
    TSorBlockLinkParameters* lnkParams = nullptr;
    TSorBlockDataPoints* dataPts = nullptr;
    TSorBlockCRC* cksum = nullptr;
    // Unprocessed copy of the points kept by the trace filter; saved in place of dataPts when present.
    TSorBlockDataPoints* unprocessedDataPts = nullptr;
    TSorBlockRFTSParameters* rftsParams = nullptr;
    TSorBlockRFTSEvents* rftsEvents = nullptr;
    TSorBlockEmbData* embData = nullptr;
    TSorBlockOZMEvents* ozmEvents = nullptr;
    TSorBlockOZMParameters* ozmParams = nullptr;
    TOxArray<TSorBlockSpecial> specials; // slots; the first specialCount hold the unrecognised blocks
    int32_t specialCount = 0;
    TSorWorkRecord workRecord;
    bool modified = true; // the points are not proven untouched
    double levelMin = -1.0; // display levels, dB
    double levelMax = 0.0;
    // The noise floor, zero level and receiver recovery the trace held before the automatic analysis first
    // wrote its own estimates of them back: every later analysis of the trace in memory starts from these
    // again, so that the trace gives the same events however often and by whichever road it is analysed.
    // Memory only; copied with the trace.
    struct TAnalysisInputs {
        bool kept = false;
        uint16_t NF = 0;
        int16_t NFSF = 0;
        uint16_t MAX = 0;
        int16_t Scale = 0;
        int16_t BWU1 = 0;
    } analysisInputs;

    TSorData();
    ~TSorData();
    TSorData(const TSorData&) = delete;
    TSorData& operator=(const TSorData&) = delete;

    void CreateBlocks();
    void DestroyBlocks();

    // Deep copy (nothing when other is null or this trace); writeSpecialBlocks and writeVendorBlocks
    // are not copied.
    void Assign(const TSorData* other);
    // OZMParams, DataPts and FxdParams only; the PON, spare7 and span settings of this trace stay.
    void AssignTrace(const TSorData* other);
    void CopyDescription(const TSorData* other, bool withOmsn);

    // Replaces the trace by the one stored at the stream's position; status 0 afterwards = loaded.
    // May raise ESorData on data that cannot be a trace.
    void Load(TSorFile& f);
    // Load that catches: returns the stream status, or SOR_READ_ERROR when the data raised.
    int32_t LoadGuarded(TSorFile& f);
    // Loads a file; 0 = loaded, else the stream status (1: the file did not open).
    int32_t LoadFromFile(const char* path);
    // The same on a wide path (the handheld builds' file names).
    int32_t LoadFromFile(const char16_t* path);
    void Save(TSorFile& f);
    // 0 = saved; 1 when the file does not open, else the stream status (7: not written). A save over an
    // existing file writes a temporary file beside it and renames it into place.
    int32_t SaveToFile(const char* path, const char* mode = "wb");
    int32_t SaveToFile(const char16_t* path, const char16_t* mode = u"wb");
    // Length of the SOR image Save would write.
    int32_t GetImageSize();
    void Print(FILE* out, bool headerOnly);
    // The same text put in place of the file at `path` only when whole; 0, or the system's error.
    int PrintToFile(const std::string& path, bool headerOnly);

    // 0 ("RL"), 1 ("AS") or 2 ("TC", signed values on their own scale), from the OZMParams type text.
    int32_t GetDataMode() const;
    void InitLevels();
    double GetPulseWidthAt(double t) const;
    // (Re)builds the linear copy of the points (EmbData item "LINF", never saved); returns the point count
    // of the first set, or 0 when the trace has no zero level (OZMParams MAX 0).
    int32_t BuildLinearData();
    std::vector<uint8_t> GetDataFingerprint() const;
    void UpdateDataFingerprint();

    // Queries (times in FxdParams units of 100 ps, levels in dB).
    void SetLevelMin(double v) { levelMin = v; }
    void SetLevelMax(double v) { levelMax = v; }
    double GetStartTime() const { return fxdParams->GetStartTime(); }
    double GetEndTime() const { return fxdParams->GetEndTime(); }
    double GetValueAtTime(double t, short interpolate) const;
    // Level at numerator / denominator km.
    double GetValueAtDistance(int numerator, int denominator) const;
    double GetMaxInRange(int t1, int t2, int& timeOfMax) const;
    float GetMinMaxMeanInRange(int t1, int t2, float& minimum, float& maximum) const;
    double GetEnob() const;
    void* GetEmbeddedData(const char* description) const;
    // The per-event differences of the embedded "SOR" trace against this trace into `out`: a copy of the
    // embedded trace's event table whose ACI and losses become the differences and whose reflectances
    // 0. When the two tables differ in size, the embedded trace first takes this trace's events. Nothing
    // without an embedded trace or key events. Built in common_refdiff, above the event analysis.
    void GetRefDiffEvents(TSorBlockKeyEvents* out);
    // Instruments store key-event, marker and landmark times measured from the user offset (GenParams UO),
    // not on the time axis of the points; these convert between the two.
    double EventTimeToTraceTime(double t) const { return t + genParams->UO; }
    double TraceTimeToEventTime(double t) const { return t - genParams->UO; }
    // Those fields are unsigned for other readers: a stored time lies from the zero point (the user
    // offset) to the end of the points. A time before the zero point is kept at the zero point, where
    // instruments with a user offset place their first event; one past the end at the end.
    int32_t StoredTimeWithin(double eventTime) const;
    int32_t StoredTimeOf(double traceTime) const { return StoredTimeWithin(TraceTimeToEventTime(traceTime)); }
    // Location in km along the fibre of a time of the points (from the user offset) and back; a group
    // index that is not positive reads as vacuum, so a broken file keeps a distance scale.
    double LocationKm(double t) const {
        return TSorBlockFixedParameters::LightTimeToKmAt(fxdParams->GroupIndexOrVacuum(), t - genParams->UO);
    }
    double LocationTime(double km) const {
        return TSorBlockFixedParameters::LightKmToTimeAt(fxdParams->GroupIndexOrVacuum(), km) + genParams->UO;
    }
    // The handheld program's names of the two.
    double DistanceToTime(double km) const { return LocationTime(km); }
    double TimeToDistance(double t) const { return LocationKm(t); }

private:
    bool IsUntouchedLegacy() const;
    void NormaliseUserOffset();
    void MendTimesBeforeZeroPoint();
};
