// The event move window's rules: target sequences by event kind, the key-mode cycle and the arrow pad.
#include "handheld/dialogs/movemarker.h"

#include "handheld/kit/screen.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> Sequence(int start, bool first, bool end, int n) {
    std::vector<int> v{start};
    for (int i = 1; i < n; ++i) v.push_back(hh::NextMoveTarget(v.back(), first, end));
    return v;
}

TEST(MoveMarkerDlgRules, TargetsByEventKind) {
    EXPECT_EQ(hh::FirstMoveTarget(true), 3);
    EXPECT_EQ(hh::FirstMoveTarget(false), 2);
    EXPECT_STREQ(hh::MoveTargetSuffix(3), " - B");
    // First event: B and b alternate, from anything else B; checked before the end rule.
    EXPECT_EQ(Sequence(3, true, false, 4), (std::vector<int>{3, 4, 3, 4}));
    EXPECT_EQ(hh::NextMoveTarget(2, true, true), 3);
    // End event: c, a, A, c; never B or b, from B or b back to c.
    EXPECT_EQ(Sequence(2, false, true, 5), (std::vector<int>{2, 0, 1, 2, 0}));
    EXPECT_EQ(hh::NextMoveTarget(3, false, true), 2);
    EXPECT_EQ(hh::NextMoveTarget(4, false, true), 2);
    // Other events: c, B, b, a, A, c.
    EXPECT_EQ(Sequence(2, false, false, 6), (std::vector<int>{2, 3, 4, 0, 1, 2}));
}

TEST(MoveMarkerDlgRules, TabThreeTimesReturnsToMode0) {
    int mode = 0;
    std::vector<int> seen;
    for (int i = 0; i < 3; ++i) seen.push_back(mode = hh::NextMoveKeyMode(mode));
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(hh::NextMoveKeyMode(3), 0);
}

TEST(MoveMarkerDlgRules, ArrowPadRegionsAndADragOffThePad) {
    const QPoint pad(120, 95);
    const struct {
        QPoint at;
        int key;
    } cases[] = {{{50, 20}, VK_UP}, {{50, 70}, VK_DOWN}, {{20, 40}, VK_LEFT}, {{90, 40}, VK_RIGHT}, {{60, 45}, 0},
                 {{40, 1}, VK_UP}, {{39, 20}, 0}};
    for (const auto& c : cases) {
        QPoint used;
        EXPECT_EQ(hh::ArrowPadKey(c.at, pad, {}, &used), c.key) << c.at.x() << "," << c.at.y();
        EXPECT_EQ(used, c.at);
    }
    // Off the pad the last pad point counts: a held stylus keeps repeating.
    QPoint used;
    EXPECT_EQ(hh::ArrowPadKey({130, 40}, pad, {90, 40}, &used), VK_RIGHT);
    EXPECT_EQ(used, QPoint(90, 40));
    EXPECT_EQ(hh::ArrowPadKey({50, -3}, pad, {50, 70}, &used), VK_DOWN);
}

} // namespace
