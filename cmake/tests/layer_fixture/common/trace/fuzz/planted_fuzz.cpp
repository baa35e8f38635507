// Planted: a fuzz target of the trace library reaching up into the desktop.
#include "common/trace/sordata.h"
#include "desktop/shell/preferences.h"
