// Lumetra as a user meets it, fourth round: the suite's one instantiation, at both screen sizes. The
// tests themselves live in the user_fourth_round_*_test.cpp files.
#include "handheld/app/tests/user_fourth_round_fixture.h"

namespace apptest {

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(UserFourthRound);
INSTANTIATE_TEST_SUITE_P(Screens, UserFourthRound, ::testing::Values(640, 800));

} // namespace apptest
