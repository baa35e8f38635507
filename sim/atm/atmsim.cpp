// atmsim: serves the simulated board controller "ATM1:", and beside it the contrast driver "PMR1:" and the
// laser driver "RDL1:", on local sockets to any number of programs at once, all on one state. A program
// reaches each where LUMETRA_ATM1_SOCKET, LUMETRA_PMR1_SOCKET and LUMETRA_RDL1_SOCKET name the sockets.
#include "platform/device/device.h"
#include "sim/atm/atm_sim.h"
#include "sim/cli.h"

#include <cerrno>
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
    "Serves the simulated board controller \"ATM1:\" on the socket PATH (and \"PMR1:\", \"RDL1:\" on theirs)\n"
    "to several programs at once until stopped (SIGTERM, SIGINT).\n"
    "  --socket PATH       socket of \"ATM1:\" (LUMETRA_ATM1_SOCKET)\n"
    "  --pmr PATH          socket of the contrast driver \"PMR1:\" (LUMETRA_PMR1_SOCKET)\n"
    "  --rdl PATH          socket of the laser driver \"RDL1:\" (LUMETRA_RDL1_SOCKET)\n"
    "  --log FILE          appends every request as a line (\"ATM1: query DB 00 00 ok\")\n"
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
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        long n = 0;
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--socket" && value) {
            sockets[0] = value, ++i;
        } else if (a == "--pmr" && value) {
            sockets[1] = value, ++i;
        } else if (a == "--rdl" && value) {
            sockets[2] = value, ++i;
        } else if (a == "--log" && value) {
            logPath = value, ++i;
        } else if (a == "--contrast" && value && sim::cli::ParseNumber(value, 0, 255, n)) {
            state.contrast = static_cast<int>(n), ++i;
        } else if (a == "--temp" && value && sim::cli::ParseNumber(value, 0, 5, n)) {
            state.tempLevel = static_cast<int>(n), ++i;
        } else if ((a == "--absent" || a == "--fail-queries" || a == "--fail") && value && IsDeviceName(value)) {
            sim::atm::DeviceKnobs k = sim->Knobs(value);
            (a == "--absent" ? k.absent : a == "--fail" ? k.failAll : k.failQueries) = true;
            sim->SetKnobs(value, k);
            ++i;
        } else if (a == "--silent" && value && IsDeviceName(value) && i + 2 < argc &&
                   sim::cli::ParseNumber(argv[i + 2], 0, 600000, n)) {
            sim::atm::DeviceKnobs k = sim->Knobs(value);
            k.silentMs = static_cast<int>(n);
            sim->SetKnobs(value, k);
            i += 2;
        } else {
            std::fprintf(stderr, "atmsim: unknown or incomplete option %s\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    if (sockets[0].empty() && sockets[1].empty() && sockets[2].empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    sim->SetState(state);
    std::FILE* log = nullptr;
    if (!logPath.empty()) {
        log = std::fopen(logPath.c_str(), "a");
        if (!log) {
            std::fprintf(stderr, "atmsim: cannot write %s: %s\n", logPath.c_str(), std::strerror(errno));
            return 1;
        }
        sim->SetObserver([log](const sim::atm::AtmRecord& r) {
            std::fprintf(log, "%s\n", sim::atm::AtmSim::Describe(r).c_str());
            std::fflush(log);
        });
    }
    static const char* const names[] = {"ATM1:", "PMR1:", "RDL1:"};
    std::vector<std::unique_ptr<plat::DeviceServer>> servers;
    for (int d = 0; d < 3; ++d) {
        if (sockets[d].empty())
            continue;
        auto server = std::make_unique<plat::DeviceServer>(sim->Provider(names[d]), true);
        int err = 0;
        if (!server->Listen(sockets[d], err)) {
            std::fprintf(stderr, "atmsim: cannot serve %s on %s: %s\n", names[d], sockets[d].c_str(),
                         std::strerror(err));
            return 1;
        }
        std::printf("atmsim: serving %s on %s\n", names[d], sockets[d].c_str());
        servers.push_back(std::move(server));
    }
    std::fflush(stdout);
    sim::cli::StopOnSignals();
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
