// The protocol report: the fibre table paired by module, the per-type refractive index, the title
// block with limit and average, the protocol mode, and the document written as a PDF.
#include "desktop/batch/printr.h"
#include "desktop/batch/tests/batch_fixture.h"

#include "common/sor/sorgenparams.h"
#include "platform/ui/text.h"

#include <QFile>

using namespace batch_test;

namespace {

// One printed row of the fibre table split into its halves, with the texts in column order, so a
// test can compare a whole half with one vector.
struct TRow {
    std::vector<QString> left, right;
};

class ProtocolReport : public BatchFolder {
protected:
    TBatchDataList list;

    // The four strings are module, module colour, fibre type and fibre colour, in the order
    // MakeEntry takes them. The defaults describe a fibre with three events and 0.2, so a test
    // spells out just what it varies.
    void Add(const std::string& module, const std::string& colour, const std::string& type,
             const std::string& fibreColour, int events = 3, double aci = 0.2, int wavelength = 1310) {
        list.Add(MakeEntry("t.sor", {module, colour, type, fibreColour}, wavelength, events, aci));
    }
    // The fibre table's rows as laid out: six texts per half.
    static std::vector<TRow> Rows(TfrmPrintR& form) {
        std::vector<TRow> rows;
        for (const TLaidPage& page : form.QCDetail1->Prepare().pages)
            for (const TLaidBand& band : page.bands) {
                if (band.name != "DetailBand1")
                    continue;
                TRow row;
                for (int c = 0; c < 6; ++c) {
                    // The cell is looked up by the label's own object name, so this helper holds
                    // no label names. The UTF-8 copy lives until the end of the full expression,
                    // long enough for the call.
                    row.left.push_back(band.Text(form.lblRow[0][c]->objectName().toUtf8().constData()));
                    row.right.push_back(band.Text(form.lblRow[1][c]->objectName().toUtf8().constData()));
                }
                rows.push_back(row);
            }
        return rows;
    }
    // The counterpart of Rows for the second report, where a detail row carries a fibre type and
    // its index.
    static std::vector<std::pair<QString, QString>> TypeRows(TfrmPrintR& form) {
        std::vector<std::pair<QString, QString>> rows;
        for (const TLaidPage& page : form.QCDetail2->Prepare().pages)
            for (const TLaidBand& band : page.bands)
                if (band.name == "DetailBand2")
                    rows.emplace_back(band.Text("lblOF"), band.Text("lblRI"));
        return rows;
    }
};

// Neighbouring entries with the same module form a group. Groups go left, right, left and so on,
// and a pair is as tall as its longer group: A with 3 fibres beside B with 2 takes three rows,
// then C starts a fourth on the left.
TEST_F(ProtocolReport, ModulesPairByParity) {
    Add("A", "red", "G652", "f1");
    Add("a ", "x", "G652", "f2", 2); // the same module; 2 events: "?"
    Add("A", "x", "G652", "f3");
    // The odd value makes the average telling: 1.145 over six fibres is 0.1908, shown as 0.191,
    // whereas leaving the "?" fibre out would give 0.229.
    Add("B", "blue", "G652", "f4", 3, 0.345);
    Add("B", "x", "G652", "f5");
    Add("C", "green", "G655", "f6");
    TfrmPrintR form(nullptr, list);
    const std::vector<TRow> rows = Rows(form);
    ASSERT_EQ(rows.size(), 4u);
    using V = std::vector<QString>;
    // Six null strings compare equal to empty texts, so this stands for a half with nothing
    // printed in it.
    const V empty(6);
    // Module name and colour stand on the group's first row alone, and the fibre number starts at
    // 1 in each group.
    EXPECT_EQ(rows[0].left, (V{"A", "red", "G652", "1", "f1", "0.200"}));
    EXPECT_EQ(rows[0].right, (V{"B", "blue", "G652", "1", "f4", "0.345"}));
    EXPECT_EQ(rows[1].left, (V{"", "", "G652", "2", "f2", "?"}));
    EXPECT_EQ(rows[1].right, (V{"", "", "G652", "2", "f5", "0.200"}));
    EXPECT_EQ(rows[2].left, (V{"", "", "G652", "3", "f3", "0.200"}));
    EXPECT_EQ(rows[2].right, empty);
    EXPECT_EQ(rows[3].left, (V{"C", "green", "G655", "1", "f6", "0.200"}));
    EXPECT_EQ(rows[3].right, empty);
    // "?" counts as 0 in the average over all six: (5 x 0.2 - 0.2 + 0.345) / 6.
    EXPECT_EQ(form.lblDbKmAver->Caption(), "0.191");
    // Preparing again gives the same rows.
    EXPECT_EQ(Rows(form).size(), 4u);
}

// Grouping looks at neighbours, not at the whole list: A, B, A gives three groups, so the second A
// opens a new row and counts from 1 again.
TEST_F(ProtocolReport, SeparatedRunsOfOneModuleAreSeparateModules) {
    Add("A", "", "", "");
    Add("B", "", "", "");
    Add("A", "", "", "");
    TfrmPrintR form(nullptr, list);
    const std::vector<TRow> rows = Rows(form);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].left[0], "A");
    EXPECT_EQ(rows[0].right[0], "B");
    EXPECT_EQ(rows[1].left[0], "A");
    EXPECT_EQ(rows[1].left[3], "1");
}

// Types are compared without regard to case or trailing blanks, and the spelling met first is
// shown: "g652" absorbs the later "G652 ". The blank type adds no row, so four entries give two
// rows, sorted by type.
TEST_F(ProtocolReport, FibreTypesOneRowEachOrOneEmptyRow) {
    Add("A", "", "G655", "");
    Add("A", "", "g652", "");
    Add("A", "", "", "");
    Add("A", "", "G652 ", "");
    // The index is stored in units of 1e-5, so 146800 prints as 1.46800. It is set on the first
    // entry of its type, the one the row shows.
    list.Get(1)->Ref->data->fxdParams->GI = 146800;
    TfrmPrintR form(nullptr, list);
    const auto rows = TypeRows(form);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].first, "g652");
    EXPECT_EQ(rows[0].second, "1.46800");
    EXPECT_EQ(rows[1].first, "G655");
    EXPECT_EQ(rows[1].second, QString::number(test_traces::kGroupIndex * 1e-5, 'f', 5));

    // A type made of a blank counts as none, and the table then keeps one row with empty texts.
    TBatchDataList untyped;
    untyped.Add(MakeEntry("t.sor", {"A", "", " ", ""}));
    TfrmPrintR none(nullptr, untyped);
    const auto empty = TypeRows(none);
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0], std::make_pair(QString(), QString()));
}

// Each case builds a fresh list and form, because the captions are read straight after
// construction.
TEST_F(ProtocolReport, TitleBlockAndLimitByWavelength) {
    struct Case {
        int wavelength;
        const char* text;
        const char* limit;
    };
    for (const Case& c : {Case{1310, "1310.0", "0.345"}, Case{1550, "1550.0", "0.220"}, Case{1625, "1625.0", "0,220"}}) {
        TBatchDataList one;
        one.Add(MakeEntry("t.sor", {"A", "", "", ""}, c.wavelength));
        // Eight titles fill the block: the first seven go to lblTitle and the eighth to
        // lblLengthNorm.
        for (int i = 0; i < 8; ++i)
            one.Titles[static_cast<size_t>(i)] = "T" + std::to_string(i);
        TSorData& data = *one.Get(0)->Ref->data;
        data.supParams->OMID = "OM-7";
        data.supParams->OMSN = "SN 42";
        // The range is stored as a time, so 10 km is converted here and has to come back as "10"
        // in the caption.
        data.fxdParams->AR = test_traces::TimeOfKm(data, 10);
        TfrmPrintR form(nullptr, one);
        EXPECT_EQ(form.lblWaveLength->Caption(), c.text);
        EXPECT_EQ(form.lblLimdDbKm->Caption(), c.limit) << c.wavelength;
        EXPECT_EQ(form.lblPulseWidth->Caption(), "100");
        EXPECT_EQ(form.lblOMID->Caption(), "OM-7");
        EXPECT_EQ(form.lblOMSN->Caption(), "SN 42");
        EXPECT_EQ(form.lblLmax->Caption(), "10");
        EXPECT_EQ(form.lblTitle[0]->Caption(), "T0");
        EXPECT_EQ(form.lblTitle[6]->Caption(), "T6");
        EXPECT_EQ(form.lblLengthNorm->Caption(), "T7");
    }
    // Fewer than 8 titles leave the design texts.
    TBatchDataList few;
    // Three titles are too few for the block, so not even the first of them replaces its design
    // text.
    few.Titles.resize(3);
    few.Add(MakeEntry("t.sor", {"A", "", "", ""}));
    TfrmPrintR form(nullptr, few);
    EXPECT_EQ(form.lblTitle[0]->Caption(), "q");
    EXPECT_EQ(form.lblLengthNorm->Caption(), "q");
}

TEST_F(ProtocolReport, ProtocolModeHidesTheLogoAndNamesTheProtocol) {
    Add("A", "", "G652", "");
    TfrmPrintR passport(nullptr, list);
    EXPECT_EQ(passport.lblMainTitle->Caption(), QString::fromUtf8("Сопроводительный паспорт"));
    EXPECT_TRUE(passport.imgLogo->Enabled);
    // The passport has been checked by now, so the same list can be switched to protocol mode for
    // the second form.
    list.Mode = 1;
    list.ProtocolName = ToCp1251(QString::fromUtf8("№ 5/П"));
    TfrmPrintR protocol(nullptr, list);
    EXPECT_EQ(protocol.lblMainTitle->Caption(), QString::fromUtf8("Протокол № 5/П"));
    EXPECT_FALSE(protocol.imgLogo->Enabled);
    EXPECT_FALSE(protocol.lblLocation->Enabled);
    // A disabled logo must also be missing from the laid-out band, so the layout is examined as
    // well as the flag.
    const TReportLayout layout = protocol.QCDetail1->Prepare();
    const TLaidBand& title = layout.pages.at(0).bands.at(0);
    EXPECT_EQ(title.name, "TitleBand1");
    for (const TLaidItem& item : title.items)
        EXPECT_NE(item.name, "imgLogo");
}

TEST_F(ProtocolReport, CompositeDocumentAsPdf) {
    // Dividing i by 12 adds a suffix, so the 48 fibres form twelve modules of four, from "1-0" to
    // "3-3", each with its colour on the first fibre.
    const char* modules[] = {"1", "1", "1", "1", "2", "2", "2", "2", "3", "3", "3", "3"};
    for (int i = 0; i < 48; ++i)
        Add(std::string(modules[i % 12]) + "-" + std::to_string(i / 12), i % 4 == 0 ? "red" : "", i % 2 ? "G652" : "G655",
            "f" + std::to_string(i % 4 + 1), 3, 0.18 + 0.001 * i);
    for (int i = 0; i < 8; ++i)
        list.Titles[static_cast<size_t>(i)] = ToCp1251(QString::fromUtf8("Поле ") + QString::number(i));
    list.Mode = 1;
    list.ProtocolName = "7";
    TfrmPrintR form(nullptr, list);
    const TReportLayout layout = form.QCReport->Prepare();
    ASSERT_GE(layout.pages.size(), 2u);
    // The second report starts on a page of its own.
    EXPECT_EQ(layout.pages.back().bands.front().name, "TitleBand2");
    EXPECT_EQ(layout.pages.front().bands.front().name, "TitleBand1");
    const std::string pdf = std::string(BATCH_OUTPUT_DIR) + "/protocol.pdf";
    std::string error;
    ASSERT_TRUE(form.QCReport->ExportPdf(pdf, &error)) << error;
    QFile file(QString::fromStdString(pdf));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // A PDF file begins with these five bytes, which tells a written document from an empty file.
    EXPECT_TRUE(file.read(5) == "%PDF-");
    EXPECT_EQ(form.QCReport->PageImages(30).size(), layout.pages.size());
}

} // namespace
