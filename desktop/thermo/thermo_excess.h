#pragma once
// The excess check of a temperature trace: the key events cut the trace into sections; the hottest
// point of each section, away from the events' dead zones, is compared with the enabled thresholds.
#include <cstdint>
#include <string>
#include <vector>

class TSorData;

// One end of a section.
struct TEventInfo {
    int32_t index = 0;    // key event, from 0
    std::u16string name;  // its comment without surrounding blanks
    double distance = 0;  // km from the event to the section's maximum (>= 0 at the start, <= 0 at the end)
};

// A section whose maximum exceeds a threshold.
struct TTemperatureExcessInfo {
    TEventInfo start;
    TEventInfo end;
    double maxTemp = 0;      // degrees Celsius
    int32_t maxIndex = 0;    // point of the maximum
    double threshold = 0;    // the last threshold (in list order) below the maximum
};

class TTemperatureExcessCheck {
public:
    int32_t DeadZone = 0;   // points after every key event but event 1
    int32_t DeadZone1 = 0;  // points after key event 1
    std::vector<double> Thresholds;
    const TSorData* Trace = nullptr;

    // p lies within c .. c + w - 1 of some key event's point c (w by the event's dead zone).
    bool InDeadZone(int32_t p) const;
    // Largest temperature over the points strictly between first and last that lie in no dead zone;
    // the first of equal maxima; -100 and index 0 when there is none.
    void MaxInSection(int32_t first, int32_t last, double& maximum, int32_t& index) const;
    // One record per section from key event k - 1 to k, k = 2 .. N - 1, whose maximum exceeds a
    // threshold, in section order.
    std::vector<TTemperatureExcessInfo> FindExcesses() const;

    // The record with the highest maximum (the first of equal ones); records must not be empty.
    static const TTemperatureExcessInfo& Hottest(const std::vector<TTemperatureExcessInfo>& records);
    // The end of the record nearer to its maximum (the end on a tie).
    static const TEventInfo& Nearest(const TTemperatureExcessInfo& record);

    // Points a pulse of the trace spans (its first pulse width), at least 1; 0 without a trace.
    static int32_t PulsePoints(const TSorData* trace);
};
