// The whole chain on the simulated instrument: the program started on a copy of build/sim-handheld, the
// engine, the board link and module loaded from its lib/, F12 measuring both wavelengths of the board
// profile "620" (in this process on virtual time, or served by a boardsim process in real time), the
// traces analysed, stamped, autosaved and linked; and the recovery after the board fell silent.
#include "handheld/app/tests/app_fixture.h"
#include "handheld/meas/tests/boardsim_process.h"

#include "common/trace/sordata.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/view/tracelist.h"
#include "handheld/view/view.h"
#include "platform/core/clock.h"
#include "platform/core/cp1251.h"
#include "platform/core/version_resource.h"
#include "platform/device/device.h"
#include "sim/board/driver.h"
#include "sim/board/profiles.h"

#include <QApplication>
#include <QTest>

#include <chrono>
#include <cmath>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Position along the trace in km and loss in dB, converted from the units stored in the file.
struct KeyEvent {
    double km, loss;
};

// Each test works on its own copy of the instrument's folders. The order is fixed: a board is
// provided first, in this process or through the socket variable, then Start brings the program up
// on it, and Measure runs F12 to its end.
class HandheldSimChain : public KitTest {
protected:
    fs::path dir, root, data;
    std::unique_ptr<CLumetraApp> app;
    CMainFrame* frame = nullptr;

    void SetUp() override {
        KitTest::SetUp();
        hh::InstallHandheldStrings();
        // The run's notices (saved, not saved) and error boxes close at once.
        scripted.otherDialogs = [this](QDialog& d) {
            if (dynamic_cast<CNoticeDlg*>(&d) || dynamic_cast<CMessageDlg*>(&d)) return int(IDOK);
            // Any other dialog is counted as unexpected and cancelled, so it can't hold up the run
            // waiting for a user.
            ++scripted.unexpected;
            return int(IDCANCEL);
        };
        // The skip leaves SetUp before dir is set, which is why TearDown checks that dir isn't
        // empty before it removes anything.
        if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
        std::string tmpl = (fs::temp_directory_path() / "handheld_sim_XXXXXX").string();
        // mkdtemp writes the final name over the X characters, so it needs the string's own
        // writable buffer.
        dir = ::mkdtemp(tmpl.data());
        root = dir / "root";
        // A run writes traces below this root, so it gets a copy and the laid-out tree stays as it
        // was.
        fs::copy(SIM_HANDHELD_ROOT, root, fs::copy_options::recursive);
        data = root / "device" / "Hard Disk" / "Data";
        setenv("LUMETRA_ROOT", root.c_str(), 1);
        setenv("LUMETRA_DATA_ROOT", root.c_str(), 1);
        setenv("LUMETRA_DEVICE_ROOT", (root / "device").c_str(), 1);
        // Without the socket variable the board in this process is used. The boardsim test sets it
        // after SetUp and before Start.
        unsetenv(plat::kOtdSocketVariable);
        g_makeMeasModule = [](const CString& folder) { return new CMeasModule(folder); };
        g_makeMeasSession = [] { return new CMeasSession; };
    }
    void TearDown() override {
        // The program is destroyed first, while its folders and the variables that lead to them
        // still exist.
        app.reset();
        plat::SetFixedNow(std::nullopt);
        unsetenv(plat::kOtdSocketVariable);
        unsetenv("LUMETRA_ROOT");
        unsetenv("LUMETRA_DATA_ROOT");
        unsetenv("LUMETRA_DEVICE_ROOT");
        // With an error code a failed removal doesn't throw out of TearDown.
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
        KitTest::TearDown();
    }
    // The program started: the instrument answers, its identity notice is closed.
    void Start() {
        // Registered before InitInstance because the identity notice opens during the start. It
        // answers one dialog; later ones go to the handler from SetUp.
        OnNextDialog([](QDialog&) { return IDOK; });
        app = std::make_unique<CLumetraApp>();
        ASSERT_TRUE(app->InitInstance({"Lumetra"}));
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        frame = app->MainFrame();
        ASSERT_TRUE(frame->m_bEngineReady) << "the simulated instrument did not start";
    }
    // F12, and the measurement to its end.
    void Measure() {
        QApplication::setActiveWindow(frame);
        frame->m_pView->setFocus();
        QTest::keyClick(frame, Qt::Key_F12);
        ASSERT_NE(g_pMeasSession, nullptr);
        // F12 only starts the measurement thread. Waiting here lets the tests read messages, list
        // and files of a completed run.
        g_pMeasSession->WaitForThread();
    }
    std::vector<int> Messages() const {
        std::vector<int> m;
        for (const auto& x : frame->m_pView->m_messages) m.push_back(x.message);
        return m;
    }
    // Event times are first brought to the trace's own time and then to km, and losses are stored
    // in thousandths of a dB, so 300 becomes 0.30. A trace without an event block gives an empty
    // list.
    static std::vector<KeyEvent> Events(const TSorData& t) {
        std::vector<KeyEvent> v;
        for (int i = 0; t.keyEvents && i < t.keyEvents->events.count; ++i) {
            const TSorBlockKeyEvents1E* e = t.keyEvents->GetEvent(i);
            v.push_back({t.LocationKm(t.EventTimeToTraceTime(e->EPT)), e->EL * 0.001});
        }
        return v;
    }
    static std::string Narrow(const TwString& s) {
        return plat::Utf16ToUtf8(std::u16string(s.text, static_cast<size_t>(s.length)));
    }
    // Both wavelengths saved, naming each other, stamped, with the fibre's events.
    void CheckSavedPair() {
        const fs::path first = data / "meas_01.sor", second = data / "meas_02.sor";
        ASSERT_TRUE(fs::exists(first));
        ASSERT_TRUE(fs::exists(second));
        // Each file is paired with the name it must hold for its partner, written as a device path
        // and not as the path on this machine.
        const std::pair<fs::path, const char*> files[] = {{first, "\\Hard Disk\\Data\\meas_02.sor"},
                                                          {second, "\\Hard Disk\\Data\\meas_01.sor"}};
        const double lossThreshold[] = {0.05, 0.06};
        int k = 0;
        for (const auto& [path, other] : files) {
            SCOPED_TRACE(path.string());
            TSorData t;
            ASSERT_EQ(t.LoadFromFile(path.c_str()), 0);
            ASSERT_EQ(t.ozmParams->TNWL, 1);
            EXPECT_EQ(Narrow(t.ozmParams->WLNamesW[0]), other);
            EXPECT_EQ(t.ozmParams->KQFL, 7);
            EXPECT_STREQ(t.supParams->MFID.text, "QB-620");
            EXPECT_STREQ(t.supParams->OTDR.text, "HH-0620");
            // The program's version, tagged by the analysis that ran on it.
            EXPECT_EQ(std::string(t.supParams->SR.text), plat::GetVersionStrings(nullptr).fileVersion + " VA=140128");
            // Adding 0.5 rounds to the nearest step, so a product slightly under 60 for 0.06 dB
            // still becomes 60 when the cast cuts off the fraction.
            EXPECT_EQ(t.fxdParams->LT, static_cast<uint16_t>(lossThreshold[k++] * 1000 + 0.5));
            EXPECT_EQ(t.fxdParams->RT, 65000);
            EXPECT_EQ(t.fxdParams->ET, 5000);
            const std::vector<KeyEvent> ev = Events(t);
            ASSERT_GE(ev.size(), 4u);
            // Collected for the failure messages, so that a missed position shows all events
            // found.
            std::string list;
            for (const KeyEvent& e : ev) list += std::to_string(e.km) + " km " + std::to_string(e.loss) + " dB; ";
            // Starts from the first event, so the list must not be empty; the size check above
            // ensures that.
            auto nearest = [&](double km) {
                KeyEvent best = ev.front();
                for (const KeyEvent& e : ev)
                    if (std::fabs(e.km - km) < std::fabs(best.km - km)) best = e;
                return best;
            };
            EXPECT_NEAR(nearest(0.0).km, 0.0, 0.025) << list;
            EXPECT_NEAR(nearest(1.0).km, 1.0, 0.025) << list;
            EXPECT_NEAR(nearest(4.0).km, 4.0, 0.025) << list;
            EXPECT_NEAR(nearest(4.0).loss, 0.30, 0.05) << list;
            // The tolerance for the fibre end is one pulse length, taken from the file itself. The
            // pulse width is in nanoseconds and the light time in tenths of one, hence the factor
            // 10.
            const double pulseKm =
                TSorBlockFixedParameters::LightTimeToKmAt(t.fxdParams->GroupIndexOrVacuum(), t.fxdParams->PWU[0] * 10.0);
            EXPECT_NEAR(ev.back().km, 10.0, pulseKm) << list;
        }
    }
};

TEST_F(HandheldSimChain, F12MeasuresBothWavelengthsOnTheSimulatedBoard) {
    plat::SetFixedNow(1'700'000'000'000);
    const sim::board::SimProfile profile = sim::board::SimProfileByName("620");
    // The board and its instrument have to be in place before Start, which requires the engine to
    // be ready.
    sim::board::SimBoardDriverScope board(profile.instrument.board);
    const auto instrument = sim::board::InstallInstrument(board.Sim(), profile.instrument);
    Start();
    Measure();
    EXPECT_EQ(Messages().back(), WM_MEAS_FINISHED);
    CTraceList& list = *app->Document()->m_pTraceList;
    ASSERT_EQ(list.GetCount(), 2);
    CheckSavedPair();
    // The screen after the run: both traces named in their colours.
    frame->repaint();
    // Only the writing of the picture is checked, not what it shows.
    const QImage shot = frame->grab().toImage();
    EXPECT_TRUE(shot.save(HANDHELD_MEAS_OUTPUT_DIR "/sim_chain_640x480.png"));
}

// The clock isn't fixed here, since the other process serves the board in real time. The socket is
// handed over only once that process is ready.
TEST_F(HandheldSimChain, F12MeasuresOnABoardsimProcess) {
    BoardsimProcess boardsim(dir);
    ASSERT_TRUE(boardsim.Ready());
    setenv(plat::kOtdSocketVariable, boardsim.Socket().c_str(), 1);
    Start();
    Measure();
    EXPECT_EQ(Messages().back(), WM_MEAS_FINISHED);
    CheckSavedPair();
}

using HandheldSimRecovery = HandheldSimChain;

TEST_F(HandheldSimRecovery, TheNextF12MeasuresTheSlotTheSilentBoardFailed) {
    plat::SetFixedNow(1'700'000'000'000);
    const sim::board::SimProfile profile = sim::board::SimProfileByName("620");
    sim::board::SimBoardDriverScope board(profile.instrument.board);
    const auto instrument = sim::board::InstallInstrument(board.Sim(), profile.instrument);
    Start();
    // At the end of the first wavelength (its analysis) the board stops ending its cycles.
    bool silenced = false;
    // The handler acts on the first update with hint 10 only, when the first wavelength is already
    // measured, so the fault hits the second one.
    QObject::connect(app->Document(), &CLumetraDoc::Updated, [&](int hint) {
        if (hint != 10 || silenced) return;
        silenced = true;
        sim::board::AcquisitionFaults faults;
        // Far more cycles than the run asks for, so the board stays silent until the faults are
        // cleared below.
        faults.missingCycleEnd = 1000000;
        instrument.acquisition->SetFaults(faults);
    });
    Measure();
    ASSERT_TRUE(silenced);
    const auto& m = frame->m_pView->m_messages;
    ASSERT_EQ(m.back().message, WM_MEAS_ERROR);
    EXPECT_EQ(m.back().wParam, 0);
    EXPECT_EQ(m.back().lParam, 833);
    CTraceList& list = *app->Document()->m_pTraceList;
    // The failed slot may or may not have left a trace, so the count is remembered and not
    // assumed. New traces go to the head, which makes the last item the first wavelength's.
    const int kept = list.GetCount();
    ASSERT_GE(kept, 1);
    const int group = list.GetItem(kept - 1)->m_nGroup;
    CMeasSession* session = g_pMeasSession;
    const uint32_t run = g_nMeasRunCounter;

    instrument.acquisition->SetFaults({});
    // Cleared so that the last message checked below can't be the error of the first run.
    frame->m_pView->m_messages.clear();
    Measure();
    // The same session and an unchanged run number show that F12 resumed the failed run at its
    // second slot and didn't begin a new one. That is also why the new trace must join the first
    // one's group.
    EXPECT_EQ(g_pMeasSession, session);
    EXPECT_EQ(g_nMeasRunCounter, run);
    EXPECT_EQ(Messages().back(), WM_MEAS_FINISHED);
    ASSERT_EQ(list.GetCount(), kept + 1);
    const TSorData& slot1 = *list.GetItem(0)->m_pSorData;
    EXPECT_EQ(slot1.genParams->NW, 1550);
    EXPECT_EQ(list.GetItem(0)->m_nGroup, group);
    EXPECT_TRUE(fs::exists(data / "meas_02.sor"));
}

} // namespace
