// Lumetra as a user meets it, third round.
#include "handheld/app/tests/user_third_round_fixture.h"
