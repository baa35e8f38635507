#pragma once
// A simulated board behind a link, for the device and module tests: the board-driver link on the
// simulated "OTD1:" driver at any protocol level, or the serial link on a pseudo-terminal.
#include "common/base/logfile.h"
#include "links/port/devinfo.h"
#include "sim/board/acquisition.h"
#include "sim/board/apd.h"
#include "sim/board/board_sim.h"
#include "sim/board/dsp_board.h"
#include "sim/board/services.h"
#include "sim/board/unit_memory.h"

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

class TAcqDevice;
class TParametersMF;

namespace rig {

enum class Transport { Device, Serial };

struct Link {
    Transport transport = Transport::Device;
    uint8_t version = 108; // the board's version byte: 101, 105, 107, 108 give levels 0..3
};
std::ostream& operator<<(std::ostream& os, const Link& l);
std::string Name(const Link& l);

// Every level over the board driver, level 3 also over the serial link.
std::vector<Link> AllLinks();

struct Options {
    Link link;
    sim::board::BoardProfile board;
    sim::board::DspProfile dsp;
    sim::board::DspFaults faults;
    // With a value the board acquires its fibre.
    std::optional<sim::board::AcquisitionProfile> acquisition;
    sim::board::AcquisitionFaults acquisitionFaults;
    std::optional<std::string> unitText; // the unit memory's description, when not the default one
    sim::board::UnitMemoryFaults unitFaults;
    // With a value the board's receiver is an APD.
    std::optional<sim::board::ApdProfile> apd;
    sim::board::ApdFaults apdFaults;
    // The board's sensors, pulse repetition and level output.
    sim::board::ServiceProfile services;
    sim::board::ServiceFaults serviceFaults;

    // The instrument of a profile (board, program, acquisition, APD receiver), over that link.
    static Options Of(Link link, const sim::board::InstrumentProfile& profile);
    // A ten-bit instrument acquiring its fibre, over that link.
    static Options TenBit(Link link);
    // An interleaving twelve-bit instrument (device code 650) with `overlays` memory pages.
    static Options Interleaved(Link link, int overlays = 3);
};

class Board {
public:
    explicit Board(Options options);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    TPort* Port() { return port_.get(); }
    sim::board::BoardSim& Sim();
    sim::board::DspBoard& Dsp() { return *dsp_; }
    sim::board::BoardAcquisition& Acq() { return *acquisition_; }
    sim::board::ApdReceiver& Apd() { return *apd_; }
    sim::board::BoardServices& Services() { return *services_; }
    int Level() const;
    // Milliseconds the driver's line has been busy (board driver only).
    int64_t WireMs() const;
    Transport Kind() const { return options_.link.transport; }

    // Gives the device this board's link and the record the identification would have filled, with
    // the raw firmware file of the simulated board.
    void Attach(TAcqDevice& device) const;
    // The record the identification fills before anything is loaded (no board version yet).
    std::unique_ptr<TOZMDevInfo> Record() const;
    // Puts the board's program into its memory and starts it, as a finished load would.
    void RunProgram();
    // What the host sent so far, and forgets it.
    std::vector<uint8_t> TakeSent();

private:
    struct Impl;
    Options options_;
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<TPort> port_;
    std::shared_ptr<sim::board::DspBoard> dsp_;
    std::shared_ptr<sim::board::BoardAcquisition> acquisition_;
    std::shared_ptr<sim::board::ApdReceiver> apd_;
    std::shared_ptr<sim::board::BoardServices> services_;
};

// The record the desktop writes for the simulated instrument: 20 km, 100 ns, Takt 2, laser 1550.
TParametersMF Record20km();

// The firmware files of the simulated board.
std::string FirmwarePath(const char* name);

// Error lines of the module's log, "name|detail".
class CapturingLog : public TLogFile {
public:
    CapturingLog() : TLogFile(nullptr, 0, 0) {}
    void Error(char source, const char* text, const char* detail) override;
    void Value(const char* name, int32_t value) override;
    std::vector<std::string> lines;
    std::vector<std::string> values; // "name=value"
};

} // namespace rig
