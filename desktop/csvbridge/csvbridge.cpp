// The CSV conversion library: a SOR file image becomes a few header lines (wavelength, pulse width,
// group index, resolution, point count) and one "index,distance_km,level_dB" row per point, with '.'
// as the decimal point whatever the locale.
#include "common/sorfile/sorfile.h"
#include "common/trace/sordata.h"
#include "common/trace/sorfigures.h"
#include "desktop/csvbridge/csvbridge_api.h"
#include "desktop/painters/trace_units.h"

#include <charconv>
#include <climits>
#include <cstring>
#include <exception>
#include <string>

namespace {

// std::to_chars ignores the locale and always writes '.': 1.468 with 5 decimals gives "1.46800". A
// number too long for the buffer adds nothing, which leaves its cell empty.
void AppendNumber(std::string& out, double v, int decimals) {
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof(buffer), v, std::chars_format::fixed, decimals);
    out.append(buffer, r.ec == std::errc() ? r.ptr : buffer);
}

void AppendInteger(std::string& out, long long v) {
    // The longest value has a sign and 19 digits, so the conversion cannot run out of room.
    char buffer[24];
    const auto r = std::to_chars(buffer, buffer + sizeof(buffer), v);
    out.append(buffer, r.ptr);
}

// The CSV text of a SOR image; false when the image is no trace.
bool MakeCsv(const unsigned char* image, int size, std::string& out) {
    if (!image || size <= 0)
        return false;
    TSorData trace;
    TSorFile file(image, static_cast<size_t>(size));
    if (trace.LoadGuarded(file) != SOR_OK)
        return false;
    const TSorBlockFixedParameters& fxd = *trace.fxdParams;
    const int32_t count = trace.dataPts->GetPointCount();
    out.clear();
    // Only an estimate that saves reallocations, 28 bytes a row and 160 for the header; longer
    // text still fits.
    out.reserve(static_cast<size_t>(count) * 28 + 160);
    out += "wavelength_nm,";
    AppendNumber(out, GetActualWavelength(trace), 1);
    out += "\npulse_width_ns,";
    AppendInteger(out, fxd.PWU.empty() ? 0 : fxd.PWU[0]);
    out += "\ngroup_index,";
    AppendNumber(out, fxd.GI * 1e-5, 5);
    out += "\nresolution_m,";
    // The spacing comes in km and is written in metres. A trace without a distance scale gets 0
    // here and in each row's distance.
    AppendNumber(out, painters::HasDistanceScale(&trace) ? fxd.GetPointSpacingKm() * 1000.0 : 0.0, 4);
    out += "\npoints,";
    AppendInteger(out, count);
    out += "\nindex,distance_km,level_dB\n";
    const bool distances = painters::HasDistanceScale(&trace);
    for (int32_t i = 0; i < count; ++i) {
        AppendInteger(out, i);
        out += ',';
        AppendNumber(out, distances ? trace.LocationKm(fxd.PointToTime(i)) : 0.0, 6);
        out += ',';
        AppendNumber(out, trace.dataPts->GetPoint(i), 3);
        out += '\n';
    }
    // The entry returns the size as an int, so longer text counts as a failure.
    return out.size() <= static_cast<size_t>(INT_MAX);
}

} // namespace

// Both the size query and the filling call convert the whole image, so the caller must pass the
// same image twice. The text gets no terminating zero; its length is known only from the first
// call.
extern "C" __attribute__((visibility("default"))) int
_ConvertSorDataToCsvFull(const unsigned char* image, int imageSize, char* buffer, int bufferSize) {
    try {
        std::string csv;
        if (!MakeCsv(image, imageSize, csv))
            return 0;
        if (!buffer)
            return static_cast<int>(csv.size());
        if (bufferSize < 0 || static_cast<size_t>(bufferSize) < csv.size())
            return 0;
        std::memcpy(buffer, csv.data(), csv.size());
        return 1;
    } catch (const std::exception&) {
        // An exception must not cross the C interface, so running out of memory also ends as 0.
        return 0;
    }
}
