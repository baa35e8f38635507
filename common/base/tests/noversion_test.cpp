#include "common/base/cmdline.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// This program is built without lumetra_version(): it reads like a module without a version resource.
TEST(ProjectRCVersion, WithoutStringsEveryGetterGivesZero) {
    TProjectRCVersion v(nullptr);
    EXPECT_EQ(v.translation, nullptr);
    EXPECT_TRUE(v.block.empty());
    EXPECT_NE(std::string(v.fileName).find("common_base_noversion_tests"), std::string::npos);
    const char* text = "unchanged";
    EXPECT_FALSE(v.GetFileVersion(&text));
    EXPECT_FALSE(v.GetLegalCopyright(&text));
    EXPECT_FALSE(v.GetWebSite(&text));
    EXPECT_FALSE(v.GetEMail(&text));
    EXPECT_FALSE(v.GetComments(&text));
    EXPECT_STREQ(text, "unchanged");
}

} // namespace
