#pragma once
// The board's DSP as its links see it: a 24-bit program memory and a 16-bit data memory reached by
// address, word and block requests in the framing of the board's protocol level, the program start,
// the soft reset, and the commands the running program answers (registers, cycle start, converter,
// overlays, DAC). Memory requests are answered by the monitor and the running program alike; the
// commands only while the program runs. A program start whose words differ from the profile's program
// halts the DSP until the next reset.
//
// Extension points for the rest of the board: SetCommand() adds or replaces a command of the running
// program by its first byte; a handler may Claim() the bytes that follow its request (an exchange
// whose second part carries no command byte); SetCycleHook() replaces what a cycle does (by default the
// cycle-end word after the profile's delay); PM()/DM() and the logs give the state.
#include "sim/board/board_sim.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace sim::board {

// Board modes beside the monitor.
constexpr const char* kProgramMode = "program"; // the DSP program runs
constexpr const char* kHaltedMode = "halted";   // a start into a wrong program: nothing answers

// A knob that acts the next n times (n > 0) or always (kAlways); 0 is off.
constexpr int kAlways = -1;

// The simulated DSP program.
struct DspProgram {
    uint16_t start = 256;
    std::vector<uint32_t> words; // 24-bit program words

    // The program of the simulated instrument: 320 words from 256, so the description text that
    // follows it starts at 576.
    static DspProgram Default();
};

struct DspProfile {
    DspProgram program = DspProgram::Default();
    // The board's description text ("MFID=...$"), kept in program memory three characters a word.
    std::string descriptionText = DefaultDescriptionText();
    int32_t textAddress = -1; // program address of the text; -1: the passport word W
    int64_t cycleMs = 20;     // the cycle-end word comes this long after a cycle start
    std::map<uint8_t, uint16_t> adc = {{16, 0x2000}, {21, 0x4000}, {22, 0x1000}, {23, 0x8000}};
    uint8_t softResetAnswer = 0x06;

    static std::string DefaultDescriptionText();
};

// A wrong sum or check word: off by `delta`, growing by one with each answer when `varying`.
struct SumFault {
    int32_t delta = 0;
    bool varying = false;
    uint16_t Apply(uint16_t sum); // the value sent
};

struct DspFaults {
    SumFault blockSum;        // level-3 block sums
    SumFault adcCheck;        // level-3 converter check words
    uint16_t blockStatus = 0; // status of level-3 block requests (the data and sum still follow reads)
    int wrongEcho = 0;        // overlay selections echoed off by one
    int noAck = 0;            // register and cycle commands answered with `nakByte` instead of 0x07
    uint8_t nakByte = 0x05;
    int dropAnswers = 0;      // whole answers of the DSP side lost
    int wrongVersion = 0;     // the running program answers the version request off by one
    bool muteSoftReset = false;
    int flipLoadedWord = -1;  // program word (index from the start) stored with bit 0 flipped
    std::vector<uint8_t> silentAdc; // converter channels that never answer
};

struct RegisterWrite {
    int64_t timeMs = 0;
    uint16_t word = 0;
    std::string group; // "pulse", "bias", "mode", "level", "gain", "aux" or "unknown"
    uint16_t value = 0;
};

struct CycleStart {
    int64_t timeMs = 0;
    uint8_t halfTakt = 0; // byte 1: takt / 2
    uint8_t sum = 0;
    uint16_t readoutCount = 0;
};

struct OverlaySelect {
    int page = -1; // -1: the level-3 form, which carries only the key
    int index = -1;
    int key = -1;
};

struct BlockRequest {
    bool program = false;
    bool write = false;
    uint16_t address = 0;
    uint16_t count = 0;
};

struct DacWrite {
    uint8_t channel = 0;
    uint16_t value = 0; // as sent (the module's value / 16)
};

class DspBoard : public std::enable_shared_from_this<DspBoard> {
public:
    using Command = BoardSim::Command;
    using CycleHook = std::function<void(DspBoard&, BoardSim&, const CycleStart&)>;

    DspBoard(BoardSim& board, DspProfile profile, DspFaults faults);

    // The protocol level of the board's version byte (the framing the board speaks).
    int Level() const;
    BoardSim& Board() const { return *board_; }
    bool Running() const;

    // The memories (copies; the board is locked while they are taken).
    uint32_t PM(uint16_t address) const;
    uint16_t DM(uint16_t address) const;
    std::vector<uint32_t> PMRange(uint16_t address, size_t count) const;
    void SetPM(uint16_t address, uint32_t word);
    void SetDM(uint16_t address, uint16_t word);
    // Writes a text three characters a word, high byte first, from `address` on.
    void PlaceText(uint16_t address, const std::string& text);

    // Interleaving boards keep a second sampling phase as 20-bit pairs: pair k spread over program word
    // kPairProgramBase + k and data word k. Samples 2k and 2k + 1 go to pair firstPair + k.
    static constexpr uint16_t kPairProgramBase = 0x2000;
    static constexpr uint16_t kPairsPerPage = 0x2000;
    void PlacePairs(uint16_t firstPair, std::span<const uint32_t> samples);
    // The same in the memory page that overlay `key` (selector B x 16 + selector A) puts over the pair
    // area while it is selected; pairs from 0, the page replaced. Reads of the area with another
    // selection see the plain memory.
    void PlacePairPage(int key, std::span<const uint32_t> samples);
    DspFaults Faults() const;
    void SetFaults(const DspFaults& f);
    DspProfile Profile() const;

    std::vector<RegisterWrite> Registers() const;
    std::vector<CycleStart> Cycles() const;
    std::vector<OverlaySelect> Overlays() const;
    std::vector<DacWrite> DacWrites() const;
    std::vector<BlockRequest> BlockRequests() const; // block transfers of every framing
    size_t SoftResets() const;
    size_t ProgramStarts() const; // starts that ran the program
    size_t WordsLoaded() const;   // program words written since the last reset

    // A converter channel whose value comes from elsewhere on the board at each read.
    void SetAdcSource(uint8_t channel, std::function<uint16_t()> source);
    // Adds or replaces a command of the running program.
    void SetCommand(uint8_t first, Command c);
    // For a handler: the bytes that arrive next go to `c`, whatever their first byte, until it has
    // taken some; then the board's mode returns to what it was. A soft reset still reaches the board.
    void Claim(BoardSim& board, Command c);
    // What a started cycle does; the default sends the cycle-end word after the profile's delay.
    void SetCycleHook(CycleHook hook);
    // The cycle-end answer: level 1 and up a 16-bit word, low byte first; level 0 one byte, and the
    // word when the host then sends 0x00.
    void SendCycleEnd(BoardSim& board, int64_t dueMs, uint16_t word);

    // For handlers of the DSP side: an answer that the fault knobs may drop.
    void Answer(BoardSim& board, std::span<const uint8_t> bytes, int64_t dueMs = 0);
    void Answer(BoardSim& board, std::initializer_list<uint8_t> bytes) {
        Answer(board, std::span<const uint8_t>(bytes.begin(), bytes.size()));
    }
    // The acknowledgement of a guarded command: 0x07, or the knob's byte.
    void Acknowledge(BoardSim& board);

    void Install();

private:
    size_t SetAddress(BoardSim& b, std::span<const uint8_t> in, bool program);
    size_t ReadWord(BoardSim& b, std::span<const uint8_t> in, bool program);
    size_t WriteWordLevel0(BoardSim& b, std::span<const uint8_t> in, bool program);
    size_t Block(BoardSim& b, std::span<const uint8_t> in);
    size_t CheckedBlock(BoardSim& b, std::span<const uint8_t> in);
    size_t Hash(BoardSim& b, std::span<const uint8_t> in); // 0x23: word read below level 3, block at 3
    size_t Start(BoardSim& b, std::span<const uint8_t> in);
    size_t SoftReset(BoardSim& b, std::span<const uint8_t> in);
    size_t Version(BoardSim& b, std::span<const uint8_t> in);
    size_t Register(BoardSim& b, std::span<const uint8_t> in);
    size_t Cycle(BoardSim& b, std::span<const uint8_t> in);
    size_t Adc(BoardSim& b, std::span<const uint8_t> in);
    size_t Overlay(BoardSim& b, std::span<const uint8_t> in);
    size_t OverlayReset(BoardSim& b, std::span<const uint8_t> in);
    size_t Dac(BoardSim& b, std::span<const uint8_t> in);
    size_t Zero(BoardSim& b, std::span<const uint8_t> in);
    void StorePM(uint16_t address, uint32_t word);
    // Memory as reads see it: the pair page of the selected overlay over the pair area.
    uint32_t ReadPM(uint16_t address) const;
    uint16_t ReadDM(uint16_t address) const;
    void OnReset();
    static bool Take(int& knob);

    BoardSim* board_;
    DspProfile profile_;
    DspFaults faults_;
    std::vector<uint32_t> pm_;
    std::vector<uint16_t> dm_;
    struct PairPage {
        std::vector<uint32_t> pm; // from kPairProgramBase
        std::vector<uint16_t> dm; // from 0
    };
    std::map<int, PairPage> pairPages_;
    uint16_t pmAddress_ = 0;
    uint16_t dmAddress_ = 0;
    bool running_ = false;
    bool cycleWordPending_ = false; // level 0: the word follows the host's 0x00
    uint16_t cycleWord_ = 0;
    std::string claimReturnMode_;
    uint64_t claimGeneration_ = 0;
    CycleHook cycleHook_;
    std::vector<RegisterWrite> registers_;
    std::vector<CycleStart> cycles_;
    std::vector<OverlaySelect> overlays_;
    std::vector<DacWrite> dacWrites_;
    std::map<uint8_t, std::function<uint16_t()>> adcSources_;
    std::vector<BlockRequest> blocks_;
    size_t softResets_ = 0;
    size_t programStarts_ = 0;
    size_t wordsLoaded_ = 0;
};

// Puts a DSP on the board: its memory requests in the monitor, its program mode, the description text
// in program memory. Replaces a DSP installed before.
std::shared_ptr<DspBoard> InstallDsp(BoardSim& board, DspProfile profile = {}, DspFaults faults = {});

// The program as firmware files of the three kinds the board module loads: raw 3-byte words high byte
// first; the same scrambled (words in reverse order, each byte XOR `mask`); and text records ("@P",
// the start address, one word a line, in hexadecimal).
std::vector<uint8_t> ProgramBinary(const DspProgram& program);
std::vector<uint8_t> ProgramScrambled(const DspProgram& program, uint8_t mask);
std::string ProgramText(const DspProgram& program);

} // namespace sim::board
