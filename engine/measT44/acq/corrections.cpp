// Receiver response corrections: compression of strong signals and the slow tails of the receiver.
#include "engine/measT44/acq/acqtrace.h"

#include "engine/measT44/acq/acq_detail.h"

#include <cmath>

using acq_detail::ToCount;

void TAcqTrace::CorrectNonlinearity(float a, float b, int mode) {
    if (Ceiling == 0)
        return;
    InvFullScale = 1.0 / (static_cast<double>(Ceiling) * Scale);
    const float k = static_cast<float>(InvFullScale);
    ZeroFraction = static_cast<double>(ZeroLevel) / Ceiling;
    const float span = static_cast<float>(Ceiling - ZeroLevel);
    const float x = span * k;
    const float g = (a - x * b) * x + 1.0f;
    NonlinGain = g;
    Range = ToCount(span * g);
    NonlinCoef = a;
    if (!(g > 1.001f))
        return;

    const float c = k * a;
    // Levels below t would change by less than about 2e-4 of themselves.
    const float t = static_cast<float>(0.0002 / c);
    const float z = static_cast<float>(ZeroLevel);
    bool inPlace = mode == 0;
    if (!inPlace) {
        if (mode > 0)
            BuildLevels();
        if (!HasLevels())
            return;
        inPlace = static_cast<double>(b) >= 1e-6;
    }
    const int32_t n = SampleCount();
    if (inPlace) {
        const uint32_t cut = ToCount(z + t);
        const bool linear = static_cast<double>(b) < 1e-6;
        for (TAcqSegment* s : {&Before, &Window, &After}) {
            const int32_t m = s->Size();
            for (int32_t i = 0; i < m; ++i) {
                uint32_t& u = s->Data[static_cast<size_t>(i)];
                if (u <= cut)
                    continue;
                const float y = static_cast<float>(static_cast<int64_t>(u) - ZeroLevel);
                const float v = linear ? (c * y + 1.0f) * y + z : ((a - b * y * k) * y * k + 1.0f) * y + z;
                u = ToCount(v);
            }
        }
        return;
    }
    // From the snapshot, which keeps the uncorrected levels for a later redo with another coefficient.
    const int32_t held = std::min<int32_t>(LevelCount, static_cast<int32_t>(Levels.size()));
    for (int32_t i = 0; i < n; ++i) {
        const float l = i < held ? Levels[static_cast<size_t>(i)] : 0.0f;
        if (l > t)
            SetSample(i, ToCount((c * l + 1.0f) * l + z));
    }
}

void TAcqTrace::CorrectTail(const TailRecord* records, double spacing, int count) {
    if (records == nullptr)
        return;
    for (int r = 0; r < count; ++r)
        CorrectTailOnce(records[r], spacing);
}

void TAcqTrace::CorrectTailOnce(const TailRecord& record, double spacing) {
    const double amp = record.Amplitude;
    if (SampleCount() == 0 || std::fabs(amp) < 1e-6 || Window.StepOrOne() > 2)
        return;
    // Unit descriptions carry positive amplitudes and time constants; anything else leaves the trace.
    if (!(amp > 0.0) || !(record.TimeConstant > 0.0) || !(spacing > 0.0))
        return;
    const double q = record.TimeConstant / spacing * Window.Phases / Window.StepOrOne() * 10000.0;
    const double e = std::exp(-1.0 / q);
    const int64_t nn = SaturateTo<int32_t>(1.0 / (amp * 0.001) + 0.5);
    const int64_t hn = nn / 2;
    const uint64_t m = ToCount(1.0 / (1.0 - e) + 0.5); // time constant in samples
    const uint64_t hm = m >> 1;
    if (m == 0 || nn <= 0)
        return;
    // Every dividend below stays under 2^34: counts and the low-pass state are 32-bit, the roundings
    // below 2^31.
    const acq_detail::FixedDivisor byM(m), byN(static_cast<uint64_t>(nn));
    const auto halfn = static_cast<uint64_t>(hn);

    // First-order low-pass kept in integers, as its height above the zero level plus the rounding hm
    // (a height of 0 divides to 0: hm < m); each sample moves by 1/nn of its distance to it.
    const uint64_t z = ZeroLevel;
    uint64_t lp = hm;
    auto pass = [&](auto divM, auto divN) {
        for (TAcqSegment* s : {&Before, &Window, &After}) {
            uint32_t* data = s->Data.data();
            const int32_t count = s->Size();
            for (int32_t i = 0; i < count; ++i) {
                const uint64_t u = data[i];
                const uint64_t above = u > z ? u - z : 0;
                lp = lp + divM(above + hm) - divM(lp);
                const uint64_t y = z + lp - hm;
                const bool down = u >= y;
                const uint64_t step = divN((down ? u - y : y - u) + halfn);
                data[i] = ToCount(down ? u - step : u + step);
            }
        }
    };
    if (byM.Fast() && byN.Fast())
        pass([&](uint64_t v) { return byM.FastDivide(v); }, [&](uint64_t v) { return byN.FastDivide(v); });
    else
        pass([&](uint64_t v) { return byM.Divide(v); }, [&](uint64_t v) { return byN.Divide(v); });
    const uint64_t y = z + lp - hm;

    // The share of the low-pass state left at the end shows as an offset on the far, weak part.
    const uint64_t off = byN.Divide(y - z + halfn);
    const uint32_t cut = off <= 0x40000 ? ToCount(z + 4000 * off) : 2147483647u;
    if (SampleCount() >= NoiseFirst && off > 0) {
        for (TAcqSegment* s : {&Before, &Window, &After}) {
            const int32_t count = s->Size();
            for (int32_t i = 0; i < count; ++i) {
                uint32_t& sample = s->Data[static_cast<size_t>(i)];
                if (sample < cut)
                    sample = sample > off ? static_cast<uint32_t>(sample - off) : 0u;
            }
        }
    }
}
