// handheldsim: plays the handheld connected to the PC. Serves the remote-API socket on a data root
// (its device/ folder, or LUMETRA_DEVICE_ROOT, and its share/registry.ini) until SIGTERM or SIGINT,
// then removes the socket.
#include "platform/ce/device.h"
#include "platform/core/cp1251.h"
#include "platform/rapi/protocol.h"
#include "sim/cli.h"
#include "sim/handheld/agent_stub.h"
#include "sim/handheld/handheld_server.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

// Turns the command line into server knobs, an agent script and two paths, then serves one
// HandheldServer on the main thread until a signal asks it to stop. All options are read before
// the server exists, so a bad value ends the program with no socket made. The data root then goes
// into the environment, and the knobs, script and callbacks are in place before Listen opens the
// socket. Run returns once the stop flag is set, and Stop clears up after it.
const char* const kUsage =
                 "usage: handheldsim [--socket PATH] [--data-root DIR] [options]\n"
                 "Plays the handheld reached over the remote API.\n"
                 "  --socket PATH       socket to serve (default: LUMETRA_RAPI_SOCKET, else rapi.sock in the\n"
                 "                      user's runtime folder)\n"
                 "  --data-root DIR     the handheld's data root: DIR/device (or LUMETRA_DEVICE_ROOT) is its\n"
                 "                      storage (\"Hard Disk\", ...), DIR/share/registry.ini its registry\n"
                 "  --order name|reverse|fs   order in which the find operation reports entries (name)\n"
                 "  --silent-hello      never answer the PC's hello\n"
                 "  --drop-after N      close the connection when operation N+1 (the hello not counted) arrives\n"
                 "  --fail OP:ERROR[:always]  make operation OP (e.g. ReadFile) fail with ERROR, once or always\n"
                 "  --delay MS          wait MS milliseconds before each operation\n"
                 "The install agent \"\\Temp\\Quindrel.dll\" answers while that file is on the device:\n"
                 "  --agent-result CODE:RESULT  result of a RunTask code (e.g. 0x20000:5)\n"
                 "  --agent-no-reply CODE       answer that RunTask code with no reply block\n"
                 "  --agent-reset-busy N        a reset answers 32 N times before the handheld goes\n"
                 "  --agent-free BYTES          free bytes reported (default: the device root's)\n"
                 "  --agent-error TEXT          the agent's last-error text\n"
                 "  --agent-offline MS          how long power off and reset leave the handheld away (300)\n"
                 "Numbers are decimal (010 is ten), or hexadecimal after 0x.\n"
                 "Programs the PC starts on the handheld and the agent's calls are printed, never run.\n";

// Numbers as every simulator reads them: decimal (010 is ten), or hexadecimal after 0x.
bool Number(const char* text, int& value) {
    long v = 0;
    if (!sim::cli::ParseNumber(text, 0, 1000000, v))
        return false;
    // The bound of one million passed above fits an int, so the cast loses nothing. When parsing
    // fails, value keeps what it held.
    value = static_cast<int>(v);
    return true;
}

// A 32-bit number.
bool Code(const std::string& text, uint32_t& value) {
    long v = 0;
    // The bound 4294967295 has to fit in v, so this relies on a 64-bit long.
    if (!sim::cli::ParseNumber(text.c_str(), 0, 0xFFFFFFFFl, v))
        return false;
    value = static_cast<uint32_t>(v);
    return true;
}

// A byte count up to 2^64 - 1.
bool ByteCount(const std::string& text, unsigned long long& value) {
    // A bare "0x" is too short to count as hexadecimal; it is then checked as decimal and refused
    // for its x.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    // Checked before strtoull, which would itself accept leading spaces and signs: "-1" would wrap
    // round to 2^64 - 1. A second prefix, as in "0x0x10", fails here too.
    if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
        return false;
    char* end = nullptr;
    // strtoull reports overflow through errno and leaves it alone on success, so an old ERANGE
    // would make a good number fail. 18446744073709551616, one past the largest value, sets it.
    errno = 0;
    // The base is given outright because base 0 would read 010 as octal eight. On overflow value
    // is still written, so callers use it only after true.
    value = std::strtoull(digits.c_str(), &end, hex ? 16 : 10);
    return errno != ERANGE && !*end;
}

} // namespace

int main(int argc, char** argv) {
    std::string socketPath, dataRoot;
    sim::handheld::Knobs knobs;
    sim::handheld::AgentScript agent;
    const char* const tool = "handheldsim";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the argument after the option and moves i past it, so the loop doesn't read the
        // value as an option. Each call uses up one argument: call it once per option. A null
        // pointer marks an option that came last.
        auto text = [&] {
            const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
            ++i;
            return std::string(sim::cli::ValueOrExit(tool, a, value, kUsage));
        };
        // A lambda can't return from main, so a bad number exits right here; no server is running
        // yet that would need stopping.
        auto count = [&](int& out, const char* wanted) {
            const std::string v = text();
            if (!Number(v.c_str(), out))
                std::exit(plat::cli::BadValue(tool, a, v, wanted));
        };
        if (plat::cli::IsHelp(a)) {
            return plat::cli::Help(kUsage);
        } else if (a == "--socket") {
            socketPath = text();
        } else if (a == "--data-root") {
            dataRoot = text();
            struct stat st {};
            if (::stat(dataRoot.c_str(), &st) != 0)
                return plat::cli::BadValue(tool, a, dataRoot, std::string("cannot be used: ") + std::strerror(errno));
            // stat succeeds on ordinary files too, so the type needs a test of its own.
            if (!S_ISDIR(st.st_mode))
                return plat::cli::BadValue(tool, a, dataRoot, "is not a folder");
        } else if (a == "--order") {
            const std::string o = text();
            if (o == "name")
                knobs.order = sim::handheld::FindOrder::Name;
            else if (o == "reverse")
                knobs.order = sim::handheld::FindOrder::Reverse;
            else if (o == "fs")
                knobs.order = sim::handheld::FindOrder::FileSystem;
            else
                return plat::cli::BadValue(tool, a, o, "is not name, reverse or fs");
        } else if (a == "--silent-hello") {
            knobs.silentHello = true;
        } else if (a == "--drop-after") {
            // 0 closes the connection at the first operation. The default of -1 leaves this off.
            count(knobs.dropAfter, "is not a count");
        } else if (a == "--delay") {
            count(knobs.delayMs, "is not milliseconds");
        } else if (a == "--agent-result") {
            const std::string spec = text();
            const size_t colon = spec.find(':');
            uint32_t code = 0, result = 0;
            // The missing colon is tested first: npos + 1 is 0, so the second substr would
            // otherwise take the whole text as the result. "0x20000:5" gives code 131072 and
            // result 5.
            if (colon == std::string::npos || !Code(spec.substr(0, colon), code) || !Code(spec.substr(colon + 1), result))
                return plat::cli::BadValue(tool, a, spec, "is not CODE:RESULT, e.g. 0x20000:5");
            agent.results[code] = result;
        } else if (a == "--agent-no-reply") {
            const std::string v = text();
            uint32_t code = 0;
            if (!Code(v, code))
                return plat::cli::BadValue(tool, a, v, "is not a task code");
            agent.noReply.insert(code);
        } else if (a == "--agent-reset-busy") {
            count(agent.resetBusy, "is not a count");
        } else if (a == "--agent-offline") {
            count(agent.offlineMs, "is not milliseconds");
        } else if (a == "--agent-free") {
            const std::string v = text();
            unsigned long long n = 0;
            if (!ByteCount(v, n))
                return plat::cli::BadValue(tool, a, v, "is not a byte count");
            agent.freeSpace = n;
        } else if (a == "--agent-error") {
            agent.errorText = plat::Utf8ToUtf16(text());
        } else if (a == "--fail") {
            const std::string spec = text();
            const size_t c1 = spec.find(':');
            // Without a first colon, c2 becomes npos as well, rather than the result of a search
            // restarted from position 0.
            const size_t c2 = c1 == std::string::npos ? c1 : spec.find(':', c1 + 1);
            int error = 0;
            // 0 means no operation, as in the default knobs, and the check below refuses it.
            knobs.failOp = c1 == std::string::npos ? 0 : rapi::wire::OpByName(spec.substr(0, c1));
            // For "ReadFile:31:always", c1 is 8 and c2 is 11, so the length is 2 and code is "31".
            // Without a second colon the length is huge and substr stops at the end of the text.
            const std::string code = c1 == std::string::npos ? "" : spec.substr(c1 + 1, c2 - c1 - 1);
            const std::string mode = c2 == std::string::npos ? "" : spec.substr(c2 + 1);
            // An empty mode means fail once, so "ReadFile:31:" is accepted like "ReadFile:31".
            if (!knobs.failOp || !Number(code.c_str(), error) || (!mode.empty() && mode != "always"))
                return plat::cli::BadValue(tool, a, spec, "is not OP:ERROR[:always], e.g. ReadFile:31");
            knobs.failError = static_cast<uint32_t>(error);
            knobs.failAlways = mode == "always";
        } else {
            return plat::cli::UnknownOption(tool, a, kUsage);
        }
    }
    // The data root is the handheld's: its programs find their storage and registry through it.
    if (!dataRoot.empty())
        setenv("LUMETRA_DATA_ROOT", dataRoot.c_str(), 1);
    // An empty --socket value also ends up here and gets the default path.
    if (socketPath.empty()) {
        std::string error;
        socketPath = rapi::wire::SocketPath(&error);
        if (socketPath.empty()) {
            std::fprintf(stderr, "handheldsim: %s\n", error.c_str());
            return 1;
        }
    }

    // Done before Listen, so that a SIGTERM arriving as soon as the socket appears still leads to
    // Stop and the socket's removal.
    sim::cli::StopOnSignals();
    // Writing to a connection the PC has closed would otherwise end the whole process; now the
    // write fails with EPIPE.
    std::signal(SIGPIPE, SIG_IGN);

    sim::handheld::HandheldServer server;
    server.SetKnobs(knobs);
    server.Agent().SetScript(agent);
    server.Agent().SetObserver([](const std::string& call) {
        std::printf("handheldsim: agent %s\n", call.c_str());
        // Output to a pipe is buffered in blocks, so without the flush a reader would see calls
        // late.
        std::fflush(stdout);
    });
    // A plain public member, so it is assigned before serving starts and not changed while
    // connections may use it.
    server.OnProcess = [](const sim::handheld::RecordedProcess& p) {
        std::printf("handheldsim: start of \"%s\" \"%s\" recorded, not run\n", plat::Utf16ToUtf8(p.image).c_str(),
                    plat::Utf16ToUtf8(p.commandLine).c_str());
        std::fflush(stdout);
    };
    std::string error;
    if (!server.Listen(socketPath, error)) {
        std::fprintf(stderr, "handheldsim: %s\n", error.c_str());
        return 1;
    }
    // Printed only after Listen has succeeded, so whoever reads this line knows the socket is
    // there.
    std::printf("handheldsim: serving %s, storage %s\n", socketPath.c_str(), plat::ce::DeviceRoot().c_str());
    std::fflush(stdout);
    server.Run(sim::cli::stopRequested);
    server.Stop();
    return 0;
}
