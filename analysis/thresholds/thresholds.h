#pragma once
// Thresholds and tuning values of the automatic analysis (TTH) and the monitoring threshold deltas
// (TdTH). Both are plain values; the member order is shared by the programs and the analysis module.
#include "common/base/tstring.h"

#include <cstdint>

class TSorData;

class TTH {
public:
    double THLoss;           // dB: smallest event loss that counts as an event
    double THRef;            // dB, negative: reflectance threshold
    double THEnd;            // dB: end-of-fibre threshold
    double reserved1;        // kept and copied only
    double Event;            // dB: event detection threshold
    double dBkm;             // dB/km: attenuation-coefficient threshold
    double reserved2;        // kept and copied only
    double polar;            // dB: noise amplitude assumed by the detection tests
    double RefSat;           // dB: reflectance above which a reflective event is saturated
    double MinSectionKm;     // km: shortest section the event search keeps
    int32_t reserved3;       // kept and copied only
    int32_t MinPin;          // points: minimum distance between two events
    int32_t MaxWindow;       // points: largest averaging window of the detection tests
    double NoiseMargin;      // dB: added to the noise level below which the event search stops
    int32_t GivenThresholds; // nonzero: supplied by a program for this analysis; only its loss
                             // threshold changes the first pass's classification
    int32_t SkipFirstPass;   // above 0: the analysis skips its first pass
    TString fileName;        // ini file of ReadWrite

    explicit TTH(const char* fileName = nullptr);
    TTH(const TTH& other) = default;
    TTH& operator=(const TTH& other) = default;

    void SetDefaults();

    // Mode beginning with 'r' reads, with 'w' writes the eight keyed members in `section` ("NON" when
    // null). 1 done; 0 when a read finds no readable file (members unchanged) or a write cannot save.
    // Any other mode only loads the file and gives 1.
    int ReadWrite(const char* section = "NON", const char* mode = "r");

    // The four thresholds a trace stores in thousandths: FxdParams LT, RT (a positive number for a
    // negative dB value) and ET, and OZMParams CT. A block the trace lacks is left out.
    void ReadFromTrace(const TSorData& trace);
    void WriteToTrace(TSorData& trace) const;

    // x x 1000 rounded half up, kept inside the 16 bits a trace stores.
    static uint16_t ToThousandths(double x);
    // The double nearest to n thousandths: what the decimal text of the value reads as, so that a
    // threshold written into a trace reads back as the same number.
    static double FromThousandths(uint16_t n);
};

class TdTH {
public:
    double dTHLoss;
    double dTHRef;
    double ddBkm;
    TString fileName;

    explicit TdTH(const char* fileName = nullptr);
};
