// linkprobe LIB PORT [SPEED [TIMEOUT]]: loads a link library from the program's lib/, connects to PORT,
// identifies the instrument and prints what it said.
#include "links/port/link_api.h"
#include "platform/core/cli.h"
#include "platform/core/modules.h"
#include "platform/core/paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// A whole decimal number from min to max, the whole text.
bool ParseInt(const char* text, long min, long max, long& out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // An empty text leaves end at text, and trailing characters leave *end non-zero, so "800ms" is
    // refused, not read as 800. errno is cleared beforehand because strtol sets it on overflow but
    // never resets it. A refused text leaves out untouched.
    if (!end || end == text || *end || errno == ERANGE || v < min || v > max)
        return false;
    out = v;
    return true;
}

// The link takes both as 32-bit counts; a wait past an hour is no probe.
constexpr long kMaxSpeed = 2147483647, kMaxTimeoutMs = 3600000;

const char* const kUsage =
    "usage: linkprobe LIB PORT [SPEED [TIMEOUT]]\n"
    "Loads a link library from lib/, connects, identifies the instrument and prints what it said.\n"
    "  LIB: a link library in lib/ (lnk_serial.dll, lnk_device.dll)\n"
    "  PORT: the port name given to Connect (a serial device or COMn:; ignored by lnk_device)\n"
    "  SPEED: bits per second (default 0: the link's own); TIMEOUT: ms up to 3600000 (default 800)\n"
    "Exit codes: 0 identified; 1 not connected or not identified; 2 usage.\n";

} // namespace

int main(int argc, char** argv) {
    const char* const tool = "linkprobe";
    for (int i = 1; i < argc; ++i) {
        if (plat::cli::IsHelp(argv[i]))
            return plat::cli::Help(kUsage);
        if (plat::cli::IsOption(argv[i]))
            return plat::cli::UnknownOption(tool, argv[i], kUsage);
    }
    if (argc < 3 || argc > 5)
        return plat::cli::UsageError(tool, argc < 3 ? "LIB and PORT are needed" : "too many arguments", kUsage);
    long speed = 0, timeout = 800;
    if (argc > 3 && !ParseInt(argv[3], 0, kMaxSpeed, speed))
        return plat::cli::BadValue(tool, "SPEED", argv[3],
                                   "is not a whole number from 0 to " + std::to_string(kMaxSpeed));
    if (argc > 4 && !ParseInt(argv[4], 0, kMaxTimeoutMs, timeout))
        return plat::cli::BadValue(tool, "TIMEOUT", argv[4],
                                   "is not a whole number from 0 to " + std::to_string(kMaxTimeoutMs));
    std::string error;
    void* module = plat::LoadModule(plat::Folder::Lib, argv[1], error);
    if (!module) {
        plat::cli::Say(stderr, "linkprobe: cannot load %s from %s: %s\n", argv[1],
                     plat::FolderPath(plat::Folder::Lib).c_str(), error.c_str());
        return 1;
    }
    // Both exports are looked up before either is called, so a library that has only one of them
    // is unloaded without a connection being tried.
    auto connect = reinterpret_cast<links::ConnectFn>(plat::ModuleSymbol(module, "Connect"));
    auto getDevInfo = reinterpret_cast<links::GetDevInfoFn>(plat::ModuleSymbol(module, "GetDevInfo"));
    if (!connect || !getDevInfo) {
        plat::cli::Say(stderr, "linkprobe: %s is no link library (no Connect or GetDevInfo)\n", argv[1]);
        plat::UnloadModule(module);
        return 1;
    }
    // Starts null so that the report and the delete below also work when Connect hands back no
    // port.
    TPort* port = nullptr;
    // The casts lose nothing: ParseInt has already held both values between 0 and limits that fit
    // in 32 bits.
    const int32_t opened =
        connect(&port, argv[2], static_cast<int32_t>(speed), static_cast<int32_t>(timeout));
    std::printf("Connect %d (speed %d, block size %d)\n", opened, port ? port->GetSpeed() : 0,
                port ? port->GetBlockSize() : 0);
    int rc = 1;
    // A port that comes with a non-zero result is not asked for its identity, but it is still
    // deleted below.
    if (port && opened == 0) {
        auto info = std::make_unique<TOZMDevInfo>();
        const int32_t r = getDevInfo(port, info.get());
        std::printf("GetDevInfo %d\n", r);
        const unsigned type = info->deviceType;
        // Only printable ASCII is also shown as a character: 65 prints as type 65 'A', while 10
        // prints as the number alone and puts no line break in the output.
        if (type >= 0x20 && type < 0x7F)
            std::printf("type %u '%c'\n", type, static_cast<char>(type));
        else
            std::printf("type %u\n", type);
        std::printf("version %u\n", info->protocolVersion);
        // Type and version are printed whatever the result; the remaining fields count only when
        // it is 0, and only then does the exit code become 0.
        if (r == 0) {
            std::printf("model %u\nnumber %u\nF %.2f\nW %u\n", info->modelId, info->deviceNumber, info->clock,
                        info->passportWord);
            rc = 0;
        }
    }
    // The port goes before its library: deleting it may run code that lives in the module, which
    // is gone after UnloadModule. A null port is fine here.
    delete port;
    plat::UnloadModule(module);
    return rc;
}
