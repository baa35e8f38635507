/*
 * Picks a round step for a span of values and lists that step's multiples with their pixels;
 * GridTicks takes its step from GridRoundStep, so a span that gives step 0 gives no lines.
 */
#include "handheld/view/gridsteps.h"

#include <algorithm>
#include <cmath>

double GridRoundStep(double span, int divisions) {
    span = std::fabs(span);
    if (!(span > 0) || !std::isfinite(span)) return 0;
    const double least = span / (std::max(divisions, 0) + 1);
    // The decade starts at or below least: span 7 in 10 divisions needs 0.636, so 0.1 to 0.5 fail
    // and the next decade returns 1.
    double decade = std::pow(10.0, std::floor(std::log10(least)));
    for (;;) {
        for (double m : {1.0, 2.0, 5.0})
            if (m * decade >= least * (1 - 1e-9)) return m * decade;
        decade *= 10;
    }
}

std::vector<CGridTick> GridTicks(int from, int to, double first, double last, int divisions) {
    std::vector<CGridTick> out;
    const double span = last - first;
    const double step = GridRoundStep(span, divisions);
    if (!(step > 0) || to <= from) return out;
    const double pixelsPerValue = (to - from) / span;
    const double lo = std::min(first, last), hi = std::max(first, last);
    // At most divisions + 2 multiples lie in the span: the step bounds the loop.
    for (double k = std::ceil(lo / step - 1e-9); k * step <= hi + std::fabs(hi) * 1e-12 + 1e-12; k += 1) {
        const double value = k * step + 0.0; // no -0
        const int pixel = from + static_cast<int>(std::lround((value - first) * pixelsPerValue));
        if (pixel >= from && pixel < to) out.push_back({pixel, value});
    }
    // The loop climbs by value, so a falling scale comes out with its pixels backwards.
    if (last < first) std::reverse(out.begin(), out.end());
    return out;
}
