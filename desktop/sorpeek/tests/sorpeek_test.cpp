// The information module as its host loads and calls it: the real sorpeek.so from a program root of the
// test's own, its dialog driven through Qt's events by the scripted dialog service.
#include "common/base/logfile.h"
#include "common/base/tests/program_root_test.h"
#include "common/ini/resources.h"
#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "desktop/painters/tests/test_traces.h"
#include "desktop/sorpeek/sorpeek_api.h"
#include "platform/ui/services.h"
#include "platform/ui/text.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QApplication>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

template <class T> T* W(QDialog& d, const char* name) {
    T* w = d.findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
}

std::string Txt(QDialog& d, const char* name) {
    if (auto* e = d.findChild<QLineEdit*>(name))
        return ToCp1251(e->text());
    if (auto* l = d.findChild<QLabel*>(name))
        return ToCp1251(l->text());
    if (auto* c = d.findChild<QComboBox*>(name))
        return ToCp1251(c->currentText());
    ADD_FAILURE() << "no control " << name;
    return {};
}

void Type(QDialog& d, const char* name, const char* text) {
    QLineEdit* e = W<QLineEdit>(d, name);
    e->setFocus();
    e->selectAll();
    QTest::keyClicks(e, QString::fromUtf8(text));
}

int Click(QDialog& d, const char* name) {
    QTest::mouseClick(W<QPushButton>(d, name), Qt::LeftButton);
    return d.result();
}

// Shown and active, as the modal run would make it, so that focus moves as for a user.
void Present(QDialog& d) {
    d.show();
    d.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&d));
}

// Not hidden on its page (whichever page is in front).
bool Shown(QWidget* w) {
    return !w->isHidden();
}

bool Grey(QWidget* w) {
    return w->palette().color(QPalette::Base) == w->style()->standardPalette().color(QPalette::Button);
}

std::unique_ptr<TRef> Trace(const char* fileName = "/traces/link 7.sor") {
    auto ref = test_traces::MakeRef(1000, 0.001, [](int32_t i) { return -0.0003 * i; });
    ref->fileName = fileName;
    TSorData& t = *ref->data;
    t.fxdParams->DTS = sim::fibre::kSorTimeStamp;
    t.genParams->CMT = "first";
    t.supParams->OTDR = "1234";
    t.supParams->OMSN = "M-77";
    t.fxdParams->AR = test_traces::TimeOfKm(t, 25.0);
    return ref;
}

class SorpeekTest : public ProgramRootTest {
protected:
    TScriptedUiServices ui;
    std::optional<TUiServicesScope> scope;
    void* module = nullptr;
    TSorpeekDllInitFn dllInit = nullptr;
    TSorpeekServiceFn service = nullptr;
    TSorpeekShowSorInfoFn showSorInfo = nullptr;
    std::optional<TLogFile> hostLog;
    void* application = this;

    void SetUp() override {
        ProgramRootTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        scope.emplace(ui);
        Load();
    }
    void TearDown() override {
        Unload();
        hostLog.reset();
        scope.reset();
        ProgramRootTest::TearDown();
    }

    void Load(bool init = true) {
        module = dlopen(SORPEEK_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        dllInit = reinterpret_cast<TSorpeekDllInitFn>(dlsym(module, "_DllInit"));
        service = reinterpret_cast<TSorpeekServiceFn>(dlsym(module, "_ServiceFunction"));
        showSorInfo = reinterpret_cast<TSorpeekShowSorInfoFn>(dlsym(module, "_ShowSorInfo"));
        ASSERT_TRUE(dllInit && service && showSorInfo && dlsym(module, "_frmSorInfo"));
        if (init) {
            if (!hostLog)
                hostLog.emplace((root / "share" / "host.log").c_str(), 1, 0);
            EXPECT_EQ(dllInit(&*hostLog), &*hostLog);
        }
    }
    void Unload() {
        if (module)
            dlclose(module);
        module = nullptr;
    }
    QDialog* Form() const { return *static_cast<QDialog**>(dlsym(module, "_frmSorInfo")); }

    // Runs the module on the trace; `act` plays the user on the shown dialog and returns its result.
    int Show(TRef& ref, int type, const std::function<int(QDialog&)>& act) {
        ui.dialogAnswers.push_back([act](QDialog& d) {
            Present(d);
            return act(d);
        });
        return service(type, &application, &ref);
    }
    void Prefs(const std::string& lines) {
        WriteFile(root / "etc_gui" / "ref_user.ini", "[preferences]\n" + lines);
    }
    std::string StatePath() const { return (root / "etc_gui" / "lumetra._sv").string(); }
};

} // namespace

// The lists show the header's codes by their meaning; OK keeps the stored code of a list left as it
// opened (also a code in lower case or one the list does not hold) and writes the code of an item chosen.
TEST_F(SorpeekTest, ListsShowTheCodesAndOkWritesThemBack) {
    struct Case {
        int16_t ft;
        const char* cdf;
        const char* tt;
        int ftIndex;
        const char* ftText;
        const char* cdfText;
        const char* ttText;
        int16_t ftBack;
        const char* cdfBack;
        const char* ttBack;
    };
    const Case cases[] = {
        {652, "rc", "DT", 1, "[G.652] Conventional SMF", "as-repaired", "difference trace", 652, "rc", "DT"},
        {655, "CC", "", 3, "[G.655] Non-Zero Dispersion Shifted SMF", "as-built", "standard trace", 655, "CC", ""},
        {654, "OT", "rf", 3, "[G.655] Non-Zero Dispersion Shifted SMF", "other", "reference", 654, "OT", "rf"},
        {651, "BC", "RT", 0, "[G.651] Multi-mode", "as-built", "reverse trace", 651, "BC", "RT"},
        {650, "BC", "ST", -1, "", "as-built", "standard trace", 650, "BC", "ST"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ft);
        auto ref = Trace();
        ref->data->genParams->FT = c.ft;
        ref->data->genParams->CDF = c.cdf;
        ref->data->fxdParams->TT = c.tt;
        const int result = Show(*ref, 1, [&](QDialog& d) {
            EXPECT_EQ(W<QComboBox>(d, "cbxFT")->currentIndex(), c.ftIndex);
            EXPECT_EQ(Txt(d, "cbxFT"), c.ftText);
            EXPECT_EQ(Txt(d, "cbxCDF"), c.cdfText);
            EXPECT_EQ(Txt(d, "cbxTT"), c.ttText);
            EXPECT_TRUE(W<QComboBox>(d, "cbxTT")->isEnabled());
            return Click(d, "btnOk");
        });
        EXPECT_EQ(result, 1);
        EXPECT_EQ(ref->data->genParams->FT, c.ftBack);
        EXPECT_STREQ(ref->data->genParams->CDF.text, c.cdfBack);
        EXPECT_STREQ(ref->data->fxdParams->TT.text, c.ttBack);
        // Each list moved by keys to another item: its code is written.
        int chosen[3] = {};
        Show(*ref, 1, [&](QDialog& d) {
            int i = 0;
            for (const char* name : {"cbxFT", "cbxCDF", "cbxTT"}) {
                auto* list = W<QComboBox>(d, name);
                const bool first = list->currentIndex() == 0;
                list->setFocus();
                QTest::keyClick(list, Qt::Key_Home);
                if (first)
                    QTest::keyClick(list, Qt::Key_Down);
                chosen[i++] = list->currentIndex();
            }
            return Click(d, "btnOk");
        });
        const int16_t fibres[] = {651, 652, 653, 655};
        const char* conditions[] = {"BC", "RC", "OT"};
        const char* types[] = {"ST", "RT", "DT", "RF"};
        EXPECT_EQ(ref->data->genParams->FT, fibres[chosen[0]]);
        EXPECT_STREQ(ref->data->genParams->CDF.text, conditions[chosen[1]]);
        EXPECT_STREQ(ref->data->fxdParams->TT.text, types[chosen[2]]);
    }
    EXPECT_EQ(ui.unexpected, 0);
}

// A mainframe serial number that is not a number of at least 1 is blanked in the display only: the row
// shows the module's serial number instead, its own row goes and the rows below move up.
TEST_F(SorpeekTest, SupplierRowsFollowTheSerialNumbers) {
    for (const char* otdr : {"0", "abc", "1234"}) {
        SCOPED_TRACE(otdr);
        auto ref = Trace();
        ref->data->supParams->OTDR = otdr;
        const bool numeric = std::string(otdr) == "1234";
        Show(*ref, 1, [&](QDialog& d) {
            EXPECT_EQ(Txt(d, "EditOTDR"), numeric ? "1234" : "M-77");
            EXPECT_EQ(Shown(W<QLineEdit>(d, "EditOMSN")), numeric);
            EXPECT_EQ(Shown(W<QLabel>(d, "lblOMSN")), numeric);
            auto* grid = static_cast<QGridLayout*>(d.findChild<QWidget*>("tbsSupParams")->layout());
            int row = 0, col = 0, span = 0, cspan = 0;
            grid->getItemPosition(grid->indexOf(W<QLineEdit>(d, "EditSR")), &row, &col, &span, &cspan);
            EXPECT_EQ(row, numeric ? 5 : 4);
            grid->getItemPosition(grid->indexOf(W<QLineEdit>(d, "EditOT")), &row, &col, &span, &cspan);
            EXPECT_EQ(row, numeric ? 6 : 5);
            return Click(d, "btnOk");
        });
        EXPECT_STREQ(ref->data->supParams->OTDR.text, otdr); // the trace keeps it, also after OK
    }

    // The module's serial number is editable only below the mainframe "QD-2-1 " (with its blank).
    for (const char* mfid : {"QD-2-1 ", "QD-2-1"}) {
        SCOPED_TRACE(mfid);
        auto ref = Trace();
        ref->data->supParams->MFID = mfid;
        const bool writable = std::string(mfid) == "QD-2-1 ";
        Show(*ref, 1, [&](QDialog& d) {
            EXPECT_EQ(W<QLineEdit>(d, "EditOMSN")->isReadOnly(), !writable);
            EXPECT_EQ(Grey(W<QLineEdit>(d, "EditOMSN")), !writable);
            Type(d, "EditOMSN", "NEW-1");
            return Click(d, "btnOk");
        });
        EXPECT_STREQ(ref->data->supParams->OMSN.text, writable ? "NEW-1" : "M-77");
    }
}

// Measurement and analysis values: averaging by the vendor flags, thresholds, and the distances in the
// user's unit.
TEST_F(SorpeekTest, MeasurementAndAnalysisValues) {
    struct Averaging {
        uint16_t flags;
        const char* shown; // the one visible box
        const char* text;
    };
    for (const Averaging& a : {Averaging{0x0001, "EditRefresh", "123.4"}, Averaging{0x8000, "EditTime", "02:03"},
                               Averaging{0x0000, "EditNAV", "16"}}) {
        SCOPED_TRACE(a.shown);
        auto ref = Trace();
        ref->data->ozmParams->flags = static_cast<uint16_t>(a.flags | 0x0004 | 0x0800);
        ref->data->fxdParams->AT = 1234;
        ref->data->fxdParams->NAV = 65536;
        ref->data->ozmParams->NASF = 4096;
        Show(*ref, 2, [&](QDialog& d) {
            for (const char* box : {"EditRefresh", "EditTime", "EditNAV"}) {
                EXPECT_EQ(Shown(W<QLineEdit>(d, box)), std::string(box) == a.shown) << box;
                const std::string label = std::string("lbl") + (box + 4);
                EXPECT_EQ(Shown(W<QLabel>(d, label.c_str())), std::string(box) == a.shown) << label;
            }
            EXPECT_EQ(Txt(d, a.shown), a.text);
            EXPECT_TRUE(W<QCheckBox>(d, "cbxHiRes")->isChecked());
            EXPECT_FALSE(W<QCheckBox>(d, "cbxLoPow")->isChecked());
            EXPECT_TRUE(W<QCheckBox>(d, "cbxAutoPrm")->isChecked());
            EXPECT_FALSE(Shown(W<QLineEdit>(d, "EditDeviceTemp")));
            return 0;
        });
    }

    auto ref = Trace();
    TSorData& t = *ref->data;
    t.fxdParams->BC = 800;
    t.fxdParams->RT = 40000;
    t.fxdParams->LT = 200;
    t.fxdParams->ET = 3000;
    t.fxdParams->AW = 13105;
    t.ozmParams->CT = 350;
    struct Unit {
        const char* code;
        const char* lmax;
        const char* l1;
        const char* l2;
        const char* unit;
        const char* lres;
    };
    for (const Unit& u : {Unit{"km", "25", "0.00000", "1.00000", "km", "m"},
                              Unit{"ft", "82000", "0", "3281", "ft", "ft"}}) {
        SCOPED_TRACE(u.code);
        Prefs(std::string("DistanceUnit=") + u.code + "\n");
        Show(*ref, 2, [&](QDialog& d) {
            EXPECT_EQ(Txt(d, "EditLmax"), u.lmax);
            EXPECT_EQ(Txt(d, "EditL1"), u.l1);
            EXPECT_EQ(Txt(d, "EditL2"), u.l2);
            EXPECT_EQ(Txt(d, "lblLmaxUnit"), u.unit);
            EXPECT_EQ(Txt(d, "lblL2Unit"), u.unit);
            EXPECT_EQ(Txt(d, "lblLresUnit"), u.lres);
            EXPECT_EQ(Txt(d, "EditPulse"), "100");
            EXPECT_EQ(Txt(d, "EditAW"), "1310.5");
            EXPECT_EQ(Txt(d, "EditBC"), "-80.0");
            EXPECT_EQ(Txt(d, "EditRT"), "-40.000");
            EXPECT_EQ(Txt(d, "EditLT"), "0.200");
            EXPECT_EQ(Txt(d, "EditET"), "3.000");
            EXPECT_EQ(Txt(d, "EditCT"), "0.350");
            EXPECT_EQ(Txt(d, "lblCTU"), "dB/km");
            return 0;
        });
    }
}

// View-only: OK disabled, the copy buttons and the source name hidden, every box read-only and the
// editable ones grey; nothing is written back.
TEST_F(SorpeekTest, ViewOnlyShowsWithoutChanging) {
    auto ref = Trace();
    const int result = Show(*ref, 2, [&](QDialog& d) {
        EXPECT_FALSE(W<QPushButton>(d, "btnOk")->isEnabled());
        for (const char* name : {"btnCopy", "btnPaste"})
            EXPECT_FALSE(W<QPushButton>(d, name)->isVisible()) << name;
        EXPECT_FALSE(W<QLabel>(d, "lblFileName")->isVisible());
        for (QLineEdit* e : d.findChildren<QLineEdit*>())
            EXPECT_TRUE(e->isReadOnly()) << e->objectName().toStdString();
        for (const char* name : {"EditCID", "EditCMT", "cbxFT"})
            EXPECT_TRUE(Grey(d.findChild<QWidget*>(name))) << name;
        for (const char* name : {"cbxFT", "cbxCDF", "cbxTT"})
            EXPECT_FALSE(W<QComboBox>(d, name)->isEnabled()) << name;
        QTest::keyClicks(W<QLineEdit>(d, "EditCMT"), "typed");
        Click(d, "btnOk");
        return Click(d, "btnCancel");
    });
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(ref->data->genParams->CMT.text, "first");

    // Editable, the tagged boxes take the window colour and the others stay grey.
    Show(*ref, 1, [&](QDialog& d) {
        EXPECT_FALSE(Grey(W<QLineEdit>(d, "EditCMT")));
        EXPECT_TRUE(Grey(W<QLineEdit>(d, "EditSN")));
        return Click(d, "btnCancel");
    });
}

// Leaving the integer boxes reads them as "%d" and writes the number back; the box's value is not
// taken into the trace.
TEST_F(SorpeekTest, IntegerBoxesKeepTheirNumber) {
    auto ref = Trace();
    Show(*ref, 1, [&](QDialog& d) {
        d.findChild<QTabWidget*>("pgcRefInfo")->setCurrentIndex(3);
        Type(d, "EditBC", "  42x");
        W<QLineEdit>(d, "EditRT")->setFocus(); // focus leaves the box
        EXPECT_EQ(Txt(d, "EditBC"), "42");
        Type(d, "EditBC", "ab");
        W<QLineEdit>(d, "EditRT")->setFocus();
        EXPECT_EQ(Txt(d, "EditBC"), "0");
        EXPECT_EQ(W<QLineEdit>(d, "EditBC")->maxLength(), 9);
        return Click(d, "btnOk");
    });
    EXPECT_EQ(ref->data->fxdParams->BC, 800);
}

// The module's entry points: an unknown type shows nothing but makes the dialog; later calls show the
// same dialog on the page last left, with the tool-window look once asked for.
TEST_F(SorpeekTest, OneDialogKeptAcrossCalls) {
    auto ref = Trace();
    EXPECT_EQ(service(3, &application, ref.get()), 0);
    QDialog* form = Form();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(ui.calls.empty());
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->findChild<QTabWidget*>("pgcRefInfo")->currentIndex(), 0);

    Show(*ref, 1, [&](QDialog& d) {
        EXPECT_EQ(&d, form);
        d.findChild<QTabWidget*>("pgcRefInfo")->setCurrentIndex(2);
        return Click(d, "btnCancel");
    });
    Show(*ref, 2, [&](QDialog& d) {
        EXPECT_EQ(&d, form);
        EXPECT_EQ(d.findChild<QTabWidget*>("pgcRefInfo")->currentIndex(), 2);
        EXPECT_EQ(ToCp1251(d.windowTitle()), "Information - [link 7.sor]");
        EXPECT_FALSE(d.windowFlags().testFlag(Qt::Tool));
        return 0;
    });

    const std::string path = (root / "trace.sor").string();
    ASSERT_EQ(sim::fibre::SaveSorFile(*ref->data, path.c_str()), 0);
    ui.dialogAnswers.push_back([](QDialog& d) {
        EXPECT_EQ(ToCp1251(d.windowTitle()), "Information - [shown name]");
        return 0;
    });
    EXPECT_EQ(showSorInfo(path.c_str(), "  shown name ", 1, 1), 0);
    Show(*ref, 1, [&](QDialog& d) {
        EXPECT_TRUE(d.windowFlags().testFlag(Qt::Tool));
        return 0;
    });
    EXPECT_EQ(ui.unexpected, 0);
}

// A file: shown, edited and written back by OK through a file beside it; an unreadable file gives the
// error box with its path and no dialog; a failed write says so and leaves the file whole.
TEST_F(SorpeekTest, FileShownEditedAndWrittenBack) {
    const std::string path = (root / "trace.sor").string();
    ASSERT_EQ(sim::fibre::SaveSorFile(*Trace()->data, path.c_str()), 0);
    ui.dialogAnswers.push_back([](QDialog& d) {
        Present(d);
        EXPECT_EQ(ToCp1251(d.windowTitle()), "Information - [trace.sor]");
        Type(d, "EditCMT", "written back");
        return Click(d, "btnOk");
    });
    EXPECT_EQ(showSorInfo(path.c_str(), "", 0, 0), 1);
    TSorData back;
    ASSERT_EQ(back.LoadFromFile(path.c_str()), 0);
    EXPECT_STREQ(back.genParams->CMT.text, "written back");
    EXPECT_STREQ(back.supParams->OTDR.text, "1234");

    const std::string broken = (root / "broken.sor").string();
    WriteFile(broken, "not a trace");
    ui.messageAnswers.push_back(IDOK);
    EXPECT_EQ(showSorInfo(broken.c_str(), "", 0, 0), 0);
    ASSERT_EQ(ui.Messages().size(), 1u);
    EXPECT_EQ(ui.Messages()[0].text, "Error reading file.");
    EXPECT_EQ(ui.Messages()[0].caption, broken);
    EXPECT_EQ(ui.calls.back().kind, "message"); // no dialog after it

    // The folder turns into a file while the dialog is open: nothing can be written beside the trace.
    const fs::path folder = root / "cable";
    fs::create_directories(folder);
    const std::string inFolder = (folder / "trace.sor").string();
    fs::copy_file(path, inFolder);
    ui.messageAnswers.push_back(IDOK);
    ui.dialogAnswers.push_back([&](QDialog& d) {
        Present(d);
        fs::rename(folder, root / "cable.away");
        WriteFile(folder, "in the way");
        Type(d, "EditCMT", "lost");
        return Click(d, "btnOk");
    });
    EXPECT_EQ(showSorInfo(inFolder.c_str(), "", 0, 0), 1); // the values were taken
    ASSERT_EQ(ui.Messages().size(), 2u);
    EXPECT_EQ(ui.Messages()[1].text, "Error writing file.\nNot a directory");
    EXPECT_EQ(ui.Messages()[1].caption, inFolder);
    fs::remove(folder);
    fs::rename(root / "cable.away", folder);
    ASSERT_EQ(back.LoadFromFile(inFolder.c_str()), 0);
    EXPECT_STREQ(back.genParams->CMT.text, "written back");
    EXPECT_EQ(ui.unexpected, 0);
}

// Without the host's log a file call appends to the program's log for the call only.
TEST_F(SorpeekTest, FileCallWithoutHostLogWritesTheProgramLogDuringTheCall) {
    Unload();
    Load(false);
    const fs::path log = root / "share" / "lumetra.log";
    const auto logOpen = [&] {
        for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            if (fs::read_symlink(fd.path(), ec) == log)
                return true;
        }
        return false;
    };
    Prefs("LanguageFile=missing\n");
    const std::string path = (root / "trace.sor").string();
    ASSERT_EQ(sim::fibre::SaveSorFile(*Trace()->data, path.c_str()), 0);
    for (int call = 1; call <= 2; ++call) {
        ui.dialogAnswers.push_back([&](QDialog&) {
            EXPECT_TRUE(logOpen());
            return 0;
        });
        showSorInfo(path.c_str(), "", 1, 0);
        EXPECT_FALSE(logOpen());
        const std::string text = ReadFile(log);
        size_t count = 0;
        for (size_t at = text.find("Error loading resource file:"); at != std::string::npos;
             at = text.find("Error loading resource file:", at + 1))
            ++count;
        EXPECT_EQ(count, static_cast<size_t>(call));
    }
}

// Copy in one call and Paste in a later one carry the description; the state file brings back its keys
// after the module was unloaded, and is written only when the dialog was made.
TEST_F(SorpeekTest, CopyPasteAndTheStateFile) {
    auto source = Trace("/traces/source.sor");
    TSorBlockGeneralParameters& g = *source->data->genParams;
    g.CID = "cable 9";
    g.FID = "fibre 3";
    g.FT = 653;
    g.OL = "north";
    g.TL = "south";
    g.CCD = "C-1";
    g.CDF = "RC";
    g.UO = 250;
    g.OP = "ann";
    g.CMT = "copied";
    source->data->fxdParams->TT = "RT";
    Show(*source, 1, [](QDialog& d) {
        Click(d, "btnCopy");
        EXPECT_EQ(Txt(d, "lblFileName"), "source.sor");
        return Click(d, "btnCancel");
    });

    auto target = Trace("/traces/target.sor");
    target->data->genParams->NW = 1550;
    const auto paste = [&](TRef& ref) {
        return Show(ref, 1, [](QDialog& d) {
            Click(d, "btnPaste");
            EXPECT_EQ(Txt(d, "EditCID"), "cable 9");
            return Click(d, "btnOk");
        });
    };
    EXPECT_EQ(paste(*target), 1);
    const TSorBlockGeneralParameters& t = *target->data->genParams;
    EXPECT_STREQ(t.CID.text, "cable 9");
    EXPECT_STREQ(t.FID.text, "fibre 3");
    EXPECT_EQ(t.FT, 653);
    EXPECT_STREQ(t.OL.text, "north");
    EXPECT_STREQ(t.TL.text, "south");
    EXPECT_STREQ(t.CCD.text, "C-1");
    EXPECT_STREQ(t.CDF.text, "RC");
    EXPECT_EQ(t.UO, 250);
    EXPECT_STREQ(t.OP.text, "ann");
    EXPECT_STREQ(t.CMT.text, "copied");
    EXPECT_STREQ(target->data->fxdParams->TT.text, "RT");
    EXPECT_EQ(t.NW, 1550); // the wavelength stays with its trace
    EXPECT_STREQ(target->data->supParams->OMSN.text, "M-77");

    EXPECT_FALSE(fs::exists(StatePath()));
    Unload();
    EXPECT_EQ(ReadFile(StatePath()), "[sorinfo.save]\nCID=cable 9\nFID=fibre 3\nFT=653\nOL=north\nTL=south\n"
                                     "CCD=C-1\nCDF=RC\nOP=ann\nCMT=copied\nFileName=source.sor\n\n");
    Load();
    auto again = Trace("/traces/again.sor");
    EXPECT_EQ(Show(*again, 1, [](QDialog& d) {
                  EXPECT_EQ(Txt(d, "lblFileName"), "source.sor");
                  Click(d, "btnPaste");
                  return Click(d, "btnOk");
              }),
              1);
    EXPECT_STREQ(again->data->genParams->CMT.text, "copied");
    EXPECT_EQ(again->data->genParams->UO, 0);
    EXPECT_STREQ(again->data->fxdParams->TT.text, "ST");

    // Loaded and unloaded without a call: nothing is written.
    Unload();
    fs::remove(StatePath());
    Load();
    Unload();
    EXPECT_FALSE(fs::exists(StatePath()));
}

// A code page 1251 language file relabels the dialog; a "!name" language comes from the program's
// compiled-in languages.
TEST_F(SorpeekTest, LanguagesRelabelTheDialog) {
    WriteFile(root / "etc_gui" / "russian.lng",
              "charset=1251\nfontname=Arial\n[strings]\n20100=\xCE\xE1\xF9\xE8\xE5\n1000=\xC4\xE0\n");
    static const char16_t kBuiltIn[] = u"[strings]\r\n20100=Allgemein\r\n";
    RegisterModuleResource({nullptr, u"DEUTSCH", u"RESLANG", kBuiltIn, sizeof kBuiltIn - sizeof(char16_t)});
    struct Case {
        const char* language;
        const char* page;
        const char* ok;
    };
    auto ref = Trace();
    for (const Case& c : {Case{"russian", "\xCE\xE1\xF9\xE8\xE5", "\xC4\xE0"}, Case{"!DEUTSCH", "Allgemein", "&OK"},
                          Case{"", "General", "&OK"}}) {
        SCOPED_TRACE(c.language);
        Prefs(std::string("LanguageFile=") + c.language + "\n");
        Show(*ref, 2, [&](QDialog& d) {
            auto* tabs = d.findChild<QTabWidget*>("pgcRefInfo");
            EXPECT_EQ(ToCp1251(tabs->tabText(0)), c.page);
            EXPECT_EQ(ToCp1251(W<QPushButton>(d, "btnOk")->text()), c.ok);
            return 0;
        });
    }
    UnregisterModuleResource(nullptr, u"DEUTSCH", u"RESLANG");
}

// Real instrument files of every maker open view-only without a complaint.
TEST_F(SorpeekTest, CorpusFilesShow) {
    const fs::path corpus = LUMETRA_CORPUS_DIR;
    if (!fs::is_directory(corpus))
        GTEST_SKIP() << "no corpus at " << corpus << ": real instrument files not checked";
    int shown = 0;
    for (const auto& maker : fs::directory_iterator(corpus)) {
        if (!maker.is_directory())
            continue;
        for (const auto& file : fs::directory_iterator(maker)) {
            const std::string ext = file.path().extension().string();
            if (ext != ".sor" && ext != ".SOR")
                continue;
            ui.dialogAnswers.push_back([&](QDialog& d) {
                EXPECT_FALSE(Txt(d, "EditDTS").empty()) << file.path();
                return 0;
            });
            showSorInfo(file.path().c_str(), "", 1, 0);
            ++shown;
            break; // one a maker
        }
    }
    EXPECT_GT(shown, 3);
    for (const auto& m : ui.Messages())
        ADD_FAILURE() << m.caption << ": " << m.text;
}

// The General page of a generated trace with a typed comment, as a picture in the build folder.
TEST_F(SorpeekTest, GeneralPagePicture) {
    const auto scenario = sim::fibre::Span25kmScenario();
    auto ref = std::make_unique<TRef>();
    sim::fibre::FillSorData(*ref->data, scenario.Generate(7), {});
    ref->fileName = "span25.sor";
    Prefs("DistanceUnit=km\n");
    EXPECT_EQ(Show(*ref, 1, [](QDialog& d) {
                  EXPECT_EQ(Txt(d, "cbxFT"), "[G.652] Conventional SMF");
                  Type(d, "EditCMT", "spliced at 12 km, checked");
                  const QString out = QStringLiteral(SORPEEK_OUTPUT_DIR "/sorinfo_general.png");
                  EXPECT_TRUE(d.grab().save(out));
                  return Click(d, "btnOk");
              }),
              1);
    EXPECT_STREQ(ref->data->genParams->CMT.text, "spliced at 12 km, checked");
}

// The measurement parameters page at the dialog's own size: every tab in sight, and a caption's "&"
// is its key (Alt+letter reaches the field), not a character on the screen.
TEST_F(SorpeekTest, MeasurementPageShowsKeysAndEveryTab) {
    auto ref = Trace();
    Show(*ref, 2, [](QDialog& d) {
        auto* pages = W<QTabWidget>(d, "pgcRefInfo");
        const QTabBar* bar = pages->tabBar();
        for (int i = 0; i < pages->count(); ++i)
            EXPECT_TRUE(bar->rect().contains(bar->tabRect(i))) << pages->tabText(i).toStdString();
        for (QToolButton* arrow : bar->findChildren<QToolButton*>())
            EXPECT_FALSE(arrow->isVisible());
        pages->setCurrentWidget(W<QWidget>(d, "tbsMeasParams"));
        int keyed = 0;
        for (QLabel* label : W<QWidget>(d, "tbsMeasParams")->findChildren<QLabel*>()) {
            if (!label->text().contains('&'))
                continue;
            ++keyed;
            EXPECT_NE(label->buddy(), nullptr) << label->objectName().toStdString();
        }
        EXPECT_GE(keyed, 5);
        QTest::keyClick(&d, Qt::Key_I, Qt::AltModifier);
        EXPECT_EQ(QApplication::focusWidget(), W<QLineEdit>(d, "EditGI"));
        EXPECT_TRUE(d.grab().save(QStringLiteral(SORPEEK_OUTPUT_DIR "/sorinfo_measurement.png")));
        return Click(d, "btnCancel");
    });
}
