// Values the board's measurement routines derive from the unit description. Decibels become factors
// on a 5 log10 scale. Without a laser table the laser terms count as 0.
#include "common/instrument/unit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// 0.2 * db is db / 5, the inverse of 5 log10: 5 dB gives 10 and 0 dB gives 1.
double Factor(double db) { return std::pow(10.0, 0.2 * db); }

} // namespace

double TUnitOTDR::GainG() const { return Factor(std::fabs(swG_5dB)); }

double TUnitOTDR::ActiveGainDb() const {
    return (lowG & 1) * std::fabs(swG_5dB) + ((lowG >> 1) & 1) * std::fabs(swG2);
}

double TUnitOTDR::SensitivityScale() const {
    // With both gains at 5 dB and lowG at 1, this is Factor(10) / Factor(5) = 100 / 10 = 10.
    return Factor(std::fabs(swG_5dB + swG2)) / Factor(ActiveGainDb());
}

double TUnitOTDR::MGain(bool second, bool inDb, double x) const {
    double g = 0;
    if (second) {
        g = dM2 + (boardTemp - 25.0) * dMdT2;
    } else if (measuredDM > 0) {
        // A measured gain replaces the whole estimate below, temperature and laser terms included.
        g = measuredDM;
    } else {
        const TLaserOTDR* l = CurrentLaser();
        // The temperature term vanishes at 25 degrees and the pM term at x = 10000, where 0.00005
        // * x reaches 0.5.
        g = dM + (l ? l->ddM : 0.0) + (boardTemp - 25.0) * dMdT + (0.5 - x * 0.00005) * pM;
    }
    return inDb ? g : Factor(g);
}

int TUnitOTDR::SelectMRange(double x) {
    const int r = (dM2 > 0 && x > Tm2 && lowM != 0 && M2 != 0) ? 1 : 0;
    // lowM becomes 1 or 2 here, but a zero stays zero, which keeps range 0 chosen on later calls.
    if (lowM != 0)
        lowM = static_cast<int16_t>(1 << r);
    return r;
}

double TUnitOTDR::NonlinearityAt(double x) const {
    const TLaserOTDR* l = CurrentLaser();
    const double c = (l ? l->dLF : 0.0) + LF;
    const double m = MGain(false, true, x);
    // At a gain equal to dM the factor is 1 and c alone remains.
    return c + c * tLF * (Factor(m - dM) - 1.0);
}

double TUnitOTDR::LinearityFactor(double x) const {
    if (x <= 0 || lowM != 0)
        return 1.0;
    const TLaserOTDR* l = CurrentLaser();
    return 1.0 + ((l ? l->dLF : 0.0) + LF) * x - LF2 * x * x;
}

int TUnitOTDR::ChooseLaser(float h) const {
    const TLaserOTDR* cur = CurrentLaser();
    if (!cur || laserCount == 1 || cur->FB[0] == 'M')
        return currentLaser;
    float best = 30.0f;
    // This stands when dM is 0.1 or more, or when no laser costs less than 30.
    int bestNW = 1550;
    if (dM < 0.1)
        for (int k = 0; k < laserCount; ++k) {
            const TLaserOTDR& l = lasers[k];
            // With h = 100 a 1310 nm laser costs 250 * 0.056 = 14 plus its P1, a 1550 nm one 0.56
            // plus its P1.
            const float e = std::fabs(static_cast<float>(l.NW) - 1560.0f) * (h * 0.00056f) + static_cast<float>(l.P1);
            if (e < best) {
                best = e;
                bestNW = l.NW;
            }
        }
    if (cur->NW == bestNW)
        return currentLaser;
    int chosen = currentLaser;
    int limit = bestNW;
    for (int k = 0; k < laserCount; ++k) {
        const TLaserOTDR& l = lasers[k];
        if (!(l.CN == cur->CN) || l.FB[0] != cur->FB[0])
            continue;
        const int d = std::abs(static_cast<int>(l.NW) - bestNW);
        // The strict comparison keeps the earlier of two equally near lasers.
        if (d < limit) {
            limit = d;
            chosen = k;
        }
    }
    return chosen;
}

int TUnitOTDR::MinApdBias() const {
    const double t = std::max(boardTemp, sensorTemp);
    if (coolerReading <= 0 || t < 5.0)
        return PWMin;
    // PWMin 0 and PWMax 1000 give 500 - 125 = 375 here and 625 in MaxApdBias.
    return (PWMax - PWMin + 1) / 2 - PWMax / 8;
}

int TUnitOTDR::MaxApdBias() const {
    const double t = std::max(boardTemp, sensorTemp);
    if (coolerReading <= 0 || t > 35.0)
        return PWMax;
    return (PWMax - PWMin + 1) / 2 + PWMax / 8;
}
