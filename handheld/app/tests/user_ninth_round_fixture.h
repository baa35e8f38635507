#pragma once
// Lumetra as a user meets it, ninth round, at both screen sizes: the earlier rounds' ground under a suite
// name of its own, instantiated once (user_ninth_round_test.cpp).
#include "handheld/app/tests/user_seventh_round_fixture.h"

namespace apptest {

class UserNinthRound : public UserSeventhRound {};

} // namespace apptest
