/*
 * Turns a held press into repeated commands with one timer at a time: first the one for the first
 * delay, then, from the first repeat on, one that runs at the interval until the hold ends. The
 * widgets store the pointer position before they call Press or Release, since Fire asks them
 * whether it still lies on the control.
 */
#include "handheld/controls/repeat.h"

#include "handheld/kit/timers.h"

#include <QMouseEvent>

namespace hh {

TRepeater::TRepeater(std::function<void()> sendCommand, std::function<bool()> isCursorInside)
    : send_(std::move(sendCommand)), inside_(std::move(isCursorInside)) {}

TRepeater::~TRepeater() { StopTimer(); }

void TRepeater::StopTimer() {
    if (timer_) Timers().Stop(timer_);
    timer_ = 0;
}

void TRepeater::Press() {
    // A press whose release never reached the control (a static misses releases outside it) ends
    // that hold first.
    StopTimer();
    pressed_ = true;
    first_ = true;
    count_ = 0;
    timer_ = Timers().Start(firstDelay_, [this] { Fire(); });
}

void TRepeater::Release() {
    pressed_ = false;
    StopTimer();
    count_ = 0;
}

void TRepeater::Fire() {
    // A tick that finds the pointer off the control ends the hold, so dragging back later resumes
    // nothing without a new press.
    if (!inside_()) pressed_ = false;
    if (!pressed_) {
        Release();
        return;
    }
    // If the handler ends this hold and starts another, pressed_ is true again, and the changed id
    // alone shows that this call is stale.
    const int timer = timer_;
    send_();
    // The command's handler may have ended the hold.
    if (timer_ != timer || !pressed_) return;
    if (first_) {
        first_ = false;
        StopTimer();
        if (interval_ == 0) {
            // One repeat per hold; the hold itself goes on until the release.
            count_ = 0;
            return;
        }
        timer_ = Timers().Start(interval_, [this] { Fire(); });
    }
    // Counted after the command, so a handler reads 0 during the first repeat.
    if (count_ < kMaxCount) ++count_;
}

} // namespace hh

CRepeatButton::CRepeatButton(QWidget* parent) : CRepeatButton(QString(), parent) {}

CRepeatButton::CRepeatButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent), repeat_([this] { emit clicked(false); }, [this] { return IsCursorInside(); }) {}

void CRepeatButton::mousePressEvent(QMouseEvent* e) {
    QPushButton::mousePressEvent(e);
    if (e->button() != Qt::LeftButton) return;
    pointer_ = e->position().toPoint();
    repeat_.Press();
}

void CRepeatButton::mouseMoveEvent(QMouseEvent* e) {
    pointer_ = e->position().toPoint();
    QPushButton::mouseMoveEvent(e);
}

void CRepeatButton::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        pointer_ = e->position().toPoint();
        // Done before the base class emits the click, whose handler therefore reads a repeat count
        // of 0.
        repeat_.Release();
    }
    QPushButton::mouseReleaseEvent(e);
}

CRepeatStatic::CRepeatStatic(QWidget* parent)
    : QLabel(parent), repeat_([this] { emit clicked(); }, [this] { return offControl_ || IsCursorInside(); }) {
    setTextFormat(Qt::PlainText);
}

void CRepeatStatic::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QLabel::mousePressEvent(e);
    pointer_ = e->position().toPoint();
    repeat_.Press();
    e->accept();
}

void CRepeatStatic::mouseMoveEvent(QMouseEvent* e) {
    pointer_ = e->position().toPoint();
    QLabel::mouseMoveEvent(e);
}

void CRepeatStatic::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QLabel::mouseReleaseEvent(e);
    pointer_ = e->position().toPoint();
    repeat_.Release();
    e->accept();
    // offControl_ keeps repeats going outside the control but has no say here, so a release there
    // adds no click.
    if (IsCursorInside()) emit clicked();
}
