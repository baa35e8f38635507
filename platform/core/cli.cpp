#include "platform/core/cli.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace plat::cli {
namespace {

void Put(std::FILE* f, std::string_view text) {
    if (!text.empty())
        std::fwrite(text.data(), 1, text.size(), f);
}

void Line(std::string_view program, std::string_view a, std::string_view b = {}, std::string_view c = {}) {
    Put(stderr, program);
    Put(stderr, ": ");
    Put(stderr, a);
    Put(stderr, b);
    Put(stderr, c);
    Put(stderr, "\n");
}

int WithUsage(std::string_view usage) {
    Put(stderr, usage);
    if (!usage.empty() && usage.back() != '\n')
        Put(stderr, "\n");
    std::fflush(stderr);
    return kUsageStatus;
}

} // namespace

bool IsHelp(std::string_view arg) {
    return arg == "--help" || arg == "-h";
}

bool EndsOptions(std::string_view arg) {
    return arg == "--";
}

bool IsOption(std::string_view arg) {
    return arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9');
}

int Help(std::string_view usage) {
    Put(stdout, usage);
    if (!usage.empty() && usage.back() != '\n')
        Put(stdout, "\n");
    std::fflush(stdout);
    return 0;
}

int UnknownOption(std::string_view program, std::string_view option, std::string_view usage) {
    Line(program, "unknown option ", option);
    return WithUsage(usage);
}

int MissingValue(std::string_view program, std::string_view option, std::string_view usage) {
    Line(program, option, " needs a value");
    return WithUsage(usage);
}

int BadValue(std::string_view program, std::string_view option, std::string_view value, std::string_view wanted) {
    Put(stderr, program);
    Put(stderr, ": ");
    Put(stderr, option);
    Put(stderr, " ");
    Line(value, wanted);
    std::fflush(stderr);
    return kUsageStatus;
}

int UsageError(std::string_view program, std::string_view text, std::string_view usage) {
    Line(program, text);
    return WithUsage(usage);
}

bool Number(const std::string& text, double lo, double hi, double& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && end && *end == '\0' && end != text.c_str() && std::isfinite(value) && value >= lo &&
           value <= hi;
}

} // namespace plat::cli
