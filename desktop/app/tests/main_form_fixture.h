#pragma once
// A main form in a program root of its own, with scripted boxes and dialogs, and trace files made for
// it: the ground of the command tests that drive the form as a user does.
#include "desktop/app/main_form.h"

#include "common/base/tests/program_root_test.h"
#include "common/sor/sorgenparams.h"
#include "common/trace/sordata.h"
#include "platform/ui/services.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

class MainFormTest : public ProgramRootTest {
protected:
    TScriptedUiServices ui;
    std::unique_ptr<TUiServicesScope> scope;
    std::unique_ptr<TfrmMain> form;

    // The association question is answered for good, so starting asks nothing.
    void SetUp() override {
        ProgramRootTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        scope = std::make_unique<TUiServicesScope>(ui);
        WriteFile(root / "etc_gui" / "ref_user.ini", "[DontShowMeThisDialogAgain]\nRegisterAssociations=7\n");
    }
    void Start() {
        form = std::make_unique<TfrmMain>();
        form->FormActivate();
    }
    void TearDown() override {
        form.reset();
        scope.reset();
        ProgramRootTest::TearDown();
    }
    // A trace file below the root (folders made as needed); its path.
    std::string Sample(const std::string& name, int16_t nw = 1310) {
        auto trace = sim::fibre::MakeSorData(sim::fibre::PatchCordScenario().Generate(5));
        trace->genParams->NW = nw;
        const std::string path = (root / name).string();
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        EXPECT_EQ(sim::fibre::SaveSorFile(*trace, path.c_str()), 0);
        return path;
    }
    TfrmChild* Open(const std::string& name) { return form->OpenTraceFile(Sample(name).c_str()); }
    static std::string Read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};
