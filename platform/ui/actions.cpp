#include "platform/ui/actions.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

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
    setCheckable(other.isCheckable());
    setChecked(other.isChecked());
    setEnabled(other.isEnabled());
    setVisible(other.isVisible());
    setIcon(other.icon());
}

TActionUpdatePump::TActionUpdatePump(QObject* parent) : QObject(parent) {
    if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance(
            QCoreApplication::instance() ? QCoreApplication::instance()->thread() : QThread::currentThread()))
        connect(d, &QAbstractEventDispatcher::aboutToBlock, this, [this] { UpdateAll(); });
}

TActionUpdatePump::~TActionUpdatePump() = default;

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
    actions_.removeAll(QPointer<TAction>());
    int n = 0;
    const auto copy = actions_;
    for (const QPointer<TAction>& a : copy)
        if (a && a->Update())
            ++n;
    running_ = false;
    return n;
}
