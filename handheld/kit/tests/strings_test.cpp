/*
 * Checks the table of numbered texts from two sides: that its entries are unique, findable and
 * survive code page 1251, and that the numbers written in the handheld sources exist in it. The
 * second test reads the source tree at run time, so it needs HANDHELD_SOURCE_DIR to be present.
 */
#include "common/lang/strings.h"
#include "handheld/kit/strings.h"
#include "platform/core/cp1251.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

TEST(HandheldStrings, TableHoldsCodePage1251Texts) {
    std::set<int> ids;
    for (size_t i = 0; i < hh::kHandheldStringCount; ++i) {
        const hh::THandheldString& s = hh::kHandheldStrings[i];
        EXPECT_TRUE(ids.insert(s.id).second) << "twice: " << s.id;
        // Every character has a place in the code page: the text comes back unchanged.
        const TString* held = hh::HandheldStrings().Find(s.id);
        ASSERT_NE(held, nullptr) << s.id;
        EXPECT_EQ(plat::Cp1251ToUtf8(held->text), s.text) << s.id;
    }
    EXPECT_EQ(hh::Str(35086), "Да");
    EXPECT_EQ(hh::Str(35093), "Подождите \nпожалуйста . . .");
    EXPECT_EQ(hh::Str(34962), " успешно проинициализирован!");
    EXPECT_EQ(hh::StrW(35110), u"Нет устройства");
    hh::InstallHandheldStrings();
    EXPECT_EQ(LoadResourceString(35166), u"Другое...");
    // The resource strings are global, so the installed table is taken out again for the tests
    // that follow.
    SetResourceStrings(nullptr);
}

// Every numbered text the handheld sources ask for is in the table.
TEST(HandheldStrings, EveryIdUsedExists) {
    // Sees just literal numbers directly between the parentheses: Str(35086) yields 35086, while
    // an id passed through a variable is not checked.
    const std::regex use(R"((?:\bStr|\bStrW|\bLoadResourceString)\((\d+)\))");
    std::set<int> used;
    for (const auto& e : std::filesystem::recursive_directory_iterator(HANDHELD_SOURCE_DIR)) {
        const std::string ext = e.path().extension().string();
        if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
        if (e.path().filename() == "string_table.cpp") continue;
        if (e.path().string().find("/tests/") != std::string::npos) continue; // tests ask for missing ones too
        std::ifstream in(e.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string s = text.str();
        for (std::sregex_iterator it(s.begin(), s.end(), use), end; it != end; ++it) {
            const int id = std::stoi((*it)[1].str());
            used.insert(id);
            EXPECT_NE(hh::HandheldStrings().Find(id), nullptr) << id << " in " << e.path();
        }
    }
    // Without this, a wrong folder or a pattern that matches nothing would pass unnoticed.
    EXPECT_GT(used.size(), 5u);
}

} // namespace
