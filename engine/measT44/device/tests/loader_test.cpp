// Loading and starting the DSP program on the simulated board, at every framing level.
#include "engine/measT44/device/device.h"
#include "engine/measT44/device/tests/module_test.h"
#include "engine/measT44/device/tests/rig.h"

#include "links/port/port.h"
#include "platform/core/clock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace measT44;
using rig::Transport;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Loads DSP programs into the simulated board, from ready firmware files and from small files
// written into a temporary folder. BootProgram is the full path: it identifies the board, loads
// the file and starts the program; LoadFirmware and LoadTextRecords are also called directly to
// check the bytes they send. Their results differ in sense: BootProgram returns 1 on success, the
// two loaders return 0. Above framing level 0 the loaded words are read back, so a wrong word is
// caught during loading; at level 0 it shows only when the program fails to start.
class Loader : public rig::ModuleTest<::testing::TestWithParam<rig::Link>> {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        char pattern[] = "/tmp/measT44_loader_XXXXXX";
        // mkdtemp replaces the X characters in place, which is why pattern is a writable array and
        // not a pointer to a literal. Each test gets a folder of its own.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        ModuleTest::TearDown();
        std::error_code ec;
        // The error_code overload reports a failed removal through ec instead of throwing out of
        // the teardown.
        fs::remove_all(dir_, ec);
    }
    rig::Options With(sim::board::DspFaults faults = {}) const {
        rig::Options o;
        o.link = GetParam();
        o.faults = faults;
        return o;
    }
    std::string Write(const std::string& name, const std::string& content) const {
        const std::string path = (dir_ / name).string();
        // Binary mode keeps line ends and bytes exactly as given. The temporary stream is closed
        // at the end of this statement, so the file is complete before its path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    int Level() const { return links::FramingLevel(GetParam().version); }

    fs::path dir_;
};

TEST_P(Loader, EachFirmwareKindLoadsAndRuns) {
    const std::pair<const char*, const char*> kinds[] = {{"BIN", "sim620.bin"}, {"BIT", "sim620.bit"}, {"EXE", "sim620.exe"}};
    for (const auto& [type, file] : kinds) {
        rig::Board board(With());
        TAcqDevice2 d;
        board.Attach(d);
        const std::string path = rig::FirmwarePath(file);
        // Set to values other than the ones expected afterwards, so the 576 and the version
        // checked below must have been stored by BootProgram.
        d.devInfo.passportWord = 1024;
        d.devInfo.boardVersion = 0;
        EXPECT_EQ(d.BootProgram(path.c_str(), type, 256), 1) << type;
        EXPECT_EQ(d.error, 0) << type;
        EXPECT_TRUE(board.Dsp().Running()) << type;
        EXPECT_EQ(board.Dsp().ProgramStarts(), 1u) << type;
        EXPECT_EQ(d.devInfo.passportWord, 576) << type;
        EXPECT_EQ(d.devInfo.boardVersion, GetParam().version) << type;
        EXPECT_EQ(d.devInfo.deviceType, 'S') << type;
    }
}

TEST_P(Loader, BinaryWordsGoOneByOneFromTheStart) {
    std::string content;
    // Each word is built from its index so that its place can be recognised: word 0 is 0x0040A5
    // and word 999 is 0x6743A5.
    for (int i = 0; i < 1000; ++i)
        content += {static_cast<char>(i & 0x7F), static_cast<char>(0x40 + (i >> 8)), static_cast<char>(0xA5)};
    content += 'x'; // a remainder that is no whole word
    const std::string path = Write("prog.bin", content);
    rig::Board board(With());
    TAcqDevice2 d;
    board.Attach(d);
    board.TakeSent();
    EXPECT_EQ(d.LoadFirmware(path.c_str(), "BIN", 0x1000), 0);
    // The loader leaves the address just past the last word here. The file has 3001 bytes, which
    // is 1000 whole words; the odd byte is ignored and does not move the end.
    EXPECT_EQ(d.devInfo.passportWord, 0x1000 + 1000);
    EXPECT_EQ(board.Dsp().PM(0x1000), 0x0040A5u);
    EXPECT_EQ(board.Dsp().PM(0x1000 + 999), uint32_t((999 & 0x7F) << 16 | (0x40 + 3) << 8 | 0xA5));
    const Bytes sent = board.TakeSent();
    // Three bytes for the address and four for each of the first two words.
    ASSERT_GE(sent.size(), 11u);
    // The address, then '3' low high middle per word.
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 11), (Bytes{0x11, 0x10, 0x00, 0x33, 0xA5, 0x00, 0x40, 0x33, 0xA5, 0x01, 0x40}));
    // Boards that read blocks back have the words read back.
    const auto blocks = board.Dsp().BlockRequests();
    if (Level() == 0) {
        EXPECT_TRUE(blocks.empty());
    } else {
        ASSERT_FALSE(blocks.empty());
        EXPECT_EQ(blocks.front().address, 0x1000);
        EXPECT_FALSE(blocks.front().write);
    }
}

TEST_P(Loader, TextRecordsExample) {
    // "@P" opens a section for program memory, the next line is its start address in hexadecimal,
    // and each line after that is one 24-bit word. Two words from 0x0100 end at 0x0102.
    const std::string path = Write("prog.exe", "@P\r\n0100\r\n123456\r\n789ABC\r\n");
    rig::Board board(With());
    TAcqDevice2 d;
    board.Attach(d);
    board.TakeSent();
    EXPECT_EQ(d.LoadTextRecords(path.c_str()), 0);
    EXPECT_EQ(d.devInfo.passportWord, 0x0102);
    EXPECT_EQ(board.Dsp().PM(0x100), 0x123456u);
    EXPECT_EQ(board.Dsp().PM(0x101), 0x789ABCu);
    const Bytes sent = board.TakeSent();
    if (Level() == 0) {
        // The words are framed as in a binary load, but here a zero byte stands between the
        // address and the first word.
        EXPECT_EQ(sent, (Bytes{0x11, 0x01, 0x00, 0x00, 0x33, 0x56, 0x12, 0x34, 0x33, 0xBC, 0x78, 0x9A}));
        return;
    }
    // A version request, one block of two words, a version request, and the block read back.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), 0x08);
    const auto blocks = board.Dsp().BlockRequests();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_TRUE(blocks[0].write);
    EXPECT_TRUE(blocks[0].program);
    EXPECT_EQ(blocks[0].address, 0x100);
    EXPECT_EQ(blocks[0].count, 2);
    EXPECT_FALSE(blocks[1].write);
    EXPECT_EQ(blocks[1].address, 0x100);
    EXPECT_EQ(blocks[1].count, 2);
    // Below level 3 the block header is six bytes without a check word: 0x20, 0x81, the address
    // 0x0100 and the count 2. The words follow as three bytes each, high byte first.
    if (Level() < 3) {
        EXPECT_EQ(Bytes(sent.begin() + 1, sent.begin() + 13),
                  (Bytes{0x20, 0x81, 0x01, 0x00, 0x00, 0x02, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}));
    }
}

TEST_P(Loader, Failures) {
    const std::string firmware = rig::FirmwarePath("sim620.bin");
    const std::string exe = rig::FirmwarePath("sim620.exe");
    struct Case {
        const char* name;
        std::string path;
        const char* type;
        sim::board::DspFaults faults;
        int32_t result;
        int32_t error;
    };
    sim::board::DspFaults flipped;
    flipped.flipLoadedWord = 100;
    // Without a read-back, a wrong word is found only when the program does not start.
    const int32_t flippedError = Level() == 0 ? kErrBoot : kErrFirmware;
    // A folder is a path that exists but cannot be read as a file, and it has to fail in the same
    // way as a missing file. Each failure must also leave the program stopped.
    const Case cases[] = {
        {"missing file", (dir_ / "none.bin").string(), "BIN", {}, 0, kErrFirmware},
        {"a folder", dir_.string(), "BIN", {}, 0, kErrFirmware},
        {"missing text file", (dir_ / "none.exe").string(), "EXE", {}, 0, kErrFirmware},
        {"flipped word, binary", firmware, "BIN", flipped, 0, flippedError},
        {"flipped word, text", exe, "EXE", flipped, 0, flippedError},
    };
    for (const auto& c : cases) {
        rig::Board board(With(c.faults));
        TAcqDevice2 d;
        board.Attach(d);
        board.TakeSent();
        EXPECT_EQ(d.BootProgram(c.path.c_str(), c.type, 256), c.result) << c.name;
        EXPECT_EQ(d.error, c.error) << c.name;
        EXPECT_FALSE(board.Dsp().Running()) << c.name;
    }
    // An empty type loads nothing and talks to nobody.
    rig::Board board(With());
    TAcqDevice2 d;
    board.Attach(d);
    board.TakeSent();
    // Loading nothing counts as success.
    EXPECT_EQ(d.BootProgram(firmware.c_str(), "", 256), 1);
    EXPECT_TRUE(board.TakeSent().empty());
    // With an error already set nothing happens.
    d.error = kErrNoAnswer;
    EXPECT_EQ(d.BootProgram(firmware.c_str(), "BIN", 256), 0);
    EXPECT_TRUE(board.TakeSent().empty());
    // The earlier error is kept, so the first cause stays visible to the caller.
    EXPECT_EQ(d.error, kErrNoAnswer);
}

TEST_P(Loader, SilentBoardIsNotLoaded) {
    if (GetParam().transport == Transport::Serial)
        GTEST_SKIP() << "a silent board costs real time-outs on the pseudo-terminal";
    rig::Board board(With());
    sim::board::BoardFaults silent;
    silent.silent = true;
    board.Sim().SetFaults(silent);
    TAcqDevice2 d;
    board.Attach(d);
    board.TakeSent();
    EXPECT_EQ(d.BootProgram(rig::FirmwarePath("sim620.bin").c_str(), "BIN", 256), 0);
    EXPECT_EQ(d.error, kErrBoot);
    // The type request is the only byte sent: without an answer to it no firmware goes out. The
    // failure is reported as kErrBoot, not as the kErrNoType that ReadDeviceCode sets on a silent
    // board.
    EXPECT_EQ(board.TakeSent(), Bytes{0x80});
}

TEST_P(Loader, TextFilesBeyondTheStagingAreaAndBadAddresses) {
    if (GetParam().transport == Transport::Serial)
        GTEST_SKIP() << "file handling does not depend on the link";
    std::string big = "@P\n0000\n";
    // One word more than the 65536 that a 16-bit address can reach. Nothing may be sent for such a
    // file, so the whole of it has to be taken in before the first byte goes to the board.
    for (int i = 0; i < 65537; ++i)
        big += "000001\n";
    const std::string tooBig = Write("big.exe", big);
    rig::Board board(With());
    TAcqDevice2 d;
    board.Attach(d);
    board.TakeSent();
    EXPECT_EQ(d.LoadTextRecords(tooBig.c_str()), 4);
    EXPECT_TRUE(board.TakeSent().empty());

    // An address line that is not hexadecimal: the load goes on, the result says so.
    const std::string bad = Write("bad.exe", "@P\nxyz\n123456\n");
    // Cleared so that the end address below can come only from this load.
    d.devInfo.passportWord = 0;
    EXPECT_EQ(d.LoadTextRecords(bad.c_str()), 4);
    // The unreadable address counts as 0, and the single word after it moves the end to 1.
    EXPECT_EQ(d.devInfo.passportWord, 1);
    // The device's error stays clear, so the returned 4 is the only sign of the bad line.
    EXPECT_EQ(d.error, 0);
}

INSTANTIATE_TEST_SUITE_P(Links, Loader, ::testing::ValuesIn(rig::AllLinks()),
                         [](const auto& info) { return rig::Name(info.param); });

} // namespace
