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
// 8.0 x 2.5 V gives 20 V, the upper limit for --supply. The error text of that option is built
// from this constant, but the usage text spells out "20 V" and "kVcc=8" by hand, so a new divider
// has to be entered there as well.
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
    "Faults of the board's controller:\n"
    "  --silent           answers nothing at all\n"
    "  --no-version       no answer to the version request\n"
    "  --short-passport   the passport ends one byte early\n"
    "  --wrong-check      an 'S' passport whose check word is off by one\n"
    "  --ignore-reset     a reset does not reach the controller\n"
    "  --drop N           the next N answer bytes are lost\n"
    "Faults with a DSP (--acquire or --profile); N counts the times, -1 every time:\n"
    "  --late-cycle-end MS     the cycle-end word comes MS milliseconds late\n"
    "  --missing-cycle-end N   cycles send no end word\n"
    "  --silent-clear N        the accumulation clear (0x91) is not answered\n"
    "  --silent-adc CH[,CH]    converter channels that never answer\n"
    "  --silent-sensor N       the temperature sensor (0xB3) does not answer\n"
    "  --short-reading N       the sensor's reading comes one byte short\n"
    "  --silent-repeat N       the pulse repetition command (0x05) is not answered\n"
    "  --silent-level N        the level output command (0x04) is not answered\n";

const char* const kTool = "boardsim";

// Converter channels "CH[,CH...]", each 0..255.
bool ParseChannels(const std::string& text, std::vector<uint8_t>& out) {
    // For "16,21" the first turn finds the comma at 2, takes "16" and moves start to 3; the second
    // finds no comma, takes "21" and sets start to npos, which ends the loop. Channels are
    // appended, so on a false return the ones before the bad piece are already in out.
    size_t start = 0;
    do {
        const size_t comma = text.find(',', start);
        const std::string one = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        long ch = 0;
        if (!sim::cli::ParseNumber(one.c_str(), 0, 255, ch))
            return false;
        out.push_back(static_cast<uint8_t>(ch));
        start = comma == std::string::npos ? std::string::npos : comma + 1;
    } while (start != std::string::npos);
    return true;
}

// Turns pairs of hex digits into bytes: "4F4B" is parsed as 0x4F and 0x4B. An odd number of digits
// is refused before anything is stored, and an empty text succeeds with no bytes. The bytes are
// appended to what out already holds, so a second --greeting lengthens the first.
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

// The whole line is read into plain settings first, and the driver is built from them afterwards,
// so the order of most options does not matter. Wrong options end the run before a socket exists.
int main(int argc, char** argv) {
    sim::board::BoardProfile profile;
    sim::board::BoardFaults faults;
    std::string socketPath;
    // Empty means a plain board without a DSP; the services and the DSP's faults below take effect
    // with a named profile.
    std::optional<sim::board::SimProfile> named;
    sim::board::ServiceProfile services;
    sim::board::AcquisitionFaults acquisitionFaults;
    sim::board::ServiceFaults serviceFaults;
    // Collected on its own because the DspFaults it belongs to are read from the DSP after it is
    // installed.
    std::vector<uint8_t> silentAdc;
    bool dspFaults = false;
    // A named profile's board (its device code, say) is what the board options below change, wherever
    // they stand on the line.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--profile") == 0)
            if (const auto p = sim::board::FindSimProfile(argv[i + 1]))
                profile = p->instrument.board;
    // This pass comes after the profile's board has been copied, so the board options here change
    // single fields of it and are not overwritten by a later --profile.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Null when the option stands last on the line. The lambdas below move i past the value,
        // so an option with a value calls one of them exactly once, while a plain flag leaves i
        // alone.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        auto number = [&](long min, long max) {
            ++i;
            return sim::cli::NumberOrExit(kTool, a, value, min, max);
        };
        // A fault counted in times (-1: every time), which only a DSP board has.
        auto times = [&] {
            // Noted here so that the check after the loop can refuse these faults when no DSP was
            // asked for.
            dspFaults = true;
            return static_cast<int>(number(-1, 1000000));
        };
        // Takes the value as it stands. After the call argv[i] is the value and no longer the
        // option's name, which the --supply check relies on.
        auto text = [&] {
            ++i;
            return sim::cli::ValueOrExit(kTool, a, value, kUsage);
        };
        // A lambda cannot return from main, so a bad value leaves through std::exit with the code
        // that BadValue gives; `wanted` finishes the sentence of the message.
        auto real = [&](double min, double max, double& out, const char* wanted) {
            const char* v = text();
            if (!sim::cli::ParseReal(v, min, max, out))
                std::exit(plat::cli::BadValue(kTool, a, v, wanted));
        };
        if (plat::cli::IsHelp(a)) {
            return plat::cli::Help(kUsage);
        } else if (a == "--socket") {
            socketPath = text();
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
        } else if (a == "--clock") {
            real(0, 655, profile.clock, "is not a value from 0 to 655");
        } else if (a == "--greeting") {
            const char* v = text();
            if (!ParseHex(v, profile.resetGreeting))
                return plat::cli::BadValue(kTool, a, v, "is not hexadecimal bytes (e.g. 4F4B)");
        } else if (a == "--sensor") {
            services.sensorKind = static_cast<int>(number(0, 2));
        } else if (a == "--temperature") {
            real(-60, 150, services.temperature, "is not degrees from -60 to 150");
        } else if (a == "--supply") {
            // The cast to int makes the limit read "20" where std::to_string of the double would
            // give "20.000000".
            const std::string wanted = "is not volts above 0, up to " + std::to_string(static_cast<int>(kSupplyFullScale));
            real(0, kSupplyFullScale, services.supplyVolts, wanted.c_str());
            // Zero needs a refusal of its own, because supplyVolts > 0 is what later marks the
            // supply as given.
            if (services.supplyVolts <= 0)
                return plat::cli::BadValue(kTool, a, argv[i], wanted);
        } else if (a == "--acquire") {
            // Picks the DSP and its acquisition. The first pass looks for --profile alone, so with
            // --acquire the board keeps the BoardProfile defaults and whatever the options set.
            // When both options are given, the later one decides `named`.
            named = sim::board::FindSimProfile(sim::board::kDefaultSimProfile);
        } else if (a == "--profile") {
            const char* v = text();
            // The first pass skipped a name it could not find; here the same name ends the run
            // with a usage error.
            named = sim::board::FindSimProfile(v);
            if (!named)
                return plat::cli::UsageError(kTool, sim::board::UnknownSimProfileText(v), kUsage);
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
        } else if (a == "--late-cycle-end") {
            // A delay and not a count, so -1 has no meaning and times() does not fit; the mark for
            // a DSP fault is therefore set by hand.
            dspFaults = true;
            acquisitionFaults.lateCycleEndMs = number(0, 3600000);
        } else if (a == "--missing-cycle-end") {
            acquisitionFaults.missingCycleEnd = times();
        } else if (a == "--silent-clear") {
            acquisitionFaults.silentClear = times();
        } else if (a == "--silent-adc") {
            // The value is a list, so it is read with text() and the DSP mark is set here. A
            // repeated option adds its channels to the earlier ones.
            dspFaults = true;
            const char* v = text();
            if (!ParseChannels(v, silentAdc))
                return plat::cli::BadValue(kTool, a, v, "is not channels from 0 to 255 (e.g. 16,21)");
        } else if (a == "--silent-sensor") {
            serviceFaults.silentSensor = times();
        } else if (a == "--short-reading") {
            serviceFaults.shortReading = times();
        } else if (a == "--silent-repeat") {
            serviceFaults.silentRepeat = times();
        } else if (a == "--silent-level") {
            serviceFaults.silentLevel = times();
        } else {
            return plat::cli::UnknownOption(kTool, a, kUsage);
        }
    }
    // Both checks wait for the end of the line, since --socket, --acquire or --profile may come
    // after the options that depend on them.
    if (socketPath.empty())
        return plat::cli::UsageError(kTool, "--socket PATH is needed", kUsage);
    // For example "--silent-clear 1" without --acquire stops here. --sensor, --temperature and
    // --supply do not set dspFaults; without a DSP they are accepted and have no effect.
    if (dspFaults && !named)
        return plat::cli::UsageError(kTool, "the DSP's faults need --acquire or --profile", kUsage);

    // The driver has to be owned by a shared_ptr, because its Open calls shared_from_this to keep
    // it alive for the opened stream.
    auto driver = std::make_shared<sim::board::SimBoardDriver>(profile);
    // These are the faults of the board's controller; they apply with or without a DSP.
    driver->Sim().SetFaults(faults);
    if (named && services.supplyVolts > 0) {
        // The module scales channel 23 by the unit's divider, so the unit memory states the one used.
        services.kVcc = kSupplyDivider;
        // A reference into the named profile: the text must be changed before InstallInstrument
        // below receives that profile.
        std::string& unit = named->instrument.acquisition.unitText;
        // A profile without a unit text of its own starts from the default text, so the key is
        // added to a full text and not to an empty one.
        unit = sim::board::WithUnitKey(unit.empty() ? sim::board::UnitMemory::DefaultText() : unit, "Unit",
                                       "kVcc", std::to_string(static_cast<int>(kSupplyDivider)));
    }
    // Stays empty without a named profile; its members are dereferenced below under the same
    // condition.
    sim::board::InstalledInstrument instrument;
    if (named)
        instrument = sim::board::InstallInstrument(driver->Sim(), named->instrument, services);
    // The faults live in the installed parts, so they can be set only after the installation.
    // Without a fault option the parts keep the faults they were installed with.
    if (named && dspFaults) {
        instrument.acquisition->SetFaults(acquisitionFaults);
        instrument.services->SetFaults(serviceFaults);
        // Read, changed and written back, so that the DSP's other faults stay as they are and
        // silentAdc alone is replaced.
        sim::board::DspFaults dsp = instrument.dsp->Faults();
        dsp.silentAdc = silentAdc;
        instrument.dsp->SetFaults(dsp);
    }
    plat::DeviceServer server(driver);
    // Asked to stop as soon as the path is there, it still stops in order and takes its socket along.
    sim::cli::StopOnSignals();
    // Listen puts its error code here; the message uses the server's own text instead.
    int err = 0;
    if (!server.Listen(socketPath, err)) {
        std::fprintf(stderr, "boardsim: cannot serve on %s: %s\n", socketPath.c_str(), server.Problem().c_str());
        return 1;
    }
    std::printf("boardsim: serving OTD1: on %s\n", socketPath.c_str());
    // Standard output to a pipe or file is normally buffered in full. Without the flush, a program
    // that starts boardsim and waits for this line might not see it while the server runs.
    std::fflush(stdout);
    server.Run(sim::cli::stopRequested);
    return 0;
}
