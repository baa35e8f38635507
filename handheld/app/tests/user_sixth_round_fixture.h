#pragma once
// Lumetra as a user meets it, sixth round, at both screen sizes: the earlier rounds' ground under a suite
// name of its own, instantiated once (user_sixth_round_test.cpp).
#include "handheld/app/tests/user_fifth_round_fixture.h"

namespace apptest {

class UserSixthRound : public UserFifthRound {};

} // namespace apptest
