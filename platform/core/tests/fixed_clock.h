#pragma once
// The clock stopped and the time zone set for a test; both are put back afterwards. ScopedClock serves a
// scope or a fixture's member, FixedClockTest is a fixture with one.
#include "platform/core/clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

class ScopedClock {
public:
    ScopedClock() = default;
    explicit ScopedClock(int64_t unixMs) { Stop(unixMs); }
    ~ScopedClock() {
        plat::SetFixedNow(std::nullopt);
        if (!zoneSaved_)
            return;
        if (hadZone_)
            setenv("TZ", oldZone_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

    // Stops the clock at a universal instant (ms since 1970).
    void Stop(int64_t unixMs) { plat::SetFixedNow(unixMs); }
    // Lets the real clock run again (the zone stays).
    void Run() { plat::SetFixedNow(std::nullopt); }
    void SetZone(const char* tz) {
        if (!zoneSaved_) {
            const char* old = std::getenv("TZ");
            hadZone_ = old != nullptr;
            if (hadZone_)
                oldZone_ = old;
            zoneSaved_ = true;
        }
        setenv("TZ", tz, 1);
        tzset();
    }

private:
    bool zoneSaved_ = false, hadZone_ = false;
    std::string oldZone_;
};

class FixedClockTest : public ::testing::Test {
protected:
    ScopedClock clock;
};
