// kq5sim: serves a simulated USB instrument on a local socket, where the simulated USB link module
// (lnk_usb, port "sock:<name>") reaches it when LUMETRA_KQ5_DIR names the socket's folder.
#include "platform/device/device.h"
#include "sim/cli.h"
#include "sim/kq5/kq5_sim.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace {

// The defaults named here are plain text; a change to pointCount, cycleScale or seed in the
// profile has to be repeated in it.
const char* kUsage =
    "usage: kq5sim --socket PATH [--profile NAME] [options]\n"
    "Serves a simulated USB instrument on the socket PATH until stopped (SIGTERM, SIGINT). The socket's\n"
    "folder is made private (0700) when it does not exist; the socket itself is 0600.\n"
    "  --profile NAME       the instrument: default (model 150, SM/1310/1550) or SM1310 (one laser)\n"
    "  --points N           the most samples per trace; a range gets what covers it (default 24000)\n"
    "  --cycle-scale X      the cycle report comes after the cycle time times X (default 1)\n"
    "  --seed N             noise seed (default 150)\n"
    "Faults:\n"
    "  --silent             answers nothing\n"
    "  --silent-after N     answers N command words, then nothing\n"
    "  --wrong-ack WHICH    acknowledgement 7 for setp, calc, data or report\n"
    "  --short-data         DATA replies lack their last byte\n"
    "  --no-report          cycles never report their end\n"
    "  --full-info          a 256-byte INFO reply without a zero byte\n"
    "  --no-info --no-unit --divisor-zero --multiplier-zero --no-reset\n";

// Makes the socket's folder, private, when it is missing; an existing one must not be open to others.
bool PrepareFolder(const std::string& socketPath) {
    const std::filesystem::path dir = std::filesystem::path(socketPath).parent_path();
    // A bare file name has no folder part, so there is nothing to make and the function ends here.
    if (dir.empty())
        return true;
    struct stat st {};
    // Any failure of stat leads to mkdir, whose own error is then the one reported. mkdir makes
    // only the last level: for a/b/unit.sock the folder a must already exist.
    if (::stat(dir.c_str(), &st) != 0) {
        if (::mkdir(dir.c_str(), 0700) != 0) {
            std::fprintf(stderr, "kq5sim: cannot make %s: %s\n", dir.c_str(), std::strerror(errno));
            return false;
        }
        return true;
    }
    if (!S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "kq5sim: %s is not a folder\n", dir.c_str());
        return false;
    }
    // The unsafe folder every simulator refuses, in the words they all use; a folder others may write at
    // all is refused here as well, since the link module trusts each socket in it.
    if (const std::string unsafe = plat::UnsafeSocketFolder(socketPath); !unsafe.empty()) {
        std::fprintf(stderr, "kq5sim: cannot serve on %s: %s\n", socketPath.c_str(), unsafe.c_str());
        return false;
    }
    // The mask holds the write bits of group and others: mode 0755 passes this test, 0775 does
    // not.
    if (st.st_mode & 0022) {
        std::fprintf(stderr, "kq5sim: %s may be written by others; use a private folder\n", dir.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const char* const tool = "kq5sim";
    std::string socketPath;
    std::string profileName = "default";
    // Looked for before anything else is parsed, so a help option works even next to a wrong one.
    for (int i = 1; i < argc; ++i)
        if (plat::cli::IsHelp(argv[i]))
            return plat::cli::Help(kUsage);
    // The profile is chosen in a pass of its own because the options below change its fields;
    // --points therefore works before or after --profile. The last --profile wins, and one without
    // a value is left to the main loop.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--profile") == 0)
            profileName = argv[i + 1];
    auto profile = sim::kq5::FindKq5Profile(profileName);
    if (!profile)
        return plat::cli::UsageError(tool, sim::kq5::UnknownKq5ProfileText(profileName), kUsage);
    sim::kq5::Kq5Faults faults;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Null when the option is the last argument. It is read before the lambdas below step i
        // past the value, so each of them may be called once per option.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        auto number = [&](long min, long max) {
            ++i;
            return sim::cli::NumberOrExit(tool, a, value, min, max);
        };
        auto text = [&] {
            ++i;
            return sim::cli::ValueOrExit(tool, a, value, kUsage);
        };
        if (a == "--socket") {
            socketPath = text();
        } else if (a == "--profile") {
            // The name was used in the first pass; here its value is only skipped, so that it is
            // not taken for an option.
            text();
        } else if (a == "--points") {
            // The limits make the cast lossless and keep the memory at one sample or more.
            profile->pointCount = static_cast<uint16_t>(number(1, 65535));
        } else if (a == "--seed") {
            profile->seed = static_cast<uint64_t>(number(0, 0x7fffffff));
        } else if (a == "--cycle-scale") {
            const char* v = text();
            // The factor is written straight into the profile; 0 makes each cycle report due at
            // once.
            if (!sim::cli::ParseReal(v, 0, 100, profile->cycleScale))
                return plat::cli::BadValue(tool, a, v, "is not a factor from 0 to 100");
        } else if (a == "--silent") {
            faults.silent = true;
        } else if (a == "--silent-after") {
            // 0 silences the instrument from the first command word on. The -1 for no limit cannot
            // be given, it is just the default.
            faults.silentAfter = static_cast<int>(number(0, 1000000));
        } else if (a == "--wrong-ack") {
            // Each use sets one flag and clears none, so the option can be repeated to spoil
            // several acknowledgements.
            const std::string w = text();
            if (w == "setp")
                faults.wrongSetpAck = true;
            else if (w == "calc")
                faults.wrongCalcAck = true;
            else if (w == "data")
                faults.wrongDataAck = true;
            else if (w == "report")
                faults.wrongReportAck = true;
            else
                return plat::cli::BadValue(tool, a, w, "is not setp, calc, data or report");
        } else if (a == "--short-data") {
            faults.shortData = true;
        } else if (a == "--no-report") {
            faults.noReport = true;
        } else if (a == "--full-info") {
            faults.fullInfo = true;
        } else if (a == "--no-info") {
            faults.noInfo = true;
        } else if (a == "--no-unit") {
            faults.noUnit = true;
        } else if (a == "--divisor-zero") {
            faults.divisorZero = true;
        } else if (a == "--multiplier-zero") {
            faults.multiplierZero = true;
        } else if (a == "--no-reset") {
            faults.noReset = true;
        } else {
            return plat::cli::UnknownOption(tool, a, kUsage);
        }
    }
    // Checked after the loop, so a wrong option is reported before a missing socket.
    if (socketPath.empty())
        return plat::cli::UsageError(tool, "--socket PATH is needed", kUsage);
    if (!PrepareFolder(socketPath))
        return 1;
    // The driver must live in a shared_ptr, since opening a device calls shared_from_this. The
    // profile is moved out here and must not be used afterwards.
    auto driver = std::make_shared<sim::kq5::Kq5Driver>(std::move(*profile));
    // Set before the socket exists, so the first client already meets the faults.
    driver->SetFaults(faults);
    plat::DeviceServer server(driver);
    // Asked to stop as soon as the path is there, it still stops in order and takes its socket along.
    sim::cli::StopOnSignals();
    int err = 0;
    // The message below goes out only once this has succeeded, so a script can wait for that line
    // before it connects.
    if (!server.Listen(socketPath, err)) {
        std::fprintf(stderr, "kq5sim: cannot serve on %s: %s\n", socketPath.c_str(), server.Problem().c_str());
        return 1;
    }
    std::printf("kq5sim: serving model %d on %s\n", driver->Board().Profile().modelId, socketPath.c_str());
    // Output to a pipe or file is buffered in blocks, so without the flush a waiting reader might
    // not see the line while the server runs.
    std::fflush(stdout);
    server.Run(sim::cli::stopRequested);
    return 0;
}
