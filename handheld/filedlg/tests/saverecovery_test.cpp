// Temporaries of saves cut short by the program's stop, put in place at the next start.
#include "handheld/filedlg/saverecovery.h"
#include "handheld/filemgr/tests/filemgr_fixture.h"

#include "common/trace/sordata.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace {

namespace fs = std::filesystem;

class HandheldSaveRecovery : public FileMgrTest {
protected:
    std::string stopped; // ".tmp-PID" of a program no longer running

    void SetUp() override {
        FileMgrTest::SetUp();
        const pid_t child = fork();
        if (child == 0) _exit(0);
        waitpid(child, nullptr, 0);
        stopped = ".tmp-" + std::to_string(child);
    }
    // A trace of measurement `seed`; `note` tells two saves of it apart.
    std::string Trace(uint64_t seed, const char16_t* note = u"") {
        auto trace = sim::fibre::MakeSorData(sim::fibre::PatchCordScenario().Generate(seed));
        trace->ozmParams->SetWavelengthNameCount(*note ? 1 : 0);
        if (*note) {
            trace->ozmParams->WLNamesW[0] = TwString(note);
            trace->ozmParams->WLNames[0] = trace->ozmParams->WLNamesW[0].ToNarrow();
        }
        const std::string path = temp.Path("scratch.sor");
        EXPECT_EQ(sim::fibre::SaveSorFile(*trace, path.c_str()), 0);
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // `relative` written with `bytes`, last modified `age` seconds ago.
    void PutAged(const std::string& relative, const std::string& bytes, int age) {
        Put(relative, bytes);
        fs::last_write_time(Host(relative), fs::file_time_type::clock::now() - std::chrono::seconds(age));
    }
    std::vector<std::string> Files(const std::string& folder) const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(Host(folder)))
            if (e.is_regular_file()) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Without a note of what their saves decided, times decide nothing: the first temporary of a trace takes
// a free name, another beside it, whichever looks newer. One that holds no trace is set aside.
TEST_F(HandheldSaveRecovery, EachWholeTemporaryOfAStoppedSaveEndsUnderANameTheDialogsShow) {
    const std::string a = Trace(1), a2 = Trace(1, u"\\Hard Disk\\Data\\b.sor"), b = Trace(2);
    const std::string data = "Hard Disk/Data/";
    // Two stopped saves of one trace, the first written dated later.
    PutAged(data + "a.sor" + stopped + "-1", a, 10);
    PutAged(data + "a.sor" + stopped + "-2", a2, 20);
    // An older save of the trace a file holds, dated ahead of it.
    PutAged(data + "c.sor", a2, 30);
    PutAged(data + "c.sor" + stopped + "-3", a, -3600);
    // In a folder of the data folder, among links that are neither followed nor end the folder's walk.
    PutAged(data + "Line/d.sor" + stopped + "-4", b, 10);
    for (int i = 0; i < 20; ++i) fs::create_symlink("../c.sor", Host(data + "Line/link" + std::to_string(i) + ".sor"));
    // Not a trace; a trace another running program is writing; none of the program's.
    PutAged(data + "e.sor" + stopped + "-5", "not a trace", 10);
    PutAged(data + "f.sor.tmp-1-6", b, 10);
    PutAged(data + "g.sor.part", b, 10);

    const hh::TRecoveredSaves done = hh::RecoverStoppedSaves({u"Hard Disk\\Data", u"\\Hard Disk\\Data\\Line\\"});

    EXPECT_EQ(Read(data + "a.sor"), a);
    EXPECT_EQ(Read(data + "a_1.sor"), a2);
    EXPECT_EQ(Read(data + "c.sor"), a2);
    EXPECT_EQ(Read(data + "c_1.sor"), a);
    EXPECT_EQ(Read(data + "Line/d.sor"), b);
    EXPECT_EQ(Files("Hard Disk/Data"), (std::vector<std::string>{"a.sor", "a_1.sor", "c.sor", "c_1.sor",
                                                                 "e.sor" + stopped + "-5.unused", "f.sor.tmp-1-6", "g.sor.part"}));
    ASSERT_EQ(done.restored.size(), 4u);
    EXPECT_TRUE(done.linked.empty());
    // What holds no trace is set aside, so that no later start reads it again.
    ASSERT_EQ(done.setAside.size(), 1u);
    EXPECT_EQ(done.setAside[0].now, QString::fromStdString("\\Hard Disk\\Data\\e.sor" + stopped + "-5.unused"));
    const QString text = hh::RecoveredSavesText(done);
    for (const char* told : {"\\Hard Disk\\Data\\a.sor", "\\Hard Disk\\Data\\a_1.sor (имя a.sor занято)",
                             "\\Hard Disk\\Data\\c_1.sor (имя c.sor занято)", "\\Hard Disk\\Data\\Line\\d.sor"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(told))) << text.toStdString();

    // Nothing left to do: nothing said.
    EXPECT_TRUE(hh::RecoverStoppedSaves({u"Hard Disk\\Data"}).Empty());
    EXPECT_TRUE(hh::RecoveredSavesText({}).isEmpty());
}

} // namespace
