#pragma once
// Commands of the forms: a QAction that carries a Tag naming the command, an execute handler and an
// update handler that sets its enabled and checked state. An idle pump runs the update handlers
// whenever the event loop has nothing else to do.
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

// Runs the update handlers of its actions when the GUI thread's event loop is about to wait.
class TActionUpdatePump : public QObject {
    Q_OBJECT
public:
    explicit TActionUpdatePump(QObject* parent = nullptr);
    ~TActionUpdatePump() override;

    void Add(TAction* action);
    void Remove(TAction* action);
    // Every TAction below `root` in the object tree.
    void AddChildren(QObject* root);
    // Runs every update handler now; returns how many ran.
    int UpdateAll();

private:
    QList<QPointer<TAction>> actions_;
    bool running_ = false;
};
