// The event differences of a trace against its embedded reference. They re-measure events, so they
// live with the event editing rather than in the trace library that declares them.
#include "analysis/events/editing.h"
#include "analysis/numerics/saturate.h"
#include "common/trace/sordata.h"

#include <algorithm>

void TSorData::GetRefDiffEvents(TSorBlockKeyEvents* out) {
    const TEmbData1E* item = embData ? embData->FindItem(TString("SOR")) : nullptr;
    TSorData* E = item ? item->GetSorData() : nullptr;
    if (!E || !out || keyEvents->events.count == 0)
        return;
    if (E->keyEvents->events.count != keyEvents->events.count)
        CopyEventsFromTrace(E, this);
    out->Assign(*E->keyEvents);
    const int n = std::min(keyEvents->events.count, out->events.count);
    for (int i = 0; i < n; ++i) {
        const TSorBlockKeyEvents1E* ours = keyEvents->GetEvent(i);
        TSorBlockKeyEvents1E* diff = out->GetEvent(i);
        // Differences of the stored thousandths, exact (a round trip through dB loses a count now and then).
        diff->ACI = SaturateI16(static_cast<double>(diff->ACI) - ours->ACI);
        const double loss = static_cast<double>(diff->unclampedLoss) - ours->unclampedLoss;
        diff->unclampedLoss = SaturateI32(loss);
        diff->EL = SaturateI16(std::min(loss, 32767.0));
        diff->ER = 0;
    }
}
