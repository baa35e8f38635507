#pragma once
// Commands of the forms: a QAction that carries a Tag naming the command, an execute handler and an
// update handler that sets its enabled and checked state. An idle pump runs the update handlers once
// after each burst of events that can have changed their state.
#include <QAction>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>

class TAction : public QAction {
    Q_OBJECT
public:
    int32_t Tag = 0;
    QString Category;
    std::function<void(TAction*)> OnExecute;
    std::function<void(TAction*)> OnUpdate;

    explicit TAction(QObject* parent = nullptr, int32_t tag = 0);

    // Runs OnExecute; false when there is none.
    bool Execute();
    // Runs OnUpdate; false when there is none.
    bool Update();

    // Caption and hint as the forms name them; the hint is the status tip and the tool tip.
    void SetCaption(const QString& text) { setText(text); }
    QString Caption() const { return text(); }
    void SetHint(const QString& text);
    QString Hint() const { return statusTip(); }

    // Takes over caption, hint, shortcuts, check state, enabled state and visibility of another action.
    void AssignFrom(const QAction& other);
};

// Runs the update handlers of its actions when the GUI thread's event loop is about to wait, once after
// each burst of events that can change what they show: input, focus and window changes, timers, queued
// calls (the workers' synchronised calls among them), sockets. What the updates themselves post
// (repaints, layouts) does not start another round, so an idle program waits without using the CPU.
class TActionUpdatePump : public QObject {
    Q_OBJECT
public:
    explicit TActionUpdatePump(QObject* parent = nullptr);
    ~TActionUpdatePump() override;

    // Asks for one round at the next idle moment, for a change that no event announces.
    void Invalidate() { pending_ = true; }
    // Rounds run since construction (by the idle moments and by UpdateAll).
    int Rounds() const { return rounds_; }
    // Whether an event of this kind, delivered to this receiver, asks for a round.
    static bool Wakes(const QObject* receiver, const QEvent* event);

    void Add(TAction* action);
    void Remove(TAction* action);
    // Every TAction below `root` in the object tree.
    void AddChildren(QObject* root);
    // Runs every update handler now; returns how many ran.
    int UpdateAll();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Idle();

    QList<QPointer<TAction>> actions_;
    bool running_ = false;
    bool pending_ = true;
    int rounds_ = 0;
};
