/*
 * Checks the built-in string tables, the loading of a language file over them, and that the
 * identifiers used in the desktop sources have a built-in text. The first tests look at the raw
 * tables and at the texts a TStringResource gives from them. The language test writes a file into
 * a temporary program root and follows one text as far as a QLabel. The last test scans the source
 * tree, gathers identifiers into a set through Collect and looks each of them up.
 */
#include "desktop/shell/builtin_strings.h"
#include "desktop/shell/localize.h"
#include "desktop/shell/trace_colors.h"
#include "platform/ui/text.h"
#include "temp_root.h"

#include <QLabel>

#include <QRegularExpression>

#include <set>

TEST(BuiltInStringsTest, TablesHaveTheirCountsAndEndMarkers) {
    const TStringTable* t = BuiltInStringTables();
    ASSERT_EQ(kBuiltInTableCount, 3);
    EXPECT_EQ(t[0].count, 174);
    EXPECT_EQ(t[1].count, 315);
    EXPECT_EQ(t[2].count, 30);
    // The counts of these two tables include a closing entry with number 0 and a null text.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(t[i].entries[t[i].count - 1].number, 0);
        EXPECT_EQ(t[i].entries[t[i].count - 1].text, nullptr);
    }
    // No identifier repeats across the tables, so none shadows another.
    std::set<int32_t> ids;
    // 174 + 315 + 30 makes 519 entries, so 518 distinct numbers are expected; a further repeat
    // anywhere makes the set smaller and fails the test.
    int entries = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < t[i].count; ++j, ++entries)
            ids.insert(t[i].entries[j].number);
    EXPECT_EQ(static_cast<int>(ids.size()), entries - 1); // the two end markers share 0
}

TEST(BuiltInStringsTest, EnglishTextsAsTheProgramShowsThem) {
    TStringResource s;
    ASSERT_EQ(LoadProgramLanguage(s, ""), 0);
    EXPECT_STREQ(s.GetString(3103).text, "Error writing file: no write permissions.");
    EXPECT_STREQ(s.GetString(4100).text, "&File");
    EXPECT_STREQ(s.GetString(2520).text, "meas%02d.sor");
    EXPECT_STREQ(s.GetString(3201).text,
                 "Can't initialize this communication port. \nMay be in use by other application.");
    EXPECT_STREQ(s.GetString(28103).text, "Use extended \"Save As...\" dialog (allows automate file names)");
    EXPECT_STREQ(s.GetString(7000).text, "");
    EXPECT_STREQ(s.GetString(20304).text, "Backscatter Coefficient:");
    EXPECT_STREQ(s.GetString(3700).text, "minor");
}

class LanguageFileTest : public TempRootTest {};

TEST_F(LanguageFileTest, Cp1251LanguageReplacesOnlyTheTextsItDefines) {
    // "&Файл" in code page 1251, and a translation whose format arguments differ from the English text.
    WriteFile(etcGui / "russian.lng",
              "version=1\ncharset=1251\nfontname=Arial\nlangid=1049\n[strings]\n4100=&\xD4\xE0\xE9\xEB\n"
              "2520=%s.sor\n");
    TStringResource s;
    ASSERT_EQ(LoadProgramLanguage(s, "russian"), 0);
    EXPECT_STREQ(s.GetString(4100).text, "&\xD4\xE0\xE9\xEB");
    EXPECT_STREQ(s.GetString(4101).text, "&Open...");
    // The file's "%s" is refused: a caller passing the integer that "%02d" asks for would have it
    // read as a pointer.
    EXPECT_STREQ(s.GetString(2520).text, "meas%02d.sor");
    EXPECT_STREQ(s.GetFontName().text, "Arial");

    QLabel label;
    LocalizeControl(&label, &s, 4100);
    EXPECT_EQ(label.text(), QString::fromUtf8("&Файл"));
    EXPECT_EQ(label.font().family(), "Arial");

    // A missing language keeps English in force.
    TStringResource e;
    EXPECT_EQ(LoadProgramLanguage(e, "nosuch"), -1);
    EXPECT_STREQ(e.GetString(4100).text, "&File");
}

namespace {
// Reads the whole file into one string, so that a call broken over several lines still matches.
void Collect(const std::filesystem::path& file, std::set<int32_t>& ids) {
    std::ifstream f(file);
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string text = ss.str();
    // The identifier is the last argument of these calls.
    static const QRegularExpression call(
        R"((?:LocalizeControl|LocalizeControlHint|ShellString|GetString)\s*\(([^;{}]*?)\b(\d{1,6})\s*\))");
    // Group 2 is the number just before the closing bracket: "LocalizeControl(btnOk, &strings,
    // 1000)" yields 1000.
    for (auto it = call.globalMatch(QString::fromStdString(text)); it.hasNext();)
        ids.insert(it.next().captured(2).toInt());
}
} // namespace

TEST(BuiltInStringsTest, EveryIdentifierTheDesktopCodeUsesExists) {
    const std::filesystem::path dir = LUMETRA_DESKTOP_SOURCE_DIR;
    // The colour names reach GetString through a loop variable, which a scan for literal numbers
    // cannot pick up, so they are put in beforehand.
    std::set<int32_t> used(std::begin(TTraceColors::kNameIds), std::end(TTraceColors::kNameIds));
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        const auto& p = e.path();
        // The file manager plug-in carries a table of its own after the common one.
        if (p.extension() == ".cpp" && p.parent_path().filename() != "tests" &&
            p.parent_path().filename() != "u_devfiles")
            Collect(p, used);
    }
    ASSERT_GT(used.size(), 20u) << "the scan found no uses: has the calls' form changed?";
    TStringResource s;
    LoadProgramLanguage(s, "");
    for (int32_t id : used)
        EXPECT_NE(s.Find(id), nullptr) << "string " << id << " is used but not built in";
}
