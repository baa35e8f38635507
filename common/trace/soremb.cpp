/*
 * Keeps a trace's named attachments: reads, writes, copies and dumps them. An item owns one
 * untyped pointer, and the kind tag set beside it decides how the data is deleted, measured,
 * written and printed; the two must change together. On reading, the description picks the kind;
 * on writing, the tag does. The block holds the items in an owning array and sets TNED from the
 * array's count after a change. A nested trace goes through its own Load, Save and Assign, so one
 * attachment can bring in a whole further set of blocks.
 */
#include "common/trace/soremb.h"

#include "common/trace/sordata.h"

#include <cstring>
#include <memory>

namespace {
const char kDash[] = "//-------------------------------------------\n";
const char kRule[] = "//===========================================\n";
// ID, comment and description (a zero byte each) and the data size.
constexpr int64_t kItemMinBytes = 3 + 4;
} // namespace

// ---- one item

TEmbData1E::TEmbData1E() = default;

TEmbData1E::TEmbData1E(const TEmbData1E& src) : TSorBlock(src) { Assign(&src); }

TEmbData1E::~TEmbData1E() { FreeData(); }

// Never gives None, which stands for "nothing attached" and is set only by FreeData. Both "SOR"
// and "sor" give Sor, while "LINF" gives Raw.
TEmbData1E::Kind TEmbData1E::KindOf(const TString& d) {
    if (d.CompareNoCase(TString("SOR")) == 0) return Kind::Sor;
    if (d.CompareNoCase(TString("RFTSEVENTS")) == 0) return Kind::Rfts;
    return Kind::Raw;
}

// The pointer is untyped, so each case casts back to the type that was allocated; otherwise the
// wrong destructor would run. Resetting all three fields makes a second call harmless.
void TEmbData1E::FreeData() {
    switch (kind) {
    case Kind::Sor: delete static_cast<TSorData*>(data); break;
    case Kind::Rfts: delete static_cast<TSorBlockRFTSEvents*>(data); break;
    case Kind::Raw: delete[] static_cast<uint8_t*>(data); break;
    case Kind::None: break;
    }
    data = nullptr;
    kind = Kind::None;
    dataSize = 0;
}

void TEmbData1E::SetDescription(const TString& text) {
    // Renaming raw bytes from "LINF" to another plain text keeps them, since both are Raw;
    // renaming them to "SOR" drops them.
    if (kind != Kind::None && KindOf(text) != kind) FreeData();
    description = text;
}

// A nested trace or events block can be changed through the pointer GetData hands out, so its size
// is measured afresh. The 2 extra bytes are the revision word WriteBody puts ahead of the events.
int32_t TEmbData1E::GetDataSize() {
    if (kind == Kind::Sor) dataSize = static_cast<TSorData*>(data)->GetImageSize();
    else if (kind == Kind::Rfts) dataSize = static_cast<TSorBlockRFTSEvents*>(data)->GetSize() + 2;
    return dataSize;
}

void TEmbData1E::SetSize(int32_t n) {
    // Raw data of the same size keeps its buffer and contents. A trace or events block of equal
    // size is still freed, because its memory is not a byte buffer.
    if (n == dataSize && (kind == Kind::Raw || (kind == Kind::None && n <= 0))) return;
    FreeData();
    if (n > 0) {
        data = new uint8_t[static_cast<size_t>(n)];
        kind = Kind::Raw;
        dataSize = n;
    }
}

// A null source or a size of 0 or less leaves the present data as it is. The source must lie
// outside this item's own buffer, which SetSize may free before the copy.
void TEmbData1E::SetData(const void* src, int32_t n) {
    if (n <= 0 || !src) return;
    SetSize(n);
    std::memcpy(data, src, static_cast<size_t>(n));
}

// The trace passed in must not be the one this item holds, since that is freed first. The
// description stays unchanged, so the caller sets it to "SOR" for the item to read back as a
// trace.
void TEmbData1E::SetSorData(const TSorData* trace) {
    FreeData();
    if (!trace) return;
    auto* copy = new TSorData();
    // Attached before Assign runs, so the item already owns the copy if Assign throws.
    data = copy;
    kind = Kind::Sor;
    copy->Assign(trace);
    dataSize = copy->GetImageSize();
}

void TEmbData1E::SetRftsEvents(const TSorBlockRFTSEvents* block) {
    FreeData();
    if (!block) return;
    auto* copy = new TSorBlockRFTSEvents(*block);
    data = copy;
    kind = Kind::Rfts;
    dataSize = copy->GetSize() + 2;
}

void TEmbData1E::Assign(const TEmbData1E* src) {
    if (!src) throw ESorData("Null pointer exception");
    if (src == this) return;
    // With the old data gone, the description can be set directly without SetDescription's check
    // on the kind.
    FreeData();
    ID = src->ID;
    comment = src->comment;
    description = src->description;
    writeFlag = src->writeFlag;
    switch (src->kind) {
    case Kind::Sor: SetSorData(static_cast<const TSorData*>(src->data)); break;
    case Kind::Rfts: SetRftsEvents(static_cast<const TSorBlockRFTSEvents*>(src->data)); break;
    case Kind::Raw: SetData(src->data, src->dataSize); break;
    case Kind::None: break;
    }
}

void TEmbData1E::ReadBody(TSorFile& f) {
    FreeData();
    f.ReadString(ID);
    f.ReadString(comment);
    f.ReadString(description);
    int32_t size = 0;
    f.ReadI32(size);
    if (f.status != SOR_OK) return;
    // A negative size raises instead of setting the status, so callers have to handle both ways of
    // failing.
    if (size < 0) throw ESorData("Bad data exception");
    switch (KindOf(description)) {
    case Kind::Sor: {
        // The nested image follows on the same stream; its own Map locates its blocks, and its
        // size is what it takes when written again.
        auto* trace = new TSorData();
        // Owned by the item before loading starts, so a Load that throws leaves nothing unowned.
        data = trace;
        kind = Kind::Sor;
        trace->Load(f);
        if (f.status == SOR_OK) dataSize = trace->GetImageSize();
        break;
    }
    case Kind::Rfts: {
        auto* block = new TSorBlockRFTSEvents();
        data = block;
        kind = Kind::Rfts;
        f.ReadU16(block->revision);
        block->ReadBody(f);
        dataSize = block->GetSize() + 2;
        break;
    }
    default:
        // Checked before allocating: a damaged size of 2000000000 with 500 bytes left ends the
        // read instead of claiming that memory.
        if (size > f.Remaining()) {
            f.status = SOR_END_OF_DATA;
            return;
        }
        SetSize(size);
        f.ReadBytes(data, size);
        break;
    }
}

void TEmbData1E::WriteBody(TSorFile& f) {
    if (!writeFlag) return;
    // The size goes out ahead of the data, so it must be brought up to date first.
    GetDataSize();
    f.WriteString(ID);
    f.WriteString(comment);
    f.WriteString(description);
    f.WriteI32(dataSize);
    switch (kind) {
    case Kind::Sor:
        // A size count needs only the length just measured: writing the nested trace again would
        // measure its own items once more at every level of nesting.
        if (f.kind == 3) f.Seek(f.Tell() + dataSize);
        else static_cast<TSorData*>(data)->Save(f);
        break;
    case Kind::Rfts: {
        auto* block = static_cast<TSorBlockRFTSEvents*>(data);
        // The revision comes before the body, in the order ReadBody takes them.
        f.WriteU16(block->revision);
        block->WriteBody(f);
        break;
    }
    case Kind::Raw: f.WriteBytes(data, dataSize); break;
    case Kind::None: break;
    }
}

void TEmbData1E::Print(FILE* out) {
    if (!out) return;
    GetDataSize();
    std::fputs(kDash, out);
    std::fputs("// TEmbData1E \n", out);
    std::fprintf(out, "ID='%s'\t", ID.c_str());
    std::fprintf(out, "Comment='%s'\t", comment.c_str());
    std::fprintf(out, "Description='%s'\t", description.c_str());
    std::fprintf(out, "DataSize=%ld\t", static_cast<long>(dataSize));
    std::fputs("Data={", out);
    std::fputs("\n", out);
    if (!data) {
        std::fputs("NULL", out);
    } else if (kind == Kind::Sor) {
        static_cast<TSorData*>(data)->Print(out, false);
    } else if (kind == Kind::Rfts) {
        static_cast<TSorBlockRFTSEvents*>(data)->Print(out);
    } else if (description.CompareNoCase(TString("LINF")) == 0) {
        std::fputs("Linear Points Dump skipped! \n", out);
    } else {
        const auto* bytes = static_cast<const uint8_t*>(data);
        // Ten values to a line, with a break before the first too. Bytes are sign-extended to 16
        // bits: 7F prints as 7F, but 80 prints as FF80.
        for (int32_t i = 0; i < dataSize; ++i)
            std::fprintf(out, i % 10 == 0 ? "\n%hX\t" : "%hX\t",
                         static_cast<unsigned short>(static_cast<int8_t>(bytes[i])));
    }
    std::fputs("\n", out);
    std::fputs("}", out);
    std::fputs("\n", out);
}

// ---- the block

TSorBlockEmbData::TSorBlockEmbData() {
    revision = SOR_BLOCK_REVISION;
    id = "EmbData";
}

void TSorBlockEmbData::Clear() {
    items.Clear();
    TNED = 0;
}

void TSorBlockEmbData::Assign(const TSorBlockEmbData* src) {
    if (!src) throw ESorData("Null pointer exception");
    if (src == this) return;
    Clear();
    if (src->items.count > 0) {
        items.SetCount(src->items.count);
        // The copy constructor duplicates the attached data as well, so the two blocks share
        // nothing.
        for (int32_t i = 0; i < src->items.count; ++i) items.items[i] = new TEmbData1E(*src->items.items[i]);
    }
    TNED = static_cast<uint16_t>(items.count);
    id = src->id;
    revision = src->revision;
}

// With duplicate descriptions the first item wins.
TEmbData1E* TSorBlockEmbData::FindItem(const TString& d) const {
    for (int32_t i = 0; i < items.count; ++i)
        if (items.items[i]->description.CompareNoCase(d) == 0) return items.items[i];
    return nullptr;
}

// The array takes over the pointer; a null item changes nothing and returns the present count.
int TSorBlockEmbData::AddItem(TEmbData1E* item) {
    if (!item) return TNED;
    items.Add(item);
    TNED = static_cast<uint16_t>(items.count);
    return TNED;
}

int TSorBlockEmbData::DeleteItem(int index) {
    items.Delete(index);
    TNED = static_cast<uint16_t>(items.count);
    return TNED;
}

void TSorBlockEmbData::ReadBody(TSorFile& f) {
    Clear();
    if (!ReadHeader(f)) return;
    uint16_t n = 0;
    f.ReadU16(n);
    if (f.status != SOR_OK) return;
    // Tests the count before making slots: 1000 items need at least 7000 bytes.
    if (static_cast<int64_t>(n) * kItemMinBytes > f.Remaining()) {
        f.status = SOR_END_OF_DATA;
        return;
    }
    if (n == 0) return;
    items.SetCount(n);
    int32_t got = 0;
    try {
        while (got < n) {
            // The slot owns the item before it reads, so an item that throws is still freed.
            auto* item = new TEmbData1E();
            items.items[got++] = item;
            item->ReadBody(f);
            if (f.status != SOR_OK) break;
        }
    } catch (...) {
        // Drops the slots not yet filled, so the count covers only real items when the exception
        // goes on.
        items.SetCount(got);
        TNED = static_cast<uint16_t>(items.count);
        throw;
    }
    // After a stream error the items read so far stay, including the one that failed; the status
    // tells the caller.
    items.SetCount(got);
    TNED = static_cast<uint16_t>(items.count);
}

void TSorBlockEmbData::WriteBody(TSorFile& f) {
    WriteHeader(f);
    // Items with the write flag off write nothing, so the stored count must leave them out: three
    // items with one off store 2.
    uint16_t written = 0;
    for (int32_t i = 0; i < items.count; ++i)
        if (items.items[i]->GetWriteFlag()) ++written;
    f.WriteU16(written);
    for (int32_t i = 0; i < items.count; ++i) items.items[i]->WriteBody(f);
}

void TSorBlockEmbData::Print(FILE* out) {
    if (!out) return;
    std::fputs(kRule, out);
    std::fputs("// TSorBlockEmbData \n", out);
    std::fprintf(out, "BID='%s'\t", id.c_str());
    std::fprintf(out, "TNED=%hu\t", TNED);
    std::fputs("\n", out);
    for (int32_t i = 0; i < items.count; ++i) items.items[i]->Print(out);
    std::fputs("\n", out);
}
