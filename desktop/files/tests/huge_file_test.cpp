// A trace file padded far past its blocks (a valid trace followed by 1.9 GB of zeros, a sparse file): the
// program opens it reading the blocks alone, and says (in a warning box and its log) what was left unread.
#include "common/base/logfile.h"
#include "common/base/tests/process_io.h"
#include "common/base/tests/temp_dir.h"
#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "desktop/files/module_files.h"
#include "platform/ui/services.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace moduleshugefile {

// The analysis of a trace without events is not this test's: it is counted, not run.
class TFilesWithoutAnalysis : public TModuleFiles {
public:
    int analyses = 0;

protected:
    int RunAnalysis(TAutoData&) override { return ++analyses, 1; }
    void ShowError(const char* text, const char*) override { ADD_FAILURE() << text; }
};

class PaddedTraceOpen : public TempDirTest {};

TEST_F(PaddedTraceOpen, OpensFromTheBlocksAloneAndLogsWhatLiesPast) {
    auto sor = sim::fibre::MakeSorData(sim::fibre::PatchCordScenario().Generate(7));
    const std::string plain = Path("plain.sor"), padded = Path("padded.sor"), log = Path("program.log");
    ASSERT_EQ(sim::fibre::SaveSorFile(*sor, plain.c_str()), 0);
    ASSERT_EQ(sim::fibre::SaveSorFile(*sor, padded.c_str()), 0);
    const auto blocks = std::filesystem::file_size(plain);
    const unsigned long long total = 1900ull * 1000 * 1000;
    std::filesystem::resize_file(padded, total);

    TScriptedUiServices ui;
    TUiServicesScope scope(ui);
    ui.messageAnswers = {IDOK};
    TFilesWithoutAnalysis files;
    TLogFile logFile(log.c_str(), 1, 0);
    files.Log = &logFile;
    TRef whole(TString(plain.c_str())), ref(TString(padded.c_str()));
    ASSERT_EQ(files.LoadFile(&whole), 1);
    const unsigned long long before = ProcessBytesRead();
    ASSERT_EQ(files.LoadFile(&ref), 1);
    const unsigned long long read = ProcessBytesRead() - before;
    if (before > 0) {
        EXPECT_LT(read, 16ull << 20) << "the zeros were read";
    }
    EXPECT_EQ(ref.data->dataPts->GetPointCount(), whole.data->dataPts->GetPointCount());
    EXPECT_EQ(ref.data->fxdParams->GetPointCount(), whole.data->fxdParams->GetPointCount());
    // A later save over it asks first where the file changed: its stamp is the whole file's.
    EXPECT_EQ(ref.FileStamp.size, static_cast<int64_t>(total));

    const std::vector<TScriptedUiServices::Call> boxes = ui.Messages();
    ASSERT_EQ(boxes.size(), 1u) << "the file without the zeros has nothing past its blocks";
    EXPECT_EQ(boxes[0].text, "The file holds " + std::to_string(total - blocks) +
                                 " bytes past the last block of its map.\nThey were not read and are no part of the trace.");
    EXPECT_EQ(boxes[0].caption, padded);
    EXPECT_TRUE(boxes[0].flags & MB_ICONWARNING);

    std::fflush(logFile.file);
    const std::string lines = Read(log);
    EXPECT_NE(lines.find("bytes past the blocks of its map not read: " + std::to_string(total - blocks) + " " + padded),
              std::string::npos)
        << lines;
    EXPECT_EQ(lines.find(plain), std::string::npos) << "the file without the zeros has nothing past its blocks";
}

} // namespace moduleshugefile
