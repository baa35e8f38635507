#include "platform/ui/actions.h"
#include "platform/ui/services.h"
#include "platform/ui/sync.h"
#include "platform/ui/text.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

TEST(TextTest, Cp1251CrossesTheWidgetBoundaryBothWays) {
    const char cp[] = "\xCF\xF0\xE8\xE2\xE5\xF2 km \xB9"; // "Привет km №"
    const QString q = FromCp1251(cp);
    EXPECT_EQ(q, QString::fromUtf8("Привет km №"));
    EXPECT_EQ(ToCp1251(q), cp);
    EXPECT_EQ(ToCp1251(QString::fromUtf8("a\u4E2Db")), "a?b"); // not in the code page
    EXPECT_EQ(ToLocal8(FromLocal8("/tmp/\xD0\x9F.sor")), "/tmp/\xD0\x9F.sor");
}

// A stored text edited at the widget: unchanged, its bytes stay as they were; changed, it keeps its
// writer's encoding, and code page 1251 text takes UTF-8 only where the code page would lose a character
// or the bytes would read back as something else. Whatever is stored reads back as what was shown.
TEST(TextTest, StoredTextKeepsItsEncodingAndNeverLosesACharacter) {
    struct Case {
        const char* stored;
        const char* shown; // UTF-8
        const char* bytes; // what is stored
    } cases[] = {
        {"\xC3\xA9lan", "élan", "\xC3\xA9lan"},                                   // UTF-8 kept as it was
        {"\xC3\xA9lan", "élan №2", "\xC3\xA9lan \xE2\x84\x96" "2"},               // UTF-8 stays UTF-8
        {"\xCA\xE0\xE1\xE5\xEB\xFC", "Кабель", "\xCA\xE0\xE1\xE5\xEB\xFC"},  // code page 1251 kept
        {"\xCA\xE0\xE1\xE5\xEB\xFC", "Кабель 2", "\xCA\xE0\xE1\xE5\xEB\xFC 2"},
        {"West", "West é", "West \xC3\xA9"},                                      // é has no code 1251
        {"", "Её", "\xD0\x95\xD1\x91"},                                           // C5 B8 would read as U+0178
        {"\x98", "\xEF\xBF\xBD", "\x98"},                                          // the unmapped byte, untouched
    };
    for (const Case& c : cases) {
        const std::string bytes = ToStoredText(QString::fromUtf8(c.shown), c.stored);
        EXPECT_EQ(bytes, c.bytes) << c.shown;
        EXPECT_EQ(FromStoredText(bytes.c_str()), QString::fromUtf8(c.shown)) << c.shown;
    }
    EXPECT_EQ(FromStoredText("^\xC3\xA8\xC3\xA9.sor"), QString::fromUtf8("^èé.sor"));
    EXPECT_EQ(FromStoredText("\xCA\xE0\xE1\xE5\xEB\xFC"), QString::fromUtf8("Кабель"));
}

TEST(ServicesTest, ScriptedAnswersAreGivenInOrderAndRequestsRecorded) {
    TScriptedUiServices s;
    TUiServicesScope scope(s);
    s.messageAnswers = {IDYES, IDNO};
    s.colorAnswers = {std::nullopt, TColor{0x123456}};
    EXPECT_EQ(UiServices().MessageBox("Exit program?", "Lumetra", MB_YESNO | MB_ICONQUESTION), IDYES);
    EXPECT_EQ(UiServices().MessageBox("Save?", "Lumetra", MB_YESNO), IDNO);
    EXPECT_EQ(UiServices().MessageBox("more", "", MB_OK), IDCANCEL); // nothing scripted
    EXPECT_EQ(s.unexpected, 1);
    TColor c = 1;
    EXPECT_FALSE(UiServices().ChooseColor(clRed, &c));
    EXPECT_TRUE(UiServices().ChooseColor(clRed, &c));
    EXPECT_EQ(c, 0x123456u);
    ASSERT_EQ(s.calls.size(), 5u);
    EXPECT_EQ(s.calls[0].kind, "message");
    EXPECT_EQ(s.calls[0].text, "Exit program?");
    EXPECT_EQ(s.calls[0].flags, MB_YESNO | MB_ICONQUESTION);

    QDialog d;
    d.setObjectName("TfrmTest");
    s.dialogAnswers.push_back([](QDialog& dlg) {
        dlg.setProperty("seen", true);
        return mrOk;
    });
    EXPECT_EQ(UiServices().ExecDialog(d), mrOk);
    EXPECT_TRUE(d.property("seen").toBool());
    EXPECT_EQ(s.calls.back().text, "TfrmTest");
}

TEST(ServicesTest, ScopeRestoresThePreviousService) {
    TUiServices* qt = &UiServices();
    {
        TScriptedUiServices a;
        TUiServicesScope sa(a);
        {
            TScriptedUiServices b;
            TUiServicesScope sb(b);
            EXPECT_EQ(&UiServices(), &b);
        }
        EXPECT_EQ(&UiServices(), &a);
    }
    EXPECT_EQ(&UiServices(), qt);
}

TEST(ActionTest, TriggerRunsOnExecuteAndIdlePumpRunsOnUpdate) {
    TActionUpdatePump pump;
    auto* a = new TAction(&pump, 601);
    int executed = 0, updated = 0;
    a->OnExecute = [&](TAction* self) {
        EXPECT_EQ(self->Tag, 601);
        ++executed;
    };
    a->OnUpdate = [&](TAction* self) {
        ++updated;
        self->setEnabled(false);
    };
    pump.AddChildren(&pump);
    a->trigger();
    EXPECT_EQ(executed, 1);
    // The pump runs when the loop is about to wait for events.
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_GE(updated, 1);
    EXPECT_FALSE(a->isEnabled());
    delete a; // a destroyed action drops out of the pump
    EXPECT_EQ(pump.UpdateAll(), 0);
}

// An update that changes what a window shows posts its repaint and layout; that must not start another
// round, or an idle program would run its updates without end. Input and queued calls do start one.
TEST(ActionTest, IdlePumpRunsOnceAfterEachBurstOfEvents) {
    QWidget window;
    auto* label = new QLabel(&window);
    new QVBoxLayout(&window);
    window.layout()->addWidget(label);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();

    TActionUpdatePump pump;
    auto* a = new TAction(&pump, 1);
    int updated = 0;
    QEventLoop* quitOnUpdate = nullptr;
    a->OnUpdate = [&](TAction*) {
        ++updated;
        label->setText(QString::number(updated).repeated(updated % 7 + 1));
        if (quitOnUpdate)
            quitOnUpdate->quit();
    };
    pump.Add(a);

    // Idle for a while: one round for what came before, none for the label's own repaints.
    {
        QEventLoop loop;
        QTimer::singleShot(400, &loop, &QEventLoop::quit);
        loop.exec();
    }
    EXPECT_EQ(updated, 1);
    EXPECT_EQ(pump.Rounds(), 1);

    // A key press, a queued call: each is followed by one round once the loop has nothing left to do.
    const auto roundAfter = [&](const std::function<void()>& cause) {
        const int before = updated;
        QEventLoop loop;
        quitOnUpdate = &loop;
        QTimer::singleShot(0, &loop, cause);
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(5000);
        loop.exec();
        quitOnUpdate = nullptr;
        return updated - before;
    };
    EXPECT_EQ(roundAfter([&] { QTest::keyClick(&window, Qt::Key_A); }), 1);
    EXPECT_EQ(roundAfter([&] {
                  QMetaObject::invokeMethod(&window, [] {}, Qt::QueuedConnection);
              }),
              1);
    EXPECT_TRUE(TActionUpdatePump::Wakes(&window, std::make_unique<QEvent>(QEvent::MetaCall).get()));
    QEvent paint(QEvent::UpdateRequest), layout(QEvent::LayoutRequest);
    EXPECT_FALSE(TActionUpdatePump::Wakes(&window, &paint));
    EXPECT_FALSE(TActionUpdatePump::Wakes(&window, &layout));
}

TEST(ActionTest, AssignFromCopiesTheStateOfAnotherAction) {
    QAction src;
    src.setText("&Open...");
    src.setStatusTip("Open Existing Trace");
    src.setCheckable(true);
    src.setChecked(true);
    src.setEnabled(false);
    TAction a;
    a.AssignFrom(src);
    EXPECT_EQ(a.Caption(), "&Open...");
    EXPECT_EQ(a.Hint(), "Open Existing Trace");
    EXPECT_TRUE(a.isChecked());
    EXPECT_FALSE(a.isEnabled());
}

namespace {
class Worker : public QThread {
public:
    std::atomic<int> seen{0};
    bool rethrown = false;
    void run() override {
        for (int i = 0; i < 3; ++i)
            Synchronize([&] {
                EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
                ++seen;
            });
        try {
            Synchronize([] { throw std::runtime_error("x"); });
        } catch (const std::runtime_error&) {
            rethrown = true;
        }
    }
};
} // namespace

TEST(SyncTest, WorkerCallsRunOnTheGuiThreadWhileItWaits) {
    Worker w;
    w.start();
    WaitServingGui(w);
    EXPECT_TRUE(w.isFinished());
    EXPECT_EQ(w.seen, 3);
    EXPECT_TRUE(w.rethrown);
    int here = 0;
    Synchronize([&] { ++here; }); // on the GUI thread: at once
    EXPECT_EQ(here, 1);
}
