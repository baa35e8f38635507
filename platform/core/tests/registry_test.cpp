/*
 * Checks the registry kept as a text file, share/registry.ini under the data root, and the events
 * that threads wait on. Each registry test works in a fresh temporary folder that
 * LUMETRA_DATA_ROOT points to, so the functions under test find their file by the environment
 * alone. The tests write through the API and read back through it or from the raw file, and some
 * prepare the file by hand to show what the code does with old, oversized or unreadable content.
 * The event tests need no files: they cover both reset modes, waking a thread, and the lifetime of
 * a name.
 */
#include "platform/core/events.h"
#include "platform/core/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* kKey = "HKEY_LOCAL_MACHINE\\Software\\OZM";

// Gives each test an empty data root. The share folder is not made here: the first test leaves
// that to the writer, the others make it when they need to place something in it beforehand.
class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/lumetra_registry_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = dir;
        setenv("LUMETRA_DATA_ROOT", root_.c_str(), 1);
    }
    // The variable is unset last because RegistryFilePath depends on it. unlink removes a file and
    // rmdir a folder, so one of the two clears the path whichever the test left there. rmdir takes
    // only empty folders: a test that adds other files must remove them itself.
    void TearDown() override {
        unlink(plat::RegistryFilePath().c_str());
        rmdir(plat::RegistryFilePath().c_str());
        rmdir((root_ + "/share").c_str());
        rmdir(root_.c_str());
        unsetenv("LUMETRA_DATA_ROOT");
    }
    // The raw bytes, so that line ends and code page 1251 text can be compared exactly. A file
    // that is not there gives an empty text.
    static std::string FileText() {
        std::ifstream in(plat::RegistryFilePath(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string root_;
};

TEST_F(Registry, ValuesAreWrittenAndReadBackInTheDataFolder) {
    EXPECT_EQ(plat::RegistryFilePath(), root_ + "/share/registry.ini");
    std::string v = "untouched";
    EXPECT_EQ(plat::ReadRegistryString(kKey, "ID_DLL", v), plat::RegistryRead::NoKey); // no file yet
    EXPECT_EQ(v, "untouched");
    ASSERT_TRUE(plat::WriteRegistryString(kKey, "ID_DLL", "lnk_serial.dll"));
    ASSERT_TRUE(plat::WriteRegistryString(kKey, "ID_DLL_PARAM0", "COM2:"));
    // The same name under another key is a value of its own. Its text holds an equals sign, so
    // only the first one in the line may split name from value.
    ASSERT_TRUE(plat::WriteRegistryString("HKEY_LOCAL_MACHINE\\Other", "ID_DLL", "x=y"));
    ASSERT_TRUE(plat::WriteRegistryString(kKey, "ID_DLL", "lnk_device.dll"));         // replaced in place
    ASSERT_TRUE(plat::WriteRegistryString(kKey, "Name", "\xCF\xF0\xE8\xE1\xEE\xF0")); // code page 1251 kept
    // The whole file is compared: keys and values stand in the order they were first written,
    // lines end in CR LF, and one blank line parts the keys. The changed ID_DLL keeps its first
    // place.
    EXPECT_EQ(FileText(),
              "[HKEY_LOCAL_MACHINE\\Software\\OZM]\r\nID_DLL=lnk_device.dll\r\nID_DLL_PARAM0=COM2:\r\n"
              "Name=\xCF\xF0\xE8\xE1\xEE\xF0\r\n\r\n[HKEY_LOCAL_MACHINE\\Other]\r\nID_DLL=x=y\r\n");

    // Key paths and names compare without regard to case.
    ASSERT_EQ(plat::ReadRegistryString("hkey_local_machine\\software\\ozm", "id_dll", v),
              plat::RegistryRead::Ok);
    EXPECT_EQ(v, "lnk_device.dll");
    ASSERT_EQ(plat::ReadRegistryString("HKEY_LOCAL_MACHINE\\Other", "ID_DLL", v), plat::RegistryRead::Ok);
    EXPECT_EQ(v, "x=y");
    // NoValue means that the key is there without this name; NoKey means that the key itself is
    // absent.
    EXPECT_EQ(plat::ReadRegistryString(kKey, "AllowRemoteConnect", v), plat::RegistryRead::NoValue);
    EXPECT_EQ(plat::ReadRegistryString("HKEY_LOCAL_MACHINE\\None", "ID_DLL", v), plat::RegistryRead::NoKey);

    ASSERT_TRUE(plat::DeleteRegistryValue(kKey, "ID_DLL_PARAM0"));
    EXPECT_EQ(plat::ReadRegistryString(kKey, "ID_DLL_PARAM0", v), plat::RegistryRead::NoValue);
    EXPECT_EQ(plat::ReadRegistryString(kKey, "Name", v), plat::RegistryRead::Ok);
}

TEST_F(Registry, AFileThatCannotBeReadIsNeitherReadNorReplaced) {
    ASSERT_EQ(mkdir((root_ + "/share").c_str(), 0700), 0);
    // Reading a folder as a file fails for every user, root included, which taking away file
    // permissions would not ensure.
    ASSERT_EQ(mkdir(plat::RegistryFilePath().c_str(), 0700), 0); // a folder where the file should be
    std::string v;
    EXPECT_EQ(plat::ReadRegistryString(kKey, "ID_DLL", v), plat::RegistryRead::Unreadable);
    EXPECT_FALSE(plat::WriteRegistryString(kKey, "ID_DLL", "x"));
    struct stat st {};
    ASSERT_EQ(stat(plat::RegistryFilePath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// A file of hundreds of megabytes (here one long line of nothing, as a file made at its full size
// holds) is not read at all: a program reading its settings at start would be held for minutes.
TEST_F(Registry, AFileFarLargerThanAnyRegistryIsNeitherReadNorReplaced) {
    ASSERT_EQ(mkdir((root_ + "/share").c_str(), 0700), 0);
    { std::ofstream(plat::RegistryFilePath()) << "[HKEY_LOCAL_MACHINE\\Software\\OZM]\r\nID_DLL=lnk_serial.dll\r\n"; }
    // truncate lengthens the file to 314,572,800 bytes of which the added ones read as zeros. The
    // valid line at the start stays, so a reader that did go through the file would find ID_DLL.
    ASSERT_EQ(truncate(plat::RegistryFilePath().c_str(), 300 << 20), 0);
    std::string v = "untouched";
    EXPECT_EQ(plat::ReadRegistryString(kKey, "ID_DLL", v), plat::RegistryRead::Unreadable);
    EXPECT_EQ(v, "untouched");
    EXPECT_FALSE(plat::WriteRegistryString(kKey, "ID_DLL", "x"));
    struct stat st {};
    ASSERT_EQ(stat(plat::RegistryFilePath().c_str(), &st), 0);
    // A rewritten file would hold only a few lines, so the unchanged size shows that it was not
    // replaced.
    EXPECT_EQ(st.st_size, 300 << 20);
}

// A link put under the file's working name from outside is not written through: the value is written
// all the same and the file the link leads to keeps its bytes.
TEST_F(Registry, NeverWrittenThroughALinkUnderItsWorkingName) {
    ASSERT_EQ(mkdir((root_ + "/share").c_str(), 0700), 0);
    // The name must be built just as the writer builds it, with the process id at the end; if the
    // two differ, the writer never meets the link and the test proves nothing.
    const std::string outside = root_ + "/outside.txt", working = plat::RegistryFilePath() + ".tmp" + std::to_string(getpid());
    std::ofstream(outside) << "the host's own file";
    ASSERT_EQ(symlink(outside.c_str(), working.c_str()), 0);
    ASSERT_TRUE(plat::WriteRegistryString(kKey, "ID_DLL", "lnk_device.dll"));
    std::ifstream in(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the host's own file");
    std::string v;
    EXPECT_EQ(plat::ReadRegistryString(kKey, "ID_DLL", v), plat::RegistryRead::Ok);
    EXPECT_EQ(v, "lnk_device.dll");
    // unlink removes a link itself and not its target. Both names have to go, or the folders would
    // not be empty for TearDown.
    unlink(working.c_str());
    unlink(outside.c_str());
}

TEST_F(Registry, TypedValuesEmptyKeysSubkeysAndKeyDeletion) {
    // A file as written before typed values existed reads as it did.
    ASSERT_EQ(mkdir((root_ + "/share").c_str(), 0700), 0);
    {
        std::ofstream out(plat::RegistryFilePath(), std::ios::binary);
        // "dword:xyz" has the prefix of a typed value but no number after it, so it has to read as
        // a plain string, prefix included.
        out << "[HKEY_LOCAL_MACHINE\\Software\\OZM]\r\nID_DLL=lnk_device.dll\r\nOdd=dword:xyz\r\n";
    }
    std::string v;
    ASSERT_EQ(plat::ReadRegistryString(kKey, "ID_DLL", v), plat::RegistryRead::Ok);
    EXPECT_EQ(v, "lnk_device.dll");
    ASSERT_EQ(plat::ReadRegistryString(kKey, "Odd", v), plat::RegistryRead::Ok);
    EXPECT_EQ(v, "dword:xyz");

    // The bytes start at 0 and pass 255, where the cast wraps them: index 37 gives 259, stored as
    // 3. Zero and high bytes thus both make the round trip.
    std::vector<uint8_t> tzi(44);
    for (size_t i = 0; i < tzi.size(); ++i)
        tzi[i] = static_cast<uint8_t>(i * 7);
    // The top bit is set, so a conversion limited to signed 32-bit numbers would not bring this
    // value back.
    ASSERT_TRUE(plat::WriteRegistryDword(kKey, "Count", 0xDEADBEEF));
    ASSERT_TRUE(plat::WriteRegistryBinary(kKey, "TZI", tzi));
    ASSERT_TRUE(plat::WriteRegistryString(kKey, "Looks", "hex:01")); // a string that looks typed
    ASSERT_TRUE(plat::WriteRegistryString(kKey, "Plain", "dword"));
    plat::RegistryValue value;
    ASSERT_EQ(plat::ReadRegistryValue(kKey, "count", value), plat::RegistryRead::Ok);
    EXPECT_EQ(value.type, plat::RegistryType::Dword);
    EXPECT_EQ(value.dword, 0xDEADBEEFu);
    ASSERT_EQ(plat::ReadRegistryValue(kKey, "TZI", value), plat::RegistryRead::Ok);
    EXPECT_EQ(value.type, plat::RegistryType::Binary);
    EXPECT_EQ(value.data, tzi);
    ASSERT_EQ(plat::ReadRegistryString(kKey, "Looks", v), plat::RegistryRead::Ok);
    EXPECT_EQ(v, "hex:01");
    EXPECT_EQ(plat::ReadRegistryString(kKey, "Count", v), plat::RegistryRead::NoValue); // not a string
    EXPECT_NE(FileText().find("ID_DLL=lnk_device.dll\r\n"), std::string::npos); // string lines keep their form
    EXPECT_NE(FileText().find("Plain=dword\r\n"), std::string::npos);

    std::vector<plat::RegistryValue> values;
    ASSERT_EQ(plat::ListRegistryValues(kKey, values), plat::RegistryRead::Ok);
    std::vector<std::string> names;
    for (const auto& e : values)
        names.push_back(e.name);
    // Values of every type are listed together, in the order they were first written and not by
    // name.
    EXPECT_EQ(names, (std::vector<std::string>{"ID_DLL", "Odd", "Count", "TZI", "Looks", "Plain"}));

    // Empty keys, subkeys (also those only a deeper key implies), deletion with everything below.
    ASSERT_TRUE(plat::CreateRegistryKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\Apps"));
    ASSERT_TRUE(plat::CreateRegistryKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\Apps")); // once
    ASSERT_TRUE(plat::WriteRegistryString("HKEY_LOCAL_MACHINE\\SOFTWARE\\Apps\\One", "x", "1"));
    ASSERT_TRUE(plat::CreateRegistryKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\Apps\\Two\\Deep"));
    // OneMore begins with the name of its neighbour One. Deleting One below must leave it, which a
    // bare comparison of the text's start would not.
    ASSERT_TRUE(plat::WriteRegistryString("HKEY_LOCAL_MACHINE\\SOFTWARE\\Apps\\OneMore", "y", "2"));
    EXPECT_EQ(plat::RegistryKeyExists("HKEY_LOCAL_MACHINE\\Software\\Apps\\Two"), plat::RegistryRead::Ok);
    // A key matches by whole path parts: "Ap" is only the beginning of "Apps" and so is no key.
    EXPECT_EQ(plat::RegistryKeyExists("HKEY_LOCAL_MACHINE\\Software\\Ap"), plat::RegistryRead::NoKey);
    std::vector<std::string> subkeys;
    ASSERT_EQ(plat::ListRegistrySubkeys("HKEY_LOCAL_MACHINE\\Software", subkeys), plat::RegistryRead::Ok);
    // Only the next level is listed, and each name once, although several deeper keys lie under
    // Apps. SOFTWARE and Software are the same key.
    EXPECT_EQ(subkeys, (std::vector<std::string>{"OZM", "Apps"}));
    subkeys.clear();
    ASSERT_EQ(plat::ListRegistrySubkeys("HKEY_LOCAL_MACHINE\\Software\\Apps", subkeys), plat::RegistryRead::Ok);
    EXPECT_EQ(subkeys, (std::vector<std::string>{"One", "Two", "OneMore"}));

    EXPECT_EQ(plat::DeleteRegistryKey("HKEY_LOCAL_MACHINE\\Software\\Apps\\One"), plat::RegistryRead::Ok);
    EXPECT_EQ(plat::DeleteRegistryKey("HKEY_LOCAL_MACHINE\\Software\\Apps\\Two"), plat::RegistryRead::Ok);
    // The first deletion took Two together with Deep, so nothing is left that would imply the key.
    EXPECT_EQ(plat::DeleteRegistryKey("HKEY_LOCAL_MACHINE\\Software\\Apps\\Two"), plat::RegistryRead::NoKey);
    subkeys.clear();
    ASSERT_EQ(plat::ListRegistrySubkeys("HKEY_LOCAL_MACHINE\\Software\\Apps", subkeys), plat::RegistryRead::Ok);
    EXPECT_EQ(subkeys, (std::vector<std::string>{"OneMore"}));
    ASSERT_EQ(plat::ReadRegistryValue(kKey, "TZI", value), plat::RegistryRead::Ok); // others untouched
    EXPECT_EQ(value.data, tzi);
}

TEST(Events, AutoAndManualReset) {
    // The first argument chooses manual reset, the second the state at the start. A wait of 0 only
    // asks for the state, and on an auto-reset event a successful one also clears it.
    auto autoReset = plat::CreateEvent(false, true);
    EXPECT_TRUE(autoReset->Wait(0));
    EXPECT_FALSE(autoReset->Wait(0)); // taken by the first wait
    auto manual = plat::CreateEvent(true, false);
    EXPECT_FALSE(manual->Wait(1));
    manual->Set();
    EXPECT_TRUE(manual->Wait(0));
    EXPECT_TRUE(manual->Wait(0)); // stays set
    manual->Reset();
    EXPECT_FALSE(manual->Wait(0));

    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        manual->Wait();
        woke = true;
    });
    // It does not matter whether the thread is already waiting: a manual-reset event stays set, so
    // a later wait returns at once. The join comes before the check and before the locals that the
    // thread uses by reference go away.
    manual->Set();
    waiter.join();
    EXPECT_TRUE(woke);
}

TEST(Events, NamedEventsExistWhileHeld) {
    EXPECT_EQ(plat::OpenNamedEvent("lumetraTestEvent"), nullptr);
    auto a = plat::CreateNamedEvent("lumetraTestEvent", true, false);
    auto b = plat::CreateNamedEvent("lumetraTestEvent", false, true); // opens the same one
    EXPECT_EQ(a, b);
    // The name existed already, so the arguments of the second call, auto reset and set at the
    // start, had no effect.
    EXPECT_FALSE(b->Wait(0));
    // The pointer opened here lasts for this statement only; the state remains because a and b
    // still hold the event.
    plat::OpenNamedEvent("lumetraTestEvent")->Set();
    EXPECT_TRUE(a->Wait(0));
    // Both holders must let go before the name is free, as a and b share one event.
    a.reset();
    b.reset();
    EXPECT_EQ(plat::OpenNamedEvent("lumetraTestEvent"), nullptr);
}

} // namespace
