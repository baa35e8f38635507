// Zero level, noise and fill statistics of one record.
#include "engine/measT44/acq/acqtrace.h"

#include "engine/measT44/acq/acq_detail.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using acq_detail::ToCount;

// Averages the noise window and returns -1 if it cannot be used. An overhang past the end of up to
// a fiftieth is cut off for good: of 1000 positions, 20 too many leave 980, while 21 are refused.
double TAcqTrace::EstimateZeroLevel() {
    const int64_t overshoot = static_cast<int64_t>(NoiseFirst) + NoiseLength - EndPosition64();
    if (overshoot > NoiseLength / 50 || NoiseLength <= 0 || FirstPosition() > NoiseFirst)
        return -1.0;
    // A window of one position has no half to average.
    if (NoiseLength < 2)
        return -1.0;
    if (overshoot > 0)
        NoiseLength -= static_cast<int32_t>(overshoot);
    const int32_t half = NoiseLength / 2;
    double s1 = 0.0, s2 = 0.0;
    for (int32_t k = 0; k < half; ++k) {
        s1 += ValueAtPosition64(static_cast<int64_t>(NoiseFirst) + k);
        s2 += ValueAtPosition64(static_cast<int64_t>(NoiseFirst) + half + k);
    }
    // If the first half is higher, it alone gives the mean; otherwise both halves count. For half
    // = 10, sums of 1000 and 900 give 100, sums of 900 and 1000 give 95.
    const double mean = s1 > s2 ? 2.0 * s1 / (2.0 * half) : (s1 + s2) / (2.0 * half);
    // A ZeroLevel of 0 means not yet set; a stored one is kept, though the fresh mean is still
    // returned.
    if (ZeroLevel == 0)
        ZeroLevel = ToCount(mean + 0.5);
    return mean;
}

// Unlike EstimateZeroLevel, this accepts no overhang at all.
double TAcqTrace::EstimateNoise() {
    if (static_cast<int64_t>(NoiseFirst) + NoiseLength > EndPosition64() || NoiseLength <= 0 ||
        FirstPosition() > NoiseFirst)
        return 0.0;
    double mean = ZeroLevel + 0.5;
    if (ZeroLevel == 0) {
        mean = EstimateZeroLevel();
        if (mean < 0.0)
            return 0.0;
    }
    double sum = 0.0;
    for (int32_t k = 0; k < NoiseLength; ++k) {
        const double d = ValueAtPosition64(static_cast<int64_t>(NoiseFirst) + k) - mean;
        sum += d * d;
    }
    const double rms = std::sqrt(sum / NoiseLength);
    if (Noise == 0)
        Noise = ToCount(rms);
    return rms;
}

double TAcqTrace::GetSnr() {
    if (Window.StepOrOne() == 1) {
        const double d = EstimateNoise(); // may set the zero level
        if (d > 0.0)
            return static_cast<uint32_t>(Ceiling - ZeroLevel) / d;
    }
    // An unset noise counts as half a count, which also avoids dividing by zero.
    const double d = Noise != 0 ? static_cast<double>(Noise) : 0.5;
    return static_cast<uint32_t>(Ceiling - ZeroLevel) / d;
}

double TAcqTrace::GetPeakFill() const {
    const uint32_t r = Ceiling - ZeroLevel;
    if (r == 0)
        return 0.0;
    // The peak is converted to double first, so one below the zero level gives a negative fill
    // instead of wrapping.
    return (static_cast<double>(MaxSample()) - ZeroLevel) / r;
}

// The held levels are averaged as they are, while raw samples have the zero level taken off.
// Indices outside the data add nothing but still count in the divisor.
double TAcqTrace::MeanLevel(int32_t from, int32_t to) const {
    if (to <= from)
        return 0.0;
    const double n = static_cast<double>(to) - from;
    double sum = 0.0;
    if (HasLevels()) {
        const int32_t last =
            std::min<int32_t>(to, std::min<int32_t>(LevelCount, static_cast<int32_t>(Levels.size())));
        for (int32_t i = std::max(from, 0); i < last; ++i)
            sum += Levels[static_cast<size_t>(i)];
        return sum / n;
    }
    const int32_t last = std::min(to, SampleCount());
    for (int32_t i = std::max(from, 0); i < last; ++i)
        sum += GetSample(i);
    return sum / n - ZeroLevel;
}

// Can only lower the zero level. For 1000 samples it compares the means of 950 to 999 and 900 to
// 949; both must lie below it and differ by less than half the noise.
void TAcqTrace::RefineZeroLevel() {
    const int32_t n = SampleCount();
    const int32_t w = n / 20;
    if (w == 0)
        return;
    const float inv = 1.0f / static_cast<float>(w);
    auto mean = [&](int32_t from) {
        float s = 0.0f;
        for (int32_t i = from; i < from + w; ++i)
            s += static_cast<float>(GetSample(i));
        return s * inv;
    };
    const float z = static_cast<float>(ZeroLevel);
    const float m1 = mean(n - w);
    if (!(m1 < z))
        return;
    const float m2 = mean(n - 2 * w);
    if (m2 < z && std::fabs(m1 - m2) < static_cast<float>(Noise >> 1))
        ZeroLevel = ToCount((m1 + m2) * 0.5);
}
