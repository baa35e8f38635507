#pragma once
// Lumetra as a user meets it, third round, at both screen sizes: the second round's ground under a suite
// name of its own, instantiated once (user_third_round_test.cpp).
#include "handheld/app/tests/user_second_round_fixture.h"

namespace apptest {

class UserThirdRound : public UserSecondRound {};

} // namespace apptest
