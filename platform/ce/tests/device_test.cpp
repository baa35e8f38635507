/*
 * Exercises the device file layer against a temporary root: path mapping, refusal of paths that
 * leave the root, error codes, free space, folder sizes and listings. Calls take device paths,
 * while the checks look at the same files through Host, so both views have to agree. Disk failures
 * and space figures come from SetTestHooks, which the fixture clears after each test. Steps inside
 * a test build on one another, so their order matters.
 */
#include "platform/ce/tests/device_fixture.h"
#include "platform/core/cp1251.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace plat::ce;

namespace {

class DeviceFs : public DeviceRootTest {};

TEST_F(DeviceFs, DevicePathsMapUnderTheRoot) {
    struct Case {
        std::u16string device;
        std::string host; // relative to the root; empty: the root itself
    };
    const Case cases[] = {
        {u"\\Hard Disk\\Data\\a.sor", "Hard Disk/Data/a.sor"},
        {u"/Hard Disk/Data/a.sor", "Hard Disk/Data/a.sor"},
        {u"\\Hard Disk/Data\\a.sor", "Hard Disk/Data/a.sor"},
        {u"/lumetra.log", "lumetra.log"},
        {u"Hard Disk\\Data", "Hard Disk/Data"},          // relative: from the root
        {u"\\Hard Disk\\Data\\", "Hard Disk/Data"},      // trailing separator
        {u"\\\\Hard Disk\\.\\Data", "Hard Disk/Data"},   // doubled separators and "."
        {u"\\Removable Disk\\Трасса 1.sor", "Removable Disk/Трасса 1.sor"},
        {u"\\", ""},
        {u"", ""},
    };
    // The root itself must come back without a trailing slash, which is why an empty host is
    // compared with root and not with Host(""), which would end in "/".
    for (const Case& c : cases) {
        const HostPath h = ToHostPath(c.device);
        ASSERT_TRUE(h) << plat::Utf16ToUtf8(c.device);
        EXPECT_EQ(h.path, c.host.empty() ? root : Host(c.host)) << plat::Utf16ToUtf8(c.device);
    }
    // Narrow device paths are code page 1251 text.
    EXPECT_EQ(ToHostPathCp1251("\\Hard Disk\\\xD2\xF0\xE0\xF1\xF1\xE0").path, Host("Hard Disk/Трасса"));
}

TEST_F(DeviceFs, PathsThatWouldLeaveTheRootAreRefused) {
    fs::create_directories(Path("outside"));
    // Three kinds of link: "out" leads to a real folder beside the root, "in" leads back inside
    // it, and "dangling" names a target outside that does not exist. The last one shows that a
    // missing target is no way around the check.
    fs::create_symlink(Path("outside"), Host("Hard Disk/out"));
    fs::create_symlink(Host("Hard Disk/Data"), Host("Hard Disk/in"));
    fs::create_symlink(Path("nowhere"), Host("dangling"));

    // "\Hard Disk\Data\.." would still end inside the root, yet it is refused: a ".." is not
    // resolved and then judged by where it lands.
    for (const char16_t* bad : {u"\\..\\etc\\passwd", u"Hard Disk\\..\\..\\x", u"\\Hard Disk\\Data\\..",
                                u"\\Hard Disk\\out\\x.sor", u"\\Hard Disk\\out", u"\\dangling"}) {
        const HostPath h = ToHostPath(bad);
        EXPECT_EQ(h.error, ERROR_BAD_PATHNAME) << plat::Utf16ToUtf8(bad);
        EXPECT_EQ(GetLastError(), ERROR_BAD_PATHNAME);
    }
    // The explicit length keeps the NUL and the "b" after it; built from the literal alone, the
    // string would end at "a" and be a valid name.
    EXPECT_EQ(ToHostPath(std::u16string(u"a\0b", 3)).error, ERROR_INVALID_NAME);
    // A link that stays inside the root is an ordinary folder.
    EXPECT_TRUE(ToHostPath(u"\\Hard Disk\\in\\x.sor"));
    EXPECT_TRUE(IsDirectory(u"\\Hard Disk\\in"));
    // Nothing is created through a refused path.
    EXPECT_EQ(CreateDirectory(u"\\Hard Disk\\out\\new"), ERROR_BAD_PATHNAME);
    // Looks at the link's target on the host, since an error code alone would not show that the
    // folder was left unmade.
    EXPECT_FALSE(fs::exists(Path("outside/new")));
}

TEST_F(DeviceFs, FolderAndFileOperationsGiveTheInstrumentsCodes) {
    EXPECT_EQ(CreateDirectory(u"\\Hard Disk\\Data\\Line 5"), ERROR_SUCCESS);
    EXPECT_TRUE(IsDirectory(u"\\Hard Disk\\Data\\Line 5"));
    EXPECT_EQ(CreateDirectory(u"\\Hard Disk\\Data\\Line 5"), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // The parent "No" is missing, which gives a path error and not the file error that a missing
    // source gives in CopyFile below.
    EXPECT_EQ(CreateDirectory(u"\\Hard Disk\\No\\Such"), ERROR_PATH_NOT_FOUND);

    Write(Host("Hard Disk/Data/a.sor"), "abc");
    Write(Host("Hard Disk/Data/b.sor"), "defg");
    // With true as the last argument an existing target makes the copy fail, and b.sor must keep
    // its four bytes; with false the same copy replaces them.
    EXPECT_EQ(CopyFile(u"\\Hard Disk\\Data\\a.sor", u"\\Hard Disk\\Data\\b.sor", true), ERROR_FILE_EXISTS);
    EXPECT_EQ(Read(Host("Hard Disk/Data/b.sor")), "defg");
    EXPECT_EQ(CopyFile(u"\\Hard Disk\\Data\\a.sor", u"\\Hard Disk\\Data\\b.sor", false), ERROR_SUCCESS);
    EXPECT_EQ(Read(Host("Hard Disk/Data/b.sor")), "abc");
    EXPECT_EQ(CopyFile(u"\\Hard Disk\\Data\\none.sor", u"\\Hard Disk\\Data\\c.sor", false), ERROR_FILE_NOT_FOUND);

    // A move never replaces its target.
    EXPECT_EQ(MoveFile(u"\\Hard Disk\\Data\\a.sor", u"\\Hard Disk\\Data\\b.sor"), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(MoveFile(u"\\Hard Disk\\Data\\a.sor", u"\\Hard Disk\\Data\\Line 5\\a.sor"), ERROR_SUCCESS);
    EXPECT_FALSE(Exists(u"\\Hard Disk\\Data\\a.sor"));
    EXPECT_EQ(MoveFile(u"\\Hard Disk\\Data\\Line 5", u"\\Hard Disk\\Line 6"), ERROR_SUCCESS);
    EXPECT_TRUE(Exists(u"\\Hard Disk\\Line 6\\a.sor"));

    // The folder still holds a.sor, so removal succeeds only after the file is deleted two steps
    // further down.
    EXPECT_EQ(RemoveDirectory(u"\\Hard Disk\\Line 6"), ERROR_DIR_NOT_EMPTY);
    EXPECT_EQ(DeleteFile(u"\\Hard Disk\\Line 6"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(DeleteFile(u"\\Hard Disk\\Line 6\\a.sor"), ERROR_SUCCESS);
    EXPECT_EQ(RemoveDirectory(u"\\Hard Disk\\Line 6"), ERROR_SUCCESS);
    EXPECT_EQ(RemoveDirectory(u"\\"), ERROR_ACCESS_DENIED);
    // By now the whole folder is gone, and the answer is still the file code, unlike
    // CreateDirectory under a missing parent.
    EXPECT_EQ(DeleteFile(u"\\Hard Disk\\Line 6\\a.sor"), ERROR_FILE_NOT_FOUND);
}

TEST_F(DeviceFs, AFullDiskGivesCode112AndKeepsTheTarget) {
    Write(Host("Hard Disk/Data/a.sor"), "new");
    Write(Host("Hard Disk/Data/b.sor"), "old");
    // The hook returns an errno value to make an operation fail, or 0 to let it go on. Only
    // "mkdir" and "write" on paths containing "Data" fail here, and ENOSPC has to come out as
    // ERROR_DISK_FULL.
    SetTestHooks({[](const char* op, const std::string& host) {
                      const std::string o = op;
                      return (o == "mkdir" || o == "write") && host.find("Data") != std::string::npos ? ENOSPC : 0;
                  },
                  nullptr});
    EXPECT_EQ(CreateDirectory(u"\\Hard Disk\\Data\\New"), ERROR_DISK_FULL);
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_EQ(CopyFile(u"\\Hard Disk\\Data\\a.sor", u"\\Hard Disk\\Data\\b.sor", false), ERROR_DISK_FULL);
    EXPECT_EQ(Read(Host("Hard Disk/Data/b.sor")), "old");
    // No temporary file is left behind.
    size_t count = 0;
    for (const auto& e : fs::directory_iterator(Host("Hard Disk/Data"))) {
        (void)e;
        ++count;
    }
    // Just a.sor and b.sor: the count also shows that the refused folder "New" was not made.
    EXPECT_EQ(count, 2u);
}

TEST_F(DeviceFs, FreeSpaceIs64BitOrUnknown) {
    // 8 GiB + 100 KiB is 8,590,036,992 bytes. Cut to 32 bits it would be 102,400, so a narrowed
    // result could not pass as the right one.
    constexpr uint64_t kStub = 8ull * 1024 * 1024 * 1024 + 100 * 1024;
    std::string asked;
    SetTestHooks({nullptr, [&](const std::string& host) -> std::optional<uint64_t> {
                      asked = host;
                      return kStub;
                  }});
    EXPECT_EQ(FreeBytes(u"\\Hard Disk\\Data"), kStub);
    EXPECT_EQ(asked, Host("Hard Disk/Data"));
    SetTestHooks({nullptr, [](const std::string&) -> std::optional<uint64_t> { return std::nullopt; }});
    EXPECT_FALSE(FreeBytes(u"\\Hard Disk\\Data").has_value());
    // Without hooks the next calls ask the real host, so they can check only that an answer
    // exists, not its value.
    SetTestHooks({});
    // The host answers for a folder that does not exist yet through the nearest one that does.
    EXPECT_TRUE(FreeBytes(u"\\Removable Disk\\x").has_value());
    EXPECT_FALSE(FreeBytes(u"\\..\\x").has_value());
    // The volume as the host's disk report counts it: in use and available add up to no more than its size.
    const auto volume = GetVolumeSpace(u"\\Hard Disk\\Data");
    ASSERT_TRUE(volume.has_value());
    EXPECT_GT(volume->used + volume->available, 0u);
    EXPECT_FALSE(GetVolumeSpace(u"\\..\\x").has_value());
    // The third hook answers for whole volumes. It is given the path that was asked for, although
    // "Removable Disk" does not exist under this root.
    SetTestHooks({nullptr, nullptr, [&](const std::string& host) -> std::optional<VolumeSpace> {
                      asked = host;
                      return VolumeSpace{1, 2};
                  }});
    EXPECT_EQ(GetVolumeSpace(u"\\Removable Disk")->available, 2u);
    EXPECT_EQ(asked, Host("Removable Disk"));
}

TEST_F(DeviceFs, FolderSizeCountsAsTheInstrumentDoes) {
    fs::create_directories(Host("Hard Disk/Data/A/B"));
    fs::create_directories(Host("Hard Disk/Data/Empty"));
    Write(Host("Hard Disk/Data/one.sor"), std::string(1, 'x'));    // 2048
    Write(Host("Hard Disk/Data/A/two.sor"), std::string(2048, 'x')); // 2048
    Write(Host("Hard Disk/Data/A/B/three"), std::string(2049, 'x')); // 4096
    Write(Host("Hard Disk/Data/zero"), "");                         // 0
    fs::create_directories(Path("outside"));
    Write(Path("outside/big"), std::string(10000, 'x'));
    fs::create_symlink(Path("outside"), Host("Hard Disk/Data/link")); // a link is not followed
    // A link counts by the length of the path it holds, rounded up like a file. That length
    // depends on the temporary folder, so it is read here and not written as a constant.
    const uint64_t link = fs::read_symlink(Host("Hard Disk/Data/link")).string().size();
    // Files round up to 2048-byte units, and each subfolder adds one unit of its own. So one.sor
    // gives 2048, A with two.sor 4096, B with three 6144, Empty 2048 and zero nothing: 14336 plus
    // the link.
    const uint64_t expected = 2048 + (2048 + 2048) + (2048 + 4096) + 2048 + 0 + (link + 2047) / 2048 * 2048;
    EXPECT_EQ(FolderSize(u"\\Hard Disk\\Data"), expected);
    // The folder asked about does not count itself: Empty adds 2048 to its parent's total but is 0
    // on its own. A missing folder gives 0 as well, so the size cannot tell the two apart.
    EXPECT_EQ(FolderSize(u"\\Hard Disk\\Data\\Empty"), 0u);
    EXPECT_EQ(FolderSize(u"\\Hard Disk\\Nothing"), 0u);
}

TEST_F(DeviceFs, ListingStopsAtItsLimit) {
    for (int i = 0; i < 5; ++i) Write(Host("Hard Disk/Data/f" + std::to_string(i) + ".sor"), "x");
    fs::create_directories(Host("Hard Disk/Data/Sub"));
    std::vector<Entry> entries;
    // Starts as true so that the false expected below must have been written by ListFolder.
    bool more = true;
    ASSERT_EQ(ListFolder(u"\\Hard Disk\\Data", 100, entries, &more), ERROR_SUCCESS);
    EXPECT_FALSE(more);
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return e.directory; }), 1);
    // The same vector is passed again and ends with 4 entries, not 10, so each call replaces the
    // earlier contents.
    ASSERT_EQ(ListFolder(u"\\Hard Disk\\Data", 4, entries, &more), ERROR_SUCCESS);
    EXPECT_TRUE(more);
    EXPECT_EQ(entries.size(), 4u);
    // A limit equal to the number of entries is not a cut: five files and Sub make 6, and nothing
    // more is left.
    ASSERT_EQ(ListFolder(u"\\Hard Disk\\Data", 6, entries, &more), ERROR_SUCCESS);
    EXPECT_FALSE(more);
    EXPECT_EQ(ListFolder(u"\\Removable Disk", 10, entries), ERROR_FILE_NOT_FOUND);
}

// Uses plain TEST because the fixture would set LUMETRA_DEVICE_ROOT, and the fallback shows only
// while that is unset.
TEST(DeviceRoot, DefaultsToTheDataRoot) {
    ::unsetenv("LUMETRA_DEVICE_ROOT");
    ::setenv("LUMETRA_DATA_ROOT", "/data/root/", 1);
    EXPECT_EQ(DeviceRoot(), "/data/root/device");
    ::setenv("LUMETRA_DEVICE_ROOT", "/dev/root//", 1);
    // The data root is still set here, so this also shows that the device root wins over it.
    EXPECT_EQ(DeviceRoot(), "/dev/root");
    ::unsetenv("LUMETRA_DEVICE_ROOT");
    ::unsetenv("LUMETRA_DATA_ROOT");
}

} // namespace
