/*
 * Filters the widget's mouse events: a left press starts a timer, and moving too far, releasing or
 * hiding stops it. If the timer fires first, the callback gets the press position.
 */
#include "handheld/kit/tapandhold.h"

#include "handheld/kit/timers.h"

#include <QMouseEvent>
#include <QWidget>

namespace hh {

CTapAndHold::CTapAndHold(QWidget* widget, std::function<void(QPoint)> onHold)
    : QObject(widget), onHold_(std::move(onHold)) {
    // The widget is also the QObject parent, so it deletes this filter with itself.
    widget->installEventFilter(this);
}

CTapAndHold::~CTapAndHold() { Cancel(); }

void CTapAndHold::Cancel() {
    if (timer_) Timers().Stop(timer_);
    timer_ = 0;
}

bool CTapAndHold::eventFilter(QObject* watched, QEvent* e) {
    switch (e->type()) {
    case QEvent::MouseButtonPress: {
        auto* m = static_cast<QMouseEvent*>(e);
        if (m->button() != Qt::LeftButton) break;
        Cancel();
        pressedAt_ = m->position().toPoint();
        timer_ = Timers().Start(kDelayMs, [this] {
            // Timers repeat, so this one is stopped before the callback runs.
            Cancel();
            onHold_(pressedAt_);
        });
        break;
    }
    case QEvent::MouseMove: {
        const QPoint d = static_cast<QMouseEvent*>(e)->position().toPoint() - pressedAt_;
        // Each axis counts alone: 6 pixels off still holds, 7 cancels.
        if (timer_ && (std::abs(d.x()) > kSlop || std::abs(d.y()) > kSlop)) Cancel();
        break;
    }
    case QEvent::MouseButtonRelease:
    case QEvent::Hide: Cancel(); break;
    default: break;
    }
    return QObject::eventFilter(watched, e);
}

} // namespace hh
