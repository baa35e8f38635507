/*
 * Runs repeating timers behind one replaceable service. Timers() picks the installed service, or
 * the Qt one when none is set, on each call. A handle therefore has to be stopped on the service
 * that issued it, as both number theirs from 1.
 */
#include "handheld/kit/timers.h"

#include <QObject>
#include <QTimer>

#include <memory>

namespace hh {

namespace {

class TQtTimers : public TTimerService {
public:
    int Start(int intervalMs, std::function<void()> onFire) override {
        const int handle = next_++;
        auto* timer = new QTimer();
        timer->setInterval(intervalMs);
        QObject::connect(timer, &QTimer::timeout, [fire = std::move(onFire)] { fire(); });
        timers_[handle] = timer;
        timer->start();
        return handle;
    }
    void Stop(int handle) override {
        auto it = timers_.find(handle);
        if (it == timers_.end()) return;
        it->second->stop();
        it->second->deleteLater(); // it may be the one whose callback is running
        timers_.erase(it);
    }

private:
    std::map<int, QTimer*> timers_;
    int next_ = 1;
};

TTimerService* gTimers = nullptr;

TTimerService& QtTimers() {
    static TQtTimers timers;
    return timers;
}

} // namespace

TTimerService& Timers() { return gTimers ? *gTimers : QtTimers(); }

TTimerService* SetTimers(TTimerService* timers) {
    TTimerService* previous = gTimers;
    gTimers = timers;
    return previous;
}

int TManualTimers::Start(int intervalMs, std::function<void()> onFire) {
    const int handle = next_++;
    // At least 1, because a zero interval would never move the due time past the end and Advance
    // would loop forever.
    const int64_t interval = intervalMs > 0 ? intervalMs : 1;
    timers_[handle] = Timer{interval, now_ + interval, std::move(onFire)};
    return handle;
}

void TManualTimers::Stop(int handle) { timers_.erase(handle); }

void TManualTimers::Advance(int64_t ms) {
    const int64_t end = now_ + ms;
    for (;;) {
        auto next = timers_.end();
        // Finds the earliest due timer; on a tie the lower handle goes first. Intervals 30 and 50
        // advanced by 100 fire at 30, 50, 60, 90 and 100.
        for (auto it = timers_.begin(); it != timers_.end(); ++it)
            if (it->second.due <= end && (next == timers_.end() || it->second.due < next->second.due)) next = it;
        if (next == timers_.end()) break;
        now_ = next->second.due;
        // Rescheduled before the call, since the callback may erase this entry.
        next->second.due += next->second.interval;
        // The callback may stop or start timers, this one included.
        const std::function<void()> fire = next->second.fire;
        fire();
    }
    now_ = end;
}

} // namespace hh
