#pragma once
// The link to a simulated USB instrument. Port "sim:<profile>" builds the instrument of that profile in
// this process; port "sock:<name>" reaches a kq5sim serving the socket <name> in the folder named by
// LUMETRA_KQ5_DIR. Either way the link reads a stream device whose reads take one reply at most.
#include "links/port/port.h"
#include "platform/device/device.h"

#include <memory>
#include <string>
#include <vector>

namespace sim::kq5 {
class Kq5Driver;
}

namespace simusb {

constexpr const char* kSimPrefix = "sim:";
constexpr const char* kSocketPrefix = "sock:";
constexpr const char* kSocketFolderVariable = "LUMETRA_KQ5_DIR";
// The link's speed when the caller gives none: USB full speed, bytes per second.
constexpr int32_t kDefaultSpeed = 1000000;

// The sockets in LUMETRA_KQ5_DIR, as port names ("sock:<name>"), sorted.
std::vector<std::string> ListSocketPorts();

class TUsbSimPort : public TPort {
public:
    std::unique_ptr<plat::StreamDevice> handle;

    TUsbSimPort();
    ~TUsbSimPort() override;

    void SetPort(const char* name, int32_t speed, int32_t timeout) override;
    int32_t Open() override;
    void Close() override;
    int32_t Reset() override;
    int32_t Write(const void* buffer, int32_t count) override;
    int32_t Read(void* buffer, int32_t count) override;
    void Sleep(int32_t ms) override;

    // Why the last Open failed; empty when it did not.
    const std::string& Error() const { return error_; }
    // The in-process instrument of a "sim:" port (null otherwise).
    sim::kq5::Kq5Driver* Driver() const { return driver_.get(); }

private:
    std::shared_ptr<sim::kq5::Kq5Driver> driver_;
    std::string error_;
};

} // namespace simusb
