// boardsim: serves a simulated acquisition board as the device "OTD1:" on a local socket, where a link
// library reaches it when LUMETRA_OTD1_SOCKET names that socket.
#include "platform/device/device.h"
#include "sim/board/acquisition.h"
#include "sim/board/driver.h"
#include "sim/board/profiles.h"
#include "sim/board/services.h"
#include "sim/board/unit_memory.h"
#include "sim/cli.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// Channel 23 reads the supply through this divider: a full-scale code is kVcc x 2.5 V.
constexpr double kSupplyDivider = 8.0;
constexpr double kSupplyFullScale = kSupplyDivider * 2.5;

const char* kUsage =
    "usage: boardsim --socket PATH [options]\n"
    "Serves a simulated acquisition board as \"OTD1:\" on the socket PATH until stopped (SIGTERM, SIGINT).\n"
    "Board:\n"
    "  --type N           device type byte (default 83, 'S')\n"
    "  --version N        protocol version byte (default 108; up to 107 the board gives a 'P' passport)\n"
    "  --model N          model id / device code (default 620; 670: the level output is a register)\n"
    "  --number N         device number of a 'P' passport (default 1)\n"
    "  --clock F          clock value F (default 40.20)\n"
    "  --word N           passport word W (default 576)\n"
    "  --month N          'P' month counter, 1 = January 1990 (default 13)\n"
    "  --day N            'P' day of the month (default 5)\n"
    "  --months N         'S' months since January 2000 (default 0)\n"
    "  --greeting HEX     bytes the board sends when it leaves a reset (e.g. 4F4B)\n"
    "  --acquire          a DSP with a ten-bit receiver that acquires the fibre of the profile \"620\"\n"
    "  --profile NAME     like --acquire, with the board, DSP and acquisition of a named simulator profile\n"
    "  --sensor K         with a DSP: its digital temperature sensor: 0 none, 1 half degrees (default),\n"
    "                     2 sixteenths of a degree\n"
    "  --temperature C    with a DSP: the board's temperature in degrees Celsius (default 25)\n"
    "  --supply VOLTS     with a DSP: the supply on channel 23, up to 20 V (the unit says kVcc=8)\n"
    "Faults:\n"
    "  --silent --no-version --short-passport --wrong-check --ignore-reset --drop N\n";

bool ParseHex(const std::string& text, std::vector<uint8_t>& out) {
    if (text.size() % 2)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        long v;
        if (!sim::cli::ParseNumber(("0x" + text.substr(i, 2)).c_str(), 0, 255, v))
            return false;
        out.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    sim::board::BoardProfile profile;
    sim::board::BoardFaults faults;
    std::string socketPath;
    std::optional<sim::board::SimProfile> named;
    sim::board::ServiceProfile services;
    // A named profile's board (its device code, say) is what the board options below change, wherever
    // they stand on the line.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--profile") == 0)
            if (const auto p = sim::board::FindSimProfile(argv[i + 1]))
                profile = p->instrument.board;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        auto number = [&](long min, long max) {
            ++i;
            return sim::cli::NumberOrExit("boardsim", a, value, min, max);
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--socket" && value) {
            socketPath = value;
            ++i;
        } else if (a == "--type") {
            profile.deviceType = static_cast<uint8_t>(number(0, 255));
        } else if (a == "--version") {
            profile.version = static_cast<uint8_t>(number(0, 255));
        } else if (a == "--model") {
            profile.modelId = static_cast<uint16_t>(number(0, 65535));
        } else if (a == "--number") {
            profile.deviceNumber = static_cast<uint16_t>(number(0, 65535));
        } else if (a == "--word") {
            profile.passportWord = static_cast<uint16_t>(number(0, 65535));
        } else if (a == "--month") {
            profile.monthCounter = static_cast<uint8_t>(number(0, 255));
        } else if (a == "--day") {
            profile.day = static_cast<uint8_t>(number(0, 255));
        } else if (a == "--months") {
            profile.monthsSince2000 = static_cast<uint16_t>(number(0, 65535));
        } else if (a == "--drop") {
            faults.dropAnswerBytes = static_cast<uint32_t>(number(0, 1 << 30));
        } else if (a == "--clock" && value) {
            if (!sim::cli::ParseReal(value, 0, 655, profile.clock)) {
                std::fprintf(stderr, "boardsim: --clock needs a value from 0 to 655\n");
                return 2;
            }
            ++i;
        } else if (a == "--greeting" && value) {
            if (!ParseHex(value, profile.resetGreeting)) {
                std::fprintf(stderr, "boardsim: --greeting needs hexadecimal bytes\n");
                return 2;
            }
            ++i;
        } else if (a == "--sensor") {
            services.sensorKind = static_cast<int>(number(0, 2));
        } else if (a == "--temperature" && value) {
            if (!sim::cli::ParseReal(value, -60, 150, services.temperature)) {
                std::fprintf(stderr, "boardsim: --temperature needs degrees from -60 to 150\n");
                return 2;
            }
            ++i;
        } else if (a == "--supply" && value) {
            if (!sim::cli::ParseReal(value, 0, kSupplyFullScale, services.supplyVolts) ||
                services.supplyVolts <= 0) {
                std::fprintf(stderr, "boardsim: --supply needs volts above 0, up to %g\n", kSupplyFullScale);
                return 2;
            }
            ++i;
        } else if (a == "--acquire") {
            named = sim::board::FindSimProfile(sim::board::kDefaultSimProfile);
        } else if (a == "--profile" && value) {
            named = sim::board::FindSimProfile(value);
            if (!named) {
                std::fprintf(stderr, "boardsim: %s\n", sim::board::UnknownSimProfileText(value).c_str());
                return 2;
            }
            ++i;
        } else if (a == "--silent") {
            faults.silent = true;
        } else if (a == "--no-version") {
            faults.noVersion = true;
        } else if (a == "--short-passport") {
            faults.shortPassport = true;
        } else if (a == "--wrong-check") {
            faults.wrongCheckWord = true;
        } else if (a == "--ignore-reset") {
            faults.ignoreReset = true;
        } else {
            std::fprintf(stderr, "boardsim: unknown or incomplete option %s\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    if (socketPath.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    auto driver = std::make_shared<sim::board::SimBoardDriver>(profile);
    driver->Sim().SetFaults(faults);
    if (named && services.supplyVolts > 0) {
        // The module scales channel 23 by the unit's divider, so the unit memory states the one used.
        services.kVcc = kSupplyDivider;
        std::string& unit = named->instrument.acquisition.unitText;
        unit = sim::board::WithUnitKey(unit.empty() ? sim::board::UnitMemory::DefaultText() : unit, "Unit",
                                       "kVcc", std::to_string(static_cast<int>(kSupplyDivider)));
    }
    sim::board::InstalledInstrument instrument;
    if (named)
        instrument = sim::board::InstallInstrument(driver->Sim(), named->instrument, services);
    plat::DeviceServer server(driver);
    int err = 0;
    if (!server.Listen(socketPath, err)) {
        std::fprintf(stderr, "boardsim: cannot serve on %s: %s\n", socketPath.c_str(), std::strerror(err));
        return 1;
    }
    sim::cli::StopOnSignals();
    std::printf("boardsim: serving OTD1: on %s\n", socketPath.c_str());
    std::fflush(stdout);
    server.Run(sim::cli::stopRequested);
    return 0;
}
