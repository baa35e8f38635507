// Lumetra as a user meets it, third round: the suite's one instantiation, at both screen sizes. The
// tests themselves live in the user_third_round_*_test.cpp files.
#include "handheld/app/tests/user_third_round_fixture.h"

namespace apptest {

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(UserThirdRound);
INSTANTIATE_TEST_SUITE_P(Screens, UserThirdRound, ::testing::Values(640, 800));

} // namespace apptest
