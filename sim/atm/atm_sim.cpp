/*
 * Answers driver requests for three device names from one shared state. A provider opens a handle,
 * the handle's Control passes to Request, and Request serves out any silent wait, lets Apply
 * change or read the state, logs the record and finally tells the observer. The mutex guards
 * state, knobs, log and observer, but is released during the wait and the observer call.
 */
#include "sim/atm/atm_sim.h"

#include "platform/core/clock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sim::atm {
namespace {

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The result is both the slot in knobs_ and the branch taken in Apply, and Provider's name table
// follows the same order, so the three must change together.
int Index(const std::string& device) {
    const std::string d = Upper(device);
    if (d == AtmSim::kAtm)
        return 0;
    if (d == AtmSim::kPmr)
        return 1;
    if (d == AtmSim::kRdl)
        return 2;
    return -1;
}

bool IsQueryCode(uint8_t cmd) {
    return cmd == 0xD1 || cmd == 0xDA || cmd == 0xDB || cmd == 0xE2;
}

// Keep this list in step with the command switch in Apply: a code added only here would be
// accepted without any effect.
bool IsCommandCode(uint8_t cmd) {
    switch (cmd) {
    case 0xD2: case 0xD5: case 0xD6: case 0xD7: case 0xDC: case 0xE3: case 0xF1: case 0xF2:
        return true;
    default:
        return false;
    }
}

// Shares ownership of the simulator, so an open handle stays usable after other owners let go.
// Only control requests work; reading and writing are refused.
class AtmDevice : public plat::StreamDevice {
public:
    AtmDevice(std::shared_ptr<AtmSim> sim, std::string name) : sim_(std::move(sim)), name_(std::move(name)) {}
    long Read(uint8_t*, size_t, uint32_t, int& err) override {
        err = EINVAL;
        return -1;
    }
    long Write(const uint8_t*, size_t, int& err) override {
        err = EINVAL;
        return -1;
    }
    bool Control(uint32_t code, const void* in, size_t inSize, void* out, size_t outSize, size_t& returned,
                 int& err) override {
        return sim_->Request(name_, code, static_cast<const uint8_t*>(in), inSize, static_cast<uint8_t*>(out),
                             outSize, returned, err, waitLimitMs_);
    }
    // Zero means no limit, kept as -1; Request then waits the whole silent time.
    void SetReplyTimeout(uint32_t ms) override { waitLimitMs_ = ms ? static_cast<int>(ms) : -1; }

private:
    std::shared_ptr<AtmSim> sim_;
    std::string name_;
    int waitLimitMs_ = -1;
};

class AtmProvider : public plat::DeviceProvider {
public:
    AtmProvider(std::shared_ptr<AtmSim> sim, std::string name) : sim_(std::move(sim)), name_(std::move(name)) {}
    std::unique_ptr<plat::StreamDevice> Open(int& err) override {
        // Absence is checked only on opening, so a handle opened earlier keeps working after the
        // knob is set.
        if (sim_->Knobs(name_).absent) {
            err = ENODEV;
            return nullptr;
        }
        return std::make_unique<AtmDevice>(sim_, name_);
    }

private:
    std::shared_ptr<AtmSim> sim_;
    std::string name_;
};

} // namespace

std::shared_ptr<plat::DeviceProvider> AtmSim::Provider(const std::string& device) {
    const int i = Index(device);
    if (i < 0)
        return nullptr;
    static const char* const names[] = {kAtm, kPmr, kRdl};
    // shared_from_this needs the simulator to be owned by a shared_ptr already. The table supplies
    // the canonical spelling whatever case the caller used.
    return std::make_shared<AtmProvider>(shared_from_this(), names[i]);
}

AtmState AtmSim::State() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

void AtmSim::SetState(const AtmState& s) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = s;
}

// The caller must hold mutex_. An unknown name falls back to slot 0, so callers that must tell it
// apart check Index first.
DeviceKnobs& AtmSim::KnobsOf(const std::string& device) {
    const int i = Index(device);
    return knobs_[i < 0 ? 0 : i];
}

void AtmSim::SetKnobs(const std::string& device, const DeviceKnobs& k) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Index(device) >= 0)
        KnobsOf(device) = k;
}

DeviceKnobs AtmSim::Knobs(const std::string& device) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const int i = Index(device);
    // An unknown name reads as absent; the initialiser relies on absent being the first field of
    // DeviceKnobs.
    return i < 0 ? DeviceKnobs{true} : knobs_[i];
}

std::vector<AtmRecord> AtmSim::Log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

void AtmSim::ClearLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
}

std::vector<uint8_t> AtmSim::AtmCommands() const {
    std::vector<uint8_t> out;
    // Log returns a copy, so the loop runs without the lock. Queries and failed requests count as
    // well.
    for (const AtmRecord& r : Log())
        if (r.device == kAtm && !r.in.empty())
            out.push_back(r.in[0]);
    return out;
}

void AtmSim::SetObserver(std::function<void(const AtmRecord&)> observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = std::move(observer);
}

std::string AtmSim::Describe(const AtmRecord& r) {
    std::string kind;
    switch (r.code) {
    case kIoctlAtmCommand: kind = "command"; break;
    case kIoctlAtmQuery: kind = "query"; break;
    case kIoctlPmrGetLevel: kind = "get"; break;
    case kIoctlPmrSetLevel: kind = "set"; break;
    case kIoctlRdlContinuous: kind = "continuous"; break;
    case kIoctlRdl1Hz: kind = "1hz"; break;
    case kIoctlRdl2Hz: kind = "2hz"; break;
    case kIoctlRdlOff: kind = "off"; break;
    default: {
        char b[16];
        std::snprintf(b, sizeof b, "%08X", r.code);
        kind = b;
    }
    }
    // Bytes appear in memory order, so setting level 5 from a little-endian host gives "PMR1: set
    // 05 00 00 00 ok".
    std::string line = r.device + " " + kind;
    char b[4];
    for (uint8_t x : r.in) {
        std::snprintf(b, sizeof b, "%02X", x);
        line += " ";
        line += b;
    }
    return line + (r.ok ? " ok" : " failed");
}

bool AtmSim::Request(const std::string& device, uint32_t code, const uint8_t* in, size_t inSize, uint8_t* out,
                     size_t outSize, size_t& returned, int& err, int waitLimitMs) {
    returned = 0;
    int silentMs = -1;
    {
        // The knob is copied under a short lock so that other handles are served during the sleep.
        // With silentMs 500 and a limit of 200 the caller waits 200 ms; silentMs 0 does not wait
        // but still times out.
        std::lock_guard<std::mutex> lock(mutex_);
        silentMs = KnobsOf(device).silentMs;
    }
    // A silent driver holds the caller, then gives up; the wait runs on the platform clock.
    if (silentMs >= 0)
        plat::SleepMs(static_cast<uint32_t>(waitLimitMs >= 0 ? std::min(silentMs, waitLimitMs) : silentMs));
    AtmRecord record;
    std::function<void(const AtmRecord&)> observer;
    bool ok;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stamped after the wait, so a silent request carries the time it gave up.
        record.timeMs = plat::NowUnixMs();
        record.device = Upper(device);
        record.code = code;
        // The log keeps at most the first 64 bytes; Apply still gets the whole request.
        if (in && inSize)
            record.in.assign(in, in + std::min<size_t>(inSize, 64));
        // A silent request never reaches Apply, so it leaves the state alone, and its timeout
        // takes precedence over failAll.
        if (silentMs >= 0) {
            err = ETIMEDOUT;
            ok = false;
        } else {
            ok = Apply(record.device, code, in, inSize, out, outSize, returned, err);
        }
        record.ok = ok;
        log_.push_back(record);
        // Copied so that it can be called after unlocking: an observer that calls State or Log
        // would otherwise deadlock on the non-recursive mutex.
        observer = observer_;
    }
    if (observer)
        observer(record);
    return ok;
}

// Runs with mutex_ held by Request, so it must not call the public methods that lock. On failure
// the reply count stays at the 0 set by Request.
bool AtmSim::Apply(const std::string& device, uint32_t code, const uint8_t* in, size_t inSize, uint8_t* out,
                   size_t outSize, size_t& returned, int& err) {
    const DeviceKnobs& k = KnobsOf(device);
    if (k.failAll) {
        err = EIO;
        return false;
    }
    const int which = Index(device);
    if (which == 0) {
        if (inSize < 1 || !in) {
            err = EINVAL;
            return false;
        }
        const uint8_t cmd = in[0];
        // A missing argument counts as 0, so a lone 0xD2 sets contrast 0.
        const uint8_t arg = inSize > 1 ? in[1] : 0;
        if (code == kIoctlAtmQuery && IsQueryCode(cmd)) {
            if (k.failQueries) {
                err = EIO;
                return false;
            }
            uint8_t value = 0;
            switch (cmd) {
            case 0xD1: value = static_cast<uint8_t>(state_.contrast); break;
            // The wire value runs opposite to the stored level: 0xE3 with 2 stores 4, and this
            // query returns 2 again. Level 0 reads as 6.
            case 0xE2: value = static_cast<uint8_t>(6 - state_.tempLevel); break;
            // These two switch the indicator although they arrive as queries, so failQueries
            // blocks them too.
            case 0xDA: state_.indicator = true; value = 1; break;
            case 0xDB: state_.indicator = false; value = 0; break;
            }
            // The value goes in byte 1 of a reply of up to three bytes, the rest zero. With a
            // smaller buffer than two bytes the request succeeds but returns nothing.
            if (out && outSize >= 2) {
                std::memset(out, 0, std::min<size_t>(outSize, 3));
                out[1] = value;
                returned = std::min<size_t>(outSize, 3);
            }
            return true;
        }
        if (code == kIoctlAtmCommand && IsCommandCode(cmd)) {
            switch (cmd) {
            case 0xD2: state_.contrast = arg; break;
            case 0xD5: state_.laser = Laser::Continuous; break;
            case 0xD6: state_.laser = Laser::Hz1; break;
            case 0xDC: state_.laser = Laser::Hz2; break;
            case 0xD7: state_.laser = Laser::Off; break;
            case 0xE3:
                // Refused before the assignment, so the old level survives and the stored one
                // stays within 0 to 5.
                if (arg > 5) {
                    err = EINVAL;
                    return false;
                }
                state_.tempLevel = arg == 0 ? 0 : 6 - arg;
                break;
            case 0xF1: state_.beep = true; break;
            case 0xF2: state_.beep = false; break;
            }
            if (out && outSize)
                returned = std::min<size_t>(outSize, 3), std::memset(out, 0, returned);
            return true;
        }
        err = EINVAL;
        return false;
    }
    if (which == 1) {
        if (code == kIoctlPmrGetLevel) {
            if (k.failQueries) {
                err = EIO;
                return false;
            }
            if (!out || outSize < 4) {
                err = EINVAL;
                return false;
            }
            // The same field serves 0xD1 and 0xD2, so a level set through either driver is seen by
            // both.
            const uint32_t level = static_cast<uint32_t>(state_.contrast);
            std::memcpy(out, &level, 4);
            returned = 4;
            return true;
        }
        if (code == kIoctlPmrSetLevel) {
            if (!in || inSize < 4) {
                err = EINVAL;
                return false;
            }
            uint32_t level = 0;
            std::memcpy(&level, in, 4);
            // Keeps the level within the single byte that the 0xD1 reply can carry.
            if (level > 255) {
                err = EINVAL;
                return false;
            }
            state_.contrast = static_cast<int>(level);
            return true;
        }
        err = EINVAL;
        return false;
    }
    if (which == 2) {
        switch (code) {
        case kIoctlRdlContinuous: state_.laser = Laser::Continuous; return true;
        case kIoctlRdl1Hz: state_.laser = Laser::Hz1; return true;
        case kIoctlRdl2Hz: state_.laser = Laser::Hz2; return true;
        case kIoctlRdlOff: state_.laser = Laser::Off; return true;
        }
    }
    // Unknown laser codes and unknown device names both end here.
    err = EINVAL;
    return false;
}

// sim_ is declared first and so initialised first; the registrations must use it, as the parameter
// has been moved from. The pointer must not be null.
AtmSimScope::AtmSimScope(std::shared_ptr<AtmSim> sim)
    : sim_(std::move(sim)), atm_(AtmSim::kAtm, sim_->Provider(AtmSim::kAtm)),
      pmr_(AtmSim::kPmr, sim_->Provider(AtmSim::kPmr)), rdl_(AtmSim::kRdl, sim_->Provider(AtmSim::kRdl)) {}

} // namespace sim::atm
