// Lumetra as a user meets it, sixth round: the suite's one instantiation, at both screen sizes. The
// tests themselves live in the user_sixth_round_*_test.cpp files.
#include "handheld/app/tests/user_sixth_round_fixture.h"

namespace apptest {

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(UserSixthRound);
INSTANTIATE_TEST_SUITE_P(Screens, UserSixthRound, ::testing::Values(640, 800));

} // namespace apptest
