#pragma once
// The trace information of the file dialogs: the program sets the runner of its information dialog,
// which this unit (below the dialogs) cannot name; the file dialogs show one trace with it, view-only.
#include <functional>

class CTraceItem;
class QWidget;

namespace hh {

using TTraceInfoRunner = std::function<int(int viewOnly, QWidget* parent, int count, CTraceItem** traces)>;
// Empty until the program sets it: then the information button does nothing.
TTraceInfoRunner& TraceInfoRunner();

} // namespace hh
