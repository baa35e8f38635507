/*
 * Gives the program its time and its pauses, either from the system's clocks or from one instant
 * shared by the whole process. NowUnixMs, TickMs and SleepMs look at the flag first: while it is
 * set, the stored milliseconds are the time, and a sleep moves them on instead of blocking. The
 * calendar functions depend only on their argument and the time zone.
 */
#include "platform/core/clock.h"

#include "platform/core/process.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace plat {
namespace {
// One clock for the program and its modules.
struct FixedClock {
    std::atomic<bool> fixed{false};
    std::atomic<int64_t> ms{0};
};
FixedClock& Clock() {
    static FixedClock& c = ProcessObject<FixedClock>("plat.clock");
    return c;
}
} // namespace

void SetFixedNow(std::optional<int64_t> unixMs) {
    if (unixMs) {
        // Stored before the flag goes up, so a thread that sees the flag also sees this instant.
        Clock().ms = *unixMs;
        Clock().fixed = true;
    } else {
        Clock().fixed = false;
    }
}

bool ClockIsFixed() {
    return Clock().fixed;
}

void AdvanceFixedNow(int64_t ms) {
    if (Clock().fixed && ms > 0)
        Clock().ms += ms;
}

void SleepMs(uint32_t ms) {
    if (Clock().fixed) {
        AdvanceFixedNow(ms);
        return;
    }
    if (ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int64_t NowUnixMs() {
    if (Clock().fixed)
        return Clock().ms;
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

uint32_t TickMs() {
    // The cast keeps the low 32 bits: a fixed 4294967297 gives tick 1.
    if (Clock().fixed)
        return static_cast<uint32_t>(Clock().ms.load());
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::tm ToLocalTm(int64_t unixSeconds) {
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

std::tm ToUtcTm(int64_t unixSeconds) {
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return tm;
}

int64_t LocalOffsetSeconds(int64_t unixSeconds) {
    return ToLocalTm(unixSeconds).tm_gmtoff;
}

} // namespace plat
