/*
 * Builds and runs the preferences dialog, which edits a private settings record and leaves it to
 * the caller to adopt the result. The constructor creates the controls without captions; each
 * showing then fills in texts and list items, and only after that loads the record into the
 * controls, because selections need their items. OK reads the controls back, updates two ini files
 * that hold options outside the record, saves the record and accepts. The check boxes carry no
 * text of their own: a separate clickable label stands beside each, and a table of pairs links the
 * two.
 */
#include "desktop/app/preferences_form.h"

#include "common/ini/ini.h"
#include "common/lang/strings.h"
#include "desktop/modules/modules.h"
#include "desktop/shell/builtin_strings.h"
#include "desktop/shell/localize.h"
#include "desktop/shell/user_settings.h"
#include "desktop/thermo/thermo_thresholds.h"
#include "platform/core/paths.h"
#include "platform/ui/services.h"
#include "platform/ui/text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QShowEvent>
#include <QSlider>
#include <QTabWidget>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

namespace {

// Section and key of the user settings that hold the remembered answer about opening linked
// traces. An absent key or 0 means that no answer is remembered.
constexpr const char* kAnswers = "DontShowMeThisDialogAgain";
constexpr const char* kLinkedAnswer = "OpenLinkedSor";
constexpr int kRow = 22;

// A key's number without creating the key; `def` when absent.
int32_t ReadExisting(const TIni& ini, const char* section, const char* key, int32_t def) {
    const TIniSection* s = ini.FindSection(section);
    const TIniKey* k = s ? s->FindKey(key) : nullptr;
    return k ? k->GetInteger(def) : def;
}

bool EndsWithNoCase(const std::string& name, const std::string& tail) {
    if (name.size() < tail.size())
        return false;
    // Compares from the last character backwards, so "German.LNG" matches ".lng". The length check
    // above is what keeps the walk inside name.
    return std::equal(tail.rbegin(), tail.rend(), name.rbegin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

// Regular files of etc_gui/ with that extension, by name.
std::vector<std::string> EtcGuiFiles(const std::string& extension) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code passed in, a folder that cannot be opened gives an empty list instead of
    // an exception.
    for (const auto& entry : std::filesystem::directory_iterator(plat::FolderPath(plat::Folder::EtcGui), ec)) {
        std::error_code typeError;
        const std::string name = entry.path().filename().string();
        // The name must be longer than the extension: a file called just ".lng" is skipped, so
        // cutting the extension off never leaves an empty language name.
        if (entry.is_regular_file(typeError) && name.size() > extension.size() && EndsWithNoCase(name, extension))
            names.push_back(name);
    }
    // Directory order is unspecified, so sorting keeps the lists the same from one showing to the
    // next. The comparison is by bytes, which puts capitals before small letters.
    std::sort(names.begin(), names.end());
    return names;
}

// Selects the item whose text equals `text`, letter case ignored; -1 (no item) when none does.
int FindItemNoCase(const QComboBox* box, const QString& text) {
    for (int i = 0; i < box->count(); ++i)
        if (box->itemText(i).compare(text, Qt::CaseInsensitive) == 0)
            return i;
    // Passed to setCurrentIndex, -1 clears the selection, so callers that need an item must handle
    // it themselves.
    return -1;
}

void SetLanguageFont(QWidget* w) {
    const TString font = ShellStrings().GetFontName();
    // A language without a font name leaves the widget's font as it is.
    if (font.length > 0) {
        QFont f = w->font();
        f.setFamily(FromCp1251(font.c_str()));
        w->setFont(f);
    }
}

QSlider* MakeSlider(QWidget* parent, const char* name, int x, int y, int minimum, int maximum, int step) {
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(name);
    slider->setRange(minimum, maximum);
    slider->setSingleStep(step);
    slider->setPageStep(step);
    slider->setGeometry(x, y, 230, 24);
    return slider;
}

} // namespace

// The label stands in for the check box's own text. As its buddy, the box also receives the
// shortcut key marked in the label.
TCheckLabel::TCheckLabel(QWidget* parent, QCheckBox* box) : QLabel(parent), box_(box) {
    setBuddy(box);
}

// click() is used rather than setChecked() because it emits clicked, so the handlers connected to
// the box run just as when the box itself is hit.
void TCheckLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && box_->isEnabled())
        box_->click();
}

// Qt delivers the second press of a quick pair as a double click, not as a press. Without this
// forwarding, two fast clicks would toggle the box only once.
void TCheckLabel::mouseDoubleClickEvent(QMouseEvent* event) {
    mousePressEvent(event);
}

// Builds every control with fixed coordinates and a stable object name. The names matter:
// ApplyStringResources finds several labels by them. The pointer to the modules may be null, and
// is tested before use.
TfrmPreferences::TfrmPreferences(QWidget* owner, TModules* modules) : QDialog(owner), modules_(modules) {
    setObjectName("frmPreferences");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setProperty("HelpContext", kHelpContext);
    setFixedSize(570, 440);

    pgcRefInfo = new QTabWidget(this);
    pgcRefInfo->setObjectName("pgcRefInfo");
    pgcRefInfo->setGeometry(8, 8, 450, 424);
    // Tabs start with an empty title, which ApplyStringResources fills in. addTab makes the tab
    // widget the page's owner.
    auto page = [this](const char* name) {
        auto* w = new QWidget;
        w->setObjectName(name);
        pgcRefInfo->addTab(w, QString());
        return w;
    };
    tbsGeneral = page("tbsGeneral");
    tbsRef = page("tbsRef");
    tbsStartExit = page("tbsStartExit");
    tbsWindows = page("tbsWindows");

    panButtons = new QWidget(this);
    panButtons->setObjectName("panButtons");
    panButtons->setGeometry(464, 8, 100, 424);
    auto button = [this](const char* name, int y) {
        auto* b = new QPushButton(panButtons);
        b->setObjectName(name);
        b->setGeometry(4, y, 92, 26);
        return b;
    };
    btnOk = button("btnOk", 22);
    btnOk->setDefault(true);
    btnCancel = button("btnCancel", 54);
    btnReset = button("btnReset", 100);

    // General.
    AddLabel(tbsGeneral, "lblDistanceUnit", 10, 12, 110);
    cbxDistanceUnit = AddCombo(tbsGeneral, "cbxDistanceUnit", 124, 10, 80);
    AddLabel(tbsGeneral, "lblLanguageFile", 216, 12, 80);
    cbxLanguageFile = AddCombo(tbsGeneral, "cbxLanguageFile", 300, 10, 136);
    // y is the running row position, advanced inside the arguments. The first rows fall at 42, 64
    // and 86, and controls sharing a row reuse y unchanged, so moving a line also moves what
    // follows it.
    int y = 42;
    cbxFileAutonumbering = AddCheck(tbsGeneral, "cbxFileAutonumbering", 10, y);
    cbxSaveAsEx = AddCheck(tbsGeneral, "cbxSaveAsEx", 10, y += kRow, 420);
    cbxSaveAsExNewOnly = AddCheck(tbsGeneral, "cbxSaveAsExNewOnly", 30, y += kRow, 170);
    AddLabel(tbsGeneral, "lblSaveAsExSetupFile", 216, y + 2, 80);
    cbxSaveAsExSetupFile = AddCombo(tbsGeneral, "cbxSaveAsExSetupFile", 300, y, 136);
    cbxPrintColor = AddCheck(tbsGeneral, "cbxPrintColor", 10, y += kRow + 6);
    cbxPrintEx = AddCheck(tbsGeneral, "cbxPrintEx", 10, y += kRow, 420);
    // The increment in the label's argument opens the new row, and the combo box below then uses
    // the same y: after cbxPrintEx at 136 the label sits at 160 and the combo box at 158.
    AddLabel(tbsGeneral, "lblPrintExSetupFile", 216, (y += kRow) + 2, 80);
    cbxPrintExSetupFile = AddCombo(tbsGeneral, "cbxPrintExSetupFile", 300, y, 136);
    cbxDoFilter = AddCheck(tbsGeneral, "cbxDoFilter", 10, y += kRow + 6);
    cbxDoAuto = AddCheck(tbsGeneral, "cbxDoAuto", 10, y += kRow);
    cbxCopyDescript = AddCheck(tbsGeneral, "cbxCopyDescript", 10, y += kRow);
    cbxDoAutoZoom = AddCheck(tbsGeneral, "cbxDoAutoZoom", 10, y += kRow);
    cbxMaximizeNew = AddCheck(tbsGeneral, "cbxMaximizeNew", 10, y += kRow);
    cbxDoBeep = AddCheck(tbsGeneral, "cbxDoBeep", 10, y += kRow);
    cbxNotifyLinkedSorOpening = AddCheck(tbsGeneral, "cbxNotifyLinkedSorOpening", 10, y += kRow);
    cbxThermoAutoFilter = AddCheck(tbsGeneral, "cbxThermoAutoFilter", 10, y += kRow);
    // Shares the row of cbxThermoAutoFilter, since y is not advanced. Both are hidden further
    // down, so nothing overlaps on screen.
    cbxMoveOnClick = AddCheck(tbsGeneral, "cbxMoveOnClick", 10, y);

    // Trace.
    y = 10;
    cbxShowGrid = AddCheck(tbsRef, "cbxShowGrid", 10, y);
    cbxShowGridMarks = AddCheck(tbsRef, "cbxShowGridMarks", 30, y += kRow);
    cbxShowEventBar = AddCheck(tbsRef, "cbxShowEventBar", 10, y += kRow);
    cbxShowEventInfo = AddCheck(tbsRef, "cbxShowEventInfo", 10, y += kRow);
    cbxAutoScrollV = AddCheck(tbsRef, "cbxAutoScrollV", 10, y += kRow);
    cbxShowTempTip = AddCheck(tbsRef, "cbxShowTempTip", 10, y += kRow);
    AddLabel(tbsRef, "lblZoomMode", 10, (y += kRow + 6) + 2, 160);
    cbxZoomMode = AddCombo(tbsRef, "cbxZoomMode", 176, y, 160);
    grbMarker = new QGroupBox(tbsRef);
    grbMarker->setObjectName("grbMarker");
    grbMarker->setGeometry(10, y += 36, 424, 190);
    // Creates one slider with its caption and end labels, storing them through references into the
    // dialog's fields. The names must come in the order caption, low end, slider, high end.
    auto sliderRow = [this](QLabel*& caption, QLabel*& low, QSlider*& slider, QLabel*& high, const char* names[4],
                            int top, int maximum, int step) {
        caption = AddLabel(grbMarker, names[0], 10, top, 400);
        low = AddLabel(grbMarker, names[1], 10, top + 24, 80);
        slider = MakeSlider(grbMarker, names[2], 94, top + 20, 1, maximum, step);
        high = AddLabel(grbMarker, names[3], 330, top + 24, 80);
    };
    const char* lo[4] = {"lblLoCapt", "lblLoSlow", "trbMarkerSpeedLo", "lblLoFast"};
    const char* hi[4] = {"lblHiCapt", "lblHiSlow", "trbMarkerSpeedHi", "lblHiFast"};
    const char* ad[4] = {"lblAccelDelay", "lblADLess", "trbAccelDelay", "lblADMore"};
    sliderRow(lblLoCapt, lblLoSlow, trbMarkerSpeedLo, lblLoFast, lo, 20, 100, 1);
    sliderRow(lblHiCapt, lblHiSlow, trbMarkerSpeedHi, lblHiFast, hi, 75, 100, 1);
    // The range is 1 to 21 in steps of 2, so stepping up from 1 gives 3, 5 and so on to 21.
    // Dragging can still choose a value between.
    sliderRow(lblAccelDelay, lblADLess, trbAccelDelay, lblADMore, ad, 130, 21, 2);

    // Start and exit.
    grbStart = new QGroupBox(tbsStartExit);
    grbStart->setObjectName("grbStart");
    grbStart->setGeometry(10, 10, 424, 60);
    cbxCheckDevice = AddCheck(grbStart, "cbxCheckDevice", 10, 28);
    grbExit = new QGroupBox(tbsStartExit);
    grbExit->setObjectName("grbExit");
    grbExit->setGeometry(10, 80, 424, 124);
    y = 28;
    cbxConfirmExit = AddCheck(grbExit, "cbxConfirmExit", 10, y);
    cbxRemindSave = AddCheck(grbExit, "cbxRemindSave", 10, y += kRow);
    cbxKeepPosSize = AddCheck(grbExit, "cbxKeepPosSize", 10, y += kRow);
    cbxKeepWorkDir = AddCheck(grbExit, "cbxKeepWorkDir", 10, y += kRow);

    // Desktop integration.
    cbxRegExtOnStart = AddCheck(tbsWindows, "cbxRegExtOnStart", 10, 10);
    cbxEnableFilesDrop = AddCheck(tbsWindows, "cbxEnableFilesDrop", 10, 32);
    clbFilesExt = new QListWidget(tbsWindows);
    clbFilesExt->setObjectName("clbFilesExt");
    clbFilesExt->setGeometry(10, 150, 200, 100);
    clbFilesExt->hide();
    btnCreateShortcut = new QPushButton(tbsWindows);
    btnCreateShortcut->setObjectName("btnCreateShortcut");
    btnCreateShortcut->setGeometry(10, 70, 320, 26);
    btnRegExtNow = new QPushButton(tbsWindows);
    btnRegExtNow->setObjectName("btnRegExtNow");
    btnRegExtNow->setGeometry(10, 104, 320, 26);

    // Options the program no longer offers stay in the record, out of sight.
    for (QCheckBox* hidden : {cbxMoveOnClick, cbxThermoAutoFilter, cbxShowTempTip, cbxRegExtOnStart}) {
        // These boxes are still loaded and read back like the visible ones, so pressing OK keeps
        // an option on or off as it was. Removing a box would mean dropping its lines in both
        // directions too.
        hidden->hide();
        LabelOf(hidden)->hide();
    }

    connect(btnOk, &QPushButton::clicked, this, &TfrmPreferences::Ok);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnReset, &QPushButton::clicked, this, &TfrmPreferences::Reset);
    // The signal is clicked, not toggled: setChecked() does not emit it, so loading the record
    // does not run these handlers, and PreferencesToControls has to set the dependent states
    // itself.
    connect(cbxSaveAsEx, &QCheckBox::clicked, this, &TfrmPreferences::cbxSaveAsExClick);
    connect(cbxFileAutonumbering, &QCheckBox::clicked, this, &TfrmPreferences::cbxSaveAsExClick);
    connect(cbxShowGrid, &QCheckBox::clicked, this, &TfrmPreferences::cbxShowGridClick);
    // This button and the next act at once through the modules object; neither waits for OK, and
    // Cancel does not take their work back.
    connect(btnCreateShortcut, &QPushButton::clicked, this, [this] {
        if (modules_)
            modules_->CreateShortcut("", "", "");
    });
    connect(btnRegExtNow, &QPushButton::clicked, this, [this] {
        if (modules_)
            modules_->RegisterAssociations();
    });
    pgcRefInfo->setCurrentWidget(tbsGeneral);
}

// Makes the bare box and its label, and records the pair for LabelOf. The label's name replaces
// the three-letter prefix, so "cbxDoBeep" gives "lblDoBeep"; a name must therefore have at least
// three characters.
QCheckBox* TfrmPreferences::AddCheck(QWidget* page, const char* name, int x, int y, int width) {
    auto* box = new QCheckBox(page);
    box->setObjectName(name);
    box->setGeometry(x, y, 18, 18);
    auto* label = new TCheckLabel(page, box);
    label->setObjectName(QString("lbl") + (name + 3));
    label->setGeometry(x + 20, y, width, 18);
    labels_.emplace_back(box, label);
    return box;
}

QComboBox* TfrmPreferences::AddCombo(QWidget* page, const char* name, int x, int y, int width) {
    auto* box = new QComboBox(page);
    box->setObjectName(name);
    box->setGeometry(x, y, width, 22);
    return box;
}

QLabel* TfrmPreferences::AddLabel(QWidget* page, const char* name, int x, int y, int width) {
    auto* label = new QLabel(page);
    label->setObjectName(name);
    label->setGeometry(x, y, width, 18);
    return label;
}

// Finds only boxes made by AddCheck; another box gives null, which the constructor's hiding loop
// would dereference.
TCheckLabel* TfrmPreferences::LabelOf(QCheckBox* box) const {
    for (const auto& [b, label] : labels_)
        if (b == box)
            return label;
    return nullptr;
}

void TfrmPreferences::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored. Reloading then would throw away choices not yet confirmed.
    if (!event->spontaneous())
        FormShow();
}

// The order is fixed: the first call empties and refills the combo boxes, which loses their
// selection, and the second selects the items that match the record.
void TfrmPreferences::FormShow() {
    ApplyStringResources();
    PreferencesToControls();
}

// Files come first, without their extension, then the built-in languages with a "!" in front, so a
// file and a built-in language of one name remain distinct: "german.lng" gives "german", a
// built-in "german" gives "!german".
std::vector<std::string> TfrmPreferences::LanguageNames() {
    std::vector<std::string> names;
    for (const std::string& file : EtcGuiFiles(".lng"))
        names.push_back(file.substr(0, file.size() - 4));
    // Sorted apart from the files, so the built-in names stay together at the end of the list.
    std::vector<std::string> builtIn;
    ListResourceNames(builtIn, nullptr, "RESLANG");
    std::sort(builtIn.begin(), builtIn.end());
    for (const std::string& name : builtIn)
        names.push_back("!" + name);
    return names;
}

std::vector<std::string> TfrmPreferences::OptionFiles(const char* extension) {
    return EtcGuiFiles(extension);
}

// Sets the captions in the current language and rebuilds the lists. It runs at each showing, so
// each list is cleared before it is filled; otherwise its items would double.
void TfrmPreferences::ApplyStringResources() {
    TStringResource* strings = &ShellStrings();
    setWindowTitle(FromCp1251(ShellString(28001).c_str()));
    // Pairs each control with the number of its text. Check boxes appear through their labels,
    // because the boxes have no text. An entry looked up by name depends on the exact name given
    // in the constructor.
    const std::pair<QObject*, int> captions[] = {
        {btnOk, 1000},
        {btnCancel, 1001},
        {btnReset, 1002},
        {tbsGeneral, 28100},
        {tbsRef, 28300},
        {tbsStartExit, 28500},
        {tbsWindows, 28600},
        {findChild<QLabel*>("lblDistanceUnit"), 28101},
        {findChild<QLabel*>("lblLanguageFile"), 28102},
        {LabelOf(cbxFileAutonumbering), 28114},
        {LabelOf(cbxSaveAsEx), 28103},
        {LabelOf(cbxSaveAsExNewOnly), 28104},
        {findChild<QLabel*>("lblSaveAsExSetupFile"), 28105},
        {LabelOf(cbxPrintColor), 28111},
        {LabelOf(cbxPrintEx), 28112},
        {findChild<QLabel*>("lblPrintExSetupFile"), 28113},
        {LabelOf(cbxDoFilter), 28108},
        {LabelOf(cbxDoAuto), 28106},
        {LabelOf(cbxCopyDescript), 28107},
        {LabelOf(cbxDoAutoZoom), 28109},
        {LabelOf(cbxMaximizeNew), 28110},
        {LabelOf(cbxDoBeep), 28606},
        {LabelOf(cbxNotifyLinkedSorOpening), 28608},
        {LabelOf(cbxMoveOnClick), 28605},
        {LabelOf(cbxShowGrid), 28301},
        {LabelOf(cbxShowEventInfo), 28315},
        {LabelOf(cbxAutoScrollV), 28314},
        {LabelOf(cbxShowGridMarks), 28316},
        {LabelOf(cbxShowEventBar), 28302},
        {LabelOf(cbxShowTempTip), 28317},
        {findChild<QLabel*>("lblZoomMode"), 28309},
        {grbMarker, 28303},
        {lblLoCapt, 28304},
        {lblLoSlow, 2502},
        {lblLoFast, 2503},
        {lblHiCapt, 28305},
        {lblAccelDelay, 28306},
        {lblADLess, 2504},
        {lblADMore, 2505},
        {grbStart, 28501},
        {LabelOf(cbxCheckDevice), 28503},
        {grbExit, 28502},
        {LabelOf(cbxConfirmExit), 28504},
        {LabelOf(cbxRemindSave), 28505},
        {LabelOf(cbxKeepPosSize), 28506},
        {LabelOf(cbxKeepWorkDir), 28507},
        {LabelOf(cbxRegExtOnStart), 28601},
        {LabelOf(cbxEnableFilesDrop), 28603},
        {btnCreateShortcut, 28604},
        {btnRegExtNow, 28602},
    };
    for (const auto& [control, id] : captions)
        LocalizeControl(control, strings, id);
    for (QComboBox* box : {cbxZoomMode, cbxDistanceUnit})
        SetLanguageFont(box);
    // The item's position is the stored value: text 28310 is mode 0 and 28313 is mode 3.
    // Reordering the texts would change the meaning of saved settings; the same holds for the
    // distance units, 2001 to 2005 being 0 to 4.
    cbxZoomMode->clear();
    for (int id = 28310; id <= 28313; ++id)
        cbxZoomMode->addItem(FromCp1251(ShellString(id).c_str()));
    cbxDistanceUnit->clear();
    for (int id = 2001; id <= 2005; ++id)
        cbxDistanceUnit->addItem(FromCp1251(ShellString(id).c_str()));
    // The second slider's end labels take over the texts of the first, so this must come after the
    // loop that sets those.
    LocalizeControlText(lblHiSlow, strings, ToCp1251(lblLoSlow->text()).c_str());
    LocalizeControlText(lblHiFast, strings, ToCp1251(lblLoFast->text()).c_str());

    cbxLanguageFile->clear();
    // This item must stay at index 0: ControlsToPreferences stores it as an empty language name,
    // and PreferencesToControls returns to it when the name is empty or not in the list.
    cbxLanguageFile->addItem("english");
    for (const std::string& name : LanguageNames())
        cbxLanguageFile->addItem(FromLocal8(name));
    cbxSaveAsExSetupFile->clear();
    for (const std::string& name : OptionFiles("._sa"))
        cbxSaveAsExSetupFile->addItem(FromLocal8(name));
    // With no setup file to choose, the whole save-as group is disabled. cbxSaveAsExClick looks at
    // this state later, so the dependent box stays disabled even if the stored option is on.
    const bool saveAsFiles = cbxSaveAsExSetupFile->count() > 0;
    for (QWidget* w : {static_cast<QWidget*>(cbxSaveAsEx), static_cast<QWidget*>(cbxSaveAsExNewOnly),
                       static_cast<QWidget*>(cbxSaveAsExSetupFile)})
        w->setEnabled(saveAsFiles);
    cbxPrintExSetupFile->clear();
    for (const std::string& name : OptionFiles("._pe"))
        cbxPrintExSetupFile->addItem(FromLocal8(name));
    const bool printFiles = cbxPrintExSetupFile->count() > 0;
    cbxPrintEx->setEnabled(printFiles);
    cbxPrintExSetupFile->setEnabled(printFiles);
}

// Loads the record into the controls and expects the lists to be filled already. Two boxes have no
// field in the record and take their state from the ini files instead.
void TfrmPreferences::PreferencesToControls() {
    const TRefPreferences& p = Preferences;
    cbxDistanceUnit->setCurrentIndex(p.DistanceUnit);
    const int language = FindItemNoCase(cbxLanguageFile, FromLocal8(p.LanguageFile.c_str()));
    cbxLanguageFile->setCurrentIndex(language < 0 || p.LanguageFile.length == 0 ? 0 : language);
    const std::pair<QCheckBox*, int32_t> flags[] = {
        {cbxFileAutonumbering, p.FileAutonumbering},
        {cbxSaveAsEx, p.SaveAsEx},
        {cbxSaveAsExNewOnly, p.SaveAsExNewOnly},
        {cbxPrintColor, p.PrintColor},
        {cbxPrintEx, p.PrintEx},
        {cbxDoAuto, p.DoAuto},
        {cbxDoFilter, p.DoFilter},
        {cbxDoAutoZoom, p.DoAutoZoom},
        {cbxMaximizeNew, p.MaximizeNew},
        {cbxCopyDescript, p.CopyDescript},
        {cbxShowGrid, p.ShowGrid},
        {cbxShowGridMarks, p.ShowGridMarks},
        {cbxShowTempTip, p.ShowMaxTemperatureTip},
        {cbxShowEventBar, p.ShowEventBar},
        {cbxShowEventInfo, p.ShowEventInfo},
        {cbxAutoScrollV, p.AutoScrollV},
        {cbxCheckDevice, p.CheckDevice},
        {cbxConfirmExit, p.ConfirmExit},
        {cbxRemindSave, p.RemindSave},
        {cbxKeepPosSize, p.KeepPosSize},
        {cbxKeepWorkDir, p.KeepWorkDir},
        {cbxRegExtOnStart, p.RegExtOnStart},
        {cbxEnableFilesDrop, p.EnableFilesDrop},
        {cbxMoveOnClick, p.MoveOnClick},
        {cbxDoBeep, p.DoBeep},
    };
    for (const auto& [box, value] : flags)
        box->setChecked(value != 0);
    // A stored file that is no longer in the folder selects nothing. If OK is then pressed without
    // a new choice, the stored name becomes empty and SaveAsEx is switched off.
    cbxSaveAsExSetupFile->setCurrentIndex(FindItemNoCase(cbxSaveAsExSetupFile, FromLocal8(p.SaveAsExSetupFile.c_str())));
    cbxPrintExSetupFile->setCurrentIndex(FindItemNoCase(cbxPrintExSetupFile, FromLocal8(p.PrintExSetupFile.c_str())));
    cbxZoomMode->setCurrentIndex(p.ZoomMode);
    // A slider limits what it is given to its range, so a stored speed of 0 shows as 1 and 150
    // shows as 100, and OK writes back the limited value.
    trbMarkerSpeedLo->setValue(p.MarkerSpeedLo);
    trbMarkerSpeedHi->setValue(p.MarkerSpeedHi);
    trbAccelDelay->setValue(p.AccelDelay);
    TIni user;
    LoadUserSettings(user);
    // The sense is reversed: the box is checked while no answer is remembered, and a stored
    // nonzero answer unchecks it.
    cbxNotifyLinkedSorOpening->setChecked(ReadExisting(user, kAnswers, kLinkedAnswer, 0) == 0);
    clbFilesExt->clear();
    // Called by hand, as setChecked() above did not emit clicked.
    cbxSaveAsExClick();
    // Only the enabled state is set here. A stored mark option stays checked while the grid is
    // off, whereas cbxShowGridClick clears it when the user turns the grid off.
    cbxShowGridMarks->setEnabled(cbxShowGrid->isChecked());
    TIni thermo(ThermoIniPath().c_str());
    thermo.Load();
    cbxThermoAutoFilter->setChecked(ReadExisting(thermo, "MAIN", "Filter", 0) != 0);
}

void TfrmPreferences::ControlsToPreferences() {
    TRefPreferences& p = Preferences;
    auto flag = [](const QCheckBox* box) { return box->isChecked() ? 1 : 0; };
    // The index is -1 when nothing is selected; max turns that into 0, the first unit, so no
    // negative value reaches the record.
    p.DistanceUnit = std::max(0, cbxDistanceUnit->currentIndex());
    p.EnableFilesDrop = flag(cbxEnableFilesDrop);
    // Index 0, the "english" item, and -1 both store an empty name; other items store their text,
    // including the "!" of a built-in language.
    p.LanguageFile = cbxLanguageFile->currentIndex() < 1 ? "" : ToLocal8(cbxLanguageFile->currentText()).c_str();
    p.FileAutonumbering = flag(cbxFileAutonumbering);
    p.SaveAsEx = flag(cbxSaveAsEx);
    p.SaveAsExNewOnly = flag(cbxSaveAsExNewOnly);
    p.SaveAsExSetupFile = ToLocal8(cbxSaveAsExSetupFile->currentText()).c_str();
    // Saving with a setup needs a setup file, so the option cannot stay on without one.
    if (p.SaveAsExSetupFile.length == 0)
        p.SaveAsEx = 0;
    p.PrintColor = flag(cbxPrintColor);
    p.PrintEx = flag(cbxPrintEx);
    p.PrintExSetupFile = ToLocal8(cbxPrintExSetupFile->currentText()).c_str();
    p.DoAuto = flag(cbxDoAuto);
    p.DoFilter = flag(cbxDoFilter);
    p.DoAutoZoom = flag(cbxDoAutoZoom);
    p.MaximizeNew = flag(cbxMaximizeNew);
    p.CopyDescript = flag(cbxCopyDescript);
    p.ShowGrid = flag(cbxShowGrid);
    p.ShowGridMarks = flag(cbxShowGridMarks);
    p.ShowMaxTemperatureTip = flag(cbxShowTempTip);
    p.ShowEventBar = flag(cbxShowEventBar);
    p.ShowEventInfo = flag(cbxShowEventInfo);
    p.AutoScrollV = flag(cbxAutoScrollV);
    p.ZoomMode = std::max(0, cbxZoomMode->currentIndex());
    p.MarkerSpeedLo = trbMarkerSpeedLo->value();
    p.MarkerSpeedHi = trbMarkerSpeedHi->value();
    p.AccelDelay = trbAccelDelay->value();
    p.CheckDevice = flag(cbxCheckDevice);
    p.ConfirmExit = flag(cbxConfirmExit);
    p.RemindSave = flag(cbxRemindSave);
    p.KeepPosSize = flag(cbxKeepPosSize);
    p.KeepWorkDir = flag(cbxKeepWorkDir);
    p.RegExtOnStart = flag(cbxRegExtOnStart);
    p.MoveOnClick = flag(cbxMoveOnClick);
    p.DoBeep = flag(cbxDoBeep);
}

// Collects the controls first, then writes the user settings, Thermo.ini and the record, and
// closes the dialog last. The two ini steps are independent: skipping one does not stop the rest.
void TfrmPreferences::Ok() {
    ControlsToPreferences();
    TIni user;
    // Settings that could not be read are not saved, since writing them would replace the file's
    // contents with the little held here.
    if (LoadUserSettings(user) != TUserSettingsState::Unreadable) {
        // Checking the box forgets the remembered answer. Unchecking it writes 6 only where no
        // answer is stored, so a nonzero one, say 7, is kept.
        if (cbxNotifyLinkedSorOpening->isChecked())
            user.DeleteKey(kAnswers, kLinkedAnswer);
        else if (ReadExisting(user, kAnswers, kLinkedAnswer, 0) == 0)
            user.WriteInteger(kAnswers, kLinkedAnswer, 6);
        SaveUserSettings(user);
    }
    // Thermo.ini keeps the temperature thresholds too: a file that is there but cannot be read is
    // left alone rather than replaced by the filter key alone.
    const std::string thermoPath = ThermoIniPath();
    TIni thermo(thermoPath.c_str());
    struct stat st {};
    // errno means something only after stat has failed, and && guarantees that order. A file that
    // exists but is barred by permissions gives a different error and does not count as missing.
    const bool missing = ::stat(thermoPath.c_str(), &st) != 0 && errno == ENOENT;
    if (thermo.Load() == 0 || missing) {
        thermo.WriteInteger("MAIN", "Filter", cbxThermoAutoFilter->isChecked() ? 1 : 0);
        // A failure is told with the path and the system's reason, as the settings' own are.
        SaveUserSettings(thermo);
    }
    // accept() makes the dialog return Accepted, upon which SetupPreferences copies this record
    // into the program's settings.
    Preferences.Save();
    accept();
}

// Puts the defaults into the dialog's record and controls only; nothing is saved until OK. The
// linked-trace and temperature filter boxes are read from their ini files again, so they return to
// the stored state.
void TfrmPreferences::Reset() {
    Preferences.SetDefaults();
    PreferencesToControls();
}

// Both conditions are needed: a checked box may itself be disabled for lack of setup files. The
// dependent box keeps its check mark while disabled.
void TfrmPreferences::cbxSaveAsExClick() {
    cbxSaveAsExNewOnly->setEnabled(cbxSaveAsEx->isChecked() && cbxSaveAsEx->isEnabled());
}

// Turning the grid off also clears the marks option, and turning it on again does not bring the
// mark back.
void TfrmPreferences::cbxShowGridClick() {
    const bool on = cbxShowGrid->isChecked();
    cbxShowGridMarks->setEnabled(on);
    if (!on)
        cbxShowGridMarks->setChecked(false);
}
