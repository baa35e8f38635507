/*
 * Runs one trace window: it keeps a list of traces, shows them in a display widget and feeds
 * read-outs, an overview and an events table that belong to the host. New or changed traces pass
 * through AddRef or RefreshRefs, which set ranges, zoom limits and markers before events and
 * read-outs are rebuilt. The display calls back for line fits, marker moves and view changes, and
 * the fits have to be in ApproxFits before marker read-outs are computed from them. The host's
 * panels are shared between windows, so the marker and view handlers first check that this one is
 * active. Saving under a new name renames the traces first and puts the old names back if writing
 * fails.
 */
#include "desktop/child/child.h"
#include "platform/core/paths.h"

#include "analysis/events/editing.h"
#include "analysis/numerics/detect.h"
#include "analysis/numerics/linefit.h"
#include "analysis/numerics/spliceloss.h"
#include "common/ref/ref.h"
#include "common/trace/backscatter_markers.h"
#include "common/trace/sordata.h"
#include "common/units/lenunit.h"
#include "desktop/child/child_host.h"
#include "desktop/convert/sor2csv.h"
#include "desktop/dialogs/avr.h"
#include "desktop/display/markers_paint.h"
#include "desktop/files/module_files.h"
#include "desktop/painters/eventinfo.h"
#include "desktop/painters/pixel_math.h"
#include "desktop/painters/refdraw.h"
#include "desktop/painters/refoverview.h"
#include "desktop/refbox/refbox.h"
#include "desktop/shell/builtin_strings.h"
#include "desktop/shell/preferences.h"
#include "desktop/shell/trace_colors.h"
#include "desktop/shell/window_fit.h"
#include "platform/core/modules.h"
#include "platform/core/replace_file.h"
#include "platform/ui/services.h"

#include <QCloseEvent>
#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

namespace {

// The two lines of the Splice Loss read-out around key event `index` (stored times ML1..ML4), as a user
// needs them: on clean fibre between the event's neighbours, the left one up to the event, the right one
// from where the trace has settled after it (past a reflection's fall), neither reaching into another
// event. Each is as long as holds its level at the event best: a longer line averages more points until
// it reaches into noise or the fibre's own bends. Nothing where the event has no fibre on both sides (the
// launch, an end) or a line would be shorter than a few points.
std::optional<std::array<double, 4>> SpliceLines(const TSorData* data, int index) {
    const TSorBlockKeyEvents& table = *data->keyEvents;
    const int count = table.events.count;
    // The left line is bounded by the event before, so event 0 is refused along with an index
    // outside the table.
    if (index < 1 || index >= count)
        return std::nullopt;
    const TSorBlockKeyEvents1E* e = table.GetEvent(index);
    const char* code = e->EC.c_str() ? e->EC.c_str() : "";
    // The first letter is tested before the second is read, so an empty code never reads past its
    // terminator. The letters are the ones RebuildEvents also draws with end marks.
    if (code[0] && (code[1] == 'E' || code[1] == 'D' || code[1] == 'O'))
        return std::nullopt;
    // Key events are stored in event time, measured from the user offset. Limits and rooms below
    // stay in that time and are converted just where the trace itself is read.
    const double first = data->TraceTimeToEventTime(data->GetStartTime());
    const double last = data->TraceTimeToEventTime(data->GetEndTime());
    // The pulse at the event is the yardstick for the lengths below. Writing the test as not
    // greater than zero also turns away a NaN.
    const double pulse = data->fxdParams->GetPulseTimeAt(data->EventTimeToTraceTime(e->EPT));
    if (!(pulse > 0))
        return std::nullopt;
    // The shortest line whose own slope is tried. With less room than this, best() takes the whole
    // room without judging any fit.
    constexpr double kFewPulses = 4.0;
    // A side too short for a slope of its own carries its section's measured attenuation, or the other
    // side's slope, in the read-out: a level needs about a pulse's light.
    constexpr double kLevelPulses = 1.0;
    // Where the fibre after `event` is clean, before `limit`: settled where that leaves a line room, else as
    // near settled as leaves a pulse for a level, and not before the event's fall has ended; where even
    // that leaves no pulse, a few points past the fall itself (a reflection's, or a step's pulse).
    const double pointTime = std::fabs(data->fxdParams->PointToTime(1) - data->fxdParams->PointToTime(0));
    // With a pulse of 100 and a limit of 10000, fibre settled at 9500 leaves 500 and is used as it
    // is. Settled at 9950 leaves too little, so if the fall ended by 9400 the start becomes 9900,
    // which keeps exactly one pulse for a level.
    auto clearOf = [&](const TSorBlockKeyEvents1E* event, double limit) {
        const double settled = FibreClearAfter(data, event, limit);
        if (limit - settled >= kFewPulses * pulse)
            return settled;
        const double fallEnd = FallEndAfter(data, event, limit);
        if (limit - fallEnd >= kLevelPulses * pulse)
            return std::max(fallEnd, std::min(settled, limit - kLevelPulses * pulse));
        // An event at or past the limit leaves nothing to search, so the fall's end goes back and
        // the room test further down decides.
        if (!(event->EPT < limit))
            return fallEnd;
        const char* c = event->EC.c_str() ? event->EC.c_str() : "";
        // Codes starting with 1 or 2 have their end searched for in the trace; for other codes the
        // fall is taken as one pulse long.
        const double fall = c[0] == '1' || c[0] == '2'
                                ? data->TraceTimeToEventTime(FindEventEnd(data, data->EventTimeToTraceTime(event->EPT),
                                                                          data->EventTimeToTraceTime(limit)))
                                : event->EPT + pulse;
        // Four points past the fall is the earliest start offered, but never later than the end of
        // the fall found above.
        return std::min(fallEnd, fall + 4.0 * pointTime);
    };
    // After the last event the end of the trace takes the part of the next neighbour.
    const double next = index + 1 < count ? table.GetEvent(index + 1)->EPT : last;
    // A quarter of a pulse is kept free before the event, and likewise before the next one: with a
    // pulse of 100 and an event at 5000 the left line ends at 4975.
    const double left = std::min(static_cast<double>(e->EPT) - 0.25 * pulse, last);
    const double leftStart = std::max(clearOf(table.GetEvent(index - 1), left), first);
    const double rightEnd = std::min(next - 0.25 * pulse, last);
    const double right = clearOf(e, rightEnd);
    // A room can come out negative when the neighbours crowd the event; the test against four
    // points turns that away too.
    const double roomLeft = left - leftStart, roomRight = rightEnd - right;
    if (std::min(roomLeft, roomRight) < 4.0 * pointTime)
        return std::nullopt;
    // The length of each line, from a few pulses up to the room it has (and no more than a hundred pulses
    // or ten thousand points), whose level at the event the points hold best.
    const double at = data->EventTimeToTraceTime(e->EPT);
    // The larger of the two caps applies. With a pulse of 100 and points 5 apart they are 10000
    // and 50000, so a line may grow to 50000.
    const double longest = std::max(100.0 * pulse, 10000.0 * pointTime);
    // The end next to the event stays fixed and the other end moves away from it: sign -1 grows
    // the line to the left, +1 to the right.
    auto best = [&](double fixed, double room, double sign) {
        if (room < kFewPulses * pulse)
            return room;
        // If no length gets the verdict kHolds, the line keeps this starting length of four
        // pulses.
        double chosen = kFewPulses * pulse, error = HUGE_VAL;
        // Lengths grow by a fifth each time, 4, 4.8, 5.76 pulses and so on. The minimum makes the
        // last try exactly the full room or cap, which is also what ends the loop.
        for (double length = kFewPulses * pulse;; length *= 1.2) {
            const double l = std::min({length, room, longest});
            TTraceLine line;
            line.t1 = data->EventTimeToTraceTime(sign < 0 ? fixed - l : fixed);
            line.t2 = data->EventTimeToTraceTime(sign < 0 ? fixed : fixed + l);
            FitLineBetween(data, line.t1, line.t2, line.slope, line.intercept);
            const TLineHold hold = JudgeTraceLine(*data, line, at);
            // The strict comparison keeps the shorter of two lines with equal error.
            if (hold.verdict == TLineVerdict::kHolds && hold.error < error) {
                error = hold.error;
                chosen = l;
            }
            if (l >= std::min(room, longest))
                break;
        }
        return chosen;
    };
    // The order is left start, left end, right start, right end, the order of ML1 to ML4 that
    // SelectEvent copies onto its markers.
    std::array<double, 4> ml{};
    ml[1] = left;
    ml[0] = left - best(left, left - leftStart, -1);
    ml[2] = right;
    ml[3] = right + best(right, rightEnd - right, 1);
    return ml;
}

// The window's status bar: each field as wide as its text, side by side, on a second row where the
// window is too narrow for one; fields that fit on neither are left out whole, so none is cut or runs
// into the next.
class TStatusFields : public QFrame {
public:
    using QFrame::QFrame;
    // The labels belong to Qt through their parent; this list adds their order in the bar. The
    // window keeps the same pointers in StatusPanels to set the texts.
    std::vector<QLabel*> Fields;

    // Measures the texts, lets StatusFieldRows assign rows and widths, then moves the labels. It
    // has to run after any change of text as well as on a resize, since the widths come from the
    // texts.
    void Refit() {
        std::vector<int> texts;
        for (QLabel* f : Fields)
            texts.push_back(f->text().isEmpty() ? 0 : f->fontMetrics().horizontalAdvance(f->text()));
        const std::vector<TStatusFieldPlace> places =
            StatusFieldRows(texts, kPadding, kSpacing, width() - 2 * kMargin, kMaxRows);
        int rows = 1;
        for (size_t i = 0; i < Fields.size(); ++i) {
            const TStatusFieldPlace& p = places[i];
            // Width 0 stands for a field that is left out. It is hidden and skipped, so it cannot
            // add a row to the bar's height.
            Fields[i]->setVisible(p.width > 0);
            if (p.width == 0)
                continue;
            rows = std::max(rows, p.row + 1);
            Fields[i]->setGeometry(kMargin + p.left, 1 + p.row * RowHeight(), p.width, RowHeight() - 2);
        }
        // The layout is told only when the number of rows changes. Its answer may be a resize,
        // which calls Refit again, so telling it each time could keep the two going round.
        if (rows != rows_) {
            rows_ = rows;
            updateGeometry();
        }
    }
    QSize sizeHint() const override { return {200, minimumSizeHint().height()}; }
    // A minimum width of 0 lets the window become narrower than its texts, while the height
    // follows the rows in use.
    QSize minimumSizeHint() const override { return {0, rows_ * RowHeight()}; }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QFrame::resizeEvent(e);
        Refit();
    }

private:
    // Eight pixels are added to the font's height. Refit gives a label two less than the row, one
    // free pixel above and one below.
    int RowHeight() const { return fontMetrics().height() + 8; }
    // The frame of a field and a little air on each side of its text.
    static constexpr int kPadding = 10;
    static constexpr int kSpacing = 2;
    static constexpr int kMargin = 2;
    static constexpr int kMaxRows = 2;
    int rows_ = 1;
};
// The preference value at which AddRef hands the window's trace to the batch by itself.
constexpr int kAdd2BatchAuto = 1103;

// Takes text in the local 8-bit encoding; a null pointer becomes an empty string.
QString FromText(const char* text) {
    return QString::fromLocal8Bit(text ? text : "");
}

// The cast to unsigned char matters: tolower is undefined for negative values, which letters
// beyond ASCII can have in a plain char.
std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The dot is looked for in the file name alone, so one in a folder's name does not count. The
// result includes the dot and is the last extension only: "a.sor.pdf" gives ".pdf".
std::string ExtensionOf(const std::string& path) {
    const std::string name = plat::FileNamePart(path);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

// With no screen present a fixed size is returned, so the zoom limits can still be worked out.
QSize ScreenSize() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->size() : QSize(800, 600);
}

QLabel* MakeLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    return label;
}

// The names of a window's traces as they stand, to be put back when a save that renamed them fails.
struct TKeptName {
    // Borrowed from the list: a kept set is usable only while its traces stay there.
    TRef* ref;
    TString fileName;
    int32_t isNew;
    int32_t isPdf;
    uint16_t tnwl;
    std::vector<TString> names;
    std::vector<TwString> wideNames;
};

// Has to run before the first rename. The wavelength names sit in the trace data, not in the list
// entry, so they are copied along with the file name and flags.
std::vector<TKeptName> KeepNames(const TRefList& list) {
    std::vector<TKeptName> kept;
    for (TRef* ref : list.Items)
        kept.push_back({ref, ref->FileName, ref->IsNew, ref->IsPdf, ref->data->ozmParams->TNWL,
                        ref->data->ozmParams->WLNames, ref->data->ozmParams->WLNamesW});
    return kept;
}

// The wavelength names are moved out of the kept set, so one set can restore the names once.
void RestoreNames(std::vector<TKeptName>& kept) {
    for (TKeptName& k : kept) {
        k.ref->FileName = k.fileName;
        k.ref->IsNew = k.isNew;
        k.ref->IsPdf = k.isPdf;
        k.ref->data->ozmParams->TNWL = k.tnwl;
        k.ref->data->ozmParams->WLNames = std::move(k.names);
        k.ref->data->ozmParams->WLNamesW = std::move(k.wideNames);
    }
}

} // namespace

// The box offers yes, no and cancel. The answer 9, which FormCloseQuery takes as no to all, is not
// among its results.
int TChildHost::ConfirmClose(const std::string& caption, const std::string& text) {
    return UiServices().MessageBox(text.c_str(), caption.c_str(),
                                   MB_YESNOCANCEL | MB_ICONQUESTION | MB_TASKMODAL);
}

// The host is used during construction already, for images, units, colours of preference and the
// active window, so it has to be complete by then. Display, labels and EventInfo are made before
// LocalizeCaptions and ApplyPreferences because those two write to them.
TfrmChild::TfrmChild(TChildHost& host, QWidget* owner) : QWidget(owner), host_(host) {
    setObjectName("frmChild");
    setMinimumSize(150, 150);
    resize(672, 474);
    // Closing leaves the object alive, so its owner deletes it, and closed_ can still be read when
    // a second close arrives.
    setAttribute(Qt::WA_DeleteOnClose, false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    RefBox = new TRefBox(this);
    RefBox->setObjectName("RefBox");
    RefBox->SetColor(clWhite);
    layout->addWidget(RefBox, 1);

    panBottom = new QFrame(this);
    panBottom->setObjectName("panBottom");
    panBottom->setFixedHeight(57);
    auto* bottom = new QHBoxLayout(panBottom);
    bottom->setContentsMargins(4, 2, 4, 2);
    auto* viewLabels = new QVBoxLayout;
    lblViewAreaX = MakeLabel(panBottom, "lblViewAreaX");
    lblViewAreaY = MakeLabel(panBottom, "lblViewAreaY");
    viewLabels->addWidget(lblViewAreaX);
    viewLabels->addWidget(lblViewAreaY);
    bottom->addLayout(viewLabels, 1);
    QFont bold;
    bold.setBold(true);
    bold.setPixelSize(13);
    panLblsName = new QFrame(panBottom);
    panLblsName->setObjectName("panLblsName");
    auto* names = new QVBoxLayout(panLblsName);
    names->setContentsMargins(0, 0, 0, 0);
    lblTemplate = MakeLabel(panLblsName, "lblTemplate");
    lblBuffer = MakeLabel(panLblsName, "lblBuffer");
    lblTemplateT = MakeLabel(panLblsName, "lblTemplateT");
    for (QLabel* l : {lblTemplate, lblBuffer, lblTemplateT}) {
        l->setFont(bold);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        names->addWidget(l);
    }
    lblTemplateT->hide();
    panLbls = new QFrame(panBottom);
    panLbls->setObjectName("panLbls");
    auto* values = new QVBoxLayout(panLbls);
    values->setContentsMargins(0, 0, 0, 0);
    lblRefTemplateName = MakeLabel(panLbls, "lblRefTemplateName");
    lblRefBufferName = MakeLabel(panLbls, "lblRefBufferName");
    lblRefTemplateTName = MakeLabel(panLbls, "lblRefTemplateTName");
    for (QLabel* l : {lblRefTemplateName, lblRefBufferName, lblRefTemplateTName})
        values->addWidget(l);
    lblRefTemplateTName->hide();
    bottom->addWidget(panLblsName);
    bottom->addWidget(panLbls);
    layout->addWidget(panBottom);

    // The member keeps a plain base pointer, and UpdateStatusBar casts it back without a check, so
    // whatever is stored there must be a TStatusFields.
    auto* statusFields = new TStatusFields(this);
    StatusBar = statusFields;
    StatusBar->setObjectName("StatusBar");
    for (int i = 0; i < kStatusPanels; ++i) {
        auto* panel = MakeLabel(StatusBar, "StatusPanel");
        panel->setFrameShape(QFrame::StyledPanel);
        StatusPanels[static_cast<size_t>(i)] = panel;
        statusFields->Fields.push_back(panel);
    }
    layout->addWidget(StatusBar);

    // The display's settings of the window's form.
    RefBox->SetRegime(rgLength);
    // Several of these are starting values: ApplyPreferences, called at the end of the
    // constructor, replaces the marker speeds, the acceleration delay, the large zoom steps and
    // the grid's visibility.
    RefBox->ApproxLineWidth = 3;
    RefBox->AutoMarkerJamp = true;
    RefBox->DeadZoneLineWidth = 1;
    RefBox->DeadZoneMarkerOffset = 22;
    RefBox->MarkerMoveSpeedHi = 1.0;
    RefBox->MarkerMoveSpeedLo = 0.3;
    RefBox->MarkerAccelDelay = 10;
    RefBox->SetMinMarkersSpace(1);
    RefBox->ZoomScaleLargeHorz = RefBox->ZoomScaleLargeVert = 500;
    RefBox->ZoomScaleSmallHorz = RefBox->ZoomScaleSmallVert = 130;
    RefBox->GridMarks = true;
    for (TGridLines* lines : {&RefBox->Grid().HorLines, &RefBox->Grid().VertLines}) {
        lines->LinesCount = 9;
        lines->MarksCount = 49;
        lines->Visible = true;
    }
    // A one-pixel dash every tenth of a line is lost on a display of ordinary height (only a squashed
    // one packs the dashes into a line); the dots of the horizontal lines are two pixels across.
    RefBox->Grid().VertLines.MarksSize = 3;
    // Distances along the axis in the user's unit and levels down the side, on round steps of them,
    // their numbers on the display's background so the traces' noise does not hide them.
    RefBox->Grid().VertLines.RoundSteps = true;
    RefBox->Grid().HorLines.RoundSteps = true;
    RefBox->Grid().OpaqueMarks = true;
    if (TRefEventBar* bar = RefBox->EventBar()) {
        bar->ActiveMarkColor = clRed;
        bar->MarkAlign = emaCenter;
        bar->Height = 48;
        bar->ImageList = host_.EventImages();
        bar->Visible = true;
    }

    // The handlers hold a bare pointer to this window, which is why the destructor clears them one
    // by one.
    RefBox->OnApproxLineNeedData = [this](TApproxLine* line) { RefBoxApproxLineNeedData(line); };
    RefBox->OnClipLine = [this](TApproxLine* line, TRect rect) { return RefBoxClipLine(line, rect); };
    RefBox->OnEventMarkSelected = [this](int mark, bool& canDraw) { RefBoxEventMarkSelected(mark, canDraw); };
    RefBox->OnMarkerPositionChanged = [this](TMarker* m, int32_t p) { RefBoxMarkerPositionChanged(m, p); };
    RefBox->OnNeedValueForPosition = [this](int32_t p) { return RefBoxNeedValueForPosition(p); };
    RefBox->OnPaint = [this](QObject*) { RefBoxPaint(); };
    RefBox->OnPaintLabels = [this](QObject*) { RefBoxPaintLabels(); };
    RefBox->OnViewAreaChanged = [this](int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f,
                                       int32_t g,
                                       int32_t h) { RefBoxViewAreaChanged(a, b, c, d, e, f, g, h); };

    // Owned by this window and deleted in the destructor. It receives the address of the host's
    // length unit, so the host has to outlive it.
    EventInfo = new TRefEventInfoDraw;
    EventInfo->SetLenUnit(&host_.LenUnit());
    LocalizeCaptions();
    ApplyPreferences();
    RefBox->SetRegime(rgLength);
    DampAverMode = 0;
    if (RefBox->ApproxMarkerOffset == 0)
        RefBox->ApproxMarkerOffset = 100000;
}

// RefBox is a child widget, deleted by the QWidget base after this body has run, when the members
// its handlers use are already gone.
TfrmChild::~TfrmChild() {
    if (RefBox) {
        // The display outlives nothing of ours: no handler may run into a half-destroyed window.
        RefBox->OnApproxLineNeedData = nullptr;
        RefBox->OnClipLine = nullptr;
        RefBox->OnEventMarkSelected = nullptr;
        RefBox->OnMarkerPositionChanged = nullptr;
        RefBox->OnNeedValueForPosition = nullptr;
        RefBox->OnPaint = nullptr;
        RefBox->OnPaintLabels = nullptr;
        RefBox->OnViewAreaChanged = nullptr;
    }
    delete EventInfo;
}

// The host decides which window is active, and it is asked each time instead of being remembered
// here.
bool TfrmChild::IsActive() {
    return host_.ActiveChild() == this;
}

std::string TfrmChild::Caption() const {
    return windowTitle().toStdString();
}

void TfrmChild::SetCaption(const std::string& caption) {
    setWindowTitle(QString::fromStdString(caption));
}

// Mirrors a level, in thousandths, within the value range, because display values grow downwards.
// With YMin 0, YMax 40000 and no offset, a level of 30000 lands at 10000, nearer the top than a
// level of 20000 at 20000.
double TfrmChild::LevelToDisplay(double level1000) const {
    const TRef* ref = RefList.CurrentRef();
    if (!ref)
        return 10.0;
    return ref->LevelOffset + RefList.YMin + RefList.YMax - level1000;
}

// Taken from the first trace, not the current one, so choosing another trace does not shift the
// scale's numbers. An empty list gives 0.
double TfrmChild::TopLevel() const {
    const TRef* first = RefList.Get(0);
    return first ? first->data->levelMax : 0.0;
}

// The zoom may go in until few points are left across the screen. With withFallback the newest
// trace sets the limits and the list must not be empty; without it the first trace does.
void TfrmChild::SetZoomLimits(bool withFallback) {
    const TRef* ref = withFallback ? RefList.Items.back() : RefList.Get(0);
    if (!ref)
        return;
    const QSize screen = ScreenSize();
    const TSorWorkRecord& work = ref->data->workRecord;
    // With AcqState set the count comes from the work record instead of from the points held in
    // the trace.
    const int32_t n = work.AcqState != 0 ? work.RangePoints : ref->data->dataPts->GetPointCount();
    const int32_t columns = std::max(1, screen.width() / 5);
    // The division is in whole numbers: 16000 points on a screen 1920 wide give 384 columns, 41
    // points each and a limit of 164. Fewer than 384 points give 0, which the fallback raises to
    // 1.
    double x = static_cast<double>(n / columns * 4);
    double y = (ref->data->levelMax - ref->data->levelMin) / (std::max(1, screen.height()) * 0.001);
    if (withFallback) {
        if (x == 0)
            x = 1.0;
        if (y == 0)
            y = 1.0;
    }
    RefBox->MaxZoomScaleX = x;
    RefBox->MaxZoomScaleY = y;
}

// Takes ownership of the trace: when the list refuses it, it is deleted here and the caller's
// pointer is dead. A null trace means that the present list is to be measured again. Appending
// also sets zoom limits and markers; inserting a measured trace leaves them alone.
bool TfrmChild::AddRef(TRef* ref, bool append) {
    if (!ref) {
        RefList.RecalcRanges(true);
        ApplyRanges();
    } else {
        // An inserted trace goes to the place the host gives for the running series.
        const bool added = append ? RefList.Add(ref) : RefList.Insert(ref, host_.MeasSeriesIndex());
        if (!added) {
            delete ref;
            return false;
        }
        if (append)
            SetZoomLimits(true);
        ApplyRanges();
        UpdateMainRefList(false);
        if (append)
            PlaceMarkersOnFibre();
        RefBox->SetReadyForDrawing(1);
        ApplyColors();
    }
    // BatchAdded lets this happen once in the window's life, however many traces follow.
    if (!BatchAdded && host_.Preferences().Add2BatchMode == kAdd2BatchAuto && RefList.Count() > 0) {
        host_.AddToBatch(RefList.CurrentRef(), nullptr);
        BatchAdded = true;
    }
    // The events table and marker values belong to the active window, so a trace added in the
    // background does not touch them.
    if (IsActive()) {
        RebuildEvents(true);
        RefBoxMarkerPositionChanged(nullptr, 0);
    }
    return true;
}

// Sets markers 1 and 3, the pair whose read-out the user sees first. It reads the display's value
// range, so ApplyRanges has to come before it.
void TfrmChild::PlaceMarkersOnFibre() {
    // A trace may begin before its zero point (an instrument's user offset): the markers start where the
    // fibre does, not in front of it.
    const int32_t low = RefBox->XValueMin();
    // Zero is the start where the range contains it, otherwise the nearer edge: a range from 200
    // starts at 200. The inner maximum keeps the bounds in order, which clamp requires.
    const int32_t start = std::clamp<int32_t>(0, low, std::max(low, RefBox->XValueMax()));
    int32_t end = RefBox->XValueMax();
    // These stand if the trace has no points to sample: left at the start, right half way to the
    // end.
    int32_t left = start, right = start + (end - start) / 2;
    const TRef* ref = RefList.CurrentRef();
    const TSorData* data = ref ? ref->data : nullptr;
    if (data && data->dataPts && data->dataPts->GetPointCount() > 1 && end > start) {
        // Display positions count 1e-5 km, so 2.5 km becomes 250000.
        auto at = [&](double time) { return static_cast<int32_t>(std::trunc(data->LocationKm(time) * 100000.0)); };
        // The fibre ends at its last event where the trace has been analysed, else with the points.
        bool endKnown = false;
        const TSorBlockKeyEvents& key = *data->keyEvents;
        if (key.events.count > 1)
            if (const TSorBlockKeyEvents1E* last = key.GetEvent(key.events.count - 1)) {
                // An event outside the range is ignored, and endKnown stays false, so the search
                // is told that the end is merely where the points stop.
                const int32_t x = at(data->EventTimeToTraceTime(last->EPT));
                if (x > start && x <= end) {
                    end = x;
                    endKnown = true;
                }
            }
        // The read-out of markers on the launch's reflection, across an event or past the fibre's end is
        // no fibre's loss: both stand on one stretch of backscatter.
        constexpr size_t kSteps = 4000;
        // Dividing by one less than the number of samples puts the first on the start and the last
        // on the end: a span of 3999000 gives steps of 1000.
        const double step = static_cast<double>(end - start) / (kSteps - 1);
        std::vector<double> levels(kSteps);
        for (size_t i = 0; i < kSteps; ++i)
            levels[i] = data->GetValueAtDistance(start + static_cast<int32_t>(std::lround(step * i)), 100000);
        const double t0 = data->LocationTime(start * 1e-5);
        // The pulse is turned into a length in display units by locating its two ends on the
        // fibre.
        const double pulse = (data->LocationKm(t0 + data->fxdParams->GetPulseTimeAt(t0)) - start * 1e-5) * 1e5;
        // The pulse in whole samples, rounded up, plus one: a pulse of 1000 units at steps of 250
        // gives 5. A negative pulse counts as 0.
        const size_t settle = static_cast<size_t>(std::ceil(std::max(0.0, pulse) / std::max(step, 1e-9))) + 1;
        const TBackscatterMarkers m = MarkersOnBackscatter(levels, settle, endKnown);
        // Half way in the display's own units, not rounded to the steps.
        left = start + static_cast<int32_t>(std::lround(step * m.left));
        right = left + (start + static_cast<int32_t>(std::lround(step * m.end)) - left) / 2;
    }
    RefBox->GetMarker(1)->SetPosition(left);
    RefBox->GetMarker(3)->SetPosition(right);
    // Read back from the display instead of copied from left and right, since a marker may not
    // stand exactly where it was sent. PlaceMarkersOnCompletedTrace compares with these to find
    // out whether the user moved one.
    fibreMarkers_ = {RefBox->GetMarker(1)->GetPosition(), RefBox->GetMarker(3)->GetPosition()};
}

void TfrmChild::PlaceMarkersOnCompletedTrace() {
    // The first picture's trace is a few averages, sampled for the view: the completed one shows the
    // fibre better. Markers the user has moved stay where they are.
    if (fibreMarkers_[0] < 0 || RefBox->GetMarker(1)->GetPosition() != fibreMarkers_[0] ||
        RefBox->GetMarker(3)->GetPosition() != fibreMarkers_[1])
        return;
    PlaceMarkersOnFibre();
}

// Hands the list's ranges to the display, so RefList must have been recalculated before. Positions
// of 1e-5 km are scaled to the user's unit and levels from thousandths.
void TfrmChild::ApplyRanges() {
    RefBox->SetMinMaxValues(RefList.XMin, RefList.XMax, RefList.YMin, RefList.YMax);
    RefBox->GridMarksScaleX = host_.LenUnit().FromKmCurrent(1e-5);
    RefBox->GridMarksScaleY = 0.001;
    RefBox->GridMarksOffsetX = 0;
    // The top of the value range is the first trace's upper display level (0 dB; 140 degrees on a
    // temperature trace), as its level offset places it.
    RefBox->GridMarksOffsetY =
        -(static_cast<double>(RefBox->YValueMin()) + RefBox->YValueMax()) * 0.001 - TopLevel();
    RefBoxViewAreaChanged(RefBox->XBorderMin(), RefBox->XBorderMax(), RefBox->XValueMin(),
                          RefBox->XValueMax(), RefBox->YBorderMin(), RefBox->YBorderMax(),
                          RefBox->YValueMin(), RefBox->YValueMax());
    RefBox->Repaint();
}

// Called when the traces' data changed under the window. Without resetView the zoom and the
// markers stay, and just limits, events and read-outs follow the new data.
void TfrmChild::RefreshRefs(bool resetView) {
    if (RefList.Count() == 0)
        return;
    RefList.RecalcRanges(true);
    SetZoomLimits(false);
    // The order counts: the markers are placed within the range ApplyRanges has just set, and the
    // read-outs are taken from the placed markers.
    if (resetView) {
        ApplyRanges();
        PlaceMarkersOnFibre();
        RefBox->Zoom(zcAll, zcAll);
        RefBoxMarkerPositionChanged(nullptr, 0);
        UpdateStatusBar();
    }
    RebuildEvents(true);
    if (IsActive()) {
        RefBoxMarkerPositionChanged(nullptr, 0);
        RefBoxViewAreaChanged(RefBox->XBorderMin(), RefBox->XBorderMax(), RefBox->XValueMin(),
                              RefBox->XValueMax(), RefBox->YBorderMin(), RefBox->YBorderMax(),
                              RefBox->YValueMin(), RefBox->YValueMax());
        PaintOverview();
    }
    RefBox->Repaint();
    UpdateAveragingWindow();
}

void TfrmChild::NameAfterCurrentTrace() {
    // The caption names the trace shown, as the events table does: a series named by wavelength, a
    // trace chosen in the list. Added traces and traces taken from a PDF leave it as it is.
    const TRef* ref = RefList.CurrentRef();
    if (!ref || ref->IsAdded || ref->IsPdf || !ref->FileName.c_str() || !*ref->FileName.c_str())
        return;
    SetCaption(plat::FileNamePart(ref->FileName.c_str()));
}

void TfrmChild::UpdateMainRefList(bool altNames) {
    NameAfterCurrentTrace();
    // Activating lets the call through while FormActivate runs, whether or not the host already
    // names this window as the active one. The caption has been set before this test, so a
    // background window is renamed too.
    if (!Activating && !IsActive())
        return;
    std::vector<TRefListEntry> entries;
    for (TRef* ref : RefList.Items)
        entries.push_back(
            {plat::FileNamePart((altNames ? ref->AltName : ref->FileName).c_str()), ref->Color});
    host_.SetRefList(entries, RefList.Current);
    PaintOverview();
    UpdateStatusBar();
}

// An index outside the list keeps the current trace, but the read-outs are refreshed all the same.
void TfrmChild::SelectRefFromMainList() {
    const int selected = host_.SelectedRefIndex();
    if (selected >= 0 && selected < RefList.Count()) {
        RefList.Current = selected;
        NameAfterCurrentTrace();
        std::vector<TRefListEntry> entries;
        for (TRef* ref : RefList.Items)
            entries.push_back({plat::FileNamePart(ref->FileName.c_str()), ref->Color});
        host_.SetRefList(entries, selected);
        if (IsActive())
            PaintOverview();
    }
    UpdateStatusBar();
    // The fits still belong to the trace shown before. They are asked for here because the marker
    // handler below returns early in a window that is not active.
    RequestApproxLines();
    RebuildEvents(true);
    RefBoxMarkerPositionChanged(nullptr, 0);
}

void TfrmChild::PaintOverview() {
    TRefOverview* overview = host_.Overview();
    TRef* ref = RefList.CurrentRef();
    if (!overview || !ref)
        return;
    // The linear overview is drawn from the trace alone, without view frame or markers.
    if (LinearOverview) {
        overview->DrawRefLinear(ref);
        return;
    }
    TRect value{RefBox->XValueMin(), RefBox->YValueMin(), RefBox->XValueMax(), RefBox->YValueMax()};
    TRect border{RefBox->XBorderMin(), RefBox->YBorderMin(), RefBox->XBorderMax(), RefBox->YBorderMax()};
    overview->DrawRef(ref, &value, true, true, true, 0.0, 1000.0, 100000.0, &border);
    overview->DrawMarkers(RefBox->GetMarker(1)->GetPosition(), RefBox->GetMarker(3)->GetPosition(), false);
}

void TfrmChild::RequestApproxLines() {
    switch (RefBox->Regime()) {
    case rgDamping:
        RefBoxApproxLineNeedData(RefBox->GetApproxLine(0));
        RefBoxApproxLineNeedData(RefBox->GetApproxLine(1));
        break;
    case rgApprox:
        RefBoxApproxLineNeedData(RefBox->GetApproxLine(0));
        break;
    case rgDeadZone:
        RefBoxApproxLineNeedData(RefBox->GetApproxLine(0));
        RefBoxApproxLineNeedData(RefBox->GetApproxLine(2));
        break;
    default:
        break;
    }
}

// Fits the current trace between the line's two positions and stores the result twice: as a fit in
// trace time, for the read-outs, and as slope and offset in display units, for drawing.
void TfrmChild::RefBoxApproxLineNeedData(TApproxLine* line) {
    TRef* ref = RefList.CurrentRef();
    if (!line || !ref)
        return;
    TSorData* data = ref->data;
    const double x1 = data->LocationTime(line->X1 * 1e-5);
    const double x2 = data->LocationTime(line->X2 * 1e-5);
    double t1 = x1, t2 = x2;
    // Only the trace's own points are fitted: past its ends the data give filler levels.
    if (const int32_t count = data->dataPts->GetPointCount(); count > 0) {
        const double first = data->fxdParams->PointToTime(0), last = data->fxdParams->PointToTime(count - 1);
        // Just the fitted stretch is clamped. x1 and x2 keep the asked positions, so the line is
        // still drawn to its full length when a marker stands past the trace.
        t1 = std::clamp(t1, first, last);
        t2 = std::clamp(t2, first, last);
    }
    double slope = 0, intercept = 0;
    // In this mode the slope is not fitted but taken from the typical attenuation at the trace's
    // wavelength, and the points supply the mean level alone. That steadies the line where the
    // stretch is too noisy for a slope.
    if (DampAverMode == rgDampingAver) {
        const double m = MeanLevelBetween(data, t1, t2, 1.0);
        const double a = TRefTypicalValues().GetAttenuation(data->genParams->NW);
        // Attenuation per km times the speed of light in the fibre gives loss per unit of time.
        // The sign is negative because the level falls along the fibre.
        slope = -a * kLightKmPerSecond / data->fxdParams->GroupIndexOrVacuum() * 1e-10;
        // Puts the line through the mean level at the middle of the stretch. With times 100 and
        // 300, a mean of 20 and a slope of -0.01 the intercept is 22, and at 200 the line reads 20
        // again.
        intercept = m - (t1 + t2) * slope * 0.5;
    } else {
        FitLineBetween(data, t1, t2, slope, intercept);
    }
    line->FitSlope = slope;
    line->FitIntercept = intercept;
    const double d1 = LevelToDisplay(1000.0 * (slope * x1 + intercept));
    const double d2 = LevelToDisplay(1000.0 * (slope * x2 + intercept));
    LineThroughPoints(line->X1, d1, line->X2, d2, line->Slope, line->Offset);
    // The last value tells the read-outs whether the slope was fitted or taken from the table of
    // typical values.
    const TApproxFit fit{slope, intercept, t1, t2, DampAverMode != rgDampingAver};
    // The line is found by its address, so a fit lands in the slot with the display's own line
    // number, where ComputeMarkerReadouts expects it.
    for (int i = 0; i < 3; ++i)
        if (RefBox->GetApproxLine(i) == line)
            ApproxFits[static_cast<size_t>(i)] = fit;
}

// Works out the pixel rows of both ends from the line's display slope, then cuts the segment to
// the rectangle. The pixel columns are used as they stand in the line.
int TfrmChild::RefBoxClipLine(TApproxLine* line, TRect rect) {
    if (!line)
        return 0;
    const int32_t span = RefBox->YBorderMax() - RefBox->YBorderMin();
    auto row = [&](int32_t x) {
        // With a view from 0 to 40000 on a height of 400, a display value of 10000 falls on row
        // 100. A view without height gives row 1 instead of a division by zero.
        const double d = std::trunc(x * line->Slope + line->Offset);
        return span == 0 ? 1.0 : RefBox->ClientHeight() * (d - RefBox->YBorderMin()) / span;
    };
    line->PixelY1 = row(line->X1);
    line->PixelY2 = row(line->X2);
    return ClipSegment(line->PixelX1, line->PixelY1, line->PixelX2, line->PixelY2, rect.Left, rect.Top,
                       rect.Right, rect.Bottom);
}

// Returns a display value, mirrored by LevelToDisplay, not the level itself; with no current trace
// it is 0.
int TfrmChild::RefBoxNeedValueForPosition(int32_t position) {
    const TRef* ref = RefList.CurrentRef();
    if (!ref)
        return 0;
    return static_cast<int>(
        std::trunc(LevelToDisplay(1000.0 * ref->data->GetValueAtDistance(position, 100000))));
}

// Draws the traces without the event labels, which have to wait until the grid's lines are down.
void TfrmChild::RefBoxPaint() {
    if (RefList.Count() == 0)
        return;
    // The axis follows the distance unit chosen since the ranges were set.
    RefBox->GridMarksScaleX = host_.LenUnit().FromKmCurrent(1e-5);
    const TTraceColors& colors = host_.TraceColors();
    // During a paint the display's canvas is the surface being painted.
    EventInfo->SetCanvas(RefBox->Canvas(), colors.Colors[8], colors.Colors[9]);
    // The event labels follow the grid (RefBoxPaintLabels): over its lines, clear of its numbers.
    PaintRefList(ThresholdLevels, RefList.Items.data(), RefList.Count(), RefList.Current,
                 RefBox->MarkersBox(), false, EventInfo);
}

// Needs the grid to have been drawn in the same paint, because the boxes of its numbers are what
// the labels must avoid.
void TfrmChild::RefBoxPaintLabels() {
    const TRef* current = RefList.CurrentRef();
    if (!current || current->Hidden || host_.Preferences().ShowEventInfo == 0)
        return;
    std::vector<TRect> numbers;
    for (const TGridNumber& n : RefBox->Grid().Numbers)
        numbers.push_back(n.box);
    EventInfo->SetKeepClear(std::move(numbers));
    // A ground keeps the texts readable over the grid, but would cut the other traces of the window.
    const bool others = std::any_of(RefList.Items.begin(), RefList.Items.end(),
                                    [current](const TRef* r) { return r != current && !r->Hidden; });
    // One other visible trace is enough to give up the background behind the labels; hidden traces
    // do not count.
    if (others)
        EventInfo->SetTransparent();
    else
        EventInfo->SetBackground(RefBox->Color());
    TRef* cur = RefList.CurrentRef();
    const TTraceViewport view = ViewportOf(RefBox->MarkersBox());
    EventInfo->Draw(TRect(0, 0, view.Width, view.Height),
                    TRect(view.XValueMin, view.YValueMin, view.XValueMax, view.YValueMax),
                    TruncToInt(cur->LevelOffset),
                    TRect(view.XBorderMin, view.YBorderMin, view.XBorderMax, view.YBorderMax));
}

// Builds the bar's marks anew from the current trace: the key events first, then two marks for
// each vendor event. SelectEvent and the mark handler find their way back by event number and
// linkedMark, so both must be filled as here.
void TfrmChild::RebuildEvents(bool reattach) {
    TRef* ref = RefList.CurrentRef();
    TRefEventBar* bar = RefBox->EventBar();
    if (!ref || !bar)
        return;
    EventInfo->BuildEventList(ref, 1000.0);
    bar->ClearEventList();
    TSorData* data = ref->data;
    const TSorBlockKeyEvents& key = *data->keyEvents;
    for (int i = 0; i < key.events.count; ++i) {
        const TSorBlockKeyEvents1E* e = key.GetEvent(i);
        if (!e)
            continue;
        const std::string code = e->EC.c_str() ? e->EC.c_str() : "";
        // A missing code reads as '0' and a blank, so such an event is treated as a non-reflective
        // one without an end letter.
        const char first = code.empty() ? '0' : code[0];
        const char kind = code.size() > 1 ? code[1] : ' ';
        auto mark = std::make_unique<TRefEventMark>();
        mark->eventNumber = i;
        // stored event times are measured from the user offset
        mark->position =
            static_cast<int32_t>(std::trunc(data->LocationKm(data->EventTimeToTraceTime(e->EPT)) * 100000.0));
        mark->value1 = e->EL * 0.001;
        if (first != '0')
            mark->value2 = e->ER * 0.001;
        // -1 is what tells a key event's mark from a vendor mark in the other methods.
        mark->linkedMark = -1;
        mark->lift = 0;
        // The later rules override the earlier ones. A code "0F" with a loss of -120 gets image 1,
        // "1E" gets 6, and the first event gets 10 unless its second letter is D, E or O.
        int image = 0;
        if (i == 0)
            image = 10;
        else if (first == '0')
            image = e->EL < 0 ? 1 : 2;
        if (kind == 'D' || kind == 'E' || kind == 'O')
            image = kind == 'O' ? 7 : (first == '0' ? 5 : 6);
        mark->imageIndex = image;
        bar->marks.push_back(std::move(mark));
    }
    // Counts the marks made, not the events, because key events that could not be read were
    // skipped and have no mark.
    const int k = static_cast<int>(bar->marks.size());
    const TSorBlockOZMEvents& vendor = *data->ozmEvents;
    for (int i = 0; i < vendor.events.count; ++i) {
        const TSorBlockOZMEvents1E* e = vendor.GetEvent(i);
        if (!e)
            continue;
        for (int end = 0; end < 2; ++end) {
            auto mark = std::make_unique<TRefEventMark>();
            mark->eventNumber = i;
            mark->value1 = e->EL;
            mark->position = static_cast<int32_t>(
                std::trunc(data->LocationKm(data->EventTimeToTraceTime(e->ML[end])) * 100000.0));
            mark->imageIndex = end == 0 ? 3 : 4;
            // The two ends of a section point at each other. With five key marks, vendor event 1
            // has marks 7 and 8: the first links to 8, the second to 7.
            mark->linkedMark = end == 0 ? k + 2 * i + 1 : k + 2 * i;
            bar->marks.push_back(std::move(mark));
        }
    }
    if (reattach && IsActive())
        host_.AttachEventsTable(ref, this);
}

// Called after an edit of the trace. The events table is not attached again here, and the modified
// state makes FormCloseQuery ask before closing.
void TfrmChild::TraceChanged() {
    Modified = true;
    RebuildEvents(false);
    RefBox->Repaint();
}

void TfrmChild::RefBoxEventMarkSelected(int mark, bool& canDraw) {
    // SelectEvent moves the active mark itself, often on behalf of the table. Without this guard
    // the table would be told to show the event it has just asked for.
    if (EventBarGuard)
        return;
    // With no visible table of this window to answer the click, the bar is told not to draw the
    // selection.
    if (!host_.EventsTableVisible() || !IsActive()) {
        canDraw = false;
        return;
    }
    TRefEventBar* bar = RefBox->EventBar();
    if (bar && mark >= 0 && mark < static_cast<int>(bar->marks.size())) {
        const TRefEventMark& m = *bar->marks[static_cast<size_t>(mark)];
        host_.EventsTableShowEvent(m.linkedMark < 0, m.eventNumber);
    }
}

// Brings an event into view from the table's side. It moves the active mark, with a mode of 1 or
// more also sets regime and markers, and then centres a zoomed view on the event. A negative index
// just passes on to the bar and ends there.
void TfrmChild::SelectEvent(int index, bool keyEvent, int mode) {
    TRefEventBar* bar = RefBox->EventBar();
    TRef* ref = RefList.CurrentRef();
    if (!bar || !ref)
        return;
    if (index < 0) {
        bar->SetActiveMark(index);
        return;
    }
    int found = -1;
    for (size_t i = 0; i < bar->marks.size(); ++i) {
        const TRefEventMark& m = *bar->marks[i];
        // Key and vendor events are numbered separately from 0, so the number alone could hit the
        // wrong kind.
        if (m.eventNumber == index && (m.linkedMark < 0) == keyEvent) {
            found = static_cast<int>(i);
            break;
        }
    }
    // Without a mark on the bar the markers are left alone, except for key event 0, which the test
    // below sets back to mode 1.
    if (found < 0 && mode >= 1)
        mode = -1;
    EventBarGuard = true;
    bar->SetActiveMark(found);
    EventBarGuard = false;
    if (keyEvent && index == 0 && mode == -1)
        mode = 1;

    // When the view already shows the whole range there is nothing to centre, and the borders
    // stay.
    const bool zoomed =
        RefBox->XBorderMin() != RefBox->XValueMin() || RefBox->XBorderMax() != RefBox->XValueMax() ||
        RefBox->YBorderMin() != RefBox->YValueMin() || RefBox->YBorderMax() != RefBox->YValueMax();
    TSorData* data = ref->data;
    double t = 0;
    const TSorBlockKeyEvents1E* key = nullptr;
    const TSorBlockOZMEvents1E* vendor = nullptr;
    if (keyEvent) {
        key = data->keyEvents->GetEvent(index);
        if (!key)
            return;
        t = data->EventTimeToTraceTime(key->EPT);
    } else {
        vendor = data->ozmEvents->GetEvent(index);
        if (!vendor)
            return;
        // The middle of the section. One term is widened first, as the sum of two 32-bit times
        // could overflow.
        t = data->EventTimeToTraceTime((static_cast<int64_t>(vendor->ML[0]) + vendor->ML[1]) / 2);
    }
    auto pos = [&](double time) {
        return static_cast<int32_t>(std::trunc(data->LocationKm(time) * 100000.0));
    };
    // marker positions of an event: stored times are measured from the user offset
    auto markerPos = [&](double eventTime) { return pos(data->EventTimeToTraceTime(eventTime)); };
    const int32_t c = pos(t);
    // A level in thousandths, not yet mirrored; the border calculation at the end does that.
    const int32_t f = static_cast<int32_t>(std::trunc(1000.0 * data->GetValueAtTime(t, 1)));
    if (mode >= 1) {
        if (key) {
            RefBox->SetRegime(rgDamping);
            // The lower markers are first packed at the very start and the real places are then
            // set from marker 4 down, so none has to pass a neighbour on its way.
            for (int m = 0; m < 4; ++m)
                RefBox->GetMarker(m)->SetPosition(m);
            double ml[4] = {static_cast<double>(key->ML[0]), static_cast<double>(key->ML[1]),
                            static_cast<double>(key->ML[2]), static_cast<double>(key->ML[3])};
            // Many instruments store no marker places, and a delete measures only the stretch before the
            // event that moves up: where no stretch is stored, a fit section of a fiftieth of the trace
            // stands on that side of the event, so that its loss can be read.
            const double first = data->TraceTimeToEventTime(data->GetStartTime());
            const double last = data->TraceTimeToEventTime(data->GetEndTime());
            // For a trace of 50000 this is 1000. An event at 20000 then gets 19000 and 19900 on
            // its left and 20100 and 21000 on its right.
            const double d = std::max((last - first) / 50.0, 1.0);
            const double e = key->EPT;
            const double at[4] = {e - d, e - d / 10, e + d / 10, e + d};
            // Four zeros are read as no places stored, since zero is what an unfilled entry holds.
            const bool none = ml[0] == 0 && ml[1] == 0 && ml[2] == 0 && ml[3] == 0;
            // The Splice Loss lines stand on the fibre between the events, whatever short stretches the
            // file's own markers measured over.
            if (const auto lines = SpliceLines(data, index)) {
                std::copy(lines->begin(), lines->end(), ml);
            } else {
                // Stored places are kept where usable: the right pair is replaced when it has no
                // length, the left pair only when nothing was stored at all.
                for (int k = 0; k < 4; ++k)
                    if (none || (k >= 2 && ml[3] <= ml[2]))
                        ml[k] = std::clamp(at[k], first, last);
                // Never across the neighbouring events: a line there reads another event's loss.
                const TSorBlockKeyEvents& events = *data->keyEvents;
                const double low = index > 0 ? events.GetEvent(index - 1)->EPT : first;
                const double high = index + 1 < events.events.count ? events.GetEvent(index + 1)->EPT : last;
                // Each place stays on its own side of the event and within its neighbours. With
                // events at 19500 and 20500 around one at 20000, places of 19000 and 21000 are
                // pulled in to 19500 and 20500.
                for (int k = 0; k < 4; ++k)
                    ml[k] = k < 2 ? std::max(std::min(ml[k], e), std::max(low, first))
                                  : std::min(std::max(ml[k], e), std::min(high, last));
            }
            RefBox->GetMarker(4)->SetPosition(markerPos(ml[3]));
            RefBox->GetMarker(3)->SetPosition(markerPos(ml[2]));
            // Marker 2 stands on the event itself, which is why it has no entry among the four
            // places.
            RefBox->GetMarker(2)->SetPosition(markerPos(key->EPT));
            RefBox->GetMarker(1)->SetPosition(markerPos(ml[1]));
            RefBox->GetMarker(0)->SetPosition(markerPos(ml[0]));
        } else {
            const std::string code = vendor->EC.c_str() ? vendor->EC.c_str() : "";
            RefBox->SetRegime(!code.empty() && code[0] == '2' ? rgLength : rgApprox);
            // Marker 1 is moved out of the way first, so that marker 3 can take its place even to
            // the left of where marker 1 stood.
            RefBox->GetMarker(1)->SetPosition(0);
            RefBox->GetMarker(3)->SetPosition(markerPos(vendor->ML[1]));
            RefBox->GetMarker(1)->SetPosition(markerPos(vendor->ML[0]));
        }
        RefreshValues(true);
    }
    if (zoomed) {
        // Half the present width and height, so the zoom stays as it is and the view merely moves.
        const int32_t w = (RefBox->XBorderMax() - RefBox->XBorderMin()) / 2;
        const int32_t h = std::abs(RefBox->YBorderMax() - RefBox->YBorderMin()) / 2;
        const int32_t sum = RefBox->YValueMin() + RefBox->YValueMax();
        RefBox->SetXBorderMin(c - w);
        RefBox->SetXBorderMax(c + w);
        RefBox->AdjustBordersX();
        // The level is mirrored within the value range, as the display needs it. With a sum of
        // 40000, a level of 30000 and half a height of 2000 the view runs from 8000 to 12000,
        // around 10000.
        RefBox->SetYBorderMin(sum - f - h);
        RefBox->SetYBorderMax(sum + h - f);
        RefBox->AdjustBordersY();
        RefBoxViewAreaChanged(RefBox->XBorderMin(), RefBox->XBorderMax(), RefBox->XValueMin(),
                              RefBox->XValueMax(), RefBox->YBorderMin(), RefBox->YBorderMax(),
                              RefBox->YValueMin(), RefBox->YValueMax());
        RefBox->Repaint();
    }
}

// Carries the host's colours to markers, event labels and grid numbers; AddRef calls it once a
// trace is in.
void TfrmChild::ApplyColors() {
    const TTraceColors& colors = host_.TraceColors();
    RefBox->UpdateMarkersColors(TTraceColors::kCount, colors.Colors);
    EventInfo->SetCanvas(RefBox->Canvas(), colors.Colors[8], colors.Colors[9]);
    RefBox->Grid().HorLines.GradMarkFont.Color = colors.Colors[11];
    RefBox->Grid().VertLines.GradMarkFont.Color = colors.Colors[11];
}

// May be called again whenever the preferences change, since it sets each value afresh and keeps
// no old state.
void TfrmChild::ApplyPreferences() {
    const TRefPreferences& p = host_.Preferences();
    // A temperature trace never scrolls by itself and has no event bar, whatever the preferences
    // say.
    RefBox->AutoScrollV = IsThermoTrace() ? false : p.AutoScrollV != 0;
    if (TRefEventBar* bar = RefBox->EventBar())
        bar->Visible = !IsThermoTrace() && p.ShowEventBar != 0;
    RefBox->Grid().HorLines.Visible = p.ShowGrid != 0;
    RefBox->Grid().VertLines.Visible = p.ShowGrid != 0;
    RefBox->GridMarks = p.ShowGridMarks != 0;
    // Preferences hold whole numbers: 30 becomes 0.3 here and 10 becomes 1.0 on the next line, the
    // values the constructor starts with.
    RefBox->MarkerMoveSpeedLo = p.MarkerSpeedLo * 0.01;
    RefBox->MarkerMoveSpeedHi = p.MarkerSpeedHi * 0.1;
    RefBox->MarkerAccelDelay = p.AccelDelay;
    RefBox->ZoomMode = static_cast<TZoomMode>(p.ZoomMode);
    RefBox->ZoomScaleLargeHorz = p.ZoomHorzValue;
    RefBox->ZoomScaleLargeVert = p.ZoomVertValue;
    // A desktop display is worked with a mouse: the touch regime would drop every zoom limit.
    RefBox->SetExtRegime(erNone);
    RefBox->Repaint();
}

// May run again after a change of language. The view labels contain DivText, so they are written
// anew at the end.
void TfrmChild::LocalizeCaptions() {
    OfText = ShellString(2500);
    DivText = ShellString(2501);
    lblBuffer->setText(FromText(ShellString(2511).c_str()));
    lblTemplate->setText(FromText(ShellString(2512).c_str()));
    // The third caption is derived from the second by putting "-T" before the colon: "Template:"
    // becomes "Template-T:". A text without a colon is used unchanged.
    QString t = lblTemplate->text();
    const int colon = t.indexOf(':');
    if (colon >= 0)
        t.insert(colon, "-T");
    lblTemplateT->setText(t);
    RefreshValues(false);
}

// A change of regime leaves the visible area as it was, so the area labels are skipped and the
// host's unit labels are updated instead.
void TfrmChild::RefreshValues(bool regimeChanged) {
    if (!regimeChanged)
        RefBoxViewAreaChanged(RefBox->XBorderMin(), RefBox->XBorderMax(), RefBox->XValueMin(),
                              RefBox->XValueMax(), RefBox->YBorderMin(), RefBox->YBorderMax(),
                              RefBox->YValueMin(), RefBox->YValueMax());
    RefBoxMarkerPositionChanged(nullptr, 0);
    UpdateStatusBar();
    if (regimeChanged)
        host_.UpdateUnitLabels(RefBox->Regime());
}

// A marker means that one was moved; null means refresh everything. In both cases the read-outs
// are computed anew from five marker positions and the stored fits.
void TfrmChild::RefBoxMarkerPositionChanged(TMarker* marker, int32_t position) {
    (void)position;
    const bool active = IsActive();
    // A move counts only in the active window, while a refresh is also let through during
    // activation.
    if ((marker && !active) || (!active && !Activating))
        return;
    TRef* ref = RefList.CurrentRef();
    if (!ref)
        return;
    // Blank values replace those of the trace shown before, which would otherwise stay in the
    // host's panel.
    if (ref->data->dataPts->GetPointCount() == 0) {
        host_.SetMarkerValues("", "", "", "", "");
        return;
    }
    if (marker) {
        for (int i = 0; i < TRefBox::MarkersCount; ++i)
            if (RefBox->GetMarker(i) == marker)
                host_.EventsTableMarkerMoved(i);
    } else {
        // On a refresh the fits may belong to another trace or regime, so they are renewed before
        // the read-outs use them.
        RequestApproxLines();
    }
    int32_t positions[5];
    for (int i = 0; i < 5; ++i)
        positions[i] = RefBox->GetMarker(i)->GetPosition();
    const TMarkerReadouts r =
        ComputeMarkerReadouts(ref->data, RefBox->Regime(), positions, ApproxFits.data(), host_.LenUnit());
    host_.SetMarkerValues(r.L1, r.L2, r.DL, r.DB, r.DBL);
    if (TRefOverview* overview = host_.Overview())
        overview->DrawMarkers(positions[1], positions[3], false);
    // Outside its paint the overview has no surface: the box repaints with the new lines.
    host_.RepaintOverview();
}

// Writes the texts for the visible area and moves the overview's frame. The window also calls it
// directly after changing ranges, borders or units, to bring the labels up to date.
void TfrmChild::RefBoxViewAreaChanged(int32_t xBorderMin, int32_t xBorderMax, int32_t xValueMin,
                                      int32_t xValueMax, int32_t yBorderMin, int32_t yBorderMax,
                                      int32_t yValueMin, int32_t yValueMax) {
    (void)xValueMin;
    (void)xValueMax;
    const TRef* ref = RefList.CurrentRef();
    if (!ref || ref->data->dataPts->GetPointCount() == 0)
        return;
    TLenUnit& lengthUnit = host_.LenUnit();
    const TGridLines& vertical = RefBox->Grid().VertLines;
    double divisionKm = 0;
    if (vertical.RoundSteps) {
        // The step is rounded in the user's unit and only then turned into km, because a round
        // number of feet is not round in km. Using the grid's own RoundStep keeps the text equal
        // to the lines drawn.
        const double span = lengthUnit.FromKmCurrent((static_cast<double>(xBorderMax) - xBorderMin) * 1e-5);
        divisionKm = lengthUnit.ToKmCurrent(TGridLines::RoundStep(span, vertical.LinesCount));
    }
    lblViewAreaX->setText(FromText(
        FormatViewAreaX(xBorderMin, xBorderMax, vertical.LinesCount, lengthUnit, DivText.c_str(), divisionKm)
            .c_str()));
    const TString unit = ShellString(IsThermoTrace() ? 2013 : 2000);
    const TGridLines& horizontal = RefBox->Grid().HorLines;
    const double divisionLevel =
        horizontal.RoundSteps
            ? TGridLines::RoundStep((static_cast<double>(yBorderMax) - yBorderMin) * 0.001, horizontal.LinesCount)
            : 0.0;
    lblViewAreaY->setText(FromText(FormatViewAreaY(yBorderMin, yBorderMax, yValueMin, yValueMax,
                                                   horizontal.LinesCount, unit.c_str(), DivText.c_str(),
                                                   TopLevel(), divisionLevel)
                                       .c_str()));
    // The labels above follow in any window, but the overview is shared, so its frame waits until
    // this window is active and the display ready.
    if (RefBox->IsReadyForDrawing() && IsActive())
        if (TRefOverview* overview = host_.Overview()) {
            overview->DrawViewFrame(true, TRect{xBorderMin, yBorderMin, xBorderMax, yBorderMax});
            host_.RepaintOverview();
        }
}

// Without points the panels keep their last texts.
void TfrmChild::UpdateStatusBar() {
    const TRef* ref = RefList.CurrentRef();
    if (!ref || ref->data->dataPts->GetPointCount() == 0)
        return;
    // A trace being measured shows the values of the measurement under way.
    const TSorWorkRecord& work = ref->data->workRecord;
    const TLiveValues live{work.AvgTime, work.Averages, work.PointSpacingKm};
    // The live values go in just while a measurement runs; a null pointer leaves the formatter to
    // work from the trace alone.
    const auto panels = FormatStatusPanels(ref->data, host_.LenUnit(), RefBox->XBorderMin(),
                                           work.AcqState != 0 ? &live : nullptr);
    for (int i = 0; i < kStatusPanels; ++i)
        StatusPanels[static_cast<size_t>(i)]->setText(FromText(panels[static_cast<size_t>(i)].c_str()));
    // The new texts may be wider or narrower, so the fields are laid out again.
    static_cast<TStatusFields*>(StatusBar)->Refit();
}

QString TfrmChild::StatusText(int panel) const {
    return panel >= 0 && panel < kStatusPanels ? StatusPanels[static_cast<size_t>(panel)]->text() : QString();
}

// Tells the user about the first file without points and returns true, so callers can stop without
// a message of their own. One empty file in a series is enough to stop the whole save.
bool TfrmChild::NothingToSave() {
    const int files = RefList.GetFileRefCount();
    // A list that reports no file or one file is still checked once, through its first trace.
    for (int i = 0; i < std::max(files, 1); ++i) {
        const TRef* ref = files > 1 ? RefList.GetFileRef(i) : RefList.Get(0);
        if (!ref || !ref->data || (ref->data->dataPts && ref->data->dataPts->GetPointCount() > 0))
            continue;
        const std::string name = ref->FileName.c_str() ? ref->FileName.c_str() : "";
        std::string text = "The trace \"" + plat::FileNamePart(name) + "\" holds no points";
        if (ref->IsNew)
            text += ": the measurement ended before a trace was read from the instrument";
        text += ". Nothing was saved.";
        UiServices().MessageBox(text.c_str(), Caption().c_str(), MB_OK | MB_ICONWARNING | MB_TASKMODAL);
        return true;
    }
    return false;
}

// Writes under the names the traces already have, so SaveAs sets them before calling. Returns true
// when the files were written; a false also covers a cancelled question and an empty trace.
bool TfrmChild::Save(bool askOldFormat) {
    TRef* first = RefList.Get(0);
    TModuleFiles* files = host_.Files();
    if (!first || !files || NothingToSave())
        return false;
    // Yes raises the revision before writing, no writes the trace in its old one, and cancel
    // leaves without writing. The new revision stays with the trace in memory.
    if (askOldFormat && first->data->revision < 200) {
        const int answer = UiServices().MessageBox(ShellString(3503).c_str(), Caption().c_str(),
                                                   MB_YESNOCANCEL | MB_ICONQUESTION | MB_TASKMODAL);
        if (answer == IDCANCEL)
            return false;
        if (answer == IDYES)
            first->data->revision = 200;
    }
    bool written = false;
    if (RefList.GetFileRefCount() < 2) {
        written = files->SaveRef(first) != 0;
        if (written) {
            Modified = false;
            first->IsNew = 0;
        }
    } else if (files->SaveList(&RefList, true)) {
        written = true;
        Modified = false;
    }
    UpdateMainRefList(false);
    if (host_.SpreadsheetExport()) {
        std::string target = first->FileName.c_str();
        const std::string ext = ExtensionOf(target);
        // The old extension is cut off by its length, so "line7.sor" becomes "line7.xls" and a
        // name without one simply gets it added.
        target = target.substr(0, target.size() - ext.size()) + ".xls";
        host_.ExcelOpen();
        host_.ExportToExcel(first->data, target.c_str());
        host_.ExcelClose();
    }
    return written;
}

TRect TfrmChild::ValueRect() const {
    return TRect{RefBox->XValueMin(), RefBox->YValueMin(), RefBox->XValueMax(), RefBox->YValueMax()};
}

TRect TfrmChild::BorderRect() const {
    return TRect{RefBox->XBorderMin(), RefBox->YBorderMin(), RefBox->XBorderMax(), RefBox->YBorderMax()};
}

// Saves the traces as attachments of a PDF report. On success the window counts as saved under the
// new name; on failure names and caption return to what they were.
bool TfrmChild::SaveAsPdf(const std::string& chosen) {
    // The SOR file beside the document, in the letter case the user typed.
    std::string sorName = chosen;
    // ".sor.pdf" has eight characters, and dropping the last four leaves the trace's name:
    // "Line.SOR.pdf" gives "Line.SOR". The comparison uses a lower-case copy.
    if (const std::string lower = Lower(chosen); lower.size() >= 8 && lower.ends_with(".sor.pdf"))
        sorName = chosen.substr(0, chosen.size() - 4);
    // Taken before the first rename below, since afterwards the old names exist nowhere else.
    std::vector<TKeptName> kept = KeepNames(RefList);
    TModuleFiles* files = host_.Files();
    // Read before the naming below, which may change the flag.
    const bool wasNew = RefList.Get(0)->IsNew != 0;
    const bool single = RefList.GetFileRefCount() <= 1;
    // The traces are named before they are attached, as the SOR files a later Save writes, extension
    // and all: the document's attachments open again as traces. Should the document not come out,
    // every name goes back, so the only copy of a measurement is never marked saved.
    if (files && (wasNew || !single))
        files->SaveListAs(&RefList, TString(sorName.c_str()), 2);
    if (single) {
        RefList.Get(0)->FileName = sorName.c_str();
    } else {
        for (int i = 0; i < RefList.GetFileRefCount(); ++i) {
            TRef* ref = RefList.GetFileRef(i);
            // The comparison ignores case, so "a.SOR" stays as it is while "a" becomes "a.sor".
            if (const std::string name = ref->FileName.c_str(); Lower(ExtensionOf(name)) != ".sor")
                ref->FileName = (name + ".sor").c_str();
        }
    }
    const std::string oldCaption = Caption();
    TRect value = ValueRect(), border = BorderRect();
    if (host_.PrintReport(&RefList, &value, chosen.c_str(), 3, &border)) {
        SetCaption(plat::FileNamePart(sorName));
        Modified = false;
        UpdateMainRefList(false);
        return true;
    }
    // The names go back before the host's list is filled again, because that list and the caption
    // are built from them.
    RestoreNames(kept);
    SetCaption(oldCaption);
    UpdateMainRefList(false);
    return false;
}

// An export of the first trace: names and modified state stay, so the window still asks to be
// saved.
bool TfrmChild::SaveAsCsv(const std::string& chosen) {
    const std::string library = plat::JoinPath(plat::FolderPath(plat::Folder::Lib), "csvbridge.dll");
    // There are three ways to fail: Convert returns false and may leave a reason, loading the
    // library throws a number, and anything else arrives as a standard exception. Each shows its
    // box and ends in false.
    try {
        TSor2CsvConverter converter(library.c_str());
        if (converter.Convert(RefList.Get(0)->data, chosen.c_str()))
            return true;
        std::string text = std::string(ShellString(3102).c_str()) + "\n" + chosen;
        if (!converter.LastError().empty())
            text += "\n" + converter.LastError();
        UiServices().MessageBox(text.c_str(), chosen.c_str(), MB_OK | MB_ICONERROR | MB_TASKMODAL);
    } catch (int code) {
        // The file the loader looked for, as it is named on this system.
        const std::string looked =
            plat::JoinPath(plat::FolderPath(plat::Folder::Lib), plat::ModuleFileName("csvbridge.dll"));
        const std::string caption = (code == 1 ? "Cannot load " : "No conversion entry in ") + looked;
        UiServices().MessageBox("Error saving csv file", caption.c_str(), MB_OK);
    } catch (const std::exception& e) {
        UiServices().MessageBox("Error saving csv file", e.what(), MB_OK);
    }
    return false;
}

// Prints the report to a chosen file without renaming the traces or clearing the modified state,
// which is where it differs from SaveAsPdf.
bool TfrmChild::ReportToPdf() {
    // A report exported without a file name could go nowhere: the user names the document.
    TFileChooser request;
    request.save = true;
    request.title = "Save report as";
    request.filter = "PDF with embedded SOR (.SOR.PDF)|*.sor.pdf";
    request.defaultExt = "pdf";
    request.overwritePrompt = true;
    const std::string caption = Caption();
    const std::string ext = ExtensionOf(caption);
    // The caption's own extension is replaced in the proposal: "line7.sor" is offered as
    // "line7.sor.pdf".
    request.fileName = caption.substr(0, caption.size() - ext.size()) + ".sor.pdf";
    if (!UiServices().ChooseFile(request) || request.fileName.empty())
        return false;
    std::string chosen = request.fileName;
    // A name typed as "line7" is completed to "line7.sor.pdf"; one that already ends in ".pdf" in
    // any letter case is kept.
    if (Lower(ExtensionOf(chosen)) != ".pdf")
        chosen += ".sor.pdf";
    TRect value = ValueRect(), border = BorderRect();
    return host_.PrintReport(&RefList, &value, chosen.c_str(), 3, &border) != 0;
}

// Lets the user choose a name, and its extension chooses the route. Text, PDF and CSV leave
// through their own branches; any other extension renames the traces and goes through Save.
bool TfrmChild::SaveAs() {
    TRef* first = RefList.Get(0);
    TModuleFiles* files = host_.Files();
    if (!first || !files || NothingToSave())
        return false;
    const TRefPreferences& prefs = host_.Preferences();
    // A trace taken from a PDF keeps no extractor here (its files are gone already): the caption.
    TString proposal = first->IsPdf ? TString(Caption().c_str()) : first->FileName;
    TString kept = proposal;
    const int fileCount = RefList.GetFileRefCount();
    // The traces of a series differ by a wavelength suffix, so the dialog is offered the name they
    // share.
    if (fileCount > 1) {
        files->StripWavelengthSuffix(proposal, 0);
        files->StripWavelengthSuffix(kept, 0);
    }
    if (prefs.FileAutonumbering && host_.AutonumberingStarted()) {
        files->NextFileName(kept, -2);
        files->NextFileName(proposal, 1);
    }
    // The extended dialog needs its preference set, and where that is limited to new traces, a
    // trace that has not been saved yet.
    const bool extended = prefs.SaveAsEx && (!prefs.SaveAsExNewOnly || first->IsNew);
    if (!files->SaveDialogExecute(proposal, extended, prefs.FileAutonumbering != 0)) {
        files->NextFileName(kept, -1);
        return false;
    }
    const std::string chosen = proposal.c_str();
    const std::string ext = Lower(ExtensionOf(chosen));
    if (ext == ".txt") {
        // Put in place when whole: a failed save keeps the old file.
        const int failure = first->data->PrintToFile(chosen, false);
        if (failure != 0) {
            const std::string text =
                std::string(ShellString(3102).c_str()) + "\n" + chosen + "\n" + plat::ErrorText(failure);
            UiServices().MessageBox(text.c_str(), chosen.c_str(), MB_OK | MB_ICONERROR | MB_TASKMODAL);
        }
        // A text file is an export, so names and modified state are untouched and the result
        // merely says whether it was written.
        return failure == 0;
    }
    if (ext == ".pdf")
        return SaveAsPdf(chosen);
    if (ext == ".csv")
        return SaveAsCsv(chosen);
    // Kept before the first trace is renamed below, so a failed Save can be undone in full.
    std::vector<TKeptName> names = KeepNames(RefList);
    const std::string oldCaption = Caption();
    host_.SetAutonumberingStarted(true);
    first->FileName = chosen.c_str();
    first->IsPdf = 0;
    // Named and linked here and written once, by Save; the caption follows once the file is there,
    // so a failure's box never stands beside a name nothing was written to.
    if (fileCount > 1)
        files->SaveListAs(&RefList, TString(chosen.c_str()), 2);
    // The question about the old format is left out here, as the user has just answered a dialog.
    if (Save(false)) {
        SetCaption(plat::FileNamePart(chosen));
        return true;
    }
    // The file service has shown why; the window keeps its name, its files and its modified state.
    RestoreNames(names);
    // The caption is restored as well, because Save refreshes the trace list on its way out and
    // may have set it from the new name.
    SetCaption(oldCaption);
    UpdateMainRefList(false);
    return false;
}

// Takes over the host's shared panels. The window left behind loses its active mark, so two
// windows never show a chosen event for one events table.
void TfrmChild::FormActivate() {
    if (host_.ChildCount() > 1)
        if (TfrmChild* previous = host_.PreviousChild(); previous && previous != this)
            if (TRefEventBar* bar = previous->RefBox->EventBar())
                bar->SetActiveMark(-1);
    // The flag opens the checks in UpdateMainRefList and the marker handler for the calls below,
    // and has to be cleared again at the end.
    Activating = true;
    if (RefList.Count() > 0) {
        UpdateMainRefList(false);
        RefBoxMarkerPositionChanged(nullptr, 0);
        host_.AttachEventsTable(RefList.CurrentRef(), this);
    }
    host_.UpdateUnitLabels(RefBox->Regime());
    RefBox->DoEnter();
    Activating = false;
}

void TfrmChild::FormDeactivate() {
    RefBox->DoExit();
}

// Answers whether the window may close, without closing it. CanClose set to false refuses at once,
// without a question.
bool TfrmChild::FormCloseQuery() {
    if (!CanClose)
        return false;
    bool canClose = true;
    // The question needs the reminder preference, unsaved changes, and no earlier "no to all".
    if (host_.Preferences().RemindSave && !host_.NoToAll() && Modified) {
        RefBox->DoExit();
        const std::string text = Caption() + ShellString(3502).c_str();
        switch (host_.ConfirmClose(Caption(), text)) {
        case IDCANCEL:
            canClose = false;
            break;
        case IDYES: {
            TRef* first = RefList.Get(0);
            // A new trace has no file of its own yet, so the user has to name it first.
            if (first && first->IsNew)
                SaveAs();
            else
                Save(true);
            // Unsaved data is never dropped: a failed or cancelled save keeps the window.
            canClose = !Modified;
            break;
        }
        case 9: // no to all
            // The answer is kept in the host, so other windows asked later skip the question while
            // it stands. This window may close with its changes unsaved.
            host_.SetNoToAll(true);
            break;
        default:
            break;
        }
        RefBox->DoEnter();
    }
    return canClose;
}

// Runs once, however often it is called: closed_ is set before anything else, so a close that
// comes back through the host ends at the first test.
void TfrmChild::FormClose() {
    if (closed_)
        return;
    closed_ = true;
    RefBox->DoExit();
    // Counted before the host is told, since hearing of the close may change the number.
    const bool last = host_.ChildCount() <= 1;
    if (last)
        host_.DetachEventsTable();
    // The host is told while the traces still exist; after Clear its pointers to them would lead
    // nowhere.
    host_.ChildClosing(this, last);
    host_.SetNoToAll(false);
    RefList.Clear();
    delete AvrWindow;
    AvrWindow = nullptr;
}

// A window already closed by FormClose is not asked about again. A refused close is marked
// ignored, which makes Qt keep the window open.
void TfrmChild::closeEvent(QCloseEvent* event) {
    if (!closed_ && !FormCloseQuery()) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}
