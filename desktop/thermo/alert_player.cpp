/*
 * Drives an audible alert from a list of requesters: the list growing from empty to one entry
 * starts a beep and an alert sound, and shrinking back to empty ends both. The beep loops on a
 * thread of its own, which its owner stops through a flag guarded by a mutex and a condition
 * variable; the sound goes through a player obtained from the sound service.
 */
#include "desktop/thermo/alert_player.h"

#include "platform/sound/sound.h"

#include <algorithm>
#include <chrono>

FBeepThread::FBeepThread(bool toneFlag, TSoundService& sound)
    : ToneFlag(toneFlag), Frequency(toneFlag ? 524 : 440), Duration(toneFlag ? 200 : 500), sound_(sound) {}

FBeepThread::~FBeepThread() {
    Terminate();
    // The join must finish before the members are destroyed, since the running loop uses them;
    // destroying a joinable std::thread would also end the program.
    if (thread_.joinable())
        thread_.join();
}

void FBeepThread::Resume() {
    if (!thread_.joinable() && !terminated_)
        thread_ = std::thread([this] { Execute(); });
}

void FBeepThread::Terminate() {
    {
        // Setting the flag under the mutex keeps it from changing between a waiter's check and its
        // sleep, where the notification would be lost.
        std::lock_guard lock(mutex_);
        terminated_ = true;
    }
    wake_.notify_all();
}

bool FBeepThread::WaitFor(int32_t ms) {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return terminated_.load(); });
}

void FBeepThread::Execute() {
    while (!terminated_) {
        sound_.Tone(Frequency, Duration);
        // The tone sounds, then as long a pause.
        if (WaitFor(Duration) || WaitFor(Duration))
            break;
    }
}

TAlertPlayer::TAlertPlayer(TSoundService& sound) : MediaPlayer(sound.CreateAlertPlayer()), sound_(sound) {}

TAlertPlayer::~TAlertPlayer() {
    StopBeep();
    StopSound();
}

void TAlertPlayer::AddRequester(const QWidget* control) {
    ToneFlag = false;
    if (std::find(Requesters.begin(), Requesters.end(), control) != Requesters.end())
        return;
    Requesters.push_back(control);
    if (Requesters.size() == 1) {
        StartBeep();
        StartSound();
    }
}

void TAlertPlayer::RemoveRequester(const QWidget* control) {
    const auto it = std::find(Requesters.begin(), Requesters.end(), control);
    if (it == Requesters.end())
        return;
    Requesters.erase(it);
    if (Requesters.empty()) {
        StopBeep();
        StopSound();
    }
}

void TAlertPlayer::StartBeep() {
    if (BeepRunning || !BeepEnabled || !Enabled)
        return;
    BeepThread = std::make_unique<FBeepThread>(ToneFlag, sound_);
    BeepThread->Resume();
    BeepRunning = true;
}

void TAlertPlayer::StartSound() {
    if (SoundPlaying || !SoundEnabled || !Enabled || !MediaPlayer)
        return;
    // StopSound pauses the player, so a later alert resumes it; otherwise it starts with Play.
    const bool ok =
        MediaPlayer->GetMode() == TSoundPlayer::Mode::Paused ? MediaPlayer->Resume() : MediaPlayer->Play();
    if (!ok) {
        // A player that failed once stays gone.
        MediaPlayer.reset();
        SoundPlaying = false;
        SoundEnabled = false;
        return;
    }
    SoundPlaying = true;
}

void TAlertPlayer::StopBeep() {
    // Destroying the object joins its thread, so the beep loop has ended when this returns.
    BeepThread.reset();
    BeepRunning = false;
}

void TAlertPlayer::StopSound() {
    if (MediaPlayer && SoundPlaying)
        MediaPlayer->Pause();
    SoundPlaying = false;
}
