#include "platform/core/clock.h"

#include <atomic>
#include <chrono>

namespace plat {
namespace {
std::atomic<bool> g_fixed{false};
std::atomic<int64_t> g_fixedMs{0};
} // namespace

void SetFixedNow(std::optional<int64_t> unixMs) {
    if (unixMs) {
        g_fixedMs = *unixMs;
        g_fixed = true;
    } else {
        g_fixed = false;
    }
}

int64_t NowUnixMs() {
    if (g_fixed) return g_fixedMs;
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

uint32_t TickMs() {
    if (g_fixed) return static_cast<uint32_t>(g_fixedMs.load());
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

int64_t LocalOffsetSeconds(int64_t unixSeconds) { return ToLocalTm(unixSeconds).tm_gmtoff; }

} // namespace plat
