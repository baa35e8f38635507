/*
 * Thins the key-event table from the front through DeleteEvent, keeping the first event.
 */
#include "analysis/events/fibreend.h"

#include "analysis/events/editing.h"
#include "analysis/events/measure.h"
#include "common/trace/sordata.h"

int FibreEndOnly(TSorData* trace) {
    if (!trace)
        return 1;
    TSorBlockKeyEvents& table = *trace->keyEvents;
    while (table.events.count > 2) {
        // DeleteEvent leaves end-type events in place, so without this break the loop would never
        // finish.
        if (IsEndTypeEvent(table.events.items[1]))
            break;
        DeleteEvent(trace, 1, 1);
    }
    return 1;
}
