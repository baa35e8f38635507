/*
 * Turns a trace's averaging record into a plot of noise level against number of averages, and its
 * points into dynamic ranges. AveragingSteps rebuilds the running noise levels; Update scales the
 * axes from them, paints into picture_, copies that to the Image label and writes the four text
 * lines. HighestLevels supplies the noise level for the DR98 line. The constructor builds the
 * widgets first and then calls Update, which relies on picture_ and the labels being there. A
 * later Update on the same window redraws everything from the new trace.
 */
#include "desktop/dialogs/avr.h"

#include "analysis/numerics/linefit.h"
#include "common/ini/numtext.h"
#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "platform/ui/qt_canvas.h"
#include "platform/ui/text.h"

#include <QFrame>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// TColor keeps red in the low byte and green in the next: 32896 = 128 * 256 + 128 is RGB (128,
// 128, 0).
constexpr TColor kGridColour = 32896;  // olive
constexpr TColor kCurveColour = 255;   // red
constexpr TColor kIdealColour = 32768; // green

// One averaging step of the record: noise level (0.001 dB) and the number of averages so far.
struct TAveragingStep {
    int32_t level = 0;
    int64_t averages = 0;
};

// Steps 1..k of the record, as the block's averaging sums give them for the first k pairs, in one pass
// (a record may hold thousands of pairs). Always at least step 1; a scale factor of 0 counts as 1.
std::vector<TAveragingStep> AveragingSteps(const TSorBlockOZMParameters& p) {
    // The smaller count wins, so a TNL larger than the stored list never reads past its end.
    const size_t pairs = std::min<size_t>(p.TNL, p.NAVR_SNR.size());
    const uint32_t nasf = p.NASF != 0 ? p.NASF : 1;
    std::vector<TAveragingStep> steps;
    steps.reserve(std::max<size_t>(pairs, 1));
    int32_t snrSum = 0;
    int32_t navrSum = 0;
    // Without pairs the loop still runs once and adds nothing, giving a single step at level SNL
    // with 0 averages; callers can therefore use front() and back() unchecked.
    for (size_t k = 0; k < std::max<size_t>(pairs, 1); ++k) {
        if (k < pairs) {
            snrSum += p.NAVR_SNR[k].SNR;
            navrSum += p.NAVR_SNR[k].NAVR;
        }
        // With NLSF 50 and SNL 10000, SNR values 0, 20, 20 give 10000, 11000 and 12000, that is
        // 10, 11 and 12 dB. The unsigned arithmetic also serves a negative sum: -2 * 50 + 10000
        // wraps round to 9900.
        const auto level = static_cast<uint16_t>(static_cast<uint32_t>(snrSum) * p.NLSF + p.SNL);
        const uint32_t averages = static_cast<uint32_t>(navrSum) * nasf;
        steps.push_back({level, averages / nasf});
    }
    return steps;
}

// Pixel coordinates are truncated; values beyond the image (or not finite) are pinned, never undefined.
int32_t Pixel(double v) {
    // Only NaN differs from itself. It has to be caught here because clamp would pass it on, and
    // converting it to an integer is undefined.
    if (!(v == v))
        return 0;
    return static_cast<int32_t>(std::clamp(v, -1.0e6, 1.0e6));
}

std::string Fixed(double v, int decimals) {
    return numtext::FormatFixed(v, decimals);
}

// The n highest levels of the last third of the points, highest first; an equal level already in the
// list leaves it as it is.
std::vector<double> HighestLevels(const TSorBlockDataPoints& points) {
    const int32_t c = points.GetPointCount();
    // Two percent of the last third: 2000 points give 666 / 50, so 13 entries; below 150 points
    // the count is 0 and the list comes back empty.
    const auto n = static_cast<size_t>(std::trunc((c / 3) * 0.02));
    // The trace's lowest level fills the places at first, so it remains at the end when fewer than
    // n different levels turn up.
    std::vector<double> list(n, points.GetMinValue());
    if (n == 0)
        return list;
    for (int32_t i = (c / 3) * 2; i < c; ++i) {
        double carried = points.GetPoint(i);
        // The list is in descending order: the first entry not greater than the level.
        auto j = static_cast<size_t>(
            std::partition_point(list.begin(), list.end(), [carried](double e) { return e > carried; }) -
            list.begin());
        // Inserts the level and pushes the smaller entries one place down; the last one drops out.
        // An equal entry stops the loop at once, so the inserted levels are all different.
        while (j < n && list[j] < carried) {
            std::swap(list[j], carried);
            ++j;
        }
    }
    return list;
}

} // namespace

// Note the order of the positions: L2 comes before L1, here and in Update.
TfrmAVR::TfrmAVR(QWidget* owner, double l2Km, double l1Km, TRef* trace)
    : QWidget(owner, Qt::Tool | Qt::WindowStaysOnTopHint) {
    setObjectName("frmAVR");
    setWindowTitle("AVR");
    setFixedSize(kClientWidth, kClientHeight);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    Image = new QLabel(this);
    Image->setObjectName("Image");
    Image->setFixedSize(kClientWidth, kClientHeight - kBottomHeight);
    layout->addWidget(Image);
    panBottom = new QFrame(this);
    panBottom->setObjectName("panBottom");
    panBottom->setFixedSize(kClientWidth, kBottomHeight);
    layout->addWidget(panBottom);
    QLabel** labels[] = {&lblX, &lblY, &lblDB, &lblDR98};
    const char* names[] = {"lblX", "lblY", "lblDB", "lblDR98"};
    // Four lines of 14 pixels: a small font keeps them whole; the upper two end at the Ok button.
    QFont small = font();
    small.setPixelSize(10);
    for (int i = 0; i < 4; ++i) {
        *labels[i] = new QLabel(panBottom);
        (*labels[i])->setObjectName(names[i]);
        (*labels[i])->setFont(small);
        (*labels[i])->setGeometry(3, 4 + 14 * i, i < 2 ? 270 : kClientWidth - 6, 14);
    }
    btnOk = new QPushButton("Ok", panBottom);
    btnOk->setObjectName("btnOk");
    btnOk->setGeometry(276, 4, 39, 25);
    btnOk->setDefault(true);
    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // The image has exactly the label's size, 348 by 239 pixels, so the plot is shown unscaled.
    picture_ = QImage(Image->width(), Image->height(), QImage::Format_RGB32);
    picture_.fill(Qt::white);
    Image->setPixmap(QPixmap::fromImage(picture_));
    if (trace) {
        // Update sets the caption too, but returns before that for a trace with fewer than 10
        // points; this line gives such a trace its caption.
        setWindowTitle(QString::fromLocal8Bit(trace->FileName.c_str()));
        Update(trace, l2Km, l1Km);
    }
}

// Only hides the window: the object and its last plot stay, and Update can still be called.
void TfrmAVR::btnOkClick() {
    hide();
}

void TfrmAVR::Update(TRef* trace, double l2Km, double l1Km) {
    if (!trace)
        return;
    TSorData* data = trace->data;
    const int32_t c = data->dataPts->GetPointCount();
    if (c < 10)
        return;
    setWindowTitle(QString::fromLocal8Bit(trace->FileName.c_str()));

    const std::vector<TAveragingStep> steps = AveragingSteps(*data->ozmParams);
    const int32_t lfpo = data->ozmParams->LFPO;
    const int64_t x1 = steps.front().averages;
    const int64_t x2 = steps.back().averages;
    const int32_t y0 = steps.front().level;
    // The first step is both the lowest and the highest level to begin with, which is why an
    // else-if is enough in the loop.
    int32_t minimum = y0, maximum = y0;
    for (size_t k = 1; k < steps.size(); ++k) {
        if (steps[k].level < minimum)
            minimum = steps[k].level;
        else if (steps[k].level > maximum)
            maximum = steps[k].level;
    }
    const int32_t range = maximum - minimum;
    // The plot spans 5000 * e thousandths of a dB, always more than the range: a range of 2000
    // gives e = 1, one of 5000 gives e = 2.
    const auto e = static_cast<int32_t>(std::trunc(range * 0.0002 + 1));
    // Centres the levels in the span, then rounds the top down to a whole dB. Levels 10000 to
    // 12000 give 12000 + 1500 = 13500, so y2 = 13000 and y1 = 8000.
    const int32_t y2 = static_cast<uint16_t>(maximum + (5000 * e - range) / 2) / 1000 * 1000;
    const int32_t y1 = y2 - 5000 * e;

    lblX->setText(QString::fromStdString("X1 = " + std::to_string(x1) + ", X2 = " + std::to_string(x2) +
                                         " rep,   Y1 = " + Fixed(y1 * 0.001, 2) + ", Y2 = " + Fixed(y2 * 0.001, 2)));
    // With a level reference LFPO the first level is given twice, relative to it and as recorded:
    // 10000 with LFPO 4000 reads "6.00 dB / 10.00 dB".
    std::string yLine = lfpo != 0 ? "Y0 = " + Fixed((y0 - lfpo) * 0.001, 2) + " dB / " + Fixed(y0 * 0.001, 2) + " dB"
                                  : "Y0 = " + Fixed(y0 * 0.001, 2) + " dB";
    yLine += "  ENOB = " + Fixed(data->GetEnob(), 2);

    const int64_t n = x2 - x1 + 1;
    picture_.fill(Qt::white);
    // A record whose count of averages does not grow has no logarithmic axis to draw on.
    if (x1 != x2 && n >= 2) {
        const int w = picture_.width();
        const int h = picture_.height();
        // n is at least 2 here, so the logarithm is not zero and the division below is sound.
        const double logN = std::log2(static_cast<double>(n));
        const double px = w / logN;
        const double py = static_cast<double>(h) / (y2 - y1);
        // The first step lands on x = 0 because log2(1) is 0, and the last on the right edge. With
        // x1 = 1 and x2 = 100, 10 averages lie at about half the width. Counts below x1 are pinned
        // to the left edge.
        auto xOf = [&](int64_t x) { return Pixel(std::log2(static_cast<double>(std::max<int64_t>(x - x1 + 1, 1))) * px); };
        auto yOf = [&](double v) { return Pixel(py * (y2 - v)); };
        // The painter ends with this block, so drawing is finished before picture_ is turned into
        // a pixmap.
        QPainter painter(&picture_);
        TQtCanvas canvas(painter);
        canvas.Pen.Color = kGridColour;
        // Horizontal lines run from the bottom up, e dB apart; vertical ones divide the
        // logarithmic axis into fifths.
        for (int i = 0; i <= 5; ++i) {
            const int32_t gy = Pixel(py * (y2 - y1 - i * e * 1000.0));
            canvas.MoveTo(0, gy);
            canvas.LineTo(Pixel(logN * px), gy);
            const int32_t gx = Pixel(logN * px * 0.2 * i);
            canvas.MoveTo(gx, 0);
            canvas.LineTo(gx, Pixel(py * (y2 - y1)));
        }
        canvas.Pen.Color = kCurveColour;
        canvas.MoveTo(0, yOf(steps.front().level));
        for (size_t k = 1; k < steps.size(); ++k)
            canvas.LineTo(xOf(steps[k].averages), yOf(steps[k].level));
        // The ideal gain over the whole record, 2.5 dB per decade: n = 100 gives 5000, that is 5
        // dB.
        const double g = 2500 * std::log10(static_cast<double>(n));
        const int32_t last = steps.back().level;
        canvas.Pen.Color = kIdealColour;
        // Starts where the measured curve ended, so no MoveTo may come between them. It runs back
        // to the level the record should have started from to reach its last level ideally; the
        // second line runs forward from the actual first level.
        canvas.LineTo(0, Pixel(py * (g + y2 - last)));
        canvas.MoveTo(0, yOf(steps.front().level));
        canvas.LineTo(Pixel(logN * px), Pixel(py * (y2 - steps.front().level - g)));
        // dQ is the ideal gain less the achieved one: 5 dB against 10 to 12 dB leaves 3.00 dB.
        yLine += " dQ = " + Fixed((g + steps.front().level - last) * 0.001, 2) + " dB";
    }
    Image->setPixmap(QPixmap::fromImage(picture_));
    lblY->setText(QString::fromStdString(yLine));

    // Dynamic ranges.
    const double kmPerTime = data->fxdParams->LightKmPerTime();
    const auto end = static_cast<int>(std::clamp(std::trunc(data->GetEndTime()), -2147483648.0, 2147483647.0));
    int timeOfMax = 0;
    // The peak is sought in the second half of the time range only; timeOfMax receives its place.
    const double peak = data->GetMaxInRange(static_cast<int>(std::trunc(end * 0.5)), end, timeOfMax);
    // Marker positions count from the user offset UO, the trace's times do not: UO is added here
    // and taken off again for peakKm.
    const double tL1 = data->fxdParams->LightKmToTime(l1Km) + data->genParams->UO;
    const double tL2 = data->fxdParams->LightKmToTime(l2Km) + data->genParams->UO;
    const double p0 = data->GetValueAtTime(tL1, 1);
    const double peakKm = kmPerTime * (timeOfMax - data->genParams->UO);
    // DRs adds the last averaged level to P0: 12 dB and -2 dB give 10 dB. DRp is the drop from P0
    // to the peak.
    lblDB->setText(QString::fromStdString("P0 = " + Fixed(p0, 2) + " dB, DRs = " +
                                          Fixed(steps.back().level * 0.001 + p0, 2) + " dB, DRp(" +
                                          Fixed(peakKm, 3) + ") = " + Fixed(p0 - peak, 2) + " dB"));

    // DR98: from the backscatter line at the start of the trace down to the 98 % noise level.
    const std::vector<double> highest = HighestLevels(*data->dataPts);
    if (highest.empty()) {
        // Too few points in the last third for a noise level.
        lblDR98->setText("DR98 = ?");
        return;
    }
    double slope = 0, intercept = 0;
    // The line fitted between L1 and L2 is extended back to the start time, so the markers should
    // enclose plain backscatter.
    FitLineBetween(data, tL1, tL2, slope, intercept);
    const double s = slope * data->GetStartTime() + intercept;
    // The last entry is the lowest of the top two percent, hence the 98 % level.
    const double noise = highest.back();
    const double d = s - noise;
    lblDR98->setText(QString::fromStdString("DR98(" + Fixed(noise, 2) + " dB) = " + Fixed(d, 2) +
                                            " dB, DR98(+1.5) = " + Fixed(d + 1.5, 2) + " dB"));
}
