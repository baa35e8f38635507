#include "common/trace/backscatter_markers.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

} // namespace

TBackscatterMarkers MarkersOnBackscatter(const std::vector<double>& levels, size_t settle, bool endKnown) {
    TBackscatterMarkers m;
    const size_t n = levels.size();
    if (n < 16) {
        m.end = n ? n - 1 : 0;
        m.right = m.end / 2;
        return m;
    }
    settle = std::clamp<size_t>(settle, 1, n / 16);
    auto mean = [&](size_t from, size_t count) {
        double sum = 0;
        for (size_t i = from; i < from + count; ++i)
            sum += levels[i];
        return sum / static_cast<double>(count);
    };
    // The fibre's end, where not known: the last place, walking back from the trace's end, where the
    // level (a pulse's mean) stands clear above what the trace's tail holds: noise, a floor or
    // backscatter. Noise in dB reaches far down but little up, the more so of a few averages: a spread
    // taken around its median would lift the bar over the far fibre's backscatter, so the bar is the
    // tail's highest pulse with a margin for higher noise elsewhere.
    size_t end = n - 1;
    if (!endKnown) {
        const size_t tail = std::max<size_t>(settle, n / 20);
        std::vector<double> last;
        for (size_t i = n - tail; i + settle <= n; ++i)
            last.push_back(mean(i, settle));
        const double highest = *std::max_element(last.begin(), last.end());
        const double threshold = highest + std::max(0.5, (highest - Median(last)) / 2);
        for (size_t i = n - settle; i-- > 0;)
            if (mean(i, settle) > threshold) {
                end = i + settle - 1;
                break;
            }
    }
    if (end < 16 + 2 * settle) {
        m.end = end;
        m.right = end / 2;
        return m;
    }
    // Over a pulse's span the backscatter falls by its slope and little else: the typical fall is the
    // fibre's, and its scatter the noise's. Launch, events and reflections fall otherwise.
    const size_t count = end + 1 - settle;
    std::vector<double> falls(count);
    for (size_t i = 0; i < count; ++i)
        falls[i] = levels[i] - levels[i + settle];
    const double fall = Median(falls);
    std::vector<double> scatter(count);
    for (size_t i = 0; i < count; ++i)
        scatter[i] = std::fabs(falls[i] - fall);
    const double tolerance = 0.05 + 3 * 1.4826 * Median(scatter);
    // The launch's peak lies within the first pulses; the markers stand past its fall.
    const size_t launch = std::min(count, std::max<size_t>(8 * settle, 16));
    const size_t peak = static_cast<size_t>(
        std::max_element(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(launch)) - levels.begin());
    // The longest stretch after it that falls as the fibre does: no event between the markers, so their
    // read-out is the fibre's loss and attenuation. L at its start, R half way to its end.
    size_t bestFrom = peak, bestLength = 0, from = peak;
    for (size_t i = peak; i <= count; ++i) {
        const bool clean = i < count && std::fabs(falls[i] - fall) <= tolerance;
        if (clean)
            continue;
        if (i > from && i - from > bestLength) {
            bestFrom = from;
            bestLength = i - from;
        }
        from = i + 1;
    }
    if (bestLength == 0) {
        m.left = peak;
        m.end = end;
        m.right = peak + (end - peak) / 2;
        return m;
    }
    // A receiver's slow recovery after the launch falls hardly faster than the fibre over one pulse,
    // yet lies above the fibre's line: L moves on to where a pulse's mean meets the line, fitted to the
    // stretch's latter three quarters, at most a quarter of the way.
    const size_t stretchEnd = bestFrom + bestLength - 1 + settle;
    const size_t fitFrom = bestFrom + (stretchEnd - bestFrom) / 4;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const double fitCount = static_cast<double>(stretchEnd + 1 - fitFrom);
    for (size_t i = fitFrom; i <= stretchEnd; ++i) {
        const double x = static_cast<double>(i);
        sx += x, sy += levels[i], sxx += x * x, sxy += x * levels[i];
    }
    const double denominator = fitCount * sxx - sx * sx;
    const double slope = denominator != 0 ? (fitCount * sxy - sx * sy) / denominator : 0.0;
    const double intercept = (sy - slope * sx) / fitCount;
    std::vector<double> residuals;
    for (size_t i = fitFrom; i <= stretchEnd; ++i)
        residuals.push_back(std::fabs(levels[i] - (intercept + slope * static_cast<double>(i))));
    const double offTolerance = 0.01 + 3 * 1.4826 * Median(residuals) / std::sqrt(static_cast<double>(settle));
    m.left = bestFrom;
    while (m.left < fitFrom && m.left + settle <= stretchEnd) {
        const double centre = static_cast<double>(m.left) + (static_cast<double>(settle) - 1) / 2;
        if (mean(m.left, settle) - (intercept + slope * centre) <= offTolerance)
            break;
        ++m.left;
    }
    m.end = stretchEnd;
    m.right = m.left + (stretchEnd - m.left) / 2;
    return m;
}
