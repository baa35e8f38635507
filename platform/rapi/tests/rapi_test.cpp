// The remote API against the simulated handheld: on a test thread (knobs, a board behind rapihost) and
// as the built handheldsim child.
#include "common/base/tests/temp_dir.h"
#include "platform/core/events.h"
#include "platform/core/registry.h"
#include "platform/core/tests/fixed_clock.h"
#include "platform/rapi/protocol.h"
#include "platform/rapi/rapi.h"
#include "sim/handheld/handheld_server.h"
#include "sim/handheld/testing/child.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Lowest byte first, whatever the host's order: Le32(0x20000) gives 00 00 02 00. The tests build
// frame headers, registry DWORDs and the arguments of invoked functions with it, and compare
// replies against it.
Bytes Le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// Both ends of the remote API meet at one socket path inside a temporary folder. The PC side is
// the process-wide rapi client; the handheld is either server_ in this process, started by Serve,
// or a child process a test starts on the same path. The order in a test is Put, then Serve or the
// child, then Connect, then the calls. The in-process server lets a test register libraries,
// change knobs and look at recorded processes directly.
class Rapi : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so no test runs with paths built on
        // an empty folder name.
        ASSERT_FALSE(folder_.path.empty());
        socket_ = folder_.Path("run/rapi.sock");
        setenv("LUMETRA_ROOT", LUMETRA_BUILD_DIR, 1);
        setenv("LUMETRA_DATA_ROOT", folder_.path.c_str(), 1);
        setenv(rapi::wire::kSocketVariable, socket_.c_str(), 1);
        unsetenv("LUMETRA_DEVICE_ROOT");
        // Put opens files with ofstream, which creates no folders, so the one most tests write
        // into must be there first.
        fs::create_directories(Device("Hard Disk"));
    }
    // The client is ended before the server and while init_ still exists. Its result is not
    // checked, because a test may have ended the session already and a second uninit returns
    // kFail.
    void TearDown() override {
        rapi::CeRapiUninit();
        server_.Stop();
        // The environment belongs to the whole process, so what is left set here would reach the
        // next test.
        unsetenv("LUMETRA_ROOT");
        unsetenv("LUMETRA_DATA_ROOT");
        unsetenv(rapi::wire::kSocketVariable);
    }
    // The handheld's root is the folder "device" under the data root: "/Hard Disk/x" on the
    // handheld is device/Hard Disk/x here.
    std::string Device(const std::string& rel) const { return folder_.Path("device/" + rel); }
    // The stream is a temporary, so the file is flushed and closed when the statement ends, before
    // the handheld can be asked for it. The parent folder must exist; a file that cannot be opened
    // is not reported here and shows only in the later expectations.
    void Put(const std::string& rel, const std::string& bytes) const {
        std::ofstream(Device(rel), std::ios::binary) << bytes;
    }
    // The knobs are set between Listen and Start, so they already hold for the first connection
    // served. A failed ASSERT leaves only this helper, not the test that called it; such a test
    // stops at its own check of Connect.
    void Serve(const sim::handheld::Knobs& knobs = {}) {
        std::string error;
        ASSERT_TRUE(server_.Listen(socket_, error)) << error;
        server_.SetKnobs(knobs);
        server_.Start();
    }
    // Starts the remote API and waits (a bounded while) for the handheld's answer.
    bool Connect(int waitMs = 5000) {
        // A fresh structure each time, so a result or event from an earlier attempt cannot be
        // taken for this one. It is a member and not a local because the attempt outlives this
        // call when the wait runs out: it stays pending until CeRapiUninit.
        init_ = rapi::RapiInit();
        EXPECT_EQ(rapi::CeRapiInitEx(&init_), rapi::kOk);
        // The order matters: hrRapiInit holds the outcome only once the event has been set, so it
        // is read after a successful wait.
        return init_.heRapiInit->Wait(waitMs) && init_.hrRapiInit == rapi::kOk;
    }
    // Names come back in the order the handheld gives them, with "/" added to folders (attribute
    // bit 0x10). A search that fails gives an empty list, the same as one without matches, so
    // tests that care about the reason call CeFindFirstFile themselves.
    std::vector<std::u16string> Find(const std::u16string& search) {
        std::vector<std::u16string> names;
        rapi::CeFindData d;
        rapi::Handle h = rapi::CeFindFirstFile(search.c_str(), &d);
        if (h == rapi::kInvalidHandle)
            return names;
        // The first call has already filled d with the first entry, so it is recorded before the
        // next one is asked for.
        do
            names.push_back(std::u16string(d.cFileName) + ((d.dwFileAttributes & 0x10) ? u"/" : u""));
        while (rapi::CeFindNextFile(h, &d));
        // Tells the normal end of the list from a search that broke off halfway. It is read before
        // the close, which is a call of its own and could change the last error.
        EXPECT_EQ(rapi::CeGetLastError(), rapi::ERROR_NO_MORE_FILES);
        EXPECT_TRUE(rapi::CeFindClose(h));
        return names;
    }

    // Declared first and so destroyed last: the folder with the socket and the device files
    // outlasts the server that uses them.
    TempFolder folder_;
    std::string socket_;
    sim::handheld::HandheldServer server_;
    rapi::RapiInit init_;
};

TEST_F(Rapi, NoHandheldNoAnswerAndCallsBeforeTheAnswer) {
    // Nothing serves the socket: the event is never set, and calls fail as not connected.
    EXPECT_FALSE(Connect(300));
    // kInvalidFileSize is also the failure value for attributes, so the reason has to be fetched
    // separately.
    EXPECT_EQ(rapi::CeGetFileAttributes(u"/Hard Disk"), rapi::kInvalidFileSize);
    EXPECT_EQ(rapi::CeRapiGetError(), rapi::kNotInitialized);
    // Running out of patience in Connect does not end the attempt. The client still counts as
    // initialized and refuses a second init until CeRapiUninit, which in turn succeeds once per
    // init.
    rapi::RapiInit twice;
    EXPECT_EQ(rapi::CeRapiInitEx(&twice), rapi::kAlreadyInitialized);
    EXPECT_EQ(rapi::CeRapiUninit(), rapi::kOk);
    EXPECT_EQ(rapi::CeRapiUninit(), rapi::kFail);

    // A handheld that never answers the hello.
    sim::handheld::Knobs silent;
    // Unlike the case above, the socket now accepts the connection and only the answer is missing,
    // so the client is waiting at a later stage.
    silent.silentHello = true;
    Serve(silent);
    EXPECT_FALSE(Connect(300));
    EXPECT_EQ(rapi::CeRapiUninit(), rapi::kOk); // also ends the wait for the answer
}

TEST_F(Rapi, FilesFoldersAndFind) {
    Put("Hard Disk/b.sor", "BBB");
    Put("Hard Disk/a.txt", "A");
    fs::create_directories(Device("Hard Disk/Data"));
    Serve();
    ASSERT_TRUE(Connect());

    // The files were made as b, then a; the listing is expected by name, with the folder marked by
    // its slash.
    EXPECT_EQ(Find(u"/Hard Disk/*"), (std::vector<std::u16string>{u"a.txt", u"b.sor", u"Data/"}));
    // Both kinds of slash are accepted, and the pattern ignores case: *.SOR finds b.sor.
    EXPECT_EQ(Find(u"\\Hard Disk\\*.SOR"), std::vector<std::u16string>{u"b.sor"});
    rapi::CeFindData d;
    // An existing folder without a match and a missing folder fail alike by handle and differ only
    // in the last error. CeRapiGetError stays 0, since it speaks of the connection and not of the
    // handheld's answer.
    EXPECT_EQ(rapi::CeFindFirstFile(u"/Hard Disk/*.xyz", &d), rapi::kInvalidHandle);
    EXPECT_EQ(rapi::CeGetLastError(), rapi::ERROR_NO_MORE_FILES);
    EXPECT_EQ(rapi::CeRapiGetError(), 0);
    EXPECT_EQ(rapi::CeFindFirstFile(u"/Missing/*", &d), rapi::kInvalidHandle);
    EXPECT_EQ(rapi::CeGetLastError(), rapi::ERROR_PATH_NOT_FOUND);
    // The first ".." cancels "Hard Disk" and the second would climb above the root, so the path is
    // refused as a whole instead of being cut back to the root.
    EXPECT_EQ(rapi::CeFindFirstFile(u"/Hard Disk/../../*", &d), rapi::kInvalidHandle); // never outside the root
    EXPECT_EQ(rapi::CeGetLastError(), 161u);

    // Write, read back, positions, sizes.
    rapi::Handle f = rapi::CeCreateFile(u"/Hard Disk/Data/new.bin", rapi::GENERIC_WRITE, 0, nullptr,
                                        rapi::CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, rapi::kInvalidHandle);
    uint32_t n = 0;
    EXPECT_TRUE(rapi::CeWriteFile(f, "0123456789", 10, &n, nullptr));
    EXPECT_EQ(n, 10u);
    EXPECT_TRUE(rapi::CeCloseHandle(f));
    // The handle was given up by the first close, so the same value is now unknown and is reported
    // as such.
    EXPECT_FALSE(rapi::CeCloseHandle(f));
    EXPECT_EQ(rapi::CeGetLastError(), rapi::ERROR_INVALID_HANDLE);
    f = rapi::CeCreateFile(u"/Hard Disk/Data/new.bin", rapi::GENERIC_READ, 0, nullptr, rapi::OPEN_EXISTING, 0,
                           nullptr);
    ASSERT_NE(f, rapi::kInvalidHandle);
    // Ten bytes less four from the end is position 6. The read then asks for 16 bytes and gets the
    // four that are left, "6789".
    EXPECT_EQ(rapi::CeSetFilePointer(f, -4, nullptr, rapi::FILE_END), 6u);
    char buf[16] = {};
    EXPECT_TRUE(rapi::CeReadFile(f, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "6789");
    EXPECT_TRUE(rapi::CeReadFile(f, buf, sizeof buf, &n, nullptr)); // the end: success with nothing read
    // The count was 4 after the previous read, so 0 shows that the call wrote it. Callers
    // recognise the end of a file by this count, not by a failure.
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(rapi::CeGetFileSize(f, nullptr), 10u);
    // The position is 10 after the reads, so moving back 20 would land at -10. That is refused,
    // and the failure value is again kInvalidFileSize.
    EXPECT_EQ(rapi::CeSetFilePointer(f, -20, nullptr, rapi::FILE_CURRENT), rapi::kInvalidFileSize);
    EXPECT_NE(rapi::CeGetLastError(), 0u);
    EXPECT_TRUE(rapi::CeCloseHandle(f));
    EXPECT_EQ(rapi::CeCreateFile(u"/Hard Disk/none", rapi::GENERIC_READ, 0, nullptr, rapi::OPEN_EXISTING, 0,
                                 nullptr),
              rapi::kInvalidHandle);
    EXPECT_EQ(rapi::CeGetLastError(), rapi::ERROR_FILE_NOT_FOUND);
    // The file exists, so the failure can come only from the disposition 0, which is none of the
    // known ones.
    EXPECT_EQ(rapi::CeCreateFile(u"/Hard Disk/a.txt", rapi::GENERIC_READ, 0, nullptr, 0, 0, nullptr),
              rapi::kInvalidHandle);
    EXPECT_EQ(rapi::CeGetLastError(), rapi::ERROR_INVALID_PARAMETER);

    // Folders, moves, copies, deletes, attributes.
    EXPECT_TRUE(rapi::CeCreateDirectory(u"/Hard Disk/New", nullptr));
    EXPECT_FALSE(rapi::CeCreateDirectory(u"/Hard Disk/New", nullptr));
    EXPECT_TRUE(rapi::CeMoveFile(u"/Hard Disk/a.txt", u"/Hard Disk/New/a.txt"));
    // The last argument means fail if the target exists: the first copy creates c.txt, the second
    // finds it there and is refused.
    EXPECT_TRUE(rapi::CeCopyFile(u"/Hard Disk/New/a.txt", u"/Hard Disk/c.txt", true));
    EXPECT_FALSE(rapi::CeCopyFile(u"/Hard Disk/New/a.txt", u"/Hard Disk/c.txt", true));
    EXPECT_EQ(rapi::CeGetFileAttributes(u"/Hard Disk/New") & 0x10, 0x10u);
    EXPECT_FALSE(rapi::CeRemoveDirectory(u"/Hard Disk/New")); // not empty
    EXPECT_TRUE(rapi::CeDeleteFile(u"/Hard Disk/New/a.txt"));
    EXPECT_TRUE(rapi::CeRemoveDirectory(u"/Hard Disk/New"));
    EXPECT_EQ(rapi::CeGetFileAttributes(u"/Hard Disk/New"), rapi::kInvalidFileSize);

    // Programs are recorded, never run; a missing one is not found.
    Put("Hard Disk/prog", "#!/bin/sh\ntouch ran\n");
    rapi::ProcessInformation pi;
    EXPECT_TRUE(rapi::CeCreateProcess(u"/Hard Disk/prog", u"-x", nullptr, nullptr, false, 0, nullptr, nullptr,
                                      nullptr, &pi));
    EXPECT_TRUE(rapi::CeCloseHandle(pi.hThread));
    EXPECT_TRUE(rapi::CeCloseHandle(pi.hProcess));
    EXPECT_FALSE(rapi::CeCreateProcess(u"/Hard Disk/none", u"", nullptr, nullptr, false, 0, nullptr, nullptr,
                                       nullptr, &pi));
    // Two starts were asked for and one is recorded: the failed one leaves no entry.
    ASSERT_EQ(server_.Processes().size(), 1u);
    EXPECT_EQ(server_.Processes()[0].commandLine, u"-x");
    EXPECT_FALSE(fs::exists("ran"));
}

TEST_F(Rapi, Registry) {
    Serve();
    ASSERT_TRUE(Connect());
    rapi::HKey key = nullptr;
    uint32_t how = 0;
    ASSERT_EQ(rapi::CeRegCreateKeyEx(rapi::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Apps\\Tool", 0, nullptr, 0, 0, nullptr,
                                     &key, &how),
              0);
    EXPECT_EQ(how, rapi::REG_CREATED_NEW_KEY);
    // sizeof counts the terminator too: six letters and a zero make 14 bytes. The value read back
    // further down is taken as a zero-terminated string and relies on that zero having been kept.
    const char16_t text[] = u"Привет";
    EXPECT_EQ(rapi::CeRegSetValueEx(key, u"Name", 0, rapi::REG_SZ, reinterpret_cast<const uint8_t*>(text),
                                    sizeof text),
              0);
    const Bytes dword = Le32(42), blob(44, 0xA5);
    EXPECT_EQ(rapi::CeRegSetValueEx(key, u"Count", 0, rapi::REG_DWORD, dword.data(), 4), 0);
    EXPECT_EQ(rapi::CeRegSetValueEx(key, u"TZI", 0, rapi::REG_BINARY, blob.data(), 44), 0);
    EXPECT_EQ(rapi::CeRegCloseKey(key), 0);
    // On the handheld's side the file holds them in its own form.
    std::string v;
    // Read through the platform's own registry, past the remote API. The UTF-16 text is stored as
    // one Windows-1251 byte per letter, without the terminator: six bytes for six letters.
    ASSERT_EQ(plat::ReadRegistryString("HKEY_LOCAL_MACHINE\\SOFTWARE\\Apps\\Tool", "Name", v), plat::RegistryRead::Ok);
    EXPECT_EQ(v, "\xCF\xF0\xE8\xE2\xE5\xF2");

    // Opened in lower case although it was created in mixed case: key names are matched without
    // regard to case.
    ASSERT_EQ(rapi::CeRegOpenKeyEx(rapi::HKEY_LOCAL_MACHINE, u"software\\apps\\tool", 0, 0, &key), 0);
    uint32_t type = 0, size = 0;
    uint8_t data[64];
    // Without a data buffer the call only reports how many bytes the value needs.
    EXPECT_EQ(rapi::CeRegQueryValueEx(key, u"Count", nullptr, &type, nullptr, &size), 0);
    EXPECT_EQ(size, 4u);
    // The size is the room offered on the way in and the room needed on the way out. Offering 2
    // bytes for 44 fails with ERROR_MORE_DATA and leaves 44 in size, enough for a caller to try
    // again. For the same reason it is set anew before each of the next reads.
    size = 2;
    EXPECT_EQ(rapi::CeRegQueryValueEx(key, u"TZI", nullptr, &type, data, &size), int32_t(rapi::ERROR_MORE_DATA));
    EXPECT_EQ(size, 44u);
    size = sizeof data;
    EXPECT_EQ(rapi::CeRegQueryValueEx(key, u"TZI", nullptr, &type, data, &size), 0);
    EXPECT_EQ(type, rapi::REG_BINARY);
    EXPECT_EQ(Bytes(data, data + size), blob);
    size = sizeof data;
    EXPECT_EQ(rapi::CeRegQueryValueEx(key, u"Name", nullptr, &type, data, &size), 0);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data)), text);
    EXPECT_EQ(rapi::CeRegQueryValueEx(key, u"None", nullptr, &type, data, &size), int32_t(rapi::ERROR_FILE_NOT_FOUND));
    // Starts at 9 so that the expected 0 can only have been written by the call.
    uint32_t subKeys = 9, values = 0;
    EXPECT_EQ(rapi::CeRegQueryInfoKey(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                                      nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(subKeys, 0u);
    EXPECT_EQ(values, 3u);
    char16_t name[32];
    uint32_t nameSize = 32, dataSize = sizeof data;
    // Values are listed in the order they were set: Name, Count, TZI. Index 1 is therefore Count,
    // where sorting by name would have put it at 0. With three values the last index is 2, so 3
    // reports the end.
    EXPECT_EQ(rapi::CeRegEnumValue(key, 1, name, &nameSize, nullptr, &type, data, &dataSize), 0);
    EXPECT_EQ(std::u16string(name), u"Count");
    EXPECT_EQ(type, rapi::REG_DWORD);
    EXPECT_EQ(rapi::CeRegEnumValue(key, 3, name, &nameSize, nullptr, &type, data, &dataSize),
              int32_t(rapi::ERROR_NO_MORE_ITEMS));
    EXPECT_EQ(rapi::CeRegDeleteValue(key, u"Count"), 0);
    EXPECT_EQ(rapi::CeRegDeleteValue(key, u"Count"), int32_t(rapi::ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(rapi::CeRegCloseKey(key), 0);

    // Subkeys by index; a key deleted with what is below it.
    ASSERT_EQ(rapi::CeRegCreateKeyEx(rapi::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Apps\\Tool\\Deep", 0, nullptr, 0, 0,
                                     nullptr, &key, &how),
              0);
    // The same variable takes the next handle, so this one is closed before it is overwritten.
    rapi::CeRegCloseKey(key);
    ASSERT_EQ(rapi::CeRegOpenKeyEx(rapi::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Apps", 0, 0, &key), 0);
    // Like the value sizes, the name size goes in as the room available and comes back as the
    // length without the terminator, 4 for "Tool". It has to be set back to 32 before the next
    // enumeration.
    nameSize = 32;
    EXPECT_EQ(rapi::CeRegEnumKeyEx(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::u16string(name), u"Tool");
    EXPECT_EQ(nameSize, 4u);
    EXPECT_EQ(rapi::CeRegDeleteKey(key, u"Tool"), 0);
    nameSize = 32;
    EXPECT_EQ(rapi::CeRegEnumKeyEx(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              int32_t(rapi::ERROR_NO_MORE_ITEMS));
    EXPECT_EQ(rapi::CeRegCloseKey(key), 0);
    // Deep was never deleted by name; it went together with Tool, its parent.
    EXPECT_EQ(rapi::CeRegOpenKeyEx(rapi::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Apps\\Tool\\Deep", 0, 0, &key),
              int32_t(rapi::ERROR_FILE_NOT_FOUND));
}

TEST_F(Rapi, KnobsFailuresDropsAndOversizedFrames) {
    Put("Hard Disk/x", "x");
    sim::handheld::Knobs k;
    k.failOp = rapi::wire::GetFileAttributes;
    k.failError = 31;
    Serve(k);
    ASSERT_TRUE(Connect());
    EXPECT_EQ(rapi::CeGetFileAttributes(u"/Hard Disk/x"), rapi::kInvalidFileSize); // once
    EXPECT_EQ(rapi::CeGetLastError(), 31u);
    EXPECT_EQ(rapi::CeRapiGetError(), 0); // the handheld failed, not the connection
    // The injected failure is used up by one call, so the same question now gets the file's real
    // attributes.
    EXPECT_EQ(rapi::CeGetFileAttributes(u"/Hard Disk/x"), 0x20u);

    // Dropped when the second operation arrives: that call and every later one fail with the transport error.
    k = {};
    // With dropAfter at 1 the first call below is answered and the second ends the connection. The
    // knobs are changed on a running server, and the connection already open follows them.
    k.dropAfter = 1;
    server_.SetKnobs(k);
    EXPECT_NE(rapi::CeGetFileAttributes(u"/Hard Disk/x"), rapi::kInvalidFileSize);
    EXPECT_EQ(rapi::CeGetFileAttributes(u"/Hard Disk/x"), rapi::kInvalidFileSize);
    EXPECT_EQ(rapi::CeRapiGetError(), rapi::kConnectionBroken);
    EXPECT_FALSE(rapi::CeDeleteFile(u"/Hard Disk/x"));
    EXPECT_EQ(rapi::CeRapiGetError(), rapi::kConnectionBroken);
    // The delete failed on the PC side without being carried out: the file is still in the
    // handheld's folder.
    EXPECT_TRUE(fs::exists(Device("Hard Disk/x")));
    // A broken session still counts as initialized, so it must be ended before the Connect at the
    // end of this test can start a new one.
    rapi::CeRapiUninit();

    // A frame above the cap closes the connection before anything is read or allocated for it.
    server_.SetKnobs({});
    // A bare socket is used because the rapi client has no way to send a malformed frame.
    const int fd = rapi::wire::ConnectSocket(socket_);
    ASSERT_GE(fd, 0);
    // A frame header is the length and then the operation, four bytes each, lowest byte first. The
    // length is one above the cap, and no body follows.
    const Bytes header = [] {
        Bytes h = Le32(rapi::wire::kMaxFrame + 1);
        const Bytes op = Le32(rapi::wire::Hello);
        h.insert(h.end(), op.begin(), op.end());
        return h;
    }();
    // Without MSG_NOSIGNAL, writing to a connection the server has already closed would raise
    // SIGPIPE and end the whole test program.
    ASSERT_EQ(send(fd, header.data(), header.size(), MSG_NOSIGNAL), ssize_t(header.size()));
    char c = 0;
    // Waits for the server's side: 0 means it closed the connection, 1 would be a byte of a reply
    // and -1 an error.
    EXPECT_EQ(recv(fd, &c, 1, 0), 0);
    close(fd);
    EXPECT_TRUE(Connect()); // others are served as before
}

TEST_F(Rapi, StreamModeCallsAndUnknownFunctions) {
    // The library is registered as "echo" and called as "\\Temp\\Echo.dll" and as "Echo": the
    // folder, the extension and the case do not count. The outer function looks up a name and
    // returns an empty function for one it does not have, which the caller sees as a negative
    // status.
    server_.AddLibrary("echo", [](const std::string& fn) -> sim::handheld::InvokeFn {
        if (fn != "Echo")
            return {};
        return [](const Bytes& in, Bytes& out, bool& hasOutput, sim::handheld::RapiStream* stream) -> uint32_t {
            // One function serves both ways of calling. Without a stream it answers with a block
            // of bytes; the reversal shows that the reply was made here and is not the caller's
            // own input. The returned 7 becomes the result of CeRapiInvoke.
            if (!stream) {
                out = in;
                std::reverse(out.begin(), out.end());
                hasOutput = true;
                return 7;
            }
            uint8_t buf[16];
            uint32_t n = 0;
            // A successful read of nothing is the end of the stream, so the loop stops on that as
            // well as on a failed read.
            while (stream->Read(buf, sizeof buf, &n) == 0 && n)
                stream->Write(buf, n, &n);
            return 0;
        };
    });
    Serve();
    ASSERT_TRUE(Connect());
    uint8_t input[] = {1, 2, 3};
    uint32_t size = 0;
    uint8_t* out = nullptr;
    EXPECT_EQ(rapi::CeRapiInvoke(u"\\Temp\\Echo.dll", u"Echo", 3, input, &size, &out, nullptr, 0), 7);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Bytes(out, out + size), (Bytes{3, 2, 1}));
    // The reply block belongs to the caller, who gives it back with LocalFree.
    rapi::LocalFree(out);
    EXPECT_LT(rapi::CeRapiInvoke(u"\\Temp\\Echo.dll", u"Other", 0, nullptr, &size, &out, nullptr, 0), 0);
    // out still held the block freed above, so null shows that a failed call clears it and leaves
    // nothing to free twice.
    EXPECT_EQ(out, nullptr);
    EXPECT_LT(rapi::CeRapiInvoke(u"none.dll", u"Echo", 0, nullptr, &size, &out, nullptr, 0), 0);
    EXPECT_LT(rapi::CeRapiInvoke(u"rapihost.dll", u"Connect", 0, nullptr, &size, &out, nullptr, 0), 0);

    rapi::IRapiStream* stream = nullptr;
    // Passing a place for a stream, and none for a block, selects stream mode. The call returns 0
    // while the function on the handheld is still in its read loop, so the two sides can then
    // talk.
    ASSERT_EQ(rapi::CeRapiInvoke(u"Echo", u"Echo", 0, nullptr, nullptr, nullptr, &stream, 0), 0);
    ASSERT_NE(stream, nullptr);
    uint32_t n = 0;
    EXPECT_EQ(stream->Write("hello", 5, &n), 0);
    char buf[8] = {};
    EXPECT_EQ(stream->Read(buf, sizeof buf, &n), 0);
    EXPECT_EQ(std::string(buf, n), "hello");
    stream->Release();
}

// A handheld that has decided to restart answers no hello from then on, even while the call that made it
// decide is still finishing: a PC reconnecting as soon as it has read the answer must not find it there.
TEST_F(Rapi, AHandheldGoingAwayAnswersNoHelloOnceItHasAnswered) {
    // Holds the invoked function in the middle of its work after it has answered, so the new hello
    // below arrives while that call is still unfinished. The lambdas capture the event and the
    // server pointer by value because the registered library outlives this test body: the server
    // is stopped only in TearDown.
    const auto callMayEnd = plat::CreateEvent(true, false);
    sim::handheld::HandheldServer* const server = &server_;
    server_.AddLibrary("restart", [=](const std::string&) -> sim::handheld::InvokeFn {
        return [=](const Bytes&, Bytes&, bool&, sim::handheld::RapiStream* stream) -> uint32_t {
            // Going offline is decided before "bye" is written. Once the PC has read the answer
            // the decision has therefore been made, and the check below does not depend on timing.
            server->GoOfflineAfterReply(60000);
            uint32_t n = 0;
            stream->Write("bye", 3, &n);
            // The wait is bounded: an ASSERT that leaves the test early never sets the event, and
            // the function must still come to an end.
            callMayEnd->Wait(10000);
            return 0;
        };
    });
    Serve();
    ASSERT_TRUE(Connect());
    rapi::IRapiStream* stream = nullptr;
    ASSERT_EQ(rapi::CeRapiInvoke(u"restart", u"Restart", 0, nullptr, nullptr, nullptr, &stream, 0), 0);
    char answer[4] = {};
    uint32_t n = 0;
    ASSERT_EQ(stream->Read(answer, sizeof answer, &n), 0);
    EXPECT_EQ(std::string(answer, n), "bye");

    // The rapi client already has a session and would refuse a second init, so the reconnecting PC
    // is played by a bare socket that sends the hello itself.
    const int fd = rapi::wire::ConnectSocket(socket_);
    ASSERT_GE(fd, 0);
    rapi::wire::Writer hello;
    hello.U32(1).U32(rapi::wire::kVersion);
    ASSERT_TRUE(rapi::wire::SendFrame(fd, rapi::wire::Hello, hello.Data()));
    rapi::wire::Frame reply;
    EXPECT_FALSE(rapi::wire::ReceiveFrame(fd, reply)) << "the hello was answered";
    close(fd);
    callMayEnd->Set();
    stream->Release();
}

// rapihost reached through the handheld: the PC drives the link to a board served by a boardsim child.
TEST_F(Rapi, RapihostIdentifiesABoardsimBoard) {
    const std::string otd = folder_.Path("otd1.sock");
    ChildProcess board;
    ASSERT_TRUE(board.Start({BOARDSIM_PATH, "--socket", otd}));
    ASSERT_TRUE(ChildProcess::WaitForFile(otd));
    // The server runs in this process and sees this variable. It is set before Serve, and only
    // after the board's socket file has appeared.
    setenv("LUMETRA_OTD1_SOCKET", otd.c_str(), 1);
    ScopedClock clock(2'000'000); // the link's pauses pass in virtual time
    ASSERT_TRUE(plat::WriteRegistryString("HKEY_LOCAL_MACHINE\\Software\\OZM", "ID_DLL", "lnk_device.dll"));
    ASSERT_TRUE(plat::WriteRegistryString("HKEY_LOCAL_MACHINE\\Software\\OZM", "AllowRemoteConnect", "1"));
    Serve();
    ASSERT_TRUE(Connect());

    // There are two levels of result: first is the status of the remote call, second the reply
    // bytes, whose first four hold the called function's own result. A missing reply becomes an
    // empty vector.
    auto call = [](const char16_t* fn, Bytes in = {}) {
        uint32_t size = 0;
        uint8_t* out = nullptr;
        const int32_t status =
            rapi::CeRapiInvoke(u"rapihost.dll", fn, static_cast<uint32_t>(in.size()), in.data(), &size, &out, nullptr, 0);
        Bytes reply = out ? Bytes(out, out + size) : Bytes();
        rapi::LocalFree(out);
        return std::make_pair(status, reply);
    };
    // A reply too short to hold a result gives -999, which cannot be mistaken for the 0 or 1 the
    // functions return. The top byte is widened before the shift, since a byte of 0x80 or more
    // moved up by 24 does not fit a signed int.
    auto result = [](const Bytes& b) {
        return b.size() < 4 ? -999 : static_cast<int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24));
    };

    // The flag is read while the loader is still running and so is atomic; loadStatus is a plain
    // int because it is read only after the join.
    std::atomic<bool> loadDone{false};
    int32_t loadStatus = -1;
    // This call does not return until the unload, so it needs a thread of its own while the other
    // calls go on beside it.
    std::thread loader([&] {
        loadStatus = call(u"RAPI_LoadCommDll").first;
        loadDone = true;
    });
    // The event appears when the load has got under way on the handheld's side, and it can be
    // opened by name here because the server shares this process. The wait is at most 500 times 10
    // ms, about five seconds of real time.
    for (int i = 0; i < 500 && !plat::OpenNamedEvent("rapihostUnloadEvent"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(loadDone); // blocks for the whole session

    const Bytes connectInput = {'C', 'O', 'M', '1', 0, 0, 0x96, 0, 0, 0x20, 0x03, 0, 0};
    auto c = call(u"RAPI_Connect", connectInput);
    // Connect reports success as 0, while Reset, OutArray and InArray report it as 1.
    EXPECT_EQ(c.first, 0);
    EXPECT_EQ(result(c.second), 0);
    EXPECT_EQ(result(call(u"RAPI_Reset").second), 1);
    // The input of RAPI_OutArray is a count and then that many bytes, here one byte, 0x80.
    Bytes out = Le32(1);
    out.push_back(0x80);
    EXPECT_EQ(result(call(u"RAPI_OutArray", out).second), 1);
    auto in = call(u"RAPI_InArray", Le32(1));
    EXPECT_EQ(result(in.second), 1);
    // Four bytes of result and the one byte asked for make five, so the board's answer sits at
    // index 4.
    ASSERT_EQ(in.second.size(), 5u);
    EXPECT_EQ(in.second[4], 'S');
    out = Le32(1);
    out.push_back(0x08);
    EXPECT_EQ(result(call(u"RAPI_OutArray", out).second), 1);
    in = call(u"RAPI_InArray", Le32(1));
    ASSERT_EQ(in.second.size(), 5u);
    EXPECT_EQ(in.second[4], 108); // the board's version byte

    // The unload is what lets the blocked load return, so it has to come before the join.
    EXPECT_EQ(call(u"RAPI_UnloadCommDll").first, 0);
    loader.join();
    EXPECT_EQ(loadStatus, 0);
    unsetenv("LUMETRA_OTD1_SOCKET");
}

// The built program as a user starts it.
TEST_F(Rapi, HandheldsimChildServesItsDataRootAndEndsOnSigterm) {
    // The step 31 is odd, so all 256 byte values occur before the pattern repeats: 7, 38, 69, up
    // to 255 at index 8, then 30. Zeros, line ends and high bytes are all among them, and a lost
    // or altered byte would show.
    std::string bytes(5000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 31 + 7);
    Put("Hard Disk/t1.sor", bytes);
    ChildProcess sim;
    // The data root is the fixture's own folder, so what Put wrote is what the child serves.
    ASSERT_TRUE(sim.Start({HANDHELDSIM_PATH, "--socket", socket_, "--data-root", folder_.path}));
    ASSERT_TRUE(ChildProcess::WaitForFile(socket_));
    ASSERT_TRUE(Connect());
    EXPECT_EQ(Find(u"/Hard Disk/*"), std::vector<std::u16string>{u"t1.sor"});
    rapi::Handle f = rapi::CeCreateFile(u"/Hard Disk/t1.sor", rapi::GENERIC_READ, 0, nullptr, rapi::OPEN_EXISTING,
                                        0, nullptr);
    ASSERT_NE(f, rapi::kInvalidHandle);
    std::string back(8192, '\0');
    uint32_t n = 0;
    EXPECT_TRUE(rapi::CeReadFile(f, back.data(), 8192, &n, nullptr));
    // 8192 bytes were asked for and the file has 5000; cutting to the count makes the comparison
    // check the length as well.
    back.resize(n);
    EXPECT_EQ(back, bytes);
    EXPECT_TRUE(rapi::CeCloseHandle(f));
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_FALSE(fs::exists(socket_));
    // The client learns that the handheld has gone only from its next call, which fails as a
    // broken connection.
    EXPECT_EQ(rapi::CeGetFileAttributes(u"/Hard Disk/t1.sor"), rapi::kInvalidFileSize);
    EXPECT_EQ(rapi::CeRapiGetError(), rapi::kConnectionBroken);
}

// The built program's numbers as the other simulators read them: decimal with leading zeros (010 is ten,
// never octal eight), hexadecimal after 0x.
TEST_F(Rapi, HandheldsimReadsNumbersAsDecimalOrHex) {
    fs::create_directories(Device("Temp"));
    // The file holds just the word "agent" and no code; the answers checked below are those given
    // on the command line.
    Put("Temp/Quindrel.dll", "agent");
    ChildProcess sim;
    // Each spelling would show a wrong reading: 010 taken as octal would answer 8 instead of 10,
    // and 0262144 as octal would be 91236, so the code 262144 would no longer be the one left
    // without a reply.
    ASSERT_TRUE(sim.Start({HANDHELDSIM_PATH, "--socket", socket_, "--data-root", folder_.path, "--agent-result",
                           "0x20000:010", "--agent-result", "0x30000:0x10", "--agent-no-reply", "0262144",
                           "--delay", "0x10"}));
    ASSERT_TRUE(ChildProcess::WaitForFile(socket_));
    ASSERT_TRUE(Connect());
    auto runTask = [](uint32_t code, Bytes& reply) {
        // The task code takes the first four bytes of a 1044-byte block, and the rest stays zero.
        Bytes in(1044, 0);
        const Bytes le = Le32(code);
        std::copy(le.begin(), le.end(), in.begin());
        uint32_t size = 0;
        uint8_t* out = nullptr;
        const int32_t r = rapi::CeRapiInvoke(u"\\Temp\\Quindrel.dll", u"RunTask", static_cast<uint32_t>(in.size()),
                                             in.data(), &size, &out, nullptr, 0);
        reply = out ? Bytes(out, out + size) : Bytes();
        if (out)
            rapi::LocalFree(out);
        return r;
    };
    Bytes reply;
    EXPECT_EQ(runTask(0x20000, reply), 0);
    EXPECT_EQ(reply, Le32(10));
    EXPECT_EQ(runTask(0x30000, reply), 0);
    EXPECT_EQ(reply, Le32(16));
    EXPECT_EQ(runTask(262144, reply), 0) << "code 0262144 is 0x40000";
    // Without a reply the call itself still succeeds; only the output is missing.
    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(sim.Stop(), 0);
}

// A figure of /proc/PID/status ("Threads", "VmSize" in kB), -1 when it is not there.
long StatusFigure(pid_t pid, const std::string& name) {
    // The colon makes the match cover the whole name at the start of a line. strtol skips the
    // blanks after it and stops before "kB". When the process has gone the file cannot be opened,
    // the loop does not run and the result is -1.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name + ":", 0) == 0)
            return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
    return -1;
}

// A handheld left on the desk is connected to and left tens of thousands of times: a connection that
// has ended leaves no thread and no stack behind, and the program keeps serving. A thread that ends but
// is never joined keeps its 8 MB stack mapped: the size of the process tells. Under the sanitizers a
// thread costs some 5 ms to make and end, so there a tenth of the connections (an unjoined thread each
// would still be 40 GB more).
TEST_F(Rapi, HandheldsimStaysFlatOverFiftyThousandConnections) {
#if defined(__SANITIZE_ADDRESS__)
    constexpr int kConnections = 5000;
#else
    constexpr int kConnections = 50000;
#endif
    // The size is first taken after 1000 connections, so what the program maps once while getting
    // going counts as part of the base and not as growth.
    constexpr int kWarmUp = 1000;
    ChildProcess sim;
    ASSERT_TRUE(sim.Start({HANDHELDSIM_PATH, "--socket", socket_, "--data-root", folder_.path}));
    ASSERT_TRUE(ChildProcess::WaitForFile(socket_));
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_.c_str());
    // The socket's file is there from its bind, before the simulator listens: wait (a bounded while) for a
    // connection to be taken before counting.
    const auto listening = [&] {
        // Each try makes a new socket, because the state of one whose connect has failed is not
        // defined. With 500 tries 10 ms apart the wait is about five seconds at most.
        for (int tries = 0; tries < 500; ++tries) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return false;
            const bool taken = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
            close(fd);
            if (taken)
                return true;
            usleep(10 * 1000);
        }
        return false;
    };
    ASSERT_TRUE(listening()) << "handheldsim never listened on " << socket_;
    long baseSizeKb = -1, mostThreads = 0, mostSizeKb = 0;
    for (int i = 1; i <= kConnections; ++i) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        // On Linux a blocking connect on a Unix socket waits while the listen queue is full, so
        // the loop runs no faster than the simulator accepts. Each client leaves without a hello,
        // so the simulator must also clean up after one that never spoke.
        ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << "connection " << i;
        close(fd);
        // Reading /proc each time would slow the loop, so figures are taken every thousandth
        // connection: 50 readings in a full run, the first of which sets the base size.
        if (i % 1000)
            continue;
        const long threads = StatusFigure(sim.Pid(), "Threads"), sizeKb = StatusFigure(sim.Pid(), "VmSize");
        ASSERT_GT(threads, 0) << "handheldsim ended at connection " << i;
        mostThreads = std::max(mostThreads, threads);
        if (i == kWarmUp)
            baseSizeKb = sizeKb;
        else if (i > kWarmUp)
            mostSizeKb = std::max(mostSizeKb, sizeKb);
    }
    // A thread or stack kept per connection would reach thousands here; a busy machine can leave a few dozen
    // connections still being ended at one reading, so the peak gets room and what stays afterwards is held tight.
    EXPECT_LE(mostThreads, 256);
    long settledThreads = 0, settledSizeKb = 0;
    // Connections still being ended get up to 100 times 100 ms, about ten seconds, to go away. The
    // size may exceed the base by 256 MB, the room of 32 stacks of 8 MB, far below what one stack
    // for each connection would take.
    for (int tries = 0; tries < 100; ++tries) {
        settledThreads = StatusFigure(sim.Pid(), "Threads");
        settledSizeKb = StatusFigure(sim.Pid(), "VmSize");
        if (settledThreads <= 4 && settledSizeKb <= baseSizeKb + 256 * 1024)
            break;
        usleep(100 * 1000);
    }
    EXPECT_LE(settledThreads, 4) << "threads left after the connections ended (most seen " << mostThreads << ")";
    EXPECT_LE(settledSizeKb, baseSizeKb + 256 * 1024) << "most seen " << mostSizeKb << " kB";
    // The counting above never sent a hello, so a full session shows that the program still
    // serves. Nothing was put on this handheld's disk, so the list is empty.
    ASSERT_TRUE(Connect()) << "the handheld still answers";
    EXPECT_EQ(Find(u"/Hard Disk/*"), std::vector<std::u16string>{});
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_FALSE(fs::exists(socket_));
}

} // namespace
