/*
 * Builds straight-line traces with evenly spaced events and keeps a rectangle over the whole range
 * of the trace list, which report tests pass on as the view. The scripted UI services are put in
 * place after the base set-up and taken away before the base tear-down. Two lookups then find
 * bands and items by name in a finished layout.
 */
#pragma once
// Traces in a window's trace list, with the display rectangles of their whole range, for the report tests.
#include "common/base/tests/program_root_test.h"
#include "desktop/painters/tests/test_traces.h"
#include "desktop/tracelist/reflist.h"
#include "platform/report/report.h"
#include "platform/ui/services.h"

#include <memory>
#include <string>
#include <vector>

class ReportTest : public ProgramRootTest {
protected:
    TScriptedUiServices ui;
    std::unique_ptr<TUiServicesScope> scope;
    TRefList list;
    TRect value{}, border{};

    void SetUp() override {
        ProgramRootTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        scope = std::make_unique<TUiServicesScope>(ui);
    }
    void TearDown() override {
        list.Clear();
        scope.reset();
        ProgramRootTest::TearDown();
    }
    // A 10 km trace with `key` key events (2 km apart, from 0) and `vendor` vendor events.
    TRef* AddTrace(int key, int vendor, const char* name = "route_1550.sor", double level = -5, double slope = 0.0002) {
        auto ref = test_traces::MakeRef(2000, 0.005, [level, slope](int32_t i) { return level - slope * i; });
        // With `key` = 3 the events lie at 0, 2 and 4 km and the last alone gets 1E9999; six
        // events already reach the 10 km end.
        for (int i = 0; i < key; ++i)
            test_traces::AddKeyEvent(*ref->data, 2.0 * i, i == key - 1 ? "1E9999" : "0F9999", 0.1 * i, -40,
                                     0.2 + 0.1 * i);
        for (int i = 0; i < vendor; ++i)
            test_traces::AddVendorEvent(*ref->data, 1.0 + i, 1.5 + i, 0.3);
        ref->FileName = (root / name).string().c_str();
        ref->data->InitLevels();
        TRef* raw = ref.release();
        list.Add(raw);
        list.RecalcRanges(true);
        // Both rectangles are reset with each added trace, so a test that narrows `border` must do
        // it after its last AddTrace.
        value = TRect{list.XMin, list.YMin, list.XMax, list.YMax};
        border = value;
        return raw;
    }
    // The laid-out bands called `name`, over every page.
    static std::vector<TLaidBand> BandsNamed(const TReportLayout& layout, const std::string& name) {
        std::vector<TLaidBand> out;
        for (const TLaidPage& p : layout.pages)
            for (const TLaidBand& b : p.bands)
                if (b.name == name)
                    out.push_back(b);
        return out;
    }
    // The first match, or null; the pointer is good only as long as `band` lives.
    static const TLaidItem* Item(const TLaidBand& band, const std::string& name) {
        for (const TLaidItem& i : band.items)
            if (i.name == name)
                return &i;
        return nullptr;
    }
};
