/*
 * Reads, writes, prints and copies the general and supplier parameter blocks of a trace. Fields
 * follow one another in the file without tags, so each ReadBody and its WriteBody must name them
 * in the same order and widths. The revision member, set by the constructors and carried over by
 * Assign, decides whether the general block's two revision-dependent fields take part; the
 * supplier block has none.
 */
#include "common/sor/sorgenparams.h"

// ---- GenParams

TSorBlockGeneralParameters::TSorBlockGeneralParameters() {
    revision = SOR_BLOCK_REVISION;
    id = "GenParams";
}

// If ReadHeader fails, the fields below keep the values they had. FT and UOD also keep theirs when
// the revision is below 200, so a fresh object still holds 652 and 0 after such a read.
void TSorBlockGeneralParameters::ReadBody(TSorFile& f) {
    if (!ReadHeader(f))
        return;
    f.ReadFixedString(LC, 2);
    f.ReadString(CID);
    f.ReadString(FID);
    if (revision >= 200)
        f.ReadI16(FT);
    f.ReadI16(NW);
    f.ReadString(OL);
    f.ReadString(TL);
    f.ReadString(CCD);
    f.ReadFixedString(CDF, 2);
    f.ReadI32(UO);
    if (revision >= 200)
        f.ReadI32(UOD);
    f.ReadString(OP);
    f.ReadString(CMT);
}

void TSorBlockGeneralParameters::WriteBody(TSorFile& f) {
    WriteHeader(f);
    f.WriteFixedString(LC, 2);
    f.WriteString(CID);
    f.WriteString(FID);
    // Must match the test in ReadBody: FT takes 2 bytes, so writing it at revision 100 would shift
    // NW and everything after it for the reader.
    if (revision >= 200)
        f.WriteI16(FT);
    f.WriteI16(NW);
    f.WriteString(OL);
    f.WriteString(TL);
    f.WriteString(CCD);
    f.WriteFixedString(CDF, 2);
    f.WriteI32(UO);
    if (revision >= 200)
        f.WriteI32(UOD);
    f.WriteString(OP);
    f.WriteString(CMT);
}

// FT and UOD are printed at any revision, so below 200 they may show defaults instead of file
// contents.
void TSorBlockGeneralParameters::Print(FILE* out) {
    if (!out)
        return;
    PrintFrame(out, "GeneralParameters");
    std::fprintf(out, "BID = '%s'\n", id.c_str());
    std::fprintf(out, "LC  = '%s'\n", LC.c_str());
    std::fprintf(out, "CID = '%s'\n", CID.c_str());
    std::fprintf(out, "FID = '%s'\n", FID.c_str());
    std::fprintf(out, "FT  = %hd\n", FT);
    std::fprintf(out, "NW  = %hd\n", NW);
    std::fprintf(out, "OL  = '%s'\n", OL.c_str());
    std::fprintf(out, "TL  = '%s'\n", TL.c_str());
    std::fprintf(out, "CCD = '%s'\n", CCD.c_str());
    std::fprintf(out, "CDF = '%s'\n", CDF.c_str());
    // The cast matches %ld, as int32_t is not long on every platform.
    std::fprintf(out, "UO  = %ld\n", static_cast<long>(UO));
    std::fprintf(out, "UOD = %ld\n", static_cast<long>(UOD));
    std::fprintf(out, "OP  = '%s'\n", OP.c_str());
    std::fprintf(out, "CMT = '%s'\n", CMT.c_str());
}

// id is not copied, since the constructor gave both objects the same one.
void TSorBlockGeneralParameters::Assign(const TSorBlockGeneralParameters& src) {
    if (&src == this)
        return;
    revision = src.revision;
    LC = src.LC;
    CID = src.CID;
    FID = src.FID;
    FT = src.FT;
    NW = src.NW;
    OL = src.OL;
    TL = src.TL;
    CCD = src.CCD;
    CDF = src.CDF;
    UO = src.UO;
    UOD = src.UOD;
    OP = src.OP;
    CMT = src.CMT;
}

// ---- SupParams

TSorBlockSupplierParameters::TSorBlockSupplierParameters() {
    revision = SOR_BLOCK_REVISION;
    id = "SupParams";
}

void TSorBlockSupplierParameters::ReadBody(TSorFile& f) {
    if (!ReadHeader(f))
        return;
    f.ReadString(SN);
    f.ReadString(MFID);
    f.ReadString(OTDR);
    f.ReadString(OMID);
    f.ReadString(OMSN);
    f.ReadString(SR);
    f.ReadString(OT);
}

// A string's position depends on the lengths before it, so an empty one still has to be written to
// keep the later ones in place.
void TSorBlockSupplierParameters::WriteBody(TSorFile& f) {
    WriteHeader(f);
    f.WriteString(SN);
    f.WriteString(MFID);
    f.WriteString(OTDR);
    f.WriteString(OMID);
    f.WriteString(OMSN);
    f.WriteString(SR);
    f.WriteString(OT);
}

void TSorBlockSupplierParameters::Print(FILE* out) {
    if (!out)
        return;
    PrintFrame(out, "SupplierParameters");
    std::fprintf(out, "BID  = '%s'\n", id.c_str());
    std::fprintf(out, "SN   = '%s'\n", SN.c_str());
    std::fprintf(out, "MFID = '%s'\n", MFID.c_str());
    std::fprintf(out, "OTDR = '%s'\n", OTDR.c_str());
    std::fprintf(out, "OMID = '%s'\n", OMID.c_str());
    std::fprintf(out, "OMSN = '%s'\n", OMSN.c_str());
    std::fprintf(out, "SR   = '%s'\n", SR.c_str());
    std::fprintf(out, "OT   = '%s'\n", OT.c_str());
}

void TSorBlockSupplierParameters::Assign(const TSorBlockSupplierParameters& src) {
    if (&src == this)
        return;
    revision = src.revision;
    SN = src.SN;
    MFID = src.MFID;
    OTDR = src.OTDR;
    OMID = src.OMID;
    OMSN = src.OMSN;
    SR = src.SR;
    OT = src.OT;
}
