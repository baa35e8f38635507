// The run control: autosave numbering, the settings files, the links between the traces of a run, the
// finished message and the start rules.
#include "handheld/meas/tests/meas_fixture.h"

#include "common/ini/ini.h"
#include "platform/core/cp1251.h"

namespace meastest {
namespace {

using MeasSessionTest = MeasTest;

// The number is one above the highest already in the folder, and just two digits are read after
// the prefix: meas_120.sor counts as 12, so beside meas_07.sor the next name is meas_13, not
// meas_08 or meas_121. A file with another extension or prefix doesn't count. With autosave off
// the answer is 00, whatever the folder holds.
TEST_F(MeasSessionTest, AutosaveNamesTakeTheNextFreeNumber) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        bool autosave;
        const char16_t* expected;
    } cases[] = {
        {"empty folder", {}, true, u"meas_01"},
        {"after one", {"meas_01.sor"}, true, u"meas_02"},
        {"two digits read", {"meas_07.sor", "meas_120.sor"}, true, u"meas_13"},
        {"other names", {"measurement.sor", "meas_05.txt", "other_09.sor"}, true, u"meas_01"},
        {"autosave off", {"meas_04.sor"}, false, u"meas_00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is emptied for each case, or the files of the case before would raise the
        // number.
        fs::remove_all(data);
        fs::create_directories(data);
        for (const std::string& f : c.files) Touch(data / f);
        session->m_abAutosave[1] = c.autosave;
        EXPECT_EQ(session->NextFileNumber(1), c.expected);
        // The full name gets the folder in front only when autosave is on. It carries no .sor in
        // either case.
        EXPECT_EQ(session->MakeAutosaveName(1), (c.autosave ? CString(u"\\Hard Disk\\Data\\") : CString()) + c.expected);
    }
}

TEST_F(MeasSessionTest, PastNinetyNineATakenNameIsNeverReused) {
    // Single digits are padded to the two that the numbering reads: meas_01 to meas_99, then the
    // three-digit meas_100.
    for (int n = 1; n <= 100; ++n) Touch(data / ("meas_" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".sor"));
    session->m_abAutosave[0] = 1;
    // meas_100 reads as 10, so 99 is the highest; meas_100 is there, so the next free one.
    EXPECT_EQ(session->NextFileNumber(0), u"meas_101");
    // A missing folder starts at 01.
    session->m_astrAutosavePath[0] = u"\\Hard Disk\\Nowhere\\";
    EXPECT_EQ(session->NextFileNumber(0), u"meas_01");
}

// Loading takes over the flags that have a key, while saving replaces the whole file, so a foreign
// section doesn't survive it. Compare the user settings, where saving keeps foreign keys.
TEST_F(MeasSessionTest, TheTemporaryFlagsFileIsWrittenWholeAndReadBack) {
    fs::create_directories(device / "Windows");
    const fs::path temp = device / "Windows" / "temp.ini";
    {
        TwIni ini(plat::Utf8ToUtf16(temp.string()).c_str());
        ini.WriteInteger(u"other", u"kept", 5);
        ini.WriteInteger(u"tempautosavesect", u"autosave1", 1);
        ASSERT_EQ(ini.Save(), 0);
    }
    // Set before loading to show that the load leaves slot 3 alone: the 1 in the result for slot 1
    // comes from the file, the 1 for slot 3 from here.
    session->m_abAutosave[3] = 1;
    session->LoadTempIni();
    EXPECT_EQ(session->m_abAutosave, (std::array<uint8_t, 4>{0, 1, 0, 1})); // slot 3 has no key
    session->m_abAutosave = {0, 0, 0, 0};
    session->SaveTempIni();
    TwIni back(plat::Utf8ToUtf16(temp.string()).c_str());
    ASSERT_EQ(back.Load(), 0);
    EXPECT_EQ(back.FindSection(u"other"), nullptr);
    // The default of -1 tells a key that was written as 0 from one that is missing.
    for (const char16_t* key : {u"autosave", u"autosave1", u"autosave2"})
        EXPECT_EQ(back.ReadInteger(u"tempautosavesect", key, -1), 0);
    for (const char16_t* key : {u"hires", u"hires1", u"hires2"}) EXPECT_EQ(back.ReadInteger(u"temphiressect", key, -1), 0);
}

// Slot 0 uses the plain key name and the other slots append their index, as in autosaveprefix2.
// The session shares this file with other settings, so saving has to change its own keys and leave
// the rest, here zoomcoef, in place.
TEST_F(MeasSessionTest, UserSettingsKeepTheDocumentsKeys) {
    Settings(u"[common]\nmeasmode=1\nautosavepath1=\\Hard Disk\\Own\\\nautosaveprefix1=line\nzoomcoef=150\n");
    ASSERT_TRUE(session->LoadSettings(CString()));
    EXPECT_EQ(session->m_nMeasMode, 1);
    EXPECT_EQ(session->m_astrAutosavePath[1], u"\\Hard Disk\\Own\\");
    EXPECT_EQ(session->m_astrAutosavePrefix[1], u"line");
    EXPECT_EQ(session->m_astrAutosavePath[0], u"\\Hard Disk\\Data\\"); // the data folder, no key
    session->m_astrAutosavePrefix[2] = u"west";
    session->m_bLive = 1;
    ASSERT_TRUE(session->SaveSettings(CString()));
    TwIni ini(plat::Utf8ToUtf16((program / "etc_gui" / "ref_user_tavek.ini").string()).c_str());
    ASSERT_EQ(ini.Load(), 0);
    EXPECT_EQ(ini.ReadInteger(u"common", u"zoomcoef", 0), 150);
    EXPECT_EQ(CString(ini.ReadString(u"common", u"autosaveprefix2", u"")), u"west");
    EXPECT_EQ(ini.ReadInteger(u"common", u"livemode", 0), 1);

    // A file that is not there: false, nothing written, the members as they were.
    fs::remove(program / "etc_gui" / "ref_user_tavek.ini");
    EXPECT_FALSE(session->LoadSettings(CString()));
    EXPECT_EQ(session->m_astrAutosavePrefix[2], u"west");
    EXPECT_FALSE(session->SaveSettings(CString()));
    EXPECT_FALSE(fs::exists(program / "etc_gui" / "ref_user_tavek.ini"));
}

// No thread runs here, yet Stop still sends the finished message, with the session itself in
// wParam, and the session stays idle.
TEST_F(MeasSessionTest, StopWhileIdleFinishesTheLastRunAgain) {
    session->Stop();
    ASSERT_EQ(Messages(), std::vector<int>{WM_MEAS_FINISHED});
    EXPECT_EQ(view->m_messages[0].wParam, reinterpret_cast<intptr_t>(session.get()));
    EXPECT_TRUE(session->IsIdle());
}

// The items of a run at the head of the list (meas_01 first), with autosave paths and the run's group.
class MeasSessionLinks : public MeasTest {
protected:
    // One digit is built from the character '1', so i must stay within 0 to 8; File(2) is
    // meas_03.sor.
    static CString File(int i) { return u"\\Hard Disk\\Data\\meas_0" + CString(1, char16_t(u'1' + i)) + u".sor"; }
    void Items(int n) {
        // Each item goes in at position 0, so counting down leaves item 0 at the head and makes
        // list position equal to slot number. The tests below rely on that.
        for (int i = n - 1; i >= 0; --i) {
            auto* item = new CTraceItem(TwString(File(i).c_str()));
            item->m_pSorData->Assign(sim::fibre::MakeSorData(sim::fibre::PatchCordScenario().Generate(1)).get());
            // The same group formula that the measurement thread gives the traces of a run, so
            // OnFinished meets the items as members of the current run.
            item->m_nGroup = static_cast<int>(5000 + g_nMeasRunCounter);
            list.Insert(item, 0);
        }
    }
    std::vector<std::string> Names(int at) {
        std::vector<std::string> v;
        for (const TwString& n : list.GetItem(at)->m_pSorData->ozmParams->WLNamesW)
            v.push_back(plat::Utf16ToUtf8(std::u16string(n.text, static_cast<size_t>(n.length))));
        return v;
    }
};

TEST_F(MeasSessionLinks, AutosavedTracesOfARunNameEachOther) {
    // Three slots measured, autosave on two: each autosaved trace names the other's file, the third none.
    Items(3);
    session->m_abAutosave = {1, 0, 1, 0};
    session->m_anMeasured = {1, 1, 1, 0};
    // An entry holds the file written for that slot and is empty where nothing was autosaved.
    session->m_astrRunFile = {File(0), CString(), File(2), CString()};
    session->m_nMeasuredCount = 3;
    session->OnFinished();
    EXPECT_EQ(Names(0), std::vector<std::string>{"\\Hard Disk\\Data\\meas_03.sor"}); // meas_01, slot 0
    EXPECT_TRUE(Names(1).empty());                                                   // slot 1, no autosave
    EXPECT_EQ(Names(2), std::vector<std::string>{"\\Hard Disk\\Data\\meas_01.sor"}); // meas_03, slot 2
    // Written again, with their links.
    for (const char* name : {"meas_01.sor", "meas_03.sor"}) {
        TSorData saved;
        ASSERT_EQ(saved.LoadFromFile((data / name).c_str()), 0) << name;
        EXPECT_EQ(saved.ozmParams->TNWL, 1) << name;
    }
    // The middle item has a path too, but its slot saved nothing, so finishing the run must not
    // create its file.
    EXPECT_FALSE(fs::exists(data / "meas_02.sor"));
}

// Links need at least two files written by the run and no stop by the user. The count of measured
// slots doesn't decide: the first case counts 2 and gets no links, the resumed run counts 1 and
// gets them, because both of its slots have a file.
TEST_F(MeasSessionLinks, LinksFollowTheRunsFilesNotPlacesInTheList) {
    struct Case {
        const char* name;
        std::array<uint8_t, 4> autosave;
        std::array<int32_t, 4> measured;
        std::array<bool, 4> saved; // the slot's autosave was written
        int measuredCount;
        bool userStopped;
        std::vector<int> tnwl; // per list position
    } cases[] = {
        {"one autosave slot", {1, 0, 0, 0}, {1, 1, 0, 0}, {true, false, false, false}, 2, false, {0, 0}},
        {"stopped by the user", {1, 1, 0, 0}, {1, 1, 0, 0}, {true, true, false, false}, 2, true, {0, 0}},
        {"one save failed", {1, 1, 0, 0}, {1, 1, 0, 0}, {true, false, false, false}, 2, false, {0, 0}},
        // Resumed after an error in slot 1: only slot 1 counted in this start, both files belong to the run.
        {"resumed run", {1, 1, 0, 0}, {1, 1, 0, 0}, {true, true, false, false}, 1, false, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The run counter doesn't change between the cases, so items left over would carry the
        // same group as the new ones.
        list.m_pItems.clear();
        fs::remove_all(data);
        fs::create_directories(data);
        Items(2);
        session->m_abAutosave = c.autosave;
        session->m_anMeasured = c.measured;
        for (size_t s = 0; s < 4; ++s) session->m_astrRunFile[s] = c.saved[s] ? File(static_cast<int>(s)) : CString();
        session->m_nMeasuredCount = c.measuredCount;
        session->m_bUserStopped = c.userStopped;
        session->OnFinished();
        for (int p = 0; p < 2; ++p) EXPECT_EQ(list.GetItem(p)->m_pSorData->ozmParams->TNWL, c.tnwl[static_cast<size_t>(p)]) << p;
        // The traces are written again only when they received links. Without links the folder
        // stays as empty as it was made above.
        EXPECT_EQ(fs::is_empty(data), c.tnwl[0] == 0);
    }
}

TEST_F(MeasSessionTest, TwoQuickStartsMakeOneThread) {
    engine.lasers = "/1310";
    EngineTrace(0, 1310, 1);
    engine.stepResults = {0};
    session->Start();
    session->Start();
    EXPECT_TRUE(session->IsRunning());
    // The thread adds the trace and sends the messages, so both are read only after it has ended.
    session->WaitForThread();
    int started = 0;
    for (int m : Messages()) started += m == WM_MEAS_STARTED;
    EXPECT_EQ(started, 1);
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_FALSE(session->IsRunning());
}

} // namespace
} // namespace meastest
