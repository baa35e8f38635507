#pragma once
// Real to integer conversions of the instrument records: truncated toward zero and held inside the
// target type, where a plain cast of an out-of-range value would be undefined.
#include "common/instrument/instrument_log.h"

#include <cmath>
#include <limits>
#include <string>

namespace instrument {

// `what` names the value in the log line written when it had to be clamped (null: no line).
template <class T> T Saturate(double x, const char* what) {
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
    double t = std::trunc(x);
    bool clamped = true;
    if (std::isnan(t))
        t = 0;
    else if (t < lo)
        t = lo;
    else if (t > hi)
        t = hi;
    else
        clamped = false;
    if (clamped && what)
        Warn((std::string("value out of range, clamped: ") + what + " =").c_str(), std::to_string(x).c_str());
    return static_cast<T>(t);
}

} // namespace instrument
