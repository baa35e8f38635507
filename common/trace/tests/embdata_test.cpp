/*
 * Checks the block that carries embedded items inside a trace: opaque bytes, event blocks and
 * whole nested traces. Most tests build an image with the sortest encoders or fill a block by
 * hand, pass it through an in-memory TSorFile and compare fields or bytes. Damaged input shows up
 * in two ways, as an ESorData exception or as a status left in the file object, and the helpers
 * let both reach the test. Other cases cover nesting depth, deep copies and the printed dump.
 */
#include "common/trace/soremb.h"

#include "common/trace/sordata.h"
#include "common/trace/tests/rich_fixture.h"
#include "common/trace/tests/trace_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using sortest::ByteVec;
using tracetest::Capture;

// Takes a non-const block and returns a copy of the bytes, since the memory belongs to the local
// TSorFile. The result starts with the block name, as the expected bytes in
// WriteFlagAndItemHeaders show.
ByteVec Written(TSorBlock& b) {
    TSorFile f(nullptr, "m");
    b.WriteBody(f);
    return ByteVec(f.GetMemoryData(), f.GetMemoryData() + f.GetMemorySize());
}

// Returns the status the read left behind; an ESorData raised by Read passes through, so a caller
// expecting one must catch it.
int32_t ReadEmb(TSorBlockEmbData& e, const ByteVec& bytes, uint16_t rev = 200) {
    TSorFile f(bytes.data(), bytes.size());
    e.Read(f, rev);
    return f.status;
}

// Returns a heap item that the tests hand straight to AddItem and never delete themselves. The
// description goes in before the data because changing its kind drops whatever is attached.
TEmbData1E* RawItem(const char* description, const ByteVec& bytes, bool write = true) {
    auto* item = new TEmbData1E();
    item->ID = "id";
    item->SetDescription(TString(description));
    item->SetData(bytes.data(), static_cast<int32_t>(bytes.size()));
    item->SetWriteFlag(write);
    return item;
}

// A trace image nesting `depth` further traces, each inside the EmbData block of its parent.
sortest::Piece Chain(int depth) {
    // Depth 0 is this plain trace without an EmbData block, so it ends the chain.
    const sortest::Piece base = sortest::FileImage(
        200, {{"GenParams", 200, sortest::Piece::Of(sortest::GenParams(200, {}))},
              {"SupParams", 200, sortest::Piece::Of(sortest::SupParams(200, {}))},
              {"FxdParams", 200, sortest::Piece::Of(sortest::FxdParams(200, {}))},
              {"KeyEvents", 200, sortest::Piece::Of(sortest::KeyEvents(200, {}))}});
    sortest::Piece inner = base;
    // Each pass wraps the previous image as the single item of a new outer trace: depth 2 gives
    // outer, middle, base.
    for (int i = 0; i < depth; ++i) {
        inner = sortest::FileImage(
            200, {{"GenParams", 200, sortest::Piece::Of(sortest::GenParams(200, {}))},
                  {"EmbData", 200, sortest::EmbData(200, {sortest::SorItem("n", "", inner)})}});
    }
    return inner;
}

} // namespace

TEST(EmbData, ReadsEveryItemKind) {
    const sortest::Piece nested = sortest::NestedImage();
    // Descriptions are spelled in mixed case on purpose, because the description selects how an
    // item's data is parsed.
    const sortest::Piece block = sortest::EmbData(
        200, {sortest::RawItem("photo", "c", "JPG", {0x41, 0xF0, 0x00}),
              sortest::RftsItem("ev", "", 204, sortest::RftsEvents(204, sortest::RichRftsEvents()), "RftsEvents"),
              sortest::SorItem("ref", "", nested, "sOr")});
    // Inside a file the nested trace sits at an offset; a bare block read starts at 0, which the nested
    // Map handles the same way (its blocks are located from where it starts).
    const ByteVec bytes = sortest::Finish(block);
    TSorBlockEmbData e;
    ASSERT_EQ(ReadEmb(e, bytes), SOR_OK);
    ASSERT_EQ(e.TNED, 3);

    TEmbData1E* raw = e.GetItem(0);
    EXPECT_EQ(raw->comment, "c");
    EXPECT_EQ(raw->GetDataSize(), 3);
    EXPECT_EQ(std::memcmp(raw->GetBytes(), "\x41\xF0\x00", 3), 0);

    TEmbData1E* ev = e.GetItem(1);
    ASSERT_NE(ev->GetRftsEvents(), nullptr) << "the description is compared ignoring case";
    EXPECT_EQ(ev->GetRftsEvents()->revision, 204);
    EXPECT_EQ(ev->GetRftsEvents()->MonitorResult, 10004);
    // An events item occupies two bytes more than the events block reports for itself;
    // CopiesAndDataSizes expects the same sum for an item built in memory.
    EXPECT_EQ(ev->dataSize, ev->GetRftsEvents()->GetSize() + 2);

    TEmbData1E* sor = e.GetItem(2);
    ASSERT_NE(sor->GetSorData(), nullptr);
    TSorData* t = sor->GetSorData();
    EXPECT_EQ(t->fxdParams->GI, 146850);
    EXPECT_EQ(t->dataPts->GetPointCount(), 40);
    // The nested trace has embedded items of its own, so this lookup reaches one level further
    // down.
    EXPECT_EQ(static_cast<const char*>(t->GetEmbeddedData("NOTE"))[2], 3);
    EXPECT_EQ(sor->dataSize, static_cast<int32_t>(nested.bytes.size()));

    // Written back: the same bytes (nested checksums run over the whole stream, as Finish computes).
    EXPECT_EQ(Written(e), bytes);

    // The search goes by description, not by ID, and returns the stored item itself; no match
    // gives null.
    EXPECT_EQ(e.FindItem(TString("jpg")), raw);
    EXPECT_EQ(e.FindItem(TString("LINF")), nullptr);
    EXPECT_EQ(e.GetItem(5), sor) << "an index past the end gives the last item";
}

// An item whose write flag is off still counts in TNED but is left out of the output, so three
// items in memory become a stored count of 2.
TEST(EmbData, WriteFlagAndItemHeaders) {
    TSorBlockEmbData e;
    e.revision = 200;
    e.AddItem(RawItem("a", {1}));
    e.AddItem(RawItem("LINF", {1, 2, 3, 4}, false));
    auto* empty = new TEmbData1E();
    empty->ID = "e";
    e.AddItem(empty);
    EXPECT_EQ(e.TNED, 3);
    sortest::Bytes expect;
    expect.Str("EmbData").U16(2);
    expect.Str("id").Str("").Str("a").I32(1).U8(1);
    expect.Str("e").Str("").Str("").I32(0); // no data: the four header fields only
    EXPECT_EQ(Written(e), expect.b);
    EXPECT_TRUE(empty->IsEmpty());
    // DeleteItem returns how many items remain: 3 becomes 2, then 1. On an empty block it returns
    // 0, and GetItem gives null instead of clamping to a last item.
    EXPECT_EQ(e.DeleteItem(1), 2);
    EXPECT_EQ(e.DeleteItem(99), 1) << "past the end deletes the last";
    EXPECT_EQ(e.GetItem(0)->GetDescription(), "a");
    e.Clear();
    EXPECT_EQ(e.DeleteItem(0), 0);
    EXPECT_EQ(e.GetItem(0), nullptr);
}

TEST(EmbData, BadSizesFailCleanly) {
    {
        sortest::Bytes b;
        b.Str("EmbData").U16(1).Str("x").Str("").Str("raw").I32(-1);
        TSorBlockEmbData e;
        // The exception is caught by hand because its message is checked too, which EXPECT_THROW
        // would not do.
        try {
            ReadEmb(e, b.b);
            FAIL() << "a negative size must raise";
        } catch (const ESorData& ex) {
            EXPECT_STREQ(ex.what(), "Bad data exception");
        }
    }
    // Raw bytes and nested traces are both tried, as the description decides how the data is read.
    // The stated size is the largest 32-bit signed value while a single byte follows, and here the
    // failure is a status, not an exception.
    for (const char* description : {"raw", "SOR"}) {
        SCOPED_TRACE(description);
        sortest::Bytes b;
        b.Str("EmbData").U16(1).Str("x").Str("").Str(description).I32(0x7FFFFFFF).U8(0);
        TSorBlockEmbData e;
        EXPECT_NE(ReadEmb(e, b.b), SOR_OK) << "a size beyond the data is not allocated";
    }
    sortest::Bytes many;
    // The count promises 65535 items, but the data stops after the first string; the half-read
    // item must not be kept, hence TNED 0.
    many.Str("EmbData").U16(65535).Str("x");
    TSorBlockEmbData e;
    EXPECT_EQ(ReadEmb(e, many.b), SOR_END_OF_DATA);
    EXPECT_EQ(e.TNED, 0);
}

// Eight levels of nesting load; a ninth fails the load, however the file got that deep.
TEST(EmbData, NestingIsBounded) {
    // 8 and 9 sit on either side of the limit, and 40 shows that a much deeper file is also
    // refused with a status.
    for (int depth : {1, 8, 9, 40}) {
        SCOPED_TRACE(depth);
        const ByteVec bytes = sortest::Finish(Chain(depth));
        TSorData t;
        const int32_t status = tracetest::LoadBytes(t, bytes);
        if (depth <= TSorData::kMaxNesting) {
            ASSERT_EQ(status, SOR_OK);
            const ByteVec saved = tracetest::SaveBytes(t);
            TSorData again;
            EXPECT_EQ(tracetest::LoadBytes(again, saved), SOR_OK);
            // Two saves are compared, not a save with the built image, so this asks only that
            // saving settles after one round trip.
            EXPECT_EQ(tracetest::SaveBytes(again), saved);
        } else {
            EXPECT_NE(status, SOR_OK);
        }
    }
}

TEST(EmbData, CopiesAndDataSizes) {
    TEmbData1E ev;
    ev.SetDescription(TString("RFTSEVENTS"));
    TSorBlockRFTSEvents block;
    block.LevelName = "L";
    block.InsertEvent(0);
    ev.SetRftsEvents(&block);
    EXPECT_EQ(ev.GetDataSize(), block.GetSize() + 2);
    // The setter stores its own copy, so the local block stays with the caller and both can be
    // destroyed independently.
    EXPECT_NE(ev.GetRftsEvents(), &block);

    TEmbData1E sor;
    sor.SetDescription(TString("SOR"));
    TSorData trace;
    trace.dataPts->GetFirstSet()->points.assign(5, 100);
    trace.dataPts->RebuildValues();
    sor.SetSorData(&trace);
    EXPECT_EQ(sor.GetDataSize(), trace.GetImageSize());
    // Growing the source from 5 to 7 points after the call must not reach the item.
    trace.dataPts->GetFirstSet()->points.assign(7, 100);
    EXPECT_EQ(sor.GetSorData()->dataPts->GetPointCount(), 5) << "a deep copy";

    TSorBlockEmbData e;
    e.AddItem(new TEmbData1E(ev));
    e.AddItem(new TEmbData1E(sor));
    e.AddItem(RawItem("bin", {9, 8, 7}));
    TSorBlockEmbData copy;
    copy.Assign(&e);
    // Equal bytes with different pointers below: the copy has the same content but shares no
    // nested trace or buffer with its source.
    EXPECT_EQ(Written(copy), Written(e));
    EXPECT_NE(copy.GetItem(1)->GetSorData(), e.GetItem(1)->GetSorData());
    EXPECT_NE(copy.GetItem(2)->GetBytes(), e.GetItem(2)->GetBytes());
    EXPECT_THROW(copy.Assign(nullptr), ESorData);
    EXPECT_THROW(copy.GetItem(0)->Assign(nullptr), ESorData);

    // Changing the kind of description frees data attached under the old one.
    TEmbData1E* item = copy.GetItem(1);
    // "SOR" and "sor" are the same kind, so the trace survives; "raw" is another kind, which
    // clears both the pointer and the size.
    item->SetDescription(TString("sor"));
    EXPECT_NE(item->GetSorData(), nullptr);
    item->SetDescription(TString("raw"));
    EXPECT_EQ(item->GetData(), nullptr);
    EXPECT_EQ(item->dataSize, 0);
}

TEST(EmbData, PrintFormats) {
    TSorBlockEmbData e;
    e.AddItem(RawItem("bin", {0x41, 0xF0, 0x00}));
    e.AddItem(RawItem("LINF", {1, 2, 3, 4}, false));
    auto* none = new TEmbData1E();
    e.AddItem(none);
    const std::string dash = "//-------------------------------------------\n";
    // Bytes print as sign-extended 16-bit hex, so 0xF0 appears as FFF0. A LINF item prints a
    // notice in place of its bytes, an item without data prints NULL, and a cleared write flag
    // does not hide an item here.
    const std::string expected =
        "//===========================================\n// TSorBlockEmbData \nBID='EmbData'\tTNED=3\t\n" + dash +
        "// TEmbData1E \nID='id'\tComment=''\tDescription='bin'\tDataSize=3\tData={\n\n41\tFFF0\t0\t\n}\n" + dash +
        "// TEmbData1E \nID='id'\tComment=''\tDescription='LINF'\tDataSize=4\tData={\n"
        "Linear Points Dump skipped! \n\n}\n" +
        dash + "// TEmbData1E \nID=''\tComment=''\tDescription=''\tDataSize=0\tData={\nNULL\n}\n\n";
    EXPECT_EQ(Capture([&](FILE* out) { e.Print(out); }), expected);
}
