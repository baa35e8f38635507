/*
 * Shows a trace's description, device, measurement and analysis data on four tabbed pages, and
 * writes the edited description back to one trace or a group. ReadTraceInfo turns the SOR blocks
 * into texts and Fill puts them into the controls; on OK, Description collects them and
 * WriteDescription stores them in each trace. Only the first trace is shown, so its texts go to
 * the others too. The pages must be built before Fill or LoadTexts, which find controls by id.
 * m_nKeyboardTarget follows the focus and names the field that the on-screen keyboard edits.
 */
#include "handheld/dialogs/traceinfodlg.h"

#include "common/trace/sordata.h"
#include "common/trace/sorfigures.h"
#include "common/units/distunit.h"
#include "handheld/controls/keyboard.h"
#include "handheld/doc/docdialogs.h"
#include "handheld/filedlg/filetexts.h"
#include "handheld/filedlg/traceinfo.h"
#include "handheld/kit/look.h"
#include "handheld/kit/question.h"
#include "handheld/kit/screen.h"
#include "handheld/kit/strings.h"
#include "handheld/util/globals.h"
#include "handheld/view/tracelist.h"
#include "platform/core/cp1251.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <string>

namespace hh {

// The position of a code is its item in the dialog's list, for reading and for writing. Fill adds
// the list texts in this same order, so a code moved here must be moved there too.
const std::array<const char*, 3> kConditionCodes = {"BC", "RC", "OT"};
const std::array<const char*, 4> kTraceTypeCodes = {"ST", "RT", "DT", "RF"};
// Parallel to kTraceTypeCodes: item 1 shows "обратная" and stores "RT".
const std::array<const char*, 4> kTraceTypeNames = {"стандартная", "обратная", "разностная", "эталонная"};

namespace {

// The trace blocks hold their texts in code page 1251; Narrow is the way back.
QString Text(const TString& s) { return QString::fromStdU16String(plat::Cp1251ToUtf16(s.text)); }
TString Narrow(const QString& s) { return TString(plat::Utf16ToCp1251(s.toStdU16String()).c_str()); }

// Finds a stored code whatever its case: "rt" gives item 1 among the trace types. A null pointer
// counts as an empty text, and a text that matches no code gives -1, which the lists show as no
// selection.
template <size_t N> int CodeItem(const std::array<const char*, N>& codes, const char* stored) {
    std::string upper = stored ? stored : "";
    // toupper is undefined for negative values, so a char above 127 goes through unsigned char
    // first.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (size_t i = 0; i < N; ++i)
        if (upper == codes[i]) return static_cast<int>(i);
    return -1;
}

QString Buffer(const char* text) { return QString::fromLatin1(text); }

} // namespace

QString FormatDateStamp(int32_t dts) { return hh::DeviceDateText(dts); }

// Turns a fibre code into its list item: 652 gives 1. 655 has its own line because 655 - 651 would
// be 4, past the four items of the list. Other codes give -1.
int FibreTypeItem(int ft) {
    if (ft == 655) return 3;
    return ft >= 651 && ft <= 654 ? ft - 651 : -1;
}

// The way back for the list: item 1 gives 652, item 3 gives 655. No selection gives -1, which
// WriteDescription takes as a sign to keep the stored code.
int FibreTypeCode(int item) {
    if (item < 0 || item > 3) return -1;
    return item == 3 ? 655 : 651 + item;
}

int ConditionItem(const char* stored) { return CodeItem(kConditionCodes, stored); }
int TraceTypeItem(const char* stored) { return CodeItem(kTraceTypeCodes, stored); }

// Tenths of a second to minutes and seconds, the odd tenths dropped: 1835 is 183.5 s, so 1835 /
// 600 = 3 and 183 % 60 = 3 give "03:03".
QString AveragingTimeText(int tenths) { return QString::asprintf("%02d:%02d", tenths / 600, (tenths / 10) % 60); }

// Each block may be absent; its texts then stay as the new record has them. The distances need
// both a unit and genParams. Since buf is reused, each result is copied into a QString before the
// next call overwrites it.
TTraceInfoTexts ReadTraceInfo(const TSorData& t, TDistanceUnit* unit) {
    TTraceInfoTexts x;
    char buf[64];
    if (const auto* g = t.genParams) {
        x.cable = Text(g->CID), x.fibre = Text(g->FID), x.origin = Text(g->OL), x.terminus = Text(g->TL);
        x.op = Text(g->OP), x.comment = Text(g->CMT);
        x.fibreType = FibreTypeItem(g->FT);
        x.condition = ConditionItem(g->CDF.text);
    }
    if (const auto* s = t.supParams) {
        x.maker = Text(s->SN), x.model = Text(s->MFID), x.serial = Text(s->OTDR), x.module = Text(s->OMID);
        x.moduleSerial = Text(s->OMSN);
    }
    if (const auto* f = t.fxdParams) {
        x.dateTime = FormatDateStamp(f->DTS);
        x.traceType = TraceTypeItem(f->TT.text);
        // AW is in tenths of a nanometre and NW in whole ones: AW 15503 gives "1550.3", while AW 0
        // with NW 1550 gives "1550.0".
        const int nw = t.genParams ? t.genParams->NW : 0;
        // The laser's own wavelength; a trace that stores none has only its nominal one.
        if (f->AW > 0) x.exactWavelength = QString::asprintf("%.1f", f->AW / 10.0);
        else if (nw > 0) x.exactWavelength = QString::asprintf("%.1f", static_cast<double>(nw));
        // The index is stored times 100000: 146800 gives "1.46800".
        x.index = QString::asprintf("%.5f", f->GI * 1e-5);
        if (unit && t.genParams) {
            // A file that stores no acquisition range leaves its field empty, not "0.000".
            unit->FormatRoundedSelf(buf, sizeof buf, unit->FromKmCurrent(t.LocationKm(f->AR)));
            if (f->AR > 0) x.range = Buffer(buf);
            x.start = Buffer(unit->FormatCurrent(buf, t.LocationKm(f->AO), false));
            x.end = Buffer(unit->FormatCurrent(buf, t.LocationKm(f->GetEndTime()), false));
            x.resolution = QString::asprintf("%.2lg", unit->KmToFine(GetResolution(t)));
        }
        x.pulse = QString::number(static_cast<int>(f->GetPulseWidthAt(f->AO)));
        // The coefficient is stored in tenths of a dB without its sign: 794 gives "-79.4".
        x.backscatter = QString::asprintf("%.1f", -f->BC * 0.1);
        if (unit) x.lt = Buffer(unit->FormatLoss(buf, f->LT / 1000.0, false, false));
        x.rt = QString::asprintf("%.3f", -f->RT / 1000.0);
        x.et = QString::asprintf("%.3f", f->ET / 1000.0);
    }
    if (const auto* o = t.ozmParams) {
        x.byTime = o->IsAveragingByTime();
        x.highResolution = (o->GetFlags() & 0x0004) != 0;
        if (unit) x.ct = Buffer(unit->FormatLoss(buf, o->CT / 1000.0, false, true));
    }
    // This comes after the ozmParams block because byTime, read there, decides whether the field
    // holds a time or a count.
    x.averaging = x.byTime ? AveragingTimeText(GetAveragingTime(t)) : QString::number(GetAveragingCount(t));
    // The count is the stored averages over the stored scale: the caption names that scale (4095 in files
    // of some boards), none where the file stores no averages.
    const int scale = t.ozmParams && t.ozmParams->NASF ? t.ozmParams->NASF : 1;
    x.averagingLabel = hh::Str(x.byTime ? 32905 : 32906);
    if (!x.byTime) {
        // The caption's text carries a fixed 4096, which is replaced by the trace's own scale.
        x.averagingLabel.replace(QStringLiteral("4096"), QString::number(scale));
        // The count is cleared only when no averages are stored and AcqState is 0; in another
        // acquisition state a zero count stays visible.
        if (t.fxdParams && t.fxdParams->NAV == 0 && t.workRecord.AcqState == 0) x.averaging.clear();
    }
    return x;
}

// Texts are stored as they stand, so an emptied field empties the stored one. The list values are
// different: an item out of range, such as -1 for no selection, leaves the stored code alone.
// Blocks that the trace lacks are skipped.
void WriteDescription(TSorData& t, const TTraceDescription& d) {
    if (auto* g = t.genParams) {
        g->CID = Narrow(d.cable);
        g->FID = Narrow(d.fibre);
        if (const int ft = FibreTypeCode(d.fibreType); ft > 0) g->FT = static_cast<int16_t>(ft);
        g->OL = Narrow(d.origin);
        g->TL = Narrow(d.terminus);
        if (d.condition >= 0 && d.condition < static_cast<int>(kConditionCodes.size()))
            g->CDF = TString(kConditionCodes[static_cast<size_t>(d.condition)]);
        g->OP = Narrow(d.op);
        g->CMT = Narrow(d.comment);
    }
    if (t.fxdParams && d.traceType >= 0 && d.traceType < static_cast<int>(kTraceTypeCodes.size()))
        t.fxdParams->TT = TString(kTraceTypeCodes[static_cast<size_t>(d.traceType)]);
    if (t.supParams) t.supParams->OMSN = Narrow(d.moduleSerial);
}

} // namespace hh

using hh::Ctl;

// In the order of kPrompts: OnKeyboard uses a field's position here to pick its prompt.
const std::array<int, 6> CTraceInfoDlg::kTextFields = {1002, 1003, 1005, 1006, 1009, 1123};
// The pages in tab order, which is not the order of their numbers. The switch in OnInitDialog and
// the indexes into m_pages follow this order.
const std::array<int, 4> CTraceInfoDlg::kPages = {250, 251, 253, 252};

namespace {

constexpr int kPageHeight = 166; // dialog units above the tab bar
constexpr int kPitch = 16;

// Description rows: label, its text, the control and whether it is a list.
struct TRow {
    int label, text, control;
    bool list;
};
// Top to bottom as drawn, and also the order in which the Up and Down keys go through the fields.
// Ten rows of 16 units from 4 end at 164, just inside the page height of 166.
constexpr TRow kDescriptionRows[] = {
    {1133, 35018, 1001, false}, {1134, 35019, 1002, false}, {1135, 35022, 1003, false}, {1136, 35023, 1142, true},
    {1137, 35020, 1005, false}, {1138, 35021, 1006, false}, {1139, 35024, 1143, true},  {1140, 35154, 1144, true},
    {1141, 35025, 1009, false}, {1130, 35026, 1123, false},
};
// The label ids 1143 and 1144 also belong to two lists on the description page, so labels are
// looked up page by page with PageItem and not through Field.
const std::vector<std::pair<int, int>> kDeviceRows = {{1143, 1150}, {1144, 1151}, {1145, 1152}, {1146, 1153}, {1147, 1154}};
constexpr int kDeviceTexts[] = {35027, 35028, 35029, 35030, 35031};
const std::vector<std::pair<int, int>> kMeasRows = {{1161, 1174}, {1168, 1175}, {1169, 1176}, {1170, 1177},
                                                    {1171, 1178}, {1172, 1179}, {1173, 1180}, {1157, 1158}};
// One text fewer than there are rows: the caption of the last row, 1157, depends on the trace and
// is set by Fill.
constexpr int kMeasTexts[] = {35032, 35033, 35034, 35035, 35036, 35037, 35038};
const std::vector<std::pair<int, int>> kAnalysisRows = {{1181, 1186}, {1182, 1091}, {1183, 1093}, {1184, 1096}, {1185, 1099}};
constexpr int kAnalysisTexts[] = {35040, 35149, 35150, 35151, 35152};
constexpr int kPrompts[] = {35111, 35112, 35114, 35115, 35116, 35117};

// Moves a control from the dialog to its page. setParent hides a widget, so it has to be shown
// again. Its position stays right because the pages start at the client area's corner.
QWidget* OnPage(QWidget* page, QWidget* control) {
    control->setParent(page);
    control->show();
    return control;
}

// Searches one page only, since ids repeat between pages; null when the page has no such control.
QWidget* PageItem(QWidget* page, int id) {
    for (QWidget* w : page->findChildren<QWidget*>())
        if (hh::ControlId(w) == id) return w;
    return nullptr;
}

void SetText(QWidget* w, const QString& text) {
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        e->setText(text);
        // With the cursor at the start, a text longer than its field shows its beginning.
        e->setCursorPosition(0);
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
        l->setText(text);
    }
}

} // namespace

// Only the pointers are copied, so the trace items must outlive the dialog. A null array gives an
// empty list, and the dialog then opens with empty fields.
CTraceInfoDlg::CTraceInfoDlg(int viewOnly, QWidget* parent, int count, CTraceItem** traces)
    : CCenteredDialog(249, parent), m_bViewOnly(viewOnly) {
    for (int i = 0; traces && i < count; ++i) m_traces.push_back(traces[i]);
    SetTemplate(370, 246, hh::Frame::Caption);
    m_tabCtrl = new QTabBar();
    m_tabCtrl->setShape(QTabBar::RoundedSouth);
    // The tab bar takes no focus from clicks or the Tab key; MoveInPage gives it the focus by
    // code.
    m_tabCtrl->setFocusPolicy(Qt::NoFocus);
    m_tabCtrl->setExpanding(false);
    m_tabCtrl->setDrawBase(false);
    m_tabCtrl->setUsesScrollButtons(false);
    m_tabCtrl->setFont(hh::TahomaFont(12, 400));
    AddItem(m_tabCtrl, {kTabs, Ctl::Static, nullptr, 3, kPageHeight + 1, 364, 19});
    AddItem({kHint, Ctl::StaticCentre, nullptr, 3, 188, 364, 24});
    AddItem({kKeyboard, Ctl::Button, nullptr, 4, 218, 70, 20});
    AddItem({kKeyboardEquals, Ctl::StaticCentre, u"=", 75, 222, 8, 12});
    AddItem({kKeyboardPicture, Ctl::Static, nullptr, 84, 218, 22, 20});
    AddItem({IDOK, Ctl::DefButton, nullptr, 196, 218, 82, 20});
    AddItem({IDCANCEL, Ctl::Button, nullptr, 284, 218, 82, 20});
}

// Pages are appended in the order of the calls, so a page's index in m_pages is that of its tab.
QWidget* CTraceInfoDlg::AddPage(int templateId) {
    auto* page = new QWidget(Client());
    page->setProperty("ctrlId", templateId);
    const TRect r = hh::DluRect(0, 0, 370, kPageHeight);
    page->setGeometry(r.Left, r.Top, r.Width(), r.Height());
    m_pages.push_back(page);
    return page;
}

void CTraceInfoDlg::BuildDescription(QWidget* page) {
    int y = 4;
    for (const TRow& row : kDescriptionRows) {
        OnPage(page, AddItem({row.label, Ctl::StaticRight, nullptr, 2, y + 2, 120, 12}));
        QWidget* control = OnPage(page, AddItem({row.control, row.list ? Ctl::ComboBox : Ctl::Edit, nullptr, 126, y, 238, row.list ? 70 : 14}));
        if (auto* e = qobject_cast<QLineEdit*>(control)) {
            // The date is never editable here; the other texts are locked only in view-only mode.
            e->setReadOnly(row.control == kDateTime || m_bViewOnly);
            // A click can still reach the date, and MoveInPage has a case for leaving it.
            if (row.control == kDateTime) e->setFocusPolicy(Qt::ClickFocus);
        }
        // A list's field keeps to its row: the style's taller field would reach over the row below.
        if (row.list) {
            // The height is the difference of two rounded row positions, so it matches the pixels
            // this row really has.
            const int rowHeight = hh::DluToPixelsY(y + kPitch) - hh::DluToPixelsY(y);
            control->resize(control->width(), std::min(control->height(), rowHeight));
        }
        y += kPitch;
    }
}

// units runs parallel to rows but may be shorter or hold nulls; such rows have no unit label, and
// their field is 168 units wide instead of 120.
void CTraceInfoDlg::BuildReadOnly(QWidget* page, const std::vector<std::pair<int, int>>& rows, const std::vector<const char*>& units) {
    int y = 6;
    for (size_t i = 0; i < rows.size(); ++i) {
        OnPage(page, AddItem({rows[i].first, Ctl::StaticRight, nullptr, 2, y + 2, 190, 12}));
        // A value without a unit takes the unit's room too: a module's name ("OZM-5100 SM/1310/1550") whole.
        const bool unit = i < units.size() && units[i];
        auto* e = static_cast<QLineEdit*>(OnPage(page, AddItem({rows[i].second, Ctl::Edit, nullptr, 196, y, unit ? 120 : 168, 14})));
        e->setReadOnly(true);
        e->setFocusPolicy(Qt::NoFocus);
        if (unit) {
            QWidget* unit = OnPage(page, AddItem({-1, Ctl::Static, nullptr, 320, y + 2, 46, 12}));
            SetText(unit, QString::fromUtf8(units[i]));
        }
        y += kPitch + 2;
    }
}

// The order matters: the pages come first, because Fill and LoadTexts look their controls up, and
// the tab signal is connected only when all pages exist.
bool CTraceInfoDlg::OnInitDialog() {
    CCenteredDialog::OnInitDialog();
    if (m_bViewOnly) {
        GetDlgItem(IDOK)->hide();
        for (int id : {int(kKeyboard), int(kKeyboardEquals), int(kKeyboardPicture)}) GetDlgItem(id)->hide();
    }
    const char* dist = g_pDistanceUnit ? g_pDistanceUnit->GetNameCurrent() : "km";
    // Any unit other than kilometres and metres has its fine distances labelled in feet.
    const bool feet = g_pDistanceUnit && g_pDistanceUnit->type != TDistanceUnit::kKm && g_pDistanceUnit->type != TDistanceUnit::kMetres;
    // Kept in a local string because the unit list below holds only a pointer into it.
    const std::string perUnit = g_pDistanceUnit ? g_pDistanceUnit->GetAttenuationName() : std::string("dB/km");
    const int texts[] = {32895, 32896, 32897, 32898};
    for (size_t i = 0; i < kPages.size(); ++i) {
        // The table's padding spaces: the tab draws its own margins.
        m_tabCtrl->addTab(hh::Str(texts[i]).trimmed());
        QWidget* page = AddPage(kPages[i]);
        switch (i) {
        case 0: BuildDescription(page); break;
        case 1: BuildReadOnly(page, kDeviceRows, {}); break;
        case 2: {
            BuildReadOnly(page, kMeasRows, {"nm", nullptr, dist, dist, dist, feet ? "ft" : "m", "ns"});
            // Placed under the eight rows: 6 + 8 x 18 = 150, and 12 more units end at 162, inside
            // the page. Fill sets its text.
            OnPage(page, AddItem({1188, Ctl::Static, nullptr, 6, 6 + 8 * (kPitch + 2), 300, 12}));
            break;
        }
        default: BuildReadOnly(page, kAnalysisRows, {"dB", "dB", "dB", "dB", perUnit.c_str()}); break;
        }
    }
    Fill();
    m_tabCtrl->setCurrentIndex(0);
    connect(m_tabCtrl, &QTabBar::currentChanged, this, [this](int) { ShowPage(); });
    // Called directly because the first tab is already current, so no change signal will come to
    // hide the other pages.
    ShowPage();
    LoadTexts("russian");
    if (auto* pic = Item<QLabel>(kKeyboardPicture)) pic->setPixmap(hh::Bitmap(294, pic->size()));
    m_nKeyboardTarget = 1002;
    FocusField(Field(1002));
    return true;
}

void CTraceInfoDlg::LoadTexts(const char*) {
    for (const TRow& row : kDescriptionRows) SetText(PageItem(m_pages[0], row.label), hh::Str(row.text));
    for (size_t i = 0; i < kDeviceRows.size(); ++i) SetText(PageItem(m_pages[1], kDeviceRows[i].first), hh::Str(kDeviceTexts[i]));
    // Runs over the texts, not the rows, and so leaves alone the averaging caption that Fill has
    // already set.
    for (size_t i = 0; i < std::size(kMeasTexts); ++i) SetText(PageItem(m_pages[2], kMeasRows[i].first), hh::Str(kMeasTexts[i]));
    for (size_t i = 0; i < kAnalysisRows.size(); ++i) SetText(PageItem(m_pages[3], kAnalysisRows[i].first), hh::Str(kAnalysisTexts[i]));
    SetDlgItemText(kKeyboard, hh::Str(35013));
    SetDlgItemText(IDOK, hh::Str(34992));
    SetDlgItemText(IDCANCEL, hh::Str(m_bViewOnly ? 35101 : 34993));
    SetDlgItemText(kHint, hh::Str(35153));
}

// The first match in page order wins: for 1143 and 1144, which occur on two pages, that is the
// description page's list and not the device page's label.
QWidget* CTraceInfoDlg::Field(int id) const {
    for (QWidget* page : m_pages)
        if (QWidget* w = PageItem(page, id)) return w;
    return nullptr;
}

// The lists get their items before the check for a trace, so they are usable even when there is
// none to show. Only the first trace is read.
void CTraceInfoDlg::Fill() {
    auto* ft = static_cast<QComboBox*>(Field(kFibreType));
    for (int id : {32899, 32900, 32901, 32902}) ft->addItem(hh::Str(id));
    auto* cdf = static_cast<QComboBox*>(Field(kCondition));
    for (int id : {32892, 32893, 32894}) cdf->addItem(hh::Str(id));
    auto* tt = static_cast<QComboBox*>(Field(kTraceType));
    for (const char* name : hh::kTraceTypeNames) tt->addItem(QString::fromUtf8(name));
    if (m_traces.empty() || !m_traces[0] || !m_traces[0]->m_pSorData) return;
    CTraceItem& item = *m_traces[0];
    const hh::TTraceInfoTexts x = hh::ReadTraceInfo(*item.m_pSorData, g_pDistanceUnit);
    const std::pair<int, QString> texts[] = {
        {1001, x.dateTime}, {1002, x.cable}, {1003, x.fibre}, {1005, x.origin}, {1006, x.terminus}, {1009, x.op},
        {1123, x.comment}, {1150, x.maker}, {1151, x.model}, {1152, x.serial}, {1153, x.module}, {1154, x.moduleSerial},
        {1174, x.exactWavelength}, {1175, x.index}, {1176, x.range}, {1177, x.start}, {1178, x.end}, {1179, x.resolution},
        {1180, x.pulse}, {1158, x.averaging}, {1186, x.backscatter}, {1091, x.lt}, {1093, x.rt}, {1096, x.et}, {1099, x.ct},
    };
    for (const auto& [id, text] : texts) SetText(Field(id), text);
    // An index of -1 clears the selection, and Description later returns the same -1, so an
    // unknown stored code survives OK.
    ft->setCurrentIndex(x.fibreType);
    cdf->setCurrentIndex(x.condition);
    tt->setCurrentIndex(x.traceType);
    SetText(PageItem(m_pages[2], 1157), x.averagingLabel);
    SetText(PageItem(m_pages[2], 1188), hh::Str(x.highResolution ? 32909 : 32910));
    const TwString title = item.GetTitle();
    setWindowTitle(QString::fromUtf16(title.text, title.length));
}

int CTraceInfoDlg::CurrentTab() const { return m_tabCtrl->currentIndex(); }

void CTraceInfoDlg::ShowPage() {
    const int tab = CurrentTab();
    for (size_t i = 0; i < m_pages.size(); ++i) m_pages[i]->setVisible(static_cast<int>(i) == tab);
    if (tab >= 0 && tab < static_cast<int>(m_pages.size())) m_pages[static_cast<size_t>(tab)]->raise();
}

// An index outside the tabs is ignored, so Left on the first tab and Right on the last do nothing
// instead of wrapping round.
void CTraceInfoDlg::SelectTab(int index) {
    if (index < 0 || index >= m_tabCtrl->count()) return;
    // As a click: the tab bar's change signal shows the page.
    m_tabCtrl->setCurrentIndex(index);
}

// Selects the whole text so that typing replaces it. The keyboard's target changes only for the
// fields in kTextFields; a list leaves it as it was.
void CTraceInfoDlg::FocusField(QWidget* w) {
    if (!w) return;
    w->setFocus();
    if (auto* e = qobject_cast<QLineEdit*>(w)) e->selectAll();
    const int id = hh::ControlId(w);
    if (std::find(kTextFields.begin(), kTextFields.end(), id) != kTextFields.end()) m_nKeyboardTarget = id;
}

void CTraceInfoDlg::MoveInPage(int direction) {
    // The page's tab stops in their order (the date field is not one).
    std::vector<QWidget*> stops;
    for (const TRow& row : kDescriptionRows)
        if (row.control != kDateTime) stops.push_back(Field(row.control));
    // The focus may sit on an inner part of a control that has no id of its own, so the loop
    // climbs to the first parent that has one.
    QWidget* focus = focusWidget();
    while (focus && hh::ControlId(focus) < 0 && focus->parentWidget()) focus = focus->parentWidget();
    if (focus && hh::ControlId(focus) == kDateTime && direction < 0) {
        m_tabCtrl->setFocus();
        return;
    }
    if (focus == GetDlgItem(IDCANCEL) && direction > 0) {
        m_tabCtrl->setFocus();
        return;
    }
    // While a list is open the arrows move its selection instead of the focus, and stop at both
    // ends.
    if (auto* combo = qobject_cast<QComboBox*>(focus); combo && combo->view()->isVisible()) {
        combo->setCurrentIndex(std::clamp(combo->currentIndex() + direction, 0, combo->count() - 1));
        return;
    }
    const auto at = std::find(stops.begin(), stops.end(), focus);
    const int n = static_cast<int>(stops.size());
    // Wraps round at both ends; + n keeps the remainder from going negative. With nine stops, Up
    // from the first gives (0 - 1 + 9) % 9 = 8, the last. From a control outside the stops, Down
    // goes to the first and Up to the last.
    int next = at == stops.end() ? (direction > 0 ? 0 : n - 1) : (static_cast<int>(at - stops.begin()) + direction + n) % n;
    FocusField(stops[static_cast<size_t>(next)]);
}

// True means the key is used up. Left and Right therefore change the tab even while a text field
// has the focus, and do not move its cursor.
bool CTraceInfoDlg::PreTranslateKey(int vk) {
    switch (vk) {
    case VK_LEFT: SelectTab(CurrentTab() - 1); return true;
    case VK_RIGHT: SelectTab(CurrentTab() + 1); return true;
    case VK_UP:
    case VK_DOWN:
        if (CurrentTab() == 0) MoveInPage(vk == VK_DOWN ? 1 : -1);
        return true;
    // On the description page Tab does not move the focus: it opens or closes a list, or starts
    // the keyboard for a text field. On the other pages it is swallowed.
    case VK_TAB: {
        if (CurrentTab() != 0) return true;
        QWidget* focus = focusWidget();
        while (focus && hh::ControlId(focus) < 0 && focus->parentWidget()) focus = focus->parentWidget();
        if (auto* combo = qobject_cast<QComboBox*>(focus)) {
            if (combo->view()->isVisible())
                combo->hidePopup();
            else
                combo->showPopup();
        } else if (focus && std::find(kTextFields.begin(), kTextFields.end(), hh::ControlId(focus)) != kTextFields.end()) {
            // OnKeyboard takes its field from m_nKeyboardTarget, so this is set first.
            m_nKeyboardTarget = hh::ControlId(focus);
            OnKeyboard();
        }
        return true;
    }
    case VK_RETURN: OnOK(); return true;
    default: return false;
    }
}

// Keeps the keyboard button enabled only while one of kTextFields can receive its text. The event
// itself is always passed on to the base class.
bool CTraceInfoDlg::eventFilter(QObject* watched, QEvent* e) {
    if (watched->isWidgetType() && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut)) {
        const int id = hh::ControlId(static_cast<QWidget*>(watched));
        if (std::find(kTextFields.begin(), kTextFields.end(), id) != kTextFields.end()) {
            QWidget* keyboard = GetDlgItem(kKeyboard);
            if (e->type() == QEvent::FocusIn) {
                m_nKeyboardTarget = id;
                keyboard->setEnabled(true);
            } else if (QApplication::focusWidget() != keyboard) {
                m_nKeyboardTarget = 0;
                keyboard->setEnabled(false);
            }
        }
    }
    return CCenteredDialog::eventFilter(watched, e);
}

void CTraceInfoDlg::OnCommand(int id) {
    if (id == kKeyboard) OnKeyboard();
}

void CTraceInfoDlg::OnKeyboard() {
    if (m_bViewOnly || CurrentTab() != 0) return;
    // A target of 0, set when the focus left the text fields, is not found here and ends the call.
    const auto at = std::find(kTextFields.begin(), kTextFields.end(), m_nKeyboardTarget);
    if (at == kTextFields.end()) return;
    auto* field = qobject_cast<QLineEdit*>(Field(m_nKeyboardTarget));
    if (!field) return;
    const hh::TKeyboardSettings* settings = hh::KeyboardSettings();
    CKeyboardDlg keyboard(this, settings && settings->KeybLang() != 0, hh::Str(kPrompts[at - kTextFields.begin()]), field->text(), false);
    // Cancel leaves the field's text alone. In both cases the focus returns to the field, which
    // also makes it the target again.
    if (keyboard.DoModal() == IDOK) field->setText(keyboard.m_strResult);
    FocusField(field);
}

// The casts are unchecked and the fields must exist, so this may be called only after OnInitDialog
// has built the pages.
hh::TTraceDescription CTraceInfoDlg::Description() const {
    auto text = [this](int id) { return static_cast<QLineEdit*>(Field(id))->text(); };
    hh::TTraceDescription d;
    d.cable = text(1002), d.fibre = text(1003), d.origin = text(1005), d.terminus = text(1006), d.op = text(1009);
    d.comment = text(1123), d.moduleSerial = text(1154);
    d.fibreType = static_cast<QComboBox*>(Field(kFibreType))->currentIndex();
    d.condition = static_cast<QComboBox*>(Field(kCondition))->currentIndex();
    d.traceType = static_cast<QComboBox*>(Field(kTraceType))->currentIndex();
    return d;
}

// The first trace is written without a question. Before each further one the user is asked, until
// the answer is yes for all or no. With three traces, "Да" before the second writes the second and
// third with no more questions, while "Нет" leaves both unchanged. The dialog ends with IDOK
// either way, because the first is already written. In view-only mode Return does nothing.
void CTraceInfoDlg::OnOK() {
    if (m_bViewOnly) return;
    const hh::TTraceDescription d = Description();
    bool all = false;
    for (size_t i = 0; i < m_traces.size(); ++i) {
        if (i >= 1 && !all) {
            CQuestionDlg question(nullptr, hh::Str(35185), false, QStringLiteral("Группа рефлектограмм"));
            const int r = question.DoModal();
            if (r == IDOK && !question.m_bYes) break; // "Нет"
            if (r == IDOK) all = true;                // "Да"; Esc writes this one and asks again
        }
        if (m_traces[i] && m_traces[i]->m_pSorData) hh::WriteDescription(*m_traces[i]->m_pSorData, d);
    }
    EndDialog(IDOK);
}

// Sets the two hooks through which this dialog is opened, so it must run before either is called.
// The TraceDialogs hook passes no parent window, the TraceInfoRunner one hands on its caller's.
// Both return the result of DoModal.
void InstallTraceInfoDlg() {
    TraceDialogs().traceInfo = [](int viewOnly, int count, CTraceItem** traces) {
        return CTraceInfoDlg(viewOnly, nullptr, count, traces).DoModal();
    };
    hh::TraceInfoRunner() = [](int viewOnly, QWidget* parent, int count, CTraceItem** traces) {
        return CTraceInfoDlg(viewOnly, parent, count, traces).DoModal();
    };
}
