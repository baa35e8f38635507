/*
 * Implements the framework through which SOR blocks are read, written, measured and printed, plus
 * the directory, checksum and raw-bytes blocks. Read and Write record the revision and then call
 * the virtual body method; that revision decides whether an id text is written and whether a block
 * is accepted. Bad input is mostly reported through the stream's status, which the caller has to
 * check, while a negative block count in the directory throws. Sizes and counts held in the
 * directory are written as they stand, so they must be brought up to date before writing.
 */
#include "common/sor/sorblock.h"

#include "common/base/logfile.h"

#include <cstring>

namespace {
TLogFile* gProcessLog = nullptr;
const char kRule[] = "//===========================================\n";
} // namespace

const char* SorBlockName(int32_t type) {
    switch (type) {
    case SOR_BLOCK_MAP:
        return "Map";
    case SOR_BLOCK_GEN_PARAMS:
        return "GenParams";
    case SOR_BLOCK_FXD_PARAMS:
        return "FxdParams";
    case SOR_BLOCK_SUP_PARAMS:
        return "SupParams";
    case SOR_BLOCK_KEY_EVENTS:
        return "KeyEvents";
    case SOR_BLOCK_LNK_PARAMS:
        return "LnkParams";
    case SOR_BLOCK_DATA_PTS:
        return "DataPts";
    case SOR_BLOCK_SPECIAL:
        return "Special Proprietary";
    case SOR_BLOCK_CKSUM:
        return "Cksum";
    case SOR_BLOCK_OZM_EVENTS:
        return "OZMEvents";
    case SOR_BLOCK_OZM_PARAMS:
        return "OZMParams";
    case SOR_BLOCK_RFTS_PARAMS:
        return "RFTSParams";
    default:
        return "?";
    }
}

// The log is only pointed to, so it must outlive its registration or be replaced by null first:
// ReadHeader uses it whenever it refuses a block.
void SetSorProcessLog(TLogFile* log) {
    gProcessLog = log;
}
TLogFile* GetSorProcessLog() {
    return gProcessLog;
}

void ThrowSorBadData() {
    throw ESorData("Bad data exception", 0);
}

// ---- base

TSorBlock::TSorBlock() = default;
TSorBlock::~TSorBlock() = default;

bool TSorBlock::IsEmpty() const {
    return true;
}

// Runs the real WriteBody against a counting stream, so the size follows the current revision and
// fields. Any side effect of an overriding WriteBody happens here too, which is why TSorBlockCRC
// wraps this call.
int32_t TSorBlock::GetSize() {
    TSorFile counter(nullptr, "vw");
    WriteBody(counter);
    return counter.Tell();
}

int32_t TSorBlock::GetType() const {
    return SOR_BLOCK_NONE;
}
uint16_t TSorBlock::GetRevision() const {
    return 0;
}
void TSorBlock::Reserved(TSorBlock*) {}

// The revision has to be stored before ReadBody runs, because ReadHeader judges the block by it.
void TSorBlock::Read(TSorFile& f, uint16_t rev) {
    revision = rev;
    ReadBody(f);
}

void TSorBlock::Write(TSorFile& f, uint16_t rev) {
    revision = rev;
    WriteBody(f);
}

bool TSorBlock::ReadHeader(TSorFile& f) {
    // Only the hundreds are compared: a class that reads up to 209 accepts 299 (2 against 2) and
    // refuses 300. A block whose id text differs is still accepted, with the text left unread for
    // the fields.
    if (GetRevision() / 100 >= revision / 100) {
        // Revision 1.x blocks carry no id: read one tentatively and put it back when it is not ours.
        TSorFileStateBackup backup(f);
        TString text;
        f.ReadString(text);
        if (text == id)
            backup.Commit();
        return true;
    }
    if (TLogFile* log = gProcessLog) {
        char msg[64];
        std::snprintf(msg, sizeof msg, "read error: RevNo=%hu > %hu", revision, GetRevision());
        log->Error('D', SorBlockName(GetType()), msg);
    }
    return false;
}

void TSorBlock::ReadBody(TSorFile&) {}
void TSorBlock::WriteBody(TSorFile&) {}
void TSorBlock::Print(FILE*) {}

void TSorBlock::WriteHeader(TSorFile& f) const {
    // Revision 199 and below get no id, matching the tentative read in ReadHeader.
    if (revision >= 200)
        f.WriteString(id);
}

void TSorBlock::PrintFrame(FILE* out, const char* title) {
    std::fputs(kRule, out);
    std::fprintf(out, "// %s \n", title);
    std::fputs(kRule, out);
}

// ---- directory entry

void TSorBlockMapBlockInfo::ReadBody(TSorFile& f) {
    // The field order and widths here must match WriteBody and the size sum in
    // TSorBlockMap::GetSize.
    f.ReadString(ID);
    f.ReadU16(RevisionNo);
    f.ReadI32(Size);
}

void TSorBlockMapBlockInfo::WriteBody(TSorFile& f) {
    f.WriteString(ID);
    f.WriteU16(RevisionNo);
    f.WriteI32(Size);
}

void TSorBlockMapBlockInfo::Print(FILE* out) {
    if (!out)
        return;
    std::fprintf(out, "ID='%s'\t RevisionNo = %05hu Size = %ld\n", ID.c_str(), RevisionNo,
                 static_cast<long>(Size));
}

void TSorBlockMapBlockInfo::Assign(const TSorBlockMapBlockInfo& src) {
    if (&src == this)
        return;
    ID = src.ID;
    RevisionNo = src.RevisionNo;
    Size = src.Size;
}

// ---- Map

TSorBlockMap::TSorBlockMap() {
    revision = 200;
    id = "Map";
}

int32_t TSorBlockMap::GetSize() {
    // The fixed part is 2 bytes of revision, 4 of Size and 2 of NB.
    int32_t size = 8;
    for (int i = 0; i < NB - 1; ++i) {
        const TSorBlockMapBlockInfo* e = directory.Get(i);
        if (!e)
            break;
        // Id text, its zero byte, revision and size: "GenParams" takes 9 + 1 + 2 + 4 = 16 bytes.
        // With that single entry, a revision 200 map measures 8 + 16 + 4 = 28.
        size += e->ID.length + 1 + 2 + 4;
    }
    if (revision >= 200)
        size += id.length + 1;
    return size;
}

void TSorBlockMap::ReadBody(TSorFile& f) {
    const int32_t start = f.Tell();
    const int32_t before = f.status;
    f.ReadString(id);
    const bool named = f.status == SOR_OK && id == "Map";
    if (!named) {
        f.status = before; // the tentative id is put back, also where no text ends in the data
        f.Seek(start);
        id = "Map";
    }
    f.ReadU16(revision);
    // A trace file begins with its map: named "Map" from revision 2 on, a bare revision 1.xx before, and at
    // least the map itself in its count. Anything else (a file of zeros, a text) is no trace at all.
    if (f.status == SOR_OK && (revision < 100 || (!named && revision >= 200))) {
        f.status = SOR_NOT_TRACE;
        return;
    }
    // Again only the hundreds count, so 2xx is read and 300 is a read error, not a foreign file.
    if (GetRevision() / 100 < revision / 100) {
        f.status = SOR_READ_ERROR;
        return;
    }
    f.ReadI32(Size);
    f.ReadI16(NB);
    directory.Clear();
    if (f.status == SOR_OK && NB == 0) {
        f.status = SOR_NOT_TRACE;
        return;
    }
    if (NB < 0)
        ThrowSorBadData();

    // Sized once up front (bounded by what the stream can hold: an entry takes 7 bytes at least) and
    // trimmed to the entries actually read, so a long directory costs no repeated reallocation.
    int64_t wanted = NB - 1;
    // Seven bytes are an empty id's zero byte, 2 of revision and 4 of size. With NB = 1000 and 70
    // bytes left, room is 10 and 11 slots are made, so the eleventh read runs out of data and sets
    // the status.
    const int64_t room = f.Remaining() / 7;
    if (wanted > room)
        wanted = room + 1; // one more, to meet the end of the data
    if (wanted <= 0)
        return;
    directory.SetCount(static_cast<int>(wanted));
    int n = 0;
    for (int i = 0; i < NB - 1; ++i) {
        auto* e = new TSorBlockMapBlockInfo();
        e->ReadBody(f);
        // The entry is not in the directory yet, so it must be deleted here. Entries read before
        // the failure are kept.
        if (f.status != SOR_OK || n >= directory.count) {
            delete e;
            if (f.status == SOR_OK)
                f.status = SOR_END_OF_DATA;
            break;
        }
        directory.items[n++] = e;
    }
    // Drops the slots that were never filled; NB keeps the count from the file, so after a failed
    // read it can exceed the entries present.
    directory.SetCount(n);
}

void TSorBlockMap::WriteBody(TSorFile& f) {
    if (revision > 199)
        f.WriteString(id);
    f.WriteU16(revision);
    f.WriteI32(Size);
    f.WriteI16(NB);
    // NB should be directory.count + 1 here: Get clamps its index to the last entry, so a larger
    // NB would write that entry again.
    for (int i = 0; i < NB - 1; ++i) {
        TSorBlockMapBlockInfo* e = directory.Get(i);
        if (!e)
            break;
        e->WriteBody(f);
    }
}

void TSorBlockMap::Print(FILE* out) {
    if (!out)
        return;
    PrintFrame(out, "Map");
    std::fprintf(out, "RevisionNo = %hu\t Size = %ld\n", revision, static_cast<long>(Size));
    std::fprintf(out, "NB = %hd\n", NB);
    for (int i = 0; i < NB - 1; ++i) {
        TSorBlockMapBlockInfo* e = directory.Get(i);
        if (!e)
            break;
        e->Print(out);
    }
}

void TSorBlockMap::Assign(const TSorBlockMap& src) {
    if (&src == this)
        return;
    revision = src.revision;
    Size = src.Size;
    NB = src.NB;
    // Entries are owned, so the old ones are dropped and each source entry is cloned instead of
    // sharing its pointer.
    directory.Clear();
    for (int i = 0; i < src.NB - 1; ++i) {
        const TSorBlockMapBlockInfo* e = src.directory.Get(i);
        if (!e)
            break;
        auto* copy = new TSorBlockMapBlockInfo();
        copy->Assign(*e);
        directory.Add(copy);
    }
}

TSorBlockMapBlockInfo* TSorBlockMap::AddEntry(const char* blockId, uint16_t rev, int32_t size) {
    auto* e = new TSorBlockMapBlockInfo(blockId, rev, size);
    directory.Add(e);
    return e;
}

// ---- Cksum

TSorBlockCRC::TSorBlockCRC() {
    revision = SOR_BLOCK_REVISION;
    id = "Cksum";
}

int32_t TSorBlockCRC::GetSize() {
    // Counting the size runs WriteBody, which overwrites CRC with the counting stream's checksum;
    // the saved value is put back afterwards.
    const uint16_t keep = CRC;
    const int32_t size = TSorBlock::GetSize();
    CRC = keep;
    return size;
}

void TSorBlockCRC::ReadBody(TSorFile& f) {
    if (ReadHeader(f))
        f.ReadU16(CRC);
}

void TSorBlockCRC::WriteBody(TSorFile& f) {
    WriteHeader(f);
    // Picked up after the id and before the checksum's own two bytes, so the id is covered and the
    // value is not.
    CRC = f.crc;
    f.WriteU16(CRC);
}

void TSorBlockCRC::Print(FILE* out) {
    if (!out)
        return;
    PrintFrame(out, "CRC");
    std::fprintf(out, "BID = '%s'\n", id.c_str());
    std::fprintf(out, "CRC = %hu = 0x%hX\n", CRC, CRC);
}

void TSorBlockCRC::Assign(const TSorBlockCRC& src) {
    if (&src == this)
        return;
    revision = src.revision;
    CRC = src.CRC;
}

// ---- unrecognised blocks

void TSorBlockSpecial::ReadBody(TSorFile& f) {
    // Cleared first, so a refused read leaves no bytes from an earlier block. Size stays as it
    // was, and WriteBody would then write that many zeros.
    data.clear();
    if (Size <= 0)
        return;
    if (f.Remaining() < Size) {
        f.status = SOR_END_OF_DATA;
        return;
    }
    data.resize(static_cast<size_t>(Size));
    f.ReadBytes(data.data(), Size);
}

void TSorBlockSpecial::WriteBody(TSorFile& f) {
    if (Size <= 0)
        return;
    // Keeps the written length equal to Size: 4 stored bytes with Size 10 are followed by 6 zeros,
    // and bytes beyond Size are left out.
    const int32_t have = static_cast<int32_t>(data.size()) < Size ? static_cast<int32_t>(data.size()) : Size;
    f.WriteBytes(data.data(), have);
    if (have < Size) {
        std::vector<uint8_t> pad(static_cast<size_t>(Size - have), 0);
        f.WriteBytes(pad.data(), Size - have);
    }
}

void TSorBlockSpecial::Print(FILE* out) {
    if (!out)
        return;
    PrintFrame(out, "Special");
    std::fprintf(out, "Size = %d\n", static_cast<int>(Size));
}

void TSorBlockSpecial::Assign(const TSorBlockSpecial& src) {
    if (&src == this)
        return;
    revision = src.revision;
    Size = src.Size;
    name = src.name;
    data = src.data;
}

// Sets Size and the bytes together; a negative n counts as 0 and null bytes give n zeros. The
// source must not lie inside data itself, since vector::assign does not allow a range from its own
// elements.
void TSorBlockSpecial::SetData(const void* bytes, int32_t n) {
    if (n < 0)
        n = 0;
    Size = n;
    if (bytes)
        data.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + n);
    else
        data.assign(static_cast<size_t>(n), 0);
}
