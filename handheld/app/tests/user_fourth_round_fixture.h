#pragma once
// Lumetra as a user meets it, fourth round, at both screen sizes: the earlier rounds' ground under a suite
// name of its own, instantiated once (user_fourth_round_test.cpp).
#include "handheld/app/tests/user_second_round_fixture.h"

namespace apptest {

class UserFourthRound : public UserSecondRound {};

} // namespace apptest
