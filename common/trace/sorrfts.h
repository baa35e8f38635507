#pragma once
// Fibre monitoring: "RFTSParams" (alarm configuration: a default threshold set, alarm levels with one
// threshold set per key event, named numeric parameters) and "RFTSEvents" (the result of comparing a
// trace with its base trace). The per-event arrays run parallel to the key-event table.
#include "common/sor/sorblock.h"

#include <cstdint>

// Number of monitored quantities; slot 4 (index 3) lives in memory only and is never stored.
constexpr int RFTS_SLOTS = 5;
constexpr int RFTS_MEMORY_ONLY_SLOT = 3;

class TShortThreshold : public TSorBlock {
public:
    uint16_t Absolute = 0; // flag: the absolute threshold applies
    uint16_t AbsoluteThreshold = 0;
    uint16_t RelativeThreshold = 0;

    TShortThreshold() = default;
    TShortThreshold(const TShortThreshold& src) : TSorBlock(src) { CopyFrom(src); }
    TShortThreshold& operator=(const TShortThreshold& src) {
        CopyFrom(src);
        return *this;
    }

    bool IsEmpty() const override { return false; }
    int32_t GetType() const override { return SOR_BLOCK_SHORT_THRESHOLD; }
    void ReadBody(TSorFile& f) override;
    void WriteBody(TSorFile& f) override;
    void Print(FILE* out) override;

    void CopyFrom(const TShortThreshold& src);
};

class TThresholdsRFTSSet : public TSorBlock {
public:
    uint16_t Enabled = 1;
    TShortThreshold Thresholds[RFTS_SLOTS]; // slots 1 to 5

    TThresholdsRFTSSet() = default;
    TThresholdsRFTSSet(const TThresholdsRFTSSet& src) : TSorBlock(src) { *this = src; }
    TThresholdsRFTSSet& operator=(const TThresholdsRFTSSet& src);

    bool IsEmpty() const override { return false; }
    int32_t GetType() const override { return SOR_BLOCK_THRESHOLDS_SET; }
    // 26 bytes: Enabled, then slots 1, 2, 3 and 5.
    void ReadBody(TSorFile& f) override;
    void WriteBody(TSorFile& f) override;
    void Print(FILE* out) override;
};

class TRFTSLevel : public TSorBlock {
public:
    uint16_t Enabled = 0;
    TString LevelName;
    TThresholdsRFTSSet DefaultThresholds;
    uint16_t TNTS = 0;
    TOxArray<TThresholdsRFTSSet, TThresholdsRFTSSet*> EventThresholds; // one per key event
    TShortThreshold OverallThreshold; // stored from revision 203

    TRFTSLevel() = default;
    TRFTSLevel(const TRFTSLevel& src);
    TRFTSLevel& operator=(const TRFTSLevel& src);

    bool IsEmpty() const override { return false; }
    int32_t GetType() const override { return SOR_BLOCK_RFTS_LEVEL; }
    void ReadBody(TSorFile& f) override;
    void WriteBody(TSorFile& f) override;
    void Print(FILE* out) override;

    TThresholdsRFTSSet* GetDefaultThresholds() { return &DefaultThresholds; }
    // Inserts a copy of `set` before position i (past the end appends); returns the set now at i.
    TThresholdsRFTSSet* InsertEventThresholds(const TThresholdsRFTSSet& set, int i);
    void DeleteEventThresholds(int i);
    void ClearEventThresholds();
};

// A named number stored as a scaled integer: its value is Value / Scale.
class TRFTSUniversalParameter {
public:
    TString Name = "?";
    uint16_t Scale = 1;
    int32_t Value = 0;

    void ReadBody(TSorFile& f);
    void WriteBody(TSorFile& f) const;
    void Print(FILE* out) const;
};

class TSorBlockRFTSParameters : public TSorBlock {
public:
    TThresholdsRFTSSet DefaultThresholds;
    uint16_t ActiveLevel = 0xFFFF; // index of the level in use; 0xFFFF for none
    uint16_t TNL = 0;
    TOxArray<TRFTSLevel, TRFTSLevel*> Levels;
    uint16_t Reserved = 0;
    uint16_t ParameterCount = 0;
    TOxArray<TRFTSUniversalParameter, TRFTSUniversalParameter*> Parameters;

    TSorBlockRFTSParameters();
    TSorBlockRFTSParameters(const TSorBlockRFTSParameters& src);
    TSorBlockRFTSParameters& operator=(const TSorBlockRFTSParameters& src);

    bool IsEmpty() const override { return TNL == 0; }
    int32_t GetType() const override { return SOR_BLOCK_RFTS_PARAMS; }
    uint16_t GetRevision() const override { return SOR_BLOCK_REVISION; }
    void ReadBody(TSorFile& f) override;
    void WriteBody(TSorFile& f) override;
    void Print(FILE* out) override;

    // A null source raises ESorData("Null pointer exception").
    void Assign(const TSorBlockRFTSParameters* src);

    void InsertEventThresholds(int i);
    void DeleteEventThresholds(int i);
    void ClearEventThresholds();
    void ClearLevels();

    int FindLevel(const TString& name) const;
    TRFTSLevel* GetLevel(const TString& name) const;
    int FindParameter(const TString& name) const;
    TRFTSUniversalParameter* GetParameter(const TString& name) const;
};

class TShortDeviation : public TSorBlock {
public:
    uint16_t Flags = 0;
    uint16_t Deviation = 0;

    TShortDeviation() = default;
    TShortDeviation(const TShortDeviation& src) : TSorBlock(src) { *this = src; }
    TShortDeviation& operator=(const TShortDeviation& src) {
        Flags = src.Flags;
        Deviation = src.Deviation;
        return *this;
    }

    bool IsEmpty() const override { return false; }
    int32_t GetType() const override { return SOR_BLOCK_SHORT_DEVIATION; }
    void ReadBody(TSorFile& f) override;
    void WriteBody(TSorFile& f) override;
    void Print(FILE* out) override;
};

class TSorBlockRFTSEvents1E : public TSorBlock {
public:
    TShortDeviation Deviations[RFTS_SLOTS];
    uint16_t Flags = 0; // bit value 2: base, 4: fail

    TSorBlockRFTSEvents1E() = default;
    TSorBlockRFTSEvents1E(const TSorBlockRFTSEvents1E& src) : TSorBlock(src) { *this = src; }
    TSorBlockRFTSEvents1E& operator=(const TSorBlockRFTSEvents1E& src);

    bool IsEmpty() const override { return false; }
    int32_t GetType() const override { return SOR_BLOCK_RFTS_EVENT; }
    // 18 bytes: slots 1, 2, 3 and 5, then Flags.
    void ReadBody(TSorFile& f) override;
    void WriteBody(TSorFile& f) override;
    void Print(FILE* out) override;
};

class TSorBlockRFTSEvents : public TSorBlock {
public:
    TString BaseSorName;
    TString LevelName; // empty: the block is empty
    TString MonitorVersion;
    uint16_t Flags = 0;
    uint16_t TNRFTSE = 0;
    TOxArray<TSorBlockRFTSEvents1E, TSorBlockRFTSEvents1E*> Events;
    TShortDeviation OverallDeviation; // stored from revision 202
    int32_t MonitorResult = 0;        // stored from revision 204

    TSorBlockRFTSEvents();
    TSorBlockRFTSEvents(const TSorBlockRFTSEvents& src);
    TSorBlockRFTSEvents& operator=(const TSorBlockRFTSEvents& src);

    bool IsEmpty() const override { return LevelName.length == 0; }
    int32_t GetType() const override { return SOR_BLOCK_RFTS_EVENTS; }
    uint16_t GetRevision() const override { return SOR_BLOCK_REVISION; }
    void ReadBody(TSorFile& f) override;
    void WriteBody(TSorFile& f) override;
    void Print(FILE* out) override;

    // A null source raises ESorData("Null pointer exception").
    void Assign(const TSorBlockRFTSEvents* src);

    // These three do nothing while the block is empty.
    void InsertEvent(int i);
    void DeleteEvent(int i);
    void ClearEvents();
};
