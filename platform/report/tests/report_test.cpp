// The band report laid out on pages: headers and footers on every page, the column header after a
// break, forced page breaks, page columns, sub-detail rows, and the pages drawn as images and PDF.
#include "platform/report/report.h"

#include "platform/ui/services.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>

namespace {

// A report of `records` detail records of 20 mm each on an A4 portrait page (margins 10 mm): page
// header 15 mm, title 30 mm, column header 10 mm (with its hook counting), page footer 12 mm.
class BandReport : public ::testing::Test {
protected:
    TReport report;
    TReportBand* header = report.AddBand(TBandKind::PageHeader, "header");
    TReportBand* title = report.AddBand(TBandKind::Title, "title");
    TReportBand* columns = report.AddBand(TBandKind::ColumnHeader, "columns");
    TReportBand* detail = report.AddBand(TBandKind::Detail, "detail");
    TReportBand* footer = report.AddBand(TBandKind::PageFooter, "footer");
    TReportLabel* value = new TReportLabel(detail);
    int record = 0;
    int records = 20;

    void SetUp() override {
        header->Height = 15;
        title->Height = 30;
        columns->Height = 10;
        detail->Height = 20;
        footer->Height = 12;
        value->setObjectName("value");
        report.BeforePrint = [this] { record = 0; };
        report.NeedData = [this](bool& more) {
            more = record < records;
            value->SetCaption(QString("record %1").arg(record));
            ++record;
        };
    }
    static int Count(const TLaidPage& page, const std::string& name) {
        const auto names = page.BandNames();
        return static_cast<int>(std::count(names.begin(), names.end(), name));
    }
};

} // namespace

TEST_F(BandReport, HeadersAndFootersOnEveryPage) {
    const TReportLayout layout = report.Prepare();
    // Body of the first page: 297 - 10 - 10 - 12 (footer) - 15 - 30 - 10 = 210 mm: 10 records; the
    // next pages have 240 mm: 12 records, so 20 records take two pages.
    ASSERT_EQ(layout.pages.size(), 2u);
    EXPECT_EQ(Count(layout.pages[0], "detail"), 10);
    EXPECT_EQ(Count(layout.pages[1], "detail"), 10);
    for (const TLaidPage& page : layout.pages) {
        EXPECT_EQ(page.bands.front().name, "header");
        EXPECT_DOUBLE_EQ(page.bands.front().rect.top(), 10);
        EXPECT_EQ(page.bands.back().name, "footer");
        EXPECT_DOUBLE_EQ(page.bands.back().rect.bottom(), 287);
        EXPECT_EQ(Count(page, "columns"), 1); // the column header after every break
    }
    EXPECT_EQ(Count(layout.pages[0], "title"), 1);
    EXPECT_EQ(Count(layout.pages[1], "title"), 0);
    // Each record's text as it was when its band was placed.
    EXPECT_EQ(layout.pages[0].bands[3].Text("value"), "record 0");
    EXPECT_EQ(layout.pages[1].bands[2].Text("value"), "record 10");
    EXPECT_DOUBLE_EQ(layout.pages[1].bands[2].rect.top(), 10 + 15 + 10);

    // Nothing to print: one page with its header, title and footer.
    records = 0;
    const TReportLayout empty = report.Prepare();
    ASSERT_EQ(empty.pages.size(), 1u);
    EXPECT_EQ(empty.pages[0].BandNames(), (std::vector<std::string>{"header", "title", "columns", "footer"}));
}

TEST_F(BandReport, HooksDecideWhatPrintsAndWherePagesBreak) {
    // The column header only from the second page on; a forced break before record 3; a break asked
    // by the hook of record 5.
    int headerCalls = 0;
    columns->BeforePrint = [&](TReportBand&, bool& print) { print = ++headerCalls > 1; };
    detail->BeforePrint = [&](TReportBand& band, bool& print) {
        band.PageBreak = record == 4; // record was raised by NeedData already
        if (record == 6)
            report.NewPage();
        print = record != 8; // record 7 is skipped
    };
    records = 9;
    const TReportLayout layout = report.Prepare();
    ASSERT_EQ(layout.pages.size(), 3u);
    EXPECT_EQ(layout.pages[0].BandNames(),
              (std::vector<std::string>{"header", "title", "detail", "detail", "detail", "footer"}));
    EXPECT_EQ(layout.pages[1].BandNames(),
              (std::vector<std::string>{"header", "columns", "detail", "detail", "footer"}));
    EXPECT_EQ(layout.pages[1].bands[2].Text("value"), "record 3");
    EXPECT_EQ(layout.pages[2].bands[2].Text("value"), "record 5");
    EXPECT_EQ(layout.pages[2].BandNames().size(), 6u); // records 5, 6 and 8
    // A forced break on a band that opens an empty page does not add a blank page.
    records = 1;
    detail->BeforePrint = [](TReportBand& band, bool&) { band.PageBreak = true; };
    title->Enabled = false;
    EXPECT_EQ(report.Prepare().pages.size(), 1u);
}

TEST_F(BandReport, SubDetailRowsWithHeaderAndFooterPerRecord) {
    TReportBand* rows = report.AddBand(TBandKind::SubDetail, "rows");
    TReportBand* rowHeader = report.AddBand(TBandKind::GroupHeader, "rowHeader");
    TReportBand* rowFooter = report.AddBand(TBandKind::GroupFooter, "rowFooter");
    rows->Headers = {rowHeader};
    rows->Footers = {rowFooter};
    rows->Height = rowHeader->Height = rowFooter->Height = 5;
    detail->Enabled = false;
    records = 2;
    int row = 0;
    rows->NeedData = [&](bool& more) {
        more = row < record + 1; // record 1 (after NeedData: 1) two rows, record 2 three
        if (!more)
            row = 0;
        else
            ++row;
    };
    const TReportLayout layout = report.Prepare();
    ASSERT_EQ(layout.pages.size(), 1u);
    EXPECT_EQ(layout.pages[0].BandNames(),
              (std::vector<std::string>{"header", "title", "columns", "rowHeader", "rows", "rows", "rowFooter",
                                        "rowHeader", "rows", "rows", "rows", "rowFooter", "footer"}));
}

TEST_F(BandReport, DetailBandsFlowInPageColumns) {
    report.Columns = 2;
    report.ColumnSpace = 10;
    title->Enabled = false;
    columns->Enabled = false;
    records = 30;
    // Body 297 - 20 - 12 - 15 = 250 mm: 12 records per column, 24 per page.
    const TReportLayout layout = report.Prepare();
    ASSERT_EQ(layout.pages.size(), 2u);
    std::vector<const TLaidBand*> details;
    for (const TLaidBand& b : layout.pages[0].bands)
        if (b.name == "detail")
            details.push_back(&b);
    ASSERT_EQ(details.size(), 24u);
    EXPECT_DOUBLE_EQ(details[0]->rect.left(), 10);
    EXPECT_DOUBLE_EQ(details[0]->rect.width(), 90); // (190 - 10) / 2
    EXPECT_DOUBLE_EQ(details[12]->rect.left(), 110);
    EXPECT_DOUBLE_EQ(details[12]->rect.top(), details[0]->rect.top());
    EXPECT_EQ(details[12]->Text("value"), "record 12");
    // The page header keeps the full width.
    EXPECT_DOUBLE_EQ(layout.pages[0].bands[0].rect.width(), 190);
}

TEST_F(BandReport, ItemsSizeThemselvesAndDrawOnThePages) {
    records = 1;
    report.Portrait = false;
    header->Color = clSilver;
    header->Frame.Bottom = true;
    auto* memo = new TReportLabel(title);
    memo->setObjectName("memo");
    memo->Lines = {"first line", "second, longer line", "third"};
    auto* picture = new TReportPicture(title);
    picture->setObjectName("picture");
    picture->Left = 100;
    picture->Width = 60;
    picture->Height = 25;
    picture->Frame = {true, true, true, true};
    picture->NewImage().fill(Qt::black);
    auto* hidden = new TReportLabel(title);
    hidden->SetCaption("hidden");
    hidden->Enabled = false;

    const TReportLayout layout = report.Prepare();
    ASSERT_EQ(layout.pages.size(), 1u);
    EXPECT_DOUBLE_EQ(layout.widthMm, 297); // landscape
    const TLaidBand& laidTitle = layout.pages[0].bands[1];
    ASSERT_EQ(laidTitle.items.size(), 2u); // the disabled label is not placed
    const TLaidItem& laidMemo = laidTitle.items[0];
    EXPECT_NEAR(laidMemo.rect.height(), 3 * memo->LineHeight(), 1e-9);
    EXPECT_GT(laidMemo.rect.width(), 20);
    EXPECT_TRUE(laidTitle.items[1].picture);

    const std::vector<QImage> pages = report.PageImages(100);
    ASSERT_EQ(pages.size(), 1u);
    const QImage& page = pages[0];
    EXPECT_EQ(page.width(), qRound(297 / 25.4 * 100));
    const double px = 100 / 25.4;
    // The silver page header, the black picture, text of the memo.
    EXPECT_EQ(QColor(page.pixel(int(50 * px), int(15 * px))), QColor(192, 192, 192));
    EXPECT_EQ(QColor(page.pixel(int(140 * px), int(40 * px))), QColor(Qt::black));
    int dark = 0;
    const QRectF memoRect(laidMemo.rect.left() * px, laidMemo.rect.top() * px, laidMemo.rect.width() * px,
                          laidMemo.rect.height() * px);
    for (int y = int(memoRect.top()); y < int(memoRect.bottom()); ++y)
        for (int x = int(memoRect.left()); x < int(memoRect.right()); ++x)
            dark += qGray(page.pixel(x, y)) < 128;
    EXPECT_GT(dark, 50);
    page.save(QString(REPORT_OUTPUT_DIR) + "/report_page.png");

    // The same as a PDF file.
    QTemporaryDir dir;
    const std::string pdf = dir.filePath("r.pdf").toStdString();
    ASSERT_TRUE(report.ExportPdf(pdf));
    QFile file(QString::fromStdString(pdf));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.read(5).startsWith("%PDF-"));
    std::string error;
    EXPECT_FALSE(report.ExportPdf(dir.filePath("missing/r.pdf").toStdString(), &error));
    EXPECT_NE(error.find("missing/r.pdf"), std::string::npos);
}

TEST_F(BandReport, PreviewShowsEveryPageThroughTheDialogService) {
    TScriptedUiServices ui;
    TUiServicesScope scope(ui);
    int shown = 0;
    ui.dialogAnswers.push_back([&](QDialog& d) {
        shown = static_cast<int>(d.findChildren<QLabel*>(QRegularExpression("^Page\\d+$")).size());
        return static_cast<int>(QDialog::Rejected);
    });
    report.Preview("Report");
    EXPECT_EQ(shown, 2);
    ASSERT_EQ(ui.calls.size(), 1u);
    EXPECT_EQ(ui.calls[0].text, "ReportPreview");
}

TEST_F(BandReport, CompositeReportsFollowEachOtherFromANewPage) {
    TReport second;
    second.Portrait = false; // the document keeps the first report's paper
    TReportBand* note = second.AddBand(TBandKind::Title, "note");
    note->Height = 20;
    TCompositeReport composite;
    int asked = 0;
    composite.OnAddReports = [&](TCompositeReport& c) {
        ++asked;
        c.Add(&report);
        c.Add(&second);
    };
    records = 3;
    const TReportLayout layout = composite.Prepare();
    ASSERT_EQ(layout.pages.size(), 2u);
    EXPECT_DOUBLE_EQ(layout.widthMm, 210);
    EXPECT_EQ(Count(layout.pages[0], "detail"), 3);
    EXPECT_EQ(layout.pages[1].BandNames(), (std::vector<std::string>{"note"}));
    // Every output asks for the reports again and runs their hooks from the start.
    EXPECT_EQ(composite.PageImages(20).size(), 2u);
    EXPECT_EQ(asked, 2);
    QTemporaryDir dir;
    const std::string pdf = (dir.path() + "/composite.pdf").toStdString();
    EXPECT_TRUE(composite.ExportPdf(pdf));
    EXPECT_GT(QFile(QString::fromStdString(pdf)).size(), 0);
    EXPECT_FALSE(composite.ExportPdf((dir.path() + "/no/such/x.pdf").toStdString()));
}
