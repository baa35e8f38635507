// Lumetra as a user meets it, seventh round: the suite's one instantiation, at both screen sizes. The
// tests themselves live in the user_seventh_round_*_test.cpp files.
#include "handheld/app/tests/user_seventh_round_fixture.h"

namespace apptest {

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(UserSeventhRound);
INSTANTIATE_TEST_SUITE_P(Screens, UserSeventhRound, ::testing::Values(640, 800));

} // namespace apptest
