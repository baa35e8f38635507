#pragma once
// "GenParams" (what was measured and by whom) and "SupParams" (with which instrument).
#include "common/sor/sorblock.h"

class TSorBlockGeneralParameters : public TSorBlock {
public:
    TString LC = "EN";  // language code, 2 characters in the file
    TString CID = " ";  // cable
    TString FID = " ";  // fibre
    int16_t FT = 652;   // fibre type (revision 200 or more)
    int16_t NW = 1310;  // nominal wavelength, nm
    TString OL = " ";   // originating location
    TString TL = " ";   // terminating location
    TString CCD = " ";  // cable code
    TString CDF = "BC"; // current data flag, 2 characters in the file
    int32_t UO = 0;     // user offset
    int32_t UOD = 0;    // user offset distance (revision 200 or more)
    TString OP = " ";   // operator
    TString CMT = " ";  // comment

    TSorBlockGeneralParameters();

    bool IsEmpty() const override { return false; }
    int32_t GetType() const override { return SOR_BLOCK_GEN_PARAMS; }
    uint16_t GetRevision() const override { return SOR_BLOCK_REVISION; }
    void ReadBody(TSorFile& f) override;
    void WriteBody(TSorFile& f) override;
    void Print(FILE* out) override;

    void Assign(const TSorBlockGeneralParameters& src);
};

class TSorBlockSupplierParameters : public TSorBlock {
public:
    TString SN = " ";   // supplier name
    TString MFID = " "; // mainframe (instrument model)
    TString OTDR = " "; // mainframe serial number
    TString OMID = " "; // optical module
    TString OMSN = " "; // optical module serial number
    TString SR = " ";   // software revision
    TString OT = " ";   // other

    TSorBlockSupplierParameters();

    bool IsEmpty() const override { return false; }
    int32_t GetType() const override { return SOR_BLOCK_SUP_PARAMS; }
    uint16_t GetRevision() const override { return SOR_BLOCK_REVISION; }
    void ReadBody(TSorFile& f) override;
    void WriteBody(TSorFile& f) override;
    void Print(FILE* out) override;

    void Assign(const TSorBlockSupplierParameters& src);
};
