#pragma once
// The link object through which everything talks to an instrument. One library creates it, others call
// its virtual operations and the last holder destroys it: the order of the operations is a binary
// interface between libraries and must not change (the reserved ones hold their places).
#include <cstdint>

class TPort {
public:
    char* portName = nullptr; // heap copy, owned
    int32_t speed = 9600;
    int32_t timeout = 300; // ms
    int32_t resetMode = 0;
    int32_t speedOverride = 0;
    int32_t spareWord = 0;
    int32_t status = 0;
    uint32_t lastOsError = 0;

    TPort() = default;
    TPort(const TPort&) = delete;
    TPort& operator=(const TPort&) = delete;

    virtual ~TPort();
    virtual void SetPort(const char* name, int32_t speed, int32_t timeout);
    virtual int32_t Open();
    virtual void Close();
    virtual int32_t Reset();
    virtual int32_t Control(uint32_t code);
    virtual int32_t WriteByte(uint8_t value);
    virtual int32_t WriteWordBE(uint16_t value);
    virtual void ReservedA();
    virtual int32_t WriteAlt(const void* buffer, int32_t count);
    virtual int32_t Write(const void* buffer, int32_t count);
    virtual int32_t WriteByBlocks(const void* buffer, int32_t count);
    virtual int32_t ReadByte(uint8_t* value);
    virtual int32_t ReadWordLE(uint16_t* value);
    virtual int32_t ReadWordBE(uint16_t* value);
    virtual int32_t ReadAlt(void* buffer, int32_t count);
    virtual int32_t Read(void* buffer, int32_t count);
    virtual int32_t ReservedB();
    virtual void Sleep(int32_t ms);
    virtual int32_t GetSpeed();
    virtual int32_t GetBlockSize();
    virtual int32_t ReservedC();
    virtual int32_t SetupBuffers(int32_t inQueue, int32_t outQueue);
};

namespace links {

// Which read of a round the link is asked for.
enum class ReadKind {
    Single, // the single byte read alone before the rest of a longer answer
    Rest,   // the rest of a round (or the whole of a two-byte or one-byte answer)
    Once,   // the one read of a negative count
};

// One system read of up to `max` bytes: the count that arrived (0 on time-out), or a negative value
// when the system read failed. The link stores its own error codes.
using SystemReadFn = int32_t (*)(void* context, uint8_t* buffer, int32_t max, ReadKind kind);

// The read contract every link keeps. count > 0: exactly count bytes or 0; while more than two bytes
// are missing a round reads one byte alone first, so the wait for an answer's first byte is bounded
// by the time-out; what a read delivers beyond what was asked is not taken. count < 0: one read of at
// most -count bytes, returning what arrived. count 0: 0.
int32_t ContractRead(uint8_t* buffer, int32_t count, SystemReadFn read, void* context);

// What a link library's Connect does with its new object: hands it out through `out` before the open,
// sets its port and opens it, and returns the open status; the object stays handed out when the open
// failed. Without `out` the object is destroyed and the result is 1.
int32_t ConnectPort(TPort* port, TPort** out, const char* name, int32_t speed, int32_t timeout);

// Pieces of at most 255 bytes, each followed by a pause of 300 ms; stops at the first failing write.
int32_t WriteInBlocks(TPort& port, const void* buffer, int32_t count);

} // namespace links
