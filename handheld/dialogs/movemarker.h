#pragma once
// The rules of the event move window without widgets: which marker the arrows move next, the key modes it
// cycles through, and what a point of its arrow pad stands for. Markers 0..4 are a, A, c, B, b.
#include <QPoint>

namespace hh {

// The target after a switch (always forward). The first-event rule is tested before the end-event rule.
int NextMoveTarget(int target, bool firstEvent, bool endEvent);
// The marker a freshly opened window moves: B (3) on the first event, else c (2).
inline int FirstMoveTarget(bool firstEvent) { return firstEvent ? 3 : 2; }
// The target button's caption suffix, " - B" for marker 3.
const char* MoveTargetSuffix(int target);

// The key mode after the key-mode button or Tab: 0 → 1 → 2 → 0 (the event-table mode 3 is skipped).
inline int NextMoveKeyMode(int mode) { return mode == 2 || mode >= 3 ? 0 : mode + 1; }

// What a point of the arrow pad (pad pixels) stands for: the arrow key's virtual-key code, 0 for none.
// A point off the pad (`size`) stands for `last`, the point used before; the point used is returned in `used`.
int ArrowPadKey(QPoint point, QPoint size, QPoint last, QPoint* used);

} // namespace hh
