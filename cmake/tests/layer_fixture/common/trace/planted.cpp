// Planted: the trace library reaching up into the analysis.
#include "analysis/events/editing.h"
#include "common/trace/sordata.h"
