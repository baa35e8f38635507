/*
 * Exercises the program object at start-up: how registry values become configuration members, how
 * the data folder gets made or ends the program, when idle callbacks run, and what the user is
 * told once the engine answers or fails to. The cases build on the fixture's private roots, so a
 * registry value has to be written before the configuration is read. They go from a bare program
 * object, through a full start in this process with a real engine module, to the built program run
 * as a child process and judged by its error output, its folders and its log.
 */
#include "handheld/app/tests/app_fixture.h"

#include "common/base/logfile.h"
#include "engine/otdr/tests/engine_root.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/util/globals.h"
#include "platform/ce/alerts.h"

#include <QProcess>
#include <QThread>

#include <atomic>
#include <thread>

namespace apptest {
namespace {

TEST_F(AppTest, RegistryValuesAsTheInstrumentReadsThem) {
    struct Case {
        // An empty list leaves the value absent, which is not the same as an empty string: without
        // ID_DLL_PARAM0 the port stays empty, while an empty ID_DLL_PARAM0 gives "COM1:". For
        // ID_DLL, 63 characters are kept and 64 fall back to the default name.
        std::vector<std::pair<const char*, std::string>> values;
        CString CLumetraApp::*member;
        CString expected;
    } cases[] = {
        {{{"FlashFolder", "\\Storage Card"}}, &CLumetraApp::m_strDataFolder, u"\\Storage Card\\Data"},
        {{{"FlashFolder", ""}}, &CLumetraApp::m_strDataFolder, u"Hard Disk\\Data"},
        {{}, &CLumetraApp::m_strLinkPort, u""},
        {{{"ID_DLL_PARAM0", ""}}, &CLumetraApp::m_strLinkPort, u"COM1:"},
        {{{"ID_DLL_PARAM0", "COM2:@INVERTED"}}, &CLumetraApp::m_strLinkPort, u"COM2:@INVERTED"},
        {{}, &CLumetraApp::m_strLinkSpeed, u""},
        {{{"ID_DLL_PARAM", ""}}, &CLumetraApp::m_strLinkSpeed, u"115200"},
        {{{"ID_DLL", ""}}, &CLumetraApp::m_strLinkDll, u"lnk_device.dll"},
        {{{"ID_DLL", std::string(64, 'x')}}, &CLumetraApp::m_strLinkDll, u"lnk_device.dll"},
        {{{"ID_DLL", std::string(63, 'x')}}, &CLumetraApp::m_strLinkDll, CString(63, u'x')},
        {{{"Serial Number", ""}}, &CLumetraApp::m_strSerialNumber, u""},
        {{{"RemovableFolder", ""}}, &CLumetraApp::m_strRemovableFolder, u"Removable Disk"},
        {{{"Device Type", "\xCF\xD0\xC8\xC1\xCE\xD0"}}, &CLumetraApp::m_strDeviceType, u"ПРИБОР"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Values written for the previous case would otherwise still be there and hide an absent
        // one.
        fs::remove(dir / "share" / "registry.ini");
        for (const auto& [name, value] : c.values) Registry(name, value);
        CLumetraApp app;
        // The preset text shows that an empty "Serial Number" overwrites the member instead of
        // leaving it alone; the other cases start with it cleared.
        app.m_strSerialNumber = u"stale";
        if (c.member != &CLumetraApp::m_strSerialNumber) app.m_strSerialNumber.clear();
        app.ReadConfiguration();
        EXPECT_EQ(app.*c.member, c.expected) << "case " << n;
        ++n;
    }
    // The card's data folder was made on the way.
    EXPECT_TRUE(fs::is_directory(device / "Storage Card" / "Data"));
}

TEST_F(AppTest, DataFolderChainIsMadeAndAFailureEndsTheProgram) {
    {
        // With no FlashFolder in the registry the data folder falls back to "Hard Disk\Data".
        CLumetraApp app;
        app.ReadConfiguration();
        EXPECT_TRUE(fs::is_directory(device / "Hard Disk" / "Data"));
        EXPECT_TRUE(fs::exists(device / "lumetra.log"));
    }
    // Two levels, so that the refusal comes partway down the chain: "Card" can be made, then
    // "Deep" gets EACCES.
    Registry("FlashFolder", "\\Card\\Deep");
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            plat::ce::TestHooks hooks;
            hooks.failWith = [](const char* op, const std::string& path) {
                return std::string(op) == "mkdir" && path.find("Deep") != std::string::npos ? EACCES : 0;
            };
            plat::ce::SetTestHooks(hooks);
            // The death test's own run of this test made a folder of its own; the fatal report is the
            // last thing it does.
            static fs::path made;
            made = dir;
            plat::ce::SetAlertHook(+[](int, const char16_t*, const char16_t*) {
                // The hook is a plain function pointer and cannot capture, hence the static path.
                // The child exits without reaching TearDown, so its folder has to go here; the
                // error code keeps a failed removal from throwing.
                std::error_code ec;
                fs::remove_all(made, ec);
            });
            CLumetraApp app;
            app.ReadConfiguration();
        },
        ::testing::ExitedWithCode(1), "::CreateDirectory\\(currPath, NULL\\)");
}

TEST_F(AppTest, IdleCallbackOneShotRepeatingAndFromAWorker) {
    CLumetraApp app;
    // Static because the callback is a captureless function pointer; they outlive a run of the
    // test, so the count is reset before use.
    static std::atomic<int> calls{0};
    static QThread* ranOn = nullptr;
    auto callback = +[](void* arg) {
        ++calls;
        ranOn = QThread::currentThread();
        *static_cast<int*>(arg) += 1;
    };
    int argument = 0;
    calls = 0;
    std::thread worker([&] { app.SetIdleCallback(callback, &argument, true); });
    // Joined before the pump, so the callback is already set when the main thread processes its
    // messages; the checks then expect one run, on this thread and not on the worker.
    worker.join();
    Pump();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ranOn, QThread::currentThread());
    app.OnIdle(0);
    app.OnIdle(0);
    EXPECT_EQ(calls, 1); // one-shot: gone after its run

    app.SetIdleCallback(callback, &argument, false);
    Pump();
    // The pump may already have run the repeating callback, so the count is taken here and only
    // the three explicit idle calls are measured against it.
    const int before = calls;
    app.OnIdle(0);
    app.OnIdle(0);
    app.OnIdle(0);
    EXPECT_EQ(calls, before + 3);
    EXPECT_EQ(argument, calls.load());
    app.ClearIdleCallback();
    Pump();
    app.OnIdle(0);
    EXPECT_EQ(calls, before + 3);
}

// The start-up on the engine built by this project, on a program root whose instrument is the engine's
// test board behind its test link.
TEST_F(AppTest, StartsTheRealEngineOnTheTestInstrument) {
    ResetFixture();
    EngineRoot root;
    EngineFixture()->unitText = root.ReadEtc("unit.ini");
    root.WriteEtc("otdr_lumetra.ini", "[hardware]\nport_type=COM\nport_name=COM1\nport_speed=9600\n\n"
                                      "[port]\nCOM=fake_link.so\n\n[modules]\nauto=fake_auto.so\n\n");
    root.WriteEtc("ThresH.ini", "[SM1310]\nTHLoss=0.3\n");
    root.AddModule("ozm_otdr.so", ENGINE_LIB_DIR);
    fs::create_directories(root.root + "etc_gui");
    // The length is given because the text is UTF-16 with zero bytes inside, where a plain literal
    // would end at the first one: 9 characters of 2 bytes make 18.
    WriteFile(root.root + "etc_gui/ref_user_tavek.ini", std::string("[\0c\0o\0m\0m\0o\0n\0]\0\n\0", 18));
    // Replaces the program root and the scripted engine that SetUp installed; TearDown undoes
    // both.
    setenv("LUMETRA_ROOT", root.root.c_str(), 1);
    g_makeMeasModule = [](const CString& folder) { return new CMeasModule(folder); };
    Registry("ID_DLL", "fake_link.so");

    QString notice;
    OnNextDialog([&](QDialog& d) {
        if (auto* n = dynamic_cast<CNoticeDlg*>(&d)) notice = n->m_strTitle + "|" + n->m_strText;
        return IDOK;
    });
    {
        CLumetraApp app;
        ASSERT_TRUE(app.InitInstance({"Lumetra"}));
        // The device start-up runs from a posted message, so the notice and the ready flag are
        // checked after the pump.
        Pump();
        EXPECT_TRUE(app.MainFrame()->m_bEngineReady);
        EXPECT_EQ(notice.toStdString(), "Инициализация|OTDR-620 SM/1310/1550 # SIM-0001 успешно проинициализирован!");
        ASSERT_NE(g_pDoc->m_autoData[0].thresholds, nullptr); // the engine's laser list: SM1310, SM1550
        // The 0.3 comes from the SM1310 section of the ThresH.ini written above.
        EXPECT_DOUBLE_EQ(g_pDoc->m_autoData[0].thresholds->THLoss, 0.3);
        EXPECT_NE(g_pDoc->m_autoData[1].thresholds, nullptr);
        EXPECT_EQ(g_pDoc->m_autoData[2].thresholds, nullptr);
        // The log is still open in this process, and lines left in its buffer would be missing
        // from the file read next.
        std::fflush(g_pLogFile->file);
        const std::string log = Slurp(device / "lumetra.log");
        EXPECT_NE(log.find("module loaded: ozm_otdr.dll"), std::string::npos) << log;
        EXPECT_NE(log.find("DEV_FOUND OTDR-620+0042+SM/1310/1550+SIM-0001"), std::string::npos) << log;
    }
}

// The program itself, started as a user starts it, on an empty device root and with no instrument.
TEST_F(AppTest, TheProgramOnAnEmptyDeviceRootReportsNoInstrument) {
    QProcess lumetra;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LUMETRA_DEVICE_ROOT", QString::fromStdString(device.string()));
    env.insert("LUMETRA_DATA_ROOT", QString::fromStdString(dir.string()));
    // The child would otherwise inherit the program root that SetUp set for this process.
    env.remove("LUMETRA_ROOT");
    env.remove("LUMETRA_OTD1_SOCKET");
    lumetra.setProcessEnvironment(env);
    lumetra.start(LUMETRA_PATH, {"--screen", "800x480"});
    ASSERT_TRUE(lumetra.waitForStarted(10000));
    QByteArray err;
    // Waits at most about 300 times 100 ms, or 30 seconds, and gathers the output, since the
    // message may arrive in pieces.
    for (int i = 0; i < 300 && !err.contains("Невозможно инициализировать прибор!"); ++i) {
        lumetra.waitForReadyRead(100);
        err += lumetra.readAllStandardError();
    }
    lumetra.kill();
    lumetra.waitForFinished(10000);
    EXPECT_TRUE(err.contains("Невозможно инициализировать прибор!")) << err.toStdString();
    EXPECT_TRUE(fs::is_directory(device / "Hard Disk" / "Data"));
    const std::string log = Slurp(device / "lumetra.log");
    EXPECT_NE(log.find("error loading module:"), std::string::npos) << log;
}

} // namespace
} // namespace apptest
