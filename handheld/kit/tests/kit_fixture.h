#pragma once
// What every kit test runs under: a device screen of a chosen size, manual timers, a fixed text
// measurer (8 x 16 pixels a character) and scripted dialogs.
#include "handheld/kit/screen.h"
#include "handheld/kit/textlayout.h"
#include "handheld/kit/timers.h"
#include "platform/ui/services.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QWidget>

class KitTest : public ::testing::Test {
protected:
    hh::TManualTimersScope timers;
    hh::TFixedMeasurer measurer{8, 16};
    TScriptedUiServices scripted;
    TUiServicesScope services{scripted};

    void SetUp() override {
        hh::SetScreenSize(640, 480);
        hh::SetTextMeasurerOverride(&measurer);
    }
    void TearDown() override {
        hh::SetTextMeasurerOverride(nullptr);
        hh::SetScreenSize(640, 480);
        EXPECT_EQ(scripted.unexpected, 0);
    }
    // The next modal dialog is shown and handed to `act`, which returns its result.
    void OnNextDialog(std::function<int(QDialog&)> act) {
        scripted.dialogAnswers.push_back([act = std::move(act)](QDialog& d) {
            d.show();
            QApplication::setActiveWindow(&d);
            return act(d);
        });
    }
};

// The same at both screen widths of the instrument.
class KitScreenTest : public KitTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        KitTest::SetUp();
        hh::SetScreenSize(GetParam(), 480);
    }
};
