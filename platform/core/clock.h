#pragma once
// The system clock, which tests can stop at a chosen instant.
#include <cstdint>
#include <ctime>
#include <optional>

namespace plat {

// Universal time now, in milliseconds since 1 January 1970.
int64_t NowUnixMs();

// Milliseconds since an arbitrary start, wrapping at 32 bits.
uint32_t TickMs();

// Fixes the clock (universal milliseconds) until reset with std::nullopt; the tick follows it.
void SetFixedNow(std::optional<int64_t> unixMs);

// True while the clock is fixed (virtual time).
bool ClockIsFixed();

// Moves a fixed clock forward by `ms`; does nothing while the clock runs.
void AdvanceFixedNow(int64_t ms);

// Waits `ms` milliseconds: a real sleep, or while the clock is fixed an advance of it, so that code
// that pauses runs at once in tests and still sees the time pass.
void SleepMs(uint32_t ms);

// Calendar fields of a universal time in the local time zone (TZ).
std::tm ToLocalTm(int64_t unixSeconds);
std::tm ToUtcTm(int64_t unixSeconds);

// Seconds east of UTC of the local zone at that instant.
int64_t LocalOffsetSeconds(int64_t unixSeconds);

} // namespace plat
