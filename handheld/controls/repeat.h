#pragma once
// Controls that repeat their command while the stylus holds them, like a key with auto-repeat: the
// first repeat after a first delay, then one per interval, each a command to the parent as a click is.
// The ordinary click at release is unchanged, so a short tap gives just that click. The repeats run on
// a GUI-thread timer of the kit's timer service, so tests advance time without sleeping.
#include <QLabel>
#include <QPoint>
#include <QPushButton>

#include <functional>

namespace hh {

// The timing of one control's holds, without a widget.
class TRepeater {
public:
    static constexpr unsigned kMaxCount = 65535;

    TRepeater(std::function<void()> sendCommand, std::function<bool()> isCursorInside);
    ~TRepeater();
    TRepeater(const TRepeater&) = delete;
    TRepeater& operator=(const TRepeater&) = delete;

    // Negative values are stored as 0. The first delay is read at the press, the interval after the
    // first repeat, so a change during a hold affects the rest of it only where it is still to be read.
    void SetFirstDelay(int ms) { firstDelay_ = ms < 0 ? 0 : ms; }
    void SetInterval(int ms) { interval_ = ms < 0 ? 0 : ms; }
    int FirstDelay() const { return firstDelay_; }
    int Interval() const { return interval_; }
    // Repeats sent during the current hold (at most kMaxCount); 0 outside a hold.
    unsigned RepeatCount() const { return count_; }
    bool Pressed() const { return pressed_; }

    void Press();
    void Release();

private:
    void Fire();
    void StopTimer();

    std::function<void()> send_;
    std::function<bool()> inside_;
    int firstDelay_ = 500;
    int interval_ = 50;
    bool pressed_ = false;
    bool first_ = false;
    unsigned count_ = 0;
    int timer_ = 0;
};

} // namespace hh

// A push button that repeats its click while held.
class CRepeatButton : public QPushButton {
public:
    explicit CRepeatButton(QWidget* parent = nullptr);
    explicit CRepeatButton(const QString& text, QWidget* parent = nullptr);

    void SetFirstDelay(int ms) { repeat_.SetFirstDelay(ms); }
    void SetInterval(int ms) { repeat_.SetInterval(ms); }
    void SetDelays(int first, int interval) {
        SetFirstDelay(first);
        SetInterval(interval);
    }
    int GetFirstDelay() const { return repeat_.FirstDelay(); }
    unsigned GetRepeatCount() const { return repeat_.RepeatCount(); }
    // The pointer as the control last saw it lies on the control.
    bool IsCursorInside() const { return rect().contains(pointer_); }

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QPoint pointer_;
    hh::TRepeater repeat_;
};

// A picture or text that reports taps (`clicked`, at a release on it) and repeats them while held; a
// release off it is no tap.
class CRepeatStatic : public QLabel {
    Q_OBJECT
public:
    explicit CRepeatStatic(QWidget* parent = nullptr);

    void SetFirstDelay(int ms) { repeat_.SetFirstDelay(ms); }
    void SetInterval(int ms) { repeat_.SetInterval(ms); }
    void SetDelays(int first, int interval) {
        SetFirstDelay(first);
        SetInterval(interval);
    }
    int GetFirstDelay() const { return repeat_.FirstDelay(); }
    unsigned GetRepeatCount() const { return repeat_.RepeatCount(); }
    bool IsCursorInside() const { return rect().contains(pointer_); }
    // Where the pointer was last seen, in the control's pixels.
    QPoint LastPointer() const { return pointer_; }
    // A hold dragged off the control goes on repeating until the release (off by default).
    void SetRepeatOffControl(bool on) { offControl_ = on; }

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QPoint pointer_;
    bool offControl_ = false;
    hh::TRepeater repeat_;
};
