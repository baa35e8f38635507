// A valid trace followed by 1.9 GB of zeros (a sparse file, so it costs no disk): dump, resave and analyse read
// the blocks its map lists and no more, under a memory limit far below the file's size, and say what lies past.
#include "tools/sortool/sortool.h"

#include "common/base/tests/process_io.h"
#include "common/base/tests/temp_dir.h"
#include "common/trace/sordata.h"
#include "common/trace/tests/trace_test_util.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace hugefiletest {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct LimitedRun {
    int code = -1; // the exit status (96: it threw); -1 where it ended by a signal (an abort)
    std::string out, err;
    unsigned long long bytesRead = 0;
};

// sortool with `args`, run in a child process that may take no more than `limitBytes` of address space (where
// the sanitizers, which reserve far more for themselves, are not built in).
LimitedRun RunLimited(const std::vector<std::string>& args, const std::string& dir, rlim_t limitBytes) {
    const std::string outFile = dir + "/limited-out.txt", errFile = dir + "/limited-err.txt",
                      readFile = dir + "/limited-read.txt";
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
#if !defined(__SANITIZE_ADDRESS__)
        const rlimit limit{limitBytes, limitBytes};
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(98);
#else
        (void)limitBytes;
#endif
        FILE* out = std::fopen(outFile.c_str(), "w");
        FILE* err = std::fopen(errFile.c_str(), "w");
        if (!out || !err)
            _exit(97);
        std::vector<const char*> argv{"sortool"};
        for (const std::string& a : args)
            argv.push_back(a.c_str());
        const unsigned long long before = ProcessBytesRead();
        int code = 96; // what escaped it (memory it could not have) ends the child here, never in the test
        try {
            code = SorToolMain(static_cast<int>(argv.size()), argv.data(), out, err);
        } catch (...) {
        }
        const unsigned long long read = ProcessBytesRead() - before;
        std::fclose(out);
        std::fclose(err);
        std::ofstream(readFile) << read;
        std::fflush(nullptr);
        _exit(code);
    }
    LimitedRun r;
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Slurp(outFile);
    r.err = Slurp(errFile);
    std::ifstream(readFile) >> r.bytesRead;
    return r;
}

class SorToolHugeFile : public TempDirTest {};

TEST_F(SorToolHugeFile, DumpResaveAndAnalyseReadTheListedBlocksAloneAndNameWhatLiesPast) {
    auto sor = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(1));
    const std::string plain = Path("plain.sor"), padded = Path("padded.sor");
    ASSERT_EQ(sim::fibre::SaveSorFile(*sor, plain.c_str()), 0);
    ASSERT_EQ(sim::fibre::SaveSorFile(*sor, padded.c_str()), 0);
    const auto blocks = std::filesystem::file_size(plain);
    const unsigned long long total = 1900ull * 1000 * 1000;
    std::filesystem::resize_file(padded, total);
    const rlim_t limit = rlim_t{512} << 20;
    const std::string past = "sortool: " + padded + ": " + std::to_string(total - blocks) +
                             " bytes after the last block of its map (" + std::to_string(blocks) + " of " +
                             std::to_string(total) + "), not read and no part of the trace";

    const struct {
        std::vector<std::string> command; // the file's place: IN, and OUT after it where one is written
        bool writes;
    } commands[] = {{{"dump"}, false}, {{"resave"}, true}, {{"analyse"}, true}};
    for (const auto& c : commands) {
        SCOPED_TRACE(c.command[0]);
        std::vector<std::string> onPlain = c.command, onPadded = c.command;
        onPlain.push_back(plain);
        onPadded.push_back(padded);
        const std::string fromPlain = Path(c.command[0] + "-plain.sor"), fromPadded = Path(c.command[0] + "-padded.sor");
        if (c.writes) {
            onPlain.push_back(fromPlain);
            onPadded.push_back(fromPadded);
        }
        const LimitedRun whole = RunLimited(onPlain, dir, limit);
        ASSERT_EQ(whole.code, SORTOOL_OK) << whole.err;
        EXPECT_EQ(whole.err.find("bytes after the last block"), std::string::npos) << whole.err;

        const LimitedRun r = RunLimited(onPadded, dir, limit);
        ASSERT_EQ(r.code, SORTOOL_OK) << "status " << r.code << ": " << r.err;
        EXPECT_NE(r.err.find(past), std::string::npos) << r.err;
        if (r.bytesRead > 0) {
            EXPECT_LT(r.bytesRead, 16ull << 20) << "the zeros were read";
        }
        if (!c.writes) {
            EXPECT_EQ(r.out, whole.out) << "the same blocks as the file without the zeros";
            continue;
        }
        EXPECT_NE(r.err.find("; none of it is written to " + fromPadded), std::string::npos) << r.err;
        // What is written holds the listed blocks: the trace the same file without the zeros gives.
        EXPECT_EQ(tracetest::ReadFileBytes(fromPadded), tracetest::ReadFileBytes(fromPlain));
        TSorData again;
        EXPECT_EQ(again.LoadFromFile(fromPadded.c_str()), SOR_OK);
    }
}

} // namespace hugefiletest
