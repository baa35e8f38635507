/*
 * Simulates the board's signal processor on top of a BoardSim: its program and data memory, the
 * commands that load and start a program, and those the running program answers. Install registers
 * handlers by first byte and mode; a handler returns 0 while bytes are lacking, otherwise the
 * number it used, and sends through Answer. Start compares the memory with the profile's program
 * and enters the program or the halted mode. Claim hands the following bytes to one handler, for
 * data that comes after a command. Memory, logs and faults are shared under the board's mutex.
 */
#include "sim/board/dsp_board.h"
#include "sim/board/unit_memory.h"

#include "platform/core/clock.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim::board {
namespace {

// The mode in which Claim's default command receives the bytes. Install registers no command for
// it, so data bytes are not taken for commands.
constexpr const char* kClaimMode = "claim";
// The good answer to a guarded register write or cycle start, to a DAC write and to an overlay
// reset; at level 0 it also announces the end of a cycle.
constexpr uint8_t kAck = 0x07;

std::string Hex16(uint16_t v) {
    char t[8];
    std::snprintf(t, sizeof t, "0x%04X", v);
    return t;
}

// A 24-bit program word's part of a level-3 block sum: high x 256 + low + middle.
uint16_t ProgramWordSum(uint32_t w) {
    // 0x123456 gives 0x12 x 256 + 0x56 + 0x34 = 4746 (0x128A). The largest word gives 65790, which
    // the cast wraps to 254, as the 16-bit block sum wraps too.
    return static_cast<uint16_t>(((w >> 16) & 0xFF) * 256 + (w & 0xFF) + ((w >> 8) & 0xFF));
}

// Program word: second's bits 15..0, then the two high nibbles (first's above second's); data word:
// the first's bits 15..0.
uint32_t PairProgramWord(uint32_t a, uint32_t b) { return (b & 0xFFFF) << 8 | (a >> 16) << 4 | (b >> 16); }

// Splits a register word into a group and a value for the log. The two tests after the switch
// overrule it, so their place at the end matters.
RegisterWrite Decode(uint16_t word) {
    RegisterWrite r;
    r.timeMs = plat::NowUnixMs();
    r.word = word;
    // Looks at bits 11..8 alone: 0xA05 is mode 5. Bits 15..12 are ignored here and dealt with at
    // the end.
    switch (word & 0xF00) {
    case 0x800:
        r.group = "bias";
        r.value = word & 0xFF;
        break;
    case 0xA00:
        r.group = "mode";
        r.value = word & 0xFF;
        break;
    case 0xE00:
        // Bit 7 tells two registers with the same high nibble apart: 0xE85 is level 5, 0xE05 is
        // aux 5.
        r.group = (word & 0x80) ? "level" : "aux";
        r.value = word & 0x7F;
        break;
    case 0xF00:
        r.group = "gain";
        r.value = word & 0xFF;
        break;
    default:
        r.group = "unknown";
        r.value = word;
    }
    if (word < 0x800) {
        // The pulse register takes the whole word.
        r.group = "pulse";
        r.value = word;
    }
    // Without this test 0x1A05 would be logged as mode 5, because the switch does not see the top
    // four bits.
    if (word > 0xFFF) {
        r.group = "unknown";
        r.value = word;
    }
    return r;
}

} // namespace

DspProgram DspProgram::Default() {
    DspProgram p;
    // The 320 words take the addresses 256 to 575. Start compares the memory with exactly these
    // words, so whatever loads the DSP has to be given the same program.
    p.start = 256;
    uint32_t x = 0x5EED0620;
    for (int i = 0; i < 320; ++i) {
        // A fixed seed and unsigned 32-bit wraparound give the same words on each run. Bits 30..7
        // of the state become the 24-bit word.
        x = x * 1103515245u + 12345u;
        p.words.push_back((x >> 7) & 0xFFFFFF);
    }
    return p;
}

std::string DspProfile::DefaultDescriptionText() {
    return "MFID=QB-620\r\nSN=SIM0001\r\nZ=0.13\r\nBW0=2000\r\nBW1=1000\r\nBW2=1000\r\nBW3=700\r\n"
           "Dly=232\r\nTS=0\r\nOVL=2\r\n$";
}

// Falsifies a check sum by delta, modulo 65536. With `varying` a delta of 1 makes the first sum
// wrong by 1, the next by 2, then by 3; a delta of 0 leaves sums right and stays 0. Since a call
// can change delta, it is made once for one answer.
uint16_t SumFault::Apply(uint16_t sum) {
    const uint16_t sent = static_cast<uint16_t>(sum + delta);
    if (varying && delta != 0)
        ++delta;
    return sent;
}

// Both memories have 65536 words, so any 16-bit address is a valid index.
DspBoard::DspBoard(BoardSim& board, DspProfile profile, DspFaults faults)
    : board_(&board), profile_(std::move(profile)), faults_(faults), pm_(65536, 0), dm_(65536, 0) {
    // A negative textAddress means that the text goes to the address given by the board's passport
    // word.
    const int32_t at = profile_.textAddress >= 0 ? profile_.textAddress : board.Profile().passportWord;
    PlaceText(static_cast<uint16_t>(at), profile_.descriptionText);
    // Unless SetCycleHook replaces it, a cycle ends cycleMs after its start, with the readout
    // count as its end word.
    cycleHook_ = [](DspBoard& d, BoardSim& b, const CycleStart& c) {
        d.SendCycleEnd(b, c.timeMs + d.profile_.cycleMs, c.readoutCount);
    };
}

// Decides whether a counted fault strikes now: 0 is off, 2 strikes twice and then stops, a
// negative count strikes every time and is not changed. Asking uses up one count, so it is called
// once for one event.
bool DspBoard::Take(int& knob) {
    if (knob == 0)
        return false;
    if (knob > 0)
        --knob;
    return true;
}

// Worked out from the board's version at each call; the level selects the command formats in Hash,
// Register and SendCycleEnd.
int DspBoard::Level() const { return UnitMemory::ProtocolLevel(board_->Profile().version); }

bool DspBoard::Running() const {
    std::lock_guard lock(board_->Mutex());
    return running_;
}

// Gives the plain memory, without the pair page that ReadPM may lay over it; DM differs from
// ReadDM in the same way.
uint32_t DspBoard::PM(uint16_t address) const {
    std::lock_guard lock(board_->Mutex());
    return pm_[address];
}

uint16_t DspBoard::DM(uint16_t address) const {
    std::lock_guard lock(board_->Mutex());
    return dm_[address];
}

std::vector<uint32_t> DspBoard::PMRange(uint16_t address, size_t count) const {
    std::lock_guard lock(board_->Mutex());
    std::vector<uint32_t> v;
    // The address wraps, so a range that starts at 0xFFFF goes on at 0.
    for (size_t i = 0; i < count; ++i)
        v.push_back(pm_[(address + i) & 0xFFFF]);
    return v;
}

void DspBoard::SetPM(uint16_t address, uint32_t word) {
    std::lock_guard lock(board_->Mutex());
    // Cut to 24 bits, because Start compares stored words with the program's lower 24 bits. Unlike
    // StorePM this neither counts the word as loaded nor applies the flip fault.
    pm_[address] = word & 0xFFFFFF;
}

void DspBoard::SetDM(uint16_t address, uint16_t word) {
    std::lock_guard lock(board_->Mutex());
    dm_[address] = word;
}

void DspBoard::PlaceText(uint16_t address, const std::string& text) {
    std::lock_guard lock(board_->Mutex());
    // Three characters go into one word, the first in the high byte: "QB-" becomes 0x51422D. A
    // last group of one or two characters is filled up with zero bytes.
    for (size_t i = 0; i < text.size(); i += 3) {
        uint32_t w = 0;
        for (size_t k = 0; k < 3; ++k)
            w = w << 8 | (i + k < text.size() ? static_cast<uint8_t>(text[i + k]) : 0);
        pm_[(address + i / 3) & 0xFFFF] = w;
    }
}

void DspBoard::PlacePairs(uint16_t firstPair, std::span<const uint32_t> samples) {
    std::lock_guard lock(board_->Mutex());
    // Two 20-bit samples share one program word and one data word at the same pair number; with an
    // odd count the last sample is paired with 0.
    for (size_t i = 0; i < samples.size(); i += 2) {
        const uint32_t a = samples[i] & 0xFFFFF;
        const uint32_t b = i + 1 < samples.size() ? samples[i + 1] & 0xFFFFF : 0;
        const uint16_t k = static_cast<uint16_t>(firstPair + i / 2);
        // For a = 0x12345 and b = 0x6789A the program word is 0x789A16 and the data word 0x2345:
        // b's low 16 bits, then the high nibbles 1 and 6, with a's low 16 bits in data memory.
        pm_[static_cast<uint16_t>(kPairProgramBase + k)] = PairProgramWord(a, b);
        dm_[k] = static_cast<uint16_t>(a & 0xFFFF);
    }
}

// Keeps the pairs aside under the key's low byte and leaves pm_ and dm_ untouched; they show up in
// reads while the newest overlay entry selects that key. Samples beyond kPairsPerPage pairs are
// left out, and an earlier page with the same key is replaced as a whole.
void DspBoard::PlacePairPage(int key, std::span<const uint32_t> samples) {
    std::lock_guard lock(board_->Mutex());
    PairPage page;
    for (size_t i = 0; i < samples.size() && i / 2 < kPairsPerPage; i += 2) {
        const uint32_t a = samples[i] & 0xFFFFF;
        const uint32_t b = i + 1 < samples.size() ? samples[i + 1] & 0xFFFFF : 0;
        page.pm.push_back(PairProgramWord(a, b));
        page.dm.push_back(static_cast<uint16_t>(a & 0xFFFF));
    }
    pairPages_[key & 0xFF] = std::move(page);
}

uint32_t DspBoard::ReadPM(uint16_t address) const {
    // The newest overlay entry decides. With a negative key, or a key that has no page, the read
    // falls through to the plain memory.
    if (address >= kPairProgramBase && !overlays_.empty() && overlays_.back().key >= 0) {
        const auto it = pairPages_.find(overlays_.back().key & 0xFF);
        if (it != pairPages_.end() && address - kPairProgramBase < kPairsPerPage) {
            const size_t k = address - kPairProgramBase;
            // Past the end of a short page the answer is 0, not the plain memory beneath it.
            return k < it->second.pm.size() ? it->second.pm[k] : 0;
        }
    }
    return pm_[address];
}

uint16_t DspBoard::ReadDM(uint16_t address) const {
    // The same rule as in ReadPM, but the data half of a page lies at address 0 upwards.
    if (address < kPairsPerPage && !overlays_.empty() && overlays_.back().key >= 0) {
        const auto it = pairPages_.find(overlays_.back().key & 0xFF);
        if (it != pairPages_.end())
            return address < it->second.dm.size() ? it->second.dm[address] : 0;
    }
    return dm_[address];
}

// A source set here takes precedence over the profile's fixed value for the channel, and Adc calls
// it anew at each conversion.
void DspBoard::SetAdcSource(uint8_t channel, std::function<uint16_t()> source) {
    std::lock_guard lock(board_->Mutex());
    adcSources_[channel] = std::move(source);
}

DspFaults DspBoard::Faults() const {
    std::lock_guard lock(board_->Mutex());
    return faults_;
}

void DspBoard::SetFaults(const DspFaults& f) {
    std::lock_guard lock(board_->Mutex());
    faults_ = f;
}

DspProfile DspBoard::Profile() const {
    std::lock_guard lock(board_->Mutex());
    return profile_;
}

// Returns a copy made under the lock, as the log getters below do, so the caller can go through it
// while the board keeps adding entries.
std::vector<RegisterWrite> DspBoard::Registers() const {
    std::lock_guard lock(board_->Mutex());
    return registers_;
}

std::vector<CycleStart> DspBoard::Cycles() const {
    std::lock_guard lock(board_->Mutex());
    return cycles_;
}

std::vector<OverlaySelect> DspBoard::Overlays() const {
    std::lock_guard lock(board_->Mutex());
    return overlays_;
}

std::vector<DacWrite> DspBoard::DacWrites() const {
    std::lock_guard lock(board_->Mutex());
    return dacWrites_;
}

std::vector<BlockRequest> DspBoard::BlockRequests() const {
    std::lock_guard lock(board_->Mutex());
    return blocks_;
}

size_t DspBoard::SoftResets() const {
    std::lock_guard lock(board_->Mutex());
    return softResets_;
}

size_t DspBoard::ProgramStarts() const {
    std::lock_guard lock(board_->Mutex());
    return programStarts_;
}

size_t DspBoard::WordsLoaded() const {
    std::lock_guard lock(board_->Mutex());
    return wordsLoaded_;
}

// Registers for the program mode alone: in the monitor or the halted mode this command does not
// exist.
void DspBoard::SetCommand(uint8_t first, Command c) { board_->SetCommand(first, std::move(c), kProgramMode); }

// Passes the bytes that follow to `c` until it has used some, then returns to the mode from
// before. A result of 0 from `c` keeps the claim waiting for more input.
void DspBoard::Claim(BoardSim& board, Command c) {
    // Numbers the claims. If `c` makes a new claim while it runs, the number no longer matches
    // afterwards and the old claim does not end the new one.
    const uint64_t generation = ++claimGeneration_;
    // A claim made from within a claim keeps the first return mode; otherwise the board would
    // return to the claim mode itself.
    if (board.Mode() != kClaimMode)
        claimReturnMode_ = board.Mode();
    auto self = shared_from_this();
    board.SetDefaultCommand(
        [self, c, generation](BoardSim& b, std::span<const uint8_t> in) -> size_t {
            // The soft reset reaches the board whatever the program waits for.
            static const char kReset[] = "softreset";
            // Two bytes "so" are enough to hold the input back until nine have come and show
            // whether it is the soft reset or data.
            if (in.size() >= 2 && in[0] == 's' && in[1] == 'o') {
                if (in.size() < 9)
                    return 0;
                if (std::equal(in.begin(), in.begin() + 9, kReset)) {
                    // The mode is restored first, because SoftReset needs twelve bytes and may
                    // return 0 with nine. The rest is then handled by the 's' command that Install
                    // registers for the monitor and program modes.
                    b.EnterMode(self->claimReturnMode_);
                    return self->SoftReset(b, in);
                }
            }
            const size_t used = c(b, in);
            // A handler that claimed again keeps the board in the claim.
            if (used > 0 && self->claimGeneration_ == generation)
                b.EnterMode(self->claimReturnMode_);
            return used;
        },
        kClaimMode);
    board.EnterMode(kClaimMode);
}

// Replaces the default hook entirely, so a hook that wants the cycle to end has to call
// SendCycleEnd itself.
void DspBoard::SetCycleHook(CycleHook hook) {
    std::lock_guard lock(board_->Mutex());
    cycleHook_ = std::move(hook);
}

void DspBoard::SendCycleEnd(BoardSim& board, int64_t dueMs, uint16_t word) {
    std::lock_guard lock(board.Mutex());
    // From level 1 on the end word itself is sent at its due time, low byte first: 0x0102 goes out
    // as 02 01.
    if (Level() >= 1) {
        const uint8_t end[2] = {static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)};
        Answer(board, end, dueMs);
        return;
    }
    const uint8_t end[1] = {kAck};
    Answer(board, end, dueMs);
    // At level 0 the due byte says merely that the cycle is over. The word is kept until the host
    // fetches it with command 0x00, see Zero; a later cycle end overwrites a word not fetched yet.
    cycleWordPending_ = true;
    cycleWord_ = word;
}

void DspBoard::Answer(BoardSim& board, std::span<const uint8_t> bytes, int64_t dueMs) {
    // Handlers send through here, so the fault counts whole answers and not bytes. The command
    // behind a dropped answer has still taken effect.
    if (Take(faults_.dropAnswers)) {
        board.Note("dsp: answer dropped");
        return;
    }
    board.AnswerAt(dueMs, bytes);
}

// With the noAck fault the host gets nakByte in place of the acknowledgement, although the command
// was carried out.
void DspBoard::Acknowledge(BoardSim& board) { Answer(board, {Take(faults_.noAck) ? faults_.nakByte : kAck}); }

void DspBoard::StorePM(uint16_t address, uint32_t word) {
    // Inverts the lowest bit of one word of the program as it is loaded. A later Start then finds
    // a difference and halts, unless the word is written again by other means.
    if (faults_.flipLoadedWord >= 0 && address == profile_.program.start + faults_.flipLoadedWord)
        word ^= 1;
    pm_[address] = word & 0xFFFFFF;
    ++wordsLoaded_;
}

// Memory, logs and overlay entries survive a reset. A loaded program is thus still in pm_, but it
// does not count as running until Start is called again.
void DspBoard::OnReset() {
    running_ = false;
    cycleWordPending_ = false;
    wordsLoaded_ = 0;
    pmAddress_ = 0;
    dmAddress_ = 0;
}

size_t DspBoard::SetAddress(BoardSim&, std::span<const uint8_t> in, bool program) {
    // The address comes high byte first. Program and data memory have separate pointers, so
    // setting one leaves the other where it was.
    if (in.size() < 3)
        return 0;
    (program ? pmAddress_ : dmAddress_) = static_cast<uint16_t>(in[1] << 8 | in[2]);
    return 3;
}

size_t DspBoard::ReadWord(BoardSim& b, std::span<const uint8_t>, bool program) {
    if (program) {
        // The pointer moves on after each word and wraps from 0xFFFF to 0. The bytes go out
        // middle, high, low: 0x123456 is sent as 34 12 56.
        const uint32_t w = ReadPM(pmAddress_++);
        Answer(b, {static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16), static_cast<uint8_t>(w)});
    } else {
        const uint16_t w = ReadDM(dmAddress_++);
        Answer(b, {static_cast<uint8_t>(w & 0xFF), static_cast<uint8_t>(w >> 8)});
    }
    return 1;
}

size_t DspBoard::WriteWordLevel0(BoardSim&, std::span<const uint8_t> in, bool program) {
    if (program) {
        if (in.size() < 4)
            return 0;
        // low, high, middle
        StorePM(pmAddress_++, static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 8 | in[1]);
        return 4;
    }
    if (in.size() < 3)
        return 0;
    // The high byte comes first here, while ReadWord sends the low byte first: a word written as
    // 12 34 is read back as 34 12.
    dm_[dmAddress_++] = static_cast<uint16_t>(in[1] << 8 | in[2]);
    return 3;
}

size_t DspBoard::Block(BoardSim& b, std::span<const uint8_t> in) {
    if (in.size() < 6)
        return 0;
    // Bit 0 of the second byte selects program memory and bit 7 a write. 20 81 01 00 00 02 writes
    // two program words at 0x0100; with six data bytes the command is 12 bytes long.
    const bool program = in[1] & 1;
    const bool write = in[1] & 0x80;
    const uint16_t address = static_cast<uint16_t>(in[2] << 8 | in[3]);
    const size_t count = static_cast<size_t>(in[4] << 8 | in[5]);
    const size_t width = program ? 3 : 2;
    if (write) {
        // Nothing is logged or stored until the whole block is there, because after a return of 0
        // the handler sees the same command again from its first byte.
        if (in.size() < 6 + count * width)
            return 0;
        blocks_.push_back({program, true, address, static_cast<uint16_t>(count)});
        // Words as they stand in memory, high byte first.
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* p = in.data() + 6 + i * width;
            const uint16_t a = static_cast<uint16_t>(address + i);
            if (program)
                StorePM(a, static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2]);
            else
                dm_[a] = static_cast<uint16_t>(p[0] << 8 | p[1]);
        }
        return 6 + count * width;
    }
    blocks_.push_back({program, false, address, static_cast<uint16_t>(count)});
    // Each word low byte first.
    std::vector<uint8_t> out;
    out.reserve(count * width);
    for (size_t i = 0; i < count; ++i) {
        const uint16_t a = static_cast<uint16_t>(address + i);
        if (program) {
            const uint32_t w = ReadPM(a);
            out.insert(out.end(), {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16)});
        } else {
            const uint16_t w = ReadDM(a);
            out.insert(out.end(), {static_cast<uint8_t>(w & 0xFF), static_cast<uint8_t>(w >> 8)});
        }
    }
    Answer(b, out);
    return 6;
}

size_t DspBoard::CheckedBlock(BoardSim& b, std::span<const uint8_t> in) {
    if (in.size() < 7)
        return 0;
    // Bit 15 marks a write, bit 14 program memory, and 14 bits are left for the address, so a
    // block can start no higher than 0x3FFF.
    const uint16_t tagged = static_cast<uint16_t>(in[1] << 8 | in[2]);
    const uint16_t count = static_cast<uint16_t>(in[3] << 8 | in[4]);
    const uint16_t check = static_cast<uint16_t>(in[5] << 8 | in[6]);
    // The three header words must add up to 0 modulo 65536. Writing two program words at 0x0100
    // has 0xC100 and 0x0002, so the check word is 0x3EFE.
    const bool headerOk = static_cast<uint16_t>(tagged + count + check) == 0;
    const bool write = tagged & 0x8000;
    const bool program = tagged & 0x4000;
    const uint16_t address = tagged & 0x3FFF;
    // A wrong header gives status 1 whatever blockStatus is set to.
    const uint16_t status = headerOk ? faults_.blockStatus : 1;
    if (!headerOk)
        b.Note("dsp: block header check wrong " + Hex16(check));
    else
        blocks_.push_back({program, write, address, count});
    // The status goes out high byte first, while the block sum goes out low byte first.
    const uint8_t statusBytes[2] = {static_cast<uint8_t>(status >> 8), static_cast<uint8_t>(status & 0xFF)};
    if (write) {
        Answer(b, statusBytes);
        // After a bad status no claim is made, so the bytes that follow are read as commands
        // again.
        if (status != 0)
            return 7;
        // A program word takes four bytes in this format, against three in Block: 0x123456 comes
        // as 12 34 00 56.
        const size_t width = program ? 4 : 2;
        const size_t need = count * width;
        auto self = shared_from_this();
        // The data follows the status answer and is no part of this command. The claim keeps these
        // bytes from being looked up as commands, and the handler stores nothing before the block
        // is complete.
        Claim(b, [self, program, address, count, width, need](BoardSim& bb, std::span<const uint8_t> data) -> size_t {
            if (data.size() < need)
                return 0;
            uint16_t sum = 0;
            for (size_t i = 0; i < count; ++i) {
                const uint8_t* p = data.data() + i * width;
                const uint16_t a = static_cast<uint16_t>(address + i);
                if (program) {
                    // high, middle, 0, low
                    const uint32_t w = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[3];
                    self->StorePM(a, w);
                    // Summed from memory after the store and not from the bytes received, so a bit
                    // flipped by StorePM shows in the sum the host gets.
                    sum = static_cast<uint16_t>(sum + ProgramWordSum(self->pm_[a]));
                } else {
                    self->dm_[a] = static_cast<uint16_t>(p[0] << 8 | p[1]);
                    sum = static_cast<uint16_t>(sum + self->dm_[a]);
                }
            }
            sum = self->faults_.blockSum.Apply(sum);
            self->Answer(bb, {static_cast<uint8_t>(sum & 0xFF), static_cast<uint8_t>(sum >> 8)});
            return need;
        });
        return 7;
    }
    std::vector<uint8_t> out(statusBytes, statusBytes + 2);
    uint16_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint16_t a = static_cast<uint16_t>(address + i);
        if (!headerOk) {
            // A read with a wrong header still answers at full length, with zeros and a sum of 0
            // before the fault, so a host that expects count words is not left waiting.
            out.insert(out.end(), program ? 3 : 2, 0);
        } else if (program) {
            const uint32_t w = ReadPM(a);
            out.insert(out.end(), {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16)});
            sum = static_cast<uint16_t>(sum + ProgramWordSum(w));
        } else {
            const uint16_t w = ReadDM(a);
            out.insert(out.end(), {static_cast<uint8_t>(w & 0xFF), static_cast<uint8_t>(w >> 8)});
            sum = static_cast<uint16_t>(sum + w);
        }
    }
    // Applied once for the whole answer, since a varying fault changes with each use.
    sum = faults_.blockSum.Apply(sum);
    out.push_back(static_cast<uint8_t>(sum & 0xFF));
    out.push_back(static_cast<uint8_t>(sum >> 8));
    Answer(b, out);
    return 7;
}

size_t DspBoard::Hash(BoardSim& b, std::span<const uint8_t> in) {
    // The same first byte 0x23 has two meanings: a checked block from level 3 on, below that the
    // read of one program word.
    return Level() >= 3 ? CheckedBlock(b, in) : ReadWord(b, in, true);
}

size_t DspBoard::Start(BoardSim& b, std::span<const uint8_t> in) {
    if (in.size() < 3)
        return 0;
    const uint16_t address = static_cast<uint16_t>(in[1] << 8 | in[2]);
    const auto& program = profile_.program;
    // The program counts as started if the address is its start and all its words stand in memory.
    // The comparison reads pm_ directly, so a pair page has no influence on it.
    bool same = address == program.start;
    for (size_t i = 0; same && i < program.words.size(); ++i)
        same = pm_[(program.start + i) & 0xFFFF] == (program.words[i] & 0xFFFFFF);
    if (same) {
        running_ = true;
        ++programStarts_;
        b.EnterMode(kProgramMode);
    } else {
        running_ = false;
        b.Note("dsp: start at " + Hex16(address) + " is not the program; halted");
        // In the halted mode none of the commands registered by Install is available.
        b.EnterMode(kHaltedMode);
    }
    return 3;
}

size_t DspBoard::SoftReset(BoardSim& b, std::span<const uint8_t> in) {
    static const char kText[] = "softreset";
    const size_t known = std::min<size_t>(in.size(), 10);
    // Compares the bytes already there, so a wrong one is noticed without waiting for all twelve.
    // Just the 's' is then used up, and what follows is read as new commands.
    for (size_t i = 0; i < known; ++i) {
        const uint8_t expected = i < 9 ? static_cast<uint8_t>(kText[i]) : 0x18;
        if (in[i] != expected) {
            b.Note("dsp: not a soft reset");
            return 1;
        }
    }
    // Nine letters, the byte 0x18 and two more bytes, whose values are not looked at.
    if (in.size() < 12)
        return 0;
    ++softResets_;
    cycleWordPending_ = false;
    // The restarted program ends what was running: a cycle's end word not sent yet never comes.
    b.DropUndue();
    if (!faults_.muteSoftReset)
        Answer(b, {profile_.softResetAnswer});
    // If no program is running the board stays in its present mode, so a soft reset in the monitor
    // does not start one.
    if (running_)
        b.EnterMode(kProgramMode);
    return 12;
}

size_t DspBoard::Version(BoardSim& b, std::span<const uint8_t>) {
    uint8_t v = b.Profile().version;
    // The fault reports one version higher, 109 for 108; the board's own profile and the level
    // derived from it stay the same.
    if (Take(faults_.wrongVersion))
        ++v;
    Answer(b, {v});
    return 1;
}

size_t DspBoard::Register(BoardSim& b, std::span<const uint8_t> in) {
    // Below level 3 the word comes without a check and is not answered, so the host gets no sign
    // that it arrived.
    if (Level() < 3) {
        if (in.size() < 3)
            return 0;
        registers_.push_back(Decode(static_cast<uint16_t>(in[1] << 8 | in[2])));
        return 3;
    }
    if (in.size() < 5)
        return 0;
    const uint16_t negated = static_cast<uint16_t>(in[1] << 8 | in[2]);
    const uint16_t word = static_cast<uint16_t>(in[3] << 8 | in[4]);
    // The first word is the two's complement of the second: 0x0A05 is sent as 85 F5 FB 0A 05. If
    // the two do not add up to 0, the answer is nakByte and nothing is logged.
    if (static_cast<uint16_t>(negated + word) != 0) {
        b.Note("dsp: register check wrong for " + Hex16(word));
        Answer(b, {faults_.nakByte});
        return 5;
    }
    registers_.push_back(Decode(word));
    Acknowledge(b);
    return 5;
}

size_t DspBoard::Cycle(BoardSim& b, std::span<const uint8_t> in) {
    // 0x8E carries a check word and is answered, 0x8F has neither, which is why the sizes are 7
    // and 5.
    const bool guarded = in[0] == 0x8E;
    const size_t size = guarded ? 7 : 5;
    if (in.size() < size)
        return 0;
    CycleStart c;
    c.timeMs = plat::NowUnixMs();
    c.halfTakt = in[1];
    c.sum = in[2];
    c.readoutCount = static_cast<uint16_t>(in[3] << 8 | in[4]);
    if (guarded) {
        const uint16_t w1 = static_cast<uint16_t>(in[1] << 8 | in[2]);
        const uint16_t check = static_cast<uint16_t>(in[5] << 8 | in[6]);
        // With the bytes 02 10 and a readout count of 0x0100 the sum is 0x0310, so the check word
        // must be 0xFCF0. On a mismatch the cycle is neither logged nor started.
        if (static_cast<uint16_t>(w1 + c.readoutCount + check) != 0) {
            b.Note("dsp: cycle check wrong");
            Answer(b, {faults_.nakByte});
            return size;
        }
        // Sent before the hook runs, so that the acknowledgement is queued ahead of the cycle's
        // end.
        Acknowledge(b);
    }
    cycles_.push_back(c);
    // Works on a copy, so the hook may call SetCycleHook without destroying the function that is
    // running. With an empty hook the cycle is logged but gets no end.
    const CycleHook hook = cycleHook_;
    if (hook)
        hook(*this, b, c);
    return size;
}

size_t DspBoard::Adc(BoardSim& b, std::span<const uint8_t> in) {
    if (in.size() < 2)
        return 0;
    const uint8_t channel = in[1];
    // A silent channel still uses up both bytes, so the next command is read correctly, and its
    // source is not called.
    if (std::find(faults_.silentAdc.begin(), faults_.silentAdc.end(), channel) != faults_.silentAdc.end()) {
        b.Note("dsp: converter channel silent");
        return 2;
    }
    const auto it = profile_.adc.find(channel);
    const auto source = adcSources_.find(channel);
    // A live source comes first, then the profile's value; a channel with neither reads 0.
    const uint16_t value = source != adcSources_.end() ? source->second() : it == profile_.adc.end() ? 0 : it->second;
    if (in[0] == 0xA5) {
        Answer(b, {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)});
        return 2;
    }
    // 0xA6 adds a check word, the value plus the channel number: 0x0200 on channel 23 gives 0x0217
    // and is sent as 00 02 17 02.
    const uint16_t check = faults_.adcCheck.Apply(static_cast<uint16_t>(value + channel));
    Answer(b, {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(check & 0xFF),
               static_cast<uint8_t>(check >> 8)});
    return 2;
}

size_t DspBoard::Overlay(BoardSim& b, std::span<const uint8_t> in) {
    if (in[0] == 0x12) {
        if (in.size() < 3)
            return 0;
        // The second argument byte counts sixteen times: 12 03 02 gives 2 x 16 + 3 = 35. This form
        // is not answered, unlike 0x13.
        overlays_.push_back({in[2], in[1], in[2] * 16 + in[1]});
        return 3;
    }
    if (in.size() < 2)
        return 0;
    overlays_.push_back({-1, -1, in[1]});
    // The fault changes the echo alone; the entry just logged keeps the number the host asked for.
    Answer(b, {static_cast<uint8_t>(Take(faults_.wrongEcho) ? in[1] + 1 : in[1])});
    return 2;
}

size_t DspBoard::OverlayReset(BoardSim& b, std::span<const uint8_t>) {
    // Appends an entry with -1 and leaves the log as it is. Being the newest, it makes ReadPM and
    // ReadDM return to plain memory.
    overlays_.push_back({-1, -1, -1});
    Answer(b, {kAck});
    return 1;
}

size_t DspBoard::Dac(BoardSim& b, std::span<const uint8_t> in) {
    if (in.size() < 4)
        return 0;
    dacWrites_.push_back({in[1], static_cast<uint16_t>(in[2] << 8 | in[3])});
    // Sent directly and not through Acknowledge, so the noAck fault does not reach this answer.
    Answer(b, {kAck});
    return 4;
}

size_t DspBoard::Zero(BoardSim& b, std::span<const uint8_t>) {
    // Second half of the level-0 cycle end. The word is given out once; a zero byte with nothing
    // pending is used up without an answer.
    if (cycleWordPending_) {
        cycleWordPending_ = false;
        Answer(b, {static_cast<uint8_t>(cycleWord_ & 0xFF), static_cast<uint8_t>(cycleWord_ >> 8)});
    }
    return 1;
}

void DspBoard::Install() {
    // Needs an object already owned by a shared_ptr, so this cannot be done in the constructor.
    // The handlers share ownership, which keeps the DSP alive as long as the board holds them.
    auto self = shared_from_this();
    auto bind = [self](size_t (DspBoard::*f)(BoardSim&, std::span<const uint8_t>)) {
        return [self, f](BoardSim& b, std::span<const uint8_t> in) { return ((*self).*f)(b, in); };
    };
    auto bindKind = [self](size_t (DspBoard::*f)(BoardSim&, std::span<const uint8_t>, bool), bool program) {
        return [self, f, program](BoardSim& b, std::span<const uint8_t> in) { return ((*self).*f)(b, in, program); };
    };
    BoardSim& board = *board_;
    // Memory access, start and soft reset work in both modes, so a host can load a program from
    // the monitor and read results while one runs.
    for (const char* mode : {BoardSim::kMonitor, kProgramMode}) {
        board.SetCommand(0x10, bindKind(&DspBoard::SetAddress, false), mode);
        board.SetCommand(0x11, bindKind(&DspBoard::SetAddress, true), mode);
        board.SetCommand(0x22, bindKind(&DspBoard::ReadWord, false), mode);
        board.SetCommand(0x23, bind(&DspBoard::Hash), mode);
        board.SetCommand(0x32, bindKind(&DspBoard::WriteWordLevel0, false), mode);
        board.SetCommand(0x33, bindKind(&DspBoard::WriteWordLevel0, true), mode);
        board.SetCommand(0x20, bind(&DspBoard::Block), mode);
        board.SetCommand(0x09, bind(&DspBoard::Start), mode);
        board.SetCommand(0x00, bind(&DspBoard::Zero), mode);
        board.SetCommand('s', bind(&DspBoard::SoftReset), mode);
    }
    // From here on the commands belong to the running program and exist after a successful Start.
    SetCommand(0x08, bind(&DspBoard::Version));
    SetCommand(0x80, [self](BoardSim& b, std::span<const uint8_t>) -> size_t {
        self->Answer(b, {b.Profile().deviceType});
        return 1;
    });
    SetCommand(0x85, bind(&DspBoard::Register));
    SetCommand(0x8E, bind(&DspBoard::Cycle));
    SetCommand(0x8F, bind(&DspBoard::Cycle));
    SetCommand(0xA5, bind(&DspBoard::Adc));
    SetCommand(0xA6, bind(&DspBoard::Adc));
    SetCommand(0x12, bind(&DspBoard::Overlay));
    SetCommand(0x13, bind(&DspBoard::Overlay));
    SetCommand(0x92, bind(&DspBoard::OverlayReset));
    SetCommand(0xA3, bind(&DspBoard::Dac));
    // The reset hook holds no ownership and does nothing once the DSP is gone.
    std::weak_ptr<DspBoard> weak = self;
    board.AddResetHook([weak](BoardSim&) {
        if (auto d = weak.lock())
            d->OnReset();
    });
}

std::shared_ptr<DspBoard> InstallDsp(BoardSim& board, DspProfile profile, DspFaults faults) {
    // Held over the whole installation, so that other threads do not meet half of the commands.
    // The constructor's PlaceText takes the same mutex again, so it has to be a recursive one.
    std::lock_guard lock(board.Mutex());
    auto dsp = std::make_shared<DspBoard>(board, std::move(profile), faults);
    dsp->Install();
    return dsp;
}

// Writes high, middle and low byte of each word in program order, 0x123456 as 12 34 56; the start
// address is not included.
std::vector<uint8_t> ProgramBinary(const DspProgram& program) {
    std::vector<uint8_t> out;
    for (uint32_t w : program.words)
        out.insert(out.end(), {static_cast<uint8_t>(w >> 16), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)});
    return out;
}

std::vector<uint8_t> ProgramScrambled(const DspProgram& program, uint8_t mask) {
    // The last word first; within a word the loader sends the stored bytes first, third, second as
    // low, high, middle, so a word is stored low, middle, high.
    std::vector<uint8_t> out;
    for (auto it = program.words.rbegin(); it != program.words.rend(); ++it) {
        const uint32_t w = *it;
        // With mask 0x5A the word 0x123456 becomes 0C 6E 48. Applying XOR with the same mask once
        // more restores the bytes.
        out.insert(out.end(), {static_cast<uint8_t>((w & 0xFF) ^ mask), static_cast<uint8_t>(((w >> 8) & 0xFF) ^ mask),
                               static_cast<uint8_t>(((w >> 16) & 0xFF) ^ mask)});
    }
    return out;
}

// Writes the program as text: the line "@P", the start address in four hex digits (0100 for 256),
// then one word of six digits to a line, with CR LF endings and no closing mark.
std::string ProgramText(const DspProgram& program) {
    std::string out = "@P\r\n";
    char line[16];
    std::snprintf(line, sizeof line, "%04X\r\n", program.start);
    out += line;
    for (uint32_t w : program.words) {
        std::snprintf(line, sizeof line, "%06X\r\n", w & 0xFFFFFF);
        out += line;
    }
    return out;
}

} // namespace sim::board
