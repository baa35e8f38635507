/*
 * Turns each install request into a remote call of a function in the agent library and reads its
 * answer. Tasks are packed by EncodeRequest and sent by RunAgentTask through Invoke; most are
 * judged by RunChecked, while free space, reset and checksum read the reply themselves. Calls
 * without a task code go straight through Invoke, except the opening of the installation screen,
 * which asks for a stream and keeps it in the shared Module.
 */
#include "installer/rapibridge/agent.h"

#include "platform/core/clock.h"

#include <cstring>
#include <ctime>

namespace rapibridge {
namespace {

// Low byte first whatever the PC's own order, as U32 reads it back: 0x20000 becomes 00 00 02 00.
void PutU32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

void PutU16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

uint32_t U32(const uint8_t* p) {
    // The top byte is widened before its shift, because a value of 0x80 or more moved up by 24
    // does not fit a signed int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}

// Sends a request that carries a text; a text the field cannot hold is refused with the message.
uint32_t RunChecked(uint32_t code, const std::u16string& text, const char* message, bool strict) {
    // EncodeRequest would cut a longer text and so send another path than the one asked for: 259
    // units pass, 260 are refused.
    if (text.size() >= kTaskTextUnits)
        throw DeviceError(message);
    uint8_t area[4] = {};
    const bool replied = RunAgentTask(area, sizeof area, {code, text}, nullptr);
    // A lenient request without a reply goes on with the area still zero, which reads below as
    // success.
    if (!replied && strict)
        throw DeviceError(message);
    const uint32_t result = U32(area);
    if (result != 0)
        throw DeviceError(message);
    return result;
}

// Calls an agent function in block mode; the reply, when one came, is handed back.
bool Invoke(const char16_t* function, const std::vector<uint8_t>& input, std::vector<uint8_t>* reply) {
    uint8_t* block = nullptr;
    uint8_t* out = nullptr;
    uint32_t outSize = 0;
    if (!input.empty()) {
        block = static_cast<uint8_t*>(rapi::LocalAlloc(rapi::LPTR, input.size()));
        if (!block)
            return false;
        std::memcpy(block, input.data(), input.size());
    }
    const std::u16string path = AgentPath();
    rapi::CeRapiInvoke(path.c_str(), function, static_cast<uint32_t>(input.size()), block, &outSize, &out, nullptr, 0);
    if (block)
        rapi::LocalFree(block);
    // The reply is judged by the output buffer alone, not by the call's return value; the buffer
    // is ours to free once copied.
    if (!out)
        return false;
    if (reply)
        reply->assign(out, out + outSize);
    rapi::LocalFree(out);
    return true;
}

void PutName(std::vector<uint8_t>& b, const char* name) {
    // 32 UTF-16 units, NUL-filled; the zone's short name is ASCII.
    for (int i = 0; i < 32; ++i) {
        // Place 31 is zero for every name, so a longer one is cut to 31 characters and still ends
        // in a NUL; a null name gives 32 zeros.
        const char c = name && i < 31 && std::strlen(name) > static_cast<size_t>(i) ? name[i] : 0;
        PutU16(b, static_cast<uint8_t>(c));
    }
}

} // namespace

std::u16string AgentPath() {
    return std::u16string(u"\\Temp") + u"\\" + u"Quindrel.dll";
}

std::array<uint8_t, kRequestSize> EncodeRequest(const TRunTaskRequest& request) {
    std::array<uint8_t, kRequestSize> b{};
    PutU32(b.data(), request.code);
    // The text field ends the request: 524 + 2 * 260 = 1044. Copying at most 259 units leaves
    // bytes 1042 and 1043 zero as the terminator.
    const size_t n = std::min(request.text.size(), kTaskTextUnits - 1);
    for (size_t i = 0; i < n; ++i) {
        b[524 + 2 * i] = uint8_t(request.text[i]);
        b[525 + 2 * i] = uint8_t(request.text[i] >> 8);
    }
    return b;
}

bool RunAgentTask(uint8_t* area, uint32_t areaSize, const TRunTaskRequest& request, uint32_t* replyLength) {
    if (replyLength)
        *replyLength = 0;
    const auto bytes = EncodeRequest(request);
    std::vector<uint8_t> reply;
    if (!Invoke(u"RunTask", std::vector<uint8_t>(bytes.begin(), bytes.end()), &reply))
        return false;
    if (replyLength)
        *replyLength = static_cast<uint32_t>(reply.size());
    // A longer reply than the area is cut to it.
    std::memcpy(area, reply.data(), std::min<size_t>(areaSize, reply.size()));
    return true;
}

void RequestUpdateFirmware(bool flag, const std::u16string& path) {
    // The flag travels in the lowest bit of the code: 0x10001 when set, 0x10000 when not.
    RunChecked(kTaskFirmware + (flag ? 1 : 0), path, "Error updating device firmware", false);
}

void RequestInstallCab(const std::u16string& cabPath) {
    // The options and quotes take 19 units of the text field, so a CAB path longer than 240 units
    // is refused.
    RunChecked(kTaskInstallCab, u"/noaskdest /noui \"" + cabPath + u"\"", "Could not install CAB on device", true);
}

void RequestSaveRegistry() {
    RunChecked(kTaskSaveRegistry, {}, "Error saving device registry", true);
}

bool RequestFreeSpaceAbove(int32_t needed) {
    // The reply is a 64-bit count, low half first, and not a result code, so RunChecked cannot be
    // used here. Exactly `needed` bytes free gives false.
    uint8_t area[8] = {};
    if (!RunAgentTask(area, sizeof area, {kTaskFreeSpace, {}}, nullptr))
        throw DeviceError("Could not check device media free space.");
    const auto free = static_cast<int64_t>(U32(area) | (uint64_t(U32(area + 4)) << 32));
    return static_cast<int64_t>(needed) < free;
}

void RequestPowerOff() {
    RunChecked(kTaskPowerOff, {}, "Error powering off the device", false);
}

void RequestTerminateProcesses() {
    RunChecked(kTaskTerminate, {}, "Error terminating process on device", false);
}

ResetAnswer RequestReset() {
    uint8_t area[4] = {};
    ResetAnswer a;
    // Nothing is thrown: `replied` lets the caller tell a silent handheld from one that answered
    // 0, since `result` is 0 in both cases.
    a.replied = RunAgentTask(area, sizeof area, {kTaskReset, {}}, nullptr);
    a.result = U32(area);
    return a;
}

void RequestAddFonts(const std::u16string& path) {
    RunChecked(kTaskAddFonts, path, "Error adding new fonts to device OS", true);
}

void RequestDeleteFolder(const std::u16string& path) {
    RunChecked(kTaskDeleteFolder, path, "Could not delete remote directory", true);
}

uint16_t RequestChecksum(const std::u16string& path) {
    if (path.size() >= kTaskTextUnits)
        return 0;
    uint8_t area[4] = {};
    // The outcome can be ignored because the area stays zero without a reply, which yields the
    // promised 0.
    RunAgentTask(area, sizeof area, {kTaskChecksum, path}, nullptr);
    return static_cast<uint16_t>(U32(area) & 0xFFFF);
}

std::u16string QueryDeviceErrorDesc() {
    std::vector<uint8_t> reply;
    if (!Invoke(u"GetDeviceErrorDesc", {}, &reply))
        return {};
    std::u16string text;
    // Units arrive low byte first; an odd last byte is dropped, and the text ends at the first NUL
    // or with the reply.
    for (size_t i = 0; i + 1 < reply.size(); i += 2) {
        const auto c = static_cast<char16_t>(reply[i] | (reply[i + 1] << 8));
        if (!c)
            break;
        text.push_back(c);
    }
    return text;
}

void InvokeShowInstallationScreen() {
    rapi::IRapiStream* stream = nullptr;
    const std::u16string path = AgentPath();
    // Passing a stream pointer asks for stream mode, which Invoke does not offer.
    rapi::CeRapiInvoke(path.c_str(), u"ShowInstallationScreen", 0, nullptr, nullptr, nullptr, &stream, 0);
    if (!stream)
        return;
    Module& m = M();
    // A second opening releases the earlier stream before its pointer is overwritten; when no
    // stream came, the earlier one is kept.
    if (m.installationScreen)
        m.installationScreen->Release();
    m.installationScreen = stream;
}

void InvokeHideInstallationScreen() {
    Invoke(u"HideInstallationScreen", {}, nullptr);
}

void InvokeShowShutdownScreen() {
    Invoke(u"ShowShutdownScreen", {}, nullptr);
}

void InvokeHideShutdownScreen() {
    Invoke(u"HideShutdownScreen", {}, nullptr);
}

std::vector<uint8_t> LocalTimeBlock(int64_t unixMs) {
    // Rounds down for times before 1970 too, so the milliseconds stay within 0 to 999: -1 gives
    // second -1 and 999 ms.
    const int64_t seconds = unixMs >= 0 ? unixMs / 1000 : (unixMs - 999) / 1000;
    const std::tm t = plat::ToLocalTm(seconds);
    std::vector<uint8_t> b;
    PutU16(b, static_cast<uint16_t>(t.tm_year + 1900));
    PutU16(b, static_cast<uint16_t>(t.tm_mon + 1));
    PutU16(b, static_cast<uint16_t>(t.tm_wday));
    PutU16(b, static_cast<uint16_t>(t.tm_mday));
    PutU16(b, static_cast<uint16_t>(t.tm_hour));
    PutU16(b, static_cast<uint16_t>(t.tm_min));
    PutU16(b, static_cast<uint16_t>(t.tm_sec));
    PutU16(b, static_cast<uint16_t>(unixMs - seconds * 1000));
    return b;
}

std::vector<uint8_t> TimeZoneBlock(int64_t unixMs) {
    const int64_t seconds = unixMs >= 0 ? unixMs / 1000 : (unixMs - 999) / 1000;
    // The four bytes hold the bias: an offset of 3600 seconds gives -60. Each PutName then appends
    // 64 bytes and each resize 20 zeros: 4 + 84 + 84 = 172.
    std::vector<uint8_t> b(4);
    // The bias is what turns local time into universal time, in minutes.
    PutU32(b.data(), static_cast<uint32_t>(static_cast<int32_t>(-plat::LocalOffsetSeconds(seconds) / 60)));
    tzset();
    PutName(b, tzname[0]);
    b.resize(b.size() + 16 + 4); // no rule for the change of seasons is known here
    PutName(b, tzname[1]);
    b.resize(b.size() + 16 + 4);
    return b;
}

void SyncDeviceClock() {
    const int64_t now = plat::NowUnixMs();
    // Both blocks come from one reading of the clock, so they describe the same moment. The zone
    // is sent first, as a local time only fixes a moment within a zone; a missing reply to either
    // is ignored.
    const auto time = LocalTimeBlock(now);
    const auto zone = TimeZoneBlock(now);
    Invoke(u"SynchronizeTimeZone", zone, nullptr);
    Invoke(u"SynchronizeLocalTime", time, nullptr);
}

} // namespace rapibridge
