#include "desktop/thermo/thermo_thresholds.h"

#include "common/ini/ini.h"
#include "platform/core/paths.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <string>

namespace {

constexpr const char* kSection = "THRESHOLDS";

std::string Key(const char* base, int i) {
    return base + std::to_string(i);
}

} // namespace

void TThermoThresholds::Read(TIni& ini) {
    for (int i = 0; i < kCount; ++i) {
        Enabled[i] = ini.ReadInteger(kSection, Key("isTH", i + 1).c_str(), 0) != 0;
        Visible[i] = ini.ReadInteger(kSection, Key("isVisible", i + 1).c_str(), 0) != 0;
        Value[i] = ini.ReadFloat(kSection, Key("TH", i + 1).c_str(), 0) * 0.001;
    }
}

void TThermoThresholds::Write(TIni& ini) const {
    // The value shows one decimal; truncating value x 1000 would store 32.3 as 32299.
    for (int i = 0; i < kCount; ++i)
        ini.WriteInteger(kSection, Key("TH", i + 1).c_str(), static_cast<int32_t>(std::lround(Value[i] * 1000)));
    for (int i = 0; i < kCount; ++i)
        ini.WriteInteger(kSection, Key("isTH", i + 1).c_str(), Enabled[i] ? 1 : 0);
    for (int i = 0; i < kCount; ++i)
        ini.WriteInteger(kSection, Key("isVisible", i + 1).c_str(), Visible[i] ? 1 : 0);
}

std::string ThermoIniPath() {
    // The user's temperature settings live beside "ref_user.ini": under the data root when the
    // program has one of its own (LUMETRA_DATA_ROOT), so an installed program folder is never written.
    const char* data = std::getenv("LUMETRA_DATA_ROOT");
    const std::string folder =
        (data && *data) ? plat::JoinPath(data, "etc_gui") : plat::FolderPath(plat::Folder::EtcGui);
    return plat::JoinPath(folder, "Thermo.ini");
}

void ReadThresholdLines(const char* path, double lines[TThermoThresholds::kCount]) {
    TIni ini(path);
    ini.Load();
    for (int i = 0; i < TThermoThresholds::kCount; ++i) {
        lines[i] = -999.99;
        if (ini.ReadInteger(kSection, Key("isTH", i + 1).c_str(), 0) != 0 &&
            ini.ReadInteger(kSection, Key("isVisible", i + 1).c_str(), 0) != 0)
            lines[i] = ini.ReadInteger(kSection, Key("TH", i + 1).c_str(), 0) * 0.001;
    }
}

std::vector<double> LoadEnabledThresholds(const char* path) {
    std::vector<double> out;
    TIni ini(path);
    ini.Load();
    TIniSection* section = ini.FindSection(kSection);
    if (!section)
        return out;
    // The threshold dialog never writes the count; its three thresholds count then.
    int32_t n = section->FindKey("THCount") ? section->ReadInteger("THCount", 0, false) : TThermoThresholds::kCount;
    // Every threshold the count names needs key lines of its own.
    n = std::min(n, std::max<int32_t>(section->keys.count, TThermoThresholds::kCount));
    for (int32_t i = 1; i <= n; ++i) {
        const double v = section->ReadFloat(Key("TH", i).c_str(), 0) * 0.001;
        if (section->ReadInteger(Key("isTH", i).c_str(), 0, false) == 1)
            out.push_back(v);
    }
    return out;
}
