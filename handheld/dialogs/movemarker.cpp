#include "handheld/dialogs/movemarker.h"

#include "handheld/kit/screen.h"

namespace hh {

int NextMoveTarget(int target, bool firstEvent, bool endEvent) {
    if (firstEvent) return target == 3 ? 4 : 3;
    if (endEvent) {
        switch (target) {
        case 2: return 0;
        case 0: return 1;
        default: return 2; // from A, B or b
        }
    }
    switch (target) {
    case 2: return 3;
    case 3: return 4;
    case 4: return 0;
    case 0: return 1;
    default: return 2;
    }
}

const char* MoveTargetSuffix(int target) {
    static const char* const names[] = {" - a", " - A", " - c", " - B", " - b"};
    return target >= 0 && target < 5 ? names[target] : "";
}

int ArrowPadKey(QPoint point, QPoint size, QPoint last, QPoint* used) {
    // A held stylus dragged off the pad keeps repeating what it pressed last.
    if (point.x() < 0 || point.x() > size.x() || point.y() < 0 || point.y() > size.y()) point = last;
    if (used) *used = point;
    const int x = point.x(), y = point.y();
    if (x > 39 && x < 77 && y > 0 && y < 42) return VK_UP;
    if (x > 39 && x < 77 && y > 49 && y < 90) return VK_DOWN;
    if (x > 0 && x < 50 && y > 29 && y < 63) return VK_LEFT;
    if (x > 64 && x < 112 && y > 29 && y < 63) return VK_RIGHT;
    return 0;
}

} // namespace hh
