// The loader: which folders each kind is taken from, the one error box of the analysis module, refused
// names, entry checks, entries cleared with their module and the decimal separator after every load.
#include "desktop/modules/module_dll.h"

#include "desktop/modules/tests/program_root.h"
#include "desktop/shell/builtin_strings.h"

#include <QLocale>

#include <clocale>
#include <cstring>
#include <functional>

namespace {

class ModuleDllTest : public ModulesRootTest {};

std::string BoxText3204() {
    return ShellString(3204).text;
}

// The module exists only in lib_gui, so this covers the case where one folder lacks the file and
// the other has it. A miss on the way to a successful load must leave neither a box nor an error
// line.
TEST_F(ModuleDllTest, AnalysisModuleOnlyInLibGuiLoadsWithoutABox) {
    Install("fx_auto_record", "lib_gui", "auto.so");
    TModuleDll dll(root.string(), &log);
    EXPECT_EQ(dll.ProgramFolder, Folder());
    EXPECT_EQ(dll.LoadAutoModule("auto.dll"), 1);
    EXPECT_NE(dll.AutoService, nullptr);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(log.With("error loading module:").empty());
    ASSERT_EQ(log.With("module loaded:").size(), 1u);
    EXPECT_EQ(log.With("module loaded:")[0].detail, Folder() + "lib_gui/auto.so");
}

TEST_F(ModuleDllTest, MissingAnalysisModuleShowsOneBoxAfterTheSecondFolder) {
    // The caption names the lib_gui path with .dll turned into .so. An empty name has no extension
    // to turn, so its caption ends at the folder.
    struct Case {
        const char* name;
        std::string caption;
    } cases[] = {{"missing.dll", Folder() + "lib_gui/missing.so"}, {"", Folder() + "lib_gui/"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Calls and log lines pile up in the fixture, so both are emptied before each case;
        // otherwise the second case would count two boxes.
        ui.calls.clear();
        log.lines.clear();
        TModuleDll dll(root.string(), &log);
        EXPECT_EQ(dll.LoadAutoModule(c.name), 0);
        EXPECT_EQ(dll.AutoModule, nullptr);
        EXPECT_EQ(dll.AutoService, nullptr);
        const auto boxes = Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, c.caption);
        // rfind with start position 0 can match only at the very beginning, so a result of 0 means
        // that the text starts with string 3204.
        EXPECT_EQ(boxes[0].text.rfind(BoxText3204(), 0), 0u) << boxes[0].text;
        EXPECT_GT(boxes[0].text.size(), BoxText3204().size()); // the loader's reason follows
        EXPECT_EQ(boxes[0].flags, MB_OK | MB_ICONERROR | MB_TASKMODAL);
        const auto errors = log.With("error loading module:");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].source, 'M');
        EXPECT_EQ(errors[0].detail.rfind(c.caption, 0), 0u) << errors[0].detail;
    }
}

TEST_F(ModuleDllTest, DlerrorTextIsKeptInTheLogLineAndTheBox) {
    TModuleDll dll(root.string(), &log);
    EXPECT_EQ(dll.LoadInfoModule("absent.dll"), 0);
    const auto errors = log.With("error loading module:");
    ASSERT_EQ(errors.size(), 1u);
    // The phrase is the system's own wording for a missing file, so finding it shows that the
    // dynamic linker's reason got through and was not replaced by a general message.
    EXPECT_NE(errors[0].detail.find("No such file"), std::string::npos) << errors[0].detail;
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_NE(Boxes()[0].text.find("No such file"), std::string::npos) << Boxes()[0].text;
}

TEST_F(ModuleDllTest, NamesThatReachOutsideTheModuleFoldersAreRefused) {
    // This file really exists and is a loadable library, so a refusal can only come from where it
    // lies.
    const std::string outside = std::string(MODULES_FIXTURE_DIR) + "/fx_auto_record.so";
    // With x.so present in lib, "../lib/x.dll" and the last name in the list both lead to an
    // existing file. They must be refused for the way they are written, not because nothing is
    // there.
    Install("fx_auto_record", "lib", "x.so");
    for (const std::string& name :
         {std::string("../lib/x.dll"), std::string("sub/x.dll"), outside, std::string("D:\\mods\\x.dll"),
          std::string("x..dll"), Folder() + "lib/../lib/x.so"}) {
        SCOPED_TRACE(name);
        ui.calls.clear();
        TModuleDll dll(root.string(), &log);
        TDeviceModuleEntries entries;
        EXPECT_EQ(dll.LoadMeasModule(name, &entries), 0);
        EXPECT_EQ(dll.MeasModule, nullptr);
        // Counted before the information module is tried, because that second refusal is a call of
        // its own and may add to the boxes.
        EXPECT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(dll.LoadInfoModule(name), 0);
        EXPECT_EQ(dll.InfoModule, nullptr);
    }
    // LoadModule itself takes only the program's module folders.
    TModuleDll dll(root.string(), &log);
    void* slot = nullptr;
    EXPECT_EQ(dll.LoadModule(slot, outside, false, false), 0);
    EXPECT_EQ(dll.LoadModule(slot, Folder() + "etc_gui/x.so", false, false), 0);
    // The same x.so that was refused above under roundabout names loads when its path is plain,
    // which ties those refusals to the path.
    EXPECT_EQ(dll.LoadModule(slot, Folder() + "lib/x.so", false, true), 1);
    dll.FreeModule(slot);
    EXPECT_EQ(slot, nullptr);
}

// MakeModulePath rewrites its argument in place and reports by its result whether the name is
// acceptable for the given folder. The extension is matched without regard to case, as
// "autoan.DLL" shows.
TEST_F(ModuleDllTest, MakeModulePathMapsTheIniNameAndKeepsAFullPathInTheFolder) {
    TModuleDll dll(root.string());
    std::string name = "autoan.DLL";
    EXPECT_TRUE(dll.MakeModulePath("lib/", name));
    EXPECT_EQ(name, Folder() + "lib/autoan.so");
    name = Folder() + "lib/measKQ5.dll";
    EXPECT_TRUE(dll.MakeModulePath("lib/", name));
    EXPECT_EQ(name, Folder() + "lib/measKQ5.so");
    // The call before has turned the name into its .so form, so it is set again. The path lies in
    // lib/, and asking for lib_gui/ must therefore fail.
    name = Folder() + "lib/measKQ5.dll";
    EXPECT_FALSE(dll.MakeModulePath("lib_gui/", name));
}

TEST_F(ModuleDllTest, AModuleWithoutARequiredEntryIsNotLoaded) {
    Install("fx_no_init", "lib_gui", "noinit.so");
    // The analysis fixture is a sound library but has no device entries. Loaded as a measuring
    // module it gets past the linker and fails at the check for _InitDevice.
    Install("fx_auto_record", "lib", "partial.so");
    TModuleDll dll(root.string(), &log);
    EXPECT_EQ(dll.LoadAutoModule("noinit.dll"), 0);
    EXPECT_EQ(dll.AutoModule, nullptr);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_NE(Boxes()[0].text.find("_DllInit"), std::string::npos);

    TDeviceModuleEntries entries;
    EXPECT_EQ(dll.LoadMeasModule("partial.dll", &entries), 0);
    EXPECT_EQ(dll.MeasModule, nullptr);
    // After a refusal the caller's table must hold no address from the rejected library, since
    // calling one would jump into unloaded code.
    EXPECT_EQ(entries.InitDevice, nullptr);
    EXPECT_EQ(entries.ServiceFunction, nullptr);
    EXPECT_NE(Boxes().back().text.find("_InitDevice"), std::string::npos);
}

TEST_F(ModuleDllTest, EntriesAreBoundOnLoadAndClearedWhenTheirModuleGoes) {
    Install("fx_device", "lib", "dev.so");
    Install("fx_auto_record", "lib", "auto.so");
    TModuleDll dll(root.string(), &log);
    TDeviceModuleEntries e;
    // One library serves as both link and measuring module, and both loads fill the same table:
    // Connect and GetDevInfo belong to the link load, the other six to the measuring load.
    ASSERT_EQ(dll.LoadLinkModule("dev.dll", &e), 1);
    ASSERT_EQ(dll.LoadMeasModule(Folder() + "lib/dev.so", &e), 1);
    using Fn = int (*)();
    // The order here must match the numbers the fixture's functions return. Entry i answers i + 1,
    // so MeasStep at index 5 must give 6, and two swapped bindings would show up as wrong numbers.
    const TModuleProc all[] = {e.Connect,  e.GetDevInfo, e.InitDevice, e.InitMeasure,
                               e.MeasFull, e.MeasStep,   e.SetCooling, e.ServiceFunction};
    for (int i = 0; i < 8; ++i) {
        ASSERT_NE(all[i], nullptr) << i;
        EXPECT_EQ(reinterpret_cast<Fn>(all[i])(), i + 1);
    }

    // A failed reload leaves nothing that points into the freed module; the other kind keeps its entries.
    EXPECT_EQ(dll.LoadMeasModule("gone.dll", &e), 0);
    EXPECT_EQ(dll.MeasModule, nullptr);
    for (TModuleProc p :
         {e.InitDevice, e.InitMeasure, e.MeasFull, e.MeasStep, e.SetCooling, e.ServiceFunction})
        EXPECT_EQ(p, nullptr);
    // Only the measuring entries may go with the measuring module; the link module is still
    // loaded, so its entries have to survive.
    EXPECT_NE(e.Connect, nullptr);
    EXPECT_EQ(dll.LoadLinkModule("gone.dll", &e), 0);
    EXPECT_EQ(e.Connect, nullptr);
    EXPECT_EQ(e.GetDevInfo, nullptr);

    ASSERT_EQ(dll.LoadAutoModule("auto.dll"), 1);
    EXPECT_NE(dll.AutoService, nullptr);
    EXPECT_EQ(dll.LoadAutoModule("gone.dll"), 0);
    EXPECT_EQ(dll.AutoService, nullptr);
}

TEST_F(ModuleDllTest, DecimalSeparatorIsAPointAfterEveryLoad) {
    Install("fx_auto_record", "lib", "auto.so");
    TModuleDll dll(root.string(), &log);
    TDeviceModuleEntries e;
    // The loads cover a success, missing files, a refused name and a library without the needed
    // entries, because the separator has to be put right on the failing paths too.
    const std::function<int()> loads[] = {
        [&] { return dll.LoadAutoModule("auto.dll"); },
        [&] { return dll.LoadAutoModule("gone.dll"); },
        [&] { return dll.LoadInfoModule("gone.dll"); },
        [&] { return dll.LoadLinkModule("../x.dll", &e); },
        [&] { return dll.LoadMeasModule("auto.dll", &e); },
    };
    for (size_t i = 0; i < std::size(loads); ++i) {
        SCOPED_TRACE(i);
        // "C.UTF-8" also uses a point, but its name differs from "C", so the check of the name
        // below can tell whether the loader really set the locale again.
        std::setlocale(LC_NUMERIC, "C.UTF-8");
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        ASSERT_EQ(QLocale().decimalPoint(), QStringLiteral(","));
        // The result is ignored on purpose: success and failure must leave the same locale behind.
        loads[i]();
        EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
        EXPECT_STREQ(std::localeconv()->decimal_point, ".");
        EXPECT_EQ(QLocale().decimalPoint(), QStringLiteral("."));
    }
}

} // namespace
