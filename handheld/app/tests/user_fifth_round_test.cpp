// Lumetra as a user meets it, fifth round: the suite's one instantiation, at both screen sizes. The
// tests themselves live in the user_fifth_round_*_test.cpp files.
#include "handheld/app/tests/user_fifth_round_fixture.h"

namespace apptest {

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(UserFifthRound);
INSTANTIATE_TEST_SUITE_P(Screens, UserFifthRound, ::testing::Values(640, 800));

} // namespace apptest
