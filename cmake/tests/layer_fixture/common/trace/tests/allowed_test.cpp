// Tests may reach anything.
#include "desktop/app/main.h"
