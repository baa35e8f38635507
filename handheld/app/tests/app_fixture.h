#pragma once
// What the program's tests run under: a private data root (registry file), device root and program root,
// the kit's test services, and a scripted engine binding in place of the engine.
#include "handheld/app/app.h"
#include "handheld/app/mainframe.h"
#include "handheld/doc/doc.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/kit/strings.h"
#include "handheld/kit/tests/kit_fixture.h"
#include "handheld/meas/measmodule.h"
#include "handheld/view/tracelist.h"
#include "platform/ce/device.h"
#include "platform/core/cp1251.h"
#include "platform/core/registry.h"
#include "sim/fibre/sor/fibresor.h"

#include <QCoreApplication>

#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace apptest {

namespace fs = std::filesystem;

inline std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The engine as a test scripts it.
struct TEngineScript {
    int result109 = 1;
    int result101 = 1;
    bool throwOnInit = false;
    std::string identity = "a+b+c+d";
    std::string lasers = "/1310/1550";
    std::vector<std::string> calls;
    int sessionsAlive = 0;

    // The measurement (called from the measurement thread).
    std::array<std::string, 4> measureFlags{"1", "1", "1", "1"}; // parameter 15 per wavelength
    int selected = 0;                    // parameter 1 as set through service 705
    int initialIndex = 0;                // parameter 20's result
    int result723 = 1;                   // the stored step sequence
    std::deque<int> prepareResults;      // MeasPrepare's answers in turn, then 0
    std::deque<int> stepResults;         // MeasStep's answers in turn (0 delivers the slot's trace), then 10001
    int stopResult = 0;
    bool stopDelivers = true;            // MeasStop hands over the slot's trace
    std::array<TSorData*, 4> traces{};   // the trace each wavelength delivers
    std::function<void(int step)> onStep; // before each MeasStep, counted from 1
    std::vector<std::string> measCalls;  // the measurement's engine calls, in order
    int steps = 0;
    void Record(const std::string& call) {
        static std::mutex lock;
        std::lock_guard<std::mutex> g(lock);
        measCalls.push_back(call);
    }
};

class ScriptedEngine : public CMeasModule {
public:
    ScriptedEngine(const CString& folder, TEngineScript& s) : CMeasModule(folder), s_(s) {}
    int Load(const CString& name, TDistanceUnit*) override {
        s_.calls.push_back("Load " + std::string(name.begin(), name.end()));
        return 1;
    }
    int InitOTDR(int kind, const char* text, int speed) override {
        s_.calls.push_back("InitOTDR " + std::to_string(kind) + " " + text + " " + std::to_string(speed));
        s_.Record("InitOTDR " + std::to_string(kind));
        if (s_.throwOnInit) throw std::runtime_error("link lost");
        return kind == 109 ? s_.result109 : s_.result101;
    }
    int ServiceFunction(int code, int* in, void** out) override {
        if (code == 715) *out = s_.identity.data();
        if (code == 702 && in && *in == 1) *out = s_.lasers.data();
        if (code == 702 && in && *in == 15) *out = s_.measureFlags[static_cast<size_t>(s_.selected & 3)].data();
        if (code == 702 && in && *in == 20) return s_.initialIndex;
        if (code == 705 && in && *in == 1) {
            int32_t v = 0;
            std::memcpy(&v, out, sizeof v);
            s_.selected = v;
            s_.Record("select " + std::to_string(v));
        }
        if (code == 716) s_.Record("apply");
        if (code == 722) s_.Record("window");
        if (code == 723) {
            s_.Record("sequence");
            return s_.result723;
        }
        return 0;
    }
    int MeasPrepare(int mode) override {
        s_.Record("prepare " + std::to_string(mode));
        if (s_.prepareResults.empty()) return 0;
        const int r = s_.prepareResults.front();
        s_.prepareResults.pop_front();
        return r;
    }
    int MeasStep(TSorData** out) override {
        ++s_.steps;
        if (s_.onStep) s_.onStep(s_.steps);
        s_.Record("step");
        if (s_.stepResults.empty()) return 10001;
        const int r = s_.stepResults.front();
        s_.stepResults.pop_front();
        if (r == 0) *out = s_.traces[static_cast<size_t>(s_.selected & 3)];
        return r;
    }
    int MeasStop(TSorData** out, int abort) override {
        s_.Record("stop " + std::to_string(abort));
        if (s_.stopDelivers && s_.traces[static_cast<size_t>(s_.selected & 3)]) *out = s_.traces[static_cast<size_t>(s_.selected & 3)];
        return s_.stopResult;
    }
    bool CanMeasure() const override { return true; }

private:
    TEngineScript& s_;
};

class CountedSession : public CMeasSession {
public:
    explicit CountedSession(int& alive) : alive_(alive) { ++alive_; }
    ~CountedSession() override { --alive_; }
    // Measures nothing: the tests of the frame and the bars only see the command taken.
    void Start() override {}

private:
    int& alive_;
};

class AppTest : public KitTest {
protected:
    fs::path dir;
    fs::path device, program;
    TEngineScript engine;

    void SetUp() override {
        KitTest::SetUp();
        hh::InstallHandheldStrings();
        std::string tmpl = (fs::temp_directory_path() / "handheld_app_XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        device = dir / "device";
        program = dir / "program";
        fs::create_directories(device);
        fs::create_directories(program / "etc_gui");
        fs::create_directories(program / "etc");
        setenv("LUMETRA_DATA_ROOT", dir.c_str(), 1);
        setenv("LUMETRA_DEVICE_ROOT", device.c_str(), 1);
        setenv("LUMETRA_ROOT", program.c_str(), 1);
        g_makeMeasModule = [this](const CString& folder) { return new ScriptedEngine(folder, engine); };
        g_makeMeasSession = [this] { return new CountedSession(engine.sessionsAlive); };
        g_bKeyControlMode = 0;
        g_bMarkerBarShown = 0;
    }
    void TearDown() override {
        g_makeMeasModule = [](const CString& folder) { return new CMeasModule(folder); };
        g_makeMeasSession = [] { return new CMeasSession; };
        plat::ce::SetTestHooks({});
        unsetenv("LUMETRA_DATA_ROOT");
        unsetenv("LUMETRA_DEVICE_ROOT");
        unsetenv("LUMETRA_ROOT");
        std::error_code ec;
        fs::remove_all(dir, ec);
        KitTest::TearDown();
    }
    void Registry(const char* name, const std::string& value) {
        ASSERT_TRUE(plat::WriteRegistryString(kOzmRegistryKey, name, value));
    }
    void Settings(const std::u16string& text) {
        std::ofstream out(program / "etc_gui" / "ref_user_tavek.ini", std::ios::binary);
        for (char16_t c : text) out.put(static_cast<char>(c & 0xFF)).put(static_cast<char>(c >> 8));
    }
    // Notices and message boxes no handler waits for (a run's saved notices among them) are closed at
    // once; their texts are kept in order.
    std::vector<QString> notices;
    void AnswerNotices() {
        scripted.otherDialogs = [this](QDialog& d) {
            if (auto* n = dynamic_cast<CNoticeDlg*>(&d)) {
                notices.push_back(n->m_strText);
                return IDOK;
            }
            if (auto* m = dynamic_cast<CMessageDlg*>(&d)) {
                notices.push_back(m->m_strText);
                return IDOK;
            }
            ++scripted.unexpected;
            return IDCANCEL;
        };
    }
    // Lets posted messages (the device start-up among them) run.
    static void Pump() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
};

// The program itself under test, closed before the roots go.
class ProgramTest : public AppTest {
protected:
    std::unique_ptr<CLumetraApp> app;

    void TearDown() override {
        app.reset();
        AppTest::TearDown();
    }
    // The program started on `args`, its posted messages run; false where it did not start (the fixture
    // says how hard that fails).
    [[nodiscard]] bool LaunchProgram(const QStringList& args) {
        app = std::make_unique<CLumetraApp>();
        const bool started = app->InitInstance(args);
        Pump();
        return started;
    }
    // The program started without an instrument (its notice answered), or on a file as its command line.
    [[nodiscard]] bool StartProgram(const QString& file = QString()) {
        QStringList args{"Lumetra"};
        if (file.isEmpty())
            scripted.messageAnswers.push_back(IDOK);
        else
            args << file;
        return LaunchProgram(args);
    }
    // A file opened as the open command opens it: added to the traces already open, the views told.
    void OpenFile(const fs::path& path) {
        g_pDoc->m_bAddMode = g_pDoc->m_pTraceList->GetCount() > 0;
        ASSERT_TRUE(g_pDoc->OnOpenDocument(plat::Utf8ToUtf16(path.string())));
        g_pDoc->UpdateAllViews(0);
        Pump();
    }
    // `sor` saved to the data folder as `name` and opened as the open command opens it.
    void OpenTrace(TSorData& sor, const std::string& name) {
        const std::string path = (dir / name).string();
        ASSERT_EQ(sim::fibre::SaveSorFile(sor, path.c_str()), 0);
        OpenFile(path);
    }
};

// The program on a screen as wide as the test's parameter.
class ScreenProgramTest : public ProgramTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        hh::SetScreenSize(GetParam(), 480);
    }
};

} // namespace apptest
