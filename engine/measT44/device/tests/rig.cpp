/*
 * Puts a simulated board behind an opened port and prepares devices to talk to it. The Board
 * constructor chooses the transport, opens the port and then installs the unit memory, the DSP
 * and, on top of the DSP, the acquisition, the APD and the services. These parts all act on the
 * one BoardSim that Sim() finds behind either transport. Attach and Record hand a device what it
 * needs to use the port, while RunProgram and TakeSent work on the board's side. The log class
 * collects lines as text for tests to compare.
 */
#include "engine/measT44/device/tests/rig.h"

#include "engine/measT44/device/device.h"
#include "common/instrument/meas_params.h"
#include "links/lnk_device/otdport.h"
#include "links/lnk_serial/comport.h"
#include "links/port/port.h"
#include "platform/core/clock.h"
#include "platform/device/device.h"
#include "sim/board/driver.h"
#include "sim/board/pty_peer.h"

#include <cstdlib>

#include <algorithm>

namespace rig {
std::ostream& operator<<(std::ostream& os, const Link& l) { return os << Name(l); }

std::string Name(const Link& l) {
    return std::string(l.transport == Transport::Device ? "Device" : "Serial") + std::to_string(l.version);
}

std::vector<Link> AllLinks() {
    return {{Transport::Device, 101}, {Transport::Device, 105}, {Transport::Device, 107}, {Transport::Device, 108},
            {Transport::Serial, 108}};
}

// Exactly one of driver and peer is set, depending on the transport; Sim() and WireMs() test the
// pointers to tell which. The count marks how many received bytes TakeSent has already handed out.
struct Board::Impl {
    std::unique_ptr<sim::board::SimBoardDriverScope> driver;
    std::unique_ptr<sim::board::PtyBoardPeer> peer;
    size_t sentTaken = 0;
};

Board::Board(Options options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {
    // The link's version replaces the one in the board profile, before either transport copies the
    // profile.
    options_.board.version = options_.link.version;
    if (options_.link.transport == Transport::Serial) {
        impl_->peer = std::make_unique<sim::board::PtyBoardPeer>(options_.board);
        TPort* p = nullptr;
        // A time-out long enough for the board's thread on a busy machine.
        links::ConnectSerial(&p, impl_->peer->SlavePath().c_str(), 0, 250);
        port_.reset(p);
    } else {
        // The simulated driver in this process, not a socket.
        unsetenv(plat::kOtdSocketVariable);
        // Created before ConnectDevice opens the device name. The transcript is cleared after the
        // opening, so it starts with the test's own traffic.
        impl_->driver = std::make_unique<sim::board::SimBoardDriverScope>(options_.board);
        TPort* p = nullptr;
        links::ConnectDevice(&p, links::kOtdDeviceName, 0, 800);
        port_.reset(p);
        impl_->driver->Sim().ClearTranscript();
    }
    // Installed only for a special text or a fault. A fault without a text works on the default
    // text, and silentAfterBlocks is off while negative, so 0 already counts as a fault.
    if (options_.unitText || options_.unitFaults.wrongCrc || options_.unitFaults.noHeader ||
        options_.unitFaults.silentAfterBlocks >= 0)
        sim::board::InstallUnitMemory(Sim(), options_.unitText.value_or(sim::board::UnitMemory::DefaultText()),
                                      options_.unitFaults);
    // The DSP comes first because the acquisition, the APD and the services are all installed on
    // it.
    dsp_ = sim::board::InstallDsp(Sim(), options_.dsp, options_.faults);
    if (options_.acquisition)
        acquisition_ = sim::board::InstallAcquisition(*dsp_, *options_.acquisition, options_.acquisitionFaults);
    if (options_.apd) {
        apd_ = sim::board::InstallApd(*dsp_, *options_.apd, options_.apdFaults);
        // Without an acquisition there is nothing to attach the receiver to, and the APD stands
        // alone.
        if (acquisition_)
            acquisition_->AttachApd(apd_);
    }
    services_ = sim::board::InstallServices(*dsp_, options_.services, options_.serviceFaults);
}

// Faults, unit text and services keep their defaults, so a test sets those on the returned options
// before building the board.
Options Options::Of(Link link, const sim::board::InstrumentProfile& profile) {
    Options o;
    o.link = link;
    o.board = profile.board;
    o.dsp = profile.dsp;
    o.acquisition = profile.acquisition;
    o.apd = profile.apd;
    return o;
}

Options Options::TenBit(Link link) { return Of(link, sim::board::TenBitProfile(link.version)); }

Options Options::Interleaved(Link link, int overlays) {
    return Of(link, sim::board::InterleavedProfile(link.version, overlays));
}

// The port is closed first, while the driver or peer at its other end still exists.
Board::~Board() {
    port_.reset();
    impl_.reset();
}

sim::board::BoardSim& Board::Sim() { return impl_->peer ? impl_->peer->Sim() : impl_->driver->Sim(); }

int64_t Board::WireMs() const { return impl_->driver ? impl_->driver->Driver().WireMs() : 0; }

int Board::Level() const { return links::FramingLevel(options_.link.version); }

void Board::Attach(TAcqDevice& device) const {
    const auto& b = options_.board;
    // The device gets a plain pointer; the port stays owned by this board, which must outlive the
    // device's use of it.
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

// Fills a scratch device through Attach and copies its record, so both ways give the same data
// except for the board version.
std::unique_ptr<TOZMDevInfo> Board::Record() const {
    TAcqDevice2 scratch;
    Attach(scratch);
    auto record = std::make_unique<TOZMDevInfo>(scratch.devInfo);
    record->boardVersion = 0;
    return record;
}

void Board::RunProgram() {
    const auto program = dsp_->Profile().program;
    for (size_t i = 0; i < program.words.size(); ++i)
        dsp_->SetPM(static_cast<uint16_t>(program.start + i), program.words[i]);
    // The start command is 0x09 followed by the address, high byte first: a start of 0x0100 goes
    // out as 09 01 00.
    const uint8_t start[3] = {0x09, static_cast<uint8_t>(program.start >> 8), static_cast<uint8_t>(program.start)};
    Sim().Receive(start, 3);
    TakeSent();
}

std::vector<uint8_t> Board::TakeSent() {
    const auto all = Sim().ReceivedBytes();
    // The limit covers a log that has become shorter than the count: the result is then empty and
    // the count follows the new length.
    std::vector<uint8_t> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(impl_->sentTaken, all.size())), all.end());
    impl_->sentTaken = all.size();
    return fresh;
}

TParametersMF Record20km() {
    TParametersMF r;
    r.Model = 620;
    r.Unit = "SM/1310/1550";
    r.GI = 1.468;
    // The round trip of 20 km at the index above: 2 * 20000 * 1.468 / 0.299792458 is 195869 ns
    // when rounded.
    r.LmaxNs = 195869;
    r.L1 = 0;
    r.L2 = 195869;
    r.Serial = 1;
    r.Takt = 2;
    r.X = 1;
    r.Sum = 1;
    r.Pulse = 100;
    r.PulseNs = 100;
    r.ScaleAVR = 64;
    r.AVR = 1;
    r.NumLaser = 1;
    r.WL = 1550;
    return r;
}

std::string FirmwarePath(const char* name) { return std::string(SIM_BOARD_FIRMWARE_DIR) + "/" + name; }

void CapturingLog::Value(const char* name, int32_t value) {
    values.push_back(std::string(name ? name : "") + "=" + std::to_string(value));
}

// Joins source, text and detail with bars. A null text or detail becomes an empty part, so both
// bars are there in either case.
void CapturingLog::Error(char source, const char* text, const char* detail) {
    lines.push_back(std::string(1, source) + "|" + (text ? text : "") + "|" + (detail ? detail : ""));
}

} // namespace rig
