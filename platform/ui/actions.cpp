/*
 * Connects commands to their handlers and refreshes their state when the event loop is about to
 * wait. A filter on the application marks a round as pending when a relevant event passes; the
 * dispatcher's aboutToBlock signal then leads through Idle to UpdateAll, which calls Update on
 * each live action. Two flags steer this: pending_ merges a burst of events into one round, and
 * running_ keeps a round from nesting or from waking itself through the events it sends.
 */
#include "platform/ui/actions.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimer>

TAction::TAction(QObject* parent, int32_t tag) : QAction(parent), Tag(tag) {
    connect(this, &QAction::triggered, this, [this] { Execute(); });
}

bool TAction::Execute() {
    if (!OnExecute)
        return false;
    OnExecute(this);
    return true;
}

bool TAction::Update() {
    if (!OnUpdate)
        return false;
    OnUpdate(this);
    return true;
}

void TAction::SetHint(const QString& text) {
    setStatusTip(text);
    setToolTip(text);
}

void TAction::AssignFrom(const QAction& other) {
    setText(other.text());
    setStatusTip(other.statusTip());
    setToolTip(other.toolTip());
    setShortcuts(other.shortcuts());
    // Checkable is set before checked, since the checked state takes effect on a checkable action.
    // Tag, Category and the two handlers stay as they were.
    setCheckable(other.isCheckable());
    setChecked(other.isChecked());
    setEnabled(other.isEnabled());
    setVisible(other.isVisible());
    setIcon(other.icon());
}

TActionUpdatePump::TActionUpdatePump(QObject* parent) : QObject(parent) {
    QCoreApplication* app = QCoreApplication::instance();
    // With no application object yet, the dispatcher of the current thread is used, if it has one.
    if (QAbstractEventDispatcher* d =
            QAbstractEventDispatcher::instance(app ? app->thread() : QThread::currentThread()))
        connect(d, &QAbstractEventDispatcher::aboutToBlock, this, [this] { Idle(); });
    if (app)
        app->installEventFilter(this);
}

TActionUpdatePump::~TActionUpdatePump() {
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool TActionUpdatePump::Wakes(const QObject* receiver, const QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::Drop:
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::WindowStateChange:
    case QEvent::Close:
    case QEvent::ApplicationStateChange:
    case QEvent::FileOpen:
    case QEvent::SockAct:
        return true;
    // A queued call without a receiver counts as a wake, while a timer event without one does not.
    case QEvent::MetaCall:
        // The queued calls of animations drive their frames, which change no command.
        return !receiver || !receiver->inherits("QAnimationTimer");
    case QEvent::Timer:
        // The program's own timers; a widget's inner timers (a caret, an animation) change no command.
        return receiver && (qobject_cast<const QTimer*>(receiver) || receiver->inherits("QSingleShotTimer"));
    default:
        return event->type() >= QEvent::User && event->type() <= QEvent::MaxUser;
    }
}

bool TActionUpdatePump::eventFilter(QObject* watched, QEvent* event) {
    // What an update sends while it runs is its own doing.
    if (!running_ && !pending_ && Wakes(watched, event))
        pending_ = true;
    // False lets the event go on to its receiver; the filter just watches.
    return false;
}

void TActionUpdatePump::Idle() {
    if (!pending_ || running_)
        return;
    // Cleared before the round, so that an Invalidate made by a handler during it survives and
    // brings another round.
    pending_ = false;
    UpdateAll();
}

void TActionUpdatePump::Add(TAction* action) {
    if (action && !actions_.contains(action))
        actions_.append(action);
}

void TActionUpdatePump::Remove(TAction* action) {
    actions_.removeAll(action);
}

void TActionUpdatePump::AddChildren(QObject* root) {
    if (!root)
        return;
    for (TAction* a : root->findChildren<TAction*>())
        Add(a);
}

int TActionUpdatePump::UpdateAll() {
    // An update handler may spin the event loop (a message box): no nested round.
    if (running_)
        return 0;
    running_ = true;
    ++rounds_;
    // Entries whose action has been destroyed read as null and are dropped here.
    actions_.removeAll(QPointer<TAction>());
    int n = 0;
    // Handlers may add or remove actions, so the loop walks a copy. An action added now waits for
    // the next round, and one destroyed midway reads as null and is skipped.
    const auto copy = actions_;
    for (const QPointer<TAction>& a : copy)
        if (a && a->Update())
            ++n;
    running_ = false;
    return n;
}
