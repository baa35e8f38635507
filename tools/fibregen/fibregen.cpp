// fibregen: writes one of the ready-made fibre-link scenarios as a SOR trace, for samples and fixtures.
//   fibregen SCENARIO SEED OUT.sor
//   fibregen list
#include "platform/core/cli.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

// Turns a scenario name and a seed into a simulated trace and saves it as a SOR file, or prints
// the names it accepts. The main routine first separates options from operands, then takes either
// the single word "list" or exactly three operands. The name is matched through its normalised key
// and the seed is parsed strictly, both before anything is generated. Failures after option and
// count checking go through one helper, which prints the reason to stderr and hands back the exit
// code to return.
const char kUsage[] =
    "usage: fibregen SCENARIO SEED OUT.sor | fibregen list\n"
    "Writes a generated trace of a simulated fibre link; \"list\" names the scenarios.\n"
    "Where OUT.sor is a symbolic link, the file it leads to is replaced and the link kept.\n"
    "Exit codes: 0 written; 1 not written; 2 usage.\n";

enum : int { kOk = 0, kFailed = 1, kUsageError = plat::cli::kUsageStatus };

// Scenario names compare on their letters and digits, without case: "25 km span" is also 25kmspan.
std::string Key(const std::string& name) {
    std::string k;
    for (unsigned char c : name)
        if (std::isalnum(c))
            k += static_cast<char>(std::tolower(c));
    return k;
}

bool ParseSeed(const char* text, uint64_t& seed) {
    // strtoull would skip leading blanks and accept a sign, wrapping "-1" to 2^64-1, so the text
    // must start with a digit.
    if (!text || !std::isdigit(static_cast<unsigned char>(*text)))
        return false;
    // strtoull leaves errno alone on success, so a stale value would reject a good seed; 2^64 sets
    // ERANGE.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // Trailing text fails too: for "12x" the end pointer stops at the x.
    if (errno != 0 || *end != 0)
        return false;
    seed = v;
    return true;
}

int Fail(int code, const std::string& reason) {
    std::fprintf(stderr, "fibregen: %s\n", plat::cli::Shown(reason).c_str());
    return code;
}

} // namespace

int main(int argc, char** argv) {
    using namespace sim::fibre;
    std::vector<const char*> words = {argv[0]}; // without a "--", after which nothing is an option
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        if (options && plat::cli::EndsOptions(argv[i])) {
            options = false;
            continue;
        }
        if (options && plat::cli::IsHelp(argv[i]))
            return plat::cli::Help(kUsage);
        if (options && plat::cli::IsOption(argv[i]))
            return plat::cli::UnknownOption("fibregen", argv[i], kUsage);
        words.push_back(argv[i]);
    }
    // The program name is counted, so 2 means one operand and 4 means three.
    const size_t n = words.size();
    std::vector<Scenario> scenarios = AllScenarios();
    scenarios.push_back(NoisyFarEndScenario());
    if (n == 2 && std::string(words[1]) == "list") {
        for (const Scenario& s : scenarios)
            std::printf("%s\n", s.name);
        // Output is buffered, so a full disk may only show at the flush; ferror also catches an
        // earlier failed write.
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            return Fail(kFailed,
                        std::string("the list could not be written: ") + std::strerror(errno ? errno : EIO));
        return kOk;
    }
    if (n != 4)
        return plat::cli::UsageError("fibregen", n < 4 ? "SCENARIO, SEED and OUT.sor are needed" : "too many arguments",
                                     kUsage);

    // Points into the vector above, which must not grow from here on.
    const Scenario* scenario = nullptr;
    for (const Scenario& s : scenarios)
        if (!Key(words[1]).empty() && Key(s.name) == Key(words[1]))
            scenario = &s;
    if (!scenario)
        return Fail(kUsageError,
                    std::string("unknown scenario '") + words[1] + "' (fibregen list names them)");
    uint64_t seed = 0;
    if (!ParseSeed(words[2], seed))
        return Fail(kUsageError,
                    std::string("the seed must be a whole number from 0 to 2^64-1, not '") + words[2] + "'");
    // An empty argument still counts as an operand, so the count check lets it through.
    if (!*words[3])
        return Fail(kUsageError, "no output file given");

    try {
        SorOptions options;
        options.fibreId = scenario->name;
        auto sor = MakeSorData(scenario->Generate(seed), options);
        errno = 0;
        const int32_t status = SaveSorFile(*sor, words[3]);
        // Read at once, before building the message can change errno, and only for the statuses
        // where a system reason is reported.
        const int error = status == SOR_OPEN_FAILED || status == SOR_WRITE_FAILED ? errno : 0;
        if (status != SOR_OK)
            return Fail(kFailed, std::string(words[3]) + ": not written: " + SorStatusText(status) + " (status " +
                                     std::to_string(status) + ")" + (error ? std::string(": ") + std::strerror(error) : ""));
    } catch (const std::exception& e) {
        return Fail(kFailed, e.what());
    }
    return kOk;
}
