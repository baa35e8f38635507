#pragma once
// The texts the file dialogs make of a trace and of a path: the eight-line summary beside the preview,
// the name proposed for a save (without a wavelength suffix) and the path label of the save dialog.
#include <QString>

#include <cstdint>

class TSorData;

namespace hh {

// The summary of a trace: maker and serial, module and serial, wavelength, refractive index (with
// `indexDecimals` decimals), range, pulse width, averaging time or count, date and time.
QString TracePreviewText(const TSorData& trace, int indexDecimals);

// A stored universal stamp (seconds since 1970) as the instrument's clock reads it, in its zone:
// "dd.mm.yyyy   hh:mm:ss".
QString DeviceDateText(int32_t stamp);

// What the details say of a file that does not load as a trace.
QString NotATraceText();

// The name without a trailing "_" and one of the instrument's wavelengths.
QString StripWavelengthSuffix(const QString& name);
// A path cut to fit a label: at most `lines` lines of `maxChars` characters around a "~".
QString FormatPathLabel(QString path, int maxChars, int lines);

} // namespace hh
