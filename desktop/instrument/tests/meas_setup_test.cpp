#include "desktop/instrument/meas_setup.h"

#include "analysis/thresholds/thresholds.h"
#include "common/ini/ini.h"
#include "common/instrument/array_params.h"
#include "common/instrument/meas_params.h"
#include "common/instrument/unit.h"
#include "desktop/instrument/tests/device_test.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTest>

#include <algorithm>

namespace {

// A unit of two single-mode lasers; the 1550 nm one reaches 40 km only.
constexpr const char* kTwoLasers = "MFID=QB-620\nMN=\n[Unit]\nSN=FX\nID=SM/1310/1550\nOMSN=FX-0001\nTL=2\n"
                                   "[SM1310]\nNW=1310\nLmax=200\n[SM1550]\nNW=1550\nLmax=40\n";
constexpr const char* kOneLaser = "MFID=QB-620\nMN=\n[Unit]\nSN=FX\nID=SM/1310\nOMSN=FX-0001\nTL=1\n"
                                  "[SM1310]\nNW=1310\n";

class MeasSetupDialogs : public DeviceTest {
protected:
    TTestHost host;
    std::unique_ptr<TOTDR> otdr;
    std::unique_ptr<TTH> thresholds;

    void SetUp() override {
        DeviceTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        Install();
        WriteFile(root / "etc" / "ThresH.ini", "[SM1310]\nTHLoss=0.2\nTHRef=-60\nTHEnd=3\ndBkm=0.35\n"
                                               "[SM1550]\nTHLoss=0.1\nTHRef=-55\nTHEnd=5\ndBkm=0.25\n");
    }
    void TearDown() override {
        otdr.reset();
        DeviceTest::TearDown();
    }

    void Connect(const std::string& unit = kTwoLasers, int model = 620) {
        script.unitText = unit;
        otdr = std::make_unique<TOTDR>();
        ASSERT_EQ(ConnectInline(*otdr), 1);
        otdr->model = model;
        thresholds = std::make_unique<TTH>((root / "etc" / "ThresH.ini").string().c_str());
        otdr->thresholds = thresholds.get();
        host.otdr = otdr.get();
        host.thresholds = thresholds.get();
    }

    // A laser section of the laser file, replaced by these key lines.
    void LaserSection(const char* name, const std::string& keys) {
        TIni ini((root / "etc" / "laser620.ini").string().c_str());
        ASSERT_EQ(ini.Load(), 0);
        TIni extra("");
        extra.LoadText(("[" + std::string(name) + "]\r\n" + keys).c_str());
        TIniSection* from = extra.FindSection(name);
        ASSERT_NE(from, nullptr);
        for (int i = 0; i < from->keys.count; ++i)
            ini.WriteString(name, from->keys.items[i]->name.text, from->keys.items[i]->Value());
        ASSERT_EQ(ini.Save(), 0);
    }

    static void Type(QComboBox* list, const char* text) {
        list->lineEdit()->selectAll();
        QTest::keyClicks(list->lineEdit(), text);
        QTest::keyClick(list->lineEdit(), Qt::Key_Return);
    }
    // Picks a list item as the user does: the list's own activation.
    static void Pick(QComboBox* list, int index) {
        list->setCurrentIndex(index);
        emit list->activated(index);
    }

    std::unique_ptr<TIni> Read(const char* name) {
        auto ini = std::make_unique<TIni>((root / "etc" / name).string().c_str());
        EXPECT_EQ(ini->Load(), 0) << name;
        return ini;
    }
};

TEST_F(MeasSetupDialogs, KQListsTheLasersAndClampsThePulse) {
    LaserSection("SM1310", "IniTP=6\r\n");
    Connect(kTwoLasers, 200);
    TfrmMeasSetupKQ dialog(nullptr, &host);
    EXPECT_TRUE(dialog.cbxUnit->isEnabled());
    EXPECT_EQ(dialog.cbxUnit->count(), 2);
    EXPECT_EQ(dialog.cbxRange->currentText(), "20");
    // 10 us does not fit 20 km at the laser's pulse ratio: the longest usable pulse is shown.
    EXPECT_EQ(dialog.cbxPulse->currentText(), "1000");
    EXPECT_EQ(dialog.Params->iPulse, 4);
    // The module's estimate of 125 s, the thresholds of the laser.
    EXPECT_EQ(dialog.cbxTime->itemText(0), "02:05");
    EXPECT_DOUBLE_EQ(dialog.edtTH[0]->value(), 0.2);
    // The estimate stands beside its label, for reading only.
    EXPECT_FALSE(dialog.cbxTime->isHidden());
    EXPECT_FALSE(dialog.cbxTime->isEnabled());

    Connect(kOneLaser, 200);
    TfrmMeasSetupKQ single(nullptr, &host);
    EXPECT_FALSE(single.cbxUnit->isEnabled());
}

TEST_F(MeasSetupDialogs, KQTypedSectionsFollowTheRules) {
    Connect(kTwoLasers, 200);
    TfrmMeasSetupKQ dialog(nullptr, &host);
    TArrayParameters& p = *dialog.Params;
    struct Case {
        int which; // 1 start, 2 end
        const char* typed;
        double lbeg, lend;
    };
    const Case cases[] = {
        {1, "4", 4, 20},  {2, "12", 4, 12}, // plain values
        {2, "3", 4, 20},                   // an end at or below the start: the range's end
        {1, "20", 0, 20},                  // a start at or above the end: 0
        {1, "-1", 0, 20},                  // no negative start
    };
    for (const Case& c : cases) {
        Type(c.which == 1 ? dialog.cbxLbeg : dialog.cbxLend, c.typed);
        EXPECT_DOUBLE_EQ(p.Lbeg, c.lbeg) << c.typed;
        EXPECT_DOUBLE_EQ(p.Lend, c.lend) << c.typed;
    }
    EXPECT_EQ(dialog.cbxLbeg->currentText(), "0");
    EXPECT_EQ(dialog.cbxLend->currentText(), "20");
}

TEST_F(MeasSetupDialogs, KQOkWritesTheParametersTheLaserAndTheThresholds) {
    Connect(kTwoLasers, 200);
    TfrmMeasSetupKQ dialog(nullptr, &host);
    Pick(dialog.cbxUnit, 1); // SM1550: its own section and thresholds
    EXPECT_EQ(dialog.cbxRange->currentText(), "80");
    EXPECT_DOUBLE_EQ(dialog.edtTH[0]->value(), 0.1);
    Pick(dialog.cbxRange, 2); // 10 km
    Pick(dialog.cbxAver, 5);
    dialog.edtTH[0]->setValue(0.15);
    QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), 1);
    EXPECT_TRUE(Boxes().empty());

    auto meas = Read("meas620.ini");
    EXPECT_EQ(meas->ReadInteger("MEAS", "WL", 0), 1550);
    EXPECT_DOUBLE_EQ(meas->ReadFloat("MEAS", "Lmax", 0), 10);
    EXPECT_EQ(meas->ReadInteger("MEAS", "AVR", 0), 32);
    auto laser = Read("laser620.ini");
    EXPECT_STREQ(laser->ReadString("MAIN", "LaserName", "").text, "SM1550");
    EXPECT_EQ(laser->ReadInteger("SM1550", "IniLm", -1), 2);
    EXPECT_EQ(laser->ReadInteger("SM1550", "IniAVR", -1), 5);
    EXPECT_DOUBLE_EQ(Read("ThresH.ini")->ReadFloat("SM1550", "THLoss", 0), 0.15);
}

TEST_F(MeasSetupDialogs, KQReportsAFileThatCannotBeWritten) {
    Connect(kTwoLasers, 200);
    std::strcpy(otdr->devInfo->measFile, (root / "etc" / "missing" / "meas.ini").string().c_str());
    TfrmMeasSetupKQ dialog(nullptr, &host);
    QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "Error writing file: no write permissions.");
    EXPECT_EQ(dialog.result(), 1);
}

// Each wavelength keeps its own range: a choice on one tab leaves the other as it was; Apply to all
// copies it on request, within each laser's reach.
TEST_F(MeasSetupDialogs, KelKeepsEachWavelengthsChoices) {
    LaserSection("SM1310", "WLFlag=1\r\n");
    Connect();
    TfrmMeasSetupKel dialog(nullptr, &host);
    ASSERT_EQ(dialog.chkWL.size(), 2u);
    EXPECT_TRUE(dialog.chkWL[0]->isChecked());
    EXPECT_EQ(dialog.EnabledCount, 1);
    EXPECT_FALSE(dialog.btnApplyAll->isHidden());
    const int16_t before = dialog.Params[1]->iRange;
    QTest::mouseClick(dialog.chkWL[1], Qt::LeftButton);
    EXPECT_EQ(dialog.EnabledCount, 2);
    EXPECT_EQ(dialog.Params[1]->iRange, before); // enabling copies nothing
    dialog.UnitChange(0);
    Pick(dialog.cbxRange, 5); // 80 km
    EXPECT_EQ(dialog.Params[0]->iRange, 5);
    EXPECT_EQ(dialog.Params[1]->iRange, before);
    // The 1550 nm tab lists ranges up to the first one beyond its reach.
    dialog.UnitChange(1);
    EXPECT_EQ(dialog.cbxRange->count(), 6);
    dialog.UnitChange(0);
    QTest::mouseClick(dialog.btnApplyAll, Qt::LeftButton);
    EXPECT_EQ(dialog.Params[1]->iRange, 4); // 40 km, the largest within its reach
}

TEST_F(MeasSetupDialogs, KelAveragingByTimeAndLive) {
    LaserSection("SM1310", "WLFlag=1\r\nIniFlag=1\r\nflFast=1\r\nIniLm=0\r\n");
    script.averagingForTime = -1; // no service 16
    Connect();
    TfrmMeasSetupKel dialog(nullptr, &host);
    TArrayParameters& p = *dialog.Params[0];
    EXPECT_TRUE(dialog.chkUseTime->isChecked());
    EXPECT_EQ(dialog.cbxAver->itemText(0), "LIVE");
    EXPECT_FALSE(dialog.cbxAver->isEnabled());
    EXPECT_STREQ(p.TimeA.text, "LIVE");
    // 2 km, 4096 accumulations a block, the range taken once for every phase the measurement samples with
    // (the laser's short pulse gets more than its cycle's one).
    const int phases = std::max(MeasuredSerial(p, p.iCikl), 1);
    EXPECT_GT(phases, 1);
    const double a = 20000 * 1e-9 * phases * 4096 * 1.1;
    // The times an averaging can fill: up to 256 blocks and 8 s.
    EXPECT_EQ(dialog.cbxTime->count(), 3);
    EXPECT_EQ(dialog.cbxTime->itemText(2), "00:30");
    Pick(dialog.cbxTime, 2);
    EXPECT_EQ(p.flFast, 0);
    const int n = std::min(static_cast<int>(30 / a + 0.5), 256);
    EXPECT_EQ(p.NAVRifTime, n);
    EXPECT_EQ(dialog.cbxAver->itemText(0), QString::number(n));
    EXPECT_STREQ(p.TimeA.text, "00:30");
    // Back to counts: the count list, and the module's estimate in the time list.
    QTest::mouseClick(dialog.chkUseTime, Qt::LeftButton);
    EXPECT_EQ(p.flTime, 0);
    EXPECT_TRUE(dialog.cbxAver->isEnabled());
    EXPECT_EQ(dialog.cbxAver->itemText(0), "1");
    EXPECT_EQ(dialog.cbxTime->itemText(0), "02:05");
}

TEST_F(MeasSetupDialogs, KelWithoutAnEnabledWavelengthStaysOpen) {
    Connect();
    TfrmMeasSetupKel dialog(nullptr, &host);
    EXPECT_EQ(dialog.EnabledCount, 0);
    dialog.edtTH[0]->setValue(0.4);
    QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "There is no selected wavelength.");
    EXPECT_EQ(Boxes()[0].caption, "!");
    EXPECT_NE(dialog.result(), 1);
    // Only the shown laser's edits were kept aside; its own thresholds are unchanged.
    auto th = Read("ThresH.ini");
    EXPECT_DOUBLE_EQ(th->ReadFloat("SM1310temp", "THLoss", 0), 0.4);
    EXPECT_EQ(th->FindSection("SM1550temp"), nullptr);
    EXPECT_DOUBLE_EQ(th->ReadFloat("SM1310", "THLoss", 0), 0.2);
}

TEST_F(MeasSetupDialogs, KelAutoShowsAutoAndManualRestores) {
    WriteFile(root / "etc" / "aumeas620.ini", "[MEAS]\n");
    Connect();
    TfrmMeasSetupKel dialog(nullptr, &host);
    ASSERT_TRUE(dialog.rbAuto->isEnabled());
    QTest::mouseClick(dialog.rbAuto, Qt::LeftButton);
    for (QComboBox* list : {dialog.cbxRange, dialog.cbxLres, dialog.cbxPulse, dialog.cbxAver, dialog.cbxTime}) {
        EXPECT_EQ(list->currentText(), "AUTO") << list->objectName().toStdString();
        EXPECT_FALSE(list->isEnabled());
    }
    EXPECT_FALSE(dialog.chkUseTime->isEnabled());
    EXPECT_EQ(dialog.Params[1]->flAuto, 1);
    QTest::mouseClick(dialog.rbManual, Qt::LeftButton);
    EXPECT_EQ(dialog.cbxRange->currentText(), "20");
    EXPECT_TRUE(dialog.cbxRange->isEnabled());
    EXPECT_EQ(dialog.Params[0]->flAuto, 0);
}

TEST_F(MeasSetupDialogs, KelOkWritesTheSeriesAndTheFirstWavelengthsParameters) {
    Connect();
    TfrmMeasSetupKel dialog(nullptr, &host);
    QTest::mouseClick(dialog.chkWL[1], Qt::LeftButton);
    QTest::mouseClick(dialog.chkWL[0], Qt::LeftButton);
    EXPECT_EQ(dialog.EnabledCount, 2);
    QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), 1);
    EXPECT_TRUE(Boxes().empty());
    auto laser = Read("laser620.ini");
    EXPECT_STREQ(laser->ReadString("MAIN", "OMID", "").text, "SM/1310/1550");
    EXPECT_EQ(laser->ReadInteger("MAIN", "LaserCount", 0), 2);
    EXPECT_STREQ(laser->ReadString("MAIN", "LaserName1", "").text, "SM1310");
    EXPECT_STREQ(laser->ReadString("MAIN", "LaserName2", "").text, "SM1550");
    EXPECT_STREQ(laser->ReadString("MAIN", "LaserName", "").text, "SM1310");
    EXPECT_EQ(laser->ReadInteger("SM1550", "WLFlag", 0), 1);
    EXPECT_EQ(Read("meas620.ini")->ReadInteger("MEAS", "WL", 0), 1310);
    EXPECT_EQ(otdr->unit->currentLaser, 0);
}

} // namespace
