#pragma once
// Serial ports on termios: exclusive open, raw 8N1 line settings, reads bounded by the link's
// time-outs, whole writes, and the RTS/DTR modem lines.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace plat {

// The other end of a line that has no modem lines of its own (a pseudo-terminal): it is told every
// change of RTS and DTR that the port makes, as a real line would carry it to the device.
class ModemLinePeer {
public:
    virtual ~ModemLinePeer() = default;
    virtual void ModemLinesChanged(bool rts, bool dtr) = 0;
};

// Binds a peer to a device path (resolved to its real path); a port opened on that path drives the
// peer in place of the lines it lacks. Binding null removes the binding.
void BindModemLinePeer(const std::string& devicePath, std::shared_ptr<ModemLinePeer> peer);
void UnbindModemLinePeer(const std::string& devicePath);

// The system's read time-outs, in milliseconds: a read ends when the wanted bytes arrived, when the
// total time (multiplier × count + constant) ran out, or when no further byte came within the interval
// after the first one. Zero disables the respective limit; all zero waits without limit.
struct SerialTimeouts {
    uint32_t interval = 0;
    uint32_t totalMultiplier = 0;
    uint32_t totalConstant = 0;
    uint32_t writeMultiplier = 0;
    uint32_t writeConstant = 0;
};

// Line settings the system keeps for a port. Only these fields are changed; the rest of the termios
// record stays as read.
struct SerialSettings {
    int32_t baud = 9600;
    int dataBits = 8;
    bool parity = false;
    int stopBits = 1;
    bool rtsOn = true; // RTS control: held on (enabled) or off (disabled)
    bool dtrOn = true;
};

class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens a character device for reading and writing, for this port alone (TIOCEXCL and an
    // advisory lock). Anything that is not a character device is refused (ENODEV). Returns false
    // with errno-style code in `err`.
    bool Open(const std::string& path, int& err);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }
    int Fd() const { return fd_; }

    // Reads the line settings (fails on a device that is no terminal).
    bool GetSettings(SerialSettings& s, int& err);
    // Writes speed and framing (raw, no flow control, no echo). An unsupported speed fails with EINVAL.
    bool SetLine(const SerialSettings& s, int& err);
    // Drives RTS and DTR. A line without modem lines reaches the bound peer; without one this fails
    // (the line could not be driven).
    bool SetModemLines(bool rts, bool dtr, int& err);

    void SetTimeouts(const SerialTimeouts& t) { timeouts_ = t; }
    const SerialTimeouts& Timeouts() const { return timeouts_; }

    // One system read of up to `max` bytes under the time-outs. Returns the count (0 on time-out),
    // or -1 with `err` set when the read failed. While the clock is fixed, a wait that ran out moves
    // the clock on by that time-out.
    long Read(uint8_t* buf, size_t max, int& err);
    // Writes all `n` bytes; false with `err` when a system write failed.
    bool Write(const uint8_t* buf, size_t n, int& err);

    // The modem-line state last set (what the peer or the line saw).
    bool Rts() const { return rts_; }
    bool Dtr() const { return dtr_; }

private:
    int fd_ = -1;
    std::string path_;
    SerialTimeouts timeouts_;
    bool rts_ = false;
    bool dtr_ = false;
};

// termios speed constant for a speed in bits per second; 0 when none matches.
unsigned SpeedConstant(int32_t baud);
// The speed in bits per second of a termios speed constant; 0 when unknown.
int32_t SpeedOfConstant(unsigned constant);

} // namespace plat
