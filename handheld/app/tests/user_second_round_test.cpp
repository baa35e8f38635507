// Lumetra as a user meets it, second round: the suite's one instantiation, at both screen sizes. The
// tests themselves live in the user_second_round_*_test.cpp files.
#include "handheld/app/tests/user_second_round_fixture.h"

namespace apptest {

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(UserSecondRound);
INSTANTIATE_TEST_SUITE_P(Screens, UserSecondRound, ::testing::Values(640, 800));

} // namespace apptest
