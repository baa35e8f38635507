// The open dialog's trace preview as the file service drives it: the description under the picture,
// the picture, a missing file, and a PDF document showing the first trace it carries.
#include "common/base/tests/process_io.h"
#include "common/base/tests/program_root_test.h"
#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "desktop/convert/pdfpreview.h"
#include "desktop/convert/pdfsor.h"
#include "desktop/filedlg/filedlg.h"
#include "desktop/files/module_files.h"
#include "desktop/tracelist/reflist.h"
#include "platform/ui/services.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QToolButton>

#include <cstdarg>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// The attribute sits on a separate declaration so the compiler checks arguments against the
// format. Text beyond 255 characters is cut off by vsnprintf, which is ample for one description
// line.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

// Joins a real open dialog to TModuleFiles, so that Select runs the same chain as a user's click:
// the dialog's selection change calls the file service, which loads the trace into the preview ref
// and sets the description the tests read.
class PreviewTest : public ProgramRootTest {
protected:
    TScriptedUiServices ui;
    std::unique_ptr<TUiServicesScope> scope;
    TFileOpenDlgAllWinOS open{nullptr};
    std::unique_ptr<TModuleFiles> files;

    void SetUp() override {
        ProgramRootTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here before anything is built on it.
        ASSERT_FALSE(HasFatalFailure());
        scope = std::make_unique<TUiServicesScope>(ui);
        files = std::make_unique<TModuleFiles>();
        files->SetOpenDialog(&open, nullptr);
    }
    void TearDown() override {
        // The file service goes first: its destructor clears the handlers and preview ref it set
        // on `open`, so the dialog must still be alive.
        files.reset();
        scope.reset();
        ProgramRootTest::TearDown();
    }

    // OTDR "4711" reads as a positive number, so the description shows it; OMSN is the fallback
    // that one case switches to.
    static std::unique_ptr<TSorData> Trace(int16_t nw = 1550) {
        auto trace = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(3));
        trace->genParams->NW = nw;
        trace->supParams->MFID = "OTDR-7";
        trace->supParams->OTDR = "4711";
        trace->supParams->OMSN = "M-99";
        return trace;
    }
    std::string Save(TSorData& trace, const char* name) {
        const std::string path = (root / name).string();
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_EQ(sim::fibre::SaveSorFile(trace, path.c_str()), 0);
        return path;
    }
    void Select(const std::string& path) {
        open.ClassicDialog()->DoSelectionChange(QString::fromLocal8Bit(path.c_str()));
    }
    std::string Description() { return open.ClassicDialog()->FileDescription(); }
};

// The eight lines as the description's format gives them, for the kilometre unit.
std::string ExpectedDescription(const TSorData& t) {
    const auto& fx = *t.fxdParams;
    // GI holds the index times 100000: 146800 gives 1.468. Zero would divide by zero below, so it
    // counts as 1.
    const double index = fx.GI > 0 ? fx.GI * 1e-5 : 1.0;
    // Times are in units of 1e-10 s, counted from UO. With index 1.5, a difference of 1000000
    // gives 299792.5 / 1.5 * 1e-4, about 19.986 km.
    auto km = [&](double time) { return 299792.5 / index * (time - t.genParams->UO) * 1e-10; };
    const bool serial = std::atoi(t.supParams->OTDR.c_str()) >= 1;
    const int32_t nasf = t.ozmParams->NASF;
    std::string text = std::string(fx.GetDateTimeText().c_str()) + "\n";
    text += std::string(t.supParams->MFID.c_str()) + " \xB9" +
            (serial ? t.supParams->OTDR.c_str() : t.supParams->OMSN.c_str()) + "\n";
    // Prints the stored GI, not `index`: with GI 0 the line says n=0.00000 although the distances
    // use 1.
    text += Format("n=%.5lf \t SM-%d\n", fx.GI * 0.00001, t.genParams->NW);
    // The factor 1e-4 brings DS to the time units above and 1000 turns km into metres. Index 1.5
    // and DS 500000 give 0.9993 m, which two significant digits print as 1.
    text += Format("Lmax=%.5lf km \t dL=%.2lg m\n", km(fx.AR),
                   299792.5 / index * (fx.DS[0] * 1e-4) * 1e-10 * 1000);
    text += Format("L1=%.5lf km\n", km(fx.PointToTime(0)));
    text += Format("L2=%.5lf km\n", km(fx.PointToTime(fx.GetPointCount())));
    // NAV 4096 with NASF 4 gives 1024; with NASF 0 it stays 4096.
    text += Format("Nav=%d\n", nasf != 0 ? fx.NAV / nasf : fx.NAV);
    text += Format("Tp=%i ns", fx.PWU[0]);
    return text;
}

} // namespace

TEST_F(PreviewTest, DescriptionOfAGeneratedTrace) {
    struct Case {
        const char* what;
        std::function<void(TSorData&)> change;
    } cases[] = {
        {"as measured", [](TSorData&) {}},
        {"no averaging divisor: the count undivided", [](TSorData& t) { t.ozmParams->NASF = 0; }},
        {"no serial number: the module's", [](TSorData& t) { t.supParams->OTDR = "0"; }},
        {"group index 0: distances as with index 1", [](TSorData& t) { t.fxdParams->GI = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto trace = Trace();
        // Set before the case's change, so that a case can override them.
        trace->ozmParams->NASF = 4;
        trace->fxdParams->NAV = 4096;
        c.change(*trace);
        const std::string path = Save(*trace, "t.sor");
        // The expectation comes from the file read back, not from the trace in memory, so any
        // rounding done by saving affects both sides alike.
        TSorData stored;
        ASSERT_EQ(stored.LoadFromFile(path.c_str()), 0);
        Select(path);
        EXPECT_TRUE(open.GetPreviewLoaded());
        EXPECT_EQ(Description(), ExpectedDescription(stored));
    }
}

TEST_F(PreviewTest, OverviewPaintsAndAMissingFileShowsNothing) {
    auto trace = Trace();
    const std::string path = Save(*trace, "t.sor");
    Select(path);
    TPaintBox* box = open.GetPaintBox();
    box->resize(155, 98);
    // Grabbing the box makes it paint, which runs the service's paint handler at the size just
    // set.
    const QImage picture = box->grab().toImage();
    int dark = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            dark += qGray(picture.pixel(x, y)) < 128 ? 1 : 0;
    EXPECT_GT(dark, 100); // a trace across the box, not an empty one
    picture.save(QString(FILEDLG_OUTPUT_DIR) + "/preview.png");
    EXPECT_TRUE(open.GetButton()->isEnabled());
    // The whole dialog, for a look at its layout.
    TOpenPreviewDialog* dialog = open.ClassicDialog();
    dialog->setDirectory(QString::fromLocal8Bit(root.string().c_str()));
    dialog->resize(820, 480);
    dialog->show();
    // Selected again so that the picture shows this file, whatever the new folder and showing the
    // dialog did to the selection.
    Select(path);
    dialog->grab().save(QString(FILEDLG_OUTPUT_DIR) + "/open_dialog.png");
    dialog->hide();

    Select((root / "gone.sor").string());
    EXPECT_FALSE(open.GetButton()->isEnabled());
    EXPECT_EQ(Description(), "");
    // An unreadable file: no preview, the paint draws no trace.
    Write((root / "bad.sor").string(), "not a trace");
    Select((root / "bad.sor").string());
    EXPECT_FALSE(open.GetPreviewLoaded());
    // The button follows whether a file is there, not whether it loads, unlike the missing file
    // above.
    EXPECT_TRUE(open.GetButton()->isEnabled());
}

// A valid trace followed by 1.9 GB of zeros (a sparse file) previews as the trace alone, read up to its last
// block: the zeros are not read (the bytes this process reads, /proc/self/io, stay far below them).
TEST_F(PreviewTest, AFilePaddedPastItsBlocksPreviewsWithoutReadingThePadding) {
    auto trace = Trace();
    const std::string plain = Save(*trace, "plain.sor"), padded = Save(*trace, "padded.sor");
    fs::resize_file(padded, 1900ull * 1000 * 1000);
    Select(plain);
    ASSERT_TRUE(open.GetPreviewLoaded());
    const std::string expected = Description();
    // Taken after the plain file's preview, so the difference covers the padded one alone.
    const unsigned long long before = ProcessBytesRead();
    Select(padded);
    const unsigned long long read = ProcessBytesRead() - before;
    EXPECT_TRUE(open.GetPreviewLoaded());
    EXPECT_EQ(Description(), expected);
    // A count of zero is taken as no usable figure, and the limit is then not checked.
    if (before > 0) {
        // 16 MiB is also below the service's own 64 MiB preview limit, so reading padding up to
        // that limit would fail here too.
        EXPECT_LT(read, 16ull << 20) << "the padding was read";
    }
}

TEST_F(PreviewTest, PdfShowsItsFirstTraceAndLeavesNothingBehind) {
    fs::copy_file(PDFBIND_PATH, root / "pdfbind.so");
    TPdfPreview pdf;
    int prepared = 0, done = 0;
    // The handlers refer to locals of this test, so files may be selected only while its body
    // runs. A result of 0 makes the service load the selected file itself; otherwise it loads the
    // name left in the preview ref.
    files->SetOnPrepareFile([&](const std::string& name, TRef* preview) {
        ++prepared;
        return pdf.Prepare(name, preview);
    });
    // Runs after the load, whether it succeeded or not, so what Prepare set up is released only
    // once it has been read.
    files->SetOnFileDone([&] {
        ++done;
        pdf.Release();
    });
    auto shareTemporaries = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(root / "share"))
            n += e.path().filename().string().front() == '~' ? 1 : 0;
        return n;
    };

    const std::string report = (root / "report.sor.pdf").string();
    {
        TRefList list;
        auto ref = std::make_unique<TRef>(TString("/m/route_1625.sor"));
        ref->data->Assign(Trace(1625).get());
        list.Add(ref.release());
        TPdfSorInjector injector(report, &list);
        QPdfWriter writer(QString::fromLocal8Bit(injector.GetTempFileName().c_str()));
        // The unnamed painter ends with this statement and so finishes the PDF, which must be
        // complete before Inject works on it.
        QPainter(&writer).drawText(100, 100, "report");
        injector.Inject();
    }
    Select(report);
    EXPECT_TRUE(open.GetPreviewLoaded());
    // 1625 differs from the 1550 that Trace uses by default, so a match shows that the embedded
    // trace was read.
    EXPECT_NE(Description().find("SM-1625"), std::string::npos);
    EXPECT_EQ(open.GetPreviewRef()->data->genParams->NW, 1625);
    EXPECT_EQ(shareTemporaries(), 0);

    // A PDF without traces shows no trace, not the previous one.
    const std::string plain = (root / "plain.pdf").string();
    {
        QPdfWriter writer(QString::fromLocal8Bit(plain.c_str()));
        QPainter(&writer).drawText(100, 100, "plain");
    }
    Select(plain);
    EXPECT_FALSE(open.GetPreviewLoaded());
    EXPECT_EQ(shareTemporaries(), 0);
    // One call for each selected PDF, including the one without traces: a failed load must still
    // reach the release.
    EXPECT_EQ(prepared, 2);
    EXPECT_EQ(done, 2);
}
