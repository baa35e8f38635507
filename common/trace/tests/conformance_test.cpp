// Real instrument files from several makers: every one loads, re-saves stably, keeps the blocks we do not
// know byte for byte, and fails cleanly when cut short.
#include "common/trace/sordata.h"

#include "common/trace/tests/trace_test_encoder.h"
#include "common/trace/tests/trace_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using tracetest::Bytes;

const std::set<std::string>& KnownIds() {
    static const std::set<std::string> ids = {"Map",        "GenParams",  "SupParams", "FxdParams", "KeyEvents",
                                              "LnkParams",  "DataPts",    "RFTSParams", "RFTSEvents", "EmbData",
                                              "OZMEvents",  "OZMParams",  "Cksum"};
    return ids;
}

struct CorpusFile {
    std::string name; // path inside the corpus
    Bytes bytes;
};

std::string CorpusDir() { return LUMETRA_CORPUS_DIR; }

// The files the manifest lists (its first column), read once.
const std::vector<CorpusFile>& Corpus() {
    static const std::vector<CorpusFile> files = [] {
        std::vector<CorpusFile> out;
        std::ifstream manifest(CorpusDir() + "/MANIFEST.tsv");
        std::string line;
        bool header = true;
        while (std::getline(manifest, line)) {
            if (header) {
                header = false;
                continue;
            }
            const std::string name = line.substr(0, line.find('\t'));
            if (name.empty()) continue;
            out.push_back({name, tracetest::ReadFileBytes(CorpusDir() + "/" + name)});
        }
        return out;
    }();
    return files;
}

#define SKIP_WITHOUT_CORPUS()                                                                               \
    do {                                                                                                    \
        struct stat st {};                                                                                  \
        if (stat((CorpusDir() + "/MANIFEST.tsv").c_str(), &st) != 0)                                        \
            GTEST_SKIP() << "no corpus of real SOR files at " << CorpusDir();                               \
    } while (0)

// The blocks of a file that the library does not know: id, revision and bytes, in file order.
struct Unknown {
    std::string id;
    uint16_t rev;
    Bytes bytes;
    bool operator==(const Unknown&) const = default;
};

std::vector<Unknown> UnknownBlocks(const Bytes& file) {
    std::vector<Unknown> out;
    for (const auto& b : sortest::ParseMap(file)) {
        if (b.size <= 0 || KnownIds().count(b.id)) continue;
        const size_t end = std::min(file.size(), b.offset + static_cast<size_t>(b.size));
        out.push_back({b.id, b.rev, Bytes(file.begin() + static_cast<long>(std::min(b.offset, end)), file.begin() + static_cast<long>(end))});
    }
    return out;
}

} // namespace

TEST(Corpus, ManifestListsTheFiles) {
    SKIP_WITHOUT_CORPUS();
    ASSERT_GE(Corpus().size(), 100u);
    for (const auto& f : Corpus()) EXPECT_FALSE(f.bytes.empty()) << f.name;
}

// Every file loads; Save(Load(f)) is stable on a second round, byte for byte; unknown blocks come back
// unchanged under their own names and revisions; and the trace dumps.
TEST(Corpus, LoadsAndResavesStably) {
    SKIP_WITHOUT_CORPUS();
    FILE* sink = std::fopen("/dev/null", "w");
    ASSERT_NE(sink, nullptr);
    for (const auto& f : Corpus()) {
        SCOPED_TRACE(f.name);
        TSorData t;
        ASSERT_EQ(tracetest::LoadBytes(t, f.bytes), SOR_OK);
        EXPECT_GT(t.dataPts->GetPointCount(), 0);
        const Bytes once = tracetest::SaveBytes(t);

        TSorData again;
        ASSERT_EQ(tracetest::LoadBytes(again, once), SOR_OK);
        const Bytes twice = tracetest::SaveBytes(again);
        EXPECT_TRUE(once == twice) << "the second round differs";
        EXPECT_EQ(UnknownBlocks(once), UnknownBlocks(f.bytes));

        t.Print(sink, false);
    }
    std::fclose(sink);
}

// Cutting a file short anywhere in the data its directory lists fails the load, never crashes. Prefixes
// are sampled: densely over the first few hundred bytes and around every block boundary, then evenly.
TEST(Corpus, PrefixesFailCleanly) {
    SKIP_WITHOUT_CORPUS();
    std::vector<const CorpusFile*> picked;
    // The smallest file, the file with the most unknown blocks, and one of each SOR version.
    const CorpusFile* smallest = nullptr;
    const CorpusFile* richest = nullptr;
    size_t most = 0;
    for (const auto& f : Corpus()) {
        if (!smallest || f.bytes.size() < smallest->bytes.size()) smallest = &f;
        const size_t n = UnknownBlocks(f.bytes).size();
        if (!richest || n > most) {
            richest = &f;
            most = n;
        }
    }
    picked = {smallest, richest};
    for (const auto& f : Corpus()) {
        const bool v1 = f.bytes.size() > 2 && !(f.bytes[0] == 'M' && f.bytes[1] == 'a');
        if (v1) {
            picked.push_back(&f);
            break;
        }
    }

    for (const CorpusFile* f : picked) {
        SCOPED_TRACE(f->name);
        const auto blocks = sortest::ParseMap(f->bytes);
        ASSERT_FALSE(blocks.empty());
        // The directory says where the trace ends; bytes after that (some instruments leave some) are not
        // the trace's, and a cut there may load.
        size_t end = 0;
        for (const auto& b : blocks)
            if (b.size > 0) end = std::max(end, b.offset + static_cast<size_t>(b.size));
        std::set<size_t> cuts;
        for (size_t n = 0; n < 512; ++n) cuts.insert(n);
        for (const auto& b : blocks)
            for (long d = -8; d <= 8; ++d) cuts.insert(static_cast<size_t>(std::max<long>(0, static_cast<long>(b.offset) + d)));
        for (size_t k = 0; k < 300; ++k) cuts.insert(f->bytes.size() * k / 300);
        for (size_t n : cuts) {
            if (n >= f->bytes.size()) continue;
            const Bytes cut(f->bytes.begin(), f->bytes.begin() + static_cast<long>(n));
            TSorData t;
            const int32_t status = tracetest::LoadBytes(t, cut);
            if (n < end) {
                EXPECT_NE(status, SOR_OK) << "prefix of " << n << " bytes loaded";
            }
        }
    }
}
