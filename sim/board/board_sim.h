#pragma once
// The acquisition board as its links see it: bytes in, bytes out. A command table keyed by the first
// byte of each request answers it; the board starts in its monitor (identification) and any reset
// brings it back there. Later parts of the board (memory, DSP program, acquisition) add their commands
// to the tables, in the monitor or in modes of their own.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim::board {

// What the board says about itself.
struct BoardProfile {
    uint8_t deviceType = 'S';           // answer to 0x80
    uint8_t version = 108;              // answer to 0x08: 'P' passport up to 107, 'S' from 108
    uint16_t modelId = 620;             // the device code
    uint16_t deviceNumber = 1;          // 'P' passport only
    uint16_t spareWord = 0;             // 'S' w1, unused by the hosts
    uint16_t secondDeviceWord = 0;      // 'S' w4
    double clock = 40.20;               // F
    uint8_t monthCounter = 13;          // 'P': 1 is January 1990
    uint8_t day = 5;                    // 'P'
    uint16_t monthsSince2000 = 0;       // 'S'
    uint16_t passportWord = 576;        // W
    std::vector<uint8_t> resetGreeting; // bytes the monitor sends when it comes out of a reset

    std::array<uint8_t, 11> PassportP() const;
    std::array<uint8_t, 14> PassportS() const;
};

// Ways for the board to misbehave.
struct BoardFaults {
    bool silent = false;          // answers nothing at all
    bool noVersion = false;       // no answer to 0x08
    bool shortPassport = false;   // the passport ends one byte early
    bool wrongCheckWord = false;  // 'S' passport with a check word off by one
    uint32_t dropAnswerBytes = 0; // the next n answer bytes are lost
    bool ignoreReset = false;     // a reset does not reach the controller
};

struct TranscriptEntry {
    enum class Kind {
        In,      // bytes from the host
        Out,     // answer bytes queued for the host (after faults)
        Reset,   // the controller went back to its monitor
        Control, // a driver request (code)
        Note,    // anything else worth knowing (unknown command, ignored reset, ...)
    };
    int64_t timeMs = 0; // the system clock (virtual time in tests)
    Kind kind = Kind::Note;
    std::vector<uint8_t> bytes;
    uint32_t code = 0;
    std::string text;
};

class BoardSim {
public:
    static constexpr const char* kMonitor = "monitor";

    // Handles one request. `input` starts at the request's first byte and holds everything received
    // after it. Returns the bytes it took (at least 1), or 0 when the request is not complete yet.
    // Handlers run with the board locked and answer through Answer().
    using Command = std::function<size_t(BoardSim&, std::span<const uint8_t> input)>;

    explicit BoardSim(BoardProfile profile = {});

    // Bytes from the host; complete requests are answered at once.
    void Receive(const uint8_t* data, size_t n);
    void Receive(std::span<const uint8_t> data) { Receive(data.data(), data.size()); }
    // Takes up to `max` answer bytes that are due (the system clock has reached their time).
    size_t Take(uint8_t* buffer, size_t max);
    std::vector<uint8_t> TakeAll();
    // The same within one answer: never more than what is left of the first due answer (a USB packet).
    size_t TakePacket(uint8_t* buffer, size_t max);
    // Answer bytes that can be taken now.
    size_t Pending() const;
    // When the first answer byte not yet taken is due (at or before now: it can be taken); none queued:
    // nullopt.
    std::optional<int64_t> NextDue() const;

    // The reset input: unless the board ignores resets, input and output are cleared, the monitor
    // takes over and the reset hooks run; then the greeting is sent.
    void Reset();
    // Records a driver request.
    void RecordControl(uint32_t code, const std::string& text = {});
    void Note(const std::string& text);

    // For handlers: queues answer bytes (faults apply).
    void Answer(std::span<const uint8_t> bytes);
    // An answer the board gives later: due at `dueMs` on the system clock (a cycle that ends, ...).
    void AnswerAt(int64_t dueMs, std::span<const uint8_t> bytes);
    // Drops the answers that are not due yet (a restarted program never sends them); the count dropped.
    size_t DropUndue();
    void Answer(std::initializer_list<uint8_t> bytes) {
        Answer(std::span<const uint8_t>(bytes.begin(), bytes.size()));
    }

    // The command tables. A mode without a handler for a byte uses its default handler, else the byte
    // is taken, noted and not answered.
    void SetCommand(uint8_t first, Command c, const std::string& mode = kMonitor);
    void ClearCommand(uint8_t first, const std::string& mode = kMonitor);
    // The handler a mode has for a byte (empty when none), so an extension can pass a byte on.
    Command FindCommand(uint8_t first, const std::string& mode = kMonitor) const;
    void SetDefaultCommand(Command c, const std::string& mode = kMonitor);
    void EnterMode(const std::string& mode);
    std::string Mode() const;
    void AddResetHook(std::function<void(BoardSim&)> hook);

    BoardProfile Profile() const;
    void SetProfile(const BoardProfile& p);
    BoardFaults Faults() const;
    void SetFaults(const BoardFaults& f);

    std::vector<TranscriptEntry> Transcript() const;
    void ClearTranscript();
    // Everything the host sent, in order.
    std::vector<uint8_t> ReceivedBytes() const;
    size_t ResetCount() const;

    // Called (outside the lock) whenever answer bytes were queued, so a transport can send them.
    void SetOutputListener(std::function<void()> listener);

    // The board's lock, for extensions that keep state of their own beside it.
    std::recursive_mutex& Mutex() const { return mutex_; }

private:
    struct Table {
        std::map<uint8_t, Command> commands;
        Command fallback;
    };
    void InstallMonitor();
    void Process();
    void Record(TranscriptEntry::Kind kind, std::vector<uint8_t> bytes, uint32_t code, std::string text);
    void NotifyOutput();

    mutable std::recursive_mutex mutex_;
    BoardProfile profile_;
    BoardFaults faults_;
    std::map<std::string, Table> tables_;
    std::string mode_ = kMonitor;
    std::vector<uint8_t> input_;
    struct Chunk {
        int64_t due = 0;
        std::vector<uint8_t> bytes;
        size_t taken = 0;
    };
    std::deque<Chunk> output_;
    std::vector<TranscriptEntry> transcript_;
    std::vector<std::function<void(BoardSim&)>> resetHooks_;
    std::function<void()> listener_;
    size_t resets_ = 0;
    uint64_t resetGeneration_ = 0;
    bool outputQueued_ = false;
};

} // namespace sim::board
