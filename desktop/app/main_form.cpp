/*
 * Builds and runs the main window: it makes the commands from a table, puts them into menus and
 * tool bars, holds the trace windows in an MDI area and owns the services they share. A command
 * either runs a method of the form or is passed to the active trace window. Start-up work that
 * needs a shown window waits for the first show or activation event and runs once, in
 * FormActivate. FormClose saves the preferences and releases the services in a fixed order, users
 * before what they use, with the log last.
 */
#include "desktop/app/main_form.h"
#include "desktop/batch/batch.h"
#include "desktop/reports/module_print.h"
#include "desktop/reports/report_fields.h"

#include "analysis/thresholds/thresholds.h"
#include "common/base/logfile.h"
#include "common/instrument/array_params.h"
#include "common/ini/ini.h"
#include "common/lang/strings.h"
#include "common/sorfile/sorfile.h"
#include "common/trace/sordata.h"
#include "common/units/lenunit.h"
#include "desktop/app/about.h"
#include "desktop/app/action_table.h"
#include "desktop/app/event_images.h"
#include "desktop/child/child.h"
#include "desktop/events/events_table.h"
#include "desktop/child/open_trace.h"
#include "desktop/display/progressbar.h"
#include "desktop/filedlg/filedlg.h"
#include "desktop/files/module_files.h"
#include "desktop/instrument/connection.h"
#include "desktop/instrument/otdr.h"
#include "desktop/instrument/power_meter.h"
#include "desktop/instrument/port_settings.h"
#include "desktop/modules/module_dll.h"
#include "desktop/modules/modules.h"
#include "desktop/painters/refoverview.h"
#include "desktop/refbox/refbox.h"
#include "desktop/shell/builtin_strings.h"
#include "desktop/shell/localize.h"
#include "desktop/shell/msgboxcheck.h"
#include "desktop/shell/user_settings.h"
#include "desktop/shell/window_fit.h"
#include "platform/core/paths.h"
#include "platform/core/replace_file.h"
#include "platform/ui/actions.h"
#include "platform/ui/qt_canvas.h"
#include "platform/ui/services.h"
#include "platform/ui/text.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QFile>
#include <QTextBrowser>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMimeData>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QPainter>
#include <QScreen>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace {

// Set by the constructor and cleared by the destructor if it still points to that form. ProgramLog
// and Instance read it and give null while no form exists.
TfrmMain* g_mainForm = nullptr;

// Reads the port settings from disk at each call and tells whether they name a link module.
// FormActivate asks this before it tries to connect at the start.
bool LinkModuleNamed() {
    TIni ini(portset::SettingsPath().c_str());
    ini.Load();
    return *portset::LinkModuleName(ini).text != 0;
}

std::string ProgramFolderFile(plat::Folder folder, const char* name) {
    return plat::JoinPath(plat::FolderPath(folder), name);
}

// A folder with at least one entry.
bool FolderHasEntries(plat::Folder folder) {
    // With the error_code a missing or unreadable folder does not throw; ec is set and the answer
    // is false.
    std::error_code ec;
    std::filesystem::directory_iterator it(plat::FolderPath(folder), ec);
    return !ec && it != std::filesystem::directory_iterator();
}

// Leaves the drawing of a row to the form's lbxRefListDrawItem and passes the row's colours
// through the canvas: the background in Brush, the text colour in Font. Both depend on the
// selection, so the form's method need not look at it.
class TRefListDelegate : public QStyledItemDelegate {
public:
    explicit TRefListDelegate(TfrmMain* form) : QStyledItemDelegate(form), form_(form) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        TQtCanvas canvas(*painter);
        const bool selected = option.state & QStyle::State_Selected;
        const QColor brush = option.palette.color(selected ? QPalette::Highlight : QPalette::Base);
        canvas.Brush.Color = RGB(brush.red(), brush.green(), brush.blue());
        const QColor text = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        canvas.Font.Color = RGB(text.red(), text.green(), text.blue());
        const QRect r = option.rect;
        // The right and bottom of a QRect name the last pixel inside, while a TRect ends one past
        // it. A row 136 pixels wide starting at 0 has right() 135 and gets Right 136.
        form_->lbxRefListDrawItem(canvas, index.row(),
                                  TRect(r.left(), r.top(), r.right() + 1, r.bottom() + 1), selected);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        // The colour square is drawn one pixel in from the top and the bottom of the row, so a
        // height of 16 leaves it 14.
        s.setHeight(16);
        // A long name is shortened to the list's width rather than scrolled.
        s.setWidth(std::min(s.width(), form_->lbxRefList->viewport()->width()));
        return s;
    }

private:
    TfrmMain* form_;
};

// Takes the space key for the select command and does not pass it to QListWidget; other keys, the
// arrows among them, keep their usual handling there.
class TRefListBox : public QListWidget {
public:
    explicit TRefListBox(TfrmMain* form) : QListWidget(form), form_(form) {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->text() == " ") {
            form_->lbxRefListKeyPress(' ');
            return;
        }
        QListWidget::keyPressEvent(event);
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        // The base class comes first, so the list has finished its own handling of the double
        // click before the select command acts.
        QListWidget::mouseDoubleClickEvent(event);
        form_->lbxRefListDblClick();
    }

private:
    TfrmMain* form_;
};

// Passes painting and mouse events on to the form, which holds the drag state and knows the active
// trace window. Qt sends move events only while a button is held, as mouse tracking is not
// switched on.
class TOverviewBox : public QWidget {
public:
    explicit TOverviewBox(TfrmMain* form) : QWidget(form), form_(form) {}

protected:
    void paintEvent(QPaintEvent*) override { form_->OverviewBoxPaint(); }
    void mousePressEvent(QMouseEvent* e) override {
        form_->OverviewBoxMouseDown(e->position().toPoint().x(), e->position().toPoint().y());
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        form_->OverviewBoxMouseMove(e->position().toPoint().x(), e->position().toPoint().y());
    }
    void mouseReleaseEvent(QMouseEvent*) override { form_->OverviewBoxMouseUp(); }

private:
    TfrmMain* form_;
};

} // namespace

// Null before the form has made its log and again after FormClose has released it, so a caller has
// to test the result each time.
TLogFile* ProgramLog() {
    return g_mainForm && g_mainForm->Log ? g_mainForm->Log.get() : nullptr;
}

TfrmMain* TfrmMain::Instance() {
    return g_mainForm;
}

// One handler for the whole program, made on first use and empty at first. While it is empty,
// ChildActionProxyExecute calls the trace window's own ActionExecute; a handler stored here
// replaces that call and is not run in addition to it.
std::function<void(TfrmChild*, TAction*)>& TfrmMain::ChildActionExecuteHandler() {
    static std::function<void(TfrmChild*, TAction*)> handler;
    return handler;
}

// The same arrangement for ChildActionProxyUpdate, which falls back on the trace window's
// ActionUpdate.
std::function<void(TfrmChild*, TAction*)>& TfrmMain::ChildActionUpdateHandler() {
    static std::function<void(TfrmChild*, TAction*)> handler;
    return handler;
}

// Builds the window in order of need: commands before the menus and bars that show them, the log
// before the services that write to it, and the settings and the language once the controls they
// act on exist. The command line, the kept window position and the connection to the instrument
// are left to FormActivate.
TfrmMain::TfrmMain(QWidget* owner) : QMainWindow(owner) {
    // Set before anything else, so code called during construction can reach the form through
    // Instance. ProgramLog still gives null until Log is made further down.
    g_mainForm = this;
    setObjectName("frmMain");
    setWindowTitle("Lumetra");
    resize(849, 900);

    // Components; the universal file dialogs (step 3).
    SaveDialog = std::make_unique<TFileSaveDlgAllWinOS>(this);
    OpenDialog = std::make_unique<TFileOpenDlgAllWinOS>(this);
    MdiArea = new QMdiArea(this);
    MdiArea->setObjectName("MdiArea");
    // CreateMenus and CreateToolBars look the commands up by name, so the actions have to exist
    // before either runs.
    CreateActions();
    CreateMenus();
    CreateToolBars();
    CreateLeftPanel();
    CreateStatusBar();
    // The tool bar panel across the top, the read-out column on the left, the trace windows beside it.
    auto* central = new QWidget(this);
    auto* centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->setSpacing(0);
    centralLayout->addWidget(panTop);
    auto* work = new QHBoxLayout;
    work->setContentsMargins(0, 0, 0, 0);
    work->addWidget(panLeft);
    // The stretch of 1 gives the trace windows all the spare width; the read-out column beside
    // them has a fixed width of 140.
    work->addWidget(MdiArea, 1);
    centralLayout->addLayout(work, 1);
    setCentralWidget(central);
    KelPanel = new QWidget(this);
    KelPanel->setObjectName("KelPanel");
    {
        KelPanel->setFixedHeight(65);
        KelPanel->setStyleSheet("background-color: black; color: white;");
        auto* strip = new QHBoxLayout(KelPanel);
        // Ties each label member to its object name, so one loop creates the label, names it and
        // stores it.
        const std::pair<QLabel**, const char*> texts[] = {{&SText1, "SText1"}, {&SText2, "SText2"},
                                                          {&SText3, "SText3"}, {&SText4, "SText4"},
                                                          {&SText5, "SText5"}, {&SText6, "SText6"},
                                                          {&SText8, "SText8"}};
        for (const auto& [label, name] : texts) {
            *label = new QLabel(KelPanel);
            (*label)->setObjectName(name);
            strip->addWidget(*label);
        }
    }
    ActPanel = new QWidget(this);
    ActPanel->setObjectName("ActPanel");
    {
        auto* row = new QHBoxLayout(ActPanel);
        btnAStart = new QToolButton(ActPanel);
        btnAStart->setObjectName("btnAStart");
        btnAStop = new QToolButton(ActPanel);
        btnAStop->setObjectName("btnAStop");
        btnAStop->hide();
        for (QToolButton* button : {btnAStart, btnAStop}) {
            row->addWidget(button);
            connect(button, &QToolButton::clicked, this, [this] {
                if (TAction* start = Action("actStart"))
                    start->trigger();
            });
        }
    }
    DeviceInfoPanel = new QWidget(panLeft);
    DeviceInfoPanel->setObjectName("DeviceInfoPanel");
    connect(MdiArea, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* sub) {
        // The window taking over fills the trace list and takes the arrow keys.
        auto* child = sub ? qobject_cast<TfrmChild*>(sub->widget()) : nullptr;
        // Only a real change runs FormDeactivate and FormActivate; a window activated again merely
        // has its overview repainted. A null sub, which Qt sends when no window is active,
        // deactivates the previous window and leaves none.
        if (child != activeChild_) {
            if (auto* previous = qobject_cast<TfrmChild*>(activeChild_.data()))
                previous->FormDeactivate();
            // Stored before FormActivate runs, so an activation signal raised from within it finds
            // the same window and does not run it a second time.
            activeChild_ = child;
            if (child)
                child->FormActivate();
        }
        RepaintOverview();
    });

    // Numbers read and print with a decimal point whatever the system locale says.
    setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());
    // String table, overview drawer, compare buffers (empty TRefs).
    Strings = std::make_unique<TStringResource>();
    // The built-in English texts from the start: the windows made before the chosen language is
    // applied find their captions (the language relabels them).
    LoadProgramLanguage(*Strings, "");
    // The program gets a plain pointer to the strings; FormClose withdraws it before the object is
    // destroyed.
    SetProgramStrings(Strings.get());
    RefOverview = std::make_unique<TRefOverview>();
    EventImageList = std::make_unique<TEventImages>();
    RefBuffer.IsEmpty = RefTemplate.IsEmpty = RefTemplateT.IsEmpty = 1;
    // The log in share/.
    QDir().mkpath(QString::fromLocal8Bit(plat::FolderPath(plat::Folder::Share).c_str()));
    // The folder is made just above because the log file goes into it. The services below keep
    // plain pointers to this log, which is why FormClose releases it last.
    Log = std::make_unique<TLogFile>(ProgramFolderFile(plat::Folder::Share, "lumetra.log").c_str(), 0, 0);
    Strings->log = Log.get();
    Log->Message('M', "Lumetra started", plat::ProgramRoot().c_str());
    ExcelExport.Log = Log.get();
    ExcelExport.ShowStatus = [this](const std::string& text) { SetStatusText(text); };
    // Length unit (the thresholds and the instrument model follow the module manager).
    LengthUnit = std::make_unique<TLenUnit>();
    // Module manager.
    Modules = std::make_unique<TModules>(Log.get());
    // The trace file service belongs to the module manager, which destroys it.
    auto* files = new TModuleFiles();
    files->ProgramFolder = (plat::ProgramRoot() + "/").c_str();
    files->SettingsFolder = (plat::FolderPath(plat::Folder::EtcGui) + "/").c_str();
    files->Log = Log.get();
    files->Modules = Modules.get();
    Modules->AttachFiles(files, [](TModuleFiles* f) { delete f; });
    // Clears what an earlier run left before this run starts to record temporaries of its own.
    files->RemoveLeftoverSaves();
    // From here on every file this program (or a module it loads) writes in place of another is recorded
    // in share/ while its temporary exists: the next start after a kill removes what it left.
    plat::KeepTemporaryRecords(plat::FolderPath(plat::Folder::Share));
    SetProgramModuleFiles(files);
    // The report service, also owned by the module manager; reports print on the program's printer.
    auto* print = new TModulePrint();
    // The print service keeps pointers to the preferences and the colours, not copies. It can
    // therefore be set up before both are loaded further down and still sees the loaded values.
    print->Preferences = &Prefs;
    print->Colors = &Colors;
    // The first call of Printer creates the QPrinter, so reports and the page setup share one
    // object from the start.
    print->Printer = Printer();
    print->Log = Log.get();
    print->SettingsFolder = plat::FolderPath(plat::Folder::EtcGui) + "/";
    Modules->AttachPrint(print, [](TModulePrint* p) { delete p; });
    SetReportLenUnit(LengthUnit.get());
    SetProgramModules(Modules.get());
    // Thresholds, instrument model, parameter tables, progress and power-meter windows.
    CreateInstrument();
    // Colours and preferences.
    Colors.Load();
    Prefs.Load();
    // The events table, hidden, its key-event page shown.
    EventsTable = new TfrmEventsTable(this, *LengthUnit, Log.get());
    // The batch list of the protocol reports.
    BatchList = std::make_unique<TBatchDataList>();
    BatchList->Log = Log.get();
    // Commands and panels hidden until a trace, an instrument or a setting shows them.
    HideCommands();
    // No light seen on the fibre yet.
    FiberFree = 1;
    // Program settings, language, controls.
    ReadProgramSettings();
    // Needs the language name and the distance unit from Prefs as well as the controls it
    // relabels, so it follows Prefs.Load and the Create methods.
    ApplyLanguage();
    // The dialogs' file types take their names from the strings. Save As offers the
    // formats this program writes.
    const std::string sorType = std::string(Strings->GetString(10001).c_str()) + " (.SOR)";
    // The type names are fetched after ApplyLanguage; taken earlier, they would be the built-in
    // English ones.
    SaveDialog->AddFilter(".sor", sorType);
    SaveDialog->AddFilter(".txt", "Text file (.TXT)");
    SaveDialog->AddFilter(".csv", "Comma-separated values (.CSV)");
    SaveDialog->AddFilter(".sor.pdf", "PDF with embedded SOR (.SOR.PDF)");
    OpenDialog->GetButton()->setIcon(style()->standardIcon(QStyle::SP_FileDialogInfoView));
    OpenDialog->AddFilter(".sor", sorType);
    OpenDialog->AddFilter(".sor.pdf", std::string(Strings->GetString(10004).c_str()) + " (.SOR.PDF)");
    OpenDialog->AddFilter(".sor;*.sor.pdf", Strings->GetString(10005).c_str());
    OpenDialog->AddFilter(".*", Strings->GetString(10000).c_str());
    files->SetOpenDialog(OpenDialog.get(), SaveDialog.get());
    files->LengthUnit = LengthUnit.get();
    files->LivePreferences = &Prefs;
    // The plug-ins fill the Utilities menu; traces they hand back come through the callback.
    if (Modules && Modules->ModuleUtil) {
        Modules->ModuleUtil->Preferences = &Prefs;
        Modules->ModuleUtil->Init(
            mnUtil,
            [](void* object, int32_t request, int32_t* value, char** name) {
                // The form arrives as the untyped object argument, given as this below, and is
                // cast back here; the lambda itself captures nothing.
                return static_cast<TfrmMain*>(object)->OpenPluginTrace(request, value, name);
            },
            this);
    }
    mnUtil->setIcon(QIcon());
    // No trace window exists yet, so the small tool bar shows and the menus that need a trace are
    // hidden. NewChildWindow turns this round when the first window opens.
    ShowTraceControls(false);

    // Without instrument settings the program is a viewer.
    ViewerMode = !std::filesystem::exists(ProgramFolderFile(plat::Folder::Etc, "otdr_lumetra.ini"));
    if (ViewerMode) {
        Log->Message('M', "Viewer mode, otdr_lumetra.ini not found", "");
        StatusPanels[0]->setText("Viewer mode, otdr_lumetra.ini not found");
        mnMeas->menuAction()->setVisible(false);
        // CreateToolBars collected these by the actMeas prefix. They are the command actions
        // themselves, not copies, so hiding one takes it off both tool bars and out of the menus
        // at once.
        for (QAction* a : measToolButtons_)
            a->setVisible(false);
        Action("actSetupPort")->setVisible(false);
    }

    // Installed on the application because eventFilter has to see a key before the focus widget
    // does; its own tests confine it to this window. The destructor removes it again.
    qApp->installEventFilter(this);
    UpdatePump = new TActionUpdatePump(this);
    for (TAction* a : Actions)
        UpdatePump->Add(a);
    // Arms FormActivate, which clears the flag as soon as it starts and so runs the start-up steps
    // once.
    FirstActivation = true;
}

// Serves both ways out: after a normal close FormClose has already run and is skipped, while a
// form destroyed without being closed runs it here.
TfrmMain::~TfrmMain() {
    qApp->removeEventFilter(this);
    // The trace windows go while the form is whole: they call back into it as they close.
    disconnect(MdiArea, nullptr, this, nullptr);
    // subWindowList returns a list of its own, so the loop is not disturbed when a deleted window
    // drops out of the area. The disconnect above keeps the activation handler from running for
    // windows that are going.
    for (QMdiSubWindow* w : MdiArea->subWindowList())
        delete w;
    if (!closed_)
        FormClose();
    if (g_mainForm == this)
        g_mainForm = nullptr;
    // The attended services come back only if the unattended ones are still installed; an object
    // set by someone else meanwhile is left alone. The unattended object goes with the form, so it
    // must not stay installed.
    if (unattended_ && &UiServices() == unattended_.get())
        SetUiServices(attendedServices_);
    plat::KeepTemporaryRecords("");
}

// Turns each row of the action table into a TAction with its tag, category, design caption,
// shortcuts and handlers. A row marked Own gets a method of this form, found by comparing the
// handler names in the row with those listed here; other rows are sent to the active trace window.
// A new handler name in the table needs a branch here, or the command gets no OnExecute.
void TfrmMain::CreateActions() {
    const TActionSpec* table = ActionTable();
    for (int i = 0; i < kActionCount; ++i) {
        const TActionSpec& spec = table[i];
        auto* a = new TAction(this, spec.tag);
        a->setObjectName(spec.name);
        a->Category = spec.category;
        // Design text until the language relabels it; commands without a language caption keep it.
        a->SetCaption(DesignCaption(spec.name));
        QList<QKeySequence> keys;
        // The first character is read without a null test, so a command without a shortcut must
        // have "" in the table, not a null pointer.
        if (*spec.shortcut)
            keys << QKeySequence(spec.shortcut);
        if (*spec.shortcut2)
            keys << QKeySequence(spec.shortcut2);
        a->setShortcuts(keys);
        a->setShortcutContext(Qt::WindowShortcut);
        // Commands whose state a trace window shows with a check mark.
        for (int32_t checked : {401, 402, 403, 404, 410, 413, 414, 431})
            if (spec.tag == checked)
                a->setCheckable(true);
        addAction(a); // shortcuts work whether or not a menu shows the action
        if (spec.handler == TActionHandler::Own) {
            // Made a std::string so that the comparisons below compare the text and not the
            // addresses of two literals.
            const std::string exec = spec.onExecute;
            if (exec == "CmpRefListUpDown")
                a->OnExecute = [this](TAction* act) { CmpRefListUpDown(act); };
            else if (exec == "HelpAbout")
                a->OnExecute = [this](TAction*) { HelpAbout(); };
            else if (exec == "HelpExecute")
                a->OnExecute = [this](TAction*) { HelpExecute(); };
            else if (exec == "FileExit")
                a->OnExecute = [this](TAction*) { FileExit(); };
            else if (exec == "Window")
                a->OnExecute = [this](TAction* act) { Window(act); };
            else if (exec == "FileOpen")
                a->OnExecute = [this](TAction*) { FileOpen(); };
            else if (exec == "FileCreate")
                a->OnExecute = [this](TAction*) { FileCreate(); };
            else if (exec == "FilePrintSetup")
                a->OnExecute = [this](TAction*) { FilePrintSetup(); };
            else if (exec == "SetupPort")
                a->OnExecute = [this](TAction*) { SetupPort(); };
            else if (exec == "actPowerFrmExecute")
                a->OnExecute = [this](TAction*) { actPowerFrmExecute(); };
            else if (exec == "MeasStart")
                a->OnExecute = [this](TAction* act) { MeasStart(act); };
            else if (exec == "MeasStop")
                a->OnExecute = [this](TAction*) { MeasStop(); };
            else if (exec == "MeasStopQuick")
                a->OnExecute = [this](TAction*) { MeasStopQuick(); };
            else if (exec == "MeasSetup")
                a->OnExecute = [this](TAction*) { MeasSetup(); };
            else if (exec == "actBatchAddModeExecute")
                a->OnExecute = [this](TAction* act) { actBatchAddModeExecute(act); };
            else if (exec == "actBatchExecute")
                a->OnExecute = [this](TAction* act) { actBatchExecute(act); };
            else if (exec == "actZoomXSelectExecute")
                a->OnExecute = [this](TAction* act) { actZoomXSelectExecute(act); };
            else if (exec == "actZoomYSelectExecute")
                a->OnExecute = [this](TAction* act) { actZoomYSelectExecute(act); };
            else if (exec == "SetupPreferences")
                a->OnExecute = [this](TAction*) { SetupPreferences(); };
            else if (exec == "MeasProxy")
                SetProxyAction(a, spec.tag);
            else if (exec == "ThermoSensorTrace")
                a->OnExecute = [this](TAction*) { ThermoSensorTrace(); };
            else if (exec == "actModeThermoThresholdExecute")
                a->OnExecute = [this](TAction*) { actModeThermoThresholdExecute(); };
            else if (exec == "OnAdvancedSetupShow")
                a->OnExecute = [this](TAction*) { OnAdvancedSetupShow(); };
            else if (exec == "SetupColors")
                a->OnExecute = [this](TAction*) {
                    // The dialog works on a copy of the colours. Only a result of 1 copies them
                    // back and saves them, so leaving it in another way keeps the live colours as
                    // they were.
                    TfrmSetupColors dialog(this);
                    dialog.Colors.Assign(Colors);
                    ActiveRefBoxEnterExit(false);
                    if (UiServices().ExecDialog(dialog) == 1) {
                        Colors.Assign(dialog.Colors);
                        Colors.Save();
                    }
                    ActiveRefBoxEnterExit(true);
                };
            // Measurement and instrument commands need the instrument model: disabled without it.
            const std::string upd = spec.onUpdate;
            // The setup command has none: unconnected, it connects first.
            if ((exec.rfind("Meas", 0) == 0 || upd.rfind("Meas", 0) == 0) && exec != "MeasSetup")
                a->OnUpdate = [this](TAction* act) { act->setEnabled(!ViewerMode && Connected); };
            // Runs after the general Meas rule above, so a named update method replaces that
            // rule's test. A row with MeasStartUpdate first gets the Connected test and then
            // MeasStartUpdate in its place.
            if (upd == "MeasStartUpdate")
                a->OnUpdate = [this](TAction* act) { MeasStartUpdate(act); };
            else if (upd == "MeasStopUpdate")
                a->OnUpdate = [this](TAction* act) { MeasStopUpdate(act); };
            else if (upd == "MeasProxyUpdate")
                SetProxyAction(a, spec.tag);
            // This chain is separate from the one for OnExecute: a command run by the form may
            // still take its enabled state from the active trace window.
            if (upd == "ChildActionProxyUpdate")
                a->OnUpdate = [this](TAction* act) { ChildActionProxyUpdate(act); };
            else if (upd == "actBatchAddModeUpdate")
                a->OnUpdate = [this](TAction* act) { actBatchAddModeUpdate(act); };
            else if (upd == "actBatchUpdate")
                a->OnUpdate = [this](TAction* act) { actBatchUpdate(act); };
            else if (upd == "actZoomXSelectUpdate")
                a->OnUpdate = [this](TAction* act) { actZoomXSelectUpdate(act); };
            else if (upd == "actZoomYSelectUpdate")
                a->OnUpdate = [this](TAction* act) { actZoomYSelectUpdate(act); };
            // QAction ignores setChecked on an action that is not checkable, so commands whose
            // update method marks the current choice have to be made checkable here.
            if (exec == "actBatchAddModeExecute" || exec == "actZoomXSelectExecute" || exec == "actZoomYSelectExecute")
                a->setCheckable(true);
            if (exec.empty())
                a->setEnabled(false); // no handler: stays disabled
        } else {
            // Running such a command goes through the proxy in either case, but only rows marked
            // Proxy ask the trace window for their state. The others get no OnUpdate here, and
            // with no active window running them does nothing.
            a->OnExecute = [this](TAction* act) { ChildActionProxyExecute(act); };
            if (spec.handler == TActionHandler::Proxy)
                a->OnUpdate = [this](TAction* act) { ChildActionProxyUpdate(act); };
        }
        // TAction runs OnExecute on `triggered` itself: one command, one run.
        connect(a, &QAction::hovered, this, [this, a] { ShowHint(a->Hint()); });
        // The vector keeps the table's order and the map serves lookup by name. Both hold plain
        // pointers; the form is the parent of the actions and deletes them.
        Actions.push_back(a);
        actionByName_[spec.name] = a;
    }
}

// Gives null for a name the table does not hold; a null name is looked up as empty text. Callers
// such as CreateMenus and HideCommands use the result at once, so the names they pass must match
// the table.
TAction* TfrmMain::Action(const char* name) const {
    auto it = actionByName_.find(name ? name : "");
    return it == actionByName_.end() ? nullptr : it->second;
}

// Several commands may share a tag, so the matches come back together in table order; no match
// gives an empty vector.
std::vector<TAction*> TfrmMain::ActionsByTag(int32_t tag) const {
    std::vector<TAction*> out;
    for (TAction* a : Actions)
        if (a->Tag == tag)
            out.push_back(a);
    return out;
}

// Builds the menu tree from command names, where an empty name stands for a separator. The titles
// are the object names at first, and ApplyLanguage puts the real captions in their place. A name
// missing from the action table would hand addAction a null pointer.
void TfrmMain::CreateMenus() {
    QMenuBar* bar = menuBar();
    auto menu = [this](QMenu* parent, const char* name) {
        QMenu* m = parent ? parent->addMenu(name) : menuBar()->addMenu(name);
        m->setObjectName(name);
        // A menu's title is an action with an object name of its own: for mnFile it is mnFileItem.
        // Captions and visibility are set on this action and not on the menu.
        m->menuAction()->setObjectName(QString(name) + "Item");
        return m;
    };
    auto add = [this](QMenu* m, std::initializer_list<const char*> names) {
        for (const char* n : names) {
            if (!*n)
                m->addSeparator();
            else
                m->addAction(Action(n));
        }
    };
    (void)bar;
    mnFile = menu(nullptr, "mnFile");
    add(mnFile, {"actFileOpen", "actFileCreate"});
    // A submenu lands where the calls put it, so the two add calls for mnFile have to stay on
    // either side of this line.
    mnRecentFiles = menu(mnFile, "mnRecentFiles");
    add(mnFile, {"actFileClose", "actFileSave", "actFileSaveAs", "actFileSaveEmf", "", "actFilePrint",
                 "actFilePreview", "actFileReport2PDF", "actFilePrintSetup", "", "actFileExit"});
    mnMeas = menu(nullptr, "mnMeas");
    add(mnMeas, {"actMeasAverStart", "actMeasFastStart", "actMeasStop", "", "actMeasSetup", "actPowerFrm"});
    // Kept in a member so that HideCommands can hide the separator together with the submenu below
    // it.
    mnMeasThermoSeparator = mnMeas->addSeparator();
    mnMeasThermo = menu(mnMeas, "mnMeasThermo");
    add(mnMeasThermo, {"actMeasAverStartThermoPlus", "actMeasThermoAutomation"});
    mnMode = menu(nullptr, "mnMode");
    add(mnMode, {"actModeP",
                 "actModeD",
                 "actModeS",
                 "actModeR",
                 "",
                 "actModeRI",
                 "actModeInfo",
                 "actModeBC",
                 "actModeTH",
                 "",
                 "actModeFix",
                 "actModeDel",
                 "actModeTable",
                 "actModeAuto",
                 "actModeORL",
                 "actModeFilter",
                 "actModeFilterHVR",
                 "",
                 "actModeAVR",
                 "actModeDZ",
                 "actModeZL",
                 "actModeER",
                 "actMaxDb",
                 "actCorrectZOff",
                 "actModeDampAver",
                 "",
                 "actModeBaseRef",
                 "actModeTSensor",
                 "actModeThermoThreshold",
                 "actModeTempExceeded"});
    mnCmp = menu(nullptr, "mnCmp");
    add(mnCmp, {"actCmpRefCopy", "actCmpRefPaste", "actCmpRefDelete", "actCmpRefShift", "",
                "actCmpTemplateCopy", "actCmpTemplateApply", "actCmpTemplateClear", "", "actCmpTTemplateCopy",
                "actCmpTTemplatePaste", "actCmpTTemplateClear", "actCmpTStat", "", "actCmpClipboardCopy",
                "actCmpWndPaste", "actCmpSeparateEmbData", "actCmpDelEmbData"});
    mnZoom = menu(nullptr, "mnZoom");
    add(mnZoom, {"actZoomXInLarge", "actZoomXOutLarge", "actZoomXOff", "", "actZoomYInLarge",
                 "actZoomYOutLarge", "actZoomYOff", "", "actZoomOff", ""});
    mnZoomXSelect = menu(mnZoom, "mnZoomXSelect");
    add(mnZoomXSelect,
        {"actZoomXSelect1", "actZoomXSelect2", "actZoomXSelect3", "actZoomXSelect4", "actZoomXSelect5"});
    mnZoomYSelect = menu(mnZoom, "mnZoomYSelect");
    add(mnZoomYSelect,
        {"actZoomYSelect1", "actZoomYSelect2", "actZoomYSelect3", "actZoomYSelect4", "actZoomYSelect5"});
    mnSetup = menu(nullptr, "mnSetup");
    add(mnSetup, {"actSetupColors", "actSetupPort", "actSetupPreferences", "actAdvancedSetup"});
    mnUtil = menu(nullptr, "mnUtil");
    mnBatchProcess = menu(nullptr, "mnBatchProcess");
    mnBatchAddMode = menu(mnBatchProcess, "mnBatchAddMode");
    add(mnBatchAddMode, {"actBatchAddMode1", "actBatchAddMode2", "actBatchAddMode3"});
    add(mnBatchProcess, {"actBatchAdd", "actBatchAddAll", "actBatchFormShow", "", "actBatchPreview",
                         "actBatchPrint", "actBatchSaveRTF"});
    mnWindow = menu(nullptr, "mnWindow");
    add(mnWindow, {"actWindowCascade", "actWindowTile", "actWindowArrange", "actWindowList"});
    mnHelp = menu(nullptr, "mnHelp");
    add(mnHelp, {"actHelpHelp", "actHelpContents", "", "actHelpAbout"});
    // Whoever shows or hides a title, be it ShowTraceControls, HideCommands or the viewer mode,
    // thereby has the bar rebuilt through SyncMenuBar.
    for (QMenu* m : TopMenus())
        connect(m->menuAction(), &QAction::visibleChanged, this, [this] { SyncMenuBar(); });
}

// The order here is the order of the titles on the bar. A new top menu has to be added here as
// well, or SyncMenuBar neither places nor removes it.
std::vector<QMenu*> TfrmMain::TopMenus() const {
    return {mnFile, mnMeas, mnMode, mnCmp, mnZoom, mnSetup, mnUtil, mnBatchProcess, mnWindow, mnHelp};
}

void TfrmMain::SyncMenuBar() {
    // A hidden title would still hold its Alt+letter (Measurement and Mode share M): the bar carries
    // the shown titles only, in their order.
    QMenuBar* bar = menuBar();
    const std::vector<QMenu*> menus = TopMenus();
    // Taking the titles off first is what keeps their order: addAction appends, so mnMode shown
    // later on its own would end up behind mnHelp.
    for (QMenu* m : menus)
        bar->removeAction(m->menuAction());
    for (QMenu* m : menus)
        if (m->menuAction()->isVisible())
            bar->addAction(m->menuAction());
}

// Builds the two bars of the top panel, the small one for a window without traces and the full one
// for work on a trace. ShowTraceControls switches between them.
void TfrmMain::CreateToolBars() {
    panTop = new QWidget(this);
    panTop->setObjectName("panTop");
    auto* topLayout = new QVBoxLayout(panTop);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->setSpacing(0);
    ToolBarSmall = new QToolBar("ToolBarSmall", panTop);
    ToolBarSmall->setObjectName("ToolBarSmall");
    ToolBar = new QToolBar("ToolBar", panTop);
    ToolBar->setObjectName("ToolBar");
    // Both bars at the top of the panel; only one shows at a time.
    topLayout->addWidget(ToolBarSmall);
    topLayout->addWidget(ToolBar);
    auto add = [this](QToolBar* t, std::initializer_list<const char*> names) {
        for (const char* n : names) {
            if (!*n) {
                t->addSeparator();
                continue;
            }
            t->addAction(Action(n));
            // Compares seven characters, the length of actMeas: actMeasSetup is taken, actModeP is
            // not. A command on both bars is listed twice, which does no harm as the list serves
            // only for hiding.
            if (std::strncmp(n, "actMeas", 7) == 0)
                measToolButtons_.push_back(t->actions().back());
        }
    };
    add(ToolBarSmall, {"actFileOpen", "", "actMeasProxy1", "actMeasProxy3", "actMeasProxy2", "actMeasSetup"});
    add(ToolBar, {"actFileOpen",
                  "actFileSave",
                  "actFilePrint",
                  "",
                  "actMeasProxy1",
                  "actMeasProxy3",
                  "actMeasProxy2",
                  "actMeasSetup",
                  "",
                  "actModeP",
                  "actModeD",
                  "actModeS",
                  "actModeR",
                  "actModeTSensor",
                  "",
                  "actModeRI",
                  "actModeInfo",
                  "",
                  "actModeFix",
                  "actModeDel",
                  "actModeTable",
                  "actModeAuto",
                  "actModeFilter",
                  "",
                  "actCmpRefCopy",
                  "actCmpRefPaste",
                  "actCmpRefDelete",
                  "",
                  "actCmpTemplateCopy",
                  "actCmpTemplateApply"});
    // Added outside the helper because this separator needs a name and starts hidden.
    QAction* thermoSeparator = ToolBar->addSeparator();
    thermoSeparator->setObjectName("ThermoSeparator");
    thermoSeparator->setVisible(false);
    add(ToolBar, {"actCmpTTemplateCopy", "actCmpTTemplateClear", "", "actZoomXInLarge", "actZoomXOutLarge",
                  "actZoomYInLarge", "actZoomYOutLarge", "actZoomOff", ""});
    tbtnMnt = ToolBar->addAction("Mnt");
    tbtnMnt->setObjectName("tbtnMnt");
    // An item of its own and not the command itself, so it can be shown on the bar independently
    // of the menu entry. It copies the command's text here and again in ApplyLanguage, and a click
    // runs the command.
    tbtnAdd2Batch = ToolBar->addAction(Action("actBatchAdd")->text());
    tbtnAdd2Batch->setObjectName("tbtnAdd2Batch");
    connect(tbtnAdd2Batch, &QAction::triggered, this, [this] { Action("actBatchAdd")->Execute(); });
}

// Builds the column with the marker read-outs, the trace list and the overview. It is hidden at
// the end; NewChildWindow shows it with the first trace window.
void TfrmMain::CreateLeftPanel() {
    panLeft = new QWidget(this);
    panLeft->setObjectName("panLeft");
    panLeft->setFixedWidth(140);
    auto* layout = new QVBoxLayout(panLeft);
    layout->setContentsMargins(2, 2, 2, 2);
    auto label = [](QWidget* parent, const char* name, const char* text) {
        auto* l = new QLabel(text, parent);
        l->setObjectName(name);
        return l;
    };
    // Marker read-outs: the unit caption above each value.
    auto* readouts = new QFrame(panLeft);
    readouts->setObjectName("panReadouts");
    readouts->setFrameShape(QFrame::StyledPanel);
    auto* grid = new QVBoxLayout(readouts);
    grid->setContentsMargins(3, 2, 3, 2);
    grid->setSpacing(0);
    QFont valueFont = readouts->font();
    valueFont.setBold(true);
    // rows and names run in parallel: entry i of both describes the same line, the unit caption
    // first and the value second. A further line means extending both arrays and the count in the
    // loop.
    const std::pair<QLabel**, QLabel**> rows[] = {{&lblL1Unit, &lblL1Value},
                                                  {&lblL2Unit, &lblL2Value},
                                                  {&lblDLUnit, &lblDLValue},
                                                  {&lblDBUnit, &lblDBValue},
                                                  {&lblDBLUnit, &lblDBLValue}};
    const char* const names[5][2] = {{"lblL1Unit", "lblL1Value"},
                                     {"lblL2Unit", "lblL2Value"},
                                     {"lblDLUnit", "lblDLValue"},
                                     {"lblDBUnit", "lblDBValue"},
                                     {"lblDBLUnit", "lblDBLValue"}};
    for (int i = 0; i < 5; ++i) {
        *rows[i].first = label(readouts, names[i][0], "");
        *rows[i].second = label(readouts, names[i][1], "");
        (*rows[i].second)->setFont(valueFont);
        (*rows[i].second)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        (*rows[i].second)->setMinimumHeight((*rows[i].second)->fontMetrics().height());
        grid->addWidget(*rows[i].first);
        grid->addWidget(*rows[i].second);
    }
    // UpdateUnitLabels(0) leaves these two captions alone, so they keep this text until a regime
    // from 1 to 6 sets them.
    lblDBUnit->setText("dB");
    lblDBLUnit->setText("dB/km");
    layout->addWidget(readouts);
    // The temperature twin, never shown on this program's traces.
    panTempIndicators = new QWidget(panLeft);
    panTempIndicators->setObjectName("panTempIndicators");
    auto* temp = new QVBoxLayout(panTempIndicators);
    for (auto [target, name] : {std::pair{&lblL1Unit_t, "lblL1Unit_t"},
                                {&lblL2Unit_t, "lblL2Unit_t"},
                                {&lblDLUnit_t, "lblDLUnit_t"},
                                {&lblDBUnit_t, "lblDBUnit_t"},
                                {&lblDBLUnit_t, "lblDBLUnit_t"},
                                {&lblL1TUnit_t, "lblL1TUnit_t"},
                                {&lblL2TUnit_t, "lblL2TUnit_t"}}) {
        *target = label(panTempIndicators, name, "");
        temp->addWidget(*target);
    }
    panTempIndicators->hide();
    lblRefListCaption = new QLabel(panLeft);
    lblRefListCaption->setObjectName("lblRefListCaption");
    lbxRefList = new TRefListBox(this);
    lbxRefList->setObjectName("lbxRefList");
    // The constructor takes the form both as parent and as the object to call back, so the panel
    // has to be made the parent afterwards. The callback pointer is not affected.
    lbxRefList->setParent(panLeft);
    lbxRefList->setItemDelegate(new TRefListDelegate(this));
    // The width of 136 plus the layout's margins of 2 on either side fills the panel's fixed 140.
    lbxRefList->setFixedSize(136, 158);
    lbxRefList->setUniformItemSizes(true);
    OverviewBox = new TOverviewBox(this);
    OverviewBox->setObjectName("OverviewBox");
    OverviewBox->setParent(panLeft);
    OverviewBox->setFixedSize(132, 102);
    layout->addWidget(lblRefListCaption);
    layout->addWidget(lbxRefList);
    layout->addWidget(OverviewBox);
    layout->addWidget(panTempIndicators);
    layout->addStretch(1);
    panLeft->hide();
}

void TfrmMain::CreateStatusBar() {
    // In panel order: 0 the status text, 1 the link picture, 2 the progress bar, 3 the hint. For 0
    // and 3 the number is a minimum; 1 and 2 are fixed, because their contents are placed by hand
    // for exactly these widths.
    static constexpr int kWidths[kStatusPanelCount] = {300, 21, 75, 50};
    QStatusBar* bar = statusBar();
    bar->setObjectName("StatusBar");
    for (int i = 0; i < kStatusPanelCount; ++i) {
        StatusPanels[i] = new QLabel(bar);
        StatusPanels[i]->setObjectName(QString("StatusPanel%1").arg(i));
        // The hint panel runs to the bar's right edge; the instrument's name widens its panel where it
        // is longer.
        if (i == 3 || i == 0)
            StatusPanels[i]->setMinimumWidth(kWidths[i]);
        else
            StatusPanels[i]->setFixedWidth(kWidths[i]);
        if (i == 2)
            StatusPanels[i]->setAlignment(Qt::AlignCenter);
        bar->addPermanentWidget(StatusPanels[i], i == 3 ? 1 : 0);
    }
    LinkPicture = new QLabel(StatusPanels[1]);
    LinkPicture->setObjectName("LinkPicture");
    // The picture and the progress bar below are set into their panels with a margin of 2 pixels
    // on either side, so the widths come to 21 - 4 = 17 and 75 - 4 = 71.
    LinkPicture->setGeometry(2, 2, kWidths[1] - 4, 16);
    LinkPicture->hide();
    ProgressBar = new TQProgressBar(StatusPanels[2]);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setGeometry(2, 2, kWidths[2] - 4, 14);
    ProgressBar->SetMin(0);
    ProgressBar->SetMax(100);
    ProgressBar->SetPosition(10);
    ProgressBar->SetShowText(false);
    ProgressBar->hide();
}

// Sets the starting state only: what is hidden here still exists and can be shown again later by
// whatever needs it.
void TfrmMain::HideCommands() {
    mnBatchProcess->menuAction()->setVisible(false);
    tbtnAdd2Batch->setVisible(false);
    tbtnMnt->setVisible(false);
    // Works on the command action, so one call takes the command off the menus and bars alike. Qt
    // does not let a hidden action be run by its shortcut either.
    for (int i = 0; i < kActionCount; ++i)
        if (ActionTable()[i].hidden)
            Action(ActionTable()[i].name)->setVisible(false);
    mnMeasThermo->menuAction()->setVisible(false);
    mnMeasThermoSeparator->setVisible(false);
    KelPanel->hide();
    ActPanel->hide();
    DeviceInfoPanel->hide();
    DeviceInfoPanel->setEnabled(false);
    lbxRefList->setContextMenuPolicy(Qt::NoContextMenu);
}

void TfrmMain::ReadProgramSettings() {
    TIni ini(ProgramFolderFile(plat::Folder::EtcGui, "lumetra.ini").c_str());
    ini.Load(); // missing or unreadable: every key takes its default
    // The level is narrowed to 8 bits, so the setting has to lie between 0 and 255.
    Log->SetLevels(static_cast<uint8_t>(ini.ReadInteger("common", "loglevel", 0)));
    const TString autoModule = ini.ReadString("modules", "auto", "");
    const TString infoModule = ini.ReadString("modules", "info", "");
    // Loaded here, ahead of ApplyLanguage, so that the modules are in place when it calls
    // Modules->ApplyStringResources. A name left empty in the file loads nothing.
    if (Modules && Modules->ModuleDll) {
        if (*autoModule.text)
            Modules->ModuleDll->LoadAutoModule(autoModule.text);
        if (*infoModule.text)
            Modules->ModuleDll->LoadInfoModule(infoModule.text);
    }
    Spreadsheet = ini.ReadInteger("common", "excel", 0) != 0;
}

// Loads the language named in the preferences and relabels the window from it, then passes the
// change on to the modules, the open trace windows and the events table. Because it covers windows
// that are already open, it can run again after the start. A failed load is reported and logged,
// and the relabelling goes on with the texts that Strings holds.
void TfrmMain::ApplyLanguage() {
    SetControlCaption(this, Strings->GetFontName().text, Strings->GetCharset().text, "Lumetra");
    const TString language = Prefs.LanguageFile;
    if (LoadProgramLanguage(*Strings, language.text) != 0) {
        std::string where = language.text;
        // A name that begins with '!' is a resource and not a file, so it is reported as it
        // stands. Another name is completed to the path of its .lng file, so the message tells
        // where the file was expected.
        if (where[0] != '!')
            where = plat::JoinPath(plat::FolderPath(plat::Folder::EtcGui), where + ".lng");
        UiServices().MessageBox("Error loading resource file", where.c_str(), MB_ICONERROR | MB_TASKMODAL);
        Log->Error(
            'R', where[0] == '!' ? "Error loading resource:" : "Error loading resource file:", where.c_str());
        Strings->fileName = TString();
    }
    // This and the next line take their texts from the strings, so they must come after the load.
    HelpFile = plat::JoinPath(plat::ProgramRoot(), Strings->GetString(5).text);
    MeasFileTemplate = Strings->GetString(2520);
    ShowMeasParameters(0);

    TStringResource* s = Strings.get();
    // Menus and the list caption have no row in the action table, so their string ids are kept
    // here. Commands bring theirs along in the table, and in the two loops below an id of 0 leaves
    // the present text alone.
    const std::pair<QObject*, int32_t> menus[] = {{mnFile->menuAction(), 4100},
                                                  {mnMeas->menuAction(), 4200},
                                                  {mnUtil->menuAction(), 4300},
                                                  {mnMode->menuAction(), 4400},
                                                  {mnCmp->menuAction(), 4500},
                                                  {mnZoom->menuAction(), 4600},
                                                  {mnZoomXSelect->menuAction(), 4620},
                                                  {mnZoomYSelect->menuAction(), 4630},
                                                  {mnSetup->menuAction(), 4700},
                                                  {mnWindow->menuAction(), 4800},
                                                  {mnHelp->menuAction(), 4900},
                                                  {mnRecentFiles->menuAction(), 4113},
                                                  {mnBatchProcess->menuAction(), 32000},
                                                  {mnBatchAddMode->menuAction(), 32001},
                                                  {lblRefListCaption, 2510}};
    for (const auto& [control, id] : menus)
        LocalizeControl(control, s, id);
    for (int i = 0; i < kActionCount; ++i)
        if (ActionTable()[i].captionId)
            LocalizeControl(Action(ActionTable()[i].name), s, ActionTable()[i].captionId);
    for (int i = 0; i < kActionCount; ++i)
        if (ActionTable()[i].hintId)
            LocalizeControlHint(Action(ActionTable()[i].name), s, ActionTable()[i].hintId);
    // The bar item is an action of its own without a string id, so the command's new text has to
    // be copied to it.
    tbtnAdd2Batch->setText(Action("actBatchAdd")->text());

    // mnWindow is shown together with the full set of controls, so its visibility tells the
    // present state; passing that back in keeps the relabelling from switching the tool bars.
    ShowTraceControls(mnWindow->menuAction()->isVisible());
    if (Modules)
        Modules->ApplyStringResources();
    if (frmProgress)
        frmProgress->ApplyStringResources();
    if (frmPowerMeas)
        frmPowerMeas->ApplyStringResources();
    for (QMdiSubWindow* w : MdiArea->subWindowList())
        if (auto* child = qobject_cast<TfrmChild*>(w->widget()))
            child->LocalizeCaptions();
    if (EventsTable)
        EventsTable->LocalizeCaptions();
    // The unit names depend on the language too, so they are reloaded before UpdateUnitLabels
    // writes them into the captions.
    LengthUnit->ReloadNames();
    UpdateUnitLabels(0);
}

// Writes the captions above the marker values. Regime 0 stands for a changed unit or language: it
// takes the unit from the preferences, rewrites the length captions and refreshes the open trace
// windows. Regimes 1 to 6 change only the two lower captions, and for 1 to 3 their temperature
// twins. A regime outside 0 to 6, or a call when the unit or the strings are gone, does nothing.
void TfrmMain::UpdateUnitLabels(int32_t regime) {
    if (regime < 0 || regime > 6 || !LengthUnit || !Strings)
        return;
    // The windows asked below answer with their own regime; a 0 coming back changes nothing.
    if (regime == 0 && unitLabelsRefreshing_)
        return;
    // Has to come before the names are read, since GetUnitName answers for the unit in force.
    if (regime == 0)
        LengthUnit->SetType(Prefs.DistanceUnit);
    const std::string unit = LengthUnit->GetUnitName();
    const std::string dB = LengthUnit->GetLevelUnitName();
    const std::string deg = LengthUnit->GetDegreeName();
    // Asked by index and not by the unit in force, so the loss per length keeps its unit whatever
    // distance unit is chosen.
    const std::string km = LengthUnit->GetUnitNameAt(0);
    // The labels keep the form's font: the language font is applied to the form as a whole.
    auto set = [](QLabel* l, const std::string& text) { l->setText(FromCp1251(text.c_str())); };
    switch (regime) {
    case 0:
        // With the unit name "km" the three length captions read "L, km", "R, km" and "R - L, km".
        for (QLabel* l : {lblL1Unit, lblL1Unit_t})
            set(l, "L, " + unit);
        for (QLabel* l : {lblL2Unit, lblL2Unit_t})
            set(l, "R, " + unit);
        for (QLabel* l : {lblDLUnit, lblDLUnit_t})
            set(l, "R - L, " + unit);
        set(lblL1TUnit_t, "L, " + deg);
        set(lblL2TUnit_t, "R, " + deg);
        break;
    case 1:
    case 2:
        set(lblDBUnit, dB);
        set(lblDBLUnit, dB + "/" + km);
        set(lblDBUnit_t, "R - L, " + deg);
        set(lblDBLUnit_t, deg + "/" + km);
        break;
    case 3:
        set(lblDBUnit, "Spl, " + dB);
        set(lblDBLUnit, "Spl, " + unit);
        set(lblDBUnit_t, "dT, " + deg);
        set(lblDBLUnit_t, "Len, " + unit);
        break;
    case 4:
        set(lblDBUnit, "Refl, " + dB);
        set(lblDBLUnit, "Refl, " + unit);
        break;
    case 5:
        set(lblDBUnit, "DZ, " + dB);
        set(lblDBLUnit, "DZ, " + unit);
        break;
    case 6:
        set(lblDBUnit, dB);
        set(lblDBLUnit, "ORL, " + dB);
        break;
    default:
        break;
    }
    // A regime from 1 to 6 only concerns the captions and ends here; what follows is for a changed
    // unit or language.
    if (regime != 0)
        return;
    // Every window shows the new unit, its view labels included; the active one then sets the
    // captions of its own regime.
    unitLabelsRefreshing_ = true;
    for (QMdiSubWindow* w : MdiArea->subWindowList())
        if (auto* child = qobject_cast<TfrmChild*>(w->widget()))
            child->RefreshValues(false);
    if (TfrmChild* active = ActiveChild())
        active->RefreshValues(true);
    unitLabelsRefreshing_ = false;
    if (EventsTable)
        EventsTable->UpdateUnits();
}

// Takes finished texts in code page 1251 and sets the values only. The captions above them come
// from UpdateUnitLabels, so a caller that changes the regime has to update both.
void TfrmMain::SetMarkerValues(const std::string& l1, const std::string& l2, const std::string& dl,
                               const std::string& db, const std::string& dbl) {
    lblL1Value->setText(FromCp1251(l1.c_str()));
    lblL2Value->setText(FromCp1251(l2.c_str()));
    lblDLValue->setText(FromCp1251(dl.c_str()));
    lblDBValue->setText(FromCp1251(db.c_str()));
    lblDBLValue->setText(FromCp1251(dbl.c_str()));
}

// Switches between the window with traces and the window without: exactly one of the two bars is
// made visible, and the four menus that need a trace follow the full one. Changing a menu's
// visibility also rebuilds the menu bar through SyncMenuBar.
void TfrmMain::ShowTraceControls(bool full) {
    ToolBar->setVisible(full);
    ToolBarSmall->setVisible(!full);
    for (QMenu* m : {mnMode, mnCmp, mnZoom, mnWindow})
        m->menuAction()->setVisible(full);
}

void TfrmMain::ShowHint(const QString& hint) {
    StatusPanels[3]->setText(hint);
}

bool TfrmMain::event(QEvent* e) {
    // Queued and not called directly, because FormActivate may show boxes, move the window and
    // start a measurement, none of which belongs inside the delivery of an event. Show and
    // activation each queue a call; FirstActivation lets the first one through and turns the rest
    // away.
    if (e->type() == QEvent::WindowActivate || e->type() == QEvent::Show)
        QMetaObject::invokeMethod(
            this, [this] { FormActivate(); }, Qt::QueuedConnection);
    if (e->type() == QEvent::StatusTip) {
        // The hint panel shows it; the status bar's own message line would show it a second time.
        ShowHint(static_cast<QStatusTipEvent*>(e)->tip());
        return true;
    }
    return QMainWindow::event(e);
}

// Lets a command with an Alt shortcut win over a menu title with the same letter. Qt sends
// ShortcutOverride before it matches shortcuts; when a command fits, the event is accepted and the
// command is run here. Accepting it makes Qt deliver the key as an ordinary KeyPress afterwards,
// which altKeyTaken_ then recognises and swallows.
bool TfrmMain::eventFilter(QObject* watched, QEvent* e) {
    const QEvent::Type type = e->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress)
        return false;
    // Keys reach the focus widget, or the window itself when nothing has the focus.
    auto* widget = qobject_cast<QWidget*>(watched);
    // Keys are left alone once the form has closed, while a dialog or another window is active,
    // and when they go to a widget of another window.
    if (closed_ || QApplication::activeWindow() != this || (widget && widget->window() != this))
        return false;
    if (!widget && watched != windowHandle())
        return false;
    auto* key = static_cast<QKeyEvent*>(e);
    if (type == QEvent::KeyPress) {
        // An altKeyTaken_ of 0 means that no key is pending. Only the press of the very key taken
        // before is swallowed, and the mark is cleared at once, so the next press passes.
        if (altKeyTaken_ == 0 || key->key() != altKeyTaken_)
            return false;
        altKeyTaken_ = 0;
        return true;
    }
    // The keypad flag is masked out before the comparison. Alt has to be the sole modifier besides
    // it: Ctrl+Alt or Alt+Shift goes on to Qt's own handling.
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::AltModifier)
        return false;
    const QKeySequence pressed(key->keyCombination());
    // The walk follows the table's order, so if two visible and enabled commands share a key, the
    // earlier one runs.
    for (TAction* a : Actions)
        if (a->isVisible() && a->isEnabled() && a->shortcuts().contains(pressed)) {
            key->accept();
            altKeyTaken_ = key->key();
            a->trigger();
            return true;
        }
    return false;
}

// Called by main before the window is first shown and again from FormActivate. A kept maximized
// state is simply restored; otherwise MainWindowPlacement works out the rectangle from the kept
// one and the screen's free area.
void TfrmMain::PlaceOnScreen() {
    // WPS holds the maximized flag first, then left, top, width and height, in the order in which
    // FormClose writes them.
    const bool kept = Prefs.KeepPosSize && Prefs.WpsKept;
    if (kept && Prefs.WPS[0]) {
        showMaximized();
        return;
    }
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // The + 1 turns Qt's inclusive edges into exclusive ones: a screen 1920 wide starting at 0 has
    // right() 1919 and gives 1920. The second argument points at the four kept numbers, or is null
    // when no position is kept.
    const TRect placed = MainWindowPlacement(TRect(area.left(), area.top(), area.right() + 1, area.bottom() + 1),
                                             kept ? &Prefs.WPS[1] : nullptr);
    setGeometry(placed.Left, placed.Top, placed.Width(), placed.Height());
}

// Runs the start-up steps that need a shown window, once; later activations return at the first
// test. The command line comes first because it fills CmdLine, whose autoStart then decides about
// the minimized window, the connection, the measurement and the questions further down.
void TfrmMain::FormActivate() {
    if (!FirstActivation || closed_)
        return;
    FirstActivation = false; // before the command line: its boxes re-activate the window
    ProcessCommandLine(OwnCommandLine.c_str());
    if (CmdLine.autoStart)
        BeginAutoMode();
    PlaceOnScreen();
    if (Prefs.KeepPosSize) {
        // The events table the same way; EPS then holds where it actually is.
        if (Prefs.EPS[0])
            EventsTable->setWindowState(EventsTable->windowState() | Qt::WindowMaximized);
        else if (Prefs.EPS[3] > 0 && Prefs.EPS[4] > 0)
            EventsTable->setGeometry(Prefs.EPS[1], Prefs.EPS[2], Prefs.EPS[3], Prefs.EPS[4]);
        StoreEventsTableLayout();
    }
    // Comes after the command line, so relative file names given there still refer to the folder
    // the program was started in. If the kept folder no longer exists, the present one stays in
    // force.
    if (Prefs.KeepWorkDir && *Prefs.WorkDir.text)
        (void)chdir(Prefs.WorkDir.text);
    if (TModuleFiles* files = Files())
        files->SetSaveAsExSetup(Prefs.SaveAsExSetupFile.c_str());
    setAcceptDrops(Prefs.EnableFilesDrop != 0);
    // Has to follow PlaceOnScreen, which may maximize the window and would undo this.
    if (CmdLine.autoStart)
        showMinimized();
    StartConnect = false;
    // A viewer has no instrument settings to connect with, nor do settings that name no link module
    // (the handheld program writes the same file when both run from one folder).
    if (!ViewerMode && (Prefs.CheckDevice || CmdLine.autoStart)) {
        if (LinkModuleNamed()) {
            ConnectDevice();
            StartConnect = true; // whatever the outcome: the setup command does not try again
        } else {
            Log->Message('M', "No link module named in otdr_lumetra.ini: not connecting", "");
        }
    }
    if (CmdLine.autoStart)
        if (TAction* start = Action("actMeasAverStart")) {
            // As the command runs: only while it is available.
            MeasStartUpdate(start);
            if (start->isEnabled())
                MeasStart(start);
            // MeasStart gives no result here, so the outcome is read from the state. The two
            // failures end with different codes: no instrument, with the instrument's status text
            // if it has one, and an instrument on which no measurement got going.
            if (!Connected)
                EndAutoMode(kAutoNoInstrument, OTDR && *OTDR->statusText.text ? OTDR->statusText.text
                                                                              : "no instrument connected");
            else if (!MeasurementRunning())
                EndAutoMode(kAutoMeasurementFailed, "the measurement did not start");
        }
    ShowMeasParameters(0);
    UpdateRecentFilesMenu();
    // The setup command is left out of the general Meas rule in CreateActions, so that rule does
    // not overwrite the state set here. Both folders need at least one entry for it to be enabled.
    Action("actMeasSetup")
        ->setEnabled(FolderHasEntries(plat::Folder::Etc) && FolderHasEntries(plat::Folder::Lib));
    // An unattended start skips the question, as nobody is there to answer it.
    if (Modules && !CmdLine.autoStart && !Modules->CheckAssociations()) {
        const TString text = Strings->GetString(28607);
        const int answer = MessageBoxCheck(this, text.text, "Lumetra", 0, "RegisterAssociations");
        // A return of 0 means here that the registration failed, and only then does the message
        // appear.
        if (answer == IDYES && Modules->RegisterAssociations() == 0) {
            const TString error = Strings->GetString(28609);
            UiServices().MessageBox(error.text, "Lumetra", MB_ICONWARNING);
        } else if (answer == IDNO) {
            // A plain No is an answer too: the question does not come back at every start (Setup >
            // Preferences registers the types whenever the user wants).
            TIni ini;
            // Settings that could not be read are not written back: saving would replace the whole
            // file by this single key.
            if (LoadUserSettings(ini) != TUserSettingsState::Unreadable) {
                ini.WriteInteger("DontShowMeThisDialogAgain", "RegisterAssociations", IDNO);
                SaveUserSettings(ini);
            }
        }
    }
    // A previewed PDF shows the first trace it carries.
    if (TModuleFiles* files = Files()) {
        // The two hooks belong together: the first prepares the preview trace when the dialog asks
        // for it, the second releases what was prepared once the dialog is done with the file.
        files->SetOnPrepareFile(
            [this](const std::string& name, TRef* preview) { return PreparePdfPreview(name, preview); });
        files->SetOnFileDone([this] { PdfPreview.Release(); });
    }
}

bool TfrmMain::FormCloseQuery() {
    // Every window is asked before any closes; one that refuses keeps them all. An unattended run has
    // saved its measurement in share/ and asks nothing.
    CloseNoToAll = CmdLine.autoStart != 0;
    // The list is a copy taken once, so both loops go over the same windows although the second
    // one closes them.
    const QList<QMdiSubWindow*> windows = MdiArea->subWindowList();
    for (QMdiSubWindow* w : windows)
        if (auto* child = qobject_cast<TfrmChild*>(w->widget()); child && !child->FormCloseQuery()) {
            // Cleared on a refusal, so that it does not carry over into the next attempt to close.
            CloseNoToAll = false;
            return false;
        }
    for (QMdiSubWindow* w : windows) {
        if (auto* child = qobject_cast<TfrmChild*>(w->widget()))
            child->FormClose(); // answered above: closing does not ask again
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->close();
    }
    // The trace windows have been closed by this point. An answer other than Yes keeps the main
    // window open without them.
    if (Prefs.ConfirmExit && !CmdLine.autoStart) {
        ActiveRefBoxEnterExit(false);
        const TString text = Strings->GetString(3501);
        const int answer = UiServices().MessageBox(text.text, "?", MB_YESNO | MB_ICONQUESTION | MB_TASKMODAL);
        ActiveRefBoxEnterExit(true);
        if (answer != IDYES)
            return false;
    }
    EventsTable->hide();
    return true;
}

// EPS has the same layout as WPS: the maximized flag, then left, top, width and height. While the
// table is maximized only the flag is written, so the last normal rectangle survives.
void TfrmMain::StoreEventsTableLayout() {
    const bool maximized = EventsTable->isMaximized();
    Prefs.EPS[0] = maximized ? 1 : 0;
    if (!maximized) {
        const QRect r = EventsTable->geometry();
        Prefs.EPS[1] = r.left();
        Prefs.EPS[2] = r.top();
        Prefs.EPS[3] = r.width();
        Prefs.EPS[4] = r.height();
    }
}

// Saves the preferences and takes the services down, users before what they use: the instrument
// before the modules, the modules before the strings and the length unit, the log after them. The
// guard makes a second call harmless, which the destructor relies on.
void TfrmMain::FormClose() {
    if (closed_)
        return;
    // Set before the release begins, because eventFilter and FormActivate look at it to stay out
    // of a form that is being taken down.
    closed_ = true;
    if (Prefs.KeepPosSize && !CmdLine.autoStart) {
        Prefs.WPS[0] = isMaximized() ? 1 : 0;
        // The geometry of a maximized window is the screen's, so in that case the earlier normal
        // rectangle in WPS is kept.
        if (!isMaximized()) {
            Prefs.WPS[1] = geometry().left();
            Prefs.WPS[2] = geometry().top();
            Prefs.WPS[3] = geometry().width();
            Prefs.WPS[4] = geometry().height();
        }
        StoreEventsTableLayout();
    }
    if (Prefs.KeepWorkDir) {
        // If the current folder cannot be found out, the path comes back empty instead of
        // throwing. FormActivate then changes no folder at the next start.
        std::error_code ec;
        Prefs.WorkDir = std::filesystem::current_path(ec).string().c_str();
    }
    // Cleared ahead of Save, so these three switches are not carried into the next run.
    Prefs.AutoMeas = 0;
    Prefs.AutoSave = 0;
    Prefs.AutoClose = 0;
    // An unattended run's window was never the user's: the layout in the file stays as it was.
    Prefs.Save(!CmdLine.autoStart);
    // The power meter stops; the instrument's windows, tables and model go before the
    // modules that serve them.
    StopPowerMeter();
    BatchList.reset();
    ReleaseInstrument();
    // Withdrawn only if the program still points at this form's manager; one registered by someone
    // else is left in place.
    if (ProgramModules() == Modules.get())
        SetProgramModules(nullptr);
    ExcelClose();
    // ExcelExport still exists when the log is released below, so its pointer is cleared here.
    ExcelExport.Log = nullptr;
    // Has to happen before Modules is reset, since the manager destroys the file service along
    // with itself.
    if (Modules && ProgramModuleFiles() == Modules->ModuleFiles)
        SetProgramModuleFiles(nullptr);
    // Deleted here and not left to the form's own destruction, because the table was given the
    // length unit and the log, which are released below. The null pointer tells SetRefList,
    // EventsTableVisible and the others that it is gone.
    delete EventsTable;
    EventsTable = nullptr;
    Modules.reset(); // unloads every module
    RefOverview.reset();
    SetProgramStrings(nullptr);
    Strings.reset();
    // The report code holds a plain pointer to the unit, so it is taken back before the unit is
    // destroyed.
    SetReportLenUnit(nullptr);
    LengthUnit.reset();
    // The unattended services live on until the destructor and must not write to a log that is
    // gone by then.
    if (unattended_)
        unattended_->SetLog(nullptr);
    Log.reset(); // last: modules may write to it until they are gone
}

// FormClose runs only once FormCloseQuery has agreed; ignoring the event keeps the window open.
// When the form has already been closed, a further close is accepted without asking again.
void TfrmMain::closeEvent(QCloseEvent* e) {
    if (closed_) {
        e->accept();
        return;
    }
    if (!FormCloseQuery()) {
        e->ignore();
        return;
    }
    FormClose();
    e->accept();
}

// Hands the line to the free function of the same name, which fills CmdLine and acts through the
// callbacks set here. The :: on that call is needed, as the plain name would be looked up in the
// class. A line from another start arrives with handed set and is passed on as keepMode.
void TfrmMain::ProcessCommandLine(const char* line, bool handed) {
    TCommandLineActions actions;
    actions.log = Log.get();
    actions.keepMode = handed;
    // Goes through OpenNamedFile, so a PDF on the command line opens its attached traces.
    actions.OpenTraceFile = [this](const char* name) { OpenNamedFile(name); };
    actions.SetCaption = [this](const char* caption) { setWindowTitle(FromLocal8(caption)); };
    // Sets the preference and does not connect yet; at the start, FormActivate tests it after the
    // line has been processed.
    actions.SetCheckDevice = [this] { Prefs.CheckDevice = 1; };
    ::ProcessCommandLine(CmdLine, line, actions);
}

// Logs the name and leaves the opening to the free function of the same name, which gets this form
// as its host. The name is logged before the attempt, so the log shows it even when opening fails.
TfrmChild* TfrmMain::OpenTraceFile(const char* name, bool fromPdf, const char* recentName, bool remember) {
    if (Log)
        Log->Message('D', "open:", name);
    return ::OpenTraceFile(*this, name, fromPdf, recentName, remember);
}

// Opens the traces attached to a PDF together in one window. The attachments are extracted, each
// is tried as a trace, and those that load go to OpenPdfTraces. Whatever was left out is counted
// by reason and reported after the window is open. An exception on the way ends in a logged error
// and a message box.
void TfrmMain::OpenPdfFile(const char* name) {
    try {
        TPdfSorExtractor extractor(name ? name : "");
        extractor.ExtractAll();
        // Only the attachments that are traces: the others' private names would mean nothing to the user.
        std::vector<std::string> traces;
        for (const std::string& file : extractor.FileNames()) {
            // An attachment is judged by loading it and not by its name, with a fresh object for
            // each file so that nothing carries over from the one before.
            TSorData probe;
            if (probe.LoadFromFile(file.c_str()) == SOR_OK)
                traces.push_back(file);
        }
        TfrmChild* child = nullptr;
        if (traces.empty()) {
            // A readable document without a trace is not a broken file: it says what it lacks.
            const char* text = extractor.ExtractResult() == PDFBIND_READ_FAILED ? "Unable to open PDF file."
                                                                                : "The document holds no traces";
            if (Log)
                Log->Error('D', text, name ? name : "");
            UiServices().MessageBox(text, name ? name : "", MB_ICONERROR | MB_TASKMODAL);
        } else {
            if (Log)
                Log->Message('D', "open:", name ? name : "");
            child = ::OpenPdfTraces(*this, traces, name);
        }
        // What the document carries beyond what was opened is named, not dropped unseen.
        const int opened = child ? std::min<int>(child->RefList.Count(), static_cast<int>(traces.size())) : 0;
        // Suppose 12 attachments were extracted and 2 were not taken, 10 of the 12 are traces and
        // the window holds 8. Then noRoom is 2, notTaken 2 and noTrace 2, and the text begins with
        // "6 of the document's 14 attachments left out:".
        const int noRoom = child ? static_cast<int>(traces.size()) - opened : 0;
        const int notTaken = extractor.LeftOut();
        const int noTrace = static_cast<int>(extractor.FileNames().size() - traces.size());
        if (child && noRoom + notTaken + noTrace > 0) {
            const int all = static_cast<int>(extractor.FileNames().size()) + notTaken;
            std::string text = std::to_string(noRoom + notTaken + noTrace) + " of the document's " +
                               std::to_string(all) + " attachments left out:";
            if (noTrace > 0)
                text += "\n" + std::to_string(noTrace) + (noTrace == 1 ? " is" : " are") + " no trace file;";
            if (noRoom > 0)
                text += "\n" + std::to_string(noRoom) + " traces past the " +
                        std::to_string(TRefList::kMaxCount) + " a window shows;";
            if (notTaken > 0)
                text += "\n" + std::to_string(notTaken) +
                        (extractor.ExtractResult() == PDFBIND_LIMIT_EXCEEDED
                             ? " past what is taken from a document (at most " +
                                   std::to_string(kPdfBindMaxFiles) + " files and " +
                                   std::to_string(kPdfBindMaxBytes / (1024 * 1024)) + " MiB);"
                             : std::string(" that could not be read;"));
            // Each part ends in a semicolon, and the last one becomes a full stop. The sum tested
            // above is greater than 0, so at least one part has been added.
            text.back() = '.';
            if (Log)
                Log->Error('D', text.c_str(), name ? name : "");
            UiServices().MessageBox(text.c_str(), name ? name : "", MB_ICONWARNING | MB_TASKMODAL);
        }
        // The file names in traces come from the extractor, so it is unloaded only after
        // OpenPdfTraces is done with them.
        extractor.Unload();
    } catch (const std::exception& e) {
        if (Log)
            Log->Error('M', "Unable to open PDF file.", e.what());
        UiServices().MessageBox("Unable to open PDF file.",
                                ToCp1251(QCoreApplication::applicationName()).c_str(), MB_ICONERROR);
    }
}

// Without a print service nothing is printed and the result is 0.
int TfrmMain::PrintReport(TRefList* list, TRect* value, const char* pdfFileName, int mode, TRect* border) {
    return Modules && Modules->ModulePrint ? Modules->ModulePrint->Print(list, value, pdfFileName, mode, border) : 0;
}

int TfrmMain::PreparePdfPreview(const std::string& fileName, TRef* preview) {
    return PdfPreview.Prepare(fileName, preview);
}

void TfrmMain::FileOpen() {
    ActiveRefBoxEnterExit(false);
    TString name;
    if (TModuleFiles* files = Files(); files && files->OpenDialogExecute(name)) {
        const std::string chosen = name.c_str();
        // Only the last extension counts: "line.sor.pdf" gives ".pdf" and is opened as a PDF.
        const size_t dot = chosen.rfind('.');
        std::string ext = dot == std::string::npos ? std::string() : chosen.substr(dot);
        // Lowered so that ".PDF" is recognised too. tolower needs the cast, because a byte above
        // 127 would be negative where char is signed.
        for (char& c : ext)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext == ".pdf")
            OpenPdfFile(chosen.c_str());
        else
            OpenTraceFile(chosen.c_str());
    }
    ActiveRefBoxEnterExit(true);
}

void TfrmMain::FileCreate() {
    ActiveRefBoxEnterExit(false);
    // Held by the unique_ptr until a window exists to take it; if none is made, the trace is freed
    // on return.
    auto ref = std::make_unique<TRef>(TString("empty.sor"));
    ref->IsNew = 1;
    if (TfrmChild* child = NewChildWindow("empty.sor"))
        child->AddRef(ref.release(), true);
    ActiveRefBoxEnterExit(true);
}

// Made on the first call and kept as long as the form, so settings chosen in the page setup hold
// for later reports.
QPrinter* TfrmMain::Printer() {
    if (!printer_)
        printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return printer_.get();
}

void TfrmMain::FilePrintSetup() {
    ActiveRefBoxEnterExit(false);
    // QPrinter switches to PDF output where the system offers no printer, so a format other than
    // NativeFormat shows that there is none to set up.
    if (Printer()->outputFormat() == QPrinter::NativeFormat) {
        QPageSetupDialog dialog(Printer(), this);
        dialog.setObjectName("dlgPrinterSetup");
        UiServices().ExecDialog(dialog);
    } else {
        // No printer on the system: the page setup has nothing to set up.
        UiServices().MessageBox(kNoPrinterText, ToCp1251(QCoreApplication::applicationName()).c_str(),
                                MB_ICONERROR | MB_TASKMODAL);
    }
    ActiveRefBoxEnterExit(true);
}

// The common entry for names from the command line and for dropped files; it chooses between the
// PDF and the trace opener by the extension.
void TfrmMain::OpenNamedFile(const char* name) {
    std::string bare = name ? name : "";
    // Removes one surrounding pair of quotes: "a b.pdf" in quotes becomes a b.pdf. The size test
    // keeps a lone quote from counting as both ends of a pair.
    if (bare.size() >= 2 && bare.front() == '"' && bare.back() == '"')
        bare = bare.substr(1, bare.size() - 2);
    // Looks at the file name alone, so a dot in a folder does not count: "/data.v2/trace" has no
    // extension and is opened as a trace.
    std::string ext = plat::FileNamePart(bare);
    ext = ext.rfind('.') == std::string::npos ? std::string() : ext.substr(ext.rfind('.'));
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".pdf")
        OpenPdfFile(bare.c_str());
    else
        OpenTraceFile(name);
}

void TfrmMain::DropFiles(const std::vector<std::string>& names) {
    for (const std::string& n : names)
        OpenNamedFile(n.c_str());
}

void TfrmMain::dragEnterEvent(QDragEnterEvent* e) {
    if (Prefs.EnableFilesDrop && e->mimeData()->hasUrls())
        e->acceptProposedAction();
}

// Links that are not local files are passed over. The names are converted to the system's own
// encoding, and the files open one after another through OpenNamedFile.
void TfrmMain::dropEvent(QDropEvent* e) {
    std::vector<std::string> names;
    for (const QUrl& url : e->mimeData()->urls())
        if (url.isLocalFile())
            names.push_back(ToLocal8(url.toLocalFile()));
    DropFiles(names);
    e->acceptProposedAction();
}

// raise and activateWindow do not restore a minimized window, so showNormal has to come first.
void TfrmMain::BringToFront() {
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

// Tells the active window's trace box that it is being left (false) or entered again (true).
// Callers such as FileOpen put the first call before a modal dialog and the second after it, so a
// new way out between the two must still reach the second. Without a trace window or a box nothing
// happens.
void TfrmMain::ActiveRefBoxEnterExit(bool enter) {
    if (TfrmChild* child = ActiveChild(); child && child->RefBox) {
        if (enter)
            child->RefBox->DoEnter();
        else
            child->RefBox->DoExit();
    }
}

// Passes a command to the active trace window, or drops it when there is none. Exceptions are
// stopped here because they must not travel through Qt's event loop, from which the command is
// called.
void TfrmMain::ChildActionProxyExecute(TAction* action) {
    TfrmChild* child = ActiveChild();
    if (!child)
        return;
    try {
        if (ChildActionExecuteHandler())
            ChildActionExecuteHandler()(child, action);
        else
            child->ActionExecute(action);
    } catch (const std::exception& e) {
        // Shown rather than dropped: a failed command must not look like success.
        if (Log)
            Log->Error('M', "command failed:", e.what());
        UiServices().MessageBox(e.what(), Strings->GetString(3001).text, MB_ICONERROR | MB_TASKMODAL);
    }
}

// Asks the active trace window for a command's state. A failure here only disables the command,
// without a box or a log entry, since nobody asked for the command to run; with no window it is
// disabled as well.
void TfrmMain::ChildActionProxyUpdate(TAction* action) {
    TfrmChild* child = ActiveChild();
    if (!child) {
        action->setEnabled(false);
        return;
    }
    try {
        if (ChildActionUpdateHandler())
            ChildActionUpdateHandler()(child, action);
        else
            child->ActionUpdate(action);
    } catch (const std::exception&) {
        action->setEnabled(false);
    }
}

// Tag 510 moves up, another tag moves down, and at either end the row stays. With no current row
// the index is -1: up does nothing, while down goes to row 0 if the list has one.
void TfrmMain::CmpRefListUpDown(TAction* action) {
    const int index = lbxRefList->currentRow();
    if (action->Tag == 510) {
        if (index > 0)
            lbxRefList->setCurrentRow(index - 1);
    } else if (index + 1 < lbxRefList->count()) {
        lbxRefList->setCurrentRow(index + 1);
    }
}

void TfrmMain::HelpAbout() {
    TfrmAbout about(this);
    ActiveRefBoxEnterExit(false);
    UiServices().ExecDialog(about);
    ActiveRefBoxEnterExit(true);
}

std::string TfrmMain::HelpPagePath() {
    // Shipped with the program: in its root, else beside the executable.
    for (const std::string& folder : {plat::ProgramRoot(), plat::ExecutableFolder()}) {
        const std::string page = plat::JoinPath(folder, "share/help/lumetra_help.md");
        if (std::filesystem::is_regular_file(page))
            return page;
    }
    // Neither place has the page: the first path is returned all the same, so that the message in
    // HelpExecute can name it.
    return plat::JoinPath(plat::ProgramRoot(), "share/help/lumetra_help.md");
}

void TfrmMain::HelpExecute() {
    // The program's help page, shown in a window of its own.
    const std::string page = HelpPagePath();
    QFile file(QString::fromLocal8Bit(page.c_str()));
    if (!file.open(QIODevice::ReadOnly)) {
        const std::string text = "The help page cannot be read:\n" + page;
        UiServices().MessageBox(text.c_str(), "Lumetra", MB_OK | MB_ICONERROR);
        return;
    }
    QDialog dialog(this);
    dialog.setObjectName("frmHelp");
    dialog.setWindowTitle(QStringLiteral("Lumetra Help"));
    auto* browser = new QTextBrowser(&dialog);
    browser->setObjectName("HelpBrowser");
    // Links to outside pages are not handed to the system's browser.
    browser->setOpenExternalLinks(false);
    browser->setMarkdown(QString::fromUtf8(file.readAll()));
    auto* close = new QPushButton(FromCp1251(ShellString(1013).c_str()), &dialog);
    close->setObjectName("btnClose");
    connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(browser);
    layout->addWidget(close, 0, Qt::AlignRight);
    // At most 900 by 700 and no larger than the main window: at its initial 849 by 900 the dialog
    // becomes 849 by 700.
    dialog.resize(std::min(width(), 900), std::min(height(), 700));
    if (Log)
        Log->Message('M', "help:", page.c_str());
    UiServices().ExecDialog(dialog);
}

void TfrmMain::FileExit() {
    close();
}


void TfrmMain::UpdateRecentFilesMenu() {
    // The items belong to the menu, so clear deletes them together with the connections made
    // below.
    mnRecentFiles->clear();
    for (int i = 0; i < TRefPreferences::kRecentCount; ++i) {
        // An empty slot is skipped but the others keep their numbers: with slots 0 and 2 filled
        // the menu shows 0 and 2, not 0 and 1.
        const std::string name = Prefs.RecentFile[i].text ? Prefs.RecentFile[i].text : "";
        if (name.empty())
            continue;
        // The & makes the slot's digit the item's access key. RecentFileClick cuts the name off
        // after the first blank, so the number and the blank have to stay in front.
        QAction* item = mnRecentFiles->addAction(QString("&%1 %2").arg(i).arg(FromLocal8(name)));
        item->setData(i); // the slot, as the item's tag
        connect(item, &QAction::triggered, this, [this, item] { RecentFileClick(item); });
    }
    mnRecentFiles->setEnabled(!mnRecentFiles->isEmpty());
}

void TfrmMain::RecentFileClick(QAction* item) {
    // The name is the caption after its first blank, so names with blanks stay whole.
    const QString caption = item->text();
    // For "&2 /data/my line.sor" the first blank is at position 2, and the rest, "/data/my
    // line.sor", is the name.
    const qsizetype blank = caption.indexOf(' ');
    const std::string name = ToLocal8(blank < 0 ? caption : caption.mid(blank + 1));
    if (name.find(".pdf") != std::string::npos)
        OpenPdfFile(name.c_str());
    else
        OpenTraceFile(name.c_str());
}

// Draws one row: the background, a square in the trace's colour, then the name, with ^ before it
// for the trace SetRefList gave as current. The canvas must come with the row's colours set, as
// TRefListDelegate does. The rows also work together: row 0 restarts the widest width and the last
// row publishes it, so the figure is complete only after a pass over the whole list from the top.
void TfrmMain::lbxRefListDrawItem(TCanvas& canvas, int index, const TRect& rect, bool selected) {
    (void)selected;
    if (index == 0)
        RefListWidest = 0;
    canvas.FillRect(rect);
    QListWidgetItem* item = lbxRefList->item(index);
    if (!item)
        return;
    // The row's background colour is put back after the square is filled, so the trace's colour
    // stays confined to the square.
    const TColor brush = canvas.Brush.Color;
    canvas.Brush.Color = static_cast<TColor>(item->data(Qt::UserRole).toUInt());
    canvas.FillRect(TRect(rect.Left + 2, rect.Top + 1, rect.Left + 14, rect.Bottom - 1));
    canvas.Brush.Color = brush;
    const QString tag = index == RefListTag ? QStringLiteral("^") : QString();
    // Drawn as the system names the file (UTF-8), whatever code page 1251 lacks.
    const std::string whole = (tag + item->text()).toUtf8().toStdString();
    auto width = [&canvas](const std::string& text) { return canvas.TextExtentUtf8(text.c_str()).x; };
    // A name too long for the row loses its middle, the most of it before the wavelength and extension
    // at its end.
    const int32_t room = std::min(rect.Right, lbxRefList->viewport()->width()) - (rect.Left + 16) - 2;
    QString shown = tag + item->text();
    // The text starts 16 pixels in and leaves 2 free at the right: for a row from 0 to 136 in a
    // viewport 134 wide, room is 134 - 16 - 2 = 116.
    if (width(whole) > room) {
        const QString name = item->text();
        // keep counts the characters that stay, and a third of them come from the front: of 20
        // kept, 6 are from the start and 14 from the end. The loop drops one more at a time until
        // the text fits. If nothing fits, the ellipsis and the last character remain.
        for (qsizetype keep = name.size() - 1; keep > 0; --keep) {
            const qsizetype head = keep / 3;
            shown = tag + name.left(head) + QChar(0x2026) + name.right(keep - head);
            if (width(shown.toUtf8().toStdString()) <= room)
                break;
        }
    }
    canvas.TextOutUtf8(rect.Left + 16, rect.Top, shown.toUtf8().constData());
    // Sized to the present list on each call, so the index is in range and entries from a longer
    // former list drop out.
    RefListShown.resize(static_cast<size_t>(lbxRefList->count()));
    RefListShown[static_cast<size_t>(index)] = ToCp1251(shown);
    // Measures the whole name and not the shortened one, so the published width is what the full
    // names would need.
    RefListWidest = std::max(RefListWidest, width(whole));
    if (index + 1 == lbxRefList->count()) {
        // The extra 20 covers the 16 pixels in front of the text and leaves 4 behind it.
        RefListScrollWidth = RefListWidest + 20;
        lbxRefList->setProperty("ScrollWidth", RefListScrollWidth);
    }
}

void TfrmMain::lbxRefListKeyPress(char key) {
    if (key == ' ')
        Action("actCmpRefSelect")->Execute();
}

void TfrmMain::lbxRefListDblClick() {
    Action("actCmpRefSelect")->Execute();
}

void TfrmMain::OverviewBoxPaint() {
    TfrmChild* child = ActiveChild();
    if (!child || !RefOverview)
        return;
    QPainter painter(OverviewBox);
    TQtCanvas canvas(painter);
    RefOverview->SetCanvas(&canvas, 0, 0, OverviewBox->width(), OverviewBox->height());
    child->PaintOverview();
    // The canvas and the painter are locals, so the drawer must give the canvas up before this
    // method returns. It has one only while the trace window paints its overview.
    RefOverview->SetCanvas(nullptr, 0, 0, OverviewBox->width(), OverviewBox->height());
}

void TfrmMain::OverviewBoxMouseDown(int x, int y) {
    if (!ActiveChild())
        return;
    OverviewDrag = true;
    CentreOnOverview(x, y);
}

// Turns a position in the box into fractions of its size: x = 33 in a box 132 wide gives 0.25. The
// cast comes before the division, which in whole numbers would give 0. The active window is used
// without a test, so callers have to make sure there is one.
void TfrmMain::CentreOnOverview(int x, int y) {
    if (TfrmChild* child = ActiveChild(); child->RefBox)
        child->RefBox->SetViewCenter(static_cast<double>(x) / OverviewBox->width(),
                                     static_cast<double>(y) / OverviewBox->height());
}

// Qt goes on sending moves from outside the box while the button is held, so the fractions passed
// on can fall below 0 or above 1.
void TfrmMain::OverviewBoxMouseMove(int x, int y) {
    if (ActiveChild() && OverviewDrag)
        CentreOnOverview(x, y);
}

void TfrmMain::OverviewBoxMouseUp() {
    OverviewDrag = false;
}

TModuleFiles* TfrmMain::Files() {
    return Modules ? Modules->ModuleFiles : nullptr;
}

// When the area names no active window, the last one in its activation history is taken, which is
// the one used most recently. The result is null if no window is open or the one found does not
// hold a trace window.
TfrmChild* TfrmMain::ActiveChild() {
    QMdiSubWindow* w = MdiArea->activeSubWindow();
    if (!w) {
        const QList<QMdiSubWindow*> all = MdiArea->subWindowList(QMdiArea::ActivationHistoryOrder);
        w = all.isEmpty() ? nullptr : all.back();
    }
    return w ? qobject_cast<TfrmChild*>(w->widget()) : nullptr;
}

int TfrmMain::RunAnalysis(int type, TAutoData& request) {
    return Modules ? Modules->DoAuto(type, &request, 0) : 0;
}

bool TfrmMain::AnalysisAvailable() {
    return Modules && Modules->ModuleDll && Modules->ModuleDll->AutoService;
}

int TfrmMain::ShowTraceInfo(TRef* ref) {
    // The module's dialog is owned by the program's application object.
    return Modules ? Modules->DoInfo(ref, QApplication::instance(), 0) : 0;
}

int TfrmMain::ChildCount() {
    // Closed windows are hidden at once but deleted later.
    int count = 0;
    // isHidden asks for the window's own state, so trace windows still count while the main window
    // itself is not shown; isVisible would say no for them then.
    for (QMdiSubWindow* w : MdiArea->subWindowList())
        count += w->isHidden() ? 0 : 1;
    return count;
}

// Uses the shared dialog that main registers with SetCloseConfirmForm. While none is registered,
// the base class asks in its own way.
int TfrmMain::ConfirmClose(const std::string& caption, const std::string& text) {
    if (TfrmCloseConfirm* form = CloseConfirmForm()) {
        form->SetText(caption.c_str(), text.c_str());
        return form->ShowModal();
    }
    return TChildHost::ConfirmClose(caption, text);
}

// The history ends with the latest window, so the one before it stands second from the end: after
// A, B and C were activated in turn, this gives B. With fewer than two windows there is none.
TfrmChild* TfrmMain::PreviousChild() {
    const QList<QMdiSubWindow*> all = MdiArea->subWindowList(QMdiArea::ActivationHistoryOrder);
    return all.size() >= 2 ? qobject_cast<TfrmChild*>(all[all.size() - 2]->widget()) : nullptr;
}

TfrmChild* TfrmMain::NewChildWindow(const std::string& fileName) {
    // Counted before the new window exists: a frame the area has not shown yet counts as hidden.
    const bool first = ChildCount() == 0;
    if (first)
        panLeft->show();
    auto* child = new TfrmChild(*this, nullptr);
    child->SetCaption(plat::FileNamePart(fileName));
    QMdiSubWindow* sub = MdiArea->addSubWindow(child);
    sub->resize(sub->sizeHint());
    // Closing the window deletes the frame and with it the trace window inside, so a pointer from
    // here must not be kept beyond ChildClosing.
    sub->setAttribute(Qt::WA_DeleteOnClose);
    if (first) {
        ShowTraceControls(true);
        if (Prefs.MaximizeNew)
            sub->showMaximized();
        else
            sub->show();
    } else {
        sub->show();
    }
    // The activation leads to the handler set up in the constructor, which calls the new window's
    // FormActivate.
    MdiArea->setActiveSubWindow(sub);
    return child;
}

// EventsTable is null once FormClose has deleted it, which is why this method and those below test
// it first.
bool TfrmMain::EventsTableVisible() {
    return EventsTable && EventsTable->isVisible();
}

bool TfrmMain::EventsTableActive() {
    return EventsTable && EventsTable->isActiveWindow();
}

void TfrmMain::AttachEventsTable(TRef* ref, TfrmChild* child) {
    if (EventsTable)
        EventsTable->AttachRef(ref, child);
}

void TfrmMain::DetachEventsTable() {
    if (!EventsTable)
        return;
    // The table lets go of the trace and its window before it is hidden, so it holds no pointer to
    // either while out of sight.
    EventsTable->AttachRef(nullptr, nullptr);
    EventsTable->hide();
}

void TfrmMain::EventsTableMarkerMoved(int marker) {
    if (EventsTable)
        EventsTable->MarkerMoved(marker);
}

void TfrmMain::EventsTableShowEvent(bool keyEvents, int row) {
    if (EventsTable)
        EventsTable->ShowEvent(keyEvents, row);
}

// Returns the state after the switch: true when the table is now shown, false when it is hidden or
// does not exist.
bool TfrmMain::ToggleEventsTable() {
    if (!EventsTable)
        return false;
    if (EventsTable->isVisible()) {
        EventsTable->hide();
        return false;
    }
    EventsTable->ShowAgain();
    return true;
}

void TfrmMain::ChildClosing(TfrmChild* child, bool lastOne) {
    // The measurement thread writes into its window: it ends before the window goes.
    if (child == MeasChild) {
        if (MeasurementRunning())
            MeasStopQuick();
        // Its series ends with it: a later start must not insert into another window.
        SeriesPos = 0;
        MeasStopped = false;
    }
    // The table must not keep a window that is going.
    if (EventsTable && EventsTable->AttachedWindow() == child)
        EventsTable->AttachRef(nullptr, nullptr);
    // Goes back to the small tool bar and the reduced menus of a window without traces. The left
    // panel stays in view, with its list emptied.
    if (lastOne) {
        ShowTraceControls(false);
        lbxRefList->clear();
        // No row has the index -1, so no row is drawn with the ^ mark.
        RefListTag = -1;
        OverviewBox->update();
    }
}

void TfrmMain::SetRefList(const std::vector<TRefListEntry>& entries, int current) {
    // clear drops the current row, so its index is remembered and set again afterwards. It is kept
    // by position and not by name; if the new list is too short for it, no row is restored. The
    // marked trace, current, is separate from this row.
    const int row = lbxRefList->currentRow();
    lbxRefList->clear();
    for (const TRefListEntry& e : entries) {
        // File names as the system gives them (UTF-8), not as code page 1251 text.
        auto* item = new QListWidgetItem(FromLocal8(e.name), lbxRefList);
        // The trace's colour travels with the item; lbxRefListDrawItem reads it back to fill the
        // square.
        item->setData(Qt::UserRole, static_cast<uint>(e.color));
        // The whole name, for a row that shows it shortened.
        item->setToolTip(item->text());
    }
    RefListTag = current;
    if (row >= 0 && row < lbxRefList->count())
        lbxRefList->setCurrentRow(row);
    // The list follows renamed traces (a series named by wavelength, Save As): so does the table's caption.
    if (EventsTable)
        EventsTable->UpdateCaption();
}

// Gives -1 when no row is current, so a caller has to test the result before using it as an index.
int TfrmMain::SelectedRefIndex() {
    return lbxRefList->currentRow();
}

// update only asks for a repaint, so several calls in a row end in one call of OverviewBoxPaint.
void TfrmMain::RepaintOverview() {
    OverviewBox->update();
}

// Expects text in code page 1251. It replaces whatever panel 0 shows, the viewer mode notice
// included.
void TfrmMain::SetStatusText(const std::string& text) {
    StatusPanels[0]->setText(FromCp1251(text.c_str()));
}
