#pragma once
// "LnkParams": landmarks along the route with their positions, codes and related key events.
#include "common/sor/sorblock.h"

class TSorBlockLinkParamLandmark : public TSorBlock {
public:
    int16_t LMN = 1;       // landmark number
    TString LMC = "?";     // landmark code, 2 characters in the file
    int32_t LML = 0;       // location
    int16_t REN = 1;       // related key event, 1-based; 0 = none
    int32_t longitude = 0; // GPS
    int32_t latitude = 0;
    int16_t FCI = 0;     // fibre correction factor of the lead-in fibre
    int32_t SMI = 0;     // sheath marker entering
    int32_t SML = 0;     // sheath marker leaving
    TString USML = "FT"; // units of the sheath marks, 2 characters in the file
    int16_t MFDL = 0;    // mode field diameter leaving
    TString CMT = " ";

    bool IsEmpty() const override { return false; }
    int32_t GetType() const override { return SOR_BLOCK_LANDMARK; }
    void ReadBody(TSorFile& f) override;
    void WriteBody(TSorFile& f) override;
    void Print(FILE* out) override;

    void Assign(const TSorBlockLinkParamLandmark& src);
};

class TSorBlockLinkParameters : public TSorBlock {
public:
    int16_t TNL = 0; // always the number of landmarks
    TOxArray<TSorBlockLinkParamLandmark> landmarks;

    TSorBlockLinkParameters();

    // Empty (and then not saved) without landmarks.
    bool IsEmpty() const override { return TNL == 0; }
    int32_t GetType() const override { return SOR_BLOCK_LNK_PARAMS; }
    uint16_t GetRevision() const override { return SOR_BLOCK_REVISION; }
    // A negative TNL raises ESorData; a count that the remaining bytes cannot hold sets status 3.
    void ReadBody(TSorFile& f) override;
    void WriteBody(TSorFile& f) override;
    void Print(FILE* out) override;

    void Assign(const TSorBlockLinkParameters& src);
    int32_t GetCount() const { return TNL; }
    // Clamped to the last landmark; null when there is none.
    TSorBlockLinkParamLandmark* GetLandmark(int i) const { return landmarks.Get(i); }

    // Keep each landmark on its key event (0-based index of the event inserted, deleted) or on none.
    void AfterInsertEvent(int index);
    void AfterDeleteEvent(int index);
    void AfterClearEvents();
};
