/*
 * Checks how the texts and the font of a string resource reach Qt controls, and how the language
 * resources of a module are listed. The fixture fills a TStringResource by hand; its tests pass a
 * control with a string number and look where the text landed, such as a window title, a tab or a
 * panel caption. The first and last tests need no control.
 */
#include "desktop/shell/localize.h"

#include "common/ini/resources.h"
#include "common/lang/strings.h"
#include "platform/ui/panel.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

// 1251 and 2312 map to a charset number of their own, 238, 0 and 255 pass as they are, and 300,
// -5, letters, an empty string and null end as 1. Leading and trailing blanks do not matter.
TEST(LocalizeTest, CharsetFromCodePage) {
    const struct {
        const char* text;
        int charset;
    } cases[] = {{"1251", 204}, {"  1251  ", 204}, {"2312", 134}, {"238", 238}, {"0", 0},    {"255", 255},
                 {"300", 1},    {"-5", 1},         {"abc", 1},    {"", 1},      {nullptr, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(CharsetFromCodePage(c.text), c.charset) << (c.text ? c.text : "(null)");
}

class LocalizeControlsTest : public ::testing::Test {
protected:
    TStringResource strings;
    void SetUp() override {
        strings.fontName = "DejaVu Serif";
        strings.AddString(1000, "&OK");
        strings.AddString(4100, "&\xD4\xE0\xE9\xEB"); // "&Файл"
        strings.AddString(28100, "General");
        strings.AddString(5101, "Open Existing Trace");
    }
};

TEST_F(LocalizeControlsTest, TextsAndFontsGoWhereEachKindOfControlShowsThem) {
    QDialog form;
    auto* label = new QLabel(&form);
    auto* button = new QPushButton(&form);
    auto* check = new QCheckBox(&form);
    auto* radio = new QRadioButton(&form);
    auto* group = new QGroupBox(&form);
    auto* tabs = new QTabWidget(&form);
    // No parent here: addTab hands the page to the tab widget, which the form owns in turn. The
    // caption belongs to the tab, so localizing the page has to change the "x" there.
    auto* page = new QWidget;
    tabs->addTab(page, "x");
    auto* action = new QAction(&form);
    auto* menu = new QMenu(&form);
    const QFont actionFont = action->font();

    LocalizeControl(&form, &strings, 28100);
    for (QObject* o :
         {static_cast<QObject*>(label), static_cast<QObject*>(button), static_cast<QObject*>(check),
          static_cast<QObject*>(radio), static_cast<QObject*>(group)})
        LocalizeControl(o, &strings, 1000);
    LocalizeControl(page, &strings, 28100);
    LocalizeControl(action, &strings, 4100);
    LocalizeControl(menu, &strings, 4100);

    EXPECT_EQ(form.windowTitle(), "General");
    EXPECT_EQ(label->text(), "&OK");
    EXPECT_EQ(button->text(), "&OK");
    EXPECT_EQ(check->text(), "&OK");
    EXPECT_EQ(radio->text(), "&OK");
    EXPECT_EQ(group->title(), "&OK");
    EXPECT_EQ(tabs->tabText(0), "General");
    EXPECT_EQ(action->text(), QString::fromUtf8("&Файл"));
    EXPECT_EQ(menu->title(), QString::fromUtf8("&Файл"));
    for (QWidget* w :
         {static_cast<QWidget*>(&form), static_cast<QWidget*>(label), static_cast<QWidget*>(button),
          static_cast<QWidget*>(check), static_cast<QWidget*>(group), page})
        EXPECT_EQ(w->font().family(), "DejaVu Serif") << w->metaObject()->className();
    EXPECT_EQ(action->font(), actionFont); // actions take no font
}

// Three limits: a kind of control that is not handled keeps its text and font, a number without a
// string clears the caption, and a hint goes to the status tip of an action but not to a label.
TEST_F(LocalizeControlsTest, OtherControlsAndMissingTextsAndHints) {
    QLineEdit edit("keep");
    const QFont editFont = edit.font();
    LocalizeControl(&edit, &strings, 1000);
    EXPECT_EQ(edit.text(), "keep");
    EXPECT_EQ(edit.font(), editFont);

    QLabel label("before");
    LocalizeControl(&label, &strings, 4242); // not in the language: an empty caption
    EXPECT_EQ(label.text(), "");

    QLabel text;
    LocalizeControlText(&text, &strings, "Ready.");
    EXPECT_EQ(text.text(), "Ready.");
    EXPECT_EQ(text.font().family(), "DejaVu Serif");

    QAction action;
    action.setText("&Open...");
    LocalizeControlHint(&action, &strings, 5101);
    EXPECT_EQ(action.statusTip(), "Open Existing Trace");
    EXPECT_EQ(action.text(), "&Open...");
    LocalizeControlHint(&label, &strings, 5101); // not an action: unchanged
    EXPECT_EQ(label.toolTip(), "");
}

// A bare QWidget counts as a form and takes the window title. The lone QLineEdit is a top-level
// window too, so being a window is not what decides.
TEST_F(LocalizeControlsTest, FormsAreDialogsMainWindowsAndWidgetWindows) {
    QWidget plain;
    QDialog dialog;
    LocalizeControl(&plain, &strings, 28100);
    LocalizeControl(&dialog, &strings, 28100);
    EXPECT_EQ(plain.windowTitle(), "General");
    EXPECT_EQ(dialog.windowTitle(), "General");
    QLineEdit lone; // a window, but not a form
    LocalizeControl(&lone, &strings, 28100);
    EXPECT_EQ(lone.windowTitle(), "");
}

TEST_F(LocalizeControlsTest, ACaptionedPanelTakesTextAndFont) {
    TPanel panel;
    LocalizeControl(&panel, &strings, 4100);
    EXPECT_EQ(panel.Caption(), QString::fromUtf8("&Файл"));
    EXPECT_EQ(panel.font().family(), "DejaVu Serif");
}

// Entries are told apart by module address, name and type. The type is compared without case, so
// "reslang" is listed too, while the INI entry is not; a numbered entry shows as # and its number.
TEST(ResourceNames, NumberedAndNamedEntriesOfOneType) {
    static const char16_t kText[] = u"[s]\n";
    int module = 0; // any address stands for a module
    RegisterModuleResource({&module, u"Zulu", u"RESLANG", kText, sizeof kText});
    RegisterModuleResource({&module, ResourceId(12), u"RESLANG", kText, sizeof kText});
    RegisterModuleResource({&module, u"OTHER", u"INI", kText, sizeof kText});
    RegisterModuleResource({&module, u"\u0420\u0443\u0441", u"reslang", kText, sizeof kText});
    // An entry from before shows that the names are appended and the list is not emptied.
    std::vector<std::string> names{"kept"};
    ListResourceNames(names, &module, "RESLANG");
    // The last name comes out in code page 1251: U+0420, U+0443 and U+0441 become the bytes D0, F3
    // and F1.
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "Zulu", "#12", "\xD0\xF3\xF1"}));
    // A numbered entry is found by its number only.
    EXPECT_TRUE(FindModuleResource(&module, ResourceId(12), u"RESLANG", nullptr, nullptr));
    EXPECT_FALSE(FindModuleResource(&module, u"#12", u"RESLANG", nullptr, nullptr));
    names.clear();
    ListResourceNames(names, nullptr, "RESLANG"); // the program carries none here
    EXPECT_TRUE(names.empty());
    // The registrations are undone by hand, because module is a local whose address may be used
    // again after the test.
    for (const char16_t* name : {u"Zulu", ResourceId(12), u"\u0420\u0443\u0441"})
        UnregisterModuleResource(&module, name, u"RESLANG");
    UnregisterModuleResource(&module, u"OTHER", u"INI");
}
