/*
 * Lays out the report of one trace, fills it and sends it to a preview, a printer or a PDF file.
 * The constructor builds bands with named labels, FillReport draws the pictures and writes the
 * texts, and PrepareBands drops or shifts bands just before output. While the report runs,
 * callbacks pull the event tables row by row: QuickReportNeedData decides on another pass and
 * switches the headings, QRSubDetailNeedData fills the cells. They share RecordCounter, TablePhase
 * and CumulativeLoss, which QuickReportBeforePrint resets for each run. Labels are looked up by
 * object name, so the names tie the column tables, the texts and the callbacks together.
 */
#include "desktop/reports/print_form.h"

#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "common/units/lenunit.h"
#include "desktop/convert/pdfsor.h"
#include "desktop/painters/pixel_math.h"
#include "desktop/painters/eventinfo.h"
#include "desktop/painters/refoverview.h"
#include "desktop/reports/report_fields.h"
#include "desktop/shell/builtin_strings.h"
#include "desktop/shell/localize.h"
#include "platform/core/paths.h"
#include "platform/ui/qt_canvas.h"
#include "platform/ui/services.h"
#include "platform/ui/text.h"

#include <QCoreApplication>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace {

// These name lists end in nullptr because the loops over them stop there and know no length.
// Headings and units are listed together, so that EnableHeadings switches a whole table's head at
// once.
const char* const kKeyHeadings[] = {"lblEventsSOR",   "lblNo",          "lblLocation",        "lblLoss",
                                    "lblReflectance", "lblAttenuation", "lblCumulativeLoss",  "lblLocationUnit",
                                    "lblLossUnit",    "lblReflectanceUnit", "lblAttenuationUnit",
                                    "lblCumulativeLossUnit", nullptr};
const char* const kVendorHeadings[] = {"lblEventsOZM",  "lblNo1",       "lblLocBeg",     "lblLocEnd",
                                       "lblLoss2",      "lblLoss3",     "lblLocBegUnit", "lblLocEndUnit",
                                       "lblLoss2Unit",  "lblLoss3Unit", nullptr};
const char* const kKeyCells[] = {"lblNoV",          "lblFV",           "lblLocationV",       "lblLossV",
                                 "lblReflectanceV", "lblAttenuationV", "lblCumulativeLossV", "lblECV", nullptr};
const char* const kVendorCells[] = {"lblNo1V",    "lblF1V",    "lblLocBegV",
                                    "lblLocEndV", "lblLoss2V", "lblLoss3V", nullptr};

// Column of each table, mm from the left margin: heading, unit and cell share it.
struct Column {
    // A row with a null heading also has a null unit; BuildDesign then creates the cell alone.
    const char* heading; // null: a cell without heading
    const char* unit;
    const char* cell;
    double left, width;
};
// The loss column is wide enough for its heading ("Splice loss") in the report's font.
const Column kKeyColumns[] = {
    {"lblNo", nullptr, "lblNoV", 0, 6},
    {nullptr, nullptr, "lblFV", 6, 5},
    {"lblLocation", "lblLocationUnit", "lblLocationV", 12, 24},
    {"lblLoss", "lblLossUnit", "lblLossV", 37, 22},
    {"lblReflectance", "lblReflectanceUnit", "lblReflectanceV", 60, 22},
    {"lblAttenuation", "lblAttenuationUnit", "lblAttenuationV", 83, 22},
    {"lblCumulativeLoss", "lblCumulativeLossUnit", "lblCumulativeLossV", 106, 30},
    {nullptr, nullptr, "lblECV", 137, 16},
};
// Starts at 154, just right of the key table, whose last column ends at 137 + 16 = 153, so both
// tables fit side by side in landscape. PrepareBands moves this one to the left for portrait.
const Column kVendorColumns[] = {
    {"lblNo1", nullptr, "lblNo1V", 154, 6},
    {nullptr, nullptr, "lblF1V", 160, 5},
    {"lblLocBeg", "lblLocBegUnit", "lblLocBegV", 166, 24},
    {"lblLocEnd", "lblLocEndUnit", "lblLocEndV", 191, 24},
    {"lblLoss2", "lblLoss2Unit", "lblLoss2V", 216, 18},
    {"lblLoss3", "lblLoss3Unit", "lblLoss3V", 235, 26},
};

QString Text(const std::string& cp1251) {
    return FromCp1251(cp1251.c_str());
}

QString Text(const TString& cp1251) {
    return FromCp1251(cp1251.c_str());
}

// The format must hold exactly one conversion for a double. A longer result is cut at 63
// characters instead of overrunning the buffer.
std::string Printf1(const char* format, double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), format, v);
    return buffer;
}

// A picture drawn through the trace drawers: a painter and canvas over its image for one scope.
// The report graph's numbers: small, as the window's, on paper.
constexpr int kGridFontHeight = 10;

// The member order matters: the canvas refers to the painter, so it is declared after it and
// destroyed before it. The image must outlive this object, and painting on it ends when the scope
// closes.
struct PictureCanvas {
    QPainter painter;
    std::unique_ptr<TQtCanvas> canvas;
    explicit PictureCanvas(QImage& image) : painter(&image) { canvas = std::make_unique<TQtCanvas>(painter); }
};

} // namespace

// Data is taken from the trace once, here; it does not follow a later change of ref->data. The
// design is built at once, so the bands and labels can be used as soon as the object exists.
TfrmPrint::TfrmPrint(QObject* owner, TRef* ref) : QObject(owner), Ref(ref), Data(ref ? ref->data : nullptr) {
    setObjectName("frmPrint");
    BuildDesign();
}

// The object name is what Label() searches for later, so it has to be unique in the whole report.
// The label is created under the band and goes away with it.
TReportLabel* TfrmPrint::AddLabel(TReportBand* band, const char* name, double left, double top, double width,
                                  int tag) {
    auto* label = new TReportLabel(band);
    label->setObjectName(name);
    label->Left = left;
    label->Top = top;
    label->Width = width;
    label->Tag = tag;
    return label;
}

void TfrmPrint::BuildDesign() {
    QuickReport = new TReport(this);
    QuickReport->setObjectName("QuickReport");
    QuickReport->Portrait = false;
    QuickReport->MarginTop = 10;
    QuickReport->MarginBottom = 10;
    QuickReport->MarginLeft = 20;
    QuickReport->MarginRight = 10;
    QuickReport->ColumnSpace = 0.5;
    QuickReport->Font = QFont("Courier New", 9);

    PageHeaderBand = QuickReport->AddBand(TBandKind::PageHeader, "PageHeaderBand");
    PageHeaderBand->Color = clSilver;
    PageHeaderBand->Frame.Bottom = true;
    PageHeaderBand->Height = 8;
    lblTitle = AddLabel(PageHeaderBand, "lblTitle", 0, 1, 0, 0);

    TitleBand = QuickReport->AddBand(TBandKind::Title, "TitleBand");
    TitleBand->Frame.Bottom = true;
    TitleBand->Height = 140;
    imgRef = new TReportPicture(TitleBand);
    imgRef->setObjectName("imgRef");
    imgRef->Left = 0, imgRef->Top = 2, imgRef->Width = 172, imgRef->Height = 95;
    imgRef->Frame = {true, true, true, true};
    imgRefOverview = new TReportPicture(TitleBand);
    imgRefOverview->setObjectName("imgRefOverview");
    imgRefOverview->Left = 176, imgRefOverview->Top = 2, imgRefOverview->Width = 91, imgRefOverview->Height = 34;
    imgRefOverview->Frame = {true, true, true, true};
    RefMemo = AddLabel(TitleBand, "RefMemo", 176, 38, 91, 0);
    RefMemo1 = AddLabel(TitleBand, "RefMemo1", 176, 101, 91, 0);
    for (TReportLabel* memo : {RefMemo, RefMemo1})
        memo->Font.setPointSize(8);
    lblViewAreaX = AddLabel(TitleBand, "lblViewAreaX", 0, 99, 0, 0);
    lblViewAreaY = AddLabel(TitleBand, "lblViewAreaY", 0, 104, 0, 0);
    lblEEL = AddLabel(TitleBand, "lblEEL", 0, 111, 55, 0);
    lblEELV = AddLabel(TitleBand, "lblEELV", 56, 111, 25, 0);
    lblORL = AddLabel(TitleBand, "lblORL", 0, 116, 55, 0);
    lblORLV = AddLabel(TitleBand, "lblORLV", 56, 116, 25, 0);
    for (TReportLabel* l : {lblEEL, lblEELV, lblORL, lblORLV})
        l->Alignment = TReportAlign::Right;

    ColumnHeaderBand = QuickReport->AddBand(TBandKind::ColumnHeader, "ColumnHeaderBand");
    ColumnHeaderBand->Height = 14;
    // The roles differ from the names: ColumnBand is the detail band, DetailBand is a group header
    // that carries the table headings, and QRSubDetail prints the event rows.
    ColumnBand = QuickReport->AddBand(TBandKind::Detail, "ColumnBand");
    ColumnBand->Height = 1;
    DetailBand = QuickReport->AddBand(TBandKind::GroupHeader, "DetailBand");
    DetailBand->Height = 14;
    QRSubDetail = QuickReport->AddBand(TBandKind::SubDetail, "QRSubDetail");
    QRSubDetail->Height = 4.5;
    GroupHeaderBand = QuickReport->AddBand(TBandKind::GroupHeader, "GroupHeaderBand");
    GroupHeaderBand->Height = 1;
    GroupFooterBand = QuickReport->AddBand(TBandKind::GroupFooter, "GroupFooterBand");
    GroupFooterBand->Height = 1;
    QRSubDetail->Headers = {DetailBand, GroupHeaderBand};
    QRSubDetail->Footers = {GroupFooterBand};

    // The events tables: titles, headings and units in the heading band, their copies (suffix A) in
    // the column header, the cells in the sub-detail.
    for (TReportBand* band : {DetailBand, ColumnHeaderBand}) {
        // The suffix keeps the two sets of headings apart for the search by name. Code that pairs
        // them strips the last character, so "lblLossA" leads to "lblLoss"; a suffix of another
        // length would break that.
        const char* suffix = band == ColumnHeaderBand ? "A" : "";
        auto name = [&](const char* base) { return (std::string(base) + suffix); };
        AddLabel(band, name("lblEventsSOR").c_str(), 0, 0, 140, -1);
        AddLabel(band, name("lblEventsOZM").c_str(), 154, 0, 107, -1);
        // Both arrays decay to plain pointers here and lose their lengths, so the limits are
        // written out: 8 key columns, 6 vendor columns. A column added to either table needs its
        // limit changed as well.
        for (const auto* columns : {kKeyColumns, kVendorColumns})
            for (size_t i = 0; i < 8 && !(columns == kVendorColumns && i >= 6); ++i) {
                const Column& c = columns[i];
                if (c.heading)
                    AddLabel(band, name(c.heading).c_str(), c.left, 5, c.width, -1);
                if (c.unit)
                    AddLabel(band, name(c.unit).c_str(), c.left, 9, c.width, -1);
            }
    }
    for (const Column& c : kKeyColumns)
        AddLabel(QRSubDetail, c.cell, c.left, 0, c.width, -1);
    for (const Column& c : kVendorColumns)
        AddLabel(QRSubDetail, c.cell, c.left, 0, c.width, -1);

    PageFooterBand = QuickReport->AddBand(TBandKind::PageFooter, "PageFooterBand");
    PageFooterBand->Color = clSilver;
    PageFooterBand->Frame.Top = true;
    PageFooterBand->Height = 6;
    lblFooter = AddLabel(PageFooterBand, "lblFooter", 0, 1, 0, -2);
    lblFooter->SetCaption("Report generated by Lumetra, the viewer of optical time-domain reflectometer traces");

    QuickReport->BeforePrint = [this] { QuickReportBeforePrint(); };
    QuickReport->NeedData = [this](bool& more) { QuickReportNeedData(more); };
    QRSubDetail->NeedData = [this](bool& more) { QRSubDetailNeedData(more); };
    // Repeats the table headings at the top of a page when a table runs on. RecordCounter is above
    // 1 only after two rows have been asked for, so the copies stay away where DetailBand has just
    // printed the originals. A page break set on this band is taken once per run, and not if
    // DetailBand brings its own.
    ColumnHeaderBand->BeforePrint = [this](TReportBand& band, bool& print) {
        if (band.PageBreak && ColumnHeaderFirstPage && !(DetailBand && DetailBand->PageBreak)) {
            QuickReport->NewPage();
            ColumnHeaderFirstPage = false;
        }
        TReportLabel* sor = Label("lblEventsSOR");
        TReportLabel* ozm = Label("lblEventsOZM");
        print = RecordCounter > 1 && ((sor && sor->Enabled) || (ozm && ozm->Enabled));
        if (!print)
            return;
        // Each copy follows its original in DetailBand, which QuickReportNeedData has switched for
        // the table now being printed.
        for (TReportItem* item : band.Items()) {
            std::string twin = item->objectName().toStdString();
            twin.pop_back();
            if (TReportLabel* t = Label(twin.c_str()))
                item->Enabled = t->Enabled;
        }
    };
    // The band stays linked to QRSubDetail as a header but declines to print each time it is
    // asked.
    GroupHeaderBand->BeforePrint = [](TReportBand&, bool& print) { print = false; };
}

// Searching anew on each call, instead of keeping pointers, means that a label deleted with its
// band by PrepareBands comes back as null and not as a dangling pointer.
TReportLabel* TfrmPrint::Label(const char* name) const {
    return QuickReport->findChild<TReportLabel*>(name);
}

int TfrmPrint::KeyEventCount() const {
    return Data && Data->keyEvents ? Data->keyEvents->events.count : 0;
}

int TfrmPrint::VendorEventCount() const {
    return Data && Data->ozmEvents ? Data->ozmEvents->events.count : 0;
}

// Has to run before PrepareBands, which in a group report deletes the bands whose labels are
// filled here.
void TfrmPrint::FillReport(const TRect& value, const TRect& border, bool traceColor) {
    TStringResource& strings = ShellStrings();
    if (Ref && Data) {
        TRefOverview drawer;
        {
            QImage& image = imgRef->NewImage();
            PictureCanvas pc(image);
            drawer.SetCanvas(pc.canvas.get(), 0, 0, image.width(), image.height());
            // The same offset goes to each trace of the graph, so they keep their vertical
            // positions relative to one another.
            const double offset = value.Top - border.Top - border.Bottom;
            // Only the first trace drawn clears the picture, whichever it is; the later ones are
            // laid over it. Ref comes last and so lies on top, and it does the clearing itself
            // when there is no other trace to draw.
            bool clear = true;
            bool othersDrawn = false;
            for (TRef* other : Others) {
                if (!other || other == Ref || !other->data || other->Hidden)
                    continue;
                // On paper without colour the other traces are grey, so the current one stands out.
                const TColor kept = other->Color;
                if (!traceColor)
                    other->Color = clGray;
                drawer.DrawRef(other, &border, clear, false, true, offset, 1000.0, 100000.0, nullptr);
                other->Color = kept;
                clear = false;
                othersDrawn = true;
            }
            drawer.DrawRef(Ref, &border, clear, false, traceColor, offset, 1000.0, 100000.0, nullptr);
            if (Settings.showEventBar)
                drawer.DrawEventMarks(Ref, true, true);
            // The image has kScale times the resolution the font height is meant for, so the text
            // is enlarged by the same factor.
            constexpr int kTextHeight = kGridFontHeight * TReportPicture::kScale;
            // The grid returns the rectangles its numbers occupy. They are handed to the event
            // texts below as areas to keep clear, so the grid has to be drawn before the event
            // information.
            std::vector<TRect> numbers = DrawReportGrid(
                pc.canvas.get(), TRect(0, 0, image.width(), image.height()), value, border, clBlack, kTextHeight);
            if (Settings.showEventInfo) {
                // On paper the events' texts are read as the axis numbers are: of their size.
                TRefEventInfoDraw info;
                info.SetLenUnit(&ReportLenUnit());
                info.SetCanvas(pc.canvas.get(), Settings.printColor ? Settings.eventInfoColor1 : clBlack,
                               Settings.printColor ? Settings.eventInfoColor2 : clBlack, kTextHeight);
                info.BuildEventList(Ref, 1000.0);
                info.SetKeepClear(std::move(numbers));
                // A ground would cut the other traces drawn here.
                if (!othersDrawn)
                    info.SetBackground(clWhite);
                info.Draw(TRect(0, 0, image.width(), image.height()), value, TruncToInt(Ref->LevelOffset), border);
            }
        }
        {
            QImage& image = imgRefOverview->NewImage();
            PictureCanvas pc(image);
            // The drawer still holds the canvas of the first picture, which ended with its scope,
            // so it needs the new one before it draws again.
            drawer.SetCanvas(pc.canvas.get(), 0, 0, image.width(), image.height());
            // Here the whole range is the area drawn and the visible part is passed as the extra
            // rectangle, the reverse of the graph above, where border is the area drawn.
            drawer.DrawRef(Ref, &value, true, true, traceColor, 0.0, 1000.0, 100000.0, &border);
        }
    }
    const QString fontName = Text(strings.GetFontName());
    for (TReportLabel* l : {lblFooter, RefMemo, RefMemo1})
        if (!fontName.isEmpty())
            l->Font.setFamily(fontName);

    // Takes the field numbers of report_fields.h and formats them for Ref and the two ranges, with
    // or without the field's own label in front.
    auto field = [&](int number, bool withLabel) {
        return Text(withLabel ? FormatReportFieldWithLabel(number, Ref, &value, &border)
                              : FormatReportField(number, Ref, &value, &border));
    };
    // The page header names the program and the trace on every page.
    lblTitle->SetCaption(QCoreApplication::applicationName() + QStringLiteral(" - ") +
                         QString::fromLocal8Bit(plat::FileNamePart(Ref->FileName.c_str()).c_str()));
    lblViewAreaX->SetCaption(field(13, true));
    lblViewAreaY->SetCaption(field(15, true));
    // Emptied first, because the fields are appended; a second FillReport would otherwise double
    // the lines.
    RefMemo->Lines.clear();
    for (int f : {30, 23, 22})
        RefMemo->Lines << field(f, false);
    for (int f : {31, 39, 36, 34, 35, 37, 38})
        RefMemo->Lines << field(f, true);
    RefMemo->Lines << field(33, false);
    for (int f : {40, 41, 42, 43})
        RefMemo->Lines << field(f, true);
    RefMemo1->Lines.clear();
    for (int f : {3, 4, 5, 6, 7, 8, 9, 10, 11})
        RefMemo1->Lines << field(f, true);
    LocalizeControl(lblEEL, &strings, 27005);
    lblEELV->SetCaption(field(50, false));
    LocalizeControl(lblORL, &strings, 27006);
    lblORLV->SetCaption(field(51, false));

    // Language text for each heading. lblLoss3 shares text 27004 with lblAttenuation, since that
    // column holds loss per length and not a loss; its unit below is dBkm for the same reason.
    const struct {
        const char* name;
        int id;
    } headings[] = {{"lblNo", 1012},         {"lblNo1", 1012},          {"lblEventsSOR", 27012},
                    {"lblLocation", 27001},  {"lblLoss", 27002},        {"lblReflectance", 27003},
                    {"lblAttenuation", 27004}, {"lblCumulativeLoss", 27007}, {"lblEventsOZM", 27013},
                    {"lblLocBeg", 27008},    {"lblLocEnd", 27009},      {"lblLoss2", 27010},
                    {"lblLoss3", 27004}};
    for (const auto& h : headings)
        LocalizeControl(Label(h.name), &strings, h.id);
    const QString unit = Text(std::string(ReportLenUnit().GetUnitName()));
    const QString dB = Text(strings.GetString(2000));
    const QString dBkm = dB + "/" + Text(strings.GetString(2001));
    for (const char* n : {"lblLocationUnit", "lblLocBegUnit", "lblLocEndUnit"})
        Label(n)->SetCaption(unit);
    for (const char* n : {"lblLossUnit", "lblReflectanceUnit", "lblCumulativeLossUnit", "lblLoss2Unit"})
        Label(n)->SetCaption(dB);
    for (const char* n : {"lblAttenuationUnit", "lblLoss3Unit"})
        Label(n)->SetCaption(dBkm);
    // Runs after the headings and units have their texts and fonts, because the copies in the
    // column header take over what the originals hold at this moment.
    for (TReportItem* item : ColumnHeaderBand->Items()) {
        std::string twin = item->objectName().toStdString();
        twin.pop_back();
        auto* copy = qobject_cast<TReportLabel*>(item);
        if (TReportLabel* t = Label(twin.c_str()); t && copy) {
            copy->Lines = t->Lines;
            copy->Font = t->Font;
        }
    }
}

// Each output calls this first, possibly several times on one report, so deleted bands are set to
// null and the portrait shift is done once. A group report loses the event tables and keeps
// ColumnBand as its detail band; the normal report loses ColumnBand and keeps the tables. The lbl
// and RefMemo members stay valid, as their labels sit in bands that are kept.
void TfrmPrint::PrepareBands() {
    if (GroupReport) {
        for (TReportBand** band : {&QRSubDetail, &ColumnHeaderBand, &GroupHeaderBand, &GroupFooterBand, &DetailBand}) {
            delete *band;
            *band = nullptr;
        }
    } else if (ColumnBand) {
        delete ColumnBand;
        ColumnBand = nullptr;
    }
    // In portrait the vendor table follows below the key table instead of beside it, so it moves
    // to the key table's left edge. In the standard layout the shift is 154 - 0 = 154, which takes
    // lblLocBeg from 166 to 12. A group report is left out, as the two title labels measured here
    // went with DetailBand.
    if (!Landscape() && !GroupReport && !portraitMoved_) {
        portraitMoved_ = true;
        const double shift = Label("lblEventsOZM")->Left - Label("lblEventsSOR")->Left;
        // Only headings have a copy with the suffix A; for the cells that second name finds
        // nothing and is skipped.
        for (const char* const* names : {kVendorHeadings, kVendorCells})
            for (const char* const* n = names; *n; ++n)
                for (const std::string& name : {std::string(*n), std::string(*n) + "A"})
                    if (TReportLabel* l = Label(name.c_str()))
                        l->Left -= shift;
    }
}

// Starts each run from the first row, so the same report can be previewed and then printed. The
// heights are upper limits for what a template may have set: a title band of 200 becomes 150, one
// of 140 stays.
void TfrmPrint::QuickReportBeforePrint() {
    TablePhase = 1;
    RecordCounter = 0;
    CumulativeLoss = 0;
    TitleBand->Height = std::min(TitleBand->Height, 150.0);
    PageHeaderBand->Height = std::min(PageHeaderBand->Height, 30.0);
    PageFooterBand->Height = std::min(PageFooterBand->Height, 40.0);
    if (!GroupReport) {
        if (DetailBand)
            DetailBand->Height = std::min(DetailBand->Height, 40.0);
        if (GroupHeaderBand)
            GroupHeaderBand->Height = 1;
        if (GroupFooterBand)
            GroupFooterBand->Height = 1;
    }
    ColumnHeaderFirstPage = true;
}

void TfrmPrint::EnableHeadings(const char* const* names, bool on) {
    for (const char* const* n = names; *n; ++n)
        if (TReportLabel* l = Label(*n))
            l->Enabled = on;
}

// Decides whether another pass through the sub-detail follows. The counter is 0 before the first
// pass, so one pass runs even without events. A finished table leaves the counter one above its
// row count, which ends the report; a switch of tables in portrait sets it back to 0, which lets
// the second pass through.
void TfrmPrint::QuickReportNeedData(bool& more) {
    const int k = KeyEventCount(), m = VendorEventCount(), c = RecordCounter;
    EnableHeadings(kKeyHeadings, (Landscape() || TablePhase == 1) && c < k && EvTbl1);
    EnableHeadings(kVendorHeadings, (Landscape() || TablePhase == 0) && c < m && EvTbl2);
    more = !(c > k || c > m);
}

// Supplies one row per call. Landscape fills both halves until the longer table ends. Portrait
// prints the key table first and the vendor table in a second pass: with 3 key and 2 vendor events
// the fourth call finds no key row, switches TablePhase to 0 and resets the counter; two vendor
// rows follow, and the next call ends that pass with the counter at 3, above the 2 events.
void TfrmPrint::QRSubDetailNeedData(bool& more) {
    const int k = KeyEventCount(), m = VendorEventCount(), c = RecordCounter;
    const bool key = c < k && EvTbl1;
    const bool vendor = c < m && EvTbl2;
    if (Landscape()) {
        SetKeyHalf(key, c);
        SetVendorHalf(vendor, c);
        more = key || vendor;
        ++RecordCounter;
    } else if (TablePhase == 1) {
        SetVendorHalf(false, c);
        SetKeyHalf(key, c);
        if (!key && m != 0 && EvTbl2) {
            TablePhase = 0;
            RecordCounter = 0;
            more = false;
            // Returns before the increment, because the vendor table has to begin at row 0.
            return;
        }
        more = key;
        ++RecordCounter;
    } else {
        SetKeyHalf(false, c);
        SetVendorHalf(vendor, c);
        more = vendor;
        ++RecordCounter;
    }
}

// A half without a row is blanked, as the labels still hold the previous row. In landscape this
// leaves the shorter table's side empty while the longer one goes on.
void TfrmPrint::SetKeyHalf(bool on, int c) {
    if (on) {
        FillKeyEventRow(c);
        return;
    }
    for (const char* const* n = kKeyCells; *n; ++n)
        Label(*n)->SetCaption("");
}

void TfrmPrint::SetVendorHalf(bool on, int c) {
    if (on) {
        FillVendorEventRow(c);
        return;
    }
    for (const char* const* n = kVendorCells; *n; ++n)
        Label(*n)->SetCaption("");
}

// Rows have to be filled in order from 0, once each per run, because CumulativeLoss is carried
// from one row to the next. Levels are stored in thousandths, hence the factors of 0.001.
void TfrmPrint::FillKeyEventRow(int c) {
    if (!Data || c < 0 || c >= KeyEventCount())
        return;
    const TSorBlockKeyEvents1E& e = *Data->keyEvents->GetEvent(c);
    const std::string code = e.EC.c_str();
    const char first = code.size() > 0 ? code[0] : '\0';
    const char second = code.size() > 1 ? code[1] : '\0';
    const double km = ReportEventKm(*Data, e.EPT);
    Label("lblNoV")->SetCaption(QString::number(c));
    Label("lblLocationV")->SetCaption(Text(ReportDistanceText(km)));
    // The first character of the code sets the type: '0' gives S without a reflectance, anything
    // else gives R, and '2' puts ">" before the reflectance. An empty code counts as R.
    if (first == '0') {
        Label("lblFV")->SetCaption("S");
        Label("lblReflectanceV")->SetCaption("");
    } else {
        Label("lblFV")->SetCaption("R");
        Label("lblReflectanceV")->SetCaption(Text((first == '2' ? ">" : "") + ReportLevelText(e.ER)));
    }
    // For the codes 'E' and 'D' the loss is shown as greater than the threshold ET, if one is set,
    // instead of the event's own value.
    Label("lblLossV")->SetCaption(
        Text((second == 'E' || second == 'D') && Data->fxdParams->ET > 0 ? ">" + ReportLevelText(Data->fxdParams->ET)
                                                                          : ReportLevelText(e.EL)));
    if (c == 0) {
        // The first event has no fibre before it in the table, unless the file stores one; its own loss
        // counts towards the later rows.
        const bool over = e.ACI > static_cast<int>(Data->ozmParams->CT);
        Label("lblAttenuationV")
            ->SetCaption(e.AttenuationMeasured() ? Text((over ? "*" : "") + ReportLevelText(e.ACI)) : QString());
        Label("lblCumulativeLossV")->SetCaption("");
        if (second != 'E' && second != 'D')
            CumulativeLoss += e.EL * 0.001;
    } else {
        const bool over = e.ACI > static_cast<int>(Data->ozmParams->CT);
        Label("lblAttenuationV")
            ->SetCaption(e.AttenuationMeasured() ? Text((over ? "*" : "") + ReportLevelText(e.ACI)) : Text(std::string("-")));
        // The sum shown covers the fibre up to this event but not the event's own loss, which is
        // added after the cell is written. With 0.2 carried from event 0, ACI 200 and 10 km
        // between the events, the cell reads 0.2 + 0.2 * 10 = "2.200"; an EL of 50 then raises the
        // sum to 2.25 for the next row.
        const double previousKm = ReportEventKm(*Data, Data->keyEvents->GetEvent(c - 1)->EPT);
        CumulativeLoss += e.ACI * 0.001 * (km - previousKm);
        Label("lblCumulativeLossV")->SetCaption(Text(Printf1("%.3lf", CumulativeLoss)));
        CumulativeLoss += e.EL * 0.001;
    }
    // The event code's kind letter names a language text by its character code; most have none.
    const TString* kind = second ? ShellStrings().Find(static_cast<unsigned char>(second)) : nullptr;
    // Set even without a text, so that the previous row's text does not remain.
    Label("lblECV")->SetCaption(kind ? Text(*kind) : QString());
}

// Vendor events are numbered from 1, key events from 0. No sum is carried here, so a row depends
// on its own event alone.
void TfrmPrint::FillVendorEventRow(int c) {
    if (!Data || c < 0 || c >= VendorEventCount())
        return;
    const TSorBlockOZMEvents1E& e = *Data->ozmEvents->GetEvent(c);
    const double begin = ReportEventKm(*Data, e.ML[0]);
    const double end = ReportEventKm(*Data, e.ML[1]);
    Label("lblNo1V")->SetCaption(QString::number(c + 1));
    Label("lblF1V")->SetCaption(Text(e.LMT));
    Label("lblLocBegV")->SetCaption(Text(ReportDistanceText(begin)));
    Label("lblLocEndV")->SetCaption(Text(ReportDistanceText(end)));
    Label("lblLoss2V")->SetCaption(Text(ReportLevelText(e.EL)));
    const double length = end - begin;
    // Written as a negation so that a length that is not a number is caught along with zero and
    // negative ones, before the division.
    if (!(length > 0)) {
        Label("lblLoss3V")->SetCaption("?");
    } else {
        // An EL of 400 over 2 km gives 0.4 / 2 = 0.2; it gets the "*" only if CT is below 200, as
        // a value equal to the limit is not marked.
        const double attenuation = e.EL * 0.001 / length;
        const bool over = attenuation > Data->ozmParams->CT * 0.001;
        Label("lblLoss3V")->SetCaption(Text((over ? "*" : "") + Printf1("%.3lf", attenuation)));
    }
}

void TfrmPrint::Preview(const std::vector<TPreviewCommand>& commands) {
    PrepareBands();
    QuickReport->Preview(QCoreApplication::applicationName(), commands);
}

// Shows no message itself; the report's error text goes to the caller in the exception.
void TfrmPrint::PrintReport(QPrinter& printer) {
    PrepareBands();
    std::string error;
    if (!QuickReport->Print(printer, &error))
        throw std::runtime_error(error);
}

// The report is first written to the injector's temporary file; Inject then adds the traces, and
// Release is reached only when both steps succeeded. Exceptions from these steps end in the
// message below, but PrepareBands runs outside the try block.
bool TfrmPrint::ExportPdf(const std::string& fileName, TRefList* list) {
    PrepareBands();
    try {
        TPdfSorInjector injector(fileName, list);
        std::string error;
        if (injector.GetTempFileName().empty() || !QuickReport->ExportPdf(injector.GetTempFileName(), &error))
            throw EPdfSor(error);
        injector.Inject();
        injector.Release();
        return true;
    } catch (const std::exception& e) {
        // Which file, and why: the user has to know what to change.
        const std::string text = "Unable to create PDF file.\n" + fileName + "\n" + e.what();
        UiServices().MessageBox(text.c_str(), ToCp1251(QCoreApplication::applicationName()).c_str(), MB_ICONERROR);
        return false;
    }
}
