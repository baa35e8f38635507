/*
 * Runs a small child program through the process layer, under a device root of its own. The child
 * writes its arguments to a file, which shows exactly what reached it.
 */
#include "platform/ce/process.h"
#include "platform/ce/tests/device_fixture.h"
#include "platform/core/cp1251.h"

#include <filesystem>

namespace fs = std::filesystem;
using namespace plat::ce;

namespace {

class DeviceProcess : public DeviceRootTest {
protected:
    void SetUp() override {
        DeviceRootTest::SetUp();
        fs::create_directories(Host("Hard Disk/Software/ControlPanel"));
        // The copy has no ".exe", so starting "kbdpanel.exe" goes through the fallback to the
        // shorter name.
        fs::copy_file(CE_TEST_CHILD, Host("Hard Disk/Software/ControlPanel/kbdpanel"));
    }
};

TEST_F(DeviceProcess, ArgumentsReachTheProgramAsTheyAre) {
    const std::string out = Path("args.txt");
    int pid = 0;
    // Characters a shell would act on are passed through untouched.
    ASSERT_EQ(StartProcess(u"\\Hard Disk\\Software\\ControlPanel\\kbdpanel.exe",
                           {plat::Utf8ToUtf16(out), u"a b", u"$(touch x); `y`", u"Ключ"}, &pid),
              ERROR_SUCCESS);
    // The child returns 7 only after it has written and closed its file, so waiting first makes
    // the read below complete.
    EXPECT_EQ(WaitProcess(pid), 7);
    EXPECT_EQ(Read(out), "a b\n$(touch x); `y`\nКлюч\n");
    EXPECT_FALSE(fs::exists(Path("x")));
}

TEST_F(DeviceProcess, MissingOrEscapingProgramsDoNotStart) {
    EXPECT_EQ(StartProcess(u"\\Hard Disk\\Software\\ControlPanel\\penpanel.exe", {}), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(StartProcess(u"\\..\\bin\\sh", {}), ERROR_BAD_PATHNAME);
    // The link lies inside the root but leads to a real, runnable program outside it, so the
    // refusal comes from where it leads and not from a missing file.
    fs::create_symlink(CE_TEST_CHILD, Host("Hard Disk/Software/outside"));
    EXPECT_EQ(StartProcess(u"\\Hard Disk\\Software\\outside", {}), ERROR_BAD_PATHNAME);
}

TEST_F(DeviceProcess, ADetachedStartIsReapedInTheBackground) {
    // Its output goes nowhere that the test folder's removal could race with.
    ASSERT_EQ(StartHostProcess(CE_TEST_CHILD, {"/dev/null", "x"}), ERROR_SUCCESS);
}

} // namespace
