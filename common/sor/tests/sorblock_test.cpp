/*
 * Checks the framing that SOR blocks share: an optional id in front of the fields, the Map
 * directory, the checksum block and the special block that holds bytes it does not interpret.
 * Expected bytes come from the separate test encoder, so a mistake made alike in reading and
 * writing still shows. Blocks are read from a TSorFile laid over fixture bytes and written to one
 * in memory. The frame test joins these pieces: the directory is read first, its sizes give the
 * position of each block, and the checksum is written last because it covers the bytes already in
 * the stream.
 */
#include "common/sor/sorblock.h"
#include "common/sor/sorgenparams.h"
#include "common/sor/tests/sor_test_util.h"

#include <gtest/gtest.h>

using namespace sortest;

namespace {

// Byte i is 0xA5 xor the low byte of i * 37, which starts 0xA5, 0x80, 0xEF. As 37 is odd, no value
// repeats within 256 bytes, so a lost, moved or doubled byte changes the result.
ByteVec OddBlock(size_t n) {
    ByteVec v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(0xA5 ^ (i * 37));
    return v;
}

} // namespace

TEST(SorBlockHeader, AcceptsIdOrNoIdAndRefusesTooNewRevision) {
    struct Case {
        uint16_t rev;
        ByteVec bytes;
        uint16_t crc;
        int32_t end;
    };
    Bytes withId, otherCase;
    withId.Str("Cksum").U16(0x1234);
    otherCase.Str("cksum").U16(0x1234);
    // A matched id takes six bytes with its terminator and the value two more, hence the end at 8.
    // An id that does not match stays in the stream and its text is taken as the value: 'c' is
    // 0x63 and 'k' is 0x6B, which low byte first gives 0x6B63 and an end at 2.
    const Case cases[] = {
        {100, {0x34, 0x12}, 0x1234, 2}, // 1.x: no id
        {200, withId.b, 0x1234, 8},     // 2.x: id consumed
        {100, withId.b, 0x1234, 8},     // an id is taken whatever the revision
        {299, withId.b, 0x1234, 8},     // any 2xx revision is read
        {209, otherCase.b, 0x6B63, 2},  // an id in other letter case is not ours: read as fields
    };
    for (const auto& c : cases) {
        TSorBlockCRC ck;
        TSorFile f(c.bytes.data(), c.bytes.size());
        ck.Read(f, c.rev);
        EXPECT_EQ(f.status, SOR_OK) << c.rev;
        EXPECT_EQ(ck.CRC, c.crc) << c.rev;
        EXPECT_EQ(f.Tell(), c.end) << c.rev;
    }

    // The log installs itself as the process log when constructed, so it has to exist before the
    // read that is expected to complain.
    RecordingLog log;
    TSorBlockCRC ck;
    TSorFile f(withId.b.data(), withId.size());
    ck.Read(f, 300);
    EXPECT_EQ(ck.CRC, 0);
    EXPECT_EQ(f.Tell(), 0);
    // A refused revision leaves the status at SOR_OK, so a caller that looks only at the status
    // cannot tell it from a good read. The unmoved position and the log line are what show it.
    EXPECT_EQ(f.status, SOR_OK);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "D|Cksum|read error: RevNo=300 > 209");
}

TEST(SorBlockHeader, NoLogNoMessage) {
    // Without a process log a refused block is just skipped.
    SetSorProcessLog(nullptr);
    TSorBlockGeneralParameters gen;
    const ByteVec bytes = GenParams(200, {});
    TSorFile f(bytes.data(), bytes.size());
    gen.Read(f, 300);
    EXPECT_EQ(f.Tell(), 0);
}

TEST(SorBlockMap, ReadsAndWritesBothRevisions) {
    const std::vector<MapEntry> entries = {{"GenParams", 100, 50}, {"Odd", 100, 37}};
    for (uint16_t rev : {uint16_t(100), uint16_t(200)}) {
        const ByteVec bytes = Map(rev, entries);
        TSorBlockMap map;
        // A new map already holds revision 200, so both fields are spoiled first to prove that the
        // read sets them. At revision 100 the bytes hold no id, yet the map must still end up
        // named.
        map.revision = 0;
        map.id = "";
        ASSERT_TRUE(ReadsAll(map, bytes, SOR_BLOCK_REVISION)) << rev;
        EXPECT_EQ(map.id, "Map");
        EXPECT_EQ(map.revision, rev);
        // The head is 4 bytes of id, 2 of revision, 4 of size and 2 of count, 12 in all. An entry
        // adds its id with terminator and 6 bytes: 16 for GenParams and 10 for Odd, which makes
        // 38. Without the id of the map itself it is 34.
        EXPECT_EQ(map.Size, rev >= 200 ? 38 : 34);
        // NB counts the map as a block too, so it is one more than the number of entries.
        EXPECT_EQ(map.NB, 3);
        ASSERT_EQ(map.directory.count, 2);
        EXPECT_EQ(map.GetEntry(0)->ID, "GenParams");
        EXPECT_EQ(map.GetEntry(0)->RevisionNo, 100);
        EXPECT_EQ(map.GetEntry(0)->Size, 50);
        EXPECT_EQ(map.GetEntry(1)->ID, "Odd");
        EXPECT_EQ(map.GetEntry(1)->Size, 37);
        EXPECT_EQ(map.GetEntry(7), map.GetEntry(1)); // clamped to the last
        EXPECT_TRUE(WritesBack(map, bytes, rev)) << rev;
    }
}

TEST(SorBlockMap, FreshMapAndBuiltDirectory) {
    TSorBlockMap map;
    EXPECT_EQ(map.revision, 200);
    EXPECT_EQ(map.NB, 1);
    EXPECT_EQ(map.GetSize(), 12);
    Bytes fresh;
    // The size field is written as stored: a fresh map measures 12 bytes but writes 0.
    fresh.Str("Map").U16(200).I32(0).I16(1);
    EXPECT_EQ(WriteToBytes(map, 200), fresh.b);
    map.AddEntry("GenParams", 200, 90);
    map.AddEntry("Cksum", 200, 8);
    // NB and Size are set once the entries are in, because both depend on them. The ids with their
    // terminators take 10 and 6 bytes, and each entry has 6 more, hence 16 and 12 over the head of
    // 12.
    map.NB = static_cast<int16_t>(map.directory.count + 1);
    map.Size = map.GetSize();
    EXPECT_EQ(map.Size, 12 + 16 + 12);
    EXPECT_EQ(WriteToBytes(map, 200), Map(200, {{"GenParams", 200, 90}, {"Cksum", 200, 8}}));

    TSorBlockMap copy;
    copy.Assign(map);
    EXPECT_EQ(WriteToBytes(copy, 200), WriteToBytes(map, 200));
    // Assigning a map to itself must not empty the directory before copying from it.
    copy.Assign(copy);
    EXPECT_EQ(copy.directory.count, 2);
}

TEST(SorBlockMap, BadDirectoriesFailCleanly) {
    // Too new: status 2, nothing more read.
    {
        const ByteVec bytes = Map(300, {{"A", 1, 1}});
        TSorBlockMap map;
        TSorFile f(bytes.data(), bytes.size());
        // The revision that is too new comes from the map's own bytes here, not from the argument.
        // Unlike the refused blocks above, this sets an error status, since without a directory no
        // other block can be located.
        map.Read(f, SOR_BLOCK_REVISION);
        EXPECT_EQ(f.status, SOR_READ_ERROR);
        EXPECT_EQ(map.directory.count, 0);
    }
    // A negative entry count abandons the read.
    {
        const ByteVec bytes = Map(200, {}, -1);
        TSorBlockMap map;
        // An entry left from earlier use shows that the directory is emptied even when the read
        // ends in an exception.
        map.AddEntry("Old", 200, 4);
        TSorFile f(bytes.data(), bytes.size());
        EXPECT_THROW(map.Read(f, SOR_BLOCK_REVISION), ESorData);
        EXPECT_EQ(map.directory.count, 0);
    }
    // A short directory keeps the entries read before the end.
    {
        const ByteVec full = Map(200, {{"GenParams", 200, 50}, {"SupParams", 200, 40}, {"Cksum", 200, 8}});
        // The entries take 16, 16 and 12 bytes. Dropping 16 removes all of Cksum and the last 4
        // bytes of SupParams, its size field, so only GenParams is complete. The half-read entry
        // must not be kept.
        const ByteVec bytes(full.begin(), full.end() - 16);
        TSorBlockMap map;
        TSorFile f(bytes.data(), bytes.size());
        map.Read(f, SOR_BLOCK_REVISION);
        EXPECT_EQ(f.status, SOR_END_OF_DATA);
        ASSERT_EQ(map.directory.count, 1);
        EXPECT_EQ(map.GetEntry(0)->ID, "GenParams");
    }
    // A huge count over a few bytes reads what is there and stops.
    {
        // The count announces 32766 entries but the bytes hold one, so the loop has to end on the
        // stream status and not on the count.
        ByteVec bytes = Map(200, {{"A", 1, 1}}, 32767);
        TSorBlockMap map;
        TSorFile f(bytes.data(), bytes.size());
        map.Read(f, SOR_BLOCK_REVISION);
        EXPECT_EQ(f.status, SOR_END_OF_DATA);
        EXPECT_EQ(map.directory.count, 1);
    }
}

TEST(SorBlockCRC, SizeAndStoredChecksum) {
    TSorBlockCRC ck;
    ck.CRC = 77;
    ck.revision = 200;
    EXPECT_EQ(ck.GetSize(), 8);
    ck.revision = 100;
    EXPECT_EQ(ck.GetSize(), 2);
    EXPECT_EQ(ck.CRC, 77); // sizing does not touch the value

    // Written: the CRC-16 of every byte before the two value bytes, its own id included.
    TSorFile f(nullptr, "m");
    // A block in front of the checksum makes sure that the sum runs from the start of the stream
    // and not from the start of the Cksum block.
    const ByteVec before = GenParams(200, {});
    f.WriteBytes(before.data(), static_cast<int>(before.size()));
    ck.Write(f, 200);
    Bytes expect;
    expect.Raw(before).Str("Cksum");
    const uint16_t crc = Crc16(expect.b.data(), expect.size());
    expect.U16(crc);
    // Write stores the computed value in the block as well, replacing the 77 set above.
    EXPECT_EQ(ck.CRC, crc);
    EXPECT_EQ(ByteVec(f.GetMemoryData(), f.GetMemoryData() + f.GetMemorySize()), expect.b);

    // A value that matches nothing still reads as it is.
    TSorBlockCRC read;
    EXPECT_TRUE(ReadsAll(read, Cksum(200, 0xBEEF), 200));
    EXPECT_EQ(read.CRC, 0xBEEF);

    TSorBlockCRC copy;
    copy.Assign(read);
    EXPECT_EQ(copy.CRC, 0xBEEF);
    EXPECT_EQ(copy.revision, 200);
}

TEST(SorBlockSpecial, OddSizedBlockSurvivesByteForByte) {
    const ByteVec odd = OddBlock(37);
    // These bytes carry no id, revision or length of their own. The size has to be given at
    // construction, and the revision is the one passed to Read.
    TSorBlockSpecial sp(37);
    EXPECT_TRUE(ReadsAll(sp, odd, 123));
    EXPECT_EQ(sp.revision, 123);
    EXPECT_FALSE(sp.IsEmpty());
    EXPECT_TRUE(WritesBack(sp, odd, 123));

    TSorBlockSpecial copy;
    copy.Assign(sp);
    EXPECT_EQ(copy.data, odd);
    EXPECT_EQ(copy.revision, 123);
    EXPECT_TRUE(TSorBlockSpecial().IsEmpty());

    // Sized but never read: written as that many zero bytes.
    TSorBlockSpecial blank(5);
    EXPECT_EQ(WriteToBytes(blank, 1), ByteVec(5, 0));
}

TEST(SorBlockSpecial, SizeBeyondTheDataReadsNothing) {
    const ByteVec few = OddBlock(10);
    // The announced size is far larger than the ten bytes present. The block keeps no partial
    // copy: its data stays empty and the status reports the shortage.
    TSorBlockSpecial sp(0x7FFFFFFF);
    TSorFile f(few.data(), few.size());
    sp.Read(f, 200);
    EXPECT_EQ(f.status, SOR_END_OF_DATA);
    EXPECT_TRUE(sp.data.empty());
    // A negative size is raised to 0 by the constructor.
    EXPECT_EQ(TSorBlockSpecial(-4).Size, 0);
}

// A whole frame from the independent encoder: Map, a known block, an unknown odd block and Cksum read
// through the directory and written back by the blocks give the same file, checksum included.
TEST(SorBlockFrame, FileFromDirectoryWritesBackIdentically) {
    for (uint16_t rev : {uint16_t(100), uint16_t(200)}) {
        const ByteVec file =
            File(rev, {{"GenParams", rev, GenParams(rev, {})}, {"Vendor7", 123, OddBlock(37)}});
        TSorFile f(file.data(), file.size());
        TSorBlockMap map;
        map.Read(f, SOR_BLOCK_REVISION);
        ASSERT_EQ(f.status, SOR_OK);
        // The count covers the map, the two blocks passed in and the Cksum that the encoder adds
        // at the end.
        ASSERT_EQ(map.NB, 4);
        TSorBlockGeneralParameters gen;
        TSorBlockSpecial* sp = nullptr;
        TSorBlockCRC ck;
        // The directory stores sizes and no offsets, so a block starts at the size of the map plus
        // the sizes of the entries before it.
        int32_t pos = map.Size;
        for (int i = 0; i < map.NB - 1; ++i) {
            TSorBlockMapBlockInfo* e = map.GetEntry(i);
            // Seeking to the computed start for each entry keeps a block that reads too little or
            // too much from shifting the next one.
            f.Seek(pos);
            pos += e->Size;
            if (e->ID == "GenParams") {
                gen.Read(f, e->RevisionNo);
            } else if (e->ID == "Cksum") {
                ck.Read(f, e->RevisionNo);
            } else {
                sp = new TSorBlockSpecial(e->Size);
                sp->Read(f, e->RevisionNo);
                sp->name = e->ID;
            }
            ASSERT_EQ(f.status, SOR_OK) << e->ID.c_str();
        }
        ASSERT_NE(sp, nullptr);
        // The checksum value is the last two bytes of the file and is not part of its own sum.
        EXPECT_EQ(ck.CRC, Crc16(file.data(), file.size() - 2));

        TSorBlockMap out;
        // GetSize and WriteBody take no revision and go by the block's own field, so the revisions
        // are set before sizes enter the directory. A Cksum, for one, takes 8 bytes at 200 and 2
        // at 100.
        out.revision = rev;
        gen.revision = rev;
        ck.revision = rev;
        out.AddEntry("GenParams", gen.revision, gen.GetSize());
        out.AddEntry(sp->name.c_str(), sp->revision, sp->GetSize());
        out.AddEntry("Cksum", ck.revision, ck.GetSize());
        out.NB = static_cast<int16_t>(out.directory.count + 1);
        out.Size = out.GetSize();
        TSorFile w(nullptr, "m");
        // The bodies follow the order of the directory, and Cksum comes last because it sums what
        // the stream already holds.
        out.WriteBody(w);
        gen.WriteBody(w);
        sp->WriteBody(w);
        ck.WriteBody(w);
        EXPECT_EQ(ByteVec(w.GetMemoryData(), w.GetMemoryData() + w.GetMemorySize()), file) << rev;
        delete sp;
    }
}

TEST(SorBlockPrint, MapCksumSpecial) {
    TSorBlockMap map;
    const ByteVec bytes = Map(200, {{"GenParams", 200, 50}, {"Odd", 100, 37}});
    ASSERT_TRUE(ReadsAll(map, bytes, SOR_BLOCK_REVISION));
    // The map's own revision prints as a plain number, while the directory lines pad theirs to
    // five digits.
    EXPECT_EQ(PrintText(map), "//===========================================\n"
                              "// Map \n"
                              "//===========================================\n"
                              "RevisionNo = 200\t Size = 38\n"
                              "NB = 3\n"
                              "ID='GenParams'\t RevisionNo = 00200 Size = 50\n"
                              "ID='Odd'\t RevisionNo = 00100 Size = 37\n");
    TSorBlockCRC ck;
    ck.CRC = 0xBEEF;
    EXPECT_EQ(PrintText(ck), "//===========================================\n"
                             "// CRC \n"
                             "//===========================================\n"
                             "BID = 'Cksum'\n"
                             "CRC = 48879 = 0xBEEF\n");
    TSorBlockSpecial sp(37);
    EXPECT_EQ(PrintText(sp), "//===========================================\n"
                             "// Special \n"
                             "//===========================================\n"
                             "Size = 37\n");
}

TEST(SorBlockBase, TypesAndNames) {
    EXPECT_STREQ(SorBlockName(SOR_BLOCK_SPECIAL), "Special Proprietary");
    EXPECT_STREQ(SorBlockName(SOR_BLOCK_RFTS_PARAMS), "RFTSParams");
    // A type without a block name gives a question mark and not a null pointer, so the result can
    // be printed directly.
    EXPECT_STREQ(SorBlockName(SOR_BLOCK_KEY_EVENT), "?");
    EXPECT_STREQ(SorBlockName(21), "?");
    EXPECT_EQ(TSorBlockMap().GetType(), 1);
    EXPECT_EQ(TSorBlockMapBlockInfo().GetType(), 2);
    EXPECT_EQ(TSorBlockSpecial().GetType(), 12);
    EXPECT_EQ(TSorBlockSpecial().GetRevision(), 65099);
    EXPECT_EQ(TSorBlockCRC().GetType(), 13);
}
