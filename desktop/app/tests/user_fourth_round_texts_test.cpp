// lumetra_T as a user meets it, fourth round.
#include "desktop/app/tests/user_fourth_round_fixture.h"
