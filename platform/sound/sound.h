#pragma once
// Sounds of the program go through one replaceable service: short tones (where the instrument program
// once used the PC speaker) and a looping alert sound (where it used a media player). The Qt service
// plays them as sound effects and falls back to the system beep where there is no audio output; tests
// install a recording service.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// A looping sound that can be played, paused and stopped. GUI thread only.
class TSoundPlayer {
public:
    enum class Mode { Stopped, Playing, Paused };

    virtual ~TSoundPlayer() = default;
    virtual Mode GetMode() const = 0;
    // False when the sound cannot be played (the device failed).
    virtual bool Play() = 0;
    virtual bool Resume() = 0;
    virtual void Pause() = 0;
    virtual void Stop() = 0;
};

class TSoundService {
public:
    virtual ~TSoundService() = default;
    // Starts a tone and returns at once; callable from any thread.
    virtual void Tone(int32_t frequencyHz, int32_t durationMs) = 0;
    // The player of the alert sound, or null when there is nothing to play it on. GUI thread.
    virtual std::unique_ptr<TSoundPlayer> CreateAlertPlayer() = 0;
};

// The service in force (the Qt one unless replaced).
TSoundService& SoundService();
// Replaces the service; null restores the Qt one. Returns the previous one.
TSoundService* SetSoundService(TSoundService* service);

// Sound effects through Qt Multimedia; the system beep for tones without an audio output, and no alert
// player then.
class TQtSoundService : public TSoundService {
public:
    TQtSoundService();
    ~TQtSoundService() override;
    void Tone(int32_t frequencyHz, int32_t durationMs) override;
    std::unique_ptr<TSoundPlayer> CreateAlertPlayer() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Records the tones and what is done with the alert players, for tests.
class TRecordingSoundService : public TSoundService {
public:
    struct ToneCall {
        int32_t frequencyHz;
        int32_t durationMs;
    };
    // Counts over all players created.
    struct PlayerLog {
        int created = 0;
        int plays = 0;
        int resumes = 0;
        int pauses = 0;
        int stops = 0;
        int alive = 0;   // players not yet destroyed
        int playing = 0; // players in the playing mode
    };

    bool hasAlertPlayer = true; // false: CreateAlertPlayer gives none
    bool failPlay = false;      // Play and Resume report a failed device

    void Tone(int32_t frequencyHz, int32_t durationMs) override;
    std::unique_ptr<TSoundPlayer> CreateAlertPlayer() override;

    std::vector<ToneCall> Tones() const;
    // Waits (on a condition, not a clock tick) until at least n tones were recorded; false on timeout.
    bool WaitForTones(size_t n, int timeoutMs = 5000) const;
    PlayerLog Players() const;

private:
    class Player;
    friend class Player;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<ToneCall> tones_;
    PlayerLog log_;
};

// A WAV image (16-bit mono PCM at `sampleRate`) of sine tones played one after another, each faded in
// and out over a few milliseconds so that it starts and ends without a click.
struct TToneStep {
    int32_t frequencyHz;
    int32_t durationMs;
};
std::vector<uint8_t> ToneWav(const std::vector<TToneStep>& steps, int32_t sampleRate = 22050);

// Installs a service for the lifetime of the guard.
class TSoundServiceScope {
public:
    explicit TSoundServiceScope(TSoundService& service) : previous_(SetSoundService(&service)) {}
    ~TSoundServiceScope() { SetSoundService(previous_); }
    TSoundServiceScope(const TSoundServiceScope&) = delete;
    TSoundServiceScope& operator=(const TSoundServiceScope&) = delete;

private:
    TSoundService* previous_;
};
