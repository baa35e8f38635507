/*
 * Checks that an alert raised in a loaded module reaches the hook set by the program, and that a
 * fatal exit reports before it ends the process. The fixture installs Record for each test, and
 * Record collects into gShown.
 */
#include "platform/ce/alerts.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace plat::ce;

namespace {

struct Shown {
    int kind;
    std::u16string text, caption;
};
std::vector<Shown> gShown;

// Shown holds copies of both strings, so they can still be compared after dlclose has unloaded the
// module's literals.
void Record(int kind, const char16_t* text, const char16_t* caption) { gShown.push_back({kind, text, caption}); }

class Alerts : public ::testing::Test {
protected:
    void SetUp() override {
        gShown.clear();
        SetAlertHook(Record);
    }
    void TearDown() override { SetAlertHook(nullptr); }
};

TEST_F(Alerts, TheProgramsBoxShowsAlertsOfModulesToo) {
    Alert(kAlertInfo, u"here", u"Program");
    void* module = ::dlopen(CE_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    auto fn = reinterpret_cast<void (*)()>(::dlsym(module, "ce_test_alert"));
    ASSERT_NE(fn, nullptr);
    fn();
    ::dlclose(module);
    ASSERT_EQ(gShown.size(), 2u);
    EXPECT_EQ(gShown[1].kind, kAlertWarning);
    EXPECT_EQ(gShown[1].text, u"from the module");
    EXPECT_EQ(gShown[1].caption, u"Module");
}

TEST_F(Alerts, FatalShowsTheBoxAndExitsWithOne) {
    // The block runs in a child process, so its hook does not replace the one here. The pattern
    // also fixes the order: the text on stderr first, then the box.
    EXPECT_EXIT(
        {
            SetAlertHook([](int, const char16_t*, const char16_t*) { std::fputs("box shown\n", stderr); });
            FatalExit(u"it broke", u"Unrecoverable error");
        },
        ::testing::ExitedWithCode(1), "error: Unrecoverable error\nit broke\nbox shown");
}

} // namespace
