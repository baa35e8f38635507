/*
 * Turns a trace's parameter blocks, a time stamp, a file name or a path into display text for the
 * file dialogs. The functions keep no state and touch no widgets, so they can be called in any
 * order. TracePreviewText does most of the work and relies on DeviceDateText for its last line.
 */
#include "handheld/filedlg/filetexts.h"

#include "common/trace/sordata.h"
#include "handheld/view/tracelist.h"
#include "platform/ce/devclock.h"
#include "platform/ui/text.h"

#include <QStringList>


namespace hh {

namespace {

// What a line shows where the file gives nothing to divide by.
const QString kNoValue = QStringLiteral("—");

// Strings inside a trace are stored in code page 1251 and must be converted before Qt shows them.
QString Cp(const TString& s) { return FromCp1251(s.c_str()); }

} // namespace

// Each branch below adds exactly one line, so the result always has eight. The supplier, fixed and
// general blocks must exist, while the OZM block may be null.
QString TracePreviewText(const TSorData& trace, int indexDecimals) {
    const TSorBlockSupplierParameters& sup = *trace.supParams;
    const TSorBlockFixedParameters& fxd = *trace.fxdParams;
    const TSorBlockGeneralParameters& gen = *trace.genParams;
    const TSorBlockOZMParameters* ozm = trace.ozmParams;
    QStringList lines;
    lines << Cp(sup.MFID) + QStringLiteral("   #") + Cp(sup.OTDR);
    const QString omid = Cp(sup.OMID);
    // Keeps only what stands before "OTDR" in the module name. If the word is absent, that part
    // stays empty and only the serial number follows.
    const qsizetype otdr = omid.indexOf(QStringLiteral("OTDR"));
    lines << (otdr < 0 ? QString() : omid.left(otdr)) + QStringLiteral("  #") + Cp(sup.OMSN);
    lines << QString::asprintf("%0.lf", static_cast<double>(gen.NW)) + QStringLiteral(" nm");
    // The index is stored multiplied by 100000: 146800 gives 1.468.
    const double n = fxd.GI * 1e-5;
    lines << QStringLiteral("n = ") + QString::asprintf("%.*lf", indexDecimals, n);
    if (fxd.GI == 0) {
        lines << QStringLiteral("Lmax = ") + kNoValue + QStringLiteral(" km");
    } else {
        const double d = TSorBlockFixedParameters::LightTimeToKmAt(n, static_cast<double>(fxd.AR) - gen.UO);
        // Adding 0.5 in total and truncating rounds to the nearest kilometre: 79.6 becomes 80.1
        // and shows 80, 79.4 becomes 79.9 and shows 79.
        lines << QStringLiteral("Lmax = ") + QString::number(static_cast<int>(d - 0.5 + 1.0)) + QStringLiteral(" km");
    }
    lines << QStringLiteral("Tp = ") + QString::number(fxd.PWU.empty() ? 0 : fxd.PWU[0]) + QStringLiteral(" ns");
    // A trace being measured carries the values of the run in progress.
    const bool running = trace.workRecord.AcqState != 0;
    if (ozm && ozm->IsAveragingByTime()) {
        // Times are in tenths of a second: 1830 gives 1830 / 600 = 3 minutes and 183 % 60 = 3
        // seconds, shown as 03:03.
        const int t = running ? trace.workRecord.AvgTime : fxd.AT;
        lines << QString::asprintf("Time=%02d:%02d", t / 600, (t / 10) % 60);
    } else if (running) {
        lines << QStringLiteral("Nav = ") + QString::number(trace.workRecord.Averages);
    } else if (!ozm || ozm->NASF == 0) {
        // Without an OZM block the stored count is shown as it is. With one whose NASF is zero a
        // dash replaces the division.
        lines << QStringLiteral("Nav = ") + (ozm ? kNoValue : QString::number(fxd.NAV));
    } else {
        lines << QStringLiteral("Nav = ") + QString::number(fxd.NAV / ozm->NASF);
    }
    // The mark extends the averaging line, so it has to be added before the date is appended.
    if (!running && IsPartialTrace(trace)) lines.back() += QStringLiteral(" неполн.");
    lines << DeviceDateText(fxd.DTS);
    return lines.join(QLatin1Char('\n'));
}

QString DeviceDateText(int32_t stamp) {
    const plat::ce::SYSTEMTIME t = plat::ce::LocalTimeOf(stamp);
    return QString::asprintf("%02d.%02d.%d   %02d:%02d:%02d", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute, t.wSecond);
}

QString NotATraceText() { return QStringLiteral("Файл не читается\nкак рефлектограмма."); }

// Removes one suffix at most: "a_1310_1550" becomes "a_1310".
QString StripWavelengthSuffix(const QString& name) {
    static const char* const kSuffixes[] = {"1310", "1550", "1383", "1625", "1490", "1300", "850"};
    for (const char* w : kSuffixes) {
        const QString suffix = QStringLiteral("_") + QLatin1String(w);
        if (name.endsWith(suffix)) return name.left(name.size() - suffix.size());
    }
    return name;
}

QString FormatPathLabel(QString path, int maxChars, int lines) {
    if (lines < 1) lines = 1;
    if (lines >= 2) {
        // The disk's name stays on one line; a no-break space reads as the name, an underscore did not.
        const qsizetype at = path.indexOf(QStringLiteral(" Disk\\"));
        if (at >= 0) path[at] = QChar(0x00A0);
    }
    const int n = static_cast<int>(path.size());
    const QString brk = lines == 1 ? QString() : QStringLiteral("\n");
    // The integer division leaves some slack. With 2 lines of 20, a path of 45 gives 22 and loses
    // its middle 5 characters, while one of 41 gives 20 and goes on to the next case, split whole
    // into 21 and 20.
    if (n / lines > maxChars) return path.left(maxChars) + QStringLiteral("~") + brk + path.right(maxChars);
    // Short enough for the lines: broken in the middle with nothing left out.
    if (lines != 1 && n > maxChars) return path.left((n + 1) / 2) + QStringLiteral("~") + brk + path.mid((n + 1) / 2);
    return path;
}

} // namespace hh
