// Report templates: page setup, band keys, items and their texts in the label content language,
// pictures by their letters, monochrome reports, group reports in columns, unreadable templates.
#include "desktop/reports/module_print.h"
#include "desktop/reports/print_form.h"
#include "desktop/reports/tests/report_fixture.h"

#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "desktop/shell/preferences.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QPrinterInfo>

#include <set>

namespace {

// Takes a template through the whole path: the text goes into the settings folder, Print makes the
// form from it, the bands are prepared and the layout is returned. Tests then look either at the
// live bands and items of the form or at the laid-out pages.
class TemplateTest : public ReportTest {
protected:
    TRefPreferences prefs;
    TModulePrint print;

    void SetUp() override {
        ReportTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        prefs.PrintColor = 1;
        prefs.PrintEx = 1;
        prefs.ShowEventBar = 1;
        prefs.ShowEventInfo = 0;
        prefs.PrintExSetupFile = "report.ini";
        // The module holds a pointer, so a test can change a preference after set-up and see it in
        // its next Print.
        print.Preferences = &prefs;
        print.SettingsFolder = (root / "etc_gui").string() + "/";
    }
    // Builds the report after `text` without any output (mode 5 outputs nothing).
    TReportLayout Build(const std::string& text) {
        WriteFile(root / "etc_gui" / "report.ini", text);
        // EXPECT and not ASSERT, because the ASSERT macros need a function that returns void.
        EXPECT_EQ(print.Print(&list, &value, nullptr, 5, &border), 1);
        print.Form->PrepareBands();
        return print.Form->QuickReport->Prepare();
    }
    // Null when no band has that object name; the column test relies on this to show that a band
    // is gone.
    TReportBand* Band(const char* name) { return print.Form->QuickReport->findChild<TReportBand*>(name); }
    // The labels of a band in item order, with pictures left out. The band must exist.
    std::vector<TReportLabel*> Labels(const char* band) {
        std::vector<TReportLabel*> out;
        for (TReportItem* i : Band(band)->Items())
            if (auto* l = qobject_cast<TReportLabel*>(i))
                out.push_back(l);
        return out;
    }
    static int Coloured(const QImage& image, QRgb colour) {
        int n = 0;
        // Counts exact matches of opaque pixels. Blended pixels at the edge of a line do not
        // count, so tests compare with a lower bound where they expect a colour and with 0 where
        // it must be absent.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += image.pixel(x, y) == colour;
        return n;
    }
};

// The two colour types order their bytes differently: TColor has red in the lowest byte, QRgb has
// it above green and blue. The colours must go through here before they are compared with image
// pixels.
QRgb Rgb(TColor c) {
    return qRgb(GetRValue(c), GetGValue(c), GetBValue(c));
}

} // namespace

TEST_F(TemplateTest, LineOperations) {
    std::string text = "10, 20, 0, 0|*FN|B", part;
    // The text before the separator goes to `part`, and `text` keeps what follows it, so repeated
    // calls walk through the fields of a line.
    EXPECT_TRUE(TakeUntilChar(text, part, '|'));
    EXPECT_EQ(part, "10, 20, 0, 0");
    EXPECT_EQ(text, "*FN|B");
    EXPECT_FALSE(TakeUntilChar(text = "abc", part, '|'));
    // The result starts at the separator itself, unlike the rest that TakeUntilChar leaves.
    EXPECT_STREQ(CutAtChar("a|b", '|'), "|b");
    EXPECT_EQ(CutAtChar("ab", '|'), nullptr);
    int l, t, w, h;
    ParseItemRect("5, 6, x, 8", l, t, w, h);
    // Reading stops at the first field that is not a number: x gives 0, and the valid 8 behind it
    // is lost as well.
    EXPECT_EQ((std::vector<int>{l, t, w, h}), (std::vector<int>{5, 6, 0, 0}));
    ParseItemRect("99999999999, -5,3,4", l, t, w, h); // clamped, never overflowing
    EXPECT_EQ((std::vector<int>{l, t, w, h}), (std::vector<int>{2147483647, -5, 3, 4}));
    // A colour needs three numbers; with two the default passed in is returned.
    EXPECT_EQ(ParseColorText("255, 0", clGreen), clGreen);
    EXPECT_EQ(ParseColorText("255, 0, 0", clGreen), clRed);
    // Each part keeps its low eight bits: 256 becomes 0 and 258 becomes 2.
    EXPECT_EQ(ParseColorText("256, 1, 258", clGreen), RGB(0, 1, 2));
}

TEST_F(TemplateTest, ItemsOfABand) {
    AddTrace(3, 1);
    const TReportLayout layout = Build("[title]\nHeight=60\nFrame=TB\nColor=255, 0\nItems=4\n"
                                       "Item01=10, 20, 0, 0|*FN|\n"
                                       "Item02=10, 20, 0, 0||B\n"
                                       "Item03=10, 20, 50, 8\n"
                                       "Item04=5, 30, 60, 0|\"Fibre: \" FID, *LMAX *TP|B|12|204|0, 0, 128\n"
                                       "[header]\nHeight=0\nColor=255, 0, 0\nItems=1\nItem01=3, 3, 40, 5|ABC|\n");
    // The designed controls are gone; the two label lines make two labels.
    const auto labels = Labels("TitleBand");
    // Item02 has an empty text field and Item03 has none, so of four item lines only Item01 and
    // Item04 become labels.
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[0]->Lines, QStringList{"FN :route_1550.sor"});
    EXPECT_TRUE(labels[0]->AutoSize);
    // The comma outside the quotes starts a new line, while blanks only part the words of one
    // line.
    EXPECT_EQ(labels[1]->Lines.size(), 2);
    // One blank comes from the quoted text. The second must come from FID, which this test leaves
    // as the trace was made, since neighbouring parts are joined with nothing between them.
    EXPECT_EQ(labels[1]->Lines[0], "Fibre:  ");
    EXPECT_TRUE(labels[1]->Lines[1].startsWith("Lmax=")) << labels[1]->Lines[1].toStdString();
    EXPECT_TRUE(labels[1]->Lines[1].contains("TP=")) << labels[1]->Lines[1].toStdString();
    // After the text come the style, the point size, a number that is not checked here, and the
    // colour.
    EXPECT_TRUE(labels[1]->Font.bold());
    EXPECT_EQ(labels[1]->Font.pointSize(), 12);
    EXPECT_EQ(labels[1]->FontColor, RGB(0, 0, 128));
    // Height 0: two lines high, each line rounded up to whole pixels (how far up depends on the font).
    EXPECT_GE(labels[1]->Height, 2 * labels[1]->LineHeight() - 1e-9);
    EXPECT_LT(labels[1]->Height, 2 * labels[1]->LineHeight() + ReportPixelsToMm(2));
    // The letters T and B in the template switch on the first two of the four frame flags.
    EXPECT_EQ(Band("TitleBand")->Frame, (TFrameLines{true, true, false, false}));
    EXPECT_EQ(Band("TitleBand")->Color, clWhite); // two numbers keep the colour
    EXPECT_EQ(Band("PageHeaderBand")->Color, clRed);
    // Height 0: the lowest item (3 mm + 5 mm: 11 + 19 = 30 pixels) plus 5 pixels.
    EXPECT_EQ(Band("PageHeaderBand")->PixelHeight(), 35);
    EXPECT_EQ(Labels("PageHeaderBand")[0]->Lines, QStringList{""}); // not a keyword: nothing
    // The footer band without a section keeps its frame; its notice went to its bottom.
    EXPECT_TRUE(Band("PageFooterBand")->Frame.Top);
    EXPECT_NE(Band("PageFooterBand")->findChild<TReportLabel*>("lblFooter"), nullptr);
    EXPECT_FALSE(layout.pages.empty());
}

TEST_F(TemplateTest, LabelContentLanguage) {
    TRef* ref = AddTrace(0, 0);
    ref->data->genParams->FID = "F12";
    Build("[title]\nHeight=20\n");
    // Build has to run first, because the label needs the title band as its parent. Being a local,
    // the label is destroyed before the form and takes itself off its parent.
    TReportLabel label(Band("TitleBand"));
    // The rules shown: an unknown word gives nothing, quoted text is kept as it is with its
    // commas, a comma outside quotes starts a new line, a star puts the field's name in front, and
    // a quote left open runs to the end of the text.
    const struct {
        const char* text;
        QStringList lines;
    } cases[] = {
        {"ABC", {""}},
        {"\"ABC\"", {"ABC"}},
        {"\"a, b\" FID", {"a, bF12"}},
        {"FN,FID", {"route_1550.sor", "F12"}},
        {"*FID", {"FID:F12"}},
        {"\"open", {"open"}},
        {"FID \"x", {"F12x"}},
    };
    for (const auto& c : cases) {
        label.Hint = c.text;
        print.FillText(&label);
        EXPECT_EQ(label.Lines, c.lines) << c.text;
    }
}

TEST_F(TemplateTest, PicturesByTheirLetters) {
    TRef* first = AddTrace(3, 1, "a_1310.sor", -3, 0.0002);
    TRef* second = AddTrace(3, 1, "b_1550.sor", -3, 0.0001);
    first->Color = clRed;
    second->Color = clBlue;
    // The window's current trace is the second one, yet the pictures without M are expected to
    // show the first.
    list.Current = 1;
    // Half the range visible.
    border = TRect{value.Left, value.Top, value.Left + (value.Right - value.Left) / 2, value.Bottom};
    Build("[title]\nHeight=90\nItems=4\n"
          "Item01=5, 5, 120, 60|IMG|OREG\n"
          "Item02=130, 5, 120, 60|IMG|MC\n"
          "Item03=5, 70, 60, 15|IMG|\n"
          "Item04=130, 70, 60, 15|IMG|C\n");
    std::vector<TReportPicture*> pictures;
    for (TReportItem* i : Band("TitleBand")->Items())
        if (auto* p = qobject_cast<TReportPicture*>(i))
            pictures.push_back(p);
    // The checks below go by index and rely on the pictures standing in the order of the Item
    // lines.
    ASSERT_EQ(pictures.size(), 4u);
    EXPECT_EQ(pictures[0]->Frame, (TFrameLines{true, true, true, true}));
    // OREG: the whole trace in black, its view frame, event marks, grid.
    const QImage& overview = pictures[0]->Image;
    EXPECT_GT(Coloured(overview, qRgb(0, 0, 0)), 200);
    // Item01 has no C, so not even the red trace may leave a red pixel.
    EXPECT_EQ(Coloured(overview, Rgb(clRed)), 0);
    // MC: both traces of the window in their colours.
    EXPECT_GT(Coloured(pictures[1]->Image, Rgb(clRed)), 50);
    EXPECT_GT(Coloured(pictures[1]->Image, Rgb(clBlue)), 50);
    // No letters: only the trace at the report's current index (the first), in black; C: in its colour.
    EXPECT_GT(Coloured(pictures[2]->Image, qRgb(0, 0, 0)), 50);
    EXPECT_GT(Coloured(pictures[3]->Image, Rgb(clRed)), 50);
    EXPECT_EQ(Coloured(pictures[3]->Image, Rgb(clBlue)), 0);
    pictures[1]->Image.save(QString(REPORTS_OUTPUT_DIR) + "/template_mc.png");
    pictures[0]->Image.save(QString(REPORTS_OUTPUT_DIR) + "/template_oreg.png");

    // Without colour printing C draws black.
    prefs.PrintColor = 0;
    Build("[title]\nHeight=90\nItems=1\nItem01=130, 5, 120, 60|IMG|MC\n");
    // The template now has a single item, so a search by type alone is enough.
    const QImage& mono = Band("TitleBand")->findChild<TReportPicture*>()->Image;
    EXPECT_EQ(Coloured(mono, Rgb(clBlue)), 0);
    EXPECT_GT(Coloured(mono, qRgb(0, 0, 0)), 100);
}

TEST_F(TemplateTest, MonochromeReports) {
    AddTrace(3, 1);
    prefs.PrintColor = 0;
    Build("[title]\nHeight=30\nColor=0, 0, 0\nItems=2\n"
          "Item01=1, 1, 0, 0|FN|B|9|204|0, 0, 255\n"
          "Item02=1, 8, 0, 0|FN|B|9|204|255, 255, 255\n");
    EXPECT_EQ(Band("PageHeaderBand")->Color, clWhite); // silver
    EXPECT_EQ(Band("TitleBand")->Color, clBlack);      // black stays
    const auto labels = Labels("TitleBand");
    ASSERT_EQ(labels.size(), 2u);
    // Blue text turns black while white text stays white, so white lettering on the black band can
    // still be read.
    EXPECT_EQ(labels[0]->FontColor, clBlack);
    EXPECT_EQ(labels[1]->FontColor, clWhite);
    // Also without a template.
    prefs.PrintEx = 0;
    // An empty template file is still written, but PrintEx is 0 and the standard form with its
    // trace picture is expected.
    Build("");
    EXPECT_EQ(Band("PageFooterBand")->Color, clWhite);
    EXPECT_NE(print.Form->imgRef, nullptr);
}

TEST_F(TemplateTest, ColumnsMakeAGroupReportOfEveryTrace) {
    AddTrace(3, 1, "a.sor");
    AddTrace(3, 1, "b.sor");
    AddTrace(3, 1, "c.sor");
    const TReportLayout layout = Build("[report]\nColumns=2\nGroup=0\nPortrait=1\n[title]\nHeight=20\n"
                                       "[detail]\nHeight=120\nItems=2\nItem01=2, 2, 0, 0|FN|\n"
                                       "Item02=2, 10, 80, 60|IMG|G\n");
    // Two columns make a group report although the template itself says Group=0.
    EXPECT_EQ(print.Form->GroupReport, 1);
    EXPECT_EQ(Band("QRSubDetail"), nullptr);
    const auto details = BandsNamed(layout, "ColumnBand");
    // One band for each trace in the list, in list order, and not for the current trace alone.
    ASSERT_EQ(details.size(), 3u);
    EXPECT_EQ(details[0].Text("tmplLabel"), "a.sor");
    EXPECT_EQ(details[1].Text("tmplLabel"), "b.sor");
    EXPECT_EQ(details[2].Text("tmplLabel"), "c.sor");
    // Two columns side by side, then the next page.
    EXPECT_DOUBLE_EQ(details[0].rect.top(), details[1].rect.top());
    EXPECT_GT(details[1].rect.left(), details[0].rect.left() + 50);
    // Three traces at two to a row need two rows; with bands of height 120 the second row falls on
    // page 2.
    EXPECT_EQ(layout.pages.size(), 2u);
    // The width of an upright A4 page in millimetres.
    EXPECT_DOUBLE_EQ(layout.widthMm, 210);
}

TEST_F(TemplateTest, UnreadableTemplateLeavesTheStandardReport) {
    AddTrace(3, 1);
    prefs.PrintExSetupFile = "missing.ini";
    // Print still returns 1: the missing file is reported once, with its full path as the caption,
    // and the standard report is built in place of the template.
    EXPECT_EQ(print.Print(&list, &value, nullptr, 5, &border), 1);
    ASSERT_EQ(ui.calls.size(), 1u);
    EXPECT_EQ(ui.calls[0].text, "Error reading print setup file.");
    EXPECT_EQ(ui.calls[0].caption, (root / "etc_gui" / "missing.ini").string());
    EXPECT_NE(print.Form->imgRef, nullptr);
    print.Form->PrepareBands();
    const TReportLayout layout = print.Form->QuickReport->Prepare();
    // Three rows for a trace with three key events and one vendor event.
    EXPECT_EQ(BandsNamed(layout, "QRSubDetail").size(), 3u);
    EXPECT_FALSE(BandsNamed(layout, "TitleBand")[0].Text("RefMemo").isEmpty());
}

TEST_F(TemplateTest, PrintWithoutPrintersSaysSo) {
    AddTrace(1, 0);
    prefs.PrintEx = 0;
    // The message can only be tested where no printer is installed. Skipping before the call also
    // means that Print in mode 1 does not run on a machine that has one.
    if (!QPrinterInfo::availablePrinters().isEmpty())
        GTEST_SKIP() << "this system has printers";
    // No report comes out here, so the result is 0, unlike the 1 returned after an unreadable
    // template.
    EXPECT_EQ(print.Print(&list, &value, nullptr, 1, &border), 0);
    ASSERT_EQ(ui.calls.size(), 1u);
    // Says that no printer is set up and how to add one, under the program's name.
    EXPECT_EQ(ui.calls[0].text, kNoPrinterText);
    EXPECT_EQ(ui.calls[0].caption, QCoreApplication::applicationName().toStdString());
}
