#pragma once
// Tap-and-hold, the stylus gesture that opens a menu: the left button held down in place for a while.
#include <QObject>
#include <QPoint>

#include <functional>

class QWidget;

namespace hh {

class CTapAndHold : public QObject {
public:
    static constexpr int kDelayMs = 600;
    static constexpr int kSlop = 6; // pixels the stylus may move before the hold is given up

    // Watches `widget`; `onHold` gets the position (widget coordinates) where the hold happened.
    CTapAndHold(QWidget* widget, std::function<void(QPoint)> onHold);
    ~CTapAndHold() override;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void Cancel();

    std::function<void(QPoint)> onHold_;
    int timer_ = 0;
    QPoint pressedAt_;
};

} // namespace hh
