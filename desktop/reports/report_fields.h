#pragma once
// Report fields: short keywords ("LMAX", "EV_EL3" ...) that name the values of a trace in report
// labels and templates, their labels (language strings) and their values as text in the current
// distance unit. Texts are code page 1251.
#include "common/base/tstring.h"
#include "platform/ui/ui_types.h"

#include <cstdint>
#include <string>
#include <vector>

class TLenUnit;
class TRef;

namespace report_field {
constexpr int kEventPosition = 1100, kEventAttenuation = 1200, kEventLoss = 1300, kEventReflectance = 1400;
constexpr int kMaxEventIndex = 99;
} // namespace report_field

// The field number of a keyword, 0 when the text is none.
int FindReportKeyword(const char* keyword);
// Language string 7000 + field; for the event fields that of their range (8100 ...).
TString GetReportFieldLabel(int field);
// The value of a field for a trace. The view-range fields use the rectangles (x in 1e-5 km, y in
// 0.001 dB: the whole data range and the visible part); others accept null rectangles.
TString FormatReportField(int field, TRef* ref, const TRect* value, const TRect* border);
TString FormatReportFieldWithLabel(int field, TRef* ref, const TRect* value, const TRect* border);
TString PrefixText(const char* prefix, const TString& text);

// The distance unit the values are printed in (the program's); without one, kilometres.
void SetReportLenUnit(TLenUnit* unit);
TLenUnit& ReportLenUnit();

// The report graph's grid steps as the trace window's: the round step (1, 2, 5 x 10^n) of the report's
// distance unit over the border's x span (returned in km) and of dB over its y span; 9 lines' worth.
double ReportDivisionKm(const TRect& border);
double ReportDivisionDb(const TRect& border);

class TCanvas;
// The grid of a report graph (`picture` pixels showing `border` of `value`, as the trace window's
// ranges): lines on the round steps, their distances along the bottom and levels down the left edge
// on a white ground, in a font of `fontHeight` pixels. The boxes of the numbers written.
std::vector<TRect> DrawReportGrid(TCanvas* canvas, const TRect& picture, const TRect& value, const TRect& border, TColor color,
                    int fontHeight);

class TSorData;
// Shared by the report's tables: a distance in km as text in the current unit (without its name), a
// level in 0.001 dB as "%.3lf" of dB, and the distance of a stored event time.
std::string ReportDistanceText(double km);
std::string ReportLevelText(double level1000);
double ReportEventKm(const TSorData& trace, double eventTime);
