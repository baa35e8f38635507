/*
 * Loads normal and inverted colours from defaults, then from texts written to a registry under a
 * temporary directory, and checks that pens follow the colours they are created from.
 */
#include "handheld/graph/graphcolors.h"
#include "platform/core/registry.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(GraphColors, DefaultsInvertedAndStoredTexts) {
    const auto dir = std::filesystem::temp_directory_path() / ("colors_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Set before the first Load(), so that the test reads and writes its own data; the process id
    // keeps parallel runs apart.
    setenv("LUMETRA_DATA_ROOT", dir.c_str(), 1);
    CGraphColors normal, inverted;
    normal.Load(false);
    inverted.Load(true);
    // Red is the low byte and blue the high one, so 0xFF6E00 is red 0, green 110, blue 255.
    EXPECT_EQ(normal.LeftMarkerColor(), 0xFF6E00u);      // 0, 110, 255
    EXPECT_EQ(inverted.LeftMarkerColor(), 0x0091FFu);    // 255, 145, 0
    EXPECT_EQ(normal.AreaSpliceColor(), 0x006EFFu);      // "255,   110,   0  "
    EXPECT_EQ(inverted.GridColor(), 0xFFBF7Fu);          // 127, 191, 255
    ASSERT_TRUE(plat::WriteRegistryString(std::string(kLumetraProfileKey) + "\\Colors", "Grid", "300, 1"));
    normal.Load(false);
    inverted.Load(true);
    EXPECT_EQ(normal.GridColor(), 0x00012Cu & 0xFFFFFF); // red 300 -> 44, green 1, blue from the default 0
    // The stored red wraps to 44 first and is then inverted: 255 - 44 = 211.
    EXPECT_EQ(inverted.GridColor() & 0xFF, 211u);
    // A text that gives only the first component keeps the default's others.
    ASSERT_TRUE(plat::WriteRegistryString(std::string(kLumetraProfileKey) + "\\Colors", "Right Marker", "12, x"));
    normal.Load(false);
    EXPECT_EQ(normal.RightMarkerColor(), 0x006E0Cu); // 12, 110, 0
    CGraphPens pens(&normal);
    EXPECT_EQ(pens.m_pPenGrid.style(), Qt::DashLine);
    EXPECT_EQ(pens.m_pPenApproximation.width(), 4);
    pens.Create(&inverted);
    EXPECT_EQ(pens.m_pPenGrid.color(), ToQColor(inverted.GridColor()));
    unsetenv("LUMETRA_DATA_ROOT");
    std::filesystem::remove_all(dir);
}

} // namespace
