// The report of one trace: its standard content, the rows of the two events tables in landscape and
// portrait, and the report of a real instrument trace as a PDF with the trace embedded.
#include "desktop/reports/print_form.h"
#include "desktop/reports/tests/report_fixture.h"

#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "desktop/convert/pdfsor.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

class PrintFormTest : public ReportTest {
protected:
    std::unique_ptr<TfrmPrint> Form(bool portrait = false) {
        auto form = std::make_unique<TfrmPrint>(nullptr, list.Get(0));
        form->FillReport(value, border, true);
        form->QuickReport->Portrait = portrait;
        form->PrepareBands();
        return form;
    }
    // Key number and vendor number of each row ("" for an empty half).
    static std::vector<std::pair<QString, QString>> Rows(const TReportLayout& layout) {
        std::vector<std::pair<QString, QString>> rows;
        for (const TLaidBand& b : BandsNamed(layout, "QRSubDetail"))
            rows.emplace_back(b.Text("lblNoV"), b.Text("lblNo1V"));
        return rows;
    }
    using Rows_t = std::vector<std::pair<QString, QString>>;
};

} // namespace

TEST_F(PrintFormTest, LandscapeRowsCarryBothTablesSideBySide) {
    AddTrace(5, 2);
    EXPECT_EQ(Rows(Form()->QuickReport->Prepare()),
              (Rows_t{{"0", "1"}, {"1", "2"}, {"2", ""}, {"3", ""}, {"4", ""}}));
    list.Clear();
    AddTrace(2, 5);
    const TReportLayout layout = Form()->QuickReport->Prepare();
    EXPECT_EQ(Rows(layout), (Rows_t{{"0", "1"}, {"1", "2"}, {"", "3"}, {"", "4"}, {"", "5"}}));
    // One heading band with both tables' titles.
    const auto headings = BandsNamed(layout, "DetailBand");
    ASSERT_EQ(headings.size(), 1u);
    EXPECT_EQ(headings[0].Text("lblEventsSOR"), "Events");
    EXPECT_EQ(headings[0].Text("lblEventsOZM"), "Sections");
    EXPECT_EQ(headings[0].Text("lblAttenuationUnit"), "dB/km");
}

TEST_F(PrintFormTest, PortraitPrintsTheKeyTableThenTheVendorTableFromTheLeftMargin) {
    AddTrace(5, 2);
    auto form = Form(true);
    const TReportLayout layout = form->QuickReport->Prepare();
    EXPECT_EQ(Rows(layout), (Rows_t{{"0", ""}, {"1", ""}, {"2", ""}, {"3", ""}, {"4", ""}, {"", "1"}, {"", "2"}}));
    const auto rows = BandsNamed(layout, "QRSubDetail");
    EXPECT_DOUBLE_EQ(Item(rows[5], "lblNo1V")->rect.left(), form->QuickReport->MarginLeft);
    // Each table under its own heading band.
    const auto headings = BandsNamed(layout, "DetailBand");
    ASSERT_EQ(headings.size(), 2u);
    EXPECT_NE(Item(headings[0], "lblEventsSOR"), nullptr);
    EXPECT_EQ(Item(headings[0], "lblEventsOZM"), nullptr);
    EXPECT_EQ(Item(headings[1], "lblEventsSOR"), nullptr);
    EXPECT_NE(Item(headings[1], "lblEventsOZM"), nullptr);

    // Without the key table only the vendor table prints.
    auto vendorOnly = Form(true);
    vendorOnly->EvTbl1 = 0;
    EXPECT_EQ(Rows(vendorOnly->QuickReport->Prepare()), (Rows_t{{"", "1"}, {"", "2"}}));
}

TEST_F(PrintFormTest, RowValues) {
    TRef* ref = AddTrace(4, 0);
    TSorData& t = *ref->data;
    t.keyEvents->GetEvent(3)->EC = "2E9999";
    t.keyEvents->GetEvent(3)->ER = -14000;
    t.fxdParams->ET = 3000;
    t.ozmParams->CT = 250;
    t.keyEvents->GetEvent(0)->EL = 500; // a front connector of 0.5 dB
    test_traces::AddVendorEvent(t, 2.0, 1.0); // the second marker before the first
    auto form = Form();
    const auto rows = BandsNamed(form->QuickReport->Prepare(), "QRSubDetail");
    ASSERT_EQ(rows.size(), 4u);
    // The first row: number 0, its loss, the attenuation its event stores (as the events table and
    // sortool show it), no cumulative loss; an event that stores none shows none.
    EXPECT_EQ(rows[0].Text("lblFV"), "S");
    EXPECT_EQ(rows[0].Text("lblLocationV"), "0.00000");
    EXPECT_EQ(rows[0].Text("lblLossV"), "0.500");
    EXPECT_EQ(rows[0].Text("lblAttenuationV"), QString::number(t.keyEvents->GetEvent(0)->ACI * 0.001, 'f', 3));
    EXPECT_NE(t.keyEvents->GetEvent(0)->ACI, 0);
    EXPECT_EQ(rows[0].Text("lblCumulativeLossV"), "");
    t.keyEvents->GetEvent(0)->ACI = 0;
    EXPECT_EQ(BandsNamed(Form()->QuickReport->Prepare(), "QRSubDetail")[0].Text("lblAttenuationV"), "");
    // Event 2: loss of 0 (0.5) + section before 1 (0.3 dB/km x 2 km) + loss of 1 (0.1) + section
    // before 2 (0.4 x 2).
    EXPECT_EQ(rows[1].Text("lblAttenuationV"), "*0.300");
    EXPECT_EQ(rows[1].Text("lblCumulativeLossV"), "1.100");
    EXPECT_EQ(rows[2].Text("lblCumulativeLossV"), "2.000");
    EXPECT_EQ(rows[2].Text("lblLossV"), "0.200");
    // Saturated end event.
    EXPECT_EQ(rows[3].Text("lblFV"), "R");
    EXPECT_EQ(rows[3].Text("lblReflectanceV"), ">-14.000");
    EXPECT_EQ(rows[3].Text("lblLossV"), ">3.000");
    // A vendor event whose markers are the wrong way round.
    EXPECT_EQ(rows[0].Text("lblLoss3V"), "?");
    EXPECT_EQ(rows[0].Text("lblLocBegV"), "2.00000");
}

TEST_F(PrintFormTest, StandardContent) {
    TRef* ref = AddTrace(3, 1);
    ref->data->genParams->CID = "Cable 7";
    auto form = Form();
    const TReportLayout layout = form->QuickReport->Prepare();
    const auto title = BandsNamed(layout, "TitleBand");
    ASSERT_EQ(title.size(), 1u);
    const QStringList memo = title[0].Text("RefMemo").split('\n');
    ASSERT_EQ(memo.size(), 15);
    EXPECT_TRUE(memo[3].startsWith("n=1.49896"));
    EXPECT_TRUE(memo[4].startsWith("BC=-80.0 dB"));
    EXPECT_TRUE(memo[7].startsWith("L2=10.00"));
    const QStringList ident = title[0].Text("RefMemo1").split('\n');
    ASSERT_EQ(ident.size(), 9);
    EXPECT_EQ(ident[0], "CID:Cable 7");
    EXPECT_EQ(title[0].Text("lblEEL"), "End-to-end loss:");
    EXPECT_TRUE(title[0].Text("lblViewAreaX").startsWith("X:[0.00000, 10.0000")) << title[0].Text("lblViewAreaX").toStdString();
    EXPECT_TRUE(title[0].Text("lblViewAreaX").endsWith(" km/div"));
    // The trace picture shows the trace and its grid.
    const TLaidItem* picture = Item(title[0], "imgRef");
    ASSERT_NE(picture, nullptr);
    int drawn = 0;
    for (int y = 0; y < picture->image.height(); y += 2)
        for (int x = 0; x < picture->image.width(); x += 2)
            drawn += picture->image.pixel(x, y) != qRgb(255, 255, 255);
    EXPECT_GT(drawn, 500);
    // The page header and footer on the one page; the footer names the program.
    ASSERT_EQ(layout.pages.size(), 1u);
    EXPECT_EQ(layout.pages[0].bands.back().name, "PageFooterBand");
    EXPECT_TRUE(layout.pages[0].bands.back().Text("lblFooter").contains("Lumetra"));
}

namespace {

// Typical height (pixels) of the glyphs of the picture's pixels that `of` picks: the median of the longer
// side of their connected pieces, lines (a piece one or two pixels thin) left out. Upward texts count by
// their glyphs' width on the picture, which is their height.
int GlyphHeight(const QImage& image, const std::function<bool(QRgb)>& of) {
    const int w = image.width(), h = image.height();
    std::vector<char> seen(static_cast<size_t>(w) * h, 0);
    std::vector<int> sizes;
    for (int y0 = 0; y0 < h; ++y0)
        for (int x0 = 0; x0 < w; ++x0) {
            if (seen[static_cast<size_t>(y0) * w + x0] || !of(image.pixel(x0, y0)))
                continue;
            int left = x0, right = x0, top = y0, bottom = y0;
            std::vector<std::pair<int, int>> stack{{x0, y0}};
            seen[static_cast<size_t>(y0) * w + x0] = 1;
            while (!stack.empty()) {
                const auto [x, y] = stack.back();
                stack.pop_back();
                left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h || seen[static_cast<size_t>(ny) * w + nx] ||
                            !of(image.pixel(nx, ny)))
                            continue;
                        seen[static_cast<size_t>(ny) * w + nx] = 1;
                        stack.emplace_back(nx, ny);
                    }
            }
            const int pw = right - left + 1, ph = bottom - top + 1;
            if (std::min(pw, ph) >= 3 && std::max(pw, ph) < 60)
                sizes.push_back(std::max(pw, ph));
        }
    if (sizes.empty())
        return 0;
    std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2), sizes.end());
    return sizes[sizes.size() / 2];
}

} // namespace

// On paper the events' texts of the graph read as its axis numbers do: glyphs of their height.
TEST_F(PrintFormTest, TheGraphsEventTextsAreAsTallAsItsAxisNumbers) {
    TRef* ref = AddTrace(4, 0);
    ref->Color = clBlue;
    auto form = std::make_unique<TfrmPrint>(nullptr, list.Get(0));
    form->Settings.showEventInfo = true;
    form->Settings.showEventBar = false;
    form->Settings.eventInfoColor1 = clRed;
    form->FillReport(value, border, true);
    const QImage image = form->imgRef->Image.convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(image.isNull());
    const int events = GlyphHeight(image, [](QRgb p) { return qRed(p) > 160 && qGreen(p) < 110 && qBlue(p) < 110; });
    const int numbers = GlyphHeight(image, [](QRgb p) { return qRed(p) < 90 && qGreen(p) < 90 && qBlue(p) < 90; });
    ASSERT_GT(numbers, 0);
    ASSERT_GT(events, 0);
    EXPECT_GE(events, numbers * 0.85) << "events' glyphs " << events << " px, axis numbers' " << numbers << " px";
    EXPECT_LE(events, numbers * 1.3) << "events' glyphs " << events << " px, axis numbers' " << numbers << " px";
}

TEST_F(PrintFormTest, CorpusTraceReportAsPdfWithTheTraceEmbedded) {
    const fs::path corpus = LUMETRA_CORPUS_DIR;
    if (!fs::exists(corpus / "MANIFEST.tsv"))
        GTEST_SKIP() << "corpus folder " << corpus << " is absent";
    // The largest trace file with key events.
    fs::path chosen;
    uintmax_t largest = 0;
    for (const auto& e : fs::recursive_directory_iterator(corpus)) {
        const std::string ext = e.path().extension().string();
        if (!e.is_regular_file() || (ext != ".sor" && ext != ".SOR") || e.file_size() <= largest)
            continue;
        TSorData probe;
        if (probe.LoadFromFile(e.path().c_str()) == 0 && probe.keyEvents->events.count > 2) {
            chosen = e.path();
            largest = e.file_size();
        }
    }
    ASSERT_FALSE(chosen.empty());
    auto ref = std::make_unique<TRef>(TString(chosen.c_str()));
    ASSERT_EQ(ref->data->LoadFromFile(chosen.c_str()), 0);
    list.Add(ref.release());
    list.RecalcRanges(true);
    value = TRect{list.XMin, list.YMin, list.XMax, list.YMax};
    border = value;
    fs::copy_file(PDFBIND_PATH, root / "pdfbind.so");
    auto form = Form();
    const std::string pdf = std::string(REPORTS_OUTPUT_DIR) + "/report_corpus.sor.pdf";
    fs::remove(pdf);
    ASSERT_TRUE(form->ExportPdf(pdf, &list));
    EXPECT_TRUE(ui.calls.empty());
    // The trace comes back out of the document.
    TPdfSorExtractor extractor(pdf);
    ASSERT_EQ(extractor.ExtractAll(), 1);
    TSorData back;
    EXPECT_EQ(back.LoadFromFile(extractor.GetFirstFileName().c_str()), 0);
    EXPECT_EQ(back.keyEvents->events.count, list.Get(0)->data->keyEvents->events.count);
    extractor.Unload();
    // Its pages, for a look.
    const std::vector<QImage> pages = form->QuickReport->PageImages(100);
    ASSERT_FALSE(pages.empty());
    for (size_t i = 0; i < pages.size(); ++i)
        pages[i].save(QString(REPORTS_OUTPUT_DIR) + QString("/report_corpus_page%1.png").arg(i + 1));

    // A PDF that cannot be written is reported.
    EXPECT_FALSE(Form()->ExportPdf((root / "missing" / "r.sor.pdf").string(), &list));
    ASSERT_EQ(ui.calls.size(), 1u);
    EXPECT_EQ(ui.calls[0].text.rfind("Unable to create PDF file.\n" + (root / "missing" / "r.sor.pdf").string() + "\n", 0),
              0u)
        << ui.calls[0].text;
}
