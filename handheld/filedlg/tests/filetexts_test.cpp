#include "handheld/filedlg/filetexts.h"
#include "handheld/filedlg/tracefiles.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

TEST(HandheldSaveNames, WavelengthSuffixes) {
    struct Case {
        const char* name;
        const char* stripped;
    };
    const Case cases[] = {
        {"line5_1550", "line5"}, {"line5_1551", "line5_1551"}, {"a_850", "a"},       {"a850", "a850"},
        {"x_1310_1550", "x_1310"}, {"_1625", ""},               {"b_1300", "b"},     {"c_1383", "c"},
    };
    for (const Case& c : cases) EXPECT_EQ(hh::StripWavelengthSuffix(c.name), QString(c.stripped)) << c.name;
}

TEST(HandheldSaveNames, PathLabels) {
    const QString longPath = "\\Hard Disk\\Data\\" + QString(70, 'x') + "\\a.sor"; // 92 characters
    const QString label = hh::FormatPathLabel(longPath, 38, 2);
    const QString nbsp(QChar(0x00A0));
    EXPECT_EQ(label, "\\Hard" + nbsp + "Disk\\Data\\" + QString(22, 'x') + "~\n" + QString(32, 'x') + "\\a.sor");
    EXPECT_EQ(label.section('\n', 0, 0).size(), 39);
    // Between 38 and 76 characters: broken in the middle, no character lost.
    const QString mid = "\\Hard Disk\\Data\\Line 55\\traces\\a_1550.sor"; // 41 characters
    EXPECT_EQ(hh::FormatPathLabel(mid, 38, 2), "\\Hard" + nbsp + "Disk\\Data\\Line ~\n55\\traces\\a_1550.sor");
    EXPECT_EQ(hh::FormatPathLabel("\\Removable Disk\\a.sor", 38, 2), "\\Removable" + nbsp + "Disk\\a.sor");
    // One line: no break, the blank stays.
    EXPECT_EQ(hh::FormatPathLabel(longPath, 38, 1), longPath.left(38) + "~" + longPath.right(38));
    EXPECT_EQ(hh::FormatPathLabel("\\Hard Disk\\", 38, 1), "\\Hard Disk\\");
}

// Whatever the system answers a failed write with, the user reads it in the handheld's language: no text
// of the system's own (English) reaches a box.
TEST(HandheldSaveNames, EveryWriteFailureIsToldInRussian) {
    const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    for (int reason = 1; reason < 134; ++reason) {
        const QString text = hh::WriteFailureText(reason);
        EXPECT_FALSE(text.isEmpty()) << reason;
        EXPECT_FALSE(text.contains(latin)) << reason << ": " << text.toStdString();
    }
}

} // namespace
