// libFuzzer target: measT44 connects to the simulated board (identification, program load) and measures on
// it, but from a chosen read on the answers come from the input instead of the board. The first two input
// bytes give how many reads the board still answers itself (so the fuzzed answers start anywhere from the
// first identification byte to the last trace read); the rest are the answers, read by read: a read of
// exactly N bytes takes a byte that is 0 for silence, else the N bytes that follow it; a read of at most N
// takes a two-byte length (0: silence) and that many bytes, at most N. When the input runs out the board
// is silent. What must hold: no crash, leak or undefined behaviour; every read asks for a
// bounded count and gets a buffer that holds it; the measurement ends (status 7) within a bounded number
// of steps, a bad answer ending a step with an error code; and a trace the module hands over as good has
// its points, saves and loads again.
// With FUZZ_BOARD_ANSWERS_SEEDS=DIR the target records the board's answers to an honest run instead and
// writes them into DIR as seeds, the fuzzed answers starting at several reads.
#include "common/instrument/meas_params.h"
#include "common/sor/sordatapts.h"
#include "common/sorfile/sorfile.h"
#include "common/trace/sordata.h"
#include "engine/measT44/board_api.h"
#include "engine/measT44/device/device.h"
#include "engine/measT44/device/tests/rig.h"
#include "links/port/port.h"
#include "platform/core/clock.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// No read of the module asks for more than the largest trace block it can hold.
constexpr int32_t kMaxRead = 16 << 20;
// An honest averaging run takes 25 steps; a run that does not end within this many is hung.
constexpr int kMaxSteps = 2000;

// The board's link until `honest` reads have been answered, the input's bytes after that.
class ReplayPort : public TPort {
public:
    ReplayPort(TPort& board, size_t honest, const uint8_t* data, size_t size)
        : board_(board), honest_(honest), data_(data), size_(size) {}

    // The board's answer to a reset (its version byte) counts as a read.
    int32_t Reset() override {
        if (Replaying())
            return Next();
        ++reads_;
        const int32_t r = board_.Reset();
        if (transcript_)
            transcript_->push_back({static_cast<uint8_t>(r)});
        return r;
    }
    int32_t Control(uint32_t code) override { return Replaying() ? 0 : board_.Control(code); }
    int32_t WriteByte(uint8_t value) override { return Write(&value, 1); }
    int32_t WriteWordBE(uint16_t value) override {
        const uint8_t b[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        return Write(b, 2);
    }
    int32_t WriteAlt(const void* buffer, int32_t count) override { return Write(buffer, count); }
    int32_t Write(const void* buffer, int32_t count) override {
        Check(buffer, count);
        return Replaying() ? count : board_.Write(buffer, count);
    }
    int32_t WriteByBlocks(const void* buffer, int32_t count) override {
        Check(buffer, count);
        return Replaying() ? count : board_.WriteByBlocks(buffer, count);
    }
    int32_t ReadByte(uint8_t* value) override { return Read(value, 1) == 1 ? 1 : 0; }
    int32_t ReadWordLE(uint16_t* value) override {
        uint8_t b[2];
        if (Read(b, 2) != 2)
            return 0;
        *value = static_cast<uint16_t>(b[0] | b[1] << 8);
        return 2;
    }
    int32_t ReadWordBE(uint16_t* value) override {
        uint8_t b[2];
        if (Read(b, 2) != 2)
            return 0;
        *value = static_cast<uint16_t>(b[0] << 8 | b[1]);
        return 2;
    }
    int32_t ReadAlt(void* buffer, int32_t count) override { return Read(buffer, count); }
    int32_t Read(void* buffer, int32_t count) override {
        if (count < -kMaxRead || count > kMaxRead)
            std::abort(); // an unbounded read
        if (count == 0)
            return 0;
        const size_t want = static_cast<size_t>(count < 0 ? -static_cast<int64_t>(count) : count);
        // The whole buffer is touched, so a sanitizer sees one shorter than the count.
        std::memset(buffer, 0xA5, want);
        if (!Replaying()) {
            ++reads_;
            const int32_t n = board_.Read(buffer, count);
            if (transcript_) {
                // The answer in the input's form.
                std::vector<uint8_t> answer;
                const size_t got = static_cast<size_t>(std::max(n, 0));
                if (count > 0)
                    answer.push_back(got > 0 ? 1 : 0);
                else
                    answer = {static_cast<uint8_t>(got), static_cast<uint8_t>(got >> 8)};
                answer.insert(answer.end(), static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + got);
                transcript_->push_back(std::move(answer));
            }
            return n;
        }
        size_t n = 0;
        if (count > 0) {
            if (Next() > 0)
                n = want;
        } else {
            const int lo = Next(), hi = Next();
            if (lo >= 0 && hi >= 0)
                n = std::min(want, static_cast<size_t>(lo | hi << 8));
        }
        if (n > size_ - at_) {
            at_ = size_; // a short answer is no answer: the rest is lost
            n = 0;
        }
        if (n == 0) {
            plat::SleepMs(static_cast<uint32_t>(std::max(timeout, 0)));
            return 0;
        }
        std::memcpy(buffer, data_ + at_, n);
        at_ += n;
        return static_cast<int32_t>(n);
    }
    void Sleep(int32_t ms) override { Replaying() ? plat::SleepMs(static_cast<uint32_t>(std::max(ms, 0))) : board_.Sleep(ms); }
    int32_t GetSpeed() override { return board_.GetSpeed(); }
    int32_t GetBlockSize() override { return board_.GetBlockSize(); }
    int32_t SetupBuffers(int32_t in, int32_t out) override { return board_.SetupBuffers(in, out); }
    // Keeps what the board answered, read by read.
    void Record(std::vector<std::vector<uint8_t>>* transcript) { transcript_ = transcript; }

private:
    bool Replaying() const { return reads_ >= honest_; }
    int32_t Next() { return at_ < size_ ? data_[at_++] : -1; }
    static void Check(const void* buffer, int32_t count) {
        if (count < 0 || count > kMaxRead)
            std::abort();
        uint32_t sum = 0;
        for (int32_t i = 0; i < count; ++i)
            sum += static_cast<const uint8_t*>(buffer)[i];
        (void)sum;
    }

    TPort& board_;
    size_t honest_, reads_ = 0;
    const uint8_t* data_;
    size_t size_, at_ = 0;
    std::vector<std::vector<uint8_t>>* transcript_ = nullptr;
};

std::string g_measFile;
std::string g_workDir;

void Run(size_t honest, const uint8_t* data, size_t size, std::vector<std::vector<uint8_t>>* transcript);
void WriteSeeds(const char* dir);

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Virtual time: the board's wire time and every wait pass at once.
    plat::SetFixedNow(1'800'000'000'000);
    char dir[] = "/tmp/fuzz_board_answers.XXXXXX";
    if (!mkdtemp(dir))
        std::abort();
    g_workDir = dir;
    g_measFile = g_workDir + "/meas.ini";
    // The fuzzer ends with exit(): the folder goes with it (a crash leaves it for a look).
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(g_workDir, ec);
    });
    // A short averaging measurement of the simulated instrument: 8 rounds.
    TParametersMF r = rig::Record20km();
    r.ScaleAVR = r.InitialScaleAVR = 64;
    r.AVR = 8;
    if (r.SaveToFile(g_measFile.c_str()) != 0)
        std::abort();
    if (const char* seeds = std::getenv("FUZZ_BOARD_ANSWERS_SEEDS")) {
        WriteSeeds(seeds);
        std::exit(0);
    }
    return 0;
}

namespace {

void WriteSeeds(const char* dir) {
    std::vector<std::vector<uint8_t>> reads;
    Run(SIZE_MAX, nullptr, 0, &reads);
    const size_t n = reads.size();
    for (size_t from : {size_t{0}, size_t{3}, size_t{12}, size_t{40}, n / 2, n > 6 ? n - 6 : 0}) {
        if (from > 0xFFFF || from > n)
            continue;
        std::vector<uint8_t> seed = {static_cast<uint8_t>(from), static_cast<uint8_t>(from >> 8)};
        for (size_t i = from; i < n; ++i)
            seed.insert(seed.end(), reads[i].begin(), reads[i].end());
        const std::string path = std::string(dir) + "/answers-from-read-" + std::to_string(from);
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(seed.data(), 1, seed.size(), f);
            std::fclose(f);
        }
    }
    std::printf("fuzz_board_answers: %zu reads recorded, seeds in %s\n", n, dir);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    Run(static_cast<size_t>(data[0] | data[1] << 8), data + 2, size - 2, nullptr);
    return 0;
}

namespace {

void Run(size_t honest, const uint8_t* data, size_t size, std::vector<std::vector<uint8_t>>* transcript) {
    rig::Board board(rig::Options::TenBit({rig::Transport::Device, 108}));
    ReplayPort port(*board.Port(), honest, data, size);
    port.Record(transcript);
    TAcqDevice2 dev;
    const auto record = board.Record();
    if (dev.InitDevice(record.get(), &port) != 0)
        return;
    std::snprintf(dev.devInfo.measFile, sizeof dev.devInfo.measFile, "%s", g_measFile.c_str());
    dev.measMode = 1;
    dev.measState = measT44::kStatusStart;
    dev.stopRequest = 0;
    TSorData trace;
    if (dev.InitMeasure(&trace, 0, g_measFile.c_str()) != 0)
        return;
    TRangeView view;
    view.Mode = measT44::kViewWhole;
    view.Points = 800;
    int32_t status = measT44::kStatusStart;
    bool clean = true;
    int steps = 0;
    for (; steps < kMaxSteps && status != measT44::kStatusDone; ++steps) {
        if (dev.MeasStep(&trace, &view, &status) != 0)
            clean = false;
        if (status == measT44::kStatusTraceReady && trace.dataPts) {
            const int32_t points = trace.dataPts->GetPointCount();
            if (points < 0)
                std::abort();
        }
    }
    if (status != measT44::kStatusDone)
        std::abort(); // hung: the host would step for ever
    // A measurement that ended without an error hands over a trace that saves and loads.
    if (clean && trace.dataPts && trace.dataPts->GetPointCount() > 0 && trace.fxdParams) {
        TSorFile out(nullptr, "m");
        trace.Save(out);
        TSorData again;
        TSorFile back(out.GetMemoryData(), static_cast<size_t>(out.GetMemorySize()));
        if (again.LoadGuarded(back) != SOR_OK)
            std::abort();
        if (!again.dataPts || again.dataPts->GetPointCount() != trace.dataPts->GetPointCount())
            std::abort();
    }
}

} // namespace
