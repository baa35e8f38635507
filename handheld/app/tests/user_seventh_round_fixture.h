#pragma once
// Lumetra as a user meets it, seventh round, at both screen sizes: the earlier rounds' ground under a suite
// name of its own, instantiated once (user_seventh_round_test.cpp).
#include "handheld/app/tests/user_sixth_round_fixture.h"

namespace apptest {

class UserSeventhRound : public UserSixthRound {};

} // namespace apptest
