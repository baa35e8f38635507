// The device object as it is constructed, and the identity keys of the board's description text.
#include "engine/measT44/device/device.h"

#include "common/ini/ini.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// Checks the device object with no link attached. The first two tests read its members after
// construction and after a direct call of the base SetDefaults, the third checks FiveLog10 at and
// around its edges, and the last feeds texts to ReadIdentityKeys. That method changes a member
// only when its key holds a usable value, so the constructor's defaults are also the expected
// result of several key cases. For the same reason each case builds a new TAcqDevice2: a reused
// one would carry values over from the case before.
TEST(DeviceConstruction, BaseDefaultsThenDerivedValues) {
    auto d = std::make_unique<TAcqDevice2>();
    EXPECT_EQ(d->devInfo.dspStart, 256);
    EXPECT_EQ(d->devInfo.passportWord, 1024);
    EXPECT_EQ(d->devInfo.boardVersion, 0);
    EXPECT_EQ(d->devInfo.modelId, 0);
    EXPECT_EQ(d->link, nullptr);
    EXPECT_EQ(d->error, 0);
    EXPECT_EQ(d->protocolLevel, 0);
    EXPECT_EQ(d->pollStep, 600);
    EXPECT_EQ(d->minDeviceCode, 611);
    EXPECT_EQ(d->maxDeviceCode, 799);
    // Base values the derived constructor keeps.
    EXPECT_DOUBLE_EQ(d->offsetLow, 0.03);
    EXPECT_DOUBLE_EQ(d->offsetHigh, 0.11);
    EXPECT_DOUBLE_EQ(d->fillRatio[0], 0.05);
    EXPECT_DOUBLE_EQ(d->fillRatio[1], 0.05);
    EXPECT_STREQ(d->spareText.c_str(), "");
    EXPECT_STREQ(d->deviceNumberText.c_str(), "?");
    EXPECT_STREQ(d->versionText.c_str(), "v1.1");
    EXPECT_EQ(d->lastBiasWord, -1);
    EXPECT_EQ(d->fibreEndNs, -1);
    EXPECT_EQ(d->bufferSpan, 15360);
    EXPECT_EQ(d->ringLength, 16128);
    EXPECT_EQ(d->readBlock, 64);
    EXPECT_EQ(d->measState, 1);
    EXPECT_EQ(d->measMode, 2);
    EXPECT_EQ(d->sumTrace, nullptr);
    EXPECT_EQ(d->phaseTable, nullptr);
    EXPECT_EQ(d->measParams, nullptr);
    EXPECT_EQ(d->unitDesc, nullptr);
    // The derived constructor's values.
    EXPECT_STREQ(d->modelName.c_str(), "QB-  0 ");
    EXPECT_DOUBLE_EQ(d->delayNs, 232.0);
    EXPECT_EQ(d->segmentSpan, 420);
    EXPECT_EQ(d->paramBase, 16128);
    EXPECT_EQ(d->sumCount, 15);
    EXPECT_DOUBLE_EQ(d->noiseTarget, 0.13);
    EXPECT_EQ(d->sumMask, 511);
    EXPECT_DOUBLE_EQ(d->startCorrection, 94.0);
    EXPECT_EQ(d->apdOffset, 22528);
    EXPECT_EQ(d->bufferStart, 1024);
    EXPECT_EQ(d->overlayLevel, 2);
    EXPECT_EQ(d->zeroPending, 1);
    EXPECT_STREQ(d->modelFile.c_str(), "");
    const TBoardSettings& s = *d->boardSettings;
    const int rows[13] = {s.row1,         s.row2,         s.adcFullScale, s.firstSampleOffset, s.fixedDelay,
                          s.hwFilter,     s.bandwidth[0], s.bandwidth[1], s.bandwidth[2],      s.bandwidth[3],
                          s.row11,        s.row12,        s.row13};
    // Must stay in the same order as rows above: entries 7 to 10 are the four bandwidths, and a
    // failure is reported with its position counted from 1.
    const int expected[13] = {1360, 0, 4095, 12, 100, 0, 2000, 1000, 1000, 700, 0, 0, 150};
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(rows[i], expected[i]) << "row " << i + 1;
    // Destroyed through the base class, as the module's device list does.
    std::unique_ptr<TAcqDevice> base = std::move(d);
}

TEST(DeviceConstruction, SetDefaultsColumn) {
    TAcqDevice2 d;
    // The qualified name runs the base class version on a derived object. The argument becomes the
    // lowest device code and the highest lies 99 above it, so 500 gives 500..599. Values set by
    // the derived constructor are replaced as well, for example sumCount goes from 15 to 64.
    d.TAcqDevice::SetDefaults(500);
    EXPECT_STREQ(d.modelName.c_str(), "QD-2-1 ");
    EXPECT_EQ(d.minDeviceCode, 500);
    EXPECT_EQ(d.maxDeviceCode, 599);
    EXPECT_EQ(d.sumCount, 64);
    EXPECT_DOUBLE_EQ(d.startCorrection, 140.0);
    const TBoardSettings& s = *d.boardSettings;
    EXPECT_EQ(s.row1, 2000);
    EXPECT_EQ(s.adcFullScale, 255);
    EXPECT_EQ(s.firstSampleOffset, 5);
    EXPECT_EQ(s.fixedDelay, 0);
    EXPECT_EQ(s.bandwidth[0], 500);
    EXPECT_EQ(s.bandwidth[1], 0);
    EXPECT_EQ(s.row12, 500);
}

TEST(FiveLog10, HandheldLogarithmAndNothingAtOrBelowZero) {
    // Zero and negative input give exactly 0, not minus infinity or NaN, so the comparison needs
    // no tolerance.
    EXPECT_EQ(measT44::FiveLog10(0.0), 0.0);
    EXPECT_EQ(measT44::FiveLog10(-3.0), 0.0);
    // Five times the decimal logarithm: 100 gives 5 * 2 = 10. The result has to be right to a
    // thousandth, not to the last bit.
    EXPECT_NEAR(measT44::FiveLog10(100.0), 10.0, 1e-3);
    EXPECT_NEAR(measT44::FiveLog10(65535.0), 5 * std::log10(65535.0), 1e-3);
}

struct IdentityCase {
    const char* name;
    const char* text;
    const char* model;
    // Expected in spareText, which is where the SN value is stored.
    const char* serial;
    double noiseTarget;
    uint16_t bw[4];
};

TEST(IdentityKeys, ReadFromTheUnnamedSection) {
    // Numbers are fitted to 16 bits: 1500.7 loses its fraction and becomes 1500, 70000 is held at
    // 65535 and -5 at 0. An empty or non-numeric value keeps the default, so BW3=abc leaves 700
    // and Z=x leaves 0.13. Once a [Board] header has been met, the keys after it no longer count.
    const IdentityCase cases[] = {
        {"no identity keys", "Dly=250\r\nTS=1\r\n", "QB-  0 ", "", 0.13, {2000, 1000, 1000, 700}},
        {"null text", nullptr, "QB-  0 ", "", 0.13, {2000, 1000, 1000, 700}},
        {"all keys", "MFID=QB-620\r\nSN=A17\r\nZ=0.2\r\nBW0=1500\r\nBW1=800\r\nBW2=1500.7\r\nBW3=650\r\n", "QB-620", "A17",
         0.2,
         {1500, 800, 1500, 650}},
        {"empty and non-numeric values", "MFID=\r\nSN=\r\nZ=x\r\nBW2=\r\nBW3=abc\r\n", "QB-  0 ", "", 0.13,
         {2000, 1000, 1000, 700}},
        {"keys in a named section", "Dly=1\r\n[Board]\r\nMFID=X\r\nBW0=5\r\nZ=0.5\r\n", "QB-  0 ", "", 0.13,
         {2000, 1000, 1000, 700}},
        {"out of range bandwidth", "BW1=70000\r\nBW0=-5\r\n", "QB-  0 ", "", 0.13, {0, 65535, 1000, 700}},
    };
    for (const auto& c : cases) {
        TAcqDevice2 d;
        TIni ini;
        d.ReadIdentityKeys(&ini, c.text);
        EXPECT_STREQ(d.modelName.c_str(), c.model) << c.name;
        EXPECT_STREQ(d.spareText.c_str(), c.serial) << c.name;
        EXPECT_DOUBLE_EQ(d.noiseTarget, c.noiseTarget) << c.name;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(d.boardSettings->bandwidth[i], c.bw[i]) << c.name << " BW" << i;
    }
}

} // namespace
