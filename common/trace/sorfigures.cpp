/*
 * Works out the figures shown for a trace. Resolution and averaging come from the work record
 * while AcqState is not 0, else from the stored blocks. The backscatter coefficient and wavelength
 * use only the stored blocks, with a fallback where the file holds 0. The fixed parameters must
 * exist whenever they are read, while the general and OZM parameters may be null.
 */
#include "common/trace/sorfigures.h"

#include "common/trace/sordata.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>

double GetResolution(const TSorData& trace) {
    return trace.workRecord.AcqState != 0 ? trace.workRecord.PointSpacingKm : trace.fxdParams->GetPointSpacingKm();
}

int32_t GetAveragingCount(const TSorData& trace) {
    if (trace.workRecord.AcqState != 0)
        return trace.workRecord.Averages;
    const uint16_t scale = trace.ozmParams && trace.ozmParams->NASF ? trace.ozmParams->NASF : 1;
    // The division drops any remainder: NAV 1000 with NASF 3 gives 333.
    return trace.fxdParams->NAV / scale;
}

int32_t GetAveragingTime(const TSorData& trace) {
    return trace.workRecord.AcqState != 0 ? trace.workRecord.AvgTime : trace.fxdParams->AT;
}

double TypicalBackscatterCoefficient(int32_t nm) {
    static constexpr std::array<std::pair<int32_t, double>, 3> kTable = {{{1310, -79.4}, {1550, -81.7}, {1625, -82.3}}};
    const auto* best = &kTable[0];
    // The strict comparison keeps the earlier entry on a tie: 1430 nm lies 120 from both 1310 and
    // 1550 and gives -79.4.
    for (const auto& e : kTable)
        if (std::abs(e.first - nm) < std::abs(best->first - nm))
            best = &e;
    return best->second;
}

double TypicalMultimodeBackscatterCoefficient(int32_t nm) {
    return std::abs(nm - 850) <= std::abs(nm - 1300) ? -68.0 : -76.0;
}

double GetBackscatterCoefficient(const TSorData& trace) {
    const TSorBlockFixedParameters& fx = *trace.fxdParams;
    // The file stores the coefficient positive and in tenths: 800 gives -80.0 dB.
    if (fx.BC != 0)
        return -fx.BC * 0.1;
    const int32_t nominal = trace.genParams ? trace.genParams->NW : 0;
    const int32_t nm = nominal > 0 ? nominal : fx.AW / 10;
    constexpr int16_t kMultimode = 651;
    return trace.genParams && trace.genParams->FT == kMultimode ? TypicalMultimodeBackscatterCoefficient(nm)
                                                                : TypicalBackscatterCoefficient(nm);
}

double GetActualWavelength(const TSorData& trace) {
    const int32_t aw = trace.fxdParams->AW;
    const int32_t nominal = trace.genParams ? trace.genParams->NW : 0;
    // With no nominal wavelength either, the result is 0.
    if (aw <= 0)
        return nominal;
    constexpr double kNear = 100.0; // nm: wider than any laser's tolerance, far under the tenfold slip
    const double tenths = aw * 0.1;
    // AW 1550 with NW 1550 reads as 155.0 nm, 1395 away, so 1550 is returned; AW 15503 gives
    // 1550.3.
    if (nominal > 0 && std::abs(tenths - nominal) > kNear && std::abs(aw - nominal) <= kNear)
        return aw;
    return tenths;
}
