// Traces embedded into PDF reports and extracted again through the real pdfbind library, PDFs of
// unknown origin with hostile attachment names, and the library's visible entries.
#include "desktop/convert/pdfsor.h"
#include "desktop/convert/tests/convert_fixture.h"
#include "desktop/tracelist/reflist.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFEFStreamObjectHelper.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFFileSpecObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QProcess>

#include <zlib.h>

#include <algorithm>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace {

// One attachment to plant in a test PDF. With zeroBomb set, data is a decimal number: "1000"
// stands for a thousand zero bytes, not for four characters.
struct TAttachment {
    std::string name;
    std::string data;
    bool zeroBomb = false; // data is the size of a run of zeros, stored compressed
};

// Adds attachments to a PDF as a foreign program would: keys "k00", "k01" ... in this order, each
// with its own file name.
void AddAttachments(const std::string& in, const std::string& out, const std::vector<TAttachment>& files) {
    QPDF pdf;
    pdf.processFile(in.c_str());
    QPDFEmbeddedFileDocumentHelper helper(pdf);
    for (size_t i = 0; i < files.size(); ++i) {
        // For a zero run the stream first receives the digits as content; the block below replaces
        // them with the compressed bytes.
        auto stream = QPDFEFStreamObjectHelper::createEFStream(pdf, files[i].data);
        if (files[i].zeroBomb) {
            const std::string zeros(std::stoul(files[i].data), '\0');
            // compressBound gives the worst-case size for the buffer. compress2 then sets size to
            // the bytes really used, and the string is cut to that before it goes into the PDF.
            uLongf size = compressBound(zeros.size());
            std::string packed(size, '\0');
            ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                                reinterpret_cast<const Bytef*>(zeros.data()), zeros.size(), 1),
                      Z_OK);
            packed.resize(size);
            // The data is already compressed, so the filter name has to go with it; without the
            // name a reader would take the packed bytes for the content.
            stream.getObjectHandle().replaceStreamData(packed, QPDFObjectHandle::newName("/FlateDecode"),
                                                       QPDFObjectHandle::newNull());
        }
        auto spec = QPDFFileSpecObjectHelper::createFileSpec(pdf, files[i].name, stream);
        char key[32];
        std::snprintf(key, sizeof(key), "k%02zu", i);
        // The key, not the file name, identifies an entry in the PDF. Two attachments called
        // "same.sor" therefore both survive, as k03 and k04 for instance, where keys made from the
        // names would let the second replace the first.
        helper.replaceEmbeddedFile(key, spec);
    }
    QPDFWriter writer(pdf, out.c_str());
    writer.setDecodeLevel(qpdf_dl_none); // the bomb stays compressed
    writer.write();
}

std::set<std::string> NamesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

} // namespace

// Export and ExtractAll form the two halves of a round trip, and both check on the way that
// nothing stays behind in share/.
class PdfSorTest : public ConvertTest {
protected:
    // Injects the list into a report PDF at `target` as the report generator does.
    void Export(const std::string& target, TRefList* list) {
        // The order is fixed: the injector names a temporary file, the report is written there,
        // Inject builds the target from it, and Release deletes it.
        TPdfSorInjector injector(target, list);
        const std::string temp = injector.GetTempFileName();
        ASSERT_FALSE(temp.empty());
        EXPECT_EQ(fs::path(temp).parent_path(), root / "share");
        EXPECT_EQ(fs::path(temp).filename().string().front(), '~');
        // The temporary report holds the user's data, so other accounts must not be able to read
        // it.
        EXPECT_EQ(fs::status(temp).permissions() & fs::perms::others_read, fs::perms::none);
        WriteReportPdf(temp);
        injector.Inject();
        EXPECT_EQ(injector.Release(), 1);
        EXPECT_FALSE(fs::exists(temp));
    }

    // The extracted files by base name, with their bytes; the extractor is unloaded afterwards.
    std::map<std::string, std::vector<uint8_t>> ExtractAll(const std::string& pdf, int expectedResult = 1) {
        // The bytes are copied into the map while the extractor is loaded, because Unload deletes
        // the files behind the names.
        std::map<std::string, std::vector<uint8_t>> out;
        TPdfSorExtractor extractor(pdf);
        EXPECT_EQ(extractor.ExtractAll(), expectedResult);
        for (const std::string& name : extractor.FileNames()) {
            // Each file must lie directly in the extraction folder, not in a subfolder or outside
            // it.
            EXPECT_EQ(fs::path(name).parent_path().string(), extractor.FolderName());
            out[fs::path(name).filename().string()] = ReadBytes(name);
        }
        EXPECT_EQ(extractor.GetFirstFileName(),
                  extractor.FileNames().empty() ? std::string() : extractor.FileNames().front());
        // Copied before Unload, so that the check below does not depend on what the extractor
        // reports afterwards.
        const std::string folder = extractor.FolderName();
        EXPECT_EQ(extractor.Unload(), 1);
        if (!folder.empty()) {
            EXPECT_FALSE(fs::exists(folder));
        }
        // Holds only while the caller keeps no other extractor or injector alive, since their
        // temporaries would be in share/ too.
        EXPECT_TRUE(ShareTemporaries().empty());
        return out;
    }
};

TEST_F(PdfSorTest, TracesComeBackByteForByte) {
    TRefList list;
    // release() ends the unique_ptr's ownership, so the pointer is left to the list alone.
    list.Add(MakeRef("/data/a/route_1310.sor", 7, 1310).release());
    list.Add(MakeRef("/data/b/route_1550.sor", 8, 1550).release());
    // The reference bytes are taken before the export, so a change the export made to a trace
    // would show up in the comparison.
    const auto first = TPdfSorInjector::GetSorBytes(list.Get(0)->data);
    const auto second = TPdfSorInjector::GetSorBytes(list.Get(1)->data);
    // Seed and wavelength differ between the traces; with equal bytes, a mix-up of the two
    // attachments would go unnoticed.
    ASSERT_NE(first, second);

    const std::string pdf = (root / "report.sor.pdf").string();
    Export(pdf, &list);
    ASSERT_TRUE(fs::exists(pdf));
    EXPECT_TRUE(ShareTemporaries().empty());

    const auto files = ExtractAll(pdf);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files.at("route_1310.sor"), first);
    EXPECT_EQ(files.at("route_1550.sor"), second);
    // An extracted file loads as the trace it was.
    TPdfSorExtractor extractor(pdf);
    ASSERT_EQ(extractor.ExtractAll(), 1);
    TSorData loaded;
    // The extractor is still loaded here, as the file exists only until Unload. A result of 0
    // means success, and the wavelength 1310 shows that the first file is the first trace of the
    // list.
    EXPECT_EQ(loaded.LoadFromFile(extractor.GetFirstFileName().c_str()), 0);
    EXPECT_EQ(loaded.genParams->NW, 1310);
}

TEST_F(PdfSorTest, WhichTracesAreEmbedded) {
    // One list of traces and the attachment names expected from it. The names form a set, so the
    // order of embedding is not checked here.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, bool>> traces; // file name, added for comparison
        int current;
        std::set<std::string> embedded;
    };
    const std::vector<Case> cases = {
        {"one trace: named like its file, without folder", {{"/x/y/trace1.sor", false}}, 0, {"trace1.sor"}},
        {"three file traces and an added one: all four",
         {{"/x/f1.sor", false}, {"/x/f2.sor", false}, {"/x/cmp.sor", true}, {"/x/f3.sor", false}},
         0,
         {"f1.sor", "f2.sor", "cmp.sor", "f3.sor"}},
        {"one file trace and an added current one (a compare window): both",
         {{"/x/main.sor", false}, {"/x/cmp.sor", true}},
         1,
         {"main.sor", "cmp.sor"}},
        {"names without the extension: named as trace files",
         {{"/x/twowl_1310", false}, {"/x/twowl_1550", false}},
         0,
         {"twowl_1310.sor", "twowl_1550.sor"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TRefList list;
        int seed = 1;
        for (const auto& [name, added] : c.traces) {
            // A new seed for each trace keeps their contents different within a case.
            auto ref = MakeRef(name, seed++);
            ref->IsAdded = added ? 1 : 0;
            list.Add(ref.release());
        }
        list.Current = c.current;
        // All cases share one target, so from the second case on the export also has to replace an
        // existing report; a leftover attachment would appear in the names.
        const std::string pdf = (root / "w.pdf").string();
        Export(pdf, &list);
        std::set<std::string> names;
        for (const auto& [name, bytes] : ExtractAll(pdf))
            names.insert(name);
        EXPECT_EQ(names, c.embedded);
    }
}

TEST_F(PdfSorTest, FailuresRaise) {
    TRefList list;
    list.Add(MakeRef("/x/t.sor").release());
    {
        // Each injector has a block of its own and none calls Release. The check of share/ at the
        // end therefore shows that destruction removes the temporary file, also after an error.
        TPdfSorInjector injector((root / "t.pdf").string(), nullptr);
        try {
            injector.Inject();
            ADD_FAILURE() << "no error without a list";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "No data to attach.");
        }
    }
    {
        // The report was never written to the temporary file: nothing to open, nothing written.
        TPdfSorInjector injector((root / "t.pdf").string(), &list);
        EXPECT_THROW(injector.Inject(), EPdfSor);
        EXPECT_FALSE(fs::exists(root / "t.pdf"));
    }
    {
        // A target folder that does not exist: the old state stays and the error is raised.
        TPdfSorInjector injector((root / "missing" / "t.pdf").string(), &list);
        WriteReportPdf(injector.GetTempFileName());
        EXPECT_THROW(injector.Inject(), EPdfSor);
    }
    EXPECT_TRUE(ShareTemporaries().empty());
}

TEST_F(PdfSorTest, MissingLibraryOrEntryRaises) {
    const std::string pdf = (root / "r.pdf").string();
    WriteReportPdf(pdf);
    fs::remove(root / "pdfbind.so");
    // Both classes load the library in their constructors, so a missing one is reported at once
    // and the null list never comes into play.
    EXPECT_THROW(TPdfSorInjector(pdf, nullptr), EPdfSor);
    EXPECT_THROW(TPdfSorExtractor{pdf}, EPdfSor);
    fs::copy_file(Fixture("fx_pdfbind_partial"), root / "pdfbind.so");
    EXPECT_THROW(TPdfSorInjector(pdf, nullptr), EPdfSor);
    EXPECT_THROW(TPdfSorExtractor{pdf}, EPdfSor);
    EXPECT_TRUE(ShareTemporaries().empty());
}

TEST_F(PdfSorTest, PdfWithoutAttachmentsGivesNothing) {
    const std::string pdf = (root / "plain.pdf").string();
    WriteReportPdf(pdf);
    TPdfSorExtractor extractor(pdf);
    // 0 means that nothing was extracted. A PDF without attachments and a file that is no PDF give
    // the same result, and neither raises an error.
    EXPECT_EQ(extractor.ExtractAll(), 0);
    EXPECT_EQ(extractor.GetFirstFileName(), "");
    const std::string folder = extractor.FolderName();
    EXPECT_EQ(extractor.Unload(), 1);
    EXPECT_FALSE(fs::exists(folder));
    // Not a PDF at all.
    Write(pdf, "%PDF-1.4 nothing else");
    EXPECT_TRUE(ExtractAll(pdf, 0).empty());
}

TEST_F(PdfSorTest, HostileNamesStayInsideTheFolder) {
    const std::string plain = (root / "plain.pdf").string();
    const std::string pdf = (root / "hostile.pdf").string();
    WriteReportPdf(plain);
    // Folders are cut off at '/' and at '\', so "a\b.sor" becomes b.sor. A control character turns
    // into '_', ".." becomes "_", and the second same.sor gets the suffix _2. The long name
    // shrinks from 304 to 255 characters, 251 letters and the kept extension. The literal with the
    // control character is split because "\x01d" would read the d as another hex digit.
    AddAttachments(plain, pdf,
                   {{"../x.sor", "1"},
                    {"/abs/y.sor", "2"},
                    {"a\\b.sor", "3"},
                    {"same.sor", "4"},
                    {"same.sor", "5"},
                    {"c\x01"
                     "d.sor",
                     "6"},
                    {"..", "7"},
                    {std::string(300, 'n') + ".sor", "8"}});
    TPdfSorExtractor extractor(pdf);
    ASSERT_EQ(extractor.ExtractAll(), 1);
    const std::string folder = extractor.FolderName();
    const std::set<std::string> expected = {"x.sor",      "y.sor",   "b.sor", "same.sor",
                                            "same_2.sor", "c_d.sor", "_",     std::string(251, 'n') + ".sor"};
    EXPECT_EQ(NamesIn(folder), expected);
    // As many names as files: no attachment may silently overwrite another one.
    ASSERT_EQ(extractor.FileNames().size(), expected.size());
    for (const std::string& name : extractor.FileNames())
        EXPECT_EQ(fs::path(name).parent_path().string(), folder) << name;
    EXPECT_EQ(Read(folder + "/x.sor"), "1");
    // This is where "../x.sor" would land if it were followed from the extraction folder.
    EXPECT_FALSE(fs::exists(root / "share" / "x.sor"));
    EXPECT_FALSE(fs::exists("/abs/y.sor"));
    // Unload deletes what was extracted and nothing else: a file put into the folder meanwhile stays.
    Write(folder + "/other", "keep");
    extractor.Unload();
    // The folder itself has to stay too, since it is no longer empty.
    EXPECT_EQ(NamesIn(folder), std::set<std::string>{"other"});
}

TEST_F(PdfSorTest, ExtractionIsBounded) {
    const std::string plain = (root / "plain.pdf").string();
    WriteReportPdf(plain);
    {
        std::vector<TAttachment> many;
        // One file more than the limit. The surplus is dropped without an error: ExtractAll still
        // returns 1 and delivers exactly the allowed number.
        for (int i = 0; i < kPdfBindMaxFiles + 1; ++i)
            many.push_back({"f" + std::to_string(i) + ".sor", "x"});
        const std::string pdf = (root / "many.pdf").string();
        AddAttachments(plain, pdf, many);
        EXPECT_EQ(ExtractAll(pdf).size(), static_cast<size_t>(kPdfBindMaxFiles));
    }
    {
        // A small stream that decodes to more than the whole extraction may write stops there.
        const std::string pdf = (root / "bomb.pdf").string();
        // The middle attachment decodes to one byte more than the limit, with a small file before
        // it and another after it.
        AddAttachments(plain, pdf,
                       {{"a.sor", "small"},
                        {"big.sor", std::to_string(kPdfBindMaxBytes + 1), true},
                        {"z.sor", "after"}});
        // Below 1 MiB the file can only hold the zeros in compressed form, so the limit has to act
        // on the decoded size.
        EXPECT_LT(fs::file_size(pdf), 1u << 20);
        TPdfSorExtractor extractor(pdf);
        EXPECT_EQ(extractor.ExtractAll(), 1);
        // The file before the large one stays, no partial big.sor remains, and z.sor is not
        // extracted either. The call still counts as a success because a.sor was written.
        EXPECT_EQ(NamesIn(extractor.FolderName()), std::set<std::string>{"a.sor"});
    }
}

TEST_F(PdfSorTest, LibraryShowsOnlyItsEntries) {
    QProcess nm;
    // Lists the dynamic symbols the library itself defines, which are the ones other modules can
    // bind to.
    nm.start("nm", {"-D", "--defined-only", PDFBIND_PATH});
    // Also false when nm cannot be started, so a machine without the tool fails here and not at
    // the comparison.
    ASSERT_TRUE(nm.waitForFinished(30000));
    ASSERT_EQ(nm.exitCode(), 0) << nm.readAllStandardError().toStdString();
    std::set<std::string> names;
    // A line reads "address type name", so the last word is the symbol.
    for (const QString& line :
         QString::fromLocal8Bit(nm.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        names.insert(line.split(' ', Qt::SkipEmptyParts).last().toStdString());
    const std::set<std::string> expected = {"OpenPdfDocument",     "EmbedFile",
                                            "SaveDocumentAs",      "ClosePdfDocument",
                                            "ExtractAllFiles",     "GetEmbeddedFilesCount",
                                            "GetEmbeddedFileName", "GetDocumentFilesCount"};
    // Equality works both ways: a lost entry fails, and so does a helper or a bundled library's
    // symbol that becomes visible.
    EXPECT_EQ(names, expected);
}
