#include "tools/sortool/events.h"

#include "common/sor/sortotals.h"
#include "common/sorfile/sorfile.h"
#include "common/trace/sorfigures.h"
#include "common/trace/sorhead.h"
#include "platform/core/cli.h"
#include "tools/sortool/sortool.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cmath>
#include <cstdarg>
#include <ctime>
#include <string>

namespace sortool {
namespace {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

std::string Trimmed(const TString& s) {
    std::string t = s.c_str();
    const size_t a = t.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return "";
    return t.substr(a, t.find_last_not_of(" \t\r\n") - a + 1);
}

char CodeChar(const TString& code, size_t i) {
    const char* s = code.c_str();
    for (size_t k = 0; k < i; ++k)
        if (!s[k])
            return '\0';
    return s[i];
}

std::string Instrument(const TSorData& t) {
    std::string text;
    auto add = [&](const std::string& part, const char* prefix) {
        if (part.empty())
            return;
        if (!text.empty())
            text += ' ';
        text += prefix;
        text += part;
    };
    add(Trimmed(t.supParams->SN), "");
    add(Trimmed(t.supParams->MFID), "");
    add(Trimmed(t.supParams->OTDR), "serial ");
    add(Trimmed(t.supParams->OMID), "module ");
    return text.empty() ? "not stored" : text;
}

std::string DateText(int32_t stamp) {
    if (stamp <= 0)
        return "not stored";
    const time_t seconds = stamp;
    struct tm utc {};
    if (!gmtime_r(&seconds, &utc))
        return "not stored";
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return buffer;
}

// Segments the arrays of `f` all hold.
size_t SegmentCount(const TSorBlockFixedParameters& f) {
    const size_t stored = f.TPW > 0 ? static_cast<size_t>(f.TPW) : 0;
    return std::min({stored, f.PWU.size(), f.DS.size(), f.NPPW.size()});
}

// One value per segment, joined by "/"; segments that all agree show it once.
std::string PerSegment(const std::vector<std::string>& values) {
    if (values.empty())
        return "";
    if (std::all_of(values.begin(), values.end(), [&](const std::string& v) { return v == values[0]; }))
        return values[0];
    std::string text;
    for (const std::string& v : values)
        text += (text.empty() ? "" : "/") + v;
    return text;
}

std::string PulseText(const TSorBlockFixedParameters& f) {
    std::vector<std::string> widths;
    for (size_t k = 0; k < SegmentCount(f); ++k)
        widths.push_back(Format("%d", f.PWU[k]));
    return widths.empty() ? "not stored" : PerSegment(widths) + " ns";
}

std::string ResolutionText(const TSorBlockFixedParameters& f) {
    std::vector<std::string> spacings;
    for (size_t k = 0; k < SegmentCount(f); ++k) {
        const double km = f.LightTimeToKm(f.DS[k] * 1e-4);
        if (!(km > 0))
            return "not stored";
        spacings.push_back(Format("%.3f", km * 1000.0));
    }
    return spacings.empty() ? "not stored" : PerSegment(spacings) + " m";
}

std::string AveragingTextOf(const TSorBlockFixedParameters& f) {
    if (f.NAV <= 0 && f.AT == 0)
        return "not stored";
    std::string text = f.NAV > 0 ? Format("%d", static_cast<int>(f.NAV)) : std::string("?");
    if (f.AT <= 0)
        return text;
    // A longer time than the field holds is stored as its largest value.
    if (f.AT == UINT16_MAX)
        return text + Format(" in %.1f s or more", f.AT * 0.1);
    // Stored in tenths of a second, as the viewer reads it; some instruments store whole seconds. Each average
    // takes at least the round trip to the trace's end, so tenths (a tenth's rounding allowed) that are
    // shorter than the averages can have taken are seconds.
    const double leastSeconds = f.NAV > 0 ? f.NAV * 2.0 * f.GetEndTime() * 1e-10 : 0.0;
    if ((f.AT + 1) * 0.1 < leastSeconds && f.AT >= leastSeconds)
        return text + Format(" in %d s", static_cast<int>(f.AT));
    return text + Format(" in %.1f s", f.AT * 0.1);
}

// AW is stored in 0.1 nm; some instruments store whole nanometres, which read in 0.1 nm land a tenth of the
// way to the nominal wavelength.
std::string ActualWavelengthTextOf(const TSorData& t) {
    const TSorBlockFixedParameters& f = *t.fxdParams;
    const int nominal = t.genParams->NW;
    if (f.AW <= 0 || f.AW == nominal * 10)
        return "";
    const double nm = GetActualWavelength(t);
    if (nm != f.AW * 0.1) // stored in whole nanometres
        return f.AW == nominal ? "" : Format(" (actual %d nm)", static_cast<int>(f.AW));
    return Format(" (actual %.1f nm)", nm);
}

void PrintSummary(const char* path, const TSorData& t, FILE* out) {
    const TSorBlockFixedParameters& f = *t.fxdParams;
    std::fprintf(out, "File         %s\n", plat::cli::Shown(path).c_str());
    // Text fields are whatever the instrument (or anyone) wrote: no control code reaches the terminal.
    std::fprintf(out, "Instrument   %s\n", plat::cli::Shown(Instrument(t)).c_str());
    std::string wavelength = Format("%d nm", static_cast<int>(t.genParams->NW));
    wavelength += ActualWavelengthTextOf(t);
    std::fprintf(out, "Wavelength   %-30s Pulse       %s\n", wavelength.c_str(), PulseText(f).c_str());
    const std::string range = f.GetPointCount() > 0 ? Format("%.3f km", t.LocationKm(t.GetEndTime())) : "no points";
    std::fprintf(out, "Range        %-30s Resolution  %s\n", range.c_str(), ResolutionText(f).c_str());
    const std::string index = f.GI > 0 ? Format("%.5f", f.GI * 1e-5) : "not stored";
    std::fprintf(out, "Group index  %-30s Averaging   %s\n", index.c_str(), AveragingTextOf(f).c_str());
    std::fprintf(out, "Date         %s\n", DateText(f.DTS).c_str());
}

// What a file holds past the blocks its map lists, in a phrase; empty for nothing.
std::string PastBlocksText(const TSorExtent& extent) {
    const uint64_t past = extent.PastBlocks();
    if (past == 0)
        return "";
    return Format(
        "%llu bytes after the last block of its map (%llu of %llu), not read and no part of the trace",
        static_cast<unsigned long long>(past), static_cast<unsigned long long>(extent.blockBytes),
        static_cast<unsigned long long>(extent.fileBytes));
}

std::string Csv(const std::string& s) {
    if (s.find_first_of(",\"\n") == std::string::npos)
        return s;
    std::string q = "\"";
    for (char c : s)
        q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// Why a file could not be opened for reading: the loader only says that it could not.
std::string OpenFailureReason(const char* path) {
    struct stat st {};
    if (stat(path, &st) != 0)
        return std::strerror(errno);
    if (S_ISDIR(st.st_mode))
        return "it is a folder, not a trace file";
    if (S_ISFIFO(st.st_mode))
        return "it is a FIFO, not a trace file";
    if (!S_ISREG(st.st_mode))
        return "it is not a regular file";
    if (st.st_size > INT32_MAX)
        return "it is larger than 2 GiB, more than a trace file can hold";
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    close(fd);
    return "";
}

} // namespace

void PrintNotLoaded(const char* path, int32_t status, FILE* err) {
    const std::string reason = status == SOR_OPEN_FAILED ? OpenFailureReason(path) : "";
    std::fprintf(err, "sortool: %s: not loaded: %s%s%s (status %d)\n", plat::cli::Shown(path).c_str(),
                 SorStatusText(status), reason.empty() ? "" : ": ", reason.c_str(), static_cast<int>(status));
}

std::string AveragingText(const TSorData& trace) { return AveragingTextOf(*trace.fxdParams); }
std::string ActualWavelengthText(const TSorData& trace) { return ActualWavelengthTextOf(trace); }

std::vector<EventRow> EventRows(const TSorData& t) {
    std::vector<EventRow> rows;
    const TSorBlockKeyEvents& events = *t.keyEvents;
    const int n = events.TNKE < 0 ? 0 : std::min<int>(events.TNKE, events.events.count);
    double sum = 0, previousKm = 0;
    for (int i = 0; i < n; ++i) {
        const TSorBlockKeyEvents1E& e = *events.GetEvent(i);
        EventRow row;
        row.number = i;
        // Instruments store event times from the user offset, as the viewer reads them.
        row.km = t.LocationKm(t.EventTimeToTraceTime(e.EPT));
        const char type = CodeChar(e.EC, 0), kind = CodeChar(e.EC, 1);
        const bool end = e.IsEndEvent();
        row.type = end ? "end" : type == '0' ? "splice" : "reflective";
        if (type != '0')
            row.reflectance = (type == '2' ? ">" : "") + Format("%.2f", e.ER * 0.001);
        // An end's loss is the threshold it passed, as the viewer's table shows it; without a threshold that
        // reads ">0.000", so the stored loss is shown instead.
        const bool endByThreshold = (kind == 'E' || kind == 'D') && t.fxdParams->ET > 0;
        row.loss = endByThreshold ? ">" + Format("%.3f", t.fxdParams->ET * 0.001) : Format("%.3f", e.EL * 0.001);
        if (i > 0 && !e.AttenuationMeasured())
            row.attenuation = "-";
        else if (i > 0 || e.ACI != 0)
            row.attenuation = Format("%.3f", e.ACI * 0.001);
        if (i > 0)
            sum += (row.km - previousKm) * e.ACI * 0.001;
        row.cumulative = Format("%.3f", sum);
        // The event's own loss counts from the next row on; an end has none past it.
        sum += e.EL * 0.001;
        previousKm = row.km;
        rows.push_back(row);
    }
    return rows;
}

int PrintEvents(const std::vector<const char*>& files, bool csv, FILE* out, FILE* err) {
    int result = SORTOOL_OK;
    if (csv)
        std::fputs("file,number,type,distance_km,loss_db,reflectance_db,attenuation_db_per_km,cumulative_loss_db\n", out);
    bool first = true;
    for (const char* path : files) {
        TSorData trace;
        // Read up to its last block: what a file carries past them is no part of the trace.
        TSorExtent extent;
        const int32_t status = LoadSorWithin(trace, path, INT32_MAX, extent);
        if (status != SOR_OK) {
            PrintNotLoaded(path, status, err);
            result = SORTOOL_FAILED;
            continue;
        }
        const std::string past = PastBlocksText(extent);
        const std::vector<EventRow> rows = EventRows(trace);
        if (csv) {
            if (!past.empty())
                std::fprintf(err, "sortool: %s: %s\n", plat::cli::Shown(path).c_str(), past.c_str());
            for (const EventRow& r : rows)
                std::fprintf(out, "%s,%d,%s,%.4f,%s,%s,%s,%s\n", Csv(plat::cli::Shown(path)).c_str(),
                             r.number, r.type.c_str(), r.km, Csv(r.loss).c_str(), Csv(r.reflectance).c_str(),
                             r.attenuation.c_str(), r.cumulative.c_str());
            continue;
        }
        if (!first)
            std::fputc('\n', out);
        first = false;
        PrintSummary(path, trace, out);
        if (!past.empty())
            std::fprintf(out, "Past blocks  %s\n", past.c_str());
        std::fputc('\n', out);
        if (rows.empty()) {
            std::fputs("No events stored (the trace has not been analysed).\n", out);
            continue;
        }
        std::fprintf(out, "%4s  %-10s  %12s  %9s  %10s  %12s  %12s\n", "No", "Type", "Distance km", "Loss dB",
                     "Refl. dB", "Atten. dB/km", "Cum. loss dB");
        for (const EventRow& r : rows)
            std::fprintf(out, "%4d  %-10s  %12.4f  %9s  %10s  %12s  %12s\n", r.number, r.type.c_str(), r.km,
                         r.loss.c_str(), r.reflectance.empty() ? "-" : r.reflectance.c_str(),
                         r.attenuation.empty() ? "-" : r.attenuation.c_str(), r.cumulative.c_str());
        const TSorBlockKeyEvents& e = *trace.keyEvents;
        const std::string eel = HasEndToEndLoss(e) ? Format("%.3f dB", e.EEL * 0.001) : "not stored";
        const std::string orl = HasReturnLoss(e) ? Format("%.3f dB", e.ORL * 0.001) : "not stored";
        std::fprintf(out, "\nEnd-to-end loss  %s\nOptical return loss  %s\n", eel.c_str(), orl.c_str());
    }
    return std::fflush(out) == 0 ? result : SORTOOL_FAILED;
}

} // namespace sortool
