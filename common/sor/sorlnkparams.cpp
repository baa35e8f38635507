/*
 * Stores the landmarks of a route as a count followed by untagged records, and keeps their links
 * to key events in step when events are inserted, deleted or cleared. The block reads and writes
 * its own header, then hands each record to the landmark's own methods, which handle no header.
 * TNL mirrors the size of the landmark array: reading and copying set it last, from the records
 * actually held, and the link updates do nothing while it is 0.
 */
#include "common/sor/sorlnkparams.h"

#include "common/sor/sortable.h"

namespace {
const char kDashes[] = "//-------------------------------------------\n";
// A landmark record with an empty comment.
constexpr int64_t kMinLandmarkBytes = 33;
} // namespace

// ---- landmark

void TSorBlockLinkParamLandmark::ReadBody(TSorFile& f) {
    // No status check is needed between the fields: ReadSorTable checks after each record and
    // drops one that was cut short.
    f.ReadI16(LMN);
    f.ReadFixedString(LMC, 2);
    f.ReadI32(LML);
    f.ReadI16(REN);
    f.ReadI32(longitude);
    f.ReadI32(latitude);
    f.ReadI16(FCI);
    f.ReadI32(SMI);
    f.ReadI32(SML);
    f.ReadFixedString(USML, 2);
    f.ReadI16(MFDL);
    f.ReadString(CMT);
}

void TSorBlockLinkParamLandmark::WriteBody(TSorFile& f) {
    f.WriteI16(LMN);
    f.WriteFixedString(LMC, 2);
    f.WriteI32(LML);
    f.WriteI16(REN);
    f.WriteI32(longitude);
    f.WriteI32(latitude);
    f.WriteI16(FCI);
    f.WriteI32(SMI);
    f.WriteI32(SML);
    f.WriteFixedString(USML, 2);
    f.WriteI16(MFDL);
    f.WriteString(CMT);
}

void TSorBlockLinkParamLandmark::Print(FILE* out) {
    if (!out)
        return;
    std::fputs(kDashes, out);
    std::fprintf(out, "LMN  = %hd\n", LMN);
    std::fprintf(out, "LMC  = '%s'\n", LMC.c_str());
    std::fprintf(out, "LML  = %ld\n", static_cast<long>(LML));
    std::fprintf(out, "REN  = %hd\n", REN);
    std::fprintf(out, "Longitude = %ld\t Latitude = %ld\n", static_cast<long>(longitude),
                 static_cast<long>(latitude));
    std::fprintf(out, "FCI  = %hd\n", FCI);
    std::fprintf(out, "SMI  = %ld\n", static_cast<long>(SMI));
    std::fprintf(out, "SML  = %ld\n", static_cast<long>(SML));
    std::fprintf(out, "USML = '%s'\n", USML.c_str());
    std::fprintf(out, "MFDL = %hd\n", MFDL);
    std::fprintf(out, "CMT  = '%s'\n", CMT.c_str());
}

void TSorBlockLinkParamLandmark::Assign(const TSorBlockLinkParamLandmark& src) {
    if (&src == this)
        return;
    revision = src.revision;
    LMN = src.LMN;
    LMC = src.LMC;
    LML = src.LML;
    REN = src.REN;
    longitude = src.longitude;
    latitude = src.latitude;
    FCI = src.FCI;
    SMI = src.SMI;
    SML = src.SML;
    USML = src.USML;
    MFDL = src.MFDL;
    CMT = src.CMT;
}

// ---- LnkParams

TSorBlockLinkParameters::TSorBlockLinkParameters() {
    revision = SOR_BLOCK_REVISION;
    id = "LnkParams";
}

void TSorBlockLinkParameters::ReadBody(TSorFile& f) {
    if (!ReadHeader(f))
        return;
    int16_t tnl = 0;
    f.ReadI16(tnl);
    if (f.status != SOR_OK)
        return;
    // Emptied before the sign test, so a negative count raises its error with the block already
    // empty. If the count itself could not be read, the return above leaves the old landmarks in
    // place.
    landmarks.Clear();
    TNL = 0;
    if (tnl < 0)
        ThrowSorBadData();
    // The smallest record is 32 bytes of fixed fields plus the zero byte of an empty comment, so a
    // count of 3 needs at least 99 bytes left.
    ReadSorTable(f, landmarks, tnl, kMinLandmarkBytes, [&](TSorBlockLinkParamLandmark& l) { l.ReadBody(f); });
    TNL = static_cast<int16_t>(landmarks.count);
}

void TSorBlockLinkParameters::WriteBody(TSorFile& f) {
    WriteHeader(f);
    // The count written must equal the records that follow, so the smaller of TNL and the array
    // size is used: TNL 5 with 3 landmarks writes 3.
    const int n = TNL < 0 ? 0 : (TNL < landmarks.count ? TNL : landmarks.count);
    f.WriteI16(static_cast<int16_t>(n));
    for (int i = 0; i < n; ++i)
        landmarks.items[i]->WriteBody(f);
}

void TSorBlockLinkParameters::Print(FILE* out) {
    if (!out)
        return;
    PrintFrame(out, "LinkParameters");
    std::fprintf(out, "BID = '%s'\n", id.c_str());
    std::fprintf(out, "TNL = %hd\n", TNL);
    for (int k = 0; k < TNL; ++k) {
        TSorBlockLinkParamLandmark* l = landmarks.Get(k);
        if (!l)
            break;
        std::fputs(kDashes, out);
        std::fprintf(out, "// Landmark #%d\n", k);
        l->Print(out);
    }
}

void TSorBlockLinkParameters::Assign(const TSorBlockLinkParameters& src) {
    // Without this test, Clear below would destroy the source before it is copied.
    if (&src == this)
        return;
    revision = src.revision;
    landmarks.Clear();
    const int n = src.TNL < 0 ? 0 : (src.TNL < src.landmarks.count ? src.TNL : src.landmarks.count);
    if (n > 0)
        landmarks.SetCount(n);
    for (int i = 0; i < n; ++i) {
        // Each landmark gets its own new object, so the two blocks share none and can be edited
        // separately.
        auto* l = new TSorBlockLinkParamLandmark();
        l->Assign(*src.landmarks.items[i]);
        landmarks.items[i] = l;
    }
    TNL = static_cast<int16_t>(landmarks.count);
}

void TSorBlockLinkParameters::AfterInsertEvent(int index) {
    if (IsEmpty())
        return;
    for (int i = 0; i < landmarks.count; ++i) {
        TSorBlockLinkParamLandmark* l = landmarks.items[i];
        // REN is 1-based and index 0-based, so the event formerly at index had number index + 1.
        // Inserting at index 2 turns REN 3 into 4 and leaves 2, and also 0 for none, alone.
        if (l->REN >= index + 1)
            ++l->REN;
    }
}

void TSorBlockLinkParameters::AfterDeleteEvent(int index) {
    if (IsEmpty())
        return;
    for (int i = 0; i < landmarks.count; ++i) {
        TSorBlockLinkParamLandmark* l = landmarks.items[i];
        // Deleting index 2 unlinks a landmark with REN 3 by setting 0, and moves REN 4 down to 3.
        // The landmark itself stays.
        if (l->REN == index + 1)
            l->REN = 0;
        else if (l->REN > index + 1)
            --l->REN;
    }
}

void TSorBlockLinkParameters::AfterClearEvents() {
    if (IsEmpty())
        return;
    for (int i = 0; i < landmarks.count; ++i)
        if (landmarks.items[i]->REN > 0)
            landmarks.items[i]->REN = 0;
}
