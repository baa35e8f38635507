#pragma once
// What the trace dialogs need of the trace window that owns them: its traces, its display and the
// refreshes that follow a change of the trace. The trace window implements it; tests use a small fake.
class QWidget;
class TLenUnit;
class TRef;
class TRefBox;

class TTraceDialogOwner {
public:
    virtual ~TTraceDialogOwner() = default;

    // The window the dialogs are shown over.
    virtual QWidget* OwnerWindow() = 0;
    // The window's current trace and its first trace; null in a window without traces.
    virtual TRef* CurrentTrace() = 0;
    virtual TRef* FirstTrace() = 0;
    virtual TRefBox* Display() = 0;
    virtual TLenUnit& LengthUnit() = 0;
    // The traces' data changed: ranges, events and read-outs are recomputed (the view reset on request).
    virtual void RefreshTraces(bool resetView) = 0;
    // The window refreshes itself as on activation, with its marker read-outs.
    virtual void Reactivate() = 0;
    // The window's trace has unsaved changes.
    virtual void SetTraceModified() = 0;
};
