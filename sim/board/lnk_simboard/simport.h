#pragma once
// The simulated instrument behind a link: a port named "sim:<profile>" builds the board of that profile
// (controller, DSP, acquisition of its fibre) in this process and talks to it through the simulated
// board driver, exactly as the board-driver link talks to the real one.
#include "links/lnk_device/otdport.h"

#include <memory>
#include <string>

namespace sim::board {
class SimBoardDriver;
class DspBoard;
class BoardAcquisition;
struct InstrumentProfile;
} // namespace sim::board

namespace simlink {

constexpr const char* kPortPrefix = "sim:";

// The instrument a profile name stands for; false with a reason naming the known profiles.
bool FindProfile(const std::string& name, sim::board::InstrumentProfile& out, std::string& error);

class TSimBoardPort : public TOtdPort {
public:
    TSimBoardPort();
    ~TSimBoardPort() override;

    // Builds the profile's instrument and opens its driver; 1 (and Error()) for a port name that is no
    // simulator profile.
    int32_t Open() override;

    // Why the last Open failed; empty when it did not.
    const std::string& Error() const { return error_; }

private:
    std::shared_ptr<sim::board::SimBoardDriver> driver_;
    std::shared_ptr<sim::board::DspBoard> dsp_;
    std::shared_ptr<sim::board::BoardAcquisition> acquisition_;
    std::string error_;
};

} // namespace simlink
