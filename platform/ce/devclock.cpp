/*
 * Keeps a settable local clock and time zone on top of the system's clock without changing that
 * clock. Local time is NowUnixMs plus a stored offset, and universal time now is local time plus
 * the zone's bias. Both settings live in one small text file under the device root. Code that
 * reads the time locks the shared Clock, reloads it from the file and computes; a setter reloads,
 * changes its own part and replaces the file whole, so the other part is kept.
 */
#include "platform/ce/devclock.h"

#include "platform/ce/device.h"
#include "platform/core/clock.h"
#include "platform/core/cp1251.h"
#include "platform/core/durable.h"
#include "platform/core/write_all.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat::ce {
namespace {

// The clock file holds a few short lines.
constexpr size_t kMaxClockFileBytes = 4096;

// 100-ns units from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochFileTime = 116444736000000000LL;

// Days since 1970-01-01. The year is counted from March, so a leap day comes last, and in eras of
// 400 years, which have 146097 days. For 1970-01-01 the year becomes 1969: era 4, year 369 of it,
// day 306, so 584388 + 135080 - 719468 = 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // March counts as month 0 and February as 11. The fraction gives the days before the month:
    // April, month 1, gives (153 + 2) / 5 = 31, the length of March.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil. Day 0 becomes 719468: era 4, day 135080 of it, year 369, day 306,
// March-based month 10, hence 1 January 1970.
void CivilFromDays(int64_t z, int& y, unsigned& m, unsigned& d) {
    z += 719468;
    // Subtracting 146096 first makes the division round down for negative days as well.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, so they add one.
    y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

// The month must be 1 to 12, as it indexes the table.
unsigned DaysInMonth(int y, unsigned m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

// Milliseconds since 1970 of a calendar time, taken as it stands.
bool ToMs(const SYSTEMTIME& st, int64_t& ms) {
    // The month is tested before the day, because DaysInMonth relies on it. Years before 1601 are
    // refused, as a file time counts from there and would go negative. The weekday is not looked
    // at.
    if (st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 || st.wDay > DaysInMonth(st.wYear, st.wMonth) ||
        st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 || st.wMilliseconds > 999 || st.wYear < 1601)
        return false;
    ms = ((DaysFromCivil(st.wYear, st.wMonth, st.wDay) * 24 + st.wHour) * 60 + st.wMinute) * 60000LL +
         st.wSecond * 1000LL + st.wMilliseconds;
    return true;
}

SYSTEMTIME FromMs(int64_t ms) {
    int64_t days = ms / 86400000;
    int64_t rest = ms % 86400000;
    // Division rounds towards zero, so a time before 1970 is moved to the day below: -1 ms becomes
    // day -1 with 86399999 ms, the last millisecond of 1969.
    if (rest < 0)
        rest += 86400000, --days;
    int y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    SYSTEMTIME st;
    st.wYear = static_cast<uint16_t>(y);
    st.wMonth = static_cast<uint16_t>(m);
    st.wDay = static_cast<uint16_t>(d);
    // Sunday is 0. Adding 11, that is 7 + 4, keeps the sum positive for negative days: day -1
    // gives 10 % 7 = 3, a Wednesday.
    st.wDayOfWeek = static_cast<uint16_t>(((days % 7) + 11) % 7); // 1970-01-01 was a Thursday
    st.wHour = static_cast<uint16_t>(rest / 3600000);
    st.wMinute = static_cast<uint16_t>(rest / 60000 % 60);
    st.wSecond = static_cast<uint16_t>(rest / 1000 % 60);
    st.wMilliseconds = static_cast<uint16_t>(rest % 1000);
    return st;
}

// The local instant of a transition in year `y` (milliseconds since 1970 of local time).
int64_t Transition(const SYSTEMTIME& t, int y) {
    unsigned day = t.wDay;
    // Year 0 marks a rule that recurs: wDay then says which occurrence of the weekday in the month
    // is meant, not a day of the month. Otherwise the day is used as it stands, in year `y`.
    if (t.wYear == 0) {
        const int64_t first = DaysFromCivil(y, t.wMonth, 1);
        const unsigned firstDow = static_cast<unsigned>(((first % 7) + 11) % 7);
        // For the fifth Sunday of March 2021, whose first day is a Monday, this gives 1 + 6 + 28 =
        // 35; the loop steps back to 28, the last Sunday.
        day = 1 + (t.wDayOfWeek + 7 - firstDow) % 7 + 7 * (std::max<unsigned>(t.wDay, 1) - 1);
        while (day > DaysInMonth(y, t.wMonth))
            day -= 7;
    }
    return ((DaysFromCivil(y, t.wMonth, day) * 24 + t.wHour) * 60 + t.wMinute) * 60000LL;
}

// The mutex keeps threads of this process apart; other programs share the settings only through
// the file. offsetMs is local time minus NowUnixMs.
struct Clock {
    std::mutex mutex;
    int64_t offsetMs = 0;
    TIME_ZONE_INFORMATION zone;
};

Clock& TheClock() {
    static Clock c;
    return c;
}

std::string ClockFile() {
    return DeviceRoot() + "/.clock";
}

// ParseDate reads the fields in this same order, weekday before day, so the two must change
// together. Eight numbers of up to five digits with their commas fit the buffer.
std::string DateText(const SYSTEMTIME& d) {
    char b[96];
    std::snprintf(b, sizeof b, "%u,%u,%u,%u,%u,%u,%u,%u", d.wYear, d.wMonth, d.wDayOfWeek, d.wDay, d.wHour,
                  d.wMinute, d.wSecond, d.wMilliseconds);
    return b;
}

SYSTEMTIME ParseDate(const std::string& s) {
    SYSTEMTIME d;
    unsigned v[8] = {};
    // Fewer than eight numbers, as in a missing entry, leave the date at its default.
    if (std::sscanf(s.c_str(), "%u,%u,%u,%u,%u,%u,%u,%u", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                    &v[7]) == 8) {
        uint16_t* f[] = {&d.wYear, &d.wMonth, &d.wDayOfWeek, &d.wDay, &d.wHour, &d.wMinute, &d.wSecond,
                         &d.wMilliseconds};
        // Checked before narrowing, since 65537 would otherwise wrap to 1.
        for (int i = 0; i < 8; ++i)
            *f[i] = static_cast<uint16_t>(v[i] > 65535 ? 0 : v[i]);
        // A month above 12 would index past the table in DaysInMonth, so the whole date is
        // dropped. Month 0 stays: it means the zone has no such change.
        if (d.wMonth > 12 || d.wDayOfWeek > 6)
            d = {};
    }
    return d;
}

// The name passes through code page 1251, so only its characters survive. At most 31 units are
// copied, and the last one stays zero.
void SetName(char16_t (&dst)[32], const std::string& utf8) {
    std::memset(dst, 0, sizeof dst);
    const std::u16string w = Cp1251ToUtf16(Utf8ToCp1251(utf8));
    std::memcpy(dst, w.data(), std::min<size_t>(w.size(), 31) * sizeof(char16_t));
}

// Stops at 32 units, so a name without a closing zero is not read past its end.
std::string NameText(const char16_t (&src)[32]) {
    size_t n = 0;
    while (n < 32 && src[n])
        ++n;
    return Cp1251ToUtf8(Utf16ToCp1251(std::u16string(src, n)));
}

// Reads the file of the device root in use (each time: another program may have set the clock); a missing or broken file gives local = universal time, UTC.
void Load(Clock& c) {
    // The defaults go in first, so whatever fails below leaves them standing.
    c.offsetMs = 0;
    c.zone = {};
    SetName(c.zone.StandardName, "Coordinated Universal Time");
    SetName(c.zone.DaylightName, "Coordinated Universal Time");
    // Read on every look at the clock: only a small regular file is read, whatever stands under the name.
    std::string text;
    // Without O_NONBLOCK, opening a pipe under this name would wait for a writer while the clock's
    // mutex is held. The checks then use the open descriptor, so they concern the very file that
    // is read.
    const int fd = ::open(ClockFile().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMaxClockFileBytes) {
        char buf[kMaxClockFileBytes];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) text.assign(buf, static_cast<size_t>(n));
    }
    if (fd >= 0) ::close(fd);
    std::istringstream in(text);
    std::map<std::string, std::string> v;
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            v[line.substr(0, eq)] = line.substr(eq + 1);
    }
    auto number = [&](const char* key, int64_t fallback, int64_t limit) {
        auto it = v.find(key);
        if (it == v.end())
            return fallback;
        char* end = nullptr;
        const long long n = std::strtoll(it->second.c_str(), &end, 10);
        // The whole value must be a number within the limit: "90x" gives the fallback, and so does
        // one too long for strtoll, which returns an extreme value beyond the limit.
        return end && !*end && n >= -limit && n <= limit ? static_cast<int64_t>(n) : fallback;
    };
    // About 400 years either way, which leaves the later sums in milliseconds far from overflow.
    // The biases may reach one day, 1440 minutes.
    c.offsetMs = number("offset_ms", 0, 400LL * 366 * 86400000);
    c.zone.Bias = static_cast<int32_t>(number("bias", 0, 24 * 60));
    c.zone.StandardBias = static_cast<int32_t>(number("std_bias", 0, 24 * 60));
    c.zone.DaylightBias = static_cast<int32_t>(number("dlt_bias", 0, 24 * 60));
    if (v.count("std_name"))
        SetName(c.zone.StandardName, v["std_name"]);
    if (v.count("dlt_name"))
        SetName(c.zone.DaylightName, v["dlt_name"]);
    c.zone.StandardDate = ParseDate(v["std_date"]);
    c.zone.DaylightDate = ParseDate(v["dlt_date"]);
}

bool Save(const Clock& c) {
    const std::string path = ClockFile();
    // The process number keeps two programs that save at once from sharing a working file.
    const std::string tmp = path + ".tmp" + std::to_string(getpid());
    {
        std::ostringstream out;
        out << "offset_ms=" << c.offsetMs << "\n"
            << "bias=" << c.zone.Bias << "\n"
            << "std_name=" << NameText(c.zone.StandardName) << "\n"
            << "std_bias=" << c.zone.StandardBias << "\n"
            << "std_date=" << DateText(c.zone.StandardDate) << "\n"
            << "dlt_name=" << NameText(c.zone.DaylightName) << "\n"
            << "dlt_bias=" << c.zone.DaylightBias << "\n"
            << "dlt_date=" << DateText(c.zone.DaylightDate) << "\n";
        // Made afresh: whatever stood under the working name (a link leading anywhere) is not written through.
        unlink(tmp.c_str());
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) return false;
        const std::string text = out.str();
        const bool written = plat::WriteAll(fd, text.data(), text.size()) == 0 && plat::SyncFile(fd, tmp) == 0;
        // The close comes first in the test, so the descriptor is released even after a failed
        // write; a failing close counts as a failed save.
        if (::close(fd) != 0 || !written) {
            unlink(tmp.c_str());
            return false;
        }
    }
    // A rename lives in the folder: synced with it, the new file survives a power cut.
    if (const int err = plat::RenameSynced(tmp, path); err != 0) {
        if (::access(tmp.c_str(), F_OK) == 0) // a rename that failed; after one, the folder did
            unlink(tmp.c_str());
        return false;
    }
    return true;
}

int64_t LocalMs(const Clock& c) {
    return NowUnixMs() + c.offsetMs;
}

// Minutes universal time lies ahead of local time `local` in the zone.
int32_t BiasAt(const TIME_ZONE_INFORMATION& zone, const SYSTEMTIME& local) {
    return zone.Bias + (IsDaylightTime(zone, local) ? zone.DaylightBias : zone.StandardBias);
}

} // namespace

bool SystemTimeToFileTime(const SYSTEMTIME& st, uint64_t& ft) {
    int64_t ms = 0;
    if (!ToMs(st, ms))
        return false;
    // One millisecond is 10000 units of 100 ns.
    ft = static_cast<uint64_t>(ms * 10000 + kUnixEpochFileTime);
    return true;
}

bool FileTimeToSystemTime(uint64_t ft, SYSTEMTIME& st) {
    // A value with the top bit set does not fit the signed arithmetic below.
    if (ft > 0x7FFFFFFFFFFFFFFFULL)
        return false;
    st = FromMs((static_cast<int64_t>(ft) - kUnixEpochFileTime) / 10000);
    return true;
}

bool IsDaylightTime(const TIME_ZONE_INFORMATION& tz, const SYSTEMTIME& st) {
    // Month 0 in either date means the zone has no daylight time.
    if (tz.DaylightDate.wMonth == 0 || tz.StandardDate.wMonth == 0)
        return false;
    int64_t t = 0;
    if (!ToMs(st, t))
        return false;
    const int64_t begin = Transition(tz.DaylightDate, st.wYear);
    const int64_t end = Transition(tz.StandardDate, st.wYear);
    // Where daylight time starts late in the year and ends early in the next, begin lies after
    // end. With October and March, a January time is before end and so counts as daylight.
    return begin < end ? t >= begin && t < end : t >= begin || t < end;
}

void GetLocalTime(SYSTEMTIME& st) {
    std::lock_guard<std::mutex> lock(TheClock().mutex);
    Load(TheClock());
    st = FromMs(LocalMs(TheClock()));
}

bool SetLocalTime(const SYSTEMTIME& st) {
    int64_t ms = 0;
    if (!ToMs(st, ms))
        return false;
    std::lock_guard<std::mutex> lock(TheClock().mutex);
    Clock& c = TheClock();
    // Loaded first because Save writes the zone too; without this a stale zone would replace the
    // one in the file.
    Load(c);
    // With the system's clock at 10:00 and 12:30 asked for, the offset becomes 9000000 ms.
    c.offsetMs = ms - NowUnixMs();
    return Save(c);
}

void GetSystemTime(SYSTEMTIME& st) {
    std::lock_guard<std::mutex> lock(TheClock().mutex);
    Clock& c = TheClock();
    Load(c);
    // With a total bias of -180 minutes, local 15:00 gives 12:00.
    st = FromMs(LocalMs(c) + BiasAt(c.zone, FromMs(LocalMs(c))) * 60000LL);
}

int64_t UniversalNowSeconds() {
    std::lock_guard<std::mutex> lock(TheClock().mutex);
    Clock& c = TheClock();
    Load(c);
    // Taken once, so the bias is looked up for the same moment it is added to.
    const int64_t local = LocalMs(c);
    return (local + BiasAt(c.zone, FromMs(local)) * 60000LL) / 1000;
}

int64_t LocalNowSeconds() {
    std::lock_guard<std::mutex> lock(TheClock().mutex);
    Load(TheClock());
    return LocalMs(TheClock()) / 1000;
}

// Only the file's existence counts, and saving a time zone creates it just as setting the time
// does.
bool ClockWasSet() {
    return ::access(ClockFile().c_str(), F_OK) == 0;
}

SYSTEMTIME LocalTimeOf(int64_t unixSeconds) {
    std::lock_guard<std::mutex> lock(TheClock().mutex);
    Clock& c = TheClock();
    Load(c);
    // Standard time first; an instant that then falls in daylight time reads by the daylight bias.
    const int64_t ms = unixSeconds * 1000;
    // The stored offset takes no part here, only the zone. With Bias -60 and DaylightBias -60,
    // 12:00 universal time in July reads 13:00 by standard time and, if that is daylight time,
    // 14:00.
    const int64_t standard = ms - (c.zone.Bias + c.zone.StandardBias) * 60000LL;
    if (c.zone.DaylightDate.wMonth != 0 && IsDaylightTime(c.zone, FromMs(standard)))
        return FromMs(ms - (c.zone.Bias + c.zone.DaylightBias) * 60000LL);
    return FromMs(standard);
}

int GetTimeZoneInformation(TIME_ZONE_INFORMATION& tz) {
    std::lock_guard<std::mutex> lock(TheClock().mutex);
    Clock& c = TheClock();
    Load(c);
    tz = c.zone;
    // The zone is filled in even when it has no daylight rule and the answer is unknown.
    if (c.zone.DaylightDate.wMonth == 0)
        return TIME_ZONE_ID_UNKNOWN;
    return IsDaylightTime(c.zone, FromMs(LocalMs(c))) ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

bool SetTimeZoneInformation(const TIME_ZONE_INFORMATION& tz) {
    std::lock_guard<std::mutex> lock(TheClock().mutex);
    Clock& c = TheClock();
    // Loaded first to keep the offset. As that stays the same, a new zone leaves local time alone
    // and shifts universal time instead.
    Load(c);
    c.zone = tz;
    // The caller's names may fill all 32 units, so the last one is made the closing zero.
    c.zone.StandardName[31] = 0;
    c.zone.DaylightName[31] = 0;
    return Save(c);
}

} // namespace plat::ce
