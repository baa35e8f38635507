/*
 * Builds a two-part printed report from a batch list: a title block with a table of fibres in two
 * halves side by side, then a table of refractive indexes by fibre type with signature lines. The
 * constructor copies the entries into two working lists, Details in the list's order and
 * FibreTypes sorted by type, creates all labels, and then fills those that do not change from row
 * to row. The rows are pulled during printing: each report's NeedData callback moves its cursors
 * on, rewrites the same detail labels and says whether there is a row to print. BeforePrint
 * rewinds the cursors, so each run starts at the top.
 */
#include "desktop/batch/printr.h"

#include "common/ref/ref.h"
#include "common/sor/sorevents.h"
#include "common/sor/sorfxdparams.h"
#include "common/sor/sorgenparams.h"
#include "common/trace/sordata.h"
#include "common/trace/sorfigures.h"
#include "common/units/lenunit.h"
#include "desktop/reports/report_fields.h"
#include "platform/ui/text.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr double kBodyWidth = 190; // A4 portrait less 10 mm margins
constexpr double kHalfWidth = kBodyWidth / 2;
// The six columns of each half of the fibre table: width and head lines.
struct TColumn {
    double width;
    // Up to three lines; null marks an unused one, which BuildDesign skips.
    const char* head[3];
};
// The widths add up to 12 + 14 + 16 + 12 + 14 + 27 = 95, exactly kHalfWidth, so the right half
// begins where the left one ends. Changing one width means adjusting another.
const TColumn kColumns[6] = {
    {12, {"OM", "№", nullptr}}, // written with a Latin M
    {14, {"Цвет", "ОМ", nullptr}},
    {16, {"Тип", "ОВ*", nullptr}},
    {12, {"ОВ", "№", nullptr}},
    {14, {"Цвет", "ОВ", nullptr}},
    {27, {"Коэф-нт", "затухания,", "дБ/км"}},
};
// Indexed by half and column in the order of kColumns and kRowField; the three tables must be
// changed together.
const char* const kRowNames[2][6] = {
    {"lblField1_0", "lblField1_1", "lblField1_2", "lblNumOF1", "lblField1_3", "lblDbKm1"},
    {"lblField2_0", "lblField2_1", "lblField2_2", "lblNumOF2", "lblField2_3", "lblDbKm2"},
};
// Which extra field each column shows (-1: the fibre number, -2: the attenuation).
constexpr int kRowField[6] = {0, 1, 2, -1, 3, -2};

const QStringList kTitleCaptions[7] = {
    {"Марка кабеля"},   {"ТУ"},          {"Сертификат", "соответствия №"}, {"Заводской №"},
    {"Барабан  №"},     {"Длина кабеля, м"}, {"Дата", "изготовления"},
};
const QStringList kSettingCaptions[5] = {
    {"Диапазон длин, м"}, {"Рабочая длина волны,", "нм"}, {"Ширина импульса, нс"}, {"Рефлектометр"}, {"Серийный №"},
};
const char* const kDesignText = "q";

TReportLabel* AddText(TReportBand* band, const char* name, double left, double top, double width, double height,
                      const QStringList& lines) {
    auto* label = new TReportLabel(band);
    label->setObjectName(name);
    label->Left = left;
    label->Top = top;
    label->Width = width;
    label->Height = height;
    label->Lines = lines;
    return label;
}

// A framed table cell with centred text.
TReportLabel* AddCell(TReportBand* band, const char* name, double left, double width, const QStringList& lines) {
    // The cell takes the band's height as it is at this moment, so a band's Height must be set
    // before its cells are added.
    TReportLabel* cell = AddText(band, name, left, 0, width, band->Height, lines);
    cell->Frame = {true, true, true, true};
    cell->Alignment = TReportAlign::Center;
    cell->WordWrap = true;
    return cell;
}

// The table cells and the average both pass through here, which keeps their format alike.
std::string FormatDbKm(double value) {
    char buffer[64];
    ReportLenUnit().FormatLevel(buffer, value, false);
    return buffer;
}

} // namespace

// Compares after trimming and without regard to case, so " Red" equals "red ". Converting to
// Unicode first lets the case comparison work for Cyrillic letters. Two blank texts count as the
// same.
bool SameBatchText(const std::string& a, const std::string& b) {
    return FromCp1251(a).trimmed().compare(FromCp1251(b).trimmed(), Qt::CaseInsensitive) == 0;
}

// Reads the coefficient of the event at index 2, so a trace needs at least three events. ACI is in
// thousandths of a dB/km: 195 gives 0.195. On false dbKm is left untouched, and callers must set
// it beforehand if they use it regardless.
bool BatchAttenuation(const TRef& ref, double& dbKm) {
    const TSorBlockKeyEvents* events = ref.data->keyEvents;
    if (!events || events->events.count <= 2)
        return false;
    dbKm = events->GetEvent(2)->ACI * 0.001;
    return true;
}

// The order of the calls matters: BuildDesign creates the labels that SetModeTitle and FillTitle
// write to. The rows come from the copies in Details and FibreTypes, so entries added to the list
// later do not appear in them.
TfrmPrintR::TfrmPrintR(QObject* owner, TBatchDataList& list) : QObject(owner), list_(list) {
    setObjectName("frmPrintR");
    Details.AssignEntries(list);
    FibreTypes.AssignEntries(list);
    // QCDetail2NeedData skips only neighbours of the same type, so the entries must be sorted by
    // it. The sort is stable so that, among equal types, the one first in the batch list comes
    // first and supplies the printed refractive index.
    std::stable_sort(FibreTypes.Entries.begin(), FibreTypes.Entries.end(), [](const auto& a, const auto& b) {
        return FromCp1251(a->GetField(2)).compare(FromCp1251(b->GetField(2)), Qt::CaseInsensitive) < 0;
    });
    BuildDesign();
    SetModeTitle();
    FillTitle();
    PrepareGroups();
}

// Searches the first report, then the second, and returns the first match or null; a name used in
// both would hide the second label.
TReportLabel* TfrmPrintR::Label(const char* name) const {
    for (TReport* report : {QCDetail1, QCDetail2})
        if (auto* label = report->findChild<TReportLabel*>(name))
            return label;
    return nullptr;
}

void TfrmPrintR::BuildDesign() {
    QCReport = new TCompositeReport(this);
    QCReport->setObjectName("QCReport");
    // The callback reads the two pointers when it is called, not now, so the reports may be
    // created after it. The order of the Add calls is the order of the parts.
    QCReport->OnAddReports = [this](TCompositeReport& composite) {
        composite.Add(QCDetail1);
        composite.Add(QCDetail2);
    };
    const QFont courier("Courier New", 10);
    // Iterates over the addresses of the members so that the new reports are stored in them.
    for (TReport** report : {&QCDetail1, &QCDetail2}) {
        *report = new TReport(this);
        (*report)->Font = QFont("Arial", 10);
    }
    QCDetail1->setObjectName("QCDetail1");
    QCDetail2->setObjectName("QCDetail2");

    // The passport's title block.
    TitleBand1 = QCDetail1->AddBand(TBandKind::Title, "TitleBand1");
    TitleBand1->Height = 114;
    imgLogo = new TReportPicture(TitleBand1);
    imgLogo->setObjectName("imgLogo");
    imgLogo->Width = 30, imgLogo->Height = 15;
    imgLogo->NewImage();
    lblLocation = AddText(TitleBand1, "lblLocation", 35, 4, 155, 6, {""});
    lblMainTitle = AddText(TitleBand1, "lblMainTitle", 0, 18, kBodyWidth, 9, {"Сопроводительный паспорт"});
    lblMainTitle->Alignment = TReportAlign::Center;
    lblMainTitle->Font = QFont("Arial", 14, QFont::Bold);
    // Rows are 10 mm apart, which leaves room for the captions of two lines. lblTitle[i] later
    // receives the list's title i, so the captions must keep that order.
    for (int i = 0; i < 7; ++i) {
        const double top = 32 + i * 10;
        const std::string name = "lblTitleCaption" + std::to_string(i + 1);
        AddText(TitleBand1, name.c_str(), 0, top, 44, 0, kTitleCaptions[i])->Font = courier;
        const std::string value = "lblTitle" + std::to_string(i + 1);
        lblTitle[i] = AddText(TitleBand1, value.c_str(), 46, top, 50, 0, {kDesignText});
        lblTitle[i]->Font = courier;
    }
    AddText(TitleBand1, "lblSettings", 100, 32, 90, 0, {"Установленные параметры", "      прибора", ""})->Font =
        courier;
    // Addresses of the members, parallel to settingNames and kSettingCaptions, let one loop create
    // the captions and the value labels.
    TReportLabel** settings[5] = {&lblLmax, &lblWaveLength, &lblPulseWidth, &lblOMID, &lblOMSN};
    const char* settingNames[5] = {"lblLmax", "lblWaveLength", "lblPulseWidth", "lblOMID", "lblOMSN"};
    for (int i = 0; i < 5; ++i) {
        const double top = 48 + i * 10;
        const std::string name = std::string(settingNames[i]) + "Caption";
        AddText(TitleBand1, name.c_str(), 100, top, 52, 0, kSettingCaptions[i])->Font = courier;
        *settings[i] = AddText(TitleBand1, settingNames[i], 154, top, 36, 0, {kDesignText});
        (*settings[i])->Font = courier;
    }
    TReportLabel* measured = AddText(TitleBand1, "lblMeasured", 0, 106, kBodyWidth, 0, {"Измеряемые параметры"});
    measured->Alignment = TReportAlign::Center;
    measured->Font.setBold(true);

    // The fibre table, a left and a right half.
    ColumnHeaderBand1 = QCDetail1->AddBand(TBandKind::ColumnHeader, "ColumnHeaderBand1");
    ColumnHeaderBand1->Height = 16;
    DetailBand1 = QCDetail1->AddBand(TBandKind::Detail, "DetailBand1");
    DetailBand1->Height = 5.5;
    for (int half = 0; half < 2; ++half) {
        // The left half starts at 0 and the right one at 95; the inner loop moves on by each
        // column's width.
        double left = half * kHalfWidth;
        for (int c = 0; c < 6; ++c) {
            QStringList head;
            for (const char* line : kColumns[c].head)
                if (line)
                    head << QString::fromUtf8(line);
            const std::string headName = "lblHead" + std::to_string(half + 1) + "_" + std::to_string(c);
            AddCell(ColumnHeaderBand1, headName.c_str(), left, kColumns[c].width, head)->Font.setPointSize(9);
            // The detail cells are kept by half and column because FillHalf rewrites them for each
            // printed row.
            lblRow[half][c] = AddCell(DetailBand1, kRowNames[half][c], left, kColumns[c].width, {kDesignText});
            left += kColumns[c].width;
        }
    }
    SummaryBand1 = QCDetail1->AddBand(TBandKind::Summary, "SummaryBand1");
    SummaryBand1->Height = 16;
    AddText(SummaryBand1, "lblLimitCaption", 0, 3, 80, 0, {"Предельное значение, дБ/км"});
    lblLimdDbKm = AddText(SummaryBand1, "lblLimdDbKm", 82, 3, 25, 0, {"0,220"});
    AddText(SummaryBand1, "lblAverageCaption", 0, 9, 80, 0, {"Среднее значение, дБ/км"});
    lblDbKmAver = AddText(SummaryBand1, "lblDbKmAver", 82, 9, 25, 0, {kDesignText});

    // The refractive index per fibre type and the signatures.
    TitleBand2 = QCDetail2->AddBand(TBandKind::Title, "TitleBand2");
    TitleBand2->Height = 9;
    AddText(TitleBand2, "lblNote", 0, 2, 0, 0, {"Примечание:"});
    ColumnHeaderBand2 = QCDetail2->AddBand(TBandKind::ColumnHeader, "ColumnHeaderBand2");
    ColumnHeaderBand2->Height = 7;
    AddCell(ColumnHeaderBand2, "lblOFHead", 0, 95, {"*Изготовитель/тип ОВ"});
    AddCell(ColumnHeaderBand2, "lblRIHead", 95, 60, {"Показатель преломления"});
    DetailBand2 = QCDetail2->AddBand(TBandKind::Detail, "DetailBand2");
    DetailBand2->Height = 5.5;
    lblOF = AddCell(DetailBand2, "lblOF", 0, 95, {kDesignText});
    lblRI = AddCell(DetailBand2, "lblRI", 95, 60, {kDesignText});
    SummaryBand2 = QCDetail2->AddBand(TBandKind::Summary, "SummaryBand2");
    SummaryBand2->Height = 44;
    AddText(SummaryBand2, "lblNormCaption", 0, 4, 130, 0, {"Измерения проведены через нормализующую катушку длиной, м"});
    lblLengthNorm = AddText(SummaryBand2, "lblLengthNorm", 132, 4, 40, 0, {kDesignText});
    AddText(SummaryBand2, "lblFIO", 60, 14, 40, 0, {"Ф.И.О."})->Alignment = TReportAlign::Center;
    AddText(SummaryBand2, "lblSignature", 105, 14, 40, 0, {"Подпись"})->Alignment = TReportAlign::Center;
    AddText(SummaryBand2, "lblDate", 150, 14, 40, 0, {"Дата"})->Alignment = TReportAlign::Center;
    const char* signers[2] = {"Контролер", "Начальник ОТК"};
    for (int i = 0; i < 2; ++i) {
        const double top = 22 + i * 10;
        AddText(SummaryBand2, i == 0 ? "lblController" : "lblChief", 0, top, 55, 0, {signers[i]});
        for (int c = 0; c < 3; ++c) {
            const std::string name = "lblSign" + std::to_string(i) + "_" + std::to_string(c);
            // An empty label with only its bottom frame drawn serves as a line to sign on. The
            // lines start at 60, 105 and 150 and are 40 wide, below the headings for name,
            // signature and date; the last ends at the body's edge, 190.
            AddText(SummaryBand2, name.c_str(), 60 + c * 45, top + 4, 40, 1, {""})->Frame.Bottom = true;
        }
    }
    // Texts given as UTF-8 literals above are the document's own; the fields come in code page 1251.
    QCDetail1->BeforePrint = [this] { ResetDetailRows(); };
    QCDetail1->NeedData = [this](bool& more) { QCDetail1NeedData(more); };
    // -1 means that no type has been printed yet, and FirstFibreRow that the table has no row so
    // far.
    QCDetail2->BeforePrint = [this] {
        FibreCursor = -1;
        FirstFibreRow = true;
    };
    QCDetail2->NeedData = [this](bool& more) { QCDetail2NeedData(more); };
}

// The design is already that of the passport, so only mode 1 needs changes: no logo or location,
// and a heading made from the protocol name.
void TfrmPrintR::SetModeTitle() {
    if (list_.Mode != 1)
        return;
    imgLogo->Enabled = false;
    lblLocation->Enabled = false;
    lblMainTitle->SetCaption(QString::fromUtf8("Протокол ") + FromCp1251(list_.ProtocolName));
}

// The instrument settings are taken from the first entry and stand for the whole batch. The early
// return for an empty list also keeps the average below from dividing by zero.
void TfrmPrintR::FillTitle() {
    const TBatchData* first = list_.Get(0);
    if (!first)
        return;
    const TSorData& data = *first->Ref->data;
    const double km = data.LocationKm(static_cast<double>(data.fxdParams->AR));
    char buffer[128];
    ReportLenUnit().FormatRounded(buffer, ReportLenUnit().FromKmCurrent(km));
    lblLmax->SetCaption(buffer);
    std::snprintf(buffer, sizeof buffer, "%.1lf", GetActualWavelength(data));
    // Kept as a copy because the buffer is reused for the pulse width, while the text is still
    // needed to choose the limit.
    const std::string wavelength = buffer;
    lblWaveLength->SetCaption(buffer);
    std::snprintf(buffer, sizeof buffer, "%i", static_cast<int>(data.fxdParams->GetPulseWidthAt(data.fxdParams->AO)));
    lblPulseWidth->SetCaption(buffer);
    lblOMID->SetCaption(FromCp1251(data.supParams->OMID.c_str()));
    lblOMSN->SetCaption(FromCp1251(data.supParams->OMSN.c_str()));
    if (list_.TitleCount() >= TBatchDataList::kDefaultTitleCount) {
        for (int i = 0; i < 7; ++i)
            lblTitle[i]->SetCaption(FromCp1251(list_.GetTitle(i)));
        // The eighth title belongs to the second report, beside the note on the normalising coil.
        lblLengthNorm->SetCaption(FromCp1251(list_.GetTitle(7)));
    }
    auto has = [&wavelength](const char* part) { return wavelength.find(part) != std::string::npos; };
    // The limit follows from digits in the wavelength's text: "1550.0" contains "15" and gives
    // 0.220, "1310.0" contains "13" and gives 0.345. The second test wins when both match, as for
    // "1315.0". With neither, the text set in BuildDesign stays.
    if (has("15") || has("1.5"))
        lblLimdDbKm->SetCaption("0.220");
    if (has("13") || has("1.3"))
        lblLimdDbKm->SetCaption("0.345");
    double sum = 0;
    for (const auto& entry : list_.Entries) {
        double value = 0;
        if (BatchAttenuation(*entry->Ref, value))
            sum += value;
    }
    lblDbKmAver->SetCaption(QString::fromStdString(FormatDbKm(sum / list_.Count())));
}

// Numbers the runs of neighbouring entries with the same module number. Modules 1, 1, 2, 3, 3 give
// groups 0, 0, 1, 2, 2. Only neighbours are compared, so a module that returns after another one
// forms a new group. Even groups are printed in the left half, odd ones in the right.
void TfrmPrintR::PrepareGroups() {
    groupOf_.clear();
    int group = -1;
    for (int i = 0; i < Details.Count(); ++i) {
        if (i == 0 || !SameBatchText(Details.Get(i)->GetField(0), Details.Get(i - 1)->GetField(0)))
            ++group;
        groupOf_.push_back(group);
    }
    ResetDetailRows();
}

// Puts the left half on group 0 and the right half on group 1. A start of -1 means that a half has
// no group, as on the right when all entries share one module.
void TfrmPrintR::ResetDetailRows() {
    LeftStart = Details.Count() > 0 ? 0 : -1;
    RightStart = Details.Count() > 0 ? NextGroupStart(0, 1) : -1;
    LeftRow = RightRow = 0;
    LeftDone = RightDone = false;
}

// Returns the index one past the group's last entry, which is also the first entry of the next
// group or Count(). The index must not be negative.
int TfrmPrintR::GroupEnd(int index) const {
    int end = index + 1;
    while (end < Details.Count() && groupOf_[static_cast<size_t>(end)] == groupOf_[static_cast<size_t>(index)])
        ++end;
    return end;
}

// Finds the first entry of the nearest later group with the given parity, or -1. Group numbers
// rise by one, so at most one group has to be passed over. With groups 0, 0, 1, 2, 2, index 0
// gives 2 for parity 1 and 3 for parity 0.
int TfrmPrintR::NextGroupStart(int index, int parity) const {
    if (index < 0 || index >= Details.Count())
        return -1;
    int next = GroupEnd(index);
    if (next < Details.Count() && groupOf_[static_cast<size_t>(next)] % 2 != parity)
        next = GroupEnd(next);
    return next < Details.Count() ? next : -1;
}

bool TfrmPrintR::FillHalf(int half, int start, int& row) {
    TReportLabel** labels = lblRow[half];
    // The same labels serve every row, so a half that has run out must be blanked or it would
    // repeat its last fibre. The row counter stays at the group's size, which QCDetail1NeedData
    // relies on.
    if (start < 0 || start + row >= GroupEnd(start)) {
        for (int c = 0; c < 6; ++c)
            labels[c]->SetCaption("");
        return false;
    }
    const TBatchData& entry = *Details.Get(start + row);
    for (int c = 0; c < 6; ++c) {
        const int field = kRowField[c];
        QString text;
        if (field == -1) {
            // The number counts within the group and starts again at 1 for each module.
            text = QString::number(row + 1);
        } else if (field == -2) {
            double value = 0;
            text = BatchAttenuation(*entry.Ref, value) ? QString::fromStdString(FormatDbKm(value)) : "?";
        } else if (field >= 2 || row == 0) {
            text = FromCp1251(entry.GetField(field));
        }
        labels[c]->SetCaption(text);
    }
    ++row;
    return true;
}

// Prints a pair of groups side by side until the longer one ends, the shorter half staying blank,
// and then moves both halves on together. For groups 0, 0, 1, 2, 2 the rows are entries 0 and 2, 1
// and blank, 3 and blank, 4 and blank. The loop runs again after a move because the new pair's
// first row still has to be filled.
void TfrmPrintR::QCDetail1NeedData(bool& more) {
    for (;;) {
        LeftDone = !FillHalf(0, LeftStart, LeftRow);
        RightDone = !FillHalf(1, RightStart, RightRow);
        if (!LeftDone || !RightDone) {
            more = true;
            return;
        }
        // A finished half has a row counter equal to its group's size, so the sum is the first
        // entry of the following group, which has the other parity. NextGroupStart passes over
        // that one to reach the half's next group. A half without a group uses Count(), which
        // yields -1 again.
        const int left = LeftStart < 0 ? Details.Count() : LeftStart + LeftRow;
        const int right = RightStart < 0 ? Details.Count() : RightStart + RightRow;
        LeftRow = RightRow = 0;
        LeftDone = RightDone = false;
        LeftStart = NextGroupStart(left, 0);
        RightStart = NextGroupStart(right, 1);
        if (LeftStart < 0 && RightStart < 0) {
            more = false;
            return;
        }
    }
}

// Gives one row for each fibre type. For the sorted types "", "G652", "g652", "G655" the cursor
// stops at 1 and then at 3. After more is false the cursor is back at -1, so a further call would
// begin again; BeforePrint has to come first.
void TfrmPrintR::QCDetail2NeedData(bool& more) {
    const int count = FibreTypes.Count();
    auto type = [this](int i) { return FibreTypes.Get(i)->GetField(2); };
    int next = FibreCursor;
    if (next < 0) {
        next = 0;
        while (next < count && FromCp1251(type(next)).trimmed().isEmpty())
            ++next;
    } else {
        const std::string current = type(next);
        while (next < count && SameBatchText(type(next), current))
            ++next;
    }
    FibreCursor = next < count ? next : -1;
    if (FibreCursor < 0) {
        // When no entry names a type, one blank row is still printed so that the table has a body;
        // the next call then ends it. After real rows the flag is already false and the table ends
        // at once.
        more = FirstFibreRow;
        FirstFibreRow = false;
        lblOF->SetCaption("");
        lblRI->SetCaption("");
        return;
    }
    FirstFibreRow = false;
    more = true;
    lblOF->SetCaption(FromCp1251(type(FibreCursor)));
    char buffer[32];
    // GI holds the refractive index times 100000, so 146820 prints as 1.46820; five decimals show
    // all its digits.
    std::snprintf(buffer, sizeof buffer, "%.5lf", FibreTypes.Get(FibreCursor)->Ref->data->fxdParams->GI * 0.00001);
    lblRI->SetCaption(buffer);
}
