// Runs the selected tests; where the test runner says how many tests the run holds
// (LUMETRA_TESTS_EXPECTED), a run that ran another number fails: a filter that selects fewer tests than
// its group was made of would otherwise pass with those tests never run.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace lumetra_testing {

inline int RunTestsChecked() {
    std::string expected;
    if (const char* e = std::getenv("LUMETRA_TESTS_EXPECTED")) {
        expected = e;
        // Test programs the tests start must not inherit this run's count.
        unsetenv("LUMETRA_TESTS_EXPECTED");
    }
    const int status = RUN_ALL_TESTS();
    if (expected.empty())
        return status;
    char* end = nullptr;
    errno = 0;
    const long want = std::strtol(expected.c_str(), &end, 10);
    if (errno != 0 || end == expected.c_str() || *end != '\0' || want < 0) {
        std::fprintf(stderr, "LUMETRA_TESTS_EXPECTED=%s is not a count of tests\n", expected.c_str());
        return 1;
    }
    const int ran = ::testing::UnitTest::GetInstance()->test_to_run_count();
    if (ran != want) {
        std::fprintf(stderr, "This run holds %ld tests but %d ran: its filter no longer selects them all\n",
                     want, ran);
        return 1;
    }
    return status;
}

}  // namespace lumetra_testing
