#pragma once
// The audible alert of the temperature excess: a beep thread repeating a tone and a looping alert
// sound, started by the first frame that asks for them and stopped when the last one lets go.
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TSoundPlayer;
class TSoundService;

// Repeats a tone (524 Hz for 200 ms with the tone flag, else 440 Hz for 500 ms), each followed by a
// pause as long as the tone, until it is terminated. Its waits end at once on termination, so the owner
// that destroys it (terminate, then join) is never kept waiting.
class FBeepThread {
public:
    // Created suspended: nothing sounds before Resume.
    FBeepThread(bool toneFlag, TSoundService& sound);
    ~FBeepThread();
    FBeepThread(const FBeepThread&) = delete;
    FBeepThread& operator=(const FBeepThread&) = delete;

    void Resume();
    void Terminate();
    bool Terminated() const { return terminated_; }

    const bool ToneFlag;
    const int32_t Frequency; // Hz
    const int32_t Duration;  // ms

private:
    void Execute();
    // Waits ms milliseconds; true when terminated meanwhile.
    bool WaitFor(int32_t ms);

    TSoundService& sound_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<bool> terminated_{false};
    std::thread thread_;
};

class TAlertPlayer {
public:
    bool ToneFlag = false;     // false: the ordinary tone
    bool Enabled = true;       // master switch
    bool BeepEnabled = true;
    bool SoundEnabled = true;
    bool BeepRunning = false;
    bool SoundPlaying = false;
    std::unique_ptr<TSoundPlayer> MediaPlayer; // the alert sound; null when there is none
    std::unique_ptr<FBeepThread> BeepThread;
    std::vector<const QWidget*> Requesters; // each at most once

    // The alert sound comes from the sound service (none when it has no player).
    explicit TAlertPlayer(TSoundService& sound);
    ~TAlertPlayer();
    TAlertPlayer(const TAlertPlayer&) = delete;
    TAlertPlayer& operator=(const TAlertPlayer&) = delete;

    // The first requester starts the beep and the sound; one already listed changes nothing.
    void AddRequester(const QWidget* control);
    // When the last requester is gone, the beep ends and the sound stops.
    void RemoveRequester(const QWidget* control);
    void StartBeep();
    void StartSound();
    void StopBeep();
    void StopSound();

private:
    TSoundService& sound_;
};
