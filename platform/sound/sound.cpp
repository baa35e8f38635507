/*
 * Chooses the active sound service, builds WAV data for tones, and provides a service that records
 * calls instead of sounding them. SoundService hands out the installed service or else the Qt one.
 * The recording service and its players share one log, guarded by the service's mutex, and each
 * recorded tone wakes the threads in WaitForTones.
 */
#include "platform/sound/sound.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

namespace {

// Not owned; whoever installs a service keeps it alive while it is set.
TSoundService* gService = nullptr;

// Built on first use, so a program that installs its own service beforehand need not create it.
TSoundService& QtService() {
    static TQtSoundService service;
    return service;
}

// WAV numbers are little-endian: 0x1234 is stored as 34 12.
void PutU16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    PutU16(out, v & 0xFFFF);
    PutU16(out, v >> 16);
}

// The tag must have at least four characters; the terminator is not copied.
void PutTag(std::vector<uint8_t>& out, const char* tag) {
    out.insert(out.end(), tag, tag + 4);
}

} // namespace

TSoundService& SoundService() {
    return gService ? *gService : QtService();
}

// Returns the service replaced, so that the caller can put it back; null selects the Qt service
// again.
TSoundService* SetSoundService(TSoundService* service) {
    TSoundService* previous = gService;
    gService = service;
    return previous;
}

std::vector<uint8_t> ToneWav(const std::vector<TToneStep>& steps, int32_t sampleRate) {
    std::vector<int16_t> samples;
    const double fade = 0.004 * sampleRate;
    for (const TToneStep& s : steps) {
        // Multiplied in 64 bits before dividing: 250 ms at 44100 Hz gives 11025 samples. A
        // negative duration gives none.
        const auto n = static_cast<int64_t>(static_cast<int64_t>(sampleRate) * std::max(s.durationMs, 0) / 1000);
        for (int64_t i = 0; i < n; ++i) {
            // Ramps over 4 ms at both ends, 176.4 samples at 44100 Hz. A step begins and ends at
            // zero, which avoids clicks where steps or loops join.
            const double envelope = std::min({1.0, i / fade, (n - 1 - i) / fade});
            const double v = 0.4 * envelope * std::sin(2 * std::numbers::pi * s.frequencyHz * i / sampleRate);
            samples.push_back(static_cast<int16_t>(std::lround(v * 32767)));
        }
    }
    const auto dataBytes = static_cast<uint32_t>(samples.size() * 2);
    std::vector<uint8_t> out;
    out.reserve(44 + dataBytes);
    PutTag(out, "RIFF");
    // Counts what follows this field: the 44-byte header less its first 8 bytes, plus the data.
    // For 11025 samples that is 36 + 22050 = 22086.
    PutU32(out, 36 + dataBytes);
    PutTag(out, "WAVE");
    PutTag(out, "fmt ");
    PutU32(out, 16);
    PutU16(out, 1); // PCM
    PutU16(out, 1); // mono
    PutU32(out, static_cast<uint32_t>(sampleRate));
    // Bytes per second, then bytes per sample frame, then bits per sample; they must agree with
    // the 16-bit mono samples written below.
    PutU32(out, static_cast<uint32_t>(sampleRate) * 2);
    PutU16(out, 2);
    PutU16(out, 16);
    PutTag(out, "data");
    PutU32(out, dataBytes);
    for (int16_t v : samples)
        PutU16(out, static_cast<uint16_t>(v));
    return out;
}

// Reports its life and calls to the owner's log, so the owner must outlive it.
class TRecordingSoundService::Player : public TSoundPlayer {
public:
    explicit Player(TRecordingSoundService& owner) : owner_(owner) {
        std::lock_guard lock(owner_.mutex_);
        ++owner_.log_.created;
        ++owner_.log_.alive;
    }
    ~Player() override {
        std::lock_guard lock(owner_.mutex_);
        --owner_.log_.alive;
        if (mode_ == Mode::Playing)
            --owner_.log_.playing;
    }
    Mode GetMode() const override { return mode_; }
    bool Play() override { return Start(&PlayerLog::plays); }
    bool Resume() override { return Start(&PlayerLog::resumes); }
    void Pause() override { Halt(&PlayerLog::pauses, Mode::Paused); }
    void Stop() override { Halt(&PlayerLog::stops, Mode::Stopped); }

private:
    // Counts the attempt even when failPlay refuses it. The playing total rises only on a change
    // into Playing, so two calls in a row give two plays but one playing.
    bool Start(int PlayerLog::*counter) {
        std::lock_guard lock(owner_.mutex_);
        ++(owner_.log_.*counter);
        if (owner_.failPlay)
            return false;
        if (mode_ != Mode::Playing)
            ++owner_.log_.playing;
        mode_ = Mode::Playing;
        return true;
    }
    // Lowers the playing total only if this player was counted in it, so repeated stops cannot
    // take it below zero.
    void Halt(int PlayerLog::*counter, Mode mode) {
        std::lock_guard lock(owner_.mutex_);
        ++(owner_.log_.*counter);
        if (mode_ == Mode::Playing)
            --owner_.log_.playing;
        mode_ = mode;
    }

    TRecordingSoundService& owner_;
    Mode mode_ = Mode::Stopped;
};

void TRecordingSoundService::Tone(int32_t frequencyHz, int32_t durationMs) {
    {
        std::lock_guard lock(mutex_);
        tones_.push_back({frequencyHz, durationMs});
    }
    // Notified after the lock is released, so a woken waiter can take the mutex at once.
    changed_.notify_all();
}

std::unique_ptr<TSoundPlayer> TRecordingSoundService::CreateAlertPlayer() {
    if (!hasAlertPlayer)
        return nullptr;
    return std::make_unique<Player>(*this);
}

std::vector<TRecordingSoundService::ToneCall> TRecordingSoundService::Tones() const {
    std::lock_guard lock(mutex_);
    return tones_;
}

// Tones recorded before the call count too, so it returns at once if n are already there. False
// means the time ran out first.
bool TRecordingSoundService::WaitForTones(size_t n, int timeoutMs) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return tones_.size() >= n; });
}

TRecordingSoundService::PlayerLog TRecordingSoundService::Players() const {
    std::lock_guard lock(mutex_);
    return log_;
}
