#pragma once
// Event tables: "KeyEvents" (the standard events along the fibre with the end-to-end summary) and
// the vendor "OZMEvents" (a parallel list in its own record layout).
#include "common/sor/sorblock.h"

// One key event; read and written at the revision of its block.
class TSorBlockKeyEvents1E : public TSorBlock {
public:
    int16_t EN = 1;                  // event number, 1-based position in the table
    int32_t EPT = 0;                 // propagation time, time units
    int16_t ACI = 0;                 // attenuation coefficient of the lead-in fibre
    int16_t EL = 0;                  // loss, 0.001 dB
    int32_t ER = 0;                  // reflectance, 0.001 dB
    TString EC = "0F9999";           // event code, 6 characters in the file
    TString LMT = "2P";              // loss measurement technique, 2 characters
    int32_t ML[5] = {0, 0, 0, 0, 0}; // marker locations ML1..ML5 (revision 200 or more)
    TString CMT = " ";
    int32_t unclampedLoss = 0; // memory only: EL after a read; the measured loss before EL is limited

    // Base answer (true).
    int32_t GetType() const override { return SOR_BLOCK_KEY_EVENT; }
    void ReadBody(TSorFile& f) override;
    void WriteBody(TSorFile& f) override;
    void Print(FILE* out) override;

    void Assign(const TSorBlockKeyEvents1E& src);
    // An end of the fibre: the code's second character is 'E', 'D' or 'O'.
    bool IsEndEvent() const;
    // dB/km x 1000 toward zero; a value beyond the 16-bit field is held at its limit, never wrapped.
    void SetAttenuation(double dBkm);
    double GetAttenuation() const { return ACI / 1000.0; }
    // The format has no value for an attenuation that was not measured: a section too short or too noisy
    // to measure one on stores 0, which no fibre measures, and reads "-".
    bool AttenuationMeasured() const { return ACI != 0; }
};

class TSorBlockKeyEvents : public TSorBlock {
public:
    int16_t TNKE = 0; // always the number of events
    TOxArray<TSorBlockKeyEvents1E> events;
    int32_t EEL = 0;   // end-to-end loss, 0.001 dB
    int32_t ELMP1 = 0; // end-to-end loss marker positions
    int32_t ELMP2 = 0;
    uint16_t ORL = 0;  // optical return loss, 0.001 dB
    int32_t RLMP1 = 0; // return loss marker positions
    int32_t RLMP2 = 0;

    TSorBlockKeyEvents();

    bool IsEmpty() const override { return false; }
    int32_t GetType() const override { return SOR_BLOCK_KEY_EVENTS; }
    uint16_t GetRevision() const override { return SOR_BLOCK_REVISION; }
    // A negative TNKE raises ESorData (the table left empty); a count that the remaining bytes cannot
    // hold sets status 3.
    void ReadBody(TSorFile& f) override;
    // Writes the events held (TNKE of them, at most the table's size), each at the block's revision.
    void WriteBody(TSorFile& f) override;
    void Print(FILE* out) override;

    void Assign(const TSorBlockKeyEvents& src);
    TSorBlockKeyEvents1E* GetEvent(int i) const { return events.Get(i); }
    // EN = 1, 2, ... in table order.
    void Renumber();
    // Hooks the event editing calls after it changed the table.
    void AfterInsertEvent(int index);
    void AfterDeleteEvent(int index);
    void AfterClearEvents();
};

// One vendor event; read and written at the revision of its block.
class TSorBlockOZMEvents1E : public TSorBlock {
public:
    int16_t EN = 1;
    int16_t EL = 0;
    TString EC = "GU9999"; // 6 characters in the file
    TString LMT = "2P";    // 2 characters in the file
    int32_t ML[3] = {0, 0, 0};
    TString CMT = " ";
    int16_t dCT = 0; // revision 201 or more
    int16_t dLT = 0; // revision 201 or more

    bool IsEmpty() const override { return false; }
    int32_t GetType() const override { return SOR_BLOCK_OZM_EVENT; }
    void ReadBody(TSorFile& f) override;
    void WriteBody(TSorFile& f) override;
    void Print(FILE* out) override;

    void Assign(const TSorBlockOZMEvents1E& src);
};

class TSorBlockOZMEvents : public TSorBlock {
public:
    int16_t TNE = 0; // always the number of events
    TOxArray<TSorBlockOZMEvents1E> events;

    TSorBlockOZMEvents();

    bool IsEmpty() const override { return false; }
    int32_t GetType() const override { return SOR_BLOCK_OZM_EVENTS; }
    uint16_t GetRevision() const override { return SOR_BLOCK_REVISION; }
    // A negative TNE raises ESorData; a count that the remaining bytes cannot hold sets status 3.
    void ReadBody(TSorFile& f) override;
    // Numbers the events 1..TNE (in memory too) as it writes them.
    void WriteBody(TSorFile& f) override;
    void Print(FILE* out) override;

    void Assign(const TSorBlockOZMEvents& src);
    TSorBlockOZMEvents1E* GetEvent(int i) const { return events.Get(i); }
};
