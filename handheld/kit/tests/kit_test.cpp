/*
 * Checks the parts the dialogs are built on: key and unit conversion, placeholder bitmaps, manual
 * timers, the dialog base, tap-and-hold and the private messages. Small dialog classes record what
 * reaches them, and the tests compare those records with the keys pressed or messages sent. Dialog
 * tests run under the kit fixture with scripted modal calls; the others set up what they need
 * themselves.
 */
#include "handheld/kit/dialog.h"
#include "handheld/kit/look.h"
#include "handheld/kit/messages.h"
#include "handheld/kit/tapandhold.h"
#include "handheld/kit/tests/kit_fixture.h"

#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(HandheldScreen, KeysAndDialogUnits) {
    EXPECT_EQ(hh::VirtualKeyFromQt(Qt::Key_Return), VK_RETURN);
    EXPECT_EQ(hh::VirtualKeyFromQt(Qt::Key_Enter), VK_RETURN);
    EXPECT_EQ(hh::VirtualKeyFromQt(Qt::Key_F11), VK_F11);
    EXPECT_EQ(hh::VirtualKeyFromQt(Qt::Key_F12), VK_F12);
    EXPECT_EQ(hh::VirtualKeyFromQt(Qt::Key_F2), VK_F2);
    EXPECT_EQ(hh::VirtualKeyFromQt(Qt::Key_Left), 37);
    EXPECT_EQ(hh::VirtualKeyFromQt(Qt::Key_Down), 40);
    EXPECT_EQ(hh::VirtualKeyFromQt(Qt::Key_7), '7');
    // F5 has no counterpart on the instrument, so it gives 0.
    EXPECT_EQ(hh::VirtualKeyFromQt(Qt::Key_F5), 0);
    // The widest bar of the handheld (516 dialog units) fits the 640-pixel screen.
    EXPECT_LE(hh::DluToPixelsX(516), 640);
    EXPECT_EQ(hh::DluRect(10, 8, 50, 14), TRect(12, 11, 74, 30));

    hh::SetScreenSize(640, 480);
    EXPECT_TRUE(hh::SetScreenSizeText("800x480"));
    EXPECT_EQ(hh::ScreenWidth(), 800);
    // Neither a missing height nor a zero width is accepted, and the width of 800 set before must
    // survive both calls.
    EXPECT_FALSE(hh::SetScreenSizeText("800x"));
    EXPECT_FALSE(hh::SetScreenSizeText("0x480"));
    EXPECT_EQ(hh::ScreenWidth(), 800);
    // The size is shared by the whole process, so it is put back for the tests that follow.
    hh::SetScreenSize(640, 480);
}

TEST(HandheldLook, PlaceholderBitmapsKeyedByNumber) {
    // The same number and size must give the same picture, and another number a different one, so
    // that placeholders can be told apart.
    const QImage a = hh::Bitmap(294, QSize(20, 20)).toImage();
    EXPECT_EQ(a.size(), QSize(20, 20));
    EXPECT_EQ(a, hh::Bitmap(294, QSize(20, 20)).toImage());
    EXPECT_NE(a, hh::Bitmap(295, QSize(20, 20)).toImage());
    EXPECT_EQ(hh::TahomaFont(18, 700).pixelSize(), 18);
    EXPECT_EQ(hh::TahomaFont(18, 700).weight(), QFont::Bold);
}

TEST(HandheldTimers, ManualTimersFireInTimeOrder) {
    hh::TManualTimers t;
    std::vector<std::string> fired;
    const int a = t.Start(1000, [&] { fired.push_back("a" + std::to_string(t.Now())); });
    int b = 0;
    // The callback needs its own timer's number, which Start returns only afterwards; capturing b
    // by reference lets it read the number when it fires.
    b = t.Start(300, [&] {
        fired.push_back("b" + std::to_string(t.Now()));
        if (t.Now() >= 600) t.Stop(b); // stopping itself from its own callback
    });
    // The clock stops at 999: b has fired at 300 and stopped itself at 600, while a is due one
    // millisecond later.
    t.Advance(999);
    EXPECT_EQ(fired, (std::vector<std::string>{"b300", "b600"}));
    // The clock reaches 2000, so a fires at 1000 and 2000. With the two entries from b that makes
    // four.
    t.Advance(1001);
    EXPECT_EQ(fired.back(), "a2000");
    EXPECT_EQ(fired.size(), 4u);
    t.Stop(a);
    t.Stop(12345); // unknown: ignored
    EXPECT_EQ(t.Running(), 0u);
}

// ---- dialog base

class KeyDialog : public CCenteredDialog {
public:
    // Virtual-key codes in the order they arrived, whether or not the dialog handled them.
    std::vector<int> keys;
    // Keys this dialog keeps from its controls; the rest go on to the focused control or the
    // default button.
    std::set<int> handled{VK_TAB, VK_DOWN, VK_F11};
    KeyDialog(QWidget* parent, int x, int y) : CCenteredDialog(100, parent) {
        SetTemplate(100, 60, hh::Frame::Caption, QString(), x, y);
        list = static_cast<QListWidget*>(AddItem({1036, hh::Ctl::ListBox, nullptr, 5, 5, 90, 40}));
        list->addItems({"a", "b", "c"});
        AddItem({IDOK, hh::Ctl::DefButton, u"OK", 5, 45, 40, 12});
    }
    // The key is logged before the decision, so the record also holds the keys that are passed on.
    bool PreTranslateKey(int vk) override {
        keys.push_back(vk);
        return handled.count(vk) != 0;
    }
    QListWidget* list;
};

using HandheldDialog = KitTest;

TEST_F(HandheldDialog, HardwareKeysReachTheDialogBeforeItsControls) {
    KeyDialog d(nullptr, 0, 0);
    OnNextDialog([&](QDialog&) {
        d.list->setFocus();
        d.list->setCurrentRow(0);
        QTest::keyClick(d.list, Qt::Key_Down); // handled by the dialog: the list does not move
        EXPECT_EQ(d.list->currentRow(), 0);
        QTest::keyClick(d.list, Qt::Key_Tab); // handled: the focus stays
        EXPECT_TRUE(d.list->hasFocus());
        QTest::keyClick(d.list, Qt::Key_Up); // not handled: the list gets it
        // Row 0 is already the top, so Up cannot move it. The next press starts from row 2, where
        // reaching the list makes a visible difference.
        EXPECT_EQ(d.list->currentRow(), 0);
        d.list->setCurrentRow(2);
        QTest::keyClick(d.list, Qt::Key_Up);
        EXPECT_EQ(d.list->currentRow(), 1);
        QTest::keyClick(d.list, Qt::Key_F11);
        QTest::keyClick(d.list, Qt::Key_Return); // not handled: the default button, IDOK
        return d.result();
    });
    EXPECT_EQ(d.DoModal(), IDOK);
    // All six presses passed through the dialog, including both Up keys and the Return that it
    // left to others.
    EXPECT_EQ(d.keys, (std::vector<int>{VK_DOWN, VK_TAB, VK_UP, VK_UP, VK_F11, VK_RETURN}));
}

// Tab as a tap on the focused button, as the handheld dialogs use it.
class TapDialog : public CDialogBase {
public:
    int taps = 0;
    QPushButton* button;
    TapDialog() : CDialogBase(101, nullptr) {
        SetTemplate(100, 60, hh::Frame::Caption);
        button = static_cast<QPushButton*>(AddItem({1300, hh::Ctl::Button, u"7", 5, 5, 30, 14}));
        AddItem({IDOK, hh::Ctl::DefButton, u"OK", 50, 5, 30, 14});
    }
    // Adds 1 for the button and 0 for any other command. The base version is not called, so a
    // command from OK would be swallowed here as well.
    void OnCommand(int id) override { taps += id == 1300; }
    bool PreTranslateKey(int vk) override {
        // Returning true for Tab keeps Qt from moving the focus, so a second Tab taps the same
        // button again.
        if (vk != VK_TAB) return false;
        TapFocusedControl();
        return true;
    }
};

TEST_F(HandheldDialog, TabTapsTheFocusedButton) {
    TapDialog d;
    OnNextDialog([&](QDialog&) {
        d.button->setFocus();
        QTest::keyClick(d.button, Qt::Key_Tab);
        QTest::keyClick(d.button, Qt::Key_Tab);
        EXPECT_TRUE(d.button->hasFocus());
        QTest::keyClick(d.button, Qt::Key_Escape);
        return d.result();
    });
    // Escape still ends the dialog, although OnCommand is overridden without a call to the base.
    EXPECT_EQ(d.DoModal(), IDCANCEL);
    EXPECT_EQ(d.taps, 2);
}

TEST_F(HandheldDialog, EscapeCancelsAndTimersStopWithTheDialog) {
    KeyDialog d(nullptr, 0, 0);
    OnNextDialog([&](QDialog&) {
        d.SetTimer(5, 100);
        // Shows that the dialog's timer runs on the manual timers; the count after DoModal would
        // prove nothing otherwise.
        EXPECT_EQ(timers.Running(), 1u);
        QTest::keyClick(d.list, Qt::Key_Escape);
        return d.result();
    });
    EXPECT_EQ(d.DoModal(), IDCANCEL);
    EXPECT_EQ(timers.Running(), 0u);
}

TEST_F(HandheldDialog, CentredOnlyWithAnOwnerAndATemplateAtTheOrigin) {
    QWidget owner;
    // The template's client area, in its border and under its caption bar.
    const TRect client = hh::DluRect(0, 0, 100, 60);
    // The client area is 124 x 83 pixels; the border is added on both sides and the caption bar
    // once, in height.
    const TRect size(0, 0, client.Width() + 2 * hh::kBorderWidth, client.Height() + 2 * hh::kBorderWidth + hh::kCaptionHeight);
    struct Case {
        QWidget* parent;
        int x, y;
        TRect expected;
    };
    const int cx = (640 - size.Width()) / 2, cy = (480 - size.Height()) / 2;
    // With an owner and a template at (0, 0) the window is centred. At (10, 10) units it stays at
    // 12.4 and 13.75 pixels, rounded to 12 and 14. With no owner it stays at the origin.
    const Case cases[] = {
        {&owner, 0, 0, TRect(cx, cy, cx + size.Width(), cy + size.Height())},
        {&owner, 10, 10, TRect(12, 14, 12 + size.Width(), 14 + size.Height())},
        {nullptr, 0, 0, size},
    };
    for (const Case& c : cases) {
        KeyDialog d(c.parent, c.x, c.y);
        d.OnInitDialog();
        EXPECT_EQ(d.GetWindowRect(), c.expected) << c.x;
    }
    // Without a parent the main window owns the dialog, as the framework gives it.
    hh::SetMainWindow(&owner);
    KeyDialog d(nullptr, 0, 0);
    d.OnInitDialog();
    EXPECT_EQ(d.GetWindowRect(), cases[0].expected);
    // The owner is a local, so the global pointer is cleared before it goes out of scope.
    hh::SetMainWindow(nullptr);
}

TEST_F(HandheldDialog, TapAndHoldIsALongPress) {
    QWidget w;
    w.resize(200, 100);
    w.show();
    std::vector<QPoint> holds;
    // No delete is needed: the widget becomes the parent and destroys the filter.
    new hh::CTapAndHold(&w, [&](QPoint p) { holds.push_back(p); });
    QTest::mousePress(&w, Qt::LeftButton, Qt::NoModifier, QPoint(50, 40));
    // One millisecond before the delay nothing may have fired; the next one must report the hold
    // at the place of the press.
    timers.Advance(hh::CTapAndHold::kDelayMs - 1);
    EXPECT_TRUE(holds.empty());
    timers.Advance(1);
    ASSERT_EQ(holds.size(), 1u);
    EXPECT_EQ(holds[0], QPoint(50, 40));
    QTest::mouseRelease(&w, Qt::LeftButton, Qt::NoModifier, QPoint(50, 40));
    // A tap, and a press that moves away, are no holds.
    QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QTest::mousePress(&w, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    // A move of 20 pixels exceeds the slop of 6, so the hold is given up and the count stays at
    // one after two seconds.
    QTest::mouseMove(&w, QPoint(30, 10));
    timers.Advance(2000);
    EXPECT_EQ(holds.size(), 1u);
    QTest::mouseRelease(&w, Qt::LeftButton, Qt::NoModifier, QPoint(30, 10));
}

// ---- private messages

TEST(HandheldMessages, OneRegisterWithoutDuplicates) {
    std::set<int> values;
    std::set<std::string> names;
    for (size_t i = 0; i < kHhMessageCount; ++i) {
        // insert reports false in second when the value is already in the set, which exposes a
        // duplicate.
        EXPECT_TRUE(values.insert(kHhMessages[i].value).second) << kHhMessages[i].name;
        EXPECT_TRUE(names.insert(kHhMessages[i].name).second) << kHhMessages[i].name;
        EXPECT_GE(kHhMessages[i].value, 0x406);
        EXPECT_LE(kHhMessages[i].value, 0x41E);
    }
    for (int unused : {0x40E, 0x414, 0x415, 0x416, 0x41C}) EXPECT_EQ(values.count(unused), 0u) << unused;
    // The range holds 25 values and 5 are left free, so 20 distinct ones mean that every other
    // value is taken.
    EXPECT_EQ(values.size(), 0x41E - 0x406 + 1 - 5u);
    EXPECT_EQ(WM_DEVICE_STARTUP, 0x40C);
    EXPECT_EQ(WM_FILL_TREE_ITEM, 0x417);
}

class TreeDialog : public CDialogBase {
public:
    std::vector<std::string> log;
    QTreeWidget* tree;
    TreeDialog() : CDialogBase(200, nullptr) {
        SetTemplate(100, 100, hh::Frame::Caption);
        tree = new QTreeWidget(Client());
        auto* root = new QTreeWidgetItem(tree, QStringList{"Hard Disk"});
        // The blank child gives the root something to expand.
        new QTreeWidgetItem(root, QStringList{""});
        connect(tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
            log.push_back("expanded");
            // The item travels as a bare pointer, so it must still exist when the message is
            // delivered; here the tree owns it throughout.
            PostMessage(this, WM_FILL_TREE_ITEM, 0, reinterpret_cast<intptr_t>(item));
            log.push_back("notification done");
        });
    }
    // Logs the two messages under test and returns 1 for any message, so that the sender can see
    // the answer come back.
    intptr_t OnMessage(int message, intptr_t, intptr_t lParam) override {
        if (message == WM_FILL_TREE_ITEM)
            log.push_back("fill " + reinterpret_cast<QTreeWidgetItem*>(lParam)->text(0).toStdString());
        if (message == WM_DEVICE_STARTUP) log.push_back("startup");
        return 1;
    }
};

TEST(HandheldMessages, PostedAfterTheNotificationSentAtOnce) {
    TreeDialog d;
    d.tree->topLevelItem(0)->setExpanded(true);
    // Expanding calls the handler at once, yet the posted message is still waiting: it must not
    // run inside the notification.
    EXPECT_EQ(d.log, (std::vector<std::string>{"expanded", "notification done"}));
    QCoreApplication::processEvents();
    EXPECT_EQ(d.log.back(), "fill Hard Disk");
    // Sending needs no event loop and returns what OnMessage returned; a null target yields 0.
    EXPECT_EQ(SendMessage(&d, WM_DEVICE_STARTUP), 1);
    EXPECT_EQ(d.log.back(), "startup");
    EXPECT_EQ(SendMessage(nullptr, WM_DEVICE_STARTUP), 0);
}

} // namespace
