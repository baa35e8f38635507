/*
 * Stores, loads, prints and edits the alarm settings and comparison results of a monitored fibre
 * as two trace blocks. Reading and writing run top down: a block handles its header and own
 * fields, then hands the stream to its levels, parameters or events, which pass it on to their
 * thresholds or deviations. Each table is held as an array plus a 16-bit counter that is refreshed
 * from the array whenever the table changes. Stored counts are checked against the bytes left
 * before a table is allocated, and the revision decides which trailing fields exist.
 */
#include "common/trace/sorrfts.h"

namespace {

const char kDash[] = "//-------------------------------------------\n";
const char kRule[] = "//===========================================\n";

// Smallest stored sizes, used to bound counts by the bytes that remain.
constexpr int64_t kSetBytes = 26;
// Enabled, at least one byte for the name, the default set and the event count: 31 bytes for a
// level with no event sets. Real levels can be longer, so passing the check does not prove that
// the whole table is present.
constexpr int64_t kLevelMinBytes = 2 + 1 + kSetBytes + 2;
// At least one byte of name, then the 32-bit Value and the 16-bit Scale.
constexpr int64_t kParameterMinBytes = 1 + 4 + 2;
// Four stored deviations of two 16-bit values each, then Flags: 4 * 4 + 2 = 18. This size is
// exact, and the event reading loop relies on that.
constexpr int64_t kEventBytes = 18;

// True when `count` entries of at least `entryBytes` each can be in the stream; otherwise the
// stream is marked at its end and the table must not be read.
bool CountFits(TSorFile& f, int64_t count, int64_t entryBytes) {
    // An earlier failed read also ends here, so callers can read several fields in a row and check
    // once, before they trust the count.
    if (f.status != SOR_OK) return false;
    // The product is taken in 64 bits and cannot overflow for a 16-bit count. For example, 3
    // events need 54 bytes, so with 53 left the table is refused.
    if (count * entryBytes > f.Remaining()) {
        f.status = SOR_END_OF_DATA;
        return false;
    }
    return true;
}

// Deep copy: each element of dst is a new object, and a null slot in src becomes a
// default-constructed one, so dst has no null slots. dst is cleared first, so src must not be the
// same array; the assignment operators that call this return early on self-assignment.
template <class T>
void CopyArray(TOxArray<T, T*>& dst, const TOxArray<T, T*>& src) {
    dst.Clear();
    if (src.count <= 0) return;
    dst.SetCount(src.count);
    for (int32_t i = 0; i < src.count; ++i) dst.items[i] = src.items[i] ? new T(*src.items[i]) : new T();
}

} // namespace

// ---- one threshold

void TShortThreshold::CopyFrom(const TShortThreshold& src) {
    Absolute = src.Absolute;
    AbsoluteThreshold = src.AbsoluteThreshold;
    RelativeThreshold = src.RelativeThreshold;
}

// The order of the three fields is the stored layout and must stay the same as in WriteBody.
void TShortThreshold::ReadBody(TSorFile& f) {
    f.ReadU16(Absolute);
    f.ReadU16(AbsoluteThreshold);
    f.ReadU16(RelativeThreshold);
}

void TShortThreshold::WriteBody(TSorFile& f) {
    f.WriteU16(Absolute);
    f.WriteU16(AbsoluteThreshold);
    f.WriteU16(RelativeThreshold);
}

void TShortThreshold::Print(FILE* out) {
    if (!out) return;
    std::fputs(kDash, out);
    std::fputs("// TShortThreshold \n", out);
    std::fprintf(out, "Absolute=%hu\t", Absolute);
    std::fprintf(out, "AbsoluteThreshold=%hu\t", AbsoluteThreshold);
    std::fprintf(out, "RelativeThreshold=%hu\t", RelativeThreshold);
    std::fputs("\n", out);
}

// ---- threshold set

TThresholdsRFTSSet& TThresholdsRFTSSet::operator=(const TThresholdsRFTSSet& src) {
    Enabled = src.Enabled;
    // Copies every slot, including the one that is never stored, so a copy in memory keeps a value
    // that a save and reload would not.
    for (int k = 0; k < RFTS_SLOTS; ++k) Thresholds[k].CopyFrom(src.Thresholds[k]);
    return *this;
}

// The memory-only slot is skipped without consuming bytes, so it keeps whatever value it had
// before the read. WriteBody must skip the same slot, or every later field would shift by 6 bytes.
void TThresholdsRFTSSet::ReadBody(TSorFile& f) {
    f.ReadU16(Enabled);
    for (int k = 0; k < RFTS_SLOTS; ++k)
        if (k != RFTS_MEMORY_ONLY_SLOT) Thresholds[k].ReadBody(f);
}

void TThresholdsRFTSSet::WriteBody(TSorFile& f) {
    f.WriteU16(Enabled);
    for (int k = 0; k < RFTS_SLOTS; ++k)
        if (k != RFTS_MEMORY_ONLY_SLOT) Thresholds[k].WriteBody(f);
}

void TThresholdsRFTSSet::Print(FILE* out) {
    if (!out) return;
    std::fputs(kDash, out);
    std::fputs("// TThresholdsRFTSSet \n", out);
    std::fprintf(out, "Enabled=%hu\t", Enabled);
    std::fputs("\n", out);
    for (auto& t : Thresholds) t.Print(out);
}

// ---- level

TRFTSLevel::TRFTSLevel(const TRFTSLevel& src) : TSorBlock(src) { *this = src; }

// Copies the level's own fields but not the base class's revision, which the target keeps. The
// copy constructor gets it from the TSorBlock(src) initializer instead.
TRFTSLevel& TRFTSLevel::operator=(const TRFTSLevel& src) {
    if (&src == this) return *this;
    Enabled = src.Enabled;
    LevelName = src.LevelName;
    DefaultThresholds = src.DefaultThresholds;
    CopyArray(EventThresholds, src.EventThresholds);
    TNTS = static_cast<uint16_t>(EventThresholds.count);
    OverallThreshold = src.OverallThreshold;
    return *this;
}

void TRFTSLevel::ReadBody(TSorFile& f) {
    // Emptying the table first means that an early return below leaves no old sets behind and TNTS
    // at 0.
    ClearEventThresholds();
    f.ReadU16(Enabled);
    f.ReadString(LevelName);
    DefaultThresholds.ReadBody(f);
    uint16_t n = 0;
    f.ReadU16(n);
    if (!CountFits(f, n, kSetBytes)) return;
    EventThresholds.SetCount(n);
    int32_t got = 0;
    for (; got < n; ++got) {
        auto* set = new TThresholdsRFTSSet();
        EventThresholds.items[got] = set;
        set->ReadBody(f);
        if (f.status != SOR_OK) {
            // Counts the set that failed too, since it already sits in the array. If the third of
            // five reads fails, got goes from 2 to 3 and the SetCount after the loop drops the two
            // slots that were never filled.
            ++got;
            break;
        }
    }
    EventThresholds.SetCount(got);
    TNTS = static_cast<uint16_t>(EventThresholds.count);
    // Must test the same revision as WriteBody, because the field is the last of a level and the
    // next level's bytes follow directly.
    if (revision >= 203) OverallThreshold.ReadBody(f);
}

void TRFTSLevel::WriteBody(TSorFile& f) {
    f.WriteU16(Enabled);
    f.WriteString(LevelName);
    DefaultThresholds.WriteBody(f);
    // The count comes from the array, not from TNTS, so it matches the number of sets written
    // next.
    f.WriteU16(static_cast<uint16_t>(EventThresholds.count));
    for (int32_t i = 0; i < EventThresholds.count; ++i) EventThresholds.items[i]->WriteBody(f);
    if (revision >= 203) OverallThreshold.WriteBody(f);
}

void TRFTSLevel::Print(FILE* out) {
    if (!out) return;
    std::fputs(kDash, out);
    std::fputs("// TRFTSLevel \n", out);
    std::fprintf(out, "Enabled=%hu\t", Enabled);
    std::fprintf(out, "LevelName='%s'\n", LevelName.c_str());
    DefaultThresholds.Print(out);
    std::fprintf(out, "TNTS=%hu\t", TNTS);
    for (int32_t i = 0; i < EventThresholds.count; ++i) EventThresholds.items[i]->Print(out);
    OverallThreshold.Print(out);
    std::fputs(kDash, out);
}

TThresholdsRFTSSet* TRFTSLevel::InsertEventThresholds(const TThresholdsRFTSSet& set, int i) {
    // The array gets its own object, so the caller may pass the level's DefaultThresholds and edit
    // either one later without changing the other.
    auto* copy = new TThresholdsRFTSSet(set);
    EventThresholds.Insert(copy, i);
    TNTS = static_cast<uint16_t>(EventThresholds.count);
    return EventThresholds.Get(i);
}

void TRFTSLevel::DeleteEventThresholds(int i) {
    EventThresholds.Delete(i);
    TNTS = static_cast<uint16_t>(EventThresholds.count);
}

void TRFTSLevel::ClearEventThresholds() {
    EventThresholds.Clear();
    TNTS = 0;
}

// ---- universal parameter

void TRFTSUniversalParameter::ReadBody(TSorFile& f) {
    // Value is stored before Scale, the reverse of their order in the class. A Value of 125 with a
    // Scale of 100 stands for 1.25.
    f.ReadString(Name);
    f.ReadI32(Value);
    f.ReadU16(Scale);
}

void TRFTSUniversalParameter::WriteBody(TSorFile& f) const {
    f.WriteString(Name);
    f.WriteI32(Value);
    f.WriteU16(Scale);
}

void TRFTSUniversalParameter::Print(FILE* out) const {
    if (!out) return;
    std::fputs(kDash, out);
    std::fputs("// TRFTSUniversalParameter \n", out);
    std::fprintf(out, "Name=%s\t", Name.c_str());
    std::fprintf(out, "Value=%ld\t", static_cast<long>(Value));
    std::fprintf(out, "Scale=%hu\t", Scale);
    std::fputs("\n", out);
}

// ---- "RFTSParams"

TSorBlockRFTSParameters::TSorBlockRFTSParameters() {
    revision = SOR_BLOCK_REVISION;
    id = "RFTSParams";
}

TSorBlockRFTSParameters::TSorBlockRFTSParameters(const TSorBlockRFTSParameters& src) : TSorBlock(src) {
    *this = src;
}

TSorBlockRFTSParameters& TSorBlockRFTSParameters::operator=(const TSorBlockRFTSParameters& src) {
    if (&src == this) return *this;
    // Unlike a level's assignment, this one takes over the revision as well, which matters because
    // the block passes it to its levels when writing.
    revision = src.revision;
    id = src.id;
    DefaultThresholds = src.DefaultThresholds;
    ActiveLevel = src.ActiveLevel;
    CopyArray(Levels, src.Levels);
    TNL = static_cast<uint16_t>(Levels.count);
    Reserved = src.Reserved;
    CopyArray(Parameters, src.Parameters);
    ParameterCount = static_cast<uint16_t>(Parameters.count);
    return *this;
}

// The null test comes before any change, so the target is untouched when this throws.
void TSorBlockRFTSParameters::Assign(const TSorBlockRFTSParameters* src) {
    if (!src) throw ESorData("Null pointer exception");
    *this = *src;
}

// Reads in steps by revision: from 201 the defaults, the active level and the levels; from 202
// also the reserved word and the named parameters. An older revision leaves these fields as they
// were.
void TSorBlockRFTSParameters::ReadBody(TSorFile& f) {
    if (!ReadHeader(f)) return;
    if (revision >= 201) {
        DefaultThresholds.ReadBody(f);
        f.ReadU16(ActiveLevel);
        ClearLevels();
        uint16_t n = 0;
        f.ReadU16(n);
        // Two levels, for example, need at least 62 bytes. Levels vary in length, so the loop
        // below still checks the status after each one.
        if (!CountFits(f, n, kLevelMinBytes)) return;
        Levels.SetCount(n);
        int32_t got = 0;
        for (; got < n; ++got) {
            auto* level = new TRFTSLevel();
            Levels.items[got] = level;
            // The level is given the block's revision, as it has none of its own in the data read
            // here; its reader needs it to decide on the overall threshold.
            level->Read(f, revision);
            if (f.status != SOR_OK) {
                ++got;
                break;
            }
        }
        // Cuts the array to the levels actually created, the failed one included, so that loops
        // over Levels meet no unfilled slot.
        Levels.SetCount(got);
        TNL = static_cast<uint16_t>(Levels.count);
        // After a failed level the stream position means nothing for the parameters, so they are
        // not attempted.
        if (f.status != SOR_OK) return;
    }
    if (revision >= 202) {
        f.ReadU16(Reserved);
        uint16_t n = 0;
        f.ReadU16(n);
        Parameters.Clear();
        ParameterCount = 0;
        if (!CountFits(f, n, kParameterMinBytes)) return;
        Parameters.SetCount(n);
        int32_t got = 0;
        for (; got < n; ++got) {
            auto* p = new TRFTSUniversalParameter();
            Parameters.items[got] = p;
            p->ReadBody(f);
            if (f.status != SOR_OK) {
                // As with the levels, the parameter that failed stays in the array and is counted.
                ++got;
                break;
            }
        }
        Parameters.SetCount(got);
        ParameterCount = static_cast<uint16_t>(Parameters.count);
    }
}

void TSorBlockRFTSParameters::WriteBody(TSorFile& f) {
    WriteHeader(f);
    DefaultThresholds.WriteBody(f);
    f.WriteU16(ActiveLevel);
    f.WriteU16(static_cast<uint16_t>(Levels.count));
    // Levels are written with this block's revision, so all of them share one layout.
    for (int32_t i = 0; i < Levels.count; ++i) Levels.items[i]->Write(f, revision);
    f.WriteU16(Reserved);
    f.WriteU16(static_cast<uint16_t>(Parameters.count));
    for (int32_t i = 0; i < Parameters.count; ++i) Parameters.items[i]->WriteBody(f);
}

void TSorBlockRFTSParameters::Print(FILE* out) {
    if (!out) return;
    std::fputs(kRule, out);
    std::fputs("// TSorBlockRFTSParameters \n", out);
    std::fprintf(out, "BID='%s'\n", id.c_str());
    DefaultThresholds.Print(out);
    std::fputs(kDash, out);
    std::fprintf(out, "ActiveLevel=%hu\t", ActiveLevel);
    std::fprintf(out, "TNL=%hu\t", TNL);
    std::fputs("\n", out);
    for (int32_t i = 0; i < Levels.count; ++i) Levels.items[i]->Print(out);
    for (int32_t i = 0; i < Parameters.count; ++i) Parameters.items[i]->Print(out);
}

// Call this when a key event is inserted at i, so that the sets of every level stay parallel to
// the event table. The new set is a copy of that level's own defaults, not of the block's.
void TSorBlockRFTSParameters::InsertEventThresholds(int i) {
    for (int32_t k = 0; k < Levels.count; ++k) {
        TRFTSLevel* level = Levels.items[k];
        level->InsertEventThresholds(level->DefaultThresholds, i);
    }
}

// Counterpart of the insertion: the set at i goes from every level, keeping their arrays in step
// with each other.
void TSorBlockRFTSParameters::DeleteEventThresholds(int i) {
    for (int32_t k = 0; k < Levels.count; ++k) Levels.items[k]->DeleteEventThresholds(i);
}

void TSorBlockRFTSParameters::ClearEventThresholds() {
    for (int32_t k = 0; k < Levels.count; ++k) Levels.items[k]->ClearEventThresholds();
}

void TSorBlockRFTSParameters::ClearLevels() {
    Levels.Clear();
    TNL = 0;
}

// Returns the index of the first level with exactly this name, or -1. The name is not trimmed,
// unlike in FindParameter.
int TSorBlockRFTSParameters::FindLevel(const TString& name) const {
    for (int32_t i = 0; i < Levels.count; ++i)
        if (Levels.items[i]->LevelName == name) return i;
    return -1;
}

TRFTSLevel* TSorBlockRFTSParameters::GetLevel(const TString& name) const {
    const int i = FindLevel(name);
    return i < 0 ? nullptr : Levels.items[i];
}

int TSorBlockRFTSParameters::FindParameter(const TString& name) const {
    // Trims the wanted name only; stored names are compared as they stand. Asking for " A "
    // therefore finds a parameter stored as "A".
    const TString wanted = name.Trim();
    for (int32_t i = 0; i < Parameters.count; ++i)
        if (Parameters.items[i]->Name == wanted) return i;
    return -1;
}

TRFTSUniversalParameter* TSorBlockRFTSParameters::GetParameter(const TString& name) const {
    const int i = FindParameter(name);
    return i < 0 ? nullptr : Parameters.items[i];
}

// ---- deviations and event records

void TShortDeviation::ReadBody(TSorFile& f) {
    f.ReadU16(Flags);
    f.ReadU16(Deviation);
}

void TShortDeviation::WriteBody(TSorFile& f) {
    f.WriteU16(Flags);
    f.WriteU16(Deviation);
}

void TShortDeviation::Print(FILE* out) {
    if (!out) return;
    std::fputs(kDash, out);
    std::fputs("// TShortDeviation \n", out);
    std::fprintf(out, "Flags=%hu\t", Flags);
    std::fprintf(out, "Deviation=%hu\t", Deviation);
    std::fputs("\n", out);
}

TSorBlockRFTSEvents1E& TSorBlockRFTSEvents1E::operator=(const TSorBlockRFTSEvents1E& src) {
    for (int k = 0; k < RFTS_SLOTS; ++k) Deviations[k] = src.Deviations[k];
    Flags = src.Flags;
    return *this;
}

// Skips the same slot as the threshold sets do, and Flags comes after the deviations. WriteBody
// must mirror both.
void TSorBlockRFTSEvents1E::ReadBody(TSorFile& f) {
    for (int k = 0; k < RFTS_SLOTS; ++k)
        if (k != RFTS_MEMORY_ONLY_SLOT) Deviations[k].ReadBody(f);
    f.ReadU16(Flags);
}

void TSorBlockRFTSEvents1E::WriteBody(TSorFile& f) {
    for (int k = 0; k < RFTS_SLOTS; ++k)
        if (k != RFTS_MEMORY_ONLY_SLOT) Deviations[k].WriteBody(f);
    f.WriteU16(Flags);
}

void TSorBlockRFTSEvents1E::Print(FILE* out) {
    if (!out) return;
    std::fputs(kDash, out);
    std::fputs("// TSorBlockRFTSEvents1E \n", out);
    for (auto& d : Deviations) d.Print(out);
    // The two bits are tested separately, so Flags=6 prints both as true and Flags=1 prints both
    // as false.
    std::fprintf(out, "Flags=%hu(Base=%s;Fail=%s)\t", Flags, (Flags & 2) ? "true" : "false",
                 (Flags & 4) ? "true" : "false");
    std::fputs(kDash, out);
}

// ---- "RFTSEvents"

TSorBlockRFTSEvents::TSorBlockRFTSEvents() {
    revision = SOR_BLOCK_REVISION;
    id = "RFTSEvents";
}

TSorBlockRFTSEvents::TSorBlockRFTSEvents(const TSorBlockRFTSEvents& src) : TSorBlock(src) { *this = src; }

TSorBlockRFTSEvents& TSorBlockRFTSEvents::operator=(const TSorBlockRFTSEvents& src) {
    if (&src == this) return *this;
    revision = src.revision;
    id = src.id;
    BaseSorName = src.BaseSorName;
    LevelName = src.LevelName;
    MonitorVersion = src.MonitorVersion;
    Flags = src.Flags;
    CopyArray(Events, src.Events);
    TNRFTSE = static_cast<uint16_t>(Events.count);
    OverallDeviation = src.OverallDeviation;
    MonitorResult = src.MonitorResult;
    return *this;
}

void TSorBlockRFTSEvents::Assign(const TSorBlockRFTSEvents* src) {
    if (!src) throw ESorData("Null pointer exception");
    *this = *src;
}

void TSorBlockRFTSEvents::ReadBody(TSorFile& f) {
    if (!ReadHeader(f)) return;
    if (revision < 201) return;
    f.ReadString(BaseSorName);
    f.ReadString(LevelName);
    f.ReadString(MonitorVersion);
    f.ReadU16(Flags);
    uint16_t n = 0;
    f.ReadU16(n);
    // The array is cleared directly because ClearEvents does nothing when the level name is empty,
    // and the name just read may be.
    Events.Clear();
    TNRFTSE = 0;
    if (!CountFits(f, n, kEventBytes)) return;
    Events.SetCount(n);
    // No status check is needed per event: each takes exactly 18 bytes and CountFits has already
    // found room for all n. Every slot is filled, so the count needs no trimming afterwards.
    for (int32_t i = 0; i < n; ++i) {
        auto* e = new TSorBlockRFTSEvents1E();
        Events.items[i] = e;
        e->ReadBody(f);
    }
    TNRFTSE = static_cast<uint16_t>(Events.count);
    // The trailing fields came with later revisions: 202 and 203 have the deviation but no result,
    // and 204 has both. WriteBody uses the same limits.
    if (revision >= 202) OverallDeviation.ReadBody(f);
    if (revision >= 204) f.ReadI32(MonitorResult);
}

void TSorBlockRFTSEvents::WriteBody(TSorFile& f) {
    WriteHeader(f);
    f.WriteString(BaseSorName);
    f.WriteString(LevelName);
    f.WriteString(MonitorVersion);
    f.WriteU16(Flags);
    f.WriteU16(static_cast<uint16_t>(Events.count));
    for (int32_t i = 0; i < Events.count; ++i) Events.items[i]->WriteBody(f);
    if (revision >= 202) OverallDeviation.WriteBody(f);
    if (revision >= 204) f.WriteI32(MonitorResult);
}

void TSorBlockRFTSEvents::Print(FILE* out) {
    if (!out) return;
    std::fputs(kRule, out);
    std::fputs("// TSorBlockRFTSEvents \n", out);
    std::fprintf(out, "BID='%s'\n", id.c_str());
    std::fprintf(out, "BaseSorName=%s\t", BaseSorName.c_str());
    std::fprintf(out, "LevelName=%s\t", LevelName.c_str());
    std::fprintf(out, "MonitorVersion=%s\t", MonitorVersion.c_str());
    std::fprintf(out, "Flags=%x\t", static_cast<unsigned>(Flags));
    std::fprintf(out, "TNRFTSE=%hu\t", TNRFTSE);
    std::fputs("\n", out);
    for (int32_t i = 0; i < Events.count; ++i) Events.items[i]->Print(out);
    OverallDeviation.Print(out);
    std::fputs(kDash, out);
    std::fprintf(out, "MonitorResult=%ld\t", static_cast<long>(MonitorResult));
    std::fputs("\n", out);
}

// Emptiness is judged by LevelName, not by the number of events: a block with a level name and no
// events accepts the insertion. The new event starts with all deviations and flags at zero.
void TSorBlockRFTSEvents::InsertEvent(int i) {
    if (IsEmpty()) return;
    // The index is narrowed to 16 bits, so -1 reaches Insert as 65535.
    Events.Insert(new TSorBlockRFTSEvents1E(), static_cast<uint16_t>(i));
    TNRFTSE = static_cast<uint16_t>(Events.count);
}

void TSorBlockRFTSEvents::DeleteEvent(int i) {
    if (IsEmpty()) return;
    Events.Delete(static_cast<uint16_t>(i));
    TNRFTSE = static_cast<uint16_t>(Events.count);
}

void TSorBlockRFTSEvents::ClearEvents() {
    if (IsEmpty()) return;
    Events.Clear();
    TNRFTSE = 0;
}
