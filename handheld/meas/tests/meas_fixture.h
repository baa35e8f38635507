#pragma once
// A measurement run without the rest of the program: the scripted engine of the program's tests as the
// binding, a recording view, a trace list, threshold sets and the document's flags handed to a session.
#include "handheld/app/tests/app_fixture.h"

#include "analysis/thresholds/thresholds.h"
#include "platform/core/cp1251.h"
#include "common/trace/sordata.h"
#include "handheld/meas/measmodule.h"
#include "handheld/view/tracelist.h"
#include "handheld/view/view.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <memory>

namespace meastest {

namespace fs = std::filesystem;

class MeasTest : public apptest::AppTest {
protected:
    std::unique_ptr<CLumetraView> view;
    CTraceList list;
    std::array<TTH, 4> thresholds;
    uint8_t applyAuto = 1;
    uint8_t listChanged = 0;
    std::unique_ptr<CMeasSession> session;
    std::array<std::unique_ptr<TSorData>, 4> engineTraces;
    fs::path data; // "\Hard Disk\Data" on the host

    void SetUp() override {
        AppTest::SetUp();
        AnswerNotices();
        data = device / "Hard Disk" / "Data";
        fs::create_directories(data);
        g_pMeasModule = new apptest::ScriptedEngine(plat::Utf8ToUtf16(program.string() + "/"), engine);
        view = std::make_unique<CLumetraView>();
        view->m_pTraceList = &list;
        for (size_t s = 0; s < 4; ++s) {
            thresholds[s].THLoss = 0.05 * static_cast<double>(s + 1);
            thresholds[s].THRef = -60.0;
            thresholds[s].THEnd = 3.0;
            thresholds[s].dBkm = 0.25;
        }
        session = MakeSession();
    }
    void TearDown() override {
        session.reset();
        delete g_pMeasModule;
        g_pMeasModule = nullptr;
        view.reset();
        AppTest::TearDown();
    }
    std::unique_ptr<CMeasSession> MakeSession() {
        auto s = std::make_unique<CMeasSession>();
        TMeasRunContext c;
        c.traceList = &list;
        c.view = view.get();
        c.thresholds = [this](int slot) { return &thresholds[static_cast<size_t>(slot)]; };
        c.applyAnalysis = &applyAuto;
        c.listChanged = &listChanged;
        c.deviceType = u"Рефлектометр";
        c.serialNumber = u"SN-77";
        c.linkKind = 109;
        c.linkText = "lnk_device.dll";
        c.linkSpeed = 230400;
        s->Bind(c, u"Hard Disk\\Data");
        return s;
    }
    // The engine's trace of a wavelength: a generated fibre, its nominal wavelength set.
    void EngineTrace(int slot, int nm, uint64_t seed) {
        auto& t = engineTraces[static_cast<size_t>(slot)];
        t = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(seed));
        t->genParams->NW = static_cast<uint16_t>(nm);
        t->supParams->MFID = "OZM-5100";
        t->supParams->OMID = "SM/1310/1550";
        t->supParams->OMSN = "SIM-0001";
        engine.traces[static_cast<size_t>(slot)] = t.get();
    }
    // Runs to the end of the thread.
    void Run() {
        session->Start();
        session->WaitForThread();
    }
    std::vector<int> Messages() const {
        std::vector<int> m;
        for (const auto& x : view->m_messages) m.push_back(x.message);
        return m;
    }
    static void Touch(const fs::path& p) { std::ofstream(p) << "x"; }
};

} // namespace meastest
