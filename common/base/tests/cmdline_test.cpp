/*
 * Checks how a command line is split, how file times and Unix seconds are converted and formatted,
 * what the clock functions return, and which version strings the program carries. The token cases
 * run through Tokens, which drains one TCommandLine per line. The time tests choose a zone before
 * formatting local time, and one stops the clock to get exact values. The version test compares
 * against strings set by the build, so the two must change together.
 */
#include "common/base/cmdline.h"

#include "platform/core/clock.h"
#include "platform/core/tests/fixed_clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Copies each token into a string, because the tokens point into cl's own text and cl ends with
// this function.
std::vector<std::string> Tokens(const char* line) {
    TCommandLine cl(line);
    std::vector<std::string> out;
    while (const char* t = cl.NextToken())
        out.emplace_back(t);
    EXPECT_EQ(cl.NextToken(), nullptr); // stays exhausted
    return out;
}

// Only a space separates tokens, quotes stay in the token, and a quote groups words only where it
// starts one. In the line ""x y the x is swallowed as the character after the closing quote, so y
// comes next.
TEST(CommandLine, Tokens) {
    using V = std::vector<std::string>;
    struct Case {
        const char* line;
        V tokens;
    } cases[] = {
        {"C:\\lumetra\\lumetra_T.exe   -n  \"D:\\my traces\\a.sor\"   b.sor",
         V{"C:\\lumetra\\lumetra_T.exe", "-n", "\"D:\\my traces\\a.sor\"", "b.sor"}},
        {"prog \"open quote runs on", V{"prog", "\"open quote runs on"}},
        {"x \"a b\"c d", V{"x", "\"a b\"", "d"}}, // the character after a closing quote is consumed
        {"x \"a b\" d", V{"x", "\"a b\"", "d"}},
        {"     ", V{}},
        {"", V{}},
        {nullptr, V{}},
        {"  lead trail  ", V{"lead", "trail"}},
        {"tab\tis\tnot a separator", V{"tab\tis\tnot", "a", "separator"}},
        {"\"\"", V{"\"\""}},
        {"\"\"x y", V{"\"\"", "y"}},
        {"a\"b c\"", V{"a\"b", "c\""}}, // a quote inside a token is an ordinary character
    };
    for (const auto& c : cases)
        EXPECT_EQ(Tokens(c.line), c.tokens) << (c.line ? c.line : "(null)");
}

TEST(CommandLine, TokensPointIntoItsOwnCopy) {
    std::string line = "a bc";
    TCommandLine cl(line.c_str());
    char* first = cl.NextToken();
    line = "zz zz"; // the caller's text may change afterwards
    EXPECT_STREQ(first, "a");
    EXPECT_STREQ(cl.NextToken(), "bc");
    // With no leading blank, the first token starts exactly where the object's copy starts.
    EXPECT_EQ(first, cl.text);
}

// Sets TZ for one test and stops the clock; both are put back afterwards.
class Clock : public FixedClockTest {
protected:
    void SetZone(const char* tz) { clock.SetZone(tz); }
};

// File times count 100 ns steps, so 10000000 make a second, and the large constant is the count at
// the start of 1970. 19999999 steps before it are -1.9999999 s, where rounding down would give -2.
TEST_F(Clock, FileTimeToUnixSeconds) {
    EXPECT_EQ(FileTimeToUnixSeconds(116444736000000000LL), 0);
    EXPECT_EQ(FileTimeToUnixSeconds(116444736000000000LL + 10000000), 1);
    EXPECT_EQ(FileTimeToUnixSeconds(116444736000000000LL + 19999999), 1);
    EXPECT_EQ(FileTimeToUnixSeconds(116444736000000000LL - 19999999), -1); // truncated toward zero
    EXPECT_EQ(FileTimeToUnixSeconds(116444736000000000LL + 17970472630000000LL), 1797047263);
}

TEST_F(Clock, FormatTimeStampInLocalTime) {
    // A POSIX zone string gives what is added to local time to reach UTC, so -3 means three hours
    // ahead and second 0 reads 03:00:00.
    SetZone("<+03>-3");
    EXPECT_EQ(std::string(FormatTimeStamp(0).text), "01.01.1970   03:00:00");
    EXPECT_EQ(std::string(FormatTimeStamp(1797047263).text), "12.12.2026   06:47:43");
    SetZone("UTC0");
    EXPECT_EQ(std::string(FormatTimeStamp(0).text), "01.01.1970   00:00:00");
    EXPECT_EQ(std::string(FormatTimeStamp(-1).text), "31.12.1969   23:59:59");
    EXPECT_EQ(std::string(FormatTimeStamp(INT32_MAX).text), "19.01.2038   03:14:07");
}

TEST_F(Clock, NowUnderAFixedClock) {
    SetZone("<-05>5");
    clock.Stop(1'797'047'263'999);
    // The 999 ms are dropped, not rounded up to the next second.
    EXPECT_EQ(UtcNowSeconds(), 1797047263);
    EXPECT_EQ(LocalNowSeconds(), 1797047263 - 5 * 3600); // local wall clock counted as universal time
    // The tick count keeps the low 32 bits of the milliseconds, here 1750934271, so it wraps about
    // every 49.7 days.
    EXPECT_EQ(GetTickCountMs(), static_cast<uint32_t>(1'797'047'263'999));
}

TEST_F(Clock, NowFollowsTheRealClock) {
    // Readings of std::time on both sides of the call allow for a second passing during the test.
    const int64_t before = std::time(nullptr);
    const int32_t now = UtcNowSeconds();
    EXPECT_GE(now, before);
    EXPECT_LE(now, std::time(nullptr));
}

std::string SelfPath() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink does not terminate its text, so the length it returns sets the end of the string.
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// This program's version strings come from lumetra_version() in its CMakeLists.txt.
TEST(ProjectRCVersion, ReadsTheStringsCompiledIn) {
    TProjectRCVersion v(nullptr);
    EXPECT_EQ(std::string(v.fileName), SelfPath());
    ASSERT_NE(v.translation, nullptr);
    // The high half 0x0419 is language 1049 and the low half 0x04E3 is code page 1251.
    EXPECT_EQ(*v.translation, 0x041904E3u); // language x 65536 + code page

    const char* text = nullptr;
    ASSERT_TRUE(v.GetFileVersion(&text));
    EXPECT_STREQ(text, LUMETRA_VERSION_TEXT); // the project version
    ASSERT_TRUE(v.GetLegalCopyright(&text));
    EXPECT_STREQ(text, "(c) Lumetra \"test\" build");
    ASSERT_TRUE(v.GetWebSite(&text));
    EXPECT_STREQ(text, "https://lumetra.example/");
    ASSERT_TRUE(v.GetComments(&text));
    EXPECT_STREQ(text, "C:\\path;with;semicolons");
    // A marker value, to show that a getter that fails leaves the caller's pointer alone.
    text = "unchanged";
    EXPECT_FALSE(v.GetEMail(&text)); // not given: no such value
    EXPECT_STREQ(text, "unchanged");
}

} // namespace
