// atmsim: serves the simulated board controller "ATM1:", and beside it the contrast driver "PMR1:" and the
// laser driver "RDL1:", on local sockets to any number of programs at once, all on one state. A program
// reaches each where LUMETRA_ATM1_SOCKET, LUMETRA_PMR1_SOCKET and LUMETRA_RDL1_SOCKET name the sockets.
#include "platform/device/device.h"
#include "sim/atm/atm_sim.h"
#include "sim/cli.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* kUsage =
    "usage: atmsim --socket PATH [--pmr PATH] [--rdl PATH] [options]\n"
    "Serves the simulated board controller \"ATM1:\" on the socket PATH (and \"PMR1:\", \"RDL1:\" on "
    "theirs)\n"
    "to several programs at once until stopped (SIGTERM, SIGINT).\n"
    "  --socket PATH       socket of \"ATM1:\" (LUMETRA_ATM1_SOCKET)\n"
    "  --pmr PATH          socket of the contrast driver \"PMR1:\" (LUMETRA_PMR1_SOCKET)\n"
    "  --rdl PATH          socket of the laser driver \"RDL1:\" (LUMETRA_RDL1_SOCKET)\n"
    "  --log FILE          appends every request as a line (\"ATM1: query DB 00 00 ok\"); a FIFO only\n"
    "                      while a program reads it\n"
    "  --contrast N        contrast level at start, 0..255 (default 128)\n"
    "  --temp N            temperature dependence at start, 0 (off) .. 5 (default 3)\n"
    "Faults (NAME is ATM1:, PMR1: or RDL1:):\n"
    "  --absent NAME       the device does not open\n"
    "  --fail-queries NAME every request that reads something back fails\n"
    "  --fail NAME         every request fails\n"
    "  --silent NAME MS    every request waits MS milliseconds, then fails\n";

bool IsDeviceName(const std::string& n) {
    std::string u = n;
    for (char& c : u)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u == "ATM1:" || u == "PMR1:" || u == "RDL1:";
}

} // namespace

int main(int argc, char** argv) {
    std::string sockets[3];
    std::string logPath;
    sim::atm::AtmState state;
    auto sim = std::make_shared<sim::atm::AtmSim>();
    const char* const tool = "atmsim";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        auto text = [&] {
            ++i;
            return sim::cli::ValueOrExit(tool, a, value, kUsage);
        };
        auto device = [&] {
            const char* v = text();
            if (!IsDeviceName(v))
                std::exit(plat::cli::BadValue(tool, a, v, "is not ATM1:, PMR1: or RDL1:"));
            return v;
        };
        if (plat::cli::IsHelp(a)) {
            return plat::cli::Help(kUsage);
        } else if (a == "--socket") {
            sockets[0] = text();
        } else if (a == "--pmr") {
            sockets[1] = text();
        } else if (a == "--rdl") {
            sockets[2] = text();
        } else if (a == "--log") {
            logPath = text();
        } else if (a == "--contrast") {
            state.contrast = static_cast<int>(sim::cli::NumberOrExit(tool, a, text(), 0, 255));
        } else if (a == "--temp") {
            state.tempLevel = static_cast<int>(sim::cli::NumberOrExit(tool, a, text(), 0, 5));
        } else if (a == "--absent" || a == "--fail-queries" || a == "--fail") {
            const char* name = device();
            sim::atm::DeviceKnobs k = sim->Knobs(name);
            (a == "--absent" ? k.absent : a == "--fail" ? k.failAll : k.failQueries) = true;
            sim->SetKnobs(name, k);
        } else if (a == "--silent") {
            const char* name = device();
            const char* ms = i + 1 < argc ? argv[++i] : nullptr;
            sim::atm::DeviceKnobs k = sim->Knobs(name);
            k.silentMs = static_cast<int>(sim::cli::NumberOrExit(tool, a + " " + name, ms, 0, 600000));
            sim->SetKnobs(name, k);
        } else {
            return plat::cli::UnknownOption(tool, a, kUsage);
        }
    }
    if (sockets[0].empty() && sockets[1].empty() && sockets[2].empty())
        return plat::cli::UsageError(tool, "no socket given", kUsage);
    // One path serves one device: two on one path would leave a program talking to the wrong one.
    for (int d = 0; d < 3; ++d)
        for (int e = d + 1; e < 3; ++e)
            if (!sockets[d].empty() && sockets[d] == sockets[e])
                return plat::cli::UsageError(tool, "one socket for two devices: " + sockets[d], kUsage);
    sim->SetState(state);
    std::FILE* log = nullptr;
    if (!logPath.empty()) {
        // Not blocking: a FIFO that no program reads would hold the simulator before it serves anything.
        const int fd = ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0) {
            const int error = errno;
            std::fprintf(stderr, "atmsim: cannot write %s: %s\n", plat::cli::Shown(logPath).c_str(),
                         error == ENXIO ? "it is a FIFO that no program reads" : std::strerror(error));
            return 1;
        }
        // Once open, lines are written as they come: a reader that is slow holds the requests, as a file
        // would.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        log = ::fdopen(fd, "a");
        if (!log) {
            std::fprintf(stderr, "atmsim: cannot write %s: %s\n", plat::cli::Shown(logPath).c_str(), std::strerror(errno));
            ::close(fd);
            return 1;
        }
        // A FIFO whose reader went away fails the write instead of ending the simulator by SIGPIPE: the
        // devices are served on, without their log, and that is said once.
        std::signal(SIGPIPE, SIG_IGN);
        static std::atomic<bool> logLost{false};
        sim->SetObserver([log, logPath](const sim::atm::AtmRecord& r) {
            if (logLost.load())
                return;
            std::fprintf(log, "%s\n", sim::atm::AtmSim::Describe(r).c_str());
            if (std::fflush(log) != 0 && !logLost.exchange(true)) {
                const int error = errno;
                std::fprintf(stderr, "atmsim: %s: the log is no longer written: %s\n",
                             plat::cli::Shown(logPath).c_str(),
                             error == EPIPE ? "no program reads it any more" : std::strerror(error));
                std::fflush(stderr);
            }
        });
    }
    static const char* const names[] = {"ATM1:", "PMR1:", "RDL1:"};
    // Asked to stop as soon as a path is there, it still stops in order and takes its sockets along.
    sim::cli::StopOnSignals();
    std::vector<std::unique_ptr<plat::DeviceServer>> servers;
    for (int d = 0; d < 3; ++d) {
        if (sockets[d].empty())
            continue;
        auto server = std::make_unique<plat::DeviceServer>(sim->Provider(names[d]), true);
        int err = 0;
        if (!server->Listen(sockets[d], err)) {
            std::fprintf(stderr, "atmsim: cannot serve %s on %s: %s\n", names[d], plat::cli::Shown(sockets[d]).c_str(),
                         server->Problem().c_str());
            return 1;
        }
        std::printf("atmsim: serving %s on %s\n", names[d], plat::cli::Shown(sockets[d]).c_str());
        servers.push_back(std::move(server));
    }
    std::fflush(stdout);
    // One thread per socket: a silent device holds only its own clients.
    std::vector<std::thread> threads;
    for (auto& s : servers)
        threads.emplace_back([&s] { s->Run(sim::cli::stopRequested); });
    for (auto& t : threads)
        t.join();
    servers.clear();
    sim->SetObserver(nullptr);
    if (log)
        std::fclose(log);
    return 0;
}
