// The main form's summary of the measurement parameters, and the instrument's count and text reached
// through the trace window's commands and the advanced setup command.
#include "desktop/app/main_form.h"
#include "desktop/app/tests/instrument_form_test.h"

#include "common/base/tests/program_root_test.h"
#include "common/instrument/array_params.h"
#include "common/units/lenunit.h"
#include "desktop/child/child.h"
#include "desktop/instrument/tests/fixtures/device_root.h"
#include "desktop/instrument/tests/fixtures/device_script.h"
#include "platform/ui/actions.h"
#include "platform/ui/services.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>

#include <string>

namespace {

// Three lasers; the first with the automatic choice when `automatic`.
std::string ThreeLaserFile(bool automatic) {
    std::string text = "[MAIN]\nOMID=SM/1310/1550/1625\nLaserName=SM1310\nLaserCount=3\n"
                       "LaserName1=SM1310\nLaserName2=SM1550\nLaserName3=SM1625\n";
    const struct {
        const char* name;
        int range, pulse;
        const char* time;
        const char* index;
    } lasers[] = {{"SM1310", 3, 2, "00:30", "1.468"}, {"SM1550", 5, 3, "01:00", "1.4702"}, {"SM1625", 6, 4, "03:00", "1.465"}};
    for (const auto& l : lasers) {
        text += std::string("[") + l.name + "]\nIniLm=" + std::to_string(l.range) + "\nLbeg=0\nIniCM=0\nIniTP=" +
                std::to_string(l.pulse) + "\nIniAVR=2\nTimeA=" + l.time + "\nIndex=" + l.index +
                "\nWLFlag=1\nflAuto=" + (automatic && l.name == std::string("SM1310") ? "1" : "0") + "\n";
    }
    return text;
}

class MeasParameters : public InstrumentFormTest {
protected:
    void SetUp() override {
        InstrumentFormTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        std::string unit = fixture::kDefaultUnitText;
        unit.replace(unit.find("SM/1310/1550"), 12, "SM/1310/1550/1625");
        unit.replace(unit.find("TL=2"), 4, "TL=3");
        script.unitText = unit + "[SM1625]\nNW=1625\n";
    }

    std::string Text(QLabel* label) const { return label->text().toStdString(); }
    // Runs a command as the user does.
    void Run(const char* action) {
        form->UpdatePump->UpdateAll();
        TAction* a = form->Action(action);
        ASSERT_TRUE(a->isEnabled()) << action;
        a->trigger();
    }
    void OpenTrace() {
        auto sor = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(3));
        const std::string path = (root / "span.sor").string();
        ASSERT_EQ(sim::fibre::SaveSorFile(*sor, path.c_str()), 0);
        ASSERT_NE(form->OpenTraceFile(path.c_str()), nullptr);
    }
};

TEST_F(MeasParameters, WithoutAnInstrumentEveryLabelSaysNoDevice) {
    form = std::make_unique<TfrmMain>();
    EXPECT_EQ(Text(form->SText1), "\nNo device");
    for (QLabel* label : {form->SText2, form->SText3, form->SText4, form->SText5, form->SText6, form->SText8})
        EXPECT_EQ(Text(label), "No device") << label->objectName().toStdString();
    EXPECT_TRUE(form->KelPanel->isHidden());

    // No module to ask: no count box before the statistics window, no text.
    OpenTrace();
    Run("actModeAVR");
    Run("actAdvancedSetup");
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(MeasParameters, EveryLaserOfTheLaserFileIsListed) {
    WriteFile(root / "etc" / "laser620.ini", ThreeLaserFile(false));
    Connect();
    EXPECT_EQ(Text(form->SText1), "Wave Length,nm:\n1310 1550 1625");
    EXPECT_EQ(Text(form->SText2), "Distance range,km: 20 ");
    // The first laser's 100 ns pulse is sampled twice as finely as its cycle's 10.16 m: the trace's 5.08 m.
    EXPECT_EQ(Text(form->SText3), "Resolution,m: 5.1 ");
    EXPECT_EQ(Text(form->SText4), "Pulse width,ns: 100 300 1000");
    EXPECT_EQ(Text(form->SText5), "Average Time: 00:30 01:00 03:00");
    EXPECT_EQ(Text(form->SText6), "Refr. index: 1.468 1.470 1.465");
    EXPECT_EQ(Text(form->SText8), "Manual measurement");
    EXPECT_EQ(form->Params->Index, 146800); // the lists end with laser 1 loaded

    // After the setup dialog the summary follows the preferred unit: feet for the resolution too.
    form->Prefs.DistanceUnit = TLenUnit::kFt;
    ui.dialogAnswers.push_back([](QDialog& dialog) {
        dialog.accept();
        return dialog.result();
    });
    Run("actMeasSetup");
    EXPECT_EQ(Text(form->SText2), "Distance range,ft: 65600 ");
    EXPECT_EQ(Text(form->SText3), "Resolution,ft: 17 ");
}

TEST_F(MeasParameters, AnAutomaticChoiceShowsAutoButStillListsTheIndexes) {
    WriteFile(root / "etc" / "laser620.ini", ThreeLaserFile(true));
    Connect();
    EXPECT_EQ(Text(form->SText2), "Distance range,km: Auto");
    EXPECT_EQ(Text(form->SText3), "Resolution,m: Auto");
    EXPECT_EQ(Text(form->SText4), "Pulse width,ns: Auto");
    EXPECT_EQ(Text(form->SText5), "Average Time: Auto");
    EXPECT_EQ(Text(form->SText6), "Refr. index: 1.468 1.470 1.465");
    EXPECT_EQ(Text(form->SText8), "Auto measurement");
}

TEST_F(MeasParameters, TheInstrumentsCountAndTextReachTheirBoxes) {
    Connect();
    OpenTrace();
    script.deviceCount = 3;
    Run("actModeAVR");
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "       3");
    EXPECT_EQ(Boxes()[0].caption, "Find transmit fault");
    ui.calls.clear();
    script.deviceCount = 0;
    Run("actModeAVR");
    EXPECT_TRUE(Boxes().empty());
    Run("actModeER");
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "       0");

    // The module's text as far as its terminator, at most 4096 bytes, in an "Info" box.
    ui.calls.clear();
    script.service14Result = 1;
    script.advancedText = "APD 52.1 V\n\xd2\xe5\xec\xef. 25";
    Run("actAdvancedSetup");
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, script.advancedText);
    EXPECT_EQ(Boxes()[0].caption, "Info");
    script.advancedText = std::string(5000, 'x');
    Run("actAdvancedSetup");
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[1].text, std::string(4096, 'x'));
    script.service14Result = 0;
    Run("actAdvancedSetup");
    EXPECT_EQ(Boxes().size(), 2u);
}

} // namespace
