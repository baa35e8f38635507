#pragma once
// Lumetra as a user meets it, fifth round, at both screen sizes: the earlier rounds' ground under a suite
// name of its own, instantiated once (user_fifth_round_test.cpp).
#include "handheld/app/tests/user_fourth_round_fixture.h"

namespace apptest {

class UserFifthRound : public UserFourthRound {};

} // namespace apptest
