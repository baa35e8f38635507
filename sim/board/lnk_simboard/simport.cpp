/*
 * Opens a simulated instrument behind the link interface: the text after the port prefix picks a
 * profile, a driver is built around that profile's board, the instrument is installed on it, and
 * the driver is then opened. A bad port name and a refused open both leave their reason in error_
 * and end with status 1.
 */
#include "sim/board/lnk_simboard/simport.h"

#include "sim/board/driver.h"
#include "sim/board/profiles.h"

#include <cerrno>
#include <cstring>

namespace simlink {

bool FindProfile(const std::string& name, sim::board::InstrumentProfile& out, std::string& error) {
    const auto profile = sim::board::FindSimProfile(name);
    if (!profile) {
        error = sim::board::UnknownSimProfileText(name);
        return false;
    }
    out = profile->instrument;
    return true;
}

TSimBoardPort::TSimBoardPort() = default;

TSimBoardPort::~TSimBoardPort() {
    // The driver's device goes before the board it reaches.
    Close();
}

int32_t TSimBoardPort::Open() {
    status = 0;
    error_.clear();
    Close();
    const std::string name = portName ? portName : "";
    sim::board::InstrumentProfile profile;
    if (name.rfind(kPortPrefix, 0) != 0) {
        error_ = "not a simulator port: \"" + name + "\" (use " + kPortPrefix + "<profile>)";
    } else if (FindProfile(name.substr(std::strlen(kPortPrefix)), profile, error_)) {
        // The instrument is installed before the driver opens, so the opening requests below
        // already meet a board with its DSP and acquisition in place.
        driver_ = std::make_shared<sim::board::SimBoardDriver>(profile.board);
        const sim::board::InstalledInstrument instrument =
            sim::board::InstallInstrument(driver_->Sim(), profile);
        dsp_ = instrument.dsp;
        acquisition_ = instrument.acquisition;
        int err = 0;
        handle = driver_->Open(err);
        if (handle) {
            // The driver's opening requests, without the real driver's power-up pauses.
            for (uint32_t code : links::kOtdOpenSequence)
                Request(code);
            return status;
        }
        error_ = std::string("simulated driver refused: ") + std::strerror(err);
        lastOsError = static_cast<uint32_t>(err);
    }
    // A wrong prefix or an unknown profile fails before any driver call could supply a code, so
    // ENOENT fills in.
    if (lastOsError == 0)
        lastOsError = ENOENT;
    status = 1;
    return status;
}

} // namespace simlink
