#pragma once
// The instrument's power status, read from the host's power-supply folder (one folder per supply with
// "type", "online", "capacity" and "status" files, as the host's kernel lays them out). Where there is no
// battery, the instrument counts as on mains.
#include <cstdint>
#include <string>

namespace plat::ce {

inline constexpr uint8_t AC_LINE_OFFLINE = 0;
inline constexpr uint8_t AC_LINE_ONLINE = 1;
inline constexpr uint8_t BATTERY_FLAG_HIGH = 1;
inline constexpr uint8_t BATTERY_FLAG_LOW = 2;
inline constexpr uint8_t BATTERY_FLAG_CRITICAL = 4;
inline constexpr uint8_t BATTERY_FLAG_CHARGING = 8;
inline constexpr uint8_t BATTERY_FLAG_NO_BATTERY = 128;
inline constexpr uint8_t BATTERY_PERCENTAGE_UNKNOWN = 255;

struct PowerStatus {
    uint8_t acLineStatus = AC_LINE_ONLINE;
    uint8_t batteryFlag = BATTERY_FLAG_NO_BATTERY;
    uint8_t batteryLifePercent = BATTERY_PERCENTAGE_UNKNOWN; // 0..100
};

// The folder read: the one set for tests, else LUMETRA_POWER_SUPPLY_DIR, else the host's.
std::string PowerSupplyFolder();
// Chooses the folder (empty: back to the default).
void SetPowerSupplyFolder(const std::string& folder);

PowerStatus GetPowerStatus();

} // namespace plat::ce
