/*
 * Checks how the program finds its own folder, derives its other folders from it or from the
 * environment, splits and joins paths, and loads shared objects by the names its ini files use.
 * The folder tests set LUMETRA_ROOT and LUMETRA_DATA_ROOT through EnvGuard, since both change the
 * outcome for the whole process. The module tests need a built module, plat_test_module.so, in
 * LUMETRA_TEST_MODULE_DIR. They go from name mapping through loading and symbol lookup to refused
 * and absent modules.
 */
#include "platform/core/modules.h"
#include "platform/core/paths.h"
#include "platform/core/version_resource.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <unistd.h>

namespace {

// Sets one environment variable for one test and puts the old value back.
class EnvGuard {
public:
    // A null value unsets the variable for the guard's life. The old text is copied before setenv,
    // which may invalidate the pointer getenv gave, and had_ keeps a variable that was unset apart
    // from one that was empty.
    EnvGuard(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvGuard() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

// The kernel's own answer, to compare the library's with. readlink writes no terminating zero, so
// the string is built from the returned length; a failure gives an empty string.
std::string SelfPath() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

TEST(Paths, ExecutableFolderIsTheFolderOfThisProgram) {
    const std::string self = SelfPath();
    ASSERT_FALSE(self.empty());
    EXPECT_EQ(plat::GetModulePath(nullptr), self);
    EXPECT_EQ(plat::ExecutableFolder(), self.substr(0, self.rfind('/')));
}

TEST(Paths, FoldersHangOffTheProgramRoot) {
    // Both variables are cleared, as a value set by whoever started the tests would move the
    // folders away from the executable.
    EnvGuard root("LUMETRA_ROOT", nullptr);
    EnvGuard data("LUMETRA_DATA_ROOT", nullptr);
    const std::string exe = plat::ExecutableFolder();
    EXPECT_EQ(plat::ProgramRoot(), exe);
    EXPECT_EQ(plat::FolderPath(plat::Folder::Root), exe);
    EXPECT_EQ(plat::FolderPath(plat::Folder::Etc), exe + "/etc");
    EXPECT_EQ(plat::FolderPath(plat::Folder::Share), exe + "/share");
}

TEST(Paths, EnvironmentMovesTheRootAndTheDataRoot) {
    EnvGuard root("LUMETRA_ROOT", "/opt/lumetra");
    {
        // This guard ends with the inner block, so the data root is back to its former value
        // before the next guard saves and sets it.
        EnvGuard data("LUMETRA_DATA_ROOT", nullptr);
        const std::pair<plat::Folder, const char*> cases[] = {
            {plat::Folder::Root, "/opt/lumetra"},           {plat::Folder::Etc, "/opt/lumetra/etc"},
            {plat::Folder::EtcGui, "/opt/lumetra/etc_gui"}, {plat::Folder::Lib, "/opt/lumetra/lib"},
            {plat::Folder::LibGui, "/opt/lumetra/lib_gui"}, {plat::Folder::Plugins, "/opt/lumetra/plugins"},
            {plat::Folder::Share, "/opt/lumetra/share"},
        };
        for (const auto& [folder, path] : cases)
            EXPECT_EQ(plat::FolderPath(folder), path);
    }
    // The slash at the end must not be doubled in the joined path.
    EnvGuard data("LUMETRA_DATA_ROOT", "/var/lib/lumetra/");
    EXPECT_EQ(plat::FolderPath(plat::Folder::Share), "/var/lib/lumetra/share");
    EXPECT_EQ(plat::FolderPath(plat::Folder::Etc), "/opt/lumetra/etc"); // only share/ moves
}

TEST(Paths, JoinAndPlainNames) {
    EXPECT_EQ(plat::JoinPath("/a", "b"), "/a/b");
    EXPECT_EQ(plat::JoinPath("/a/", "b"), "/a/b");
    // An empty folder adds no slash, which would turn a relative name into an absolute one.
    EXPECT_EQ(plat::JoinPath("", "b"), "b");
    // Backslashes count as separators here too, although Linux allows them in file names.
    const std::pair<const char*, bool> names[] = {
        {"autoan.dll", true}, {"a b", true},  {"", false},     {".", false},
        {"..", false},        {"a/b", false}, {"a\\b", false}, {"/abs", false},
    };
    for (const auto& [name, plain] : names)
        EXPECT_EQ(plat::IsPlainFileName(name), plain) << name;
}

TEST(Paths, FolderAndNameParts) {
    // The folder part keeps its last separator, so folder and name put together give the path
    // again. Whichever kind of slash comes last is the cut: "d/e\\f" gives "d/e\\" and "f".
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"/a/b.sor", "/a/", "b.sor"}, {"C:\\t\\x.sor", "C:\\t\\", "x.sor"}, {"d/e\\f", "d/e\\", "f"},
        {"name.sor", "", "name.sor"}, {"dir/", "dir/", ""},                     {"", "", ""},
    };
    for (const auto& [path, folder, name] : cases) {
        EXPECT_EQ(plat::FolderPart(path), folder) << path;
        EXPECT_EQ(plat::FileNamePart(path), name) << path;
    }
}

TEST(Modules, IniNamesMapToSharedObjects) {
    // Only the ending counts: ".dll" in any case becomes ".so", a bare name gains it, and a name
    // already ending in ".so" stays, even "x.dll.so".
    const std::pair<const char*, const char*> cases[] = {
        {"autoan.dll", "autoan.so"}, {"measT44.DLL", "measT44.so"}, {"sorpeek", "sorpeek.so"},
        {"lnk.so", "lnk.so"},        {"x.dll.so", "x.dll.so"},
    };
    for (const auto& [ini, file] : cases)
        EXPECT_EQ(plat::ModuleFileName(ini), file) << ini;
}

TEST(Modules, LoadsFromTheGivenFolderByIniName) {
    std::string error;
    void* h = plat::LoadModuleFrom(LUMETRA_TEST_MODULE_DIR, "plat_test_module.dll", error);
    ASSERT_NE(h, nullptr) << error;
    // The cast must match the entry's real signature, and the pointer may be used only until
    // UnloadModule.
    auto answer = reinterpret_cast<int (*)()>(plat::ModuleSymbol(h, "plat_test_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(plat::ModuleSymbol(h, "no_such_entry"), nullptr);
    EXPECT_EQ(plat::GetModulePath(h), std::string(LUMETRA_TEST_MODULE_DIR) + "/plat_test_module.so");
    plat::UnloadModule(h);
}

TEST(Modules, LoadsFromAProgramFolder) {
    // Folder::Lib appends "/lib" to this parent folder, so the module is found only while its own
    // folder is named lib.
    EnvGuard root("LUMETRA_ROOT", LUMETRA_TEST_MODULE_DIR "/..");
    std::string error;
    void* h = plat::LoadModule(plat::Folder::Lib, "plat_test_module.dll", error);
    ASSERT_NE(h, nullptr) << error;
    EXPECT_NE(plat::ModuleSymbol(h, "plat_test_answer"), nullptr);
    plat::UnloadModule(h);
    // Another folder of the same root does not hold it; the loader's reason is kept.
    EXPECT_EQ(plat::LoadModule(plat::Folder::Plugins, "plat_test_module.dll", error), nullptr);
    EXPECT_NE(error.find("plugins/plat_test_module.so"), std::string::npos) << error;
}

TEST(Modules, RefusesNamesThatLeaveTheFolder) {
    // Going up, going down, an absolute path, an empty name and a bare ".." are each refused, and
    // each with a reason in words.
    for (const char* bad : {"../plat_test_module.dll", "sub/plat_test_module.dll", "/tmp/x.dll", "", ".."}) {
        std::string error;
        EXPECT_EQ(plat::LoadModuleFrom(LUMETRA_TEST_MODULE_DIR, bad, error), nullptr) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    EXPECT_EQ(plat::ModuleSymbol(nullptr, "x"), nullptr);
    plat::UnloadModule(nullptr); // harmless
}

TEST(Modules, MissingModuleKeepsTheLoaderMessage) {
    std::string error;
    EXPECT_EQ(plat::LoadModuleFrom(LUMETRA_TEST_MODULE_DIR, "no_such_module.dll", error), nullptr);
    // The message names the mapped file, not the ini name that was asked for.
    EXPECT_NE(error.find("no_such_module.so"), std::string::npos) << error;
}

TEST(VersionStrings, ProgramWithoutStringsHasNone) {
    const plat::VersionStrings& v = plat::GetVersionStrings(nullptr);
    EXPECT_TRUE(v.fileVersion.empty());
    EXPECT_TRUE(v.comments.empty());
}

} // namespace
