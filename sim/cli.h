#pragma once
// What the simulators' command lines share: number options and the stop on SIGTERM or SIGINT.
#include "platform/core/cli.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace sim::cli {

// A whole number (decimal, or hexadecimal after 0x) from min to max, the whole text. Leading zeros are
// decimal as a user means them: 010 is ten and 09 nine, never octal.
inline bool ParseNumber(const char* text, long min, long max, long& out) {
    if (!text)
        return false;
    const char* digits = text + (*text == '-' || *text == '+' ? 1 : 0);
    const bool hex = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, hex ? 16 : 10);
    if (errno || !end || *end || end == text || v < min || v > max)
        return false;
    out = v;
    return true;
}

// A real number from min to max, the whole text.
inline bool ParseReal(const char* text, double min, double max, double& out) {
    if (!text)
        return false;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (!end || *end || end == text || !(v >= min && v <= max))
        return false;
    out = v;
    return true;
}

// What a number option takes, for its error.
inline std::string NumberRange(long min, long max) {
    return "a number from " + std::to_string(min) + " to " + std::to_string(max);
}

// The value of option `name`, or the program ends with the usage status, naming the option and the value.
inline long NumberOrExit(const char* tool, const std::string& name, const char* value, long min, long max) {
    long n = 0;
    if (!value) {
        std::fprintf(stderr, "%s: %s needs %s\n", tool, name.c_str(), NumberRange(min, max).c_str());
        std::exit(plat::cli::kUsageStatus);
    }
    if (!ParseNumber(value, min, max, n))
        std::exit(plat::cli::BadValue(tool, name, value, "is not " + NumberRange(min, max)));
    return n;
}

// The value of option `name`, or the program ends with the usage status saying the value is missing.
inline const char* ValueOrExit(const char* tool, const std::string& name, const char* value, const char* usage) {
    if (!value)
        std::exit(plat::cli::MissingValue(tool, name, usage));
    return value;
}

inline std::atomic<bool> stopRequested{false};

// SIGTERM and SIGINT set stopRequested, which the servers' loops watch.
inline void StopOnSignals() {
    struct sigaction sa {};
    sa.sa_handler = [](int) { stopRequested = true; };
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

} // namespace sim::cli
