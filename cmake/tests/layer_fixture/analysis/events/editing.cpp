// Reaching down is fine.
#include "common/trace/sordata.h"
