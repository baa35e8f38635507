/*
 * Looks up samples by index or by position across up to three consecutive runs and derives the
 * noise mean, the rms and the ratio of signal range to noise from them. The noise sums go position
 * by position through ValueAt, so a value of a coarse run counts once for each position it covers.
 * NoiseRms centres on the stored mean and has NoiseMean compute it when there is none; Snr builds
 * on both. Clear has to come between two reads, since the first figures stored otherwise stay.
 */
#include "desktop/measKQ5/samples.h"

#include <cmath>

uint32_t TLinCode::At(int64_t p) const {
    if (count <= 0 || values.empty() || step <= 0)
        return 0;
    if (p >= End())
        return values.back();
    if (p < start)
        return 0;
    // Rounds down to the sample at or before p: with start 1000 and step 2, position 1003 gives
    // index 1. When fewer values arrived than count announces, the last one stands in.
    const int64_t i = (p - start) / step;
    return i < static_cast<int64_t>(values.size()) ? values[static_cast<size_t>(i)] : values.back();
}

void TLinCode::Clear() {
    values.clear();
    start = 0;
    count = 0;
    step = 1;
}

void TDimCode::Clear() {
    before.Clear();
    main.Clear();
    after.Clear();
    noiseMean = 0;
    noiseRms = 0;
    meanStored = false;
    rmsStored = false;
}

int32_t TDimCode::TotalCount() const {
    return before.count + main.count + after.count;
}

int32_t TDimCode::Runs() const {
    return 3 - (before.Empty() ? 1 : 0) - (after.Empty() ? 1 : 0);
}

int64_t TDimCode::FirstPosition() const {
    return before.Empty() ? main.start : before.start;
}

int64_t TDimCode::End() const {
    return after.Empty() ? main.End() : after.End();
}

uint32_t TDimCode::Sample(int64_t i) const {
    for (const TLinCode* run : {&before, &main, &after}) {
        // Each run passed takes its count off i: with 100 samples in before, index 150 is value 50
        // of main.
        if (i < run->count)
            return i >= 0 && i < static_cast<int64_t>(run->values.size()) ? run->values[static_cast<size_t>(i)] : 0;
        i -= run->count;
    }
    return 0;
}

uint32_t TDimCode::ValueAt(int64_t p) const {
    if (!before.Empty() && p < before.End())
        return before.At(p);
    if (p < main.End())
        return main.At(p);
    if (!after.Empty() && p < after.End())
        return after.At(p);
    return 0;
}

double TDimCode::NoiseMean() {
    int64_t length = noiseLength;
    const int64_t excess = noiseStart + length - End();
    // An overhang of up to a fiftieth of the window is cut off below: 1500 positions may reach 30
    // past the end.
    if (excess > length / 50 || length <= 0 || noiseStart < FirstPosition())
        return -1;
    if (excess > 0)
        length -= excess;
    const int64_t h = length / 2;
    if (h <= 0)
        return -1; // a window of one point has no halves
    double s1 = 0, s2 = 0;
    for (int64_t p = noiseStart; p < noiseStart + h; ++p)
        s1 += ValueAt(p);
    for (int64_t p = noiseStart + h; p < noiseStart + 2 * h; ++p)
        s2 += ValueAt(p);
    const double mean = (s1 > s2 ? 2 * s1 : s1 + s2) / (2.0 * static_cast<double>(h));
    if (!meanStored) {
        noiseMean = static_cast<int32_t>(std::trunc(mean + 0.5));
        meanStored = true;
    }
    return mean;
}

double TDimCode::NoiseRms() {
    if (End() < static_cast<int64_t>(noiseStart) + noiseLength || noiseLength <= 0 || noiseStart < FirstPosition())
        return 0;
    const double c = meanStored ? noiseMean + 0.5 : NoiseMean();
    double sum = 0;
    for (int64_t p = noiseStart; p < static_cast<int64_t>(noiseStart) + noiseLength; ++p) {
        const double d = ValueAt(p) - c;
        sum += d * d;
    }
    const double rms = std::sqrt(sum / noiseLength);
    if (!rmsStored) {
        noiseRms = static_cast<int32_t>(std::trunc(rms));
        rmsStored = true;
    }
    return rms;
}

double TDimCode::Snr() {
    double rms = main.step == 1 ? NoiseRms() : 0.0;
    // A coarse main run or noise without spread leaves no rms to divide by.
    if (rms <= 0)
        rms = rmsStored && noiseRms > 0 ? noiseRms : 0.5;
    return (fullScale - noiseMean) / rms;
}
