#pragma once
// The trace view as a measurement run reaches it. The run sits below the view (the view shows the run's
// progress and asks the session whether it runs), so it calls the view through this base, which the view
// implements. Every call comes on the GUI thread (the run synchronises each).
#include <cstdint>
#include <string>

class CMessageTarget;
class CTraceItem;
class QWidget;

class CMeasView {
public:
    virtual ~CMeasView() = default;

    uint8_t m_bFirstTrace = 0; // the measurement's first trace of a slot arrived

    // Where the run's window messages go.
    virtual CMessageTarget* MeasTarget() = 0;
    // The parent of the run's questions and notices.
    virtual QWidget* MeasWindow() = 0;
    // The visible distance window, in 0.0001 km.
    virtual int32_t GetViewStartX() = 0;
    virtual int32_t GetViewEndX() = 0;
    // Keeps the zoom window before a measurement; fits the window to the traces; restores the zoom.
    virtual void SaveZoom() = 0;
    virtual void ZoomToFit(bool keepMarkers) = 0;
    virtual void RestoreZoom() = 0;
    // Takes the copy of a measured trace (owned from here on).
    virtual void AddToMeasBuffer(CTraceItem* item) = 0;
    // The buffer's copy of the run's trace saved to `file` (null when the buffer no longer holds it).
    virtual CTraceItem* MeasBufferCopy(const std::u16string& file, int group) {
        (void)file;
        (void)group;
        return nullptr;
    }
    // A trace of the list has changed its name.
    virtual void TraceNamesChanged() {}
};
