#include "engine/measT44/device/tests/rig.h"

#include "engine/measT44/device/device.h"
#include "links/lnk_serial/comport.h"
#include "links/port/port.h"
#include "platform/core/clock.h"
#include "sim/board/pty_peer.h"

#include <algorithm>

namespace rig {
namespace {

// The board-driver link's view of a board in the same process: writes reach the board at once,
// a read waits on the system clock for answers that are due within the time-out.
class SimPort : public TPort {
public:
    explicit SimPort(sim::board::BoardSim& sim) : sim_(sim) { timeout = 800; }
    int32_t Write(const void* buffer, int32_t count) override {
        if (count <= 0 || !buffer)
            return 0;
        sim_.Receive(static_cast<const uint8_t*>(buffer), static_cast<size_t>(count));
        return 1;
    }
    int32_t Read(void* buffer, int32_t count) override {
        return links::ContractRead(static_cast<uint8_t*>(buffer), count, &SystemRead, this);
    }
    int32_t Reset() override {
        sim_.Reset();
        return 1;
    }
    void Sleep(int32_t ms) override { plat::SleepMs(static_cast<uint32_t>(std::max(ms, 0))); }
    int32_t GetBlockSize() override { return 4096; }
    int32_t GetSpeed() override { return speedOverride ? speedOverride : 1500000; }

private:
    static int32_t SystemRead(void* context, uint8_t* buffer, int32_t max, links::ReadKind) {
        auto* self = static_cast<SimPort*>(context);
        size_t got = self->sim_.Take(buffer, static_cast<size_t>(max));
        if (got)
            return static_cast<int32_t>(got);
        const int64_t now = plat::NowUnixMs();
        const auto due = self->sim_.NextDue();
        if (due && *due <= now + self->timeout) {
            plat::SleepMs(static_cast<uint32_t>(std::max<int64_t>(*due - now, 0)));
            return static_cast<int32_t>(self->sim_.Take(buffer, static_cast<size_t>(max)));
        }
        plat::SleepMs(static_cast<uint32_t>(self->timeout));
        return 0;
    }
    sim::board::BoardSim& sim_;
};

} // namespace

std::ostream& operator<<(std::ostream& os, const Link& l) { return os << Name(l); }

std::string Name(const Link& l) {
    return std::string(l.transport == Transport::Device ? "Device" : "Serial") + std::to_string(l.version);
}

std::vector<Link> AllLinks() {
    return {{Transport::Device, 101}, {Transport::Device, 105}, {Transport::Device, 107}, {Transport::Device, 108},
            {Transport::Serial, 108}};
}

struct Board::Impl {
    std::unique_ptr<sim::board::BoardSim> sim;
    std::unique_ptr<sim::board::PtyBoardPeer> peer;
    size_t sentTaken = 0;
};

Board::Board(Options options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {
    options_.board.version = options_.link.version;
    if (options_.link.transport == Transport::Serial) {
        impl_->peer = std::make_unique<sim::board::PtyBoardPeer>(options_.board);
        TPort* p = nullptr;
        // A time-out long enough for the board's thread on a busy machine.
        links::ConnectSerial(&p, impl_->peer->SlavePath().c_str(), 0, 250);
        port_.reset(p);
    } else {
        impl_->sim = std::make_unique<sim::board::BoardSim>(options_.board);
        port_ = std::make_unique<SimPort>(*impl_->sim);
    }
    dsp_ = sim::board::InstallDsp(Sim(), options_.dsp, options_.faults);
}

Board::~Board() {
    port_.reset();
    impl_.reset();
}

sim::board::BoardSim& Board::Sim() { return impl_->peer ? impl_->peer->Sim() : *impl_->sim; }

int Board::Level() const { return links::FramingLevel(options_.link.version); }

void Board::Attach(TAcqDevice& device) const {
    const auto& b = options_.board;
    device.link = port_.get();
    device.devInfo.deviceType = b.deviceType;
    device.devInfo.protocolVersion = b.version;
    device.devInfo.boardVersion = b.version;
    device.devInfo.modelId = b.modelId;
    device.devInfo.clock = b.clock;
    device.devInfo.passportWord = b.passportWord;
    device.devInfo.dspStart = options_.dsp.program.start;
    const std::string firmware = FirmwarePath("sim620.bin");
    std::snprintf(device.devInfo.dspFile, sizeof device.devInfo.dspFile, "%s", firmware.c_str());
    std::snprintf(device.devInfo.dspFileType, sizeof device.devInfo.dspFileType, "%s", "BIN");
    device.protocolLevel = static_cast<int16_t>(Level());
}

void Board::RunProgram() {
    const auto program = dsp_->Profile().program;
    for (size_t i = 0; i < program.words.size(); ++i)
        dsp_->SetPM(static_cast<uint16_t>(program.start + i), program.words[i]);
    const uint8_t start[3] = {0x09, static_cast<uint8_t>(program.start >> 8), static_cast<uint8_t>(program.start)};
    Sim().Receive(start, 3);
    TakeSent();
}

std::vector<uint8_t> Board::TakeSent() {
    const auto all = Sim().ReceivedBytes();
    std::vector<uint8_t> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(impl_->sentTaken, all.size())), all.end());
    impl_->sentTaken = all.size();
    return fresh;
}

std::string FirmwarePath(const char* name) { return std::string(SIM_BOARD_FIRMWARE_DIR) + "/" + name; }

void CapturingLog::Error(char source, const char* text, const char* detail) {
    lines.push_back(std::string(1, source) + "|" + (text ? text : "") + "|" + (detail ? detail : ""));
}

} // namespace rig
