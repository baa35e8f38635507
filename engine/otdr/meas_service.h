#pragma once
// The engine's measurement parameter service: every user-facing parameter as a list of texts with a
// current choice, built from the model's parameter table and the unit description, kept consistent,
// written back into the table and committed into the files the measurement module reads. Distances are
// shown in the host's length unit.
#include "common/base/tstring.h"
#include "common/instrument/array_params.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TDistanceUnit;
class TOtdrDevice;
class TParametersMF;
class TSorData;
class TUnitOTDR;

// One list parameter: items kept as "/a/b/c", the current choice and its text (which may differ from
// every item: window limits and derived averaging values).
class TParamList {
public:
    TString list;
    int32_t count = 0;
    int32_t index = -1;
    TString current;
    int32_t kind = 0;
    int32_t enabled = 1;

    explicit TParamList(int32_t listKind = 0) : kind(listKind) {}

    void Clear(); // no items, nothing selected, empty current text
    void Add(const char* item);
    TString GetItem(int i) const;
    void Select(int i);
    int SelectText(const char* text);
    // Kind 2: numbers; kind 3: the text is seconds, the items mm:ss; kind 6: both mm:ss. 1 exact, 2
    // nearest.
    int SelectNearest(const char* text, int nearestKind);
    void SetItem(int i, const char* text);

private:
    std::vector<std::string> Items() const;
    void SetItems(const std::vector<std::string>& items);
};

struct TParamValue {
    double value = 0;
    double step = 0.1;
    double upper = 999.0;
    double lower = 0.0;
};

class TMeasParams {
public:
    static constexpr int kFastTrace = 880;
    static constexpr int kNoLaser = 879;
    static constexpr int kNotOffered = 878;
    static constexpr const char* kUnknown = "Unknown parameter";

    TParamList range{0};
    TParamList start{1};
    TParamList end{2};
    TParamList resolution{3};
    TParamList pulse{0};
    TParamList laser{-1};
    TParamList fastTime{0};
    TParamList avrCount{1};
    TParamList avrTime{2};
    TParamList points{0};
    TParamValue backscatter;
    TParamValue groupIndex;
    uint8_t timeMode = 0;
    uint8_t wlFlag = 0;
    uint8_t unfiltered = 0;
    uint8_t lowPower = 0;
    uint8_t manualPoints = 0;
    std::unique_ptr<TArrayParameters> table;
    TOtdrDevice* device; // borrowed
    std::vector<int> candidates; // cycles the resolution list offers and Auto picks from (at most three)
    std::vector<int> listed;     // the cycle of each resolution item after AUTO: one for each spacing
    int32_t firstPulse = 0;      // the table's row of the pulse list's first item

    // `units`: the host's length unit (kilometres when null).
    TMeasParams(TOtdrDevice* device, TDistanceUnit* units);
    ~TMeasParams();
    TMeasParams(const TMeasParams&) = delete;
    TMeasParams& operator=(const TMeasParams&) = delete;

    // The text of a parameter and, through `second`, its second result (-1 where there is none).
    TString GetParam(int code, int* second);
    void SetParam(int value, int code);

    void Refresh();
    void ReloadTable(bool reload);
    // 0 when the measurement parameter file was written, else the save code (and nothing else done).
    int Commit(int mode);
    int ApplyTrace(const TSorData& trace);
    TString GetLaserText(int code, int i) const;
    void LoadDefaultSettings();
    int LoadSettingsFile(const char* path);

    // Steps of the service, reachable for the engine's other parts.
    void BuildWindowLists(int which);
    void BuildResolutionList();
    void ApplyResolution();
    void AutoSelectCycle();
    void BuildPulseList();
    // Whether the identified board fires `pulse`: one shorter than its pulse step leaves no light, and the
    // board module refuses it at the run. Any pulse before the board is identified.
    bool BoardFires(const TPulseEntry& pulse) const;
    void UpdateAveraging();
    void UpdatePoints();
    void BuildFastTimeList();
    void ReadFilterFlags();
    void WriteFilterFlags();
    void ApplyLaser();
    void ApplyGroupIndex();
    void ApplyDistance(int kind);
    void ApplyAveraging(int kind);

    // Seconds of one averaging pass of the current choice (the parameter record's time estimate).
    static double CycleTimeFactor(const TArrayParameters& table);

private:
    TUnitOTDR& Unit() const;
    // Module service with a record of the current choice; true when the module answered.
    bool AskModule(int32_t code, int32_t& value);
    bool FlagOn(const char* key, bool loose) const;
    void SelectByIndex(TParamList& list, int value);

    double ToHost(double km) const;
    double ToKm(double x) const;
    double ToSmall(double km) const;
    TString DistanceText(double km) const;
    TString ShortText(double x) const;

    TDistanceUnit* units_;
    std::unique_ptr<TDistanceUnit> ownUnits_;
    TString buffer_;
};

// "%.*f" of a value.
TString FormatFixed(double value, int decimals);
// Km of a trace time (100 ps units) measured from the user offset.
double TraceTimeToKm(const TSorData& trace, double time);
