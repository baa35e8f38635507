// The plug-in manager: the scan of plugins/, the utilities menu, running a plug-in with the host
// context and the preferences around the call, and the captions.
#include "desktop/modules/module_util.h"

#include "common/lang/strings.h"
#include "desktop/modules/module_dll.h"
#include "desktop/modules/tests/program_root.h"
#include "desktop/shell/builtin_strings.h"
#include "desktop/shell/preferences.h"

#include <QMenu>

#include <fstream>

namespace {

class ModuleUtilTest : public ModulesRootTest {
protected:
    struct Request {
        void* object;
        int32_t code;
        int32_t value;
        std::string text;
    };
    // The callback is a plain function pointer and cannot capture the test, so what it records is
    // static. That makes it outlive a single test, and SetUp has to empty it.
    static inline std::vector<Request> requests;
    static inline std::function<void()> duringCall;

    static int Callback(void* object, int32_t code, int32_t* value, char** text) {
        // Null pointers are recorded as -1 and as an empty text, so a plug-in that passes none
        // does not crash the test.
        requests.push_back({object, code, value ? *value : -1, text && *text ? *text : ""});
        if (duringCall)
            duringCall();
        return 1;
    }
    void SetUp() override {
        ModulesRootTest::SetUp();
        requests.clear();
        // The hook may hold references to locals of the previous test, so it must be dropped
        // before another plug-in call can run it.
        duringCall = nullptr;
    }
};

TEST_F(ModuleUtilTest, OnlyTheRealPluginGetsAnItemAmongForeignBrokenAndEmptyLibraries) {
    Install("fx_foreign", "plugins", "a_foreign.so");
    Install("fx_noexports", "plugins", "b_empty.so");
    Install("fx_plugin", "plugins", "c_files.so");
    // A file with the right extension that is no library at all: the scan has to pass over it
    // without showing a box.
    std::ofstream(root / "plugins" / "d_text.so") << "not a library";
    Install("fx_plugin", "plugins", "e_not_so.dll"); // only "*.so" is looked at

    TModuleDll dll(root.string(), &log);
    TModuleUtil util(&dll);
    QMenu menu;
    // Hidden beforehand, so that finding it visible later proves that Init showed it.
    menu.menuAction()->setVisible(false);
    util.Init(&menu, &Callback, this);
    ASSERT_EQ(util.PluginCount, 1);
    EXPECT_EQ(util.Plugins[0].FileName, "c_files.so");
    EXPECT_EQ(util.Plugins[0].Name, "Fixture files");
    EXPECT_EQ(util.Plugins[0].StringKey, 11007u);
    EXPECT_EQ(util.Plugins[0].Module, nullptr); // unloaded again after the scan
    ASSERT_EQ(menu.actions().size(), 1);
    // The item's data is the index into Plugins, which is how a click finds its plug-in.
    EXPECT_EQ(menu.actions()[0]->data().toInt(), 0);
    EXPECT_TRUE(menu.menuAction()->isVisible());
    EXPECT_TRUE(Boxes().empty());

    util.ApplyStringResources();
    EXPECT_EQ(menu.actions()[0]->text(), QStringLiteral("Fixture files"));
    EXPECT_EQ(menu.actions()[0]->statusTip(), QStringLiteral("Fixture files"));
}

TEST_F(ModuleUtilTest, TagsCountOnlyPluginsInNameOrder) {
    Install("fx_plugin", "plugins", "a.so");
    // The foreign library sorts between the two plug-ins. It must not use up a number, so c.so
    // gets tag 1 and not 2.
    Install("fx_foreign", "plugins", "b.so");
    Install("fx_plugin", "plugins", "c.so");
    TModuleDll dll(root.string(), &log);
    TModuleUtil util(&dll);
    QMenu menu;
    util.Init(&menu, &Callback, this);
    ASSERT_EQ(util.PluginCount, 2);
    EXPECT_EQ(util.Plugins[0].FileName, "a.so");
    EXPECT_EQ(util.Plugins[1].FileName, "c.so");
    ASSERT_EQ(menu.actions().size(), 2);
    EXPECT_EQ(menu.actions()[0]->data().toInt(), 0);
    EXPECT_EQ(menu.actions()[1]->data().toInt(), 1);
}

TEST_F(ModuleUtilTest, NoPluginsLeaveTheMenuHidden) {
    // The order matters: the first pass needs the empty folder, and the second removes it for
    // good.
    for (bool folderPresent : {true, false}) {
        SCOPED_TRACE(folderPresent);
        if (!folderPresent)
            std::filesystem::remove_all(root / "plugins");
        TModuleDll dll(root.string(), &log);
        TModuleUtil util(&dll);
        QMenu menu;
        menu.menuAction()->setVisible(true);
        util.Init(&menu, &Callback, this);
        EXPECT_EQ(util.PluginCount, 0);
        EXPECT_FALSE(menu.menuAction()->isVisible());
    }
}

TEST_F(ModuleUtilTest, RunningAPluginHandsItTheContextAndKeepsPreferencesInStep) {
    Install("fx_plugin", "plugins", "files.so");
    TModuleDll dll(root.string(), &log);
    TModuleUtil util(&dll);
    TRefPreferences preferences;
    util.Preferences = &preferences;
    QMenu menu;
    util.Init(&menu, &Callback, this);
    ASSERT_EQ(util.PluginCount, 1);

    // The host's change is in the file the plug-in reads; the plug-in's change is in force afterwards.
    preferences.RemindSave = 0;
    // Starts at a value the plug-in cannot have read, so a 0 afterwards proves both that the hook
    // ran and that it saw the host's setting.
    int seenByPlugin = -1;
    // Plays the plug-in's part with a preferences object of its own, so the two sides can meet
    // only through what is stored. The host therefore has to save before the call and load after
    // it. The hook also runs on the second click, so the locals it refers to must live until then.
    duringCall = [&] {
        TRefPreferences inPlugin;
        inPlugin.Load();
        seenByPlugin = inPlugin.RemindSave;
        inPlugin.FileAutonumbering = 7;
        inPlugin.Save();
    };
    menu.actions()[0]->trigger();
    EXPECT_EQ(seenByPlugin, 0);
    EXPECT_EQ(preferences.FileAutonumbering, 7);

    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].object, this);
    EXPECT_EQ(requests[0].code, 5);
    EXPECT_EQ(requests[0].value, 55);
    EXPECT_EQ(requests[0].text, "~tempsor.sor");
    EXPECT_NE(util.Plugins[0].Module, nullptr); // stays loaded for later use
    ASSERT_EQ(log.With("module loaded:").size(), 1u);

    // A second run calls the plug-in again but adds no "module loaded:" line, so the library kept
    // from the first run is used.
    util.PluginClick(0);
    EXPECT_EQ(requests.size(), 2u);
    EXPECT_EQ(log.With("module loaded:").size(), 1u);
    util.PluginClick(5); // no such plug-in
    EXPECT_EQ(requests.size(), 2u);
}

TEST_F(ModuleUtilTest, APluginDeletedAfterTheScanShowsTheLoadErrorAndDisablesOnlyItsItem) {
    Install("fx_plugin", "plugins", "a.so");
    Install("fx_plugin", "plugins", "b.so");
    TModuleDll dll(root.string(), &log);
    TModuleUtil util(&dll);
    QMenu menu;
    util.Init(&menu, &Callback, this);
    ASSERT_EQ(util.PluginCount, 2);
    // Removed only after Init, so the menu still offers an item whose file is gone.
    std::filesystem::remove(root / "plugins" / "a.so");

    menu.actions()[0]->trigger();
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, Folder() + "plugins/a.so");
    EXPECT_EQ(boxes[0].text.rfind(ShellString(3204).text, 0), 0u);
    EXPECT_FALSE(menu.actions()[0]->isEnabled());
    EXPECT_TRUE(menu.actions()[1]->isEnabled());
    // The load failed, so the plug-in's code never ran and the host callback heard nothing.
    EXPECT_TRUE(requests.empty());

    menu.actions()[1]->trigger();
    EXPECT_EQ(requests.size(), 1u);
}

TEST_F(ModuleUtilTest, CaptionsComeFromTheLanguageFileWhenItNamesThePlugin) {
    Install("fx_plugin", "plugins", "files.so");
    TModuleDll dll(root.string(), &log);
    TModuleUtil util(&dll);
    TStringResource strings;
    util.Strings = &strings;
    QMenu menu;
    util.Init(&menu, &Callback, this);
    ASSERT_EQ(util.PluginCount, 1);

    // The key is the StringKey the plug-in reports, 11007, which is how a translation finds its
    // plug-in.
    strings.AddString(11007, "Translated files");
    EXPECT_EQ(util.Caption(0), "Fixture files"); // built-in texts only: the plug-in's own name
    strings.fileName = "ru.lng";
    util.ApplyStringResources();
    EXPECT_EQ(menu.actions()[0]->text(), QStringLiteral("Translated files"));
    // Adding the same key again replaces the text. An empty translation counts as none, so the
    // plug-in's own name returns and the item is not left blank.
    strings.AddString(11007, "");
    EXPECT_EQ(util.Caption(0), "Fixture files");
}

} // namespace
