#pragma once
// Helpers shared by the block tests: read a block from fixture bytes, write one to bytes, capture Print.
#include "common/base/logfile.h"
#include "common/sor/sorblock.h"
#include "common/sor/tests/sor_test_encoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace sortest {

inline ByteVec WriteToBytes(TSorBlock& block, uint16_t rev) {
    TSorFile f(nullptr, "m");
    block.Write(f, rev);
    return ByteVec(f.GetMemoryData(), f.GetMemoryData() + f.GetMemorySize());
}

// Reads the block at the revision; succeeds when the stream is fine and every byte was consumed.
inline ::testing::AssertionResult ReadsAll(TSorBlock& block, const ByteVec& bytes, uint16_t rev) {
    TSorFile f(bytes.data(), bytes.size());
    block.Read(f, rev);
    if (f.status != SOR_OK)
        return ::testing::AssertionFailure() << "stream status " << f.status;
    if (f.Tell() != static_cast<int32_t>(bytes.size()))
        return ::testing::AssertionFailure() << "stopped at " << f.Tell() << " of " << bytes.size();
    return ::testing::AssertionSuccess();
}

// Writing at the revision gives exactly the bytes, and GetSize counts them.
inline ::testing::AssertionResult WritesBack(TSorBlock& block, const ByteVec& bytes, uint16_t rev) {
    const ByteVec out = WriteToBytes(block, rev);
    if (out != bytes) {
        size_t i = 0;
        while (i < out.size() && i < bytes.size() && out[i] == bytes[i])
            ++i;
        return ::testing::AssertionFailure() << "written " << out.size() << " bytes, expected "
                                             << bytes.size() << ", first difference at " << i;
    }
    const int32_t size = block.GetSize();
    if (size != static_cast<int32_t>(bytes.size()))
        return ::testing::AssertionFailure() << "GetSize " << size << ", written " << bytes.size();
    return ::testing::AssertionSuccess();
}

inline std::string PrintText(TSorBlock& block) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* m = open_memstream(&buf, &len);
    block.Print(m);
    std::fclose(m);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

// A process log that keeps its error lines.
class RecordingLog : public TLogFile {
public:
    RecordingLog() : TLogFile(nullptr, 0, 0) { SetSorProcessLog(this); }
    ~RecordingLog() { SetSorProcessLog(nullptr); }
    void Error(char source, const char* text, const char* detail) override {
        lines.push_back(std::string(1, source) + "|" + text + "|" + detail);
    }
    std::vector<std::string> lines;
};

} // namespace sortest
