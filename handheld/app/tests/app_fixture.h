#pragma once
// What the program's tests run under: a private data root (registry file), device root and program root,
// the kit's test services, and a scripted engine binding in place of the engine.
#include "handheld/app/app.h"
#include "handheld/app/mainframe.h"
#include "handheld/doc/doc.h"
#include "handheld/kit/strings.h"
#include "handheld/kit/tests/kit_fixture.h"
#include "handheld/meas/measmodule.h"
#include "platform/ce/device.h"
#include "platform/core/registry.h"

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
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
        if (s_.throwOnInit) throw std::runtime_error("link lost");
        return kind == 109 ? s_.result109 : s_.result101;
    }
    int ServiceFunction(int code, int* in, void** out) override {
        if (code == 715) *out = s_.identity.data();
        if (code == 702 && in && *in == 1) *out = s_.lasers.data();
        return 0;
    }

private:
    TEngineScript& s_;
};

class CountedSession : public CMeasSession {
public:
    explicit CountedSession(int& alive) : alive_(alive) { ++alive_; }
    ~CountedSession() override { --alive_; }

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
    // Lets posted messages (the device start-up among them) run.
    static void Pump() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
};

} // namespace apptest
