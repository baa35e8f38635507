/*
 * Reads, writes, prints and copies two event tables, one of which carries summary fields after its
 * records. A table reads its header and count, then lets ReadSorTable fill the events, each record
 * being parsed at the revision of its block. That revision decides which optional fields a record
 * has, so the reading and writing sides of a record must test it alike and keep the same field
 * order. After a read or a copy the count field is taken from the events held, and writing goes
 * through WrittenCount.
 */
#include "common/sor/sorevents.h"

#include "common/sor/sortable.h"

#include <algorithm>
#include <cmath>

namespace {
const char kDashes[] = "//-------------------------------------------\n";

// Records a table writes: its count, never more than it holds, never negative.
int WrittenCount(int16_t declared, int32_t held) {
    if (declared < 0)
        return 0;
    // With 5 declared and 3 held the result is 3; with 2 declared and 3 held it is 2, and the
    // third event stays in memory only.
    return declared < held ? declared : held;
}
} // namespace

// ---- key event

void TSorBlockKeyEvents1E::ReadBody(TSorFile& f) {
    f.ReadI16(EN);
    f.ReadI32(EPT);
    f.ReadI16(ACI);
    f.ReadI16(EL);
    f.ReadI32(ER);
    f.ReadFixedString(EC, 6);
    f.ReadFixedString(LMT, 2);
    // Below revision 200 the record has no markers, so ML keeps the values it had and CMT follows
    // LMT directly.
    if (revision >= 200)
        for (auto& m : ML)
            f.ReadI32(m);
    f.ReadString(CMT);
    // The file holds only the 16-bit EL, so a loss that was limited before saving cannot be
    // recovered here.
    unclampedLoss = EL;
}

void TSorBlockKeyEvents1E::WriteBody(TSorFile& f) {
    f.WriteI16(EN);
    f.WriteI32(EPT);
    f.WriteI16(ACI);
    f.WriteI16(EL);
    f.WriteI32(ER);
    f.WriteFixedString(EC, 6);
    f.WriteFixedString(LMT, 2);
    // Must match the test in ReadBody, or CMT would be read from the wrong offset.
    if (revision >= 200)
        for (int32_t m : ML)
            f.WriteI32(m);
    f.WriteString(CMT);
}

void TSorBlockKeyEvents1E::Print(FILE* out) {
    if (!out)
        return;
    std::fputs(kDashes, out);
    std::fprintf(out, "EN  = %hd\n", EN);
    std::fprintf(out, "EPT = %ld\n", static_cast<long>(EPT));
    std::fprintf(out, "ACI = %hd\n", ACI);
    std::fprintf(out, "EL  = %hd\n", EL);
    std::fprintf(out, "ER  = %ld\n", static_cast<long>(ER));
    std::fprintf(out, "EC  = '%s'\n", EC.c_str());
    std::fprintf(out, "LMT = '%s'\n", LMT.c_str());
    std::fprintf(out, "CMT = '%s'\n", CMT.c_str());
    // The labels count from 0, so the printed ML0 is marker ML1 of the class declaration. Markers
    // are printed at any revision, even where the file would not hold them.
    for (int k = 0; k < 5; ++k)
        std::fprintf(out, "ML%d = %ld\n", k, static_cast<long>(ML[k]));
    std::fputs(kDashes, out);
}

void TSorBlockKeyEvents1E::Assign(const TSorBlockKeyEvents1E& src) {
    if (&src == this)
        return;
    revision = src.revision;
    EN = src.EN;
    EPT = src.EPT;
    ACI = src.ACI;
    EL = src.EL;
    ER = src.ER;
    EC = src.EC;
    LMT = src.LMT;
    for (int k = 0; k < 5; ++k)
        ML[k] = src.ML[k];
    CMT = src.CMT;
    // Copied separately because it cannot be derived from EL once EL has been limited.
    unclampedLoss = src.unclampedLoss;
}

// ---- KeyEvents

TSorBlockKeyEvents::TSorBlockKeyEvents() {
    revision = SOR_BLOCK_REVISION;
    id = "KeyEvents";
}

void TSorBlockKeyEvents::ReadBody(TSorFile& f) {
    if (!ReadHeader(f))
        return;
    int16_t tnke = 0;
    f.ReadI16(tnke);
    if (f.status != SOR_OK)
        return;
    // Emptied before the sign check, so that a negative count throws with no events and TNKE 0
    // rather than with the previous table.
    events.Clear();
    TNKE = 0;
    if (tnke < 0)
        ThrowSorBadData();
    // Least size of a record: 2 + 4 + 2 + 2 + 4 + 6 + 2 = 22 bytes of fixed fields and one for CMT
    // give 23; five 4-byte markers raise it to 43 from revision 200.
    const int64_t minRecord = revision >= 200 ? 43 : 23;
    ReadSorTable(f, events, tnke, minRecord, [&](TSorBlockKeyEvents1E& e) {
        // Has to be set before ReadBody, which tests it to decide whether markers are present.
        e.revision = revision;
        e.ReadBody(f);
    });
    // Taken from the table and not from tnke, so that the two agree even when reading stopped
    // early.
    TNKE = static_cast<int16_t>(events.count);
    // The summary lies behind the last record, so it is read only after a complete table;
    // otherwise its fields keep their earlier values.
    if (f.status != SOR_OK)
        return;
    f.ReadI32(EEL);
    f.ReadI32(ELMP1);
    f.ReadI32(ELMP2);
    f.ReadU16(ORL);
    f.ReadI32(RLMP1);
    f.ReadI32(RLMP2);
}

void TSorBlockKeyEvents::WriteBody(TSorFile& f) {
    WriteHeader(f);
    // The count written is the number of records that follow, which is what ReadBody relies on to
    // find the summary.
    const int n = WrittenCount(TNKE, events.count);
    f.WriteI16(static_cast<int16_t>(n));
    for (int i = 0; i < n; ++i)
        events.items[i]->Write(f, revision);
    f.WriteI32(EEL);
    f.WriteI32(ELMP1);
    f.WriteI32(ELMP2);
    f.WriteU16(ORL);
    f.WriteI32(RLMP1);
    f.WriteI32(RLMP2);
}

void TSorBlockKeyEvents::Print(FILE* out) {
    if (!out)
        return;
    PrintFrame(out, "KeyEvents");
    std::fprintf(out, "BID   = '%s'\n", id.c_str());
    std::fprintf(out, "TNKE  = %hd\n", TNKE);
    std::fputs(kDashes, out);
    for (int k = 0; k < TNKE; ++k) {
        TSorBlockKeyEvents1E* e = events.Get(k);
        if (!e)
            break;
        std::fprintf(out, "// event #%d \n", k + 1);
        e->Print(out);
    }
    std::fprintf(out, "EEL   = %ld\n", static_cast<long>(EEL));
    std::fprintf(out, "ELMP1 = %ld\n", static_cast<long>(ELMP1));
    std::fprintf(out, "ELMP2 = %ld\n", static_cast<long>(ELMP2));
    std::fprintf(out, "ORL   = %hu\n", ORL);
    std::fprintf(out, "RLMP1 = %ld\n", static_cast<long>(RLMP1));
    std::fprintf(out, "RLMP2 = %ld\n", static_cast<long>(RLMP2));
}

// The length test protects the access to the second character. The default code "0F9999" has 'F'
// there and gives false; "1E9999" gives true.
bool TSorBlockKeyEvents1E::IsEndEvent() const {
    if (EC.length < 2) return false;
    const char c = EC.text[1];
    return c == 'E' || c == 'D' || c == 'O';
}

// 0.3567 dB/km becomes 356.7 and is stored as 356; 40 dB/km becomes 40000 and is held at 32767.
// NaN is caught first because clamp would pass it on to an undefined integer conversion; it stores
// 0, which AttenuationMeasured reports as not measured.
void TSorBlockKeyEvents1E::SetAttenuation(double dBkm) {
    const double v = std::trunc(dBkm * 1000.0);
    if (std::isnan(v)) ACI = 0;
    else ACI = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
}

void TSorBlockKeyEvents::Assign(const TSorBlockKeyEvents& src) {
    // Without this, clearing the table below would destroy the source before it is copied.
    if (&src == this)
        return;
    revision = src.revision;
    events.Clear();
    // The copy receives the events that the source would write, so events beyond its TNKE are left
    // out.
    const int n = WrittenCount(src.TNKE, src.events.count);
    if (n > 0)
        events.SetCount(n);
    for (int i = 0; i < n; ++i) {
        // Each event is a new object, so changing one table later does not alter the other.
        auto* e = new TSorBlockKeyEvents1E();
        e->Assign(*src.events.items[i]);
        events.items[i] = e;
    }
    TNKE = static_cast<int16_t>(events.count);
    EEL = src.EEL;
    ELMP1 = src.ELMP1;
    ELMP2 = src.ELMP2;
    ORL = src.ORL;
    RLMP1 = src.RLMP1;
    RLMP2 = src.RLMP2;
}

void TSorBlockKeyEvents::Renumber() {
    for (int i = 0; i < events.count; ++i)
        events.items[i]->EN = static_cast<int16_t>(i + 1);
}

// The index is not needed: every event behind the change has moved, and the whole table is
// numbered again.
void TSorBlockKeyEvents::AfterInsertEvent(int) {
    Renumber();
}
void TSorBlockKeyEvents::AfterDeleteEvent(int) {
    Renumber();
}
// An emptied table has no events left to number.
void TSorBlockKeyEvents::AfterClearEvents() {}

// ---- vendor event

void TSorBlockOZMEvents1E::ReadBody(TSorFile& f) {
    f.ReadI16(EN);
    f.ReadI16(EL);
    f.ReadFixedString(EC, 6);
    f.ReadFixedString(LMT, 2);
    for (auto& m : ML)
        f.ReadI32(m);
    f.ReadString(CMT);
    // These two fields come after the comment and exist from revision 201; for older records they
    // keep the values they had.
    if (revision >= 201) {
        f.ReadI16(dCT);
        f.ReadI16(dLT);
    }
}

void TSorBlockOZMEvents1E::WriteBody(TSorFile& f) {
    f.WriteI16(EN);
    f.WriteI16(EL);
    f.WriteFixedString(EC, 6);
    f.WriteFixedString(LMT, 2);
    for (int32_t m : ML)
        f.WriteI32(m);
    f.WriteString(CMT);
    if (revision >= 201) {
        f.WriteI16(dCT);
        f.WriteI16(dLT);
    }
}

void TSorBlockOZMEvents1E::Print(FILE* out) {
    if (!out)
        return;
    std::fputs(kDashes, out);
    std::fprintf(out, "EN  = %hd\n", EN);
    std::fprintf(out, "EL  = %hd\n", EL);
    std::fprintf(out, "EC  = '%s'\n", EC.c_str());
    std::fprintf(out, "LMT = '%s'\n", LMT.c_str());
    for (int k = 0; k < 3; ++k)
        std::fprintf(out, "ML%d = %ld\n", k, static_cast<long>(ML[k]));
    std::fprintf(out, "CMT = '%s'\n", CMT.c_str());
    std::fprintf(out, "dCT  = %hd\n", dCT);
    std::fprintf(out, "dLT  = %hd\n", dLT);
    std::fputs(kDashes, out);
}

void TSorBlockOZMEvents1E::Assign(const TSorBlockOZMEvents1E& src) {
    if (&src == this)
        return;
    revision = src.revision;
    EN = src.EN;
    EL = src.EL;
    EC = src.EC;
    LMT = src.LMT;
    for (int k = 0; k < 3; ++k)
        ML[k] = src.ML[k];
    CMT = src.CMT;
    dCT = src.dCT;
    dLT = src.dLT;
}

// ---- OZMEvents

TSorBlockOZMEvents::TSorBlockOZMEvents() {
    revision = SOR_BLOCK_REVISION;
    id = "OZMEvents";
}

void TSorBlockOZMEvents::ReadBody(TSorFile& f) {
    if (!ReadHeader(f))
        return;
    int16_t tne = 0;
    f.ReadI16(tne);
    if (f.status != SOR_OK)
        return;
    events.Clear();
    TNE = 0;
    if (tne < 0)
        ThrowSorBadData();
    // 2 + 2 + 6 + 2 bytes and three 4-byte markers make 24, and one for CMT gives 25; dCT and dLT
    // add 4 from revision 201.
    const int64_t minRecord = revision >= 201 ? 29 : 25;
    ReadSorTable(f, events, tne, minRecord, [&](TSorBlockOZMEvents1E& e) { e.Read(f, revision); });
    TNE = static_cast<int16_t>(events.count);
}

void TSorBlockOZMEvents::WriteBody(TSorFile& f) {
    WriteHeader(f);
    const int n = WrittenCount(TNE, events.count);
    f.WriteI16(static_cast<int16_t>(n));
    for (int i = 0; i < n; ++i) {
        // Numbering happens at writing time, so gaps or duplicates in EN do not reach the file.
        // Key events differ: they are written with the EN they hold.
        events.items[i]->EN = static_cast<int16_t>(i + 1);
        events.items[i]->Write(f, revision);
    }
}

void TSorBlockOZMEvents::Print(FILE* out) {
    if (!out)
        return;
    PrintFrame(out, "OZMEvents");
    std::fprintf(out, "BID  = '%s'\n", id.c_str());
    std::fprintf(out, "TNE  = %hd\n", TNE);
    std::fputs(kDashes, out);
    for (int k = 0; k < TNE; ++k) {
        // A missing event ends the listing, whatever TNE says.
        TSorBlockOZMEvents1E* e = events.Get(k);
        if (!e)
            break;
        std::fprintf(out, "// event #%d \n", k + 1);
        e->Print(out);
    }
}

void TSorBlockOZMEvents::Assign(const TSorBlockOZMEvents& src) {
    if (&src == this)
        return;
    revision = src.revision;
    events.Clear();
    // Bounded like a write; the events keep the EN of the source, since numbering is left to
    // WriteBody.
    const int n = WrittenCount(src.TNE, src.events.count);
    if (n > 0)
        events.SetCount(n);
    for (int i = 0; i < n; ++i) {
        auto* e = new TSorBlockOZMEvents1E();
        e->Assign(*src.events.items[i]);
        events.items[i] = e;
    }
    TNE = static_cast<int16_t>(events.count);
}
