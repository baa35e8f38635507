// The INFO text into the unit description and the device's figures, and the service calls with their
// time estimates.
#include "desktop/measKQ5/tests/rig.h"

#include "common/instrument/meas_params.h"

#include <cmath>
#include <cstring>

namespace {

using sim::kq5::Kq5Faults;
using sim::kq5::Kq5Profile;

Kq5Profile WithInfo(const std::string& info) {
    Kq5Profile p;
    p.info = info;
    return p;
}

class Kq5Unit : public Kq5Test {};

TEST_F(Kq5Unit, TheDefaultInstrumentDescribesItself) {
    Kq5Rig rig;
    ASSERT_EQ(rig.Init(), 0);
    const TUnitOTDR& u = *rig.device.unit;
    EXPECT_STREQ(u.ID.text, "SM/1310/1550");
    ASSERT_EQ(u.laserCount, 2);
    EXPECT_EQ(u.lasers[0].NW, 1310);
    EXPECT_EQ(u.lasers[1].NW, 1550);
    EXPECT_EQ(u.lasers[0].AW, 13120); // AWL0=1312
    EXPECT_EQ(u.lasers[1].AW, 15490);
    EXPECT_STREQ(u.lasers[0].FB, "SM");
    EXPECT_STREQ(u.OMSN.text, "150-0042"); // the top section's OTDR
    EXPECT_STREQ(rig.device.mfidText.text, "QB-150");
    EXPECT_STREQ(rig.device.otdrText.text, "");
    EXPECT_DOUBLE_EQ(rig.device.TAKT, 12.5);
    EXPECT_DOUBLE_EQ(u.lasers[0].dT, 300.0);
}

TEST_F(Kq5Unit, InfoTexts) {
    {
        // One laser named by its identifier; AWL0 sets the actual wavelength only.
        Kq5Rig rig(WithInfo("OMID=SM1310\r\nAWL0=1311\r\nTAKT=10\r\n[Unit]\r\nID=SM1310\r\nTL=1\r\n[SM1310]\r\n"));
        ASSERT_EQ(rig.Init(), 0);
        const TUnitOTDR& u = *rig.device.unit;
        ASSERT_EQ(u.laserCount, 1);
        EXPECT_EQ(u.lasers[0].NW, 1310); // from the section name: the section has no NW
        EXPECT_EQ(u.lasers[0].AW, 13110);
        EXPECT_DOUBLE_EQ(rig.device.TAKT, 10.0);
    }
    {
        Kq5Rig rig(WithInfo("OMID=SMD/1.31/1.55\r\n[Unit]\r\nID=SMD/1.31/1.55\r\nTL=2\r\nPWMax=3\r\nPWM25=5\r\n"
                            "[SMD1.31]\r\nNW=1310\r\ndT=7\r\ndT_m=2.5\r\n[SMD1.55]\r\nNW=1550\r\nFB=MM\r\n"
                            "DT1=44.5\r\nTPM0=1500\r\nLMM1=160\r\n"));
        ASSERT_EQ(rig.Init(), 0);
        const TUnitOTDR& u = *rig.device.unit;
        ASSERT_EQ(u.laserCount, 2);
        EXPECT_STREQ(u.LaserName(0).text, "SMD1.31");
        EXPECT_STREQ(u.LaserName(1).text, "SMD1.55");
        EXPECT_STREQ(u.lasers[0].FB, "SM");
        EXPECT_STREQ(u.lasers[1].FB, "SM"); // derived again from the name after the reading
        EXPECT_DOUBLE_EQ(u.lasers[0].dT, 25.0); // dT_m wins over dT
        EXPECT_DOUBLE_EQ(u.lasers[1].dT, 44.5); // inline DT1
        EXPECT_EQ(u.lasers[0].Tmax, 1500);
        EXPECT_EQ(u.lasers[1].Lmax, 160);
        EXPECT_EQ(u.PWMax, 255);
        EXPECT_EQ(u.apdBias, 64); // the pulse step count
    }
    {
        // Without TL the identifier's wavelengths count the lasers, never more than the table holds.
        Kq5Rig rig(WithInfo("OMID=SM/1310/1550\r\n[Unit]\r\nID=SM/1310/1550\r\nTL=1\r\n"));
        ASSERT_EQ(rig.Init(), 0);
        EXPECT_EQ(rig.device.unit->laserCount, 1);
    }
    {
        // A text without a unit section keeps the earlier description.
        Kq5Faults f;
        f.noUnit = true;
        Kq5Rig rig({}, f);
        ASSERT_EQ(rig.Init(), 0);
        EXPECT_STREQ(rig.device.unit->ID.text, "SM/1310/1550"); // OMID still names it
        EXPECT_EQ(rig.device.unit->laserCount, 2);
    }
}

TEST_F(Kq5Unit, AFullInfoReplyIsTheWholeText) {
    Kq5Faults f;
    f.fullInfo = true;
    Kq5Rig rig({}, f);
    ASSERT_EQ(rig.Sim().InfoReply().size(), 256u);
    ASSERT_EQ(std::memchr(rig.Sim().InfoReply().data(), 0, 256), nullptr);
    ASSERT_EQ(rig.Init(), 0);
    EXPECT_EQ(rig.device.infoText.length, 256);
    const TUnitOTDR& u = *rig.device.unit;
    EXPECT_EQ(u.laserCount, 2);
    EXPECT_EQ(u.redCount, 2); // both lasers are sources
    EXPECT_DOUBLE_EQ(u.Rt, 5.0);  // [PhD]
    EXPECT_EQ(u.atp.L0, 2500);    // [ATP], its last key the last bytes of the reply: 50 / 0.02
}

TEST_F(Kq5Unit, LaserPowerAndTheElectricalTest) {
    Kq5Rig rig(WithInfo("OMID=EL/1310/1550\r\n[Unit]\r\nID=EL/1310/1550\r\nTL=2\r\n[EL1310]\r\nPh_mW=8\r\nswP=3\r\n"));
    ASSERT_EQ(rig.Init(), 0);
    EXPECT_EQ(rig.device.ElectricalTest(), 7);
    EXPECT_NEAR(rig.device.LaserPower(0), 8.0 / std::pow(10.0, 0.3), 1e-12);
    Kq5Rig plain;
    ASSERT_EQ(plain.Init(), 0);
    EXPECT_EQ(plain.device.ElectricalTest(), 0);
}

class Kq5Services : public Kq5Test {};

TEST_F(Kq5Services, TextsAndTheUnit) {
    Kq5Rig rig;
    ASSERT_EQ(rig.Init(), 0);
    int32_t value = 0;
    TString* text = nullptr;
    EXPECT_EQ(rig.device.ServiceFunction(1, &value, &text), 1);
    EXPECT_EQ(text, &rig.device.mfidText);
    EXPECT_EQ(rig.device.ServiceFunction(2, &value, &text), 1);
    EXPECT_STREQ(text->text, "");
    TUnitOTDR* unit = nullptr;
    EXPECT_EQ(rig.device.ServiceFunction(3, &value, &unit), 1);
    EXPECT_EQ(unit, rig.device.unit.get());
    TString path("/nonexistent/model150.ini");
    TString* pathPtr = &path;
    EXPECT_EQ(rig.device.ServiceFunction(18, &value, &pathPtr), 1);
    EXPECT_STREQ(rig.device.paramFilePath.text, "/nonexistent/model150.ini");
    for (int code : {15, 29, 0, 99})
        EXPECT_EQ(rig.device.ServiceFunction(code, &value, &text), 0) << code;
}

TParametersMF Record(double lmaxNs, int serial, int takt, int avr, int scale, double l1, double l2) {
    TParametersMF p;
    p.LmaxNs = lmaxNs;
    p.Serial = static_cast<int16_t>(serial);
    p.Takt = static_cast<int16_t>(takt);
    p.AVR = static_cast<uint16_t>(avr);
    p.ScaleAVR = static_cast<uint16_t>(scale);
    p.L1 = l1;
    p.L2 = l2;
    return p;
}

// Estimates worked out by hand from the formula.
TEST_F(Kq5Services, TimeEstimates) {
    Kq5Rig rig;
    ASSERT_EQ(rig.Init(), 0);
    const struct {
        TParametersMF p;
        int vA, vG, modeZ;
        int32_t speed;
        int32_t ms;
    } cases[] = {
        {Record(50000, 1, 2, 5, 4096, 0, 100000), 0, 0, 0, 1000000, 1223},
        {Record(50000, 1, 2, 5, 4096, 0, 100000), 1, 0, 0, 1000000, 1239},
        {Record(50000, 1, 2, 5, 4096, 0, 100000), 0, 1, 0, 1000000, 1292},
        {Record(50000, 1, 2, 5, 4096, 0, 100000), 0, 1, 1, 1000000, 1345},
        {Record(200000, 2, 4, 64, 4096, 1000, 150000), 0, 0, 0, 12000000, 106946},
        // Only the transfer is left: 500 points for each entry of the table up to AVR, 15 ms each here.
        {Record(50000, 1, 2, 5, 0, 0, 0), 0, 0, 0, 1000000, 60},
        {Record(50000, 1, 2, 0, 0, 0, 0), 0, 0, 0, 1000000, 0},
        {Record(50000, 1, 2, 64, 0, 0, 0), 0, 0, 0, 1000000, 345},
        {Record(50000, 1, 2, 500, 0, 0, 0), 0, 0, 0, 1000000, 345},
        // Takt and Serial 0 count as 1; a link without speed estimates nothing.
        {Record(50000, 0, 0, 5, 0, 0, 0), 0, 0, 0, 1000000, 60},
        {Record(50000, 1, 2, 5, 4096, 0, 100000), 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        TParametersMF p = c.p;
        p.Flags.vA = c.vA;
        p.Flags.vG = c.vG;
        p.Flags.ModeZ = c.modeZ;
        rig.port.speed = c.speed;
        int32_t ms = -1;
        EXPECT_EQ(rig.device.ServiceFunction(8, &ms, &p), 1);
        EXPECT_EQ(ms, c.ms) << p.AVR << " " << c.vA << c.vG << c.modeZ << " " << c.speed;
    }
    rig.port.speed = 1000000;
    TParametersMF p = Record(50000, 1, 2, 5, 4096, 0, 100000);
    for (auto [seconds, cycles] : {std::pair{10, 46}, {60, 280}}) {
        int32_t n = seconds;
        EXPECT_EQ(rig.device.ServiceFunction(16, &n, &p), 1);
        EXPECT_EQ(n, cycles) << seconds;
    }
    TParametersMF none = Record(0, 1, 2, 5, 4096, 0, 100000);
    int32_t n = 10;
    EXPECT_EQ(rig.device.ServiceFunction(16, &n, &none), 1);
    EXPECT_EQ(n, 0);
}

TEST_F(Kq5Services, EstimatesNeedALink) {
    TKQ5 device;
    TParametersMF p = Record(50000, 1, 2, 5, 4096, 0, 100000);
    int32_t value = 7;
    EXPECT_EQ(device.ServiceFunction(8, &value, &p), 0);
    EXPECT_EQ(device.ServiceFunction(16, &value, &p), 0);
    EXPECT_EQ(value, 7);
}

} // namespace
