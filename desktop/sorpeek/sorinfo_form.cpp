/*
 * Shows the parameters of one trace on four tabbed pages and writes the editable ones back.
 * ShowTrace or ShowFile sets FSorData, then Prepare reloads units and language, and FillFields
 * puts the values into the boxes. OK takes the boxes back through ReadFields and, for a trace
 * opened from a file, saves that file. Copy and Paste move the descriptive part through FTemplate,
 * which LoadState reads at construction and SaveState writes at destruction, so a copied
 * description outlives the dialog. Methods that use the trace return early when FSorData is null.
 */
#include "desktop/sorpeek/sorinfo_form.h"

#include "common/base/logfile.h"
#include "common/ini/ini.h"
#include "common/lang/strings.h"
#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "common/trace/sorfigures.h"
#include "common/units/lenunit.h"
#include "desktop/shell/builtin_strings.h"
#include "desktop/shell/localize.h"
#include "desktop/shell/preferences.h"
#include "desktop/shell/user_settings.h"
#include "platform/core/cp1251.h"
#include "platform/core/paths.h"
#include "platform/ui/services.h"
#include "platform/ui/text.h"
#include "platform/ui/ui_types.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kStateSection = "sorinfo.save";
// The position of a code in these two tables is its row in the matching list. Localize fills the
// lists from 2601 to 2603 and from 2611 to 2614, so the order and number of entries have to agree
// in both places.
constexpr const char* kCdfCodes[] = {"BC", "RC", "OT"};
constexpr const char* kTtCodes[] = {"ST", "RT", "DT", "RF"};

QLabel* MakeLabel(QWidget* parent, const char* name) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}

QLabel* MakeUnit(QWidget* parent, const char* name) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    return l;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, bool readOnly) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setReadOnly(readOnly);
    return e;
}

QComboBox* MakeList(QWidget* parent, const char* name) {
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
    c->setEditable(false);
    return c;
}

// The tag sorts boxes by colour: CreateControls gives the button face to line edits without
// kEditableTag, and FillFields recolours the widgets that carry it whenever the read-only state is
// known.
void SetTag(QWidget* w, int tag) {
    w->setProperty("Tag", tag);
}

// The box's background: the window colour while it edits, the button face otherwise.
void SetBoxColour(QWidget* w, bool window) {
    // Starts from the widget's own palette and replaces only the Base role, so its other colours
    // stay. The new value comes from the style's standard palette, because the widget's own Base
    // may already have been changed by an earlier call.
    QPalette p = w->palette();
    const QPalette standard = w->style() ? w->style()->standardPalette() : QPalette();
    p.setColor(QPalette::Base, window ? standard.color(QPalette::Base) : standard.color(QPalette::Button));
    w->setPalette(p);
}

void AddRow(QGridLayout* g, int row, QWidget* label, QWidget* field, QWidget* unit = nullptr) {
    // A caption's "&" marks its key (Alt+letter reaches the field), never a character shown.
    if (auto* caption = qobject_cast<QLabel*>(label))
        caption->setBuddy(field);
    g->addWidget(label, row, 0);
    g->addWidget(field, row, 1);
    if (unit)
        g->addWidget(unit, row, 2);
}

// A TString may hold a null pointer, which std::string must not be built from; null becomes an
// empty text here.
std::string Text(const TString& s) {
    return s.text ? s.text : "";
}

// An edit's text to store in place of `stored`, in the encoding its writer used (an unchanged text keeps
// its bytes).
TString StoredText(const QLineEdit* e, const TString& stored) {
    return TString(ToStoredText(e->text(), stored.text).c_str());
}

// Changes ASCII letters only. Bytes of other alphabets pass through unaltered, and the result does
// not depend on the locale.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return s;
}

// Cuts bytes below 33, that is spaces and control characters, from both ends. The unsigned cast
// matters: where char is signed, Cyrillic bytes are negative and would be cut as well.
std::string Trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) < 33)
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) < 33)
        --e;
    return s.substr(b, e - b);
}

// "%d" reading: 0 when nothing reads.
int ReadInt(const std::string& s) {
    int v = 0;
    if (std::sscanf(s.c_str(), "%d", &v) != 1)
        return 0;
    return v;
}

// For short numbers only: a result longer than 63 characters is cut to the buffer.
template <class... A> std::string Format(const char* format, A... args) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

// Returns the list row of a code, or -1 when the code is not in the table. The comparison is
// exact, so callers pass the value through Upper first.
int IndexOf(const char* const* codes, int count, const std::string& value) {
    for (int i = 0; i < count; ++i)
        if (value == codes[i])
            return i;
    return -1;
}

// The description a copy carries: the header's descriptive texts and codes, the user offset and the
// trace type; the nominal wavelength and the module serial number stay with their trace.
void CopyDescriptionOf(TSorData& to, const TSorData& from) {
    // Kept aside and put back after the call, so the target's own value stays whatever
    // CopyDescription does to it.
    const int16_t nw = to.genParams->NW;
    to.CopyDescription(&from, false);
    to.genParams->NW = nw;
}

} // namespace

// The state file lies in the same folder as "ref_user.ini", so it moves along when a separate data
// root is set.
std::string TfrmSorInfo::StateFilePath() {
    return plat::JoinPath(plat::FolderPart(UserSettingsPath()), "lumetra._sv");
}

TfrmSorInfo::TfrmSorInfo(QWidget* owner, TLogFile* log)
    : QDialog(owner), FTemplate(std::make_unique<TSorData>()), FLog(log), FUnits(std::make_unique<TLenUnit>()),
      FStrings(std::make_unique<TStringResource>()) {
    // Numbers are written and read with '.' whatever the user's locale.
    std::setlocale(LC_NUMERIC, "C");
    FStrings->log = log;
    setObjectName("frmSorInfo");
    setProperty("HelpContext", 1040);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    CreateControls();
    LoadState();
}

// The copied description is written here, not at the moment of copying. A failed write goes to the
// log, so the log object has to live longer than the dialog.
TfrmSorInfo::~TfrmSorInfo() {
    SaveState();
}

// The string resource keeps a log pointer of its own. Both have to change together, or the
// resource would go on using the old log.
void TfrmSorInfo::SetLog(TLogFile* log) {
    FLog = log;
    FStrings->log = log;
}

// Builds the pages, rows and buttons once. Captions, units and list entries stay empty here:
// Prepare supplies them each time a trace or file is shown, in the language chosen at that time.
void TfrmSorInfo::CreateControls() {
    resize(620, 372);
    auto* top = new QHBoxLayout(this);
    pgcRefInfo = new QTabWidget(this);
    pgcRefInfo->setObjectName("pgcRefInfo");
    // Every page's tab in sight: the window widens to them rather than hiding one behind arrows.
    pgcRefInfo->setUsesScrollButtons(false);
    pgcRefInfo->setElideMode(Qt::ElideNone);
    top->addWidget(pgcRefInfo, 1);

    // General.
    tbsGenParams = new QWidget;
    tbsGenParams->setObjectName("tbsGenParams");
    auto* g = new QGridLayout(tbsGenParams);
    QWidget* p = tbsGenParams;
    lblDTS = MakeLabel(p, "lblDTS");
    EditDTS = MakeEdit(p, "EditDTS", true);
    lblCID = MakeLabel(p, "lblCID");
    EditCID = MakeEdit(p, "EditCID", false);
    lblFID = MakeLabel(p, "lblFID");
    EditFID = MakeEdit(p, "EditFID", false);
    lblFT = MakeLabel(p, "lblFT");
    cbxFT = MakeList(p, "cbxFT");
    lblNW = MakeLabel(p, "lblNW");
    EditNW = MakeEdit(p, "EditNW", false);
    lblOL = MakeLabel(p, "lblOL");
    EditOL = MakeEdit(p, "EditOL", false);
    lblTL = MakeLabel(p, "lblTL");
    EditTL = MakeEdit(p, "EditTL", false);
    lblCCD = MakeLabel(p, "lblCCD");
    EditCCD = MakeEdit(p, "EditCCD", false);
    lblCDF = MakeLabel(p, "lblCDF");
    cbxCDF = MakeList(p, "cbxCDF");
    lblTT = MakeLabel(p, "lblTT");
    cbxTT = MakeList(p, "cbxTT");
    cbxTT->setEnabled(false);
    lblUO = MakeLabel(p, "lblUO");
    EditUO = MakeEdit(p, "EditUO", false);
    lblOP = MakeLabel(p, "lblOP");
    EditOP = MakeEdit(p, "EditOP", false);
    lblCMT = MakeLabel(p, "lblCMT");
    EditCMT = MakeEdit(p, "EditCMT", false);
    int row = 0;
    // The first pair names its type so that the braces can be deduced as one list of widget pairs;
    // line edits and combo boxes then share the loop. The order here is the order of rows on the
    // page.
    for (auto [l, f] : {std::pair<QWidget*, QWidget*>{lblDTS, EditDTS}, {lblCID, EditCID}, {lblFID, EditFID},
                        {lblFT, cbxFT}, {lblNW, EditNW}, {lblOL, EditOL}, {lblTL, EditTL}, {lblCCD, EditCCD},
                        {lblCDF, cbxCDF}, {lblTT, cbxTT}, {lblUO, EditUO}, {lblOP, EditOP}, {lblCMT, EditCMT}})
        AddRow(g, row++, l, f);
    // The empty row below the last field takes the spare height, which keeps the fields together
    // at the top.
    g->setRowStretch(row, 1);
    lblNW->hide();
    EditNW->hide();
    lblUO->hide();
    EditUO->hide();
    // These boxes change colour with the read-only state. The tags have to be set before the loop
    // at the end of this method, which greys every line edit without one.
    for (QWidget* w : {static_cast<QWidget*>(EditCID), static_cast<QWidget*>(EditFID), static_cast<QWidget*>(cbxFT),
                       static_cast<QWidget*>(EditNW), static_cast<QWidget*>(EditOL), static_cast<QWidget*>(EditTL),
                       static_cast<QWidget*>(EditCCD), static_cast<QWidget*>(cbxCDF), static_cast<QWidget*>(cbxTT),
                       static_cast<QWidget*>(EditUO), static_cast<QWidget*>(EditOP), static_cast<QWidget*>(EditCMT)})
        SetTag(w, kEditableTag);
    pgcRefInfo->addTab(tbsGenParams, QString());

    // Supplier.
    tbsSupParams = new QWidget;
    tbsSupParams->setObjectName("tbsSupParams");
    supGrid = new QGridLayout(tbsSupParams);
    p = tbsSupParams;
    lblSN = MakeLabel(p, "lblSN");
    EditSN = MakeEdit(p, "EditSN", true);
    lblMFID = MakeLabel(p, "lblMFID");
    EditMFID = MakeEdit(p, "EditMFID", true);
    lblOTDR = MakeLabel(p, "lblOTDR");
    EditOTDR = MakeEdit(p, "EditOTDR", true);
    lblOMID = MakeLabel(p, "lblOMID");
    EditOMID = MakeEdit(p, "EditOMID", true);
    lblOMSN = MakeLabel(p, "lblOMSN");
    EditOMSN = MakeEdit(p, "EditOMSN", true);
    lblSR = MakeLabel(p, "lblSR");
    EditSR = MakeEdit(p, "EditSR", true);
    lblOT = MakeLabel(p, "lblOT");
    EditOT = MakeEdit(p, "EditOT", true);
    row = 0;
    for (auto [l, f] : {std::pair<QWidget*, QWidget*>{lblSN, EditSN}, {lblMFID, EditMFID}, {lblOTDR, EditOTDR},
                        {lblOMID, EditOMID}})
        AddRow(supGrid, row++, l, f);
    // The last three supplier rows depend on the trace, so they are laid in by a method that
    // FillFields calls again. This first call gives them a starting place.
    PlaceSupplierRows(true);
    supGrid->setRowStretch(7, 1);
    pgcRefInfo->addTab(tbsSupParams, QString());

    // Measurement.
    tbsMeasParams = new QWidget;
    tbsMeasParams->setObjectName("tbsMeasParams");
    auto* m = new QGridLayout(tbsMeasParams);
    p = tbsMeasParams;
    lblAW = MakeLabel(p, "lblAW");
    EditAW = MakeEdit(p, "EditAW", true);
    lblAWUnit = MakeUnit(p, "lblAWUnit");
    lblGI = MakeLabel(p, "lblGI");
    EditGI = MakeEdit(p, "EditGI", true);
    lblLmax = MakeLabel(p, "lblLmax");
    EditLmax = MakeEdit(p, "EditLmax", true);
    lblLmaxUnit = MakeUnit(p, "lblLmaxUnit");
    lblL1 = MakeLabel(p, "lblL1");
    EditL1 = MakeEdit(p, "EditL1", true);
    lblL1Unit = MakeUnit(p, "lblL1Unit");
    lblL2 = MakeLabel(p, "lblL2");
    EditL2 = MakeEdit(p, "EditL2", true);
    lblL2Unit = MakeUnit(p, "lblL2Unit");
    lblLres = MakeLabel(p, "lblLres");
    EditLres = MakeEdit(p, "EditLres", true);
    lblLresUnit = MakeUnit(p, "lblLresUnit");
    lblPulse = MakeLabel(p, "lblPulse");
    EditPulse = MakeEdit(p, "EditPulse", true);
    lblPulseUnit = MakeUnit(p, "lblPulseUnit");
    lblNAV = MakeLabel(p, "lblNAV");
    EditNAV = MakeEdit(p, "EditNAV", true);
    lblTime = MakeLabel(p, "lblTime");
    EditTime = MakeEdit(p, "EditTime", true);
    lblRefresh = MakeLabel(p, "lblRefresh");
    EditRefresh = MakeEdit(p, "EditRefresh", true);
    lblDeviceTemp = MakeLabel(p, "lblDeviceTemp");
    EditDeviceTemp = MakeEdit(p, "EditDeviceTemp", false);
    lblThermoUnit = MakeUnit(p, "lblThermoUnit");
    row = 0;
    AddRow(m, row++, lblAW, EditAW, lblAWUnit);
    AddRow(m, row++, lblGI, EditGI);
    AddRow(m, row++, lblLmax, EditLmax, lblLmaxUnit);
    AddRow(m, row++, lblL1, EditL1, lblL1Unit);
    AddRow(m, row++, lblL2, EditL2, lblL2Unit);
    AddRow(m, row++, lblLres, EditLres, lblLresUnit);
    AddRow(m, row++, lblPulse, EditPulse, lblPulseUnit);
    AddRow(m, row++, lblNAV, EditNAV);
    AddRow(m, row++, lblTime, EditTime);
    AddRow(m, row++, lblRefresh, EditRefresh);
    AddRow(m, row++, lblDeviceTemp, EditDeviceTemp, lblThermoUnit);
    lblDeviceTemp->hide();
    EditDeviceTemp->hide();
    lblThermoUnit->hide();
    panBottom = new QWidget(p);
    panBottom->setObjectName("panBottom");
    auto* checks = new QVBoxLayout(panBottom);
    checks->setContentsMargins(0, 0, 0, 0);
    cbxHiRes = new QCheckBox(panBottom);
    cbxHiRes->setObjectName("cbxHiRes");
    cbxLoPow = new QCheckBox(panBottom);
    cbxLoPow->setObjectName("cbxLoPow");
    cbxAutoPrm = new QCheckBox(panBottom);
    cbxAutoPrm->setObjectName("cbxAutoPrm");
    checks->addWidget(cbxHiRes);
    checks->addWidget(cbxLoPow);
    checks->addWidget(cbxAutoPrm);
    // Disabling the panel disables the three check boxes in it. They only display flags of the
    // trace, and ReadFields does not read them.
    panBottom->setEnabled(false);
    m->setRowStretch(row++, 1);
    m->addWidget(panBottom, row, 0, 1, 3);
    pgcRefInfo->addTab(tbsMeasParams, QString());

    // Analysis.
    tbsAnalyseParams = new QWidget;
    tbsAnalyseParams->setObjectName("tbsAnalyseParams");
    auto* a = new QGridLayout(tbsAnalyseParams);
    p = tbsAnalyseParams;
    lblBC = MakeLabel(p, "lblBC");
    EditBC = MakeEdit(p, "EditBC", true);
    lblBCU = MakeUnit(p, "lblBCU");
    AddRow(a, 0, lblBC, EditBC, lblBCU);
    auto* box = new QGroupBox(p);
    box->setObjectName("lblTH");
    lblTH = box;
    auto* t = new QGridLayout(box);
    lblLT = MakeLabel(box, "lblLT");
    EditLT = MakeEdit(box, "EditLT", true);
    lblLTU = MakeUnit(box, "lblLTU");
    lblRT = MakeLabel(box, "lblRT");
    EditRT = MakeEdit(box, "EditRT", true);
    lblRTU = MakeUnit(box, "lblRTU");
    lblET = MakeLabel(box, "lblET");
    EditET = MakeEdit(box, "EditET", true);
    lblETU = MakeUnit(box, "lblETU");
    lblCT = MakeLabel(box, "lblCT");
    EditCT = MakeEdit(box, "EditCT", false);
    lblCTU = MakeUnit(box, "lblCTU");
    AddRow(t, 0, lblLT, EditLT, lblLTU);
    AddRow(t, 1, lblRT, EditRT, lblRTU);
    AddRow(t, 2, lblET, EditET, lblETU);
    AddRow(t, 3, lblCT, EditCT, lblCTU);
    a->addWidget(box, 1, 0, 1, 3);
    a->setRowStretch(2, 1);
    pgcRefInfo->addTab(tbsAnalyseParams, QString());

    // Nine characters keep a typed whole number below the limit of a 32-bit int when ReadInt reads
    // it. The filter makes eventFilter see these boxes lose the focus.
    for (QLineEdit* e : {EditNW, EditUO, EditBC}) {
        e->setMaxLength(9);
        e->installEventFilter(this);
    }

    // Buttons.
    panButtons = new QWidget(this);
    panButtons->setObjectName("panButtons");
    panButtons->setMinimumWidth(89);
    auto* b = new QVBoxLayout(panButtons);
    btnOk = new QPushButton(panButtons);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    btnCancel = new QPushButton(panButtons);
    btnCancel->setObjectName("btnCancel");
    btnCopy = new QPushButton(panButtons);
    btnCopy->setObjectName("btnCopy");
    lblFileName = new QLabel(panButtons);
    lblFileName->setObjectName("lblFileName");
    lblFileName->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblFileName->setWordWrap(true);
    btnPaste = new QPushButton(panButtons);
    btnPaste->setObjectName("btnPaste");
    for (QWidget* w : {static_cast<QWidget*>(btnOk), static_cast<QWidget*>(btnCancel),
                       static_cast<QWidget*>(btnCopy), static_cast<QWidget*>(lblFileName),
                       static_cast<QWidget*>(btnPaste)})
        b->addWidget(w);
    b->addStretch(1);
    top->addWidget(panButtons);

    // The boxes that only show take the button face.
    for (QLineEdit* e : findChildren<QLineEdit*>())
        if (e->property("Tag").toInt() != kEditableTag)
            SetBoxColour(e, false);

    connect(btnOk, &QPushButton::clicked, this, [this] { Ok(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(btnCopy, &QPushButton::clicked, this, [this] { Copy(); });
    connect(btnPaste, &QPushButton::clicked, this, [this] { Paste(); });
}

// Lays the last three supplier rows in again. With the OMSN row shown they are OMSN 4, SR 5, OT 6;
// without it SR and OT move up to 4 and 5, so no gap is left, and the hidden pair is parked in row
// 6.
void TfrmSorInfo::PlaceSupplierRows(bool omsnShown) {
    // The widgets leave the grid before they are placed anew, otherwise a second call would add
    // them to it twice. Removing one that is not in the grid yet does nothing, so the first call
    // works too.
    for (QWidget* w : {static_cast<QWidget*>(lblOMSN), static_cast<QWidget*>(EditOMSN),
                       static_cast<QWidget*>(lblSR), static_cast<QWidget*>(EditSR), static_cast<QWidget*>(lblOT),
                       static_cast<QWidget*>(EditOT)})
        supGrid->removeWidget(w);
    int row = 4;
    if (omsnShown)
        AddRow(supGrid, row++, lblOMSN, EditOMSN);
    AddRow(supGrid, row++, lblSR, EditSR);
    AddRow(supGrid, row++, lblOT, EditOT);
    if (!omsnShown)
        AddRow(supGrid, 6, lblOMSN, EditOMSN);
    lblOMSN->setVisible(omsnShown);
    EditOMSN->setVisible(omsnShown);
}

// Fills the template of Copy and Paste from the last session. With no file the texts are empty, FT
// is 652 and CDF is "BC", so Paste has a description to give even before the first Copy.
void TfrmSorInfo::LoadState() {
    TIni ini(StateFilePath().c_str());
    ini.Load(); // missing: every key takes its default
    TSorBlockGeneralParameters& g = *FTemplate->genParams;
    g.CID = ini.ReadString(kStateSection, "CID", "");
    g.FID = ini.ReadString(kStateSection, "FID", "");
    g.FT = static_cast<int16_t>(ini.ReadInteger(kStateSection, "FT", 652));
    g.OL = ini.ReadString(kStateSection, "OL", "");
    g.TL = ini.ReadString(kStateSection, "TL", "");
    g.CCD = ini.ReadString(kStateSection, "CCD", "");
    g.CDF = ini.ReadString(kStateSection, "CDF", "BC");
    g.OP = ini.ReadString(kStateSection, "OP", "");
    g.CMT = ini.ReadString(kStateSection, "CMT", "");
    // The name of the trace the description came from is kept with it and shown beside the
    // buttons, so the user can see what Paste would bring in.
    FCopiedName = Text(ini.ReadString(kStateSection, "FileName", ""));
    lblFileName->setText(FromStoredText(FCopiedName.c_str()));
}

// Writes the same keys that LoadState reads; a field added to one has to be added to the other.
// Returns false after a failed write, which goes to the log when there is one and is not shown to
// the user.
bool TfrmSorInfo::SaveState() {
    const std::string path = StateFilePath();
    TIni ini(path.c_str());
    const TSorBlockGeneralParameters& g = *FTemplate->genParams;
    ini.WriteString(kStateSection, "CID", g.CID.text);
    ini.WriteString(kStateSection, "FID", g.FID.text);
    ini.WriteInteger(kStateSection, "FT", g.FT);
    ini.WriteString(kStateSection, "OL", g.OL.text);
    ini.WriteString(kStateSection, "TL", g.TL.text);
    ini.WriteString(kStateSection, "CCD", g.CCD.text);
    ini.WriteString(kStateSection, "CDF", g.CDF.text);
    ini.WriteString(kStateSection, "OP", g.OP.text);
    ini.WriteString(kStateSection, "CMT", g.CMT.text);
    ini.WriteString(kStateSection, "FileName", FCopiedName.c_str());
    if (ini.Save() == 0)
        return true;
    if (FLog)
        FLog->Error('M', "error writing file:", path.c_str());
    return false;
}

// Call this before the window is shown: in Qt, changing the window flags hides a visible window
// until it is shown again.
void TfrmSorInfo::SetToolWindow() {
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
}

// Shows a trace that is already open. FSorData refers to the trace's own data, so ReadFields and
// Paste change that trace directly and OK writes no file. A null trace leaves the boxes as they
// were, because FillFields returns at once.
void TfrmSorInfo::ShowTrace(TRef* trace, int readOnly) {
    FTitle = trace ? plat::FileNamePart(Text(trace->fileName)) : std::string();
    FSorData = trace ? trace->data : nullptr;
    // FSorData has been given its new value before this line. It may have pointed into the object
    // freed here, if a file was shown before.
    FOwned.reset();
    FFileName.clear();
    FFromFile = false;
    FReadOnly = readOnly;
    Prepare();
    FillFields();
}

// Loads a file into a TSorData that the dialog owns, and returns whether it could be read. After a
// failure FSorData stays null, so OK, Copy and Paste do nothing.
bool TfrmSorInfo::ShowFile(const char* path, const char* title, int readOnly) {
    FFileName = path ? path : "";
    FTitle = title ? title : "";
    FFromFile = true;
    FReadOnly = readOnly;
    FSorData = nullptr;
    FOwned = std::make_unique<TSorData>();
    // Starts as a failure and becomes 0 only when the load returns 0. An exception while reading
    // is therefore handled like an error status.
    int32_t status = 1;
    try {
        status = FOwned->LoadFromFile(FFileName.c_str());
    } catch (...) {
        status = 1;
    }
    if (status != 0) {
        FOwned.reset();
        // Needed even though there is nothing to show: Prepare loads the strings, and the message
        // below takes its text from them.
        Prepare();
        const TString text = FStrings->GetString(3101);
        UiServices().MessageBox(text.text, FFileName.c_str(), MB_OK | MB_ICONERROR | MB_TASKMODAL);
        return false;
    }
    FSorData = FOwned.get();
    Prepare();
    FillFields();
    return true;
}

// Runs before every display and reads the preferences afresh, so a language or unit changed since
// the last time takes effect. The trace's title or file name has to be set before the call,
// because Localize puts it into the window title.
void TfrmSorInfo::Prepare() {
    FChanged = 0;
    TRefPreferences prefs;
    prefs.Load();
    FUnits->SetType(prefs.DistanceUnit);
    const std::string language = Text(prefs.LanguageFile);
    // Clearing first removes the texts of the language used before. The built-in texts then go in
    // ahead of the language's own, so a text that the language lacks, or a language that fails to
    // load, still leaves something to show.
    FStrings->Clear();
    const TStringTable* tables = BuiltInStringTables();
    // The common texts first, then the dialog's own.
    FStrings->LoadFromArray(tables[0].entries, tables[0].count);
    FStrings->LoadFromArray(tables[2].entries, tables[2].count);
    if (!language.empty()) {
        // A leading "!" means a resource: the rest of the name is the resource's name. A lone "!"
        // names nothing and is logged as a failed load.
        if (language[0] == '!') {
            if (language.size() < 2 ||
                FStrings->LoadFromResource(nullptr, TString(language.c_str() + 1), TString("RESLANG")) != 0) {
                if (FLog)
                    FLog->Error('R', "Error loading resource: ", language.c_str() + 1);
            }
        } else {
            // The name comes from the preferences: only a plain name inside etc_gui/ is taken.
            bool plain = language.find("..") == std::string::npos && plat::IsPlainFileName(language);
            // Control characters also disqualify the name. The path is still put together below,
            // because the log entry names it.
            for (unsigned char c : language)
                if (c < 0x20)
                    plain = false;
            const std::string file =
                plat::JoinPath(plat::FolderPath(plat::Folder::EtcGui), plat::Cp1251ToUtf8(language) + ".lng");
            FStrings->fileName = file.c_str();
            // The name is tested first, so a refused one such as "..\x" is never opened. Either
            // way the built-in texts stay in force.
            if (!plain || FStrings->LoadFromFile() != 0) {
                if (FLog)
                    FLog->Error('R', "Error loading resource file:", file.c_str());
            }
        }
    }
    // The order is fixed: Localize reloads the unit names from the strings, and SetUnitLabels then
    // shows those names.
    Localize();
    SetUnitLabels();
}

void TfrmSorInfo::SetCaption(QWidget* control, int32_t id) {
    LocalizeControl(control, FStrings.get(), id);
}

// For texts that do not come straight from one string number, such as unit names. The font and
// character set of the current language go with them, as they concern these labels just as much.
void TfrmSorInfo::SetText(QWidget* control, const char* text) {
    const TString font = FStrings->GetFontName();
    const TString charset = FStrings->GetCharset();
    SetControlCaption(control, font.text, charset.text, text);
}

// The title given by the caller wins; when it is blank, the name part of the file's path stands
// in. Copy also keeps this name as the origin of the description.
std::string TfrmSorInfo::ShownName() const {
    const std::string title = Trimmed(FTitle);
    return !title.empty() ? title : plat::FileNamePart(FFileName);
}

// Puts the current language's texts on the controls, lists and window title. It can run again at
// any time, since it replaces texts and keeps the selected list rows.
void TfrmSorInfo::Localize() {
    FHelpFile = plat::JoinPath(plat::ProgramRoot(), Text(FStrings->GetString(5)));
    const std::pair<QWidget*, int32_t> captions[] = {
        {btnOk, 1000},        {btnCancel, 1001},   {btnCopy, 1008},     {btnPaste, 1009},    {tbsGenParams, 20100},
        {lblDTS, 20301},      {lblCID, 20101},     {lblFID, 20102},     {lblFT, 20110},      {lblNW, 20103},
        {lblOL, 20104},       {lblTL, 20105},      {lblCDF, 20107},     {lblTT, 20305},      {lblCCD, 20106},
        {lblUO, 20108},       {lblOP, 20109},      {lblCMT, 2530},      {tbsSupParams, 20200}, {lblSN, 20201},
        {lblMFID, 20202},     {lblOTDR, 20203},    {lblOMID, 20204},    {lblOMSN, 20205},    {lblSR, 20206},
        {lblOT, 20207},       {tbsMeasParams, 26001}, {lblAW, 20302},   {lblGI, 26003},      {lblLmax, 26004},
        {lblL1, 26005},       {lblL2, 26006},      {lblLres, 26007},    {lblPulse, 26008},   {lblNAV, 26101},
        {lblTime, 26102},     {lblRefresh, 26111}, {cbxHiRes, 26201},   {cbxLoPow, 26202},   {cbxAutoPrm, 26206},
        {tbsAnalyseParams, 20400}, {lblBC, 20304}, {lblTH, 29001},      {lblLT, 29002},      {lblRT, 29003},
        {lblET, 29004},       {lblCT, 29005},      {lblAWUnit, 2012},
    };
    for (const auto& [control, id] : captions)
        SetCaption(control, id);
    const TString font = FStrings->GetFontName();
    // Rebuilds a list in the current language. The selected row is remembered by number, because
    // the texts may all be different afterwards.
    const auto refill = [&](QComboBox* list, std::initializer_list<int32_t> ids) {
        const int selected = list->currentIndex();
        if (font.text && *font.text) {
            QFont f = list->font();
            f.setFamily(FromCp1251(font.text));
            list->setFont(f);
        }
        list->clear();
        for (int32_t id : ids)
            list->addItem(FromCp1251(FStrings->GetString(id).text));
        // Qt selects the first entry when a list that was empty gets one. Setting the old row puts
        // back "nothing selected" (-1) as well, which would otherwise turn into row 0.
        list->setCurrentIndex(selected < list->count() ? selected : -1);
    };
    refill(cbxFT, {20111, 20112, 20113, 20114});
    refill(cbxCDF, {2601, 2602, 2603});
    refill(cbxTT, {2611, 2612, 2613, 2614});
    // The language's text is code page 1251; the name is decoded as what it is (a file name is UTF-8).
    const std::string caption = Text(FStrings->GetString(20000));
    SetText(this, caption.c_str());
    // The name takes the place of "%s" by cutting the caption in two, not by formatting, because
    // the two parts are in different encodings. A caption without "%s" stays as SetText put it.
    const size_t at = caption.find("%s");
    if (at != std::string::npos)
        setWindowTitle(FromCp1251(caption.substr(0, at)) + FromStoredText(ShownName().c_str()) +
                       FromCp1251(caption.substr(at + 2)));
    FUnits->ReloadNamesFrom(FStrings.get());
}

// Relies on the unit type set in Prepare and on the names reloaded in Localize; called before
// either, it would show the previous unit or language.
void TfrmSorInfo::SetUnitLabels() {
    SetText(lblAWUnit, FStrings->GetString(2012).text);
    for (QLabel* l : {lblLmaxUnit, lblL1Unit, lblL2Unit})
        SetText(l, FUnits->GetUnitName());
    SetText(lblLresUnit, FUnits->GetFineUnitName());
    SetText(lblPulseUnit, FUnits->GetTimeUnitName());
    for (QLabel* l : {lblBCU, lblLTU, lblRTU, lblETU})
        SetText(l, FUnits->GetLevelUnitName());
    // This threshold is a level per length, and its length is always the kilometre, whatever
    // distance unit the user has chosen.
    SetText(lblCTU, (std::string(FUnits->GetLevelUnitName()) + "/" + FUnits->GetUnitNameAt(TLenUnit::kKm)).c_str());
}

// Copies the trace into the boxes and sets what may be edited. Paste calls it again after changing
// the trace, so nothing here may depend on what the boxes held before.
void TfrmSorInfo::FillFields() {
    if (!FSorData)
        return;
    TSorData& t = *FSorData;
    // Only 0 allows editing. Any other value also hides the Copy and Paste buttons and switches OK
    // off.
    const bool editable = FReadOnly == 0;
    btnOk->setEnabled(editable);
    btnCopy->setVisible(editable);
    btnPaste->setVisible(editable);
    lblFileName->setVisible(editable);
    for (QComboBox* c : {cbxFT, cbxCDF, cbxTT})
        c->setEnabled(editable);
    for (QLineEdit* e : findChildren<QLineEdit*>())
        e->setReadOnly(!editable);
    for (QWidget* w : findChildren<QWidget*>())
        if (w->property("Tag").toInt() == kEditableTag)
            SetBoxColour(w, editable);

    const TSorBlockGeneralParameters& g = *t.genParams;
    const TSorBlockFixedParameters& f = *t.fxdParams;
    const TSorBlockSupplierParameters& s = *t.supParams;
    EditDTS->setText(FromCp1251(f.GetDateTimeText().text));
    EditCID->setText(FromStoredText(g.CID.text));
    EditFID->setText(FromStoredText(g.FID.text));
    // 651 to 653 by their place, 655 (and 654, which the list does not offer) as the fourth; any
    // other code selects nothing, and OK then keeps it.
    int ft = -1;
    if (g.FT >= 651 && g.FT <= 653)
        ft = g.FT - 651;
    else if (g.FT == 654 || g.FT == 655)
        ft = 3;
    cbxFT->setCurrentIndex(ft);
    EditNW->setText(QString::fromStdString(Format("%hd", g.NW)));
    EditOL->setText(FromStoredText(g.OL.text));
    EditTL->setText(FromStoredText(g.TL.text));
    EditCCD->setText(FromStoredText(g.CCD.text));
    // Case does not matter for finding the row: "rc" selects row 1. An unknown code shows the
    // first row, while the trace keeps its own code unless the user picks another row.
    const int cdf = IndexOf(kCdfCodes, 3, Upper(Text(g.CDF)));
    cbxCDF->setCurrentIndex(cdf < 0 ? 0 : cdf);
    const int tt = IndexOf(kTtCodes, 4, Upper(Text(f.TT)));
    cbxTT->setCurrentIndex(tt < 0 ? 0 : tt);
    // ReadFields compares with these rows to tell a choice by the user from a row that was merely
    // shown. They are read back from the lists after the selection has been made.
    FShownFT = cbxFT->currentIndex();
    FShownCDF = cbxCDF->currentIndex();
    FShownTT = cbxTT->currentIndex();
    EditUO->setText(QString::number(g.UO));
    EditOP->setText(FromStoredText(g.OP.text));
    EditCMT->setText(FromStoredText(g.CMT.text));

    EditSN->setText(FromStoredText(s.SN.text));
    EditMFID->setText(FromStoredText(s.MFID.text));
    // A mainframe serial number that is not a number of at least 1 is left out of the display; the
    // trace keeps what it has.
    const std::string otdr = ReadInt(Text(s.OTDR)) >= 1 ? Text(s.OTDR) : std::string();
    EditOMID->setText(FromStoredText(s.OMID.text));
    // Without a usable OTDR number the OMSN text takes over the EditOTDR box and its own row is
    // hidden, so the same number does not appear twice.
    const bool omsnShown = !Trimmed(otdr).empty();
    EditOTDR->setText(FromStoredText((omsnShown ? otdr : Text(s.OMSN)).c_str()));
    PlaceSupplierRows(omsnShown);
    EditOMSN->setText(FromStoredText(s.OMSN.text));
    EditSR->setText(FromStoredText(s.SR.text));
    EditOT->setText(FromStoredText(s.OT.text));
    // The comparison includes the trailing space. This has to come after the loops above, which
    // treat every line edit alike and would otherwise undo the exception made for this box.
    FOmsnWritable = editable && ToCp1251(EditMFID->text()) == "QD-2-1 ";
    EditOMSN->setReadOnly(!FOmsnWritable);
    SetBoxColour(EditOMSN, FOmsnWritable);

    EditAW->setText(QString::fromStdString(Format("%.1lf", GetActualWavelength(t))));
    // The stored number is the index times 100000: 146800 shows as "1.46800".
    EditGI->setText(QString::fromStdString(Format("%.5lf", f.GI * 1e-5)));
    char buffer[64];
    FUnits->FormatRounded(buffer, FUnits->FromKmCurrent(t.LocationKm(f.AR)));
    EditLmax->setText(QString::fromLatin1(buffer));
    FUnits->FormatCurrent(buffer, t.LocationKm(t.GetStartTime()), false);
    EditL1->setText(QString::fromLatin1(buffer));
    FUnits->FormatCurrent(buffer, t.LocationKm(t.GetEndTime()), false);
    EditL2->setText(QString::fromLatin1(buffer));
    EditLres->setText(QString::fromStdString(Format("%.2lg", FUnits->KmToFineUnit(GetResolution(t)))));
    EditPulse->setText(QString::fromStdString(Format("%i", static_cast<int>(f.GetPulseWidthAt(f.AO)))));

    // A trace need not have this block; without it no flag is set, and the number of averages is
    // shown.
    const uint16_t flags = t.ozmParams ? t.ozmParams->GetFlags() : 0;
    // Counted in tenths of a second, as the two formats below show: 1835 reads "183.5" as a
    // refresh time and "03:03" as minutes and seconds.
    const int32_t time = GetAveragingTime(t);
    const bool fast = flags & 0x0001;
    // The fast flag goes first: with both bits set the refresh time is shown. Exactly one of the
    // three rows is therefore visible, and only its box is filled.
    const bool byTime = !fast && (flags & 0x8000);
    if (fast)
        EditRefresh->setText(QString::fromStdString(Format("%02.1f", time * 0.1)));
    else if (byTime)
        EditTime->setText(QString::fromStdString(Format("%02d:%02d", time / 600, (time / 10) % 60)));
    else
        EditNAV->setText(QString::fromStdString(Format("%ld", static_cast<long>(GetAveragingCount(t)))));
    EditRefresh->setVisible(fast);
    lblRefresh->setVisible(fast);
    EditTime->setVisible(byTime);
    lblTime->setVisible(byTime);
    EditNAV->setVisible(!fast && !byTime);
    lblNAV->setVisible(!fast && !byTime);
    EditDeviceTemp->hide();
    lblDeviceTemp->hide();

    cbxHiRes->setChecked(flags & 0x0004);
    cbxLoPow->setChecked(flags & 0x0008);
    cbxAutoPrm->setChecked(flags & 0x0800);
    // The coefficient the reflectances are measured with, as the backscatter dialog shows it: a file that
    // stores none (0) reads the typical figure of its fibre and wavelength, never "-0.0".
    EditBC->setText(QString::fromStdString(Format("%.1lf", GetBackscatterCoefficient(t))));
    // The thresholds are stored in thousandths: 200 is 0.2. RT is stored without its sign, so
    // 65000 is shown as -65.
    FUnits->FormatLevel(buffer, f.LT * 0.001, false);
    EditLT->setText(QString::fromLatin1(buffer));
    FUnits->FormatLevel(buffer, f.RT != 0 ? -(f.RT * 0.001) : 0.0, false); // no "-0.000" for none stored
    EditRT->setText(QString::fromLatin1(buffer));
    FUnits->FormatLevel(buffer, f.ET * 0.001, false);
    EditET->setText(QString::fromLatin1(buffer));
    FUnits->FormatLevel(buffer, (t.ozmParams ? t.ozmParams->CT : 0) * 0.001, false);
    EditCT->setText(QString::fromLatin1(buffer));
}

// Writes the editable boxes into the trace in memory; saving is left to Ok. For a read-only trace
// it does nothing, which lets Copy call it without a test of its own.
void TfrmSorInfo::ReadFields() {
    if (FReadOnly != 0 || !FSorData)
        return;
    TSorBlockGeneralParameters& g = *FSorData->genParams;
    g.CID = StoredText(EditCID, g.CID);
    g.FID = StoredText(EditFID, g.FID);
    // A list left on the item it opened on, or on none, keeps the stored code as it is ("rc", "CC", 654,
    // a blank type).
    const int ft = cbxFT->currentIndex();
    // The reverse of the mapping in FillFields: row 2 gives 653, but row 3 gives 655, because 654
    // has no row in the list.
    if (ft >= 0 && ft != FShownFT)
        g.FT = static_cast<int16_t>(ft == 3 ? 655 : 651 + ft);
    g.OL = StoredText(EditOL, g.OL);
    g.TL = StoredText(EditTL, g.TL);
    g.CCD = StoredText(EditCCD, g.CCD);
    const int cdf = cbxCDF->currentIndex();
    if (cdf >= 0 && cdf < 3 && cdf != FShownCDF)
        g.CDF = kCdfCodes[cdf];
    g.UO = ReadInt(ToCp1251(EditUO->text()));
    g.OP = StoredText(EditOP, g.OP);
    g.CMT = StoredText(EditCMT, g.CMT);
    // OMSN is taken only when its box was open for editing; otherwise the trace keeps the stored
    // text.
    if (FOmsnWritable)
        FSorData->supParams->OMSN = StoredText(EditOMSN, FSorData->supParams->OMSN);
    const int tt = cbxTT->currentIndex();
    if (tt >= 0 && tt < 4 && tt != FShownTT)
        FSorData->fxdParams->TT = kTtCodes[tt];
    // Set without comparing the values, so confirming untouched boxes counts as a change too.
    FChanged = 1;
}

// Takes the boxes into the trace and closes. A trace handed over by ShowTrace has its edits in its
// own data by then; one loaded by ShowFile is also written back to its file.
void TfrmSorInfo::Ok() {
    if (!FSorData || FReadOnly != 0)
        return;
    ReadFields();
    if (FFromFile) {
        int32_t status = 1;
        int reason = 0;
        try {
            // Written beside the file and renamed over it: a failed write leaves the file as it was.
            errno = 0;
            status = FSorData->SaveToFile(FFileName.c_str());
            // Read straight after the save, before another library call can change errno. If the
            // save throws, reason stays 0 and the message carries no system text.
            reason = errno;
        } catch (...) {
            status = 1;
        }
        FChanged = 1;
        if (status != 0) {
            // The system's reason, where there is one: the user has to know what to change.
            std::string text = FStrings->GetString(3102).text;
            if (reason != 0)
                text += std::string("\n") + std::strerror(reason);
            UiServices().MessageBox(text.c_str(), FFileName.c_str(), MB_OK | MB_ICONERROR | MB_TASKMODAL);
            // The cancel result tells the caller that the file was not written. The edits exist
            // only in the dialog's own copy of the trace.
            done(mrCancel);
            return;
        }
    }
    done(mrOk);
}

// Takes in the boxes first, so that the template holds what is on the screen and not what the
// trace held when it was opened.
void TfrmSorInfo::Copy() {
    if (!FSorData)
        return;
    ReadFields();
    CopyDescriptionOf(*FTemplate, *FSorData);
    FCopiedName = ShownName();
    lblFileName->setText(FromStoredText(FCopiedName.c_str()));
}

// Puts the template's description into the trace itself; a trace from a file reaches the disk only
// with OK.
void TfrmSorInfo::Paste() {
    if (!FSorData)
        return;
    CopyDescriptionOf(*FSorData, *FTemplate);
    // The boxes have to follow the trace at once: otherwise the next ReadFields would write their
    // old texts back over the pasted ones. This also renews the rows that the lists are compared
    // with.
    FillFields();
    FChanged = 1;
}

// Replaces the text by the number that ReadInt finds at its start: "12abc" becomes "12", and a
// text without a number becomes "0". The user thus sees the value as it will be read.
void TfrmSorInfo::IntValueEditExit(QLineEdit* edit) {
    edit->setText(QString::fromStdString(Format("%i", ReadInt(ToCp1251(edit->text())))));
}

// Leaving one of the three number boxes tidies its text. The event is passed on afterwards,
// because the box needs the focus change for its own work.
bool TfrmSorInfo::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut)
        for (QLineEdit* e : {EditNW, EditUO, EditBC})
            if (watched == e)
                IntValueEditExit(e);
    return QDialog::eventFilter(watched, event);
}
