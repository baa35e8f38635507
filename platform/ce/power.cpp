/*
 * Derives the instrument's power status from the host's power-supply folder, where each supply has
 * its own folder of small text files. GetPowerStatus gathers battery and mains facts in one pass
 * and sets the status only afterwards, as the entries come in no fixed order. Without a readable
 * folder or a usable battery, the status keeps its defaults.
 */
#include "platform/ce/power.h"

#include "platform/core/process.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <mutex>

namespace plat::ce {
namespace {

struct PowerState {
    std::mutex mutex;
    std::string folder;
};

PowerState& State() {
    static PowerState& s = ProcessObject<PowerState>("plat.ce.power");
    return s;
}

// Reading one word drops the newline after the value; a missing file gives an empty string.
std::string ReadWord(const std::string& path) {
    std::ifstream in(path);
    std::string w;
    in >> w;
    return w;
}

} // namespace

std::string PowerSupplyFolder() {
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        // An empty folder means none was set, so setting "" brings back the environment or the
        // system's folder.
        if (!State().folder.empty())
            return State().folder;
    }
    if (const char* env = std::getenv("LUMETRA_POWER_SUPPLY_DIR"); env && *env)
        return env;
    return "/sys/class/power_supply";
}

void SetPowerSupplyFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().folder = folder;
}

PowerStatus GetPowerStatus() {
    PowerStatus st;
    const std::string folder = PowerSupplyFolder();
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return st;
    bool battery = false, mainsKnown = false, mainsOnline = false, charging = false;
    int percent = -1;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string base = folder + "/" + name + "/";
        const std::string type = ReadWord(base + "type");
        if (type == "Battery") {
            if (ReadWord(base + "present") == "0")
                continue;
            const std::string cap = ReadWord(base + "capacity");
            char* end = nullptr;
            const long c = std::strtol(cap.c_str(), &end, 10);
            // The first battery whose capacity is wholly a number wins; later ones are ignored.
            if (!cap.empty() && end && !*end && !battery) {
                battery = true;
                percent = static_cast<int>(std::clamp(c, 0L, 100L));
                charging = ReadWord(base + "status") == "Charging";
            }
        } else if (type == "Mains" || type == "USB") {
            mainsKnown = true;
            mainsOnline = mainsOnline || ReadWord(base + "online") == "1";
        }
    }
    closedir(dir);
    if (!battery)
        return st;
    st.batteryLifePercent = static_cast<uint8_t>(percent);
    // With no mains entry, a charging battery is taken as proof of line power.
    st.acLineStatus = mainsKnown ? (mainsOnline ? AC_LINE_ONLINE : AC_LINE_OFFLINE) : (charging ? AC_LINE_ONLINE : AC_LINE_OFFLINE);
    // 67 is high, 34 to 66 sets no level flag, 6 to 33 is low, and 5 or less is critical.
    st.batteryFlag = percent > 66 ? BATTERY_FLAG_HIGH : percent > 33 ? 0 : percent > 5 ? BATTERY_FLAG_LOW : BATTERY_FLAG_CRITICAL;
    if (charging)
        st.batteryFlag |= BATTERY_FLAG_CHARGING;
    return st;
}

} // namespace plat::ce
