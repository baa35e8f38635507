// The plug-in contract's stack and the headless installer page.
#include "platform/nsis/nsis.h"
#include "platform/nsis/page.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// What a plug-in's number argument reads as: the text pushed by the script, popped and read.
int32_t PoppedNumber(const char* text) {
    // Goes through a real push and pop, so the number is read from the text as an export would
    // receive it. An empty stack would read as "" and therefore as 0.
    nsis::Stack stack;
    stack.Push(text);
    nsis::PluginContext c;
    c.Store(stack.StringSize(), stack.Top(), stack.Variables());
    auto popped = c.PopString();
    return nsis::DecimalNumber(popped ? *popped : std::string());
}

// "0x10" gives 0 because reading stops at the x, and 99999999999 is held at INT32_MAX instead of
// wrapping round.
TEST(NsisStack, NumbersAreDecimalOnly) {
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {{"12", 12}, {"  12", 12}, {"12ab", 12}, {"ab", 0}, {"", 0}, {"0x10", 0}, {"-7", -7},
                 {"\t3 4", 3}, {"99999999999", INT32_MAX}};
    for (const auto& c : cases)
        EXPECT_EQ(PoppedNumber(c.text), c.value) << '"' << c.text << '"';
}

TEST(NsisStack, FirstArgumentOnTopAndResultsBack) {
    // A string size of 8 is small enough to show the cut in the third argument while "first" and
    // "second" still fit.
    nsis::Stack stack(8);
    stack.PushArguments({"first", "second", "a text longer than the string size"});
    nsis::PluginContext c;
    c.Store(stack.StringSize(), stack.Top(), stack.Variables());
    EXPECT_EQ(c.PopString().value(), "first");
    EXPECT_EQ(c.PopString().value(), "second");
    EXPECT_EQ(c.PopString().value(), "a text "); // the installer's string size holds 7 bytes and a NUL
    EXPECT_FALSE(c.PopString()); // an empty stack pops nothing (an argument reads as "")
    // Results come off in reverse order, so the number pushed first is popped last.
    c.PushInt(-42);
    c.PushString("loaded");
    EXPECT_EQ(stack.Size(), 2u);
    EXPECT_EQ(stack.Pop().value(), "loaded");
    EXPECT_EQ(stack.Pop().value(), "-42");
    EXPECT_FALSE(stack.Pop());
}

TEST(NsisPage, WindowCallsChangeControlsAndRecordTheRest) {
    nsis::Page page;
    page.Reset(1000, 1001);
    ASSERT_TRUE(page.AddControl(1002, nsis::ControlKind::Label, 1002, "idle"));
    // Style 0 makes the bar start hidden, which the visibility checks below depend on.
    ASSERT_TRUE(page.AddControl(1003, nsis::ControlKind::ProgressBar, 1003, "", 0));
    EXPECT_FALSE(page.AddControl(1002, nsis::ControlKind::Button, 5)); // handle taken

    EXPECT_EQ(page.GetDlgItem(1000, nsis::kNextButtonId), 1001u);
    EXPECT_EQ(page.GetDlgItem(1000, 77), 0u);
    EXPECT_TRUE(page.SetWindowText(1002, "Copying"));
    EXPECT_EQ(page.GetWindowText(1002), "Copying");
    EXPECT_FALSE(page.IsWindowVisible(1003));
    // The result is the state before the call, hence false although the bar is visible afterwards.
    EXPECT_FALSE(page.ShowWindow(1003, nsis::SW_SHOW));
    EXPECT_TRUE(page.IsWindowVisible(1003));
    EXPECT_FALSE(page.EnableWindow(1001, false));
    EXPECT_TRUE(page.EnableWindow(1001, false)); // already disabled: still fine
    EXPECT_FALSE(page.IsWindowEnabled(1001));
    // The marquee message has an effect only once this style bit is set, so the order of these two
    // calls matters.
    page.SetStyle(1003, page.GetStyle(1003) | nsis::PBS_MARQUEE);
    page.SendMessage(1003, nsis::PBM_SETMARQUEE, 1, 0);
    page.SendMessage(1003, nsis::PBM_SETPOS, 40, 0);
    nsis::Control bar;
    ASSERT_TRUE(page.Find(1003, bar));
    EXPECT_TRUE(bar.marquee);
    EXPECT_EQ(bar.position, 40);

    // Unknown windows change nothing.
    EXPECT_FALSE(page.SetWindowText(4242, "x"));
    EXPECT_FALSE(page.PostMessage(4242, nsis::WM_COMMAND, 1, 0));
    EXPECT_EQ(page.GetWindowText(4242), "");

    EXPECT_TRUE(page.PostMessage(1000, nsis::WM_COMMAND, 1, 1001));
    ASSERT_EQ(page.Posted().size(), 1u);
    EXPECT_EQ(page.Posted()[0].lParam, 1001);
    EXPECT_EQ(page.MessageBox(0, "Could not open", nullptr, nsis::MB_ICONERROR), nsis::IDOK);
    ASSERT_EQ(page.Boxes().size(), 1u);
    EXPECT_EQ(page.Boxes()[0].caption, nsis::kDefaultBoxCaption);
    EXPECT_EQ(page.Boxes()[0].flags, nsis::MB_ICONERROR);
    // The text change is the first event because Reset, AddControl and the refused AddControl
    // record none.
    EXPECT_EQ(page.Events().front().what, "text 1002 Copying");
}

TEST(NsisPage, WaitsForAChangeFromAnotherThreadAndIsOnePerProcess) {
    nsis::Page& page = nsis::ThePage();
    EXPECT_EQ(&page, &nsis::ThePage());
    // Other tests in the process may have used the same page, so it is emptied first.
    page.Reset();
    page.AddControl(1002, nsis::ControlKind::Label, 1002);
    std::vector<std::string> seen;
    page.SetObserver([&](const nsis::PageEvent& e) { seen.push_back(e.what); });
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        page.SetWindowText(1002, "Connected");
    });
    // The 5000 ms are only an upper limit; the wait ends soon after the worker's change at about
    // 30 ms.
    EXPECT_TRUE(page.WaitFor([](const nsis::Page& p) { return p.GetWindowText(1002) == "Connected"; }, 5000));
    // The observer runs on the worker after the page's lock is released, so WaitFor can return
    // before the entry is in `seen`. The join makes it complete before it is compared.
    worker.join();
    EXPECT_FALSE(page.WaitFor([](const nsis::Page& p) { return p.GetWindowText(1002) == "never"; }, 30));
    // The page outlives this test while the observer refers to the local `seen`, so it has to be
    // removed here.
    page.SetObserver(nullptr);
    EXPECT_EQ(seen, std::vector<std::string>{"text 1002 Connected"});
}

TEST(NsisPage, SystemTextsEndLikeTheSystemsAndUnknownCodesHaveNone) {
    EXPECT_EQ(nsis::SystemMessageText(5), "Access is denied.\r\n");
    EXPECT_EQ(nsis::SystemMessageText(19), "The media is write protected.\r\n");
    // A code without a text gives an empty string, with no line ending either.
    EXPECT_EQ(nsis::SystemMessageText(123456), "");
}

} // namespace
