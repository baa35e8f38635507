/*
 * Turns host bytes into queued, time-stamped answers. Receive appends to the input and Process
 * hands each request to the current mode's handler, which answers through Answer or AnswerAt; the
 * transport then collects due bytes with Take or TakePacket. One recursive mutex guards all state,
 * so handlers can call back into the board while it is held. Reset clears both queues and returns
 * to the monitor, and a generation counter tells a running Process that its input has gone.
 */
#include "sim/board/board_sim.h"
#include "sim/board/dsp_board.h"
#include "sim/board/unit_memory.h"

#include "platform/core/clock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sim::board {
namespace {

void PutLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>(v >> 8);
}

std::string Hex(uint8_t b) {
    char t[8];
    std::snprintf(t, sizeof t, "0x%02X", b);
    return t;
}

} // namespace

std::array<uint8_t, 11> BoardProfile::PassportP() const {
    std::array<uint8_t, 11> b{};
    PutLe16(&b[0], modelId);
    PutLe16(&b[2], deviceNumber);
    const double whole = std::floor(clock);
    b[4] = static_cast<uint8_t>(std::clamp(whole, 0.0, 255.0));
    // The fraction counts steps of 0.00002: a clock of 40.20 is sent as 40 and 10000.
    const long frac = std::lround((clock - whole) / 0.00002);
    PutLe16(&b[5], static_cast<uint16_t>(std::clamp(frac, 0L, 65535L)));
    b[7] = monthCounter;
    b[8] = day;
    // This word goes high byte first, unlike the little-endian words before it: 576 becomes 2, 64.
    b[9] = static_cast<uint8_t>(passportWord >> 8);
    b[10] = static_cast<uint8_t>(passportWord & 0xFF);
    return b;
}

// Six little-endian words, then their sum modulo 65536. The default profile sends the clock as
// 4020 and the sum 620 + 4020 + 576 = 5216.
std::array<uint8_t, 14> BoardProfile::PassportS() const {
    const uint16_t w2 = static_cast<uint16_t>(std::clamp(std::lround(clock * 100.0), 0L, 65535L));
    const uint16_t w[6] = {modelId, spareWord, w2, monthsSince2000, secondDeviceWord, passportWord};
    uint16_t sum = 0;
    std::array<uint8_t, 14> b{};
    for (int i = 0; i < 6; ++i) {
        PutLe16(&b[2 * i], w[i]);
        sum = static_cast<uint16_t>(sum + w[i]);
    }
    PutLe16(&b[12], sum);
    return b;
}

BoardSim::BoardSim(BoardProfile profile) : profile_(std::move(profile)) {
    InstallMonitor();
}

// The handlers read profile and faults when a request arrives, so SetProfile and SetFaults take
// effect from the next request without reinstalling anything.
void BoardSim::InstallMonitor() {
    SetCommand(0x80, [](BoardSim& b, std::span<const uint8_t>) -> size_t {
        b.Answer({b.profile_.deviceType});
        return 1;
    });
    SetCommand(0x08, [](BoardSim& b, std::span<const uint8_t>) -> size_t {
        if (!b.faults_.noVersion)
            b.Answer({b.profile_.version});
        // The byte is consumed even when unanswered; returning 0 would leave it blocking the
        // input.
        return 1;
    });
    SetCommand('P', [](BoardSim& b, std::span<const uint8_t>) -> size_t {
        const auto p = b.profile_.PassportP();
        b.Answer(std::span<const uint8_t>(p.data(), p.size() - (b.faults_.shortPassport ? 1 : 0)));
        return 1;
    });
    SetCommand('S', [](BoardSim& b, std::span<const uint8_t>) -> size_t {
        auto p = b.profile_.PassportS();
        // Only the low byte changes, without a carry, so the word is wrong even when that byte
        // wraps from 255 to 0.
        if (b.faults_.wrongCheckWord)
            p[12] = static_cast<uint8_t>(p[12] + 1);
        b.Answer(std::span<const uint8_t>(p.data(), p.size() - (b.faults_.shortPassport ? 1 : 0)));
        return 1;
    });
    // The optical unit's memory with the simulated instrument's description, and the DSP with its
    // program and description text.
    InstallUnitMemory(*this);
    InstallDsp(*this);
}

// Callers hold the mutex; the entry gets its time here, so transcript order is the order of the
// calls.
void BoardSim::Record(TranscriptEntry::Kind kind, std::vector<uint8_t> bytes, uint32_t code,
                      std::string text) {
    TranscriptEntry e;
    e.timeMs = plat::NowUnixMs();
    e.kind = kind;
    e.bytes = std::move(bytes);
    e.code = code;
    e.text = std::move(text);
    transcript_.push_back(std::move(e));
}

// Takes the flag and a copy of the listener under the lock, then calls the copy after its own lock
// is released. However many answers one Receive queues, the listener is called once. AnswerAt only
// sets the flag; Receive and Reset do the notifying.
void BoardSim::NotifyOutput() {
    std::function<void()> listener;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (!outputQueued_)
            return;
        outputQueued_ = false;
        listener = listener_;
    }
    if (listener)
        listener();
}

void BoardSim::Receive(const uint8_t* data, size_t n) {
    if (n == 0)
        return;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // Recorded before processing, so a request precedes its answers in the transcript.
        Record(TranscriptEntry::Kind::In, std::vector<uint8_t>(data, data + n), 0, {});
        input_.insert(input_.end(), data, data + n);
        Process();
    }
    NotifyOutput();
}

// Consumes as many complete requests as the input holds. The table is looked up again for every
// request, so after a handler switches mode the remaining bytes are read in the new mode.
void BoardSim::Process() {
    size_t pos = 0;
    while (pos < input_.size()) {
        const uint8_t first = input_[pos];
        Command handler;
        {
            auto& table = tables_[mode_];
            auto it = table.commands.find(first);
            if (it != table.commands.end())
                handler = it->second;
            else
                handler = table.fallback;
        }
        // An unknown byte is skipped alone, and decoding resumes at the next one.
        size_t used = 1;
        if (handler) {
            // A copy: the handler may change the tables.
            const uint64_t generation = resetGeneration_;
            used = handler(*this, std::span<const uint8_t>(input_.data() + pos, input_.size() - pos));
            if (generation != resetGeneration_)
                return; // the request reset the board: input is gone
            if (used == 0)
                break; // waits for the rest of the request
            // A handler may claim more bytes than have arrived; without the limit the erase below
            // would run past the end.
            used = std::min(used, input_.size() - pos);
        } else {
            Record(TranscriptEntry::Kind::Note, {first}, 0, "unknown command " + Hex(first) + " in " + mode_);
        }
        pos += used;
    }
    // An unfinished request stays at the front, and its handler is called again from the first
    // byte on the next Receive. A handler should therefore change nothing before returning 0.
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(pos));
}

void BoardSim::Answer(std::span<const uint8_t> bytes) {
    AnswerAt(0, bytes);
}

// A due time of 0 means at once. While the board is silent nothing is queued or recorded, and the
// count of bytes to drop is not used up.
void BoardSim::AnswerAt(int64_t dueMs, std::span<const uint8_t> bytes) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (faults_.silent || bytes.empty())
        return;
    // The loss can span answers: with 5 bytes to drop, a 3-byte answer vanishes whole and the next
    // one, of 4 bytes, loses its first 2.
    size_t skip = std::min<size_t>(faults_.dropAnswerBytes, bytes.size());
    faults_.dropAnswerBytes -= static_cast<uint32_t>(skip);
    if (skip == bytes.size())
        return;
    std::vector<uint8_t> sent(bytes.begin() + static_cast<std::ptrdiff_t>(skip), bytes.end());
    // Answers leave in order: one cannot overtake an earlier one that is not due yet.
    if (!output_.empty())
        dueMs = std::max(dueMs, output_.back().due);
    output_.push_back({dueMs, sent});
    Record(TranscriptEntry::Kind::Out, std::move(sent), 0, dueMs > 0 ? "due " + std::to_string(dueMs) : "");
    outputQueued_ = true;
}

size_t BoardSim::DropUndue() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const int64_t now = plat::NowUnixMs();
    size_t dropped = 0;
    // Working from the back suffices because due times never decrease. A partly taken answer is
    // kept, so the host is not left with a cut one.
    while (!output_.empty() && output_.back().due > now && output_.back().taken == 0) {
        output_.pop_back();
        ++dropped;
    }
    if (dropped)
        Record(TranscriptEntry::Kind::Note, {}, 0, "answers not yet due dropped");
    return dropped;
}

// Runs across answer boundaries: with answers of 11 and 4 bytes due and room for 64, it returns 15
// bytes, where TakePacket returns 11 and then 4.
size_t BoardSim::Take(uint8_t* buffer, size_t max) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const int64_t now = plat::NowUnixMs();
    size_t n = 0;
    while (n < max && !output_.empty() && output_.front().due <= now) {
        auto& chunk = output_.front();
        const size_t k = std::min(max - n, chunk.bytes.size() - chunk.taken);
        std::copy_n(chunk.bytes.begin() + static_cast<std::ptrdiff_t>(chunk.taken), k, buffer + n);
        chunk.taken += k;
        n += k;
        if (chunk.taken == chunk.bytes.size())
            output_.pop_front();
    }
    return n;
}

size_t BoardSim::TakePacket(uint8_t* buffer, size_t max) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (output_.empty() || output_.front().due > plat::NowUnixMs())
        return 0;
    auto& chunk = output_.front();
    // An answer longer than the buffer stays at the front, and the next call continues it from
    // taken.
    const size_t k = std::min(max, chunk.bytes.size() - chunk.taken);
    std::copy_n(chunk.bytes.begin() + static_cast<std::ptrdiff_t>(chunk.taken), k, buffer);
    chunk.taken += k;
    if (chunk.taken == chunk.bytes.size())
        output_.pop_front();
    return k;
}

std::vector<uint8_t> BoardSim::TakeAll() {
    std::vector<uint8_t> v(Pending());
    // Pending and Take lock separately, so the vector is cut to what was really taken; bytes that
    // fall due in between wait for the next call.
    v.resize(Take(v.data(), v.size()));
    return v;
}

size_t BoardSim::Pending() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const int64_t now = plat::NowUnixMs();
    size_t n = 0;
    for (const auto& chunk : output_) {
        if (chunk.due > now)
            break;
        n += chunk.bytes.size() - chunk.taken;
    }
    return n;
}

std::optional<int64_t> BoardSim::NextDue() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (output_.empty())
        return std::nullopt;
    return output_.front().due;
}

// Restores the mode and clears the queues, but keeps command tables, profile, faults and
// transcript. Extensions with state of their own restore it through a reset hook.
void BoardSim::Reset() {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (faults_.ignoreReset) {
            Record(TranscriptEntry::Kind::Note, {}, 0, "reset ignored");
            return;
        }
        input_.clear();
        output_.clear();
        ++resetGeneration_;
        mode_ = kMonitor;
        ++resets_;
        Record(TranscriptEntry::Kind::Reset, {}, 0, {});
        // Hooks run under the lock, after the clearing, so answers they queue survive and leave
        // ahead of the greeting. Iterating over a copy lets a hook add further hooks, which first
        // run at the next reset.
        for (const auto& hook : std::vector<std::function<void(BoardSim&)>>(resetHooks_))
            hook(*this);
        if (!profile_.resetGreeting.empty())
            Answer(profile_.resetGreeting);
    }
    NotifyOutput();
}

void BoardSim::RecordControl(uint32_t code, const std::string& text) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Record(TranscriptEntry::Kind::Control, {}, code, text);
}

void BoardSim::Note(const std::string& text) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Record(TranscriptEntry::Kind::Note, {}, 0, text);
}

// Replaces any handler already set for the byte, and creates the mode's table if it is new.
void BoardSim::SetCommand(uint8_t first, Command c, const std::string& mode) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    tables_[mode].commands[first] = std::move(c);
}

void BoardSim::ClearCommand(uint8_t first, const std::string& mode) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    tables_[mode].commands.erase(first);
}

// Looks only at the byte's own handler, not the mode's default, and does not create a missing
// mode. A wrapper must fetch the old handler before SetCommand replaces it.
BoardSim::Command BoardSim::FindCommand(uint8_t first, const std::string& mode) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const auto table = tables_.find(mode);
    if (table == tables_.end())
        return {};
    const auto it = table->second.commands.find(first);
    return it == table->second.commands.end() ? Command{} : it->second;
}

void BoardSim::SetDefaultCommand(Command c, const std::string& mode) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    tables_[mode].fallback = std::move(c);
}

// Unread input is kept, and entering the current mode again adds no note.
void BoardSim::EnterMode(const std::string& mode) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (mode != mode_)
        Record(TranscriptEntry::Kind::Note, {}, 0, "mode " + mode);
    mode_ = mode;
}

std::string BoardSim::Mode() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return mode_;
}

void BoardSim::AddResetHook(std::function<void(BoardSim&)> hook) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    resetHooks_.push_back(std::move(hook));
}

BoardProfile BoardSim::Profile() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return profile_;
}

void BoardSim::SetProfile(const BoardProfile& p) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    profile_ = p;
}

BoardFaults BoardSim::Faults() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return faults_;
}

// Replaces the whole set, including what is left of dropAnswerBytes. To change one fault, start
// from Faults().
void BoardSim::SetFaults(const BoardFaults& f) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    faults_ = f;
}

std::vector<TranscriptEntry> BoardSim::Transcript() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return transcript_;
}

void BoardSim::ClearTranscript() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    transcript_.clear();
}

// Rebuilt from the transcript, so it reaches back only to the last ClearTranscript; ResetCount is
// not affected by that.
std::vector<uint8_t> BoardSim::ReceivedBytes() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<uint8_t> all;
    for (const auto& e : transcript_)
        if (e.kind == TranscriptEntry::Kind::In)
            all.insert(all.end(), e.bytes.begin(), e.bytes.end());
    return all;
}

size_t BoardSim::ResetCount() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return resets_;
}

// Holds one listener, replacing the previous one; an empty function turns notification off.
void BoardSim::SetOutputListener(std::function<void()> listener) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    listener_ = std::move(listener);
}

} // namespace sim::board
