#pragma once
// The instrument's clock and time zone on this system: kept in the device root (file ".clock"), never the
// host's. The instrument's clock runs on local time, as its real-time clock does: the device keeps the
// difference between its local time and the platform clock (universal time, which tests can stop), so
// setting a zone leaves the local time as it is. Universal time is local time plus the zone's bias.
#include <cstdint>

namespace plat::ce {

struct SYSTEMTIME {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;     // 1..12
    uint16_t wDayOfWeek = 0; // 0 = Sunday
    uint16_t wDay = 0;
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
};

// A zone: biases in minutes (universal = local + bias + the standard or daylight bias). A transition
// date with year 0 means "day wDay (1..5, 5 = the last) of weekday wDayOfWeek in month wMonth at wHour";
// a daylight date with month 0: the zone has no daylight time.
struct TIME_ZONE_INFORMATION {
    int32_t Bias = 0;
    char16_t StandardName[32] = {};
    SYSTEMTIME StandardDate;
    int32_t StandardBias = 0;
    char16_t DaylightName[32] = {};
    SYSTEMTIME DaylightDate;
    int32_t DaylightBias = 0;
};

inline constexpr int TIME_ZONE_ID_UNKNOWN = 0;
inline constexpr int TIME_ZONE_ID_STANDARD = 1;
inline constexpr int TIME_ZONE_ID_DAYLIGHT = 2;
inline constexpr uint64_t kFileTimePerMinute = 600000000ULL; // 100-ns units

// File time: 100-ns units since 1 January 1601. False for dates outside 1601..30827 or invalid fields.
bool SystemTimeToFileTime(const SYSTEMTIME& st, uint64_t& ft);
bool FileTimeToSystemTime(uint64_t ft, SYSTEMTIME& st);

void GetLocalTime(SYSTEMTIME& st);
bool SetLocalTime(const SYSTEMTIME& st);
// Universal time of the instrument.
void GetSystemTime(SYSTEMTIME& st);

// The zone in force and whether daylight time is in force now (TIME_ZONE_ID_*).
int GetTimeZoneInformation(TIME_ZONE_INFORMATION& tz);
bool SetTimeZoneInformation(const TIME_ZONE_INFORMATION& tz);

// Whether local time `st` lies in the zone's daylight time.
bool IsDaylightTime(const TIME_ZONE_INFORMATION& tz, const SYSTEMTIME& st);

// Seconds since 1970 of the instrument's universal time and of its local clock now: what a new trace is
// stamped with.
int64_t UniversalNowSeconds();
int64_t LocalNowSeconds();
// Whether the instrument's clock or zone was ever set (its file is there).
bool ClockWasSet();
// The instrument's local time of a universal instant (seconds since 1970), by the zone it keeps: how a
// stored stamp reads on the instrument.
SYSTEMTIME LocalTimeOf(int64_t unixSeconds);

} // namespace plat::ce
