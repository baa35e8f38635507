// lumetra_T as a user meets it, fourth round: units that say what the value is, save errors that name
// the file and the system's reason, a typed name that keeps its extension, a new measurement marked on
// the fibre and captioned by its trace, a lost instrument no longer named, long trace names that keep
// their wavelength, file types named in the file dialog and an events table that covers nothing else.
#include "desktop/app/tests/user_fourth_round_fixture.h"

#include "desktop/app/tests/instrument_form_test.h"

#include "common/base/tests/temp_dir.h"
#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "desktop/display/markers.h"
#include "desktop/events/events_table.h"
#include "desktop/filedlg/filedlg.h"
#include "desktop/filedlg/tests/dialog_answers.h"
#include "desktop/instrument/meas_setup.h"
#include "desktop/refbox/refbox.h"
#include "platform/core/clock.h"
#include "platform/ui/actions.h"
#include "sim/kq5/tests/kq5sim_process.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDoubleSpinBox>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kPdfType = 4; // "PDF with embedded SOR (.SOR.PDF)" in the save dialog's type box

// A copy of a simulated instrument's root with the user's settings (distance unit and all).
void CopyRoot(const char* from, const fs::path& to, const std::string& preferences = "") {
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    std::string ini = "[DontShowMeThisDialogAgain]\nRegisterAssociations=7\n";
    if (!preferences.empty())
        ini += "[preferences]\n" + preferences;
    std::ofstream(to / "etc_gui" / "ref_user.ini", std::ios::binary | std::ios::trunc) << ini;
}

std::string Text(const QWidget* parent, const char* label) {
    const auto* l = parent ? parent->findChild<QLabel*>(label) : nullptr;
    return l ? l->text().toStdString() : std::string("(no ") + label + ")";
}

} // namespace

// Measurement > Parameters on both simulated instruments with the distance unit in metres: the lengths
// are in metres, the attenuation threshold stays per kilometre, the unit its value is held in.
TEST_F(UserFourthRound, TheAttenuationThresholdIsPerKilometreInMetres) {
    FixedClock clock;
    for (const char* from : {SIM_INSTRUMENT_ROOT, SIM_KQ5_ROOT}) {
        SCOPED_TRACE(from);
        CopyRoot(from, root, "DistanceUnit=mt\n");
        form = std::make_unique<TfrmMain>();
        Closing closing{form};
        std::string status;
        AnswerConnectionWindow(ui, form.get(), &status);
        ASSERT_TRUE(form->ConnectDevice()) << status;
        bool seen = false;
        ui.dialogAnswers.push_back([&](QDialog& dialog) {
            auto* setup = dynamic_cast<TMeasSetupBase*>(&dialog);
            if (!setup)
                return -1;
            seen = true;
            // The range in metres: thousands of them.
            EXPECT_GE(setup->cbxRange->currentText().toDouble(), 1000.0)
                << setup->cbxRange->currentText().toStdString();
            EXPECT_EQ(Text(setup, "lblCTUnit"), "dB/km");
            EXPECT_EQ(Text(setup, "lblLTUnit"), "dB");
            const auto* threshold = setup->findChild<QDoubleSpinBox*>("edtdBkm");
            EXPECT_TRUE(threshold && threshold->value() > 0.1 && threshold->value() < 1.0)
                << (threshold ? threshold->value() : -1) << " dB/km: a fibre's attenuation";
            setup->show();
            Picture(*setup, "fourth_round_units.png");
            QTest::mouseClick(setup->btnCancel, Qt::LeftButton);
            return setup->result();
        });
        form->Action("actMeasSetup")->trigger();
        EXPECT_TRUE(seen);
        for (const auto& b : Boxes())
            ADD_FAILURE() << b.text;
    }
}

// Save As into a place that cannot be written, as a SOR file and as a PDF: the box names the file and
// the system's reason, and nothing is marked saved.
TEST_F(UserFourthRound, SaveErrorsNameTheFileAndTheSystemsReason) {
    fs::copy_file(PDFBIND_PATH, root / "pdfbind.so");
    Start();
    TfrmChild* child = Open("kept/route.sor");
    ASSERT_NE(child, nullptr);
    // A folder no one can write into, the superuser included: its place is taken by a file.
    WriteFile(root / "blocked", "a file, not a folder\n");
    const std::string reason = std::strerror(ENOTDIR);
    struct Case {
        const char* name;
        int type;
    };
    for (const Case& c : {Case{"moved.sor", 1}, Case{"moved.sor.pdf", kPdfType}}) {
        SCOPED_TRACE(c.name);
        ui.calls.clear();
        child->Modified = true;
        const fs::path target = root / "blocked" / c.name;
        ui.messageAnswers.push_back(IDOK);
        ui.dialogAnswers.push_back(dialog_answers::ChooseFile(target.string(), c.type));
        form->Action("actFileSaveAs")->trigger();
        ASSERT_EQ(Boxes().size(), 1u);
        const std::string text = Boxes()[0].text;
        EXPECT_NE(text.find(target.string()), std::string::npos) << text;
        EXPECT_NE(text.find(reason), std::string::npos) << text;
        EXPECT_EQ(text.find("failed ("), std::string::npos) << text;
        EXPECT_TRUE(child->Modified);
        EXPECT_EQ(child->Caption(), "route.sor");
    }
}

// A typed name gets only the part of the chosen type's extension it lacks.
TEST_F(UserFourthRound, ATypedNameGetsOnlyTheMissingPartOfItsExtension) {
    fs::copy_file(PDFBIND_PATH, root / "pdfbind.so");
    Start();
    TfrmChild* child = Open("input/trace.sor");
    ASSERT_NE(child, nullptr);
    struct Case {
        const char* typed;
        int type;
        std::vector<std::string> written; // the folder's files afterwards
    };
    const Case cases[] = {
        {"bad.sor", kPdfType, {"bad.sor.pdf"}},
        {"plain", kPdfType, {"plain.sor.pdf"}},
        {"Upper.SOR.PDF", kPdfType, {"Upper.SOR.PDF"}},
        {"bad.sor", 1, {"bad.sor"}},
        {"text", 2, {"text.txt"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const fs::path folder = root / ("out" + std::to_string(n++));
        fs::create_directories(folder);
        ui.dialogAnswers.push_back(dialog_answers::ChooseFile((folder / c.typed).string(), c.type));
        form->Action("actFileSaveAs")->trigger();
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(folder))
            files.push_back(e.path().filename().string());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, c.written);
    }
    for (const auto& b : Boxes())
        ADD_FAILURE() << b.text;
}

// A USB instrument that goes away during a live measurement is no longer named in the status bar, and
// the measurement commands say why they are off; Reconnect to a present instrument names it again.
TEST_F(UserFourthRound, ALostInstrumentIsNotNamedUntilReconnected) {
    CopyRoot(SIM_KQ5_ROOT, root, "DistanceUnit=km\n");
    TEnvOverride kq5Dir{"LUMETRA_KQ5_DIR"};
    TempFolder sockets;
    kq5Dir.Set(sockets.path);
    auto sim = std::make_unique<Kq5simProcess>(KQ5SIM_PATH, sockets.path, "dev1",
                                               std::vector<std::string>{"--cycle-scale", "0.02"});
    ASSERT_TRUE(sim->Ready());
    WriteFile(
        root / "etc" / "otdr_lumetra.ini",
        "[hardware]\nport_type=USB\nport_name=sock:dev1\nport_speed=1000000\n[port]\nUSB=lnk_usb.dll\n");
    form = std::make_unique<TfrmMain>();
    Closing closing{form};
    AnswerConnectionWindow(ui, form.get());
    ASSERT_TRUE(form->ConnectDevice());
    const QString named = form->StatusPanels[0]->text();
    EXPECT_TRUE(named.startsWith("QB-150 #")) << named.toStdString();
    form->UpdatePump->UpdateAll();
    TAction* live = form->Action("actMeasFastStart");
    ASSERT_TRUE(live->isEnabled());
    live->trigger();
    ASSERT_TRUE(ServeUntil(
        [&] {
            return form->MeasChild && form->MeasChild->RefList.Get(0)->data->dataPts->GetPointCount() > 0;
        },
        60000));
    EXPECT_EQ(sim->Stop(), 0);
    ASSERT_TRUE(ServeUntil([&] { return !form->MeasurementRunning(); }, 60000));
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "Connection to the instrument lost (port sock:dev1).");
    QCoreApplication::processEvents();
    EXPECT_EQ(form->StatusPanels[0]->text().toStdString(), "No instrument connected");
    EXPECT_FALSE(form->Connected);
    form->UpdatePump->UpdateAll();
    EXPECT_FALSE(live->isEnabled());
    EXPECT_NE(live->statusTip().indexOf("no instrument connected"), -1) << live->statusTip().toStdString();
    form->resize(1000, 700);
    Picture(*form, "fourth_round_kq5_lost.png");

    // Reconnect while the instrument is still away: still nothing named.
    ui.calls.clear();
    auto reconnect = [&] {
        ui.dialogAnswers.push_back([&](QDialog& dialog) {
            auto* button = dialog.findChild<QPushButton*>("btnReconnect");
            if (!button)
                return -1;
            AnswerConnectionWindow(ui, form.get());
            QTest::mouseClick(button, Qt::LeftButton);
            return dialog.result();
        });
        form->Action("actSetupPort")->trigger();
    };
    reconnect();
    EXPECT_FALSE(form->Connected);
    EXPECT_EQ(form->StatusPanels[0]->text().toStdString(), "No instrument connected");
    // The instrument back: Reconnect names it again.
    sim = std::make_unique<Kq5simProcess>(KQ5SIM_PATH, sockets.path, "dev1",
                                          std::vector<std::string>{"--cycle-scale", "0.02"});
    ASSERT_TRUE(sim->Ready());
    reconnect();
    EXPECT_TRUE(form->Connected);
    EXPECT_EQ(form->StatusPanels[0]->text(), named);
}

// A series of two wavelengths on the simulated instrument: the markers of the new trace stand on the
// fibre from its first picture on, and the window's caption names the trace shown, following the
// user's choice of trace as the events table does.
TEST_F(UserFourthRound, ANewSeriesIsMarkedOnTheFibreAndCaptionedByItsTrace) {
    CopyRoot(SIM_INSTRUMENT_ROOT, root);
    FixedClock clock;
    form = std::make_unique<TfrmMain>();
    Closing closing{form};
    std::string status;
    AnswerConnectionWindow(ui, form.get(), &status);
    ASSERT_TRUE(form->ConnectDevice()) << status;
    AnswerSetupWithBothWavelengths(ui);
    form->Action("actMeasSetup")->trigger();
    form->UpdatePump->UpdateAll();
    ASSERT_TRUE(form->Action("actMeasAverStart")->isEnabled());
    form->Action("actMeasAverStart")->trigger();

    // Marker L in the first picture of the trace.
    auto markerKm = [&] { return form->MeasChild->RefBox->GetMarker(1)->GetPosition() * 1e-5; };
    ASSERT_TRUE(ServeUntil(
        [&] {
            return form->MeasChild && !form->lblL1Value->text().isEmpty() &&
                   form->MeasChild->RefList.Get(0)->data->dataPts->GetPointCount() > 0;
        },
        240000));
    // Marker L's distance as the panel shows it.
    auto l1 = [&] { return form->lblL1Value->text().toStdString(); };
    EXPECT_GE(markerKm(), 0.0) << l1();
    EXPECT_EQ(l1().find('-'), std::string::npos) << l1();
    ASSERT_TRUE(ServeUntil([&] { return !form->MeasurementRunning(); }, 240000));
    QCoreApplication::processEvents();
    TfrmChild* child = form->MeasChild;
    ASSERT_EQ(child->RefList.Count(), 2);
    EXPECT_GE(markerKm(), 0.0);
    EXPECT_EQ(l1().find('-'), std::string::npos) << l1();
    // The trace begins before the fibre does (the instrument's offset), and the markers do not.
    EXPECT_LT(child->RefBox->XValueMin(), 0);

    auto shown = [&] { return std::string(child->RefList.CurrentRef()->FileName.text); };
    EXPECT_EQ(child->Caption(), shown());
    EXPECT_NE(child->Caption(), "meas01.sor");
    // The other trace, chosen as a user chooses it.
    const std::string before = shown();
    form->UpdatePump->UpdateAll();
    const char* step = child->RefList.Current == 0 ? "actCmpRefListDown" : "actCmpRefListUp";
    auto chosen = [&] { return form->lbxRefList->currentRow(); };
    for (int i = 0; i < 3 && (chosen() < 0 || chosen() == child->RefList.Current); ++i)
        form->Action(step)->trigger();
    form->Action("actCmpRefSelect")->trigger();
    QCoreApplication::processEvents();
    ASSERT_NE(shown(), before);
    EXPECT_EQ(child->Caption(), shown());
    // Saved as a PDF: the traces are named as the SOR files a later Save writes, and so is the caption.
    fs::create_directories(root / "out");
    ui.dialogAnswers.push_back(dialog_answers::ChooseFile((root / "out" / "series").string(), kPdfType));
    form->Action("actFileSaveAs")->trigger();
    EXPECT_TRUE(fs::is_regular_file(root / "out" / "series.sor.pdf"));
    const std::string nw = std::to_string(child->RefList.CurrentRef()->data->genParams->NW);
    EXPECT_EQ(child->Caption(), "series_" + nw + ".sor");
    form->resize(1000, 700);
    form->show();
    QCoreApplication::processEvents();
    Picture(*form, "fourth_round_series.png");
    for (const auto& b : Boxes())
        ADD_FAILURE() << b.text;
}

// Long corpus names in the trace list keep their ends, the file dialog names the types it knows, and
// the events table is a window of the main window, not of the whole screen.
TEST_F(UserFourthRound, LongNamesKeepTheirEndsAndFilesTheirTypes) {
    const fs::path corpus = fs::path(LUMETRA_CORPUS_DIR) / "Viavi-JDSU";
    const char* names[] = {"Sor-Viewer-JDSU_MTS6000_1310_G.sor", "Sor-Viewer-JDSU_MTS6000_1550_G.sor"};
    for (const char* name : names)
        if (!fs::exists(corpus / name))
            GTEST_SKIP() << "corpus file not found: " << corpus / name;
    Start();
    form->resize(1000, 700);
    form->show();
    TfrmChild* child = form->OpenTraceFile((corpus / names[0]).string().c_str());
    ASSERT_NE(child, nullptr);
    TRef* added = new TRef(TString((corpus / names[1]).string().c_str()));
    ASSERT_EQ(added->data->LoadFromFile((corpus / names[1]).string().c_str()), 0);
    child->AddRef(added, true);
    child->UpdateMainRefList(false);
    ASSERT_EQ(form->lbxRefList->count(), 2);
    form->lbxRefList->grab();
    ASSERT_EQ(form->RefListShown.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        std::string row = form->RefListShown[i];
        if (!row.empty() && row[0] == '^') // the window's current trace
            row.erase(0, 1);
        const std::string whole = names[i];
        SCOPED_TRACE(row);
        EXPECT_NE(row.find('\x85'), std::string::npos) << "shortened in its middle";
        EXPECT_EQ(row.rfind(whole.substr(whole.size() - 11)), row.size() - 11) << "its wavelength stays";
        EXPECT_EQ(row.rfind("Sor-", 0), 0u);
        EXPECT_EQ(form->lbxRefList->item(static_cast<int>(i))->toolTip().toStdString(), whole);
    }
    EXPECT_NE(form->RefListShown[0], form->RefListShown[1]);
    Picture(*form->lbxRefList, "fourth_round_list.png");

    // The open dialog's list, in the folder of a trace, a document and a text.
    const fs::path folder = root / "types";
    fs::create_directories(folder);
    fs::copy_file(corpus / names[0], folder / "a.sor");
    WriteFile(folder / "b.sor.pdf", "%PDF-1.4\n");
    WriteFile(folder / "c.SOR", "");
    bool seen = false;
    ui.dialogAnswers.push_back([&](QDialog& dialog) {
        auto* model = dialog.findChild<QFileSystemModel*>();
        if (!model)
            return -1;
        seen = true;
        static_cast<QFileDialog&>(dialog).setDirectory(QString::fromStdString(folder.string()));
        dialog.show();
        auto typeOf = [&](const char* file) {
            return model->type(model->index(QString::fromStdString((folder / file).string()))).toStdString();
        };
        EXPECT_TRUE(ServeUntil([&] { return typeOf("a.sor") == "Standard OTDR Records"; }, 10000))
            << typeOf("a.sor");
        EXPECT_EQ(typeOf("c.SOR"), "Standard OTDR Records");
        EXPECT_EQ(typeOf("b.sor.pdf"), "PDF with embedded SOR");
        Picture(dialog, "fourth_round_open_types.png");
        return static_cast<int>(QDialog::Rejected);
    });
    form->Action("actFileOpen")->trigger();
    EXPECT_TRUE(seen);

    // The table stays above its main window only.
    form->Action("actModeTable")->trigger();
    QCoreApplication::processEvents();
    ASSERT_TRUE(form->EventsTable->isVisible());
    EXPECT_FALSE(form->EventsTable->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(form->EventsTable->windowType(), Qt::Tool);
    EXPECT_EQ(form->EventsTable->parentWidget(), form.get());
    for (const auto& b : Boxes())
        ADD_FAILURE() << b.text;
}

// The first File > Open of the program offers the file types with the traces' one chosen, and a folder
// the user types into the name box (its completion reads it before it is entered) lists its names, sizes
// and types whole.
TEST_F(UserFourthRound, TheFirstOpenOffersTheTypesAndAnEnteredFolderShowsWholeColumns) {
    Start();
    form->show();
    const fs::path folder = root / "typed";
    fs::create_directories(folder);
    WriteFile(folder / "added_trace_of_a_long_route_1310.sor", "x");
    WriteFile(folder / "unknown_route_of_a_long_name_1550.sor.pdf", "x");
    bool seen = false;
    ui.dialogAnswers.push_back([&](QDialog& d) {
        auto& dialog = static_cast<QFileDialog&>(d);
        auto* types = dialog.findChild<QComboBox*>("fileTypeCombo");
        auto* tree = dialog.findChild<QTreeView*>("treeView");
        auto* model = dialog.findChild<QFileSystemModel*>("qt_filesystem_model");
        QLineEdit* box = dialog_answers::FileNameBox(dialog);
        if (!types || !tree || !model || !box)
            return -1;
        seen = true;
        dialog.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        EXPECT_EQ(types->count(), dialog.nameFilters().size());
        EXPECT_EQ(types->count(), 4);
        EXPECT_EQ(types->currentIndex(), 2);
        EXPECT_FALSE(types->currentText().isEmpty());

        const QString path = QString::fromStdString(folder.string());
        QTest::keyClicks(box, path + "/");
        EXPECT_TRUE(ServeUntil([&] { return model->rowCount(model->index(path)) == 2; }, 10000));
        QTest::keyClick(box, Qt::Key_Return);
        EXPECT_TRUE(ServeUntil([&] { return dialog.directory().absolutePath() == path; }, 5000));
        // Each name, size and type as wide as its text (the name beside its icon).
        auto narrowest = [&] {
            int room = 1 << 20;
            const QModelIndex shown = tree->rootIndex();
            for (int r = 0; r < tree->model()->rowCount(shown); ++r)
                for (int c = 0; c < 3; ++c) {
                    const QModelIndex at = tree->model()->index(r, c, shown);
                    const int text = tree->fontMetrics().horizontalAdvance(at.data().toString());
                    room = std::min(room, tree->visualRect(at).width() - text - (c == 0 ? 16 : 0));
                }
            return room;
        };
        EXPECT_TRUE(ServeUntil([&] { return tree->model()->rowCount(tree->rootIndex()) == 2 && narrowest() >= 0; },
                               5000))
            << narrowest();
        Picture(dialog, "fourth_round_first_open.png");
        return static_cast<int>(QDialog::Rejected);
    });
    form->Action("actFileOpen")->trigger();
    EXPECT_TRUE(seen);
    for (const auto& b : Boxes())
        ADD_FAILURE() << b.text;
}
