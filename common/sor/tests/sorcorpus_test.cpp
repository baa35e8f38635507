// Real instrument files of several makers: every block the library knows reads within its directory
// size and re-saves stably; every other block comes back byte for byte.
#include "common/sor/sordatapts.h"
#include "common/sor/sorevents.h"
#include "common/sor/sorfxdparams.h"
#include "common/sor/sorgenparams.h"
#include "common/sor/sorlnkparams.h"
#include "common/sor/tests/sor_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

using namespace sortest;

namespace {

// Ids are matched exactly, letter case included. The size is used only for the special block,
// which cannot find its own length from its bytes; the other types work out where they end.
std::unique_ptr<TSorBlock> MakeBlock(const std::string& id, int32_t size) {
    if (id == "GenParams")
        return std::make_unique<TSorBlockGeneralParameters>();
    if (id == "SupParams")
        return std::make_unique<TSorBlockSupplierParameters>();
    if (id == "FxdParams")
        return std::make_unique<TSorBlockFixedParameters>();
    if (id == "KeyEvents")
        return std::make_unique<TSorBlockKeyEvents>();
    if (id == "LnkParams")
        return std::make_unique<TSorBlockLinkParameters>();
    if (id == "DataPts")
        return std::make_unique<TSorBlockDataPoints>();
    if (id == "Cksum")
        return std::make_unique<TSorBlockCRC>();
    return std::make_unique<TSorBlockSpecial>(size);
}

} // namespace

TEST(SorCorpus, BlocksOfRealFilesReadAndResave) {
    const std::filesystem::path dir = LUMETRA_CORPUS_DIR;
    // A missing folder skips the test, while a folder that exists but holds no matching files
    // fails at the final count.
    if (!std::filesystem::is_directory(dir))
        GTEST_SKIP() << "no corpus folder at " << dir;
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        std::string ext = entry.path().extension().string();
        if (ext != ".sor" && ext != ".SOR")
            continue;
        ++files;
        const std::string name = entry.path().filename().string();
        std::ifstream in(entry.path(), std::ios::binary);
        const ByteVec bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        TSorFile f(bytes.data(), bytes.size());
        TSorBlockMap map;
        map.Read(f, SOR_BLOCK_REVISION);
        ASSERT_EQ(f.status, SOR_OK) << name;
        // The position is kept in 64 bits so that adding a large size from the directory cannot
        // overflow before it is compared with the length of the file.
        int64_t pos = map.Size;
        for (int i = 0; i < map.NB - 1; ++i) {
            const TSorBlockMapBlockInfo* e = map.GetEntry(i);
            // An entry without a positive size has no bytes to read, and the position stays where
            // it is for the next one.
            if (e->Size <= 0)
                continue;
            const std::string id = e->ID.c_str();
            ASSERT_LE(pos + e->Size, static_cast<int64_t>(bytes.size())) << name << " " << id;
            f.Seek(static_cast<int32_t>(pos));
            auto block = MakeBlock(id, e->Size);
            block->Read(f, e->RevisionNo);
            ASSERT_EQ(f.status, SOR_OK) << name << " " << id;
            // A block may end before its directory size, so bytes left over are accepted but
            // reading into the next block is not. The position later moves on by the directory
            // size, not by what was read.
            EXPECT_LE(f.Tell(), pos + e->Size) << name << " " << id;
            const ByteVec out = WriteToBytes(*block, e->RevisionNo);
            // A special block must give back the original bytes. A known block may be written
            // differently from its source, so its output is read and written once more and has to
            // stay the same. Cksum is left out because its value depends on the bytes in front of
            // it, which a block written alone does not have.
            if (block->GetType() == SOR_BLOCK_SPECIAL) {
                EXPECT_EQ(out, ByteVec(bytes.begin() + pos, bytes.begin() + pos + e->Size))
                    << name << " " << id;
            } else if (block->GetType() != SOR_BLOCK_CKSUM) {
                auto again = MakeBlock(id, e->Size);
                EXPECT_TRUE(ReadsAll(*again, out, e->RevisionNo)) << name << " " << id;
                EXPECT_TRUE(WritesBack(*again, out, e->RevisionNo)) << name << " " << id;
            }
            pos += e->Size;
        }
    }
    EXPECT_GT(files, 0);
}
