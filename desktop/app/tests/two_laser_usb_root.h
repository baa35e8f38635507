#pragma once
// A program root on the simulated USB instrument "sock:dev1" with both lasers ticked, as the setup dialog
// leaves it, and the analysis of new traces on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

inline void MakeTwoLaserUsbRoot(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    const auto put = [](const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    };
    fs::copy(SIM_KQ5_ROOT, root, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    put(root / "etc_gui" / "ref_user.ini",
        "[DontShowMeThisDialogAgain]\nRegisterAssociations=7\n[preferences]\nDoAuto=1\n");
    put(root / "etc" / "otdr_lumetra.ini",
        "[hardware]\nport_type=USB\nport_name=sock:dev1\nport_speed=1000000\n[port]\nUSB=lnk_usb.dll\n");
    const fs::path lasers = root / "etc" / "laser150.ini";
    std::ifstream in(lasers, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    in.close();
    const std::string one = "LaserCount=1\nLaserName1=SM1310\n";
    const size_t list = text.find(one);
    ASSERT_NE(list, std::string::npos);
    text.replace(list, one.size(), "LaserCount=2\nLaserName1=SM1310\nLaserName2=SM1550\n");
    for (size_t at; (at = text.find("WLFlag=0")) != std::string::npos;) text.replace(at, 8, "WLFlag=1");
    put(lasers, text);
}
