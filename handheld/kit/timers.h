#pragma once
// Timers of the handheld windows behind one replaceable service: Qt timers in the program, a manual
// clock in tests, which advance time without sleeping.
#include <cstdint>
#include <functional>
#include <map>

namespace hh {

class TTimerService {
public:
    virtual ~TTimerService() = default;
    // A repeating timer firing every `intervalMs` on the GUI thread; returns its handle (never 0).
    virtual int Start(int intervalMs, std::function<void()> onFire) = 0;
    // Stops it; also from inside its own callback. Unknown handles are ignored.
    virtual void Stop(int handle) = 0;
};

TTimerService& Timers();
// Replaces the service (null: the Qt one); returns the previous one.
TTimerService* SetTimers(TTimerService* timers);

// Time moves only when a test says so.
class TManualTimers : public TTimerService {
public:
    int Start(int intervalMs, std::function<void()> onFire) override;
    void Stop(int handle) override;
    // Moves the clock on, firing every timer that falls due on the way, in time order.
    void Advance(int64_t ms);
    int64_t Now() const { return now_; }
    size_t Running() const { return timers_.size(); }

private:
    struct Timer {
        int64_t interval;
        int64_t due;
        std::function<void()> fire;
    };
    std::map<int, Timer> timers_;
    int next_ = 1;
    int64_t now_ = 0;
};

// Installs manual timers for the lifetime of the guard.
class TManualTimersScope : public TManualTimers {
public:
    TManualTimersScope() : previous_(SetTimers(this)) {}
    ~TManualTimersScope() override { SetTimers(previous_); }
    TManualTimersScope(const TManualTimersScope&) = delete;
    TManualTimersScope& operator=(const TManualTimersScope&) = delete;

private:
    TTimerService* previous_;
};

} // namespace hh
