// Lumetra as a user meets it, ninth round: the suite's one instantiation, at both screen sizes. The tests
// themselves live in the user_ninth_round_*_test.cpp files.
#include "handheld/app/tests/user_ninth_round_fixture.h"

namespace apptest {

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(UserNinthRound);
INSTANTIATE_TEST_SUITE_P(Screens, UserNinthRound, ::testing::Values(640, 800));

} // namespace apptest
