// The temperature threshold dialog on its file, used as a user does (offscreen), and the readers of the
// same keys: the threshold lines and the enabled numbered thresholds.
#include "common/base/tests/program_root_test.h"
#include "desktop/thermo/thermo_th_dialog.h"
#include "desktop/thermo/thermo_thresholds.h"
#include "platform/ui/services.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace {

// Puts the dialog and the two readers on the same Thermo.ini below the test's root: the dialog
// finds it by itself, the readers get its path.
class ThermoThresholds : public ProgramRootTest {
protected:
    std::filesystem::path file;
    TScriptedUiServices ui;
    // Held by pointer so that it can start after the base class has set up and end before it tears
    // down. Declared after ui, which it refers to, so ui outlives it.
    std::unique_ptr<TUiServicesScope> scope;

    void SetUp() override {
        ProgramRootTest::SetUp();
        // A fatal failure inside the base SetUp only returns from that function; without this
        // check the lines below would run on an unprepared root.
        ASSERT_FALSE(HasFatalFailure());
        file = root / "etc_gui" / "Thermo.ini";
        scope = std::make_unique<TUiServicesScope>(ui);
        // The tests type and compare numbers with a decimal point, so the locale is fixed before a
        // dialog is built.
        QLocale::setDefault(QLocale::c());
    }
    void TearDown() override {
        scope.reset();
        ProgramRootTest::TearDown();
    }

    // Ctrl+A selects the old number so that the keys replace it instead of adding to it; Tab takes
    // the focus away, which ends the edit as it does for a user.
    static void Type(QDoubleSpinBox* edit, const char* text) {
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(edit, QString::fromLatin1(text));
        QTest::keyClick(edit, Qt::Key_Tab);
    }
};

TEST_F(ThermoThresholds, FirstRunShowsThreeDisabledThresholdsAndCancelWritesNothing) {
    TfrmThermoTH dlg;
    dlg.show();
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(dlg.cbxEnableTH[i]->isChecked());
        EXPECT_FALSE(dlg.cbxDrawTHLine[i]->isChecked());
        EXPECT_EQ(dlg.EditThermoTH[i]->value(), 0.0); // the form's 20, 30, 40 are replaced
        EXPECT_EQ(dlg.EditThermoTH[i]->text(), "0.0");
    }
    double lines[3];
    ReadThresholdLines(file.c_str(), lines);
    for (double l : lines)
        EXPECT_DOUBLE_EQ(l, -999.99);

    // Changes something first, so that a Cancel which saved would leave a file behind.
    QTest::mouseClick(dlg.cbxEnableTH[0], Qt::LeftButton);
    Type(dlg.EditThermoTH[0], "25.7");
    QTest::mouseClick(dlg.btnCancel, Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_FALSE(std::filesystem::exists(file));

    // The title bar's close button and Esc write nothing either.
    for (bool byKey : {false, true}) {
        TfrmThermoTH again;
        again.show();
        QTest::mouseClick(again.cbxEnableTH[1], Qt::LeftButton);
        if (byKey)
            QTest::keyClick(&again, Qt::Key_Escape);
        else
            again.close();
        // Rejected is also the result a QDialog starts with, so only the visibility shows that the
        // key or the close took effect.
        EXPECT_FALSE(again.isVisible());
        EXPECT_EQ(again.result(), QDialog::Rejected);
        EXPECT_FALSE(std::filesystem::exists(file));
    }
    EXPECT_EQ(ui.unexpected, 0);
}

TEST_F(ThermoThresholds, OkStoresThousandthsAndShowsThemAgain) {
    {
        TfrmThermoTH dlg;
        dlg.show();
        QTest::mouseClick(dlg.cbxEnableTH[0], Qt::LeftButton);
        // The three rows get different flag pairs: both set, enabled only, line only. A mix-up of
        // rows or flags would show in the file.
        QTest::mouseClick(dlg.cbxDrawTHLine[0], Qt::LeftButton);
        Type(dlg.EditThermoTH[0], "25.7");
        QTest::mouseClick(dlg.cbxEnableTH[1], Qt::LeftButton);
        Type(dlg.EditThermoTH[1], "-3.5");
        QTest::mouseClick(dlg.cbxDrawTHLine[2], Qt::LeftButton);
        Type(dlg.EditThermoTH[2], "32.3"); // truncating x 1000 would store 32299
        QTest::mouseClick(dlg.btnOk, Qt::LeftButton);
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
    }
    // The whole text is compared, so key order counts too. The third value is stored although its
    // threshold is disabled.
    EXPECT_EQ(ReadFile(file), "[THRESHOLDS]\nTH1=25700\nTH2=-3500\nTH3=32300\nisTH1=1\nisTH2=1\nisTH3=0\n"
                              "isVisible1=1\nisVisible2=0\nisVisible3=1\n\n");

    // A new dialog has only the file to go by: 25700 comes back as 25.7.
    TfrmThermoTH again;
    again.show();
    EXPECT_EQ(again.EditThermoTH[0]->text(), "25.7");
    EXPECT_EQ(again.EditThermoTH[1]->text(), "-3.5");
    EXPECT_TRUE(again.cbxEnableTH[0]->isChecked());
    EXPECT_TRUE(again.cbxDrawTHLine[0]->isChecked());
    EXPECT_FALSE(again.cbxDrawTHLine[1]->isChecked());

    // Only a threshold that is both enabled and visible gets a line.
    double lines[3];
    ReadThresholdLines(file.c_str(), lines);
    EXPECT_DOUBLE_EQ(lines[0], 25.7);
    EXPECT_DOUBLE_EQ(lines[1], -999.99);
    EXPECT_DOUBLE_EQ(lines[2], -999.99);
}

TEST_F(ThermoThresholds, MissingKeysAreAppendedInOrderAndOtherSectionsStay) {
    // isTH2 stands before TH2 here, unlike in a newly written file, to show that existing keys
    // keep their places.
    WriteFile(file, "[MAIN]\ndeg_db=0.02\n\n[THRESHOLDS]\nisTH2=1\nTH2=40000\nTHCount=2\n\n");
    TfrmThermoTH dlg;
    dlg.show();
    EXPECT_TRUE(dlg.cbxEnableTH[1]->isChecked());
    EXPECT_EQ(dlg.EditThermoTH[1]->text(), "40.0");
    QTest::mouseClick(dlg.btnOk, Qt::LeftButton);
    // The excess check's THCount is neither read nor written here.
    EXPECT_EQ(ReadFile(file), "[MAIN]\ndeg_db=0.02\n\n[THRESHOLDS]\nisTH2=1\nTH2=40000\nTHCount=2\nTH1=0\nTH3=0\nisTH1=0\n"
                              "isTH3=0\nisVisible1=0\nisVisible2=0\nisVisible3=0\n\n");

    // A file that cannot be read is reported and left alone.
    std::filesystem::remove(file);
    // A directory of that name exists but cannot be read as a file, whatever rights the test runs
    // with.
    std::filesystem::create_directory(file);
    TfrmThermoTH broken;
    broken.show();
    QTest::mouseClick(broken.btnOk, Qt::LeftButton);
    // Fatal, because the next line needs the entry.
    ASSERT_EQ(ui.calls.size(), 1u);
    EXPECT_EQ(ui.calls[0].text, "Error reading file.");
    EXPECT_TRUE(std::filesystem::is_directory(file));
}

TEST_F(ThermoThresholds, ExcessCheckReadsTheNumberedThresholds) {
    // The dialog's file has no THCount: its three thresholds count.
    WriteFile(file, "[THRESHOLDS]\nTH1=20000\nTH2=30000\nTH3=40000\nisTH1=1\nisTH2=0\nisTH3=1\n");
    // The disabled second threshold leaves no gap: the result holds values only, in the order of
    // their numbers.
    EXPECT_EQ(LoadEnabledThresholds(file.c_str()), (std::vector<double>{20.0, 40.0}));
    // THCount names how many; only an enabled flag of exactly 1 counts.
    WriteFile(file, "[THRESHOLDS]\nTHCount=2\nTH1=20500\nTH2=30000\nTH3=40000\nisTH1=1\nisTH2=1\nisTH3=1\n");
    // The third is enabled but lies beyond THCount=2.
    EXPECT_EQ(LoadEnabledThresholds(file.c_str()), (std::vector<double>{20.5, 30.0}));
    // A count far above the keys present must add no entries; isTH1=2 drops the first threshold,
    // so only 1000 / 1000 = 1.0 remains.
    WriteFile(file, "[THRESHOLDS]\nTHCount=1000000000\nTH1=20000\nisTH1=2\nTH2=1000\nisTH2=1\n");
    EXPECT_EQ(LoadEnabledThresholds(file.c_str()), (std::vector<double>{1.0}));
    // The same keys under another section do not count.
    WriteFile(file, "[MAIN]\nTH1=20000\nisTH1=1\n");
    EXPECT_TRUE(LoadEnabledThresholds(file.c_str()).empty());
}

} // namespace
