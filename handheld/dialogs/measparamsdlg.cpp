/*
 * Lays out and runs the dialog that edits up to three wavelength columns of measurement parameters
 * by touch, arrow keys and a keypad. Widgets and model are kept apart: a handler collects a column
 * from the widgets, lets the model exchange it with the engine, and shows the column again.
 * Control ids in one grid table tie a control to its row and slot, and both the arrow movement and
 * the handlers look them up there. Focus is tracked by the dialog itself, because it decides which
 * field the keypad edits. Closing with OK or Start goes through one apply step that can refuse and
 * keep the dialog open.
 */
#include "handheld/dialogs/measparamsdlg.h"

#include "common/units/distunit.h"
#include "handheld/controls/colorctl.h"
#include "handheld/controls/keyboard.h"
#include "handheld/controls/keypad.h"
#include "handheld/controls/ownerdraw.h"
#include "handheld/dialogs/analysisdlg.h"
#include "handheld/dialogs/dlgparts.h"
#include "handheld/doc/doc.h"
#include "handheld/doc/docdialogs.h"
#include "handheld/filedlg/tracefiles.h"
#include "handheld/filemgr/folderdlg.h"
#include "handheld/kit/look.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/kit/screen.h"
#include "handheld/kit/strings.h"
#include "handheld/meas/measmodule.h"
#include "handheld/util/globals.h"
#include "handheld/view/tracelist.h"
#include "platform/ui/services.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyle>

#include <algorithm>
#include <cerrno>

namespace hh {

// The rows stand in the order the arrow keys walk them, and the column is the slot. The Row
// constants index this table, so a row added or moved here needs the same change there.
const std::array<std::array<int, 3>, kMeasGridRows> kMeasGrid = {{
    {1264, 1265, 1266}, // wavelength check
    {1100, 1130, 1131}, // load parameters
    {1088, 1090, 1092}, // backscatter coefficient
    {1046, 1047, 1049}, // refractive index
    {1067, 1068, 1084}, // distance range
    {1078, 1081, 1085}, // section start
    {1079, 1082, 1086}, // section end
    {1070, 1077, 1087}, // pulse width
    {1071, 1080, 1093}, // resolution
    {1069, 1076, 1094}, // averaging count
    {1075, 1083, 1103}, // measurement time
    {1134, 1135, 1136}, // high resolution
    {1099, 1132, 1133}, // apply to the other slots
    {1095, 1107, 1108}, // autosave
    {1001, 1003, 1007}, // first file name
    {1216, 1219, 1220}, // browse
}};

namespace {

// These values are positions in kMeasGrid and in kRowY, counted from 0 without gaps.
enum Row : int {
    kRowCheck = 0, kRowLoad, kRowBackscatter, kRowIndex, kRowRange, kRowStart, kRowEnd, kRowPulse, kRowResolution,
    kRowAveraging, kRowTime, kRowHighRes, kRowApply, kRowAutosave, kRowName, kRowBrowse,
};

// A radio button is reported at the place of the list beside it, so an arrow key leaves the radio
// as it would leave the list.
bool FindInGrid(int id, int& row, int& col) {
    for (int r = 0; r < kMeasGridRows; ++r)
        for (int c = 0; c < 3; ++c)
            if (kMeasGrid[static_cast<size_t>(r)][static_cast<size_t>(c)] == id) {
                row = r, col = c;
                return true;
            }
    for (int c = 0; c < 3; ++c) {
        if (kAveragingRadios[static_cast<size_t>(c)] == id) return row = kRowAveraging, col = c, true;
        if (kTimeRadios[static_cast<size_t>(c)] == id) return row = kRowTime, col = c, true;
    }
    return false;
}

int Grid(int row, int col) { return kMeasGrid[static_cast<size_t>(row)][static_cast<size_t>(col)]; }

} // namespace

// Finds where an arrow key leads. It steps from the current cell in the key's direction until an
// enabled control is met, and a target of 0 means no move. From the mode list Down returns to the
// remembered wavelength check, and the other keys do nothing.
TMeasMove MeasParamsNeighbour(int from, int vk, const std::function<bool(int)>& enabled, int& remembered) {
    if (from == kMeasModeList) return {vk == VK_DOWN ? remembered : 0, 0};
    int row = 0, col = 0;
    if (!FindInGrid(from, row, col)) return {};
    if (vk == VK_UP && row == kRowCheck) {
        // Remembers the column, so that Down from the mode list comes back to the same check.
        remembered = from;
        return {kMeasModeList, 0};
    }
    const int dr = vk == VK_UP ? -1 : vk == VK_DOWN ? 1 : 0;
    const int dc = vk == VK_LEFT ? -1 : vk == VK_RIGHT ? 1 : 0;
    if (dr == 0 && dc == 0) return {};
    for (;;) {
        row += dr, col += dc;
        // Running off the grid cancels the whole move: there is no wrap from the last column to
        // the first or from bottom to top.
        if (row < 0 || row >= kMeasGridRows || col < 0 || col >= 3) return {};
        const int target = Grid(row, col);
        if (enabled(target)) return {target, 0};
        if (row == kRowAveraging || row == kRowTime) {
            const bool averaging = row == kRowAveraging;
            // One of the two lists is normally off, as averaging count and measurement time
            // exclude each other. Both being off means the column offers neither, and the walk
            // jumps over the pair.
            const bool otherOff = !enabled(Grid(averaging ? kRowTime : kRowAveraging, col));
            if (averaging && otherOff) {
                if (vk == VK_LEFT) return {};
                if (vk == VK_RIGHT || vk == VK_DOWN) {
                    // Jumps over the time row to high resolution in the column already stepped to.
                    // If that is off too, the loop goes on from there in the same direction.
                    row = kRowHighRes;
                    if (enabled(Grid(row, col))) return {Grid(row, col), 0};
                    continue;
                }
            } else if (!averaging && otherOff && vk == VK_UP) {
                // The way back up: from the time row straight to the refractive index, past the
                // lists between them.
                row = kRowIndex;
                if (enabled(Grid(row, col))) return {Grid(row, col), 0};
                continue;
            }
            // The list's radio takes the focus; a radio that is off too (a slot not in use) is passed.
            const int radio = (averaging ? kAveragingRadios : kTimeRadios)[static_cast<size_t>(col)];
            // The second value names the disabled list that was aimed at. Down from an enabled
            // resolution onto a disabled averaging list, with the time list enabled, gives the
            // averaging radio and that list's id, and the caller then marks the radio.
            if (enabled(radio)) return {radio, target};
        }
    }
}

} // namespace hh

namespace {

using hh::Ctl;
using hh::kMeasGrid;

// In this table and those below, the position is the slot number, so entries at the same position
// belong to one column.
constexpr std::array<int, 3> kChecks = {1264, 1265, 1266};
constexpr std::array<int, 3> kCheckBacks = {1303, 1304, 1309};
constexpr std::array<int, 3> kHighRes = {1134, 1135, 1136};
constexpr std::array<int, 3> kHighResBacks = {1305, 1306, 1310};
constexpr std::array<int, 3> kAutosave = {1095, 1107, 1108};
constexpr std::array<int, 3> kAutosaveBacks = {1307, 1308, 1311};
constexpr std::array<int, 3> kFolders = {1002, 1004, 1008};
constexpr std::array<int, 3> kBackscatterSpins = {1089, 1091, 1109};
constexpr std::array<int, 3> kIndexSpins = {1043, 1048, 1050};
constexpr std::array<int, 3> kFrames = {1104, 1112, 1129};
// One line per slot, with the labels in the order range, start, end, pulse, resolution, averaging,
// time; Build pairs them with autoRows by position.
constexpr std::array<std::array<int, 7>, 3> kAutoLabels = {{
    {1098, 1116, 1117, 1102, 1105, 1101, 1111}, {1113, 1119, 1120, 1115, 1118, 1114, 1121},
    {1124, 1125, 1126, 1127, 1128, 1122, 1123}}};
// The section lists in the order of m_abEditFocus.
constexpr std::array<int, 6> kSectionLists = {1078, 1081, 1079, 1082, 1085, 1086};

constexpr TColor kBlue = RGB(0, 0, 255);
constexpr TColor kWhite = RGB(255, 255, 255);

// The font made smaller, down to 10 pixels, until every line of `text` fits `width`: the installed
// font that stands in for Tahoma is wider than it.
QFont Fitted(QFont font, const QString& text, int width) {
    auto widest = [&](const QFont& f) {
        const QFontMetrics fm(f);
        int w = 0;
        for (const QString& line : text.split(QLatin1Char('\n'))) w = std::max(w, fm.horizontalAdvance(line));
        return w;
    };
    while (font.pixelSize() > 10 && widest(font) > width) font.setPixelSize(font.pixelSize() - 1);
    return font;
}

int G(int row, int slot) { return kMeasGrid[static_cast<size_t>(row)][static_cast<size_t>(slot)]; }
size_t U(int i) { return static_cast<size_t>(i); }

bool Contains(const auto& ids, int id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }
bool IsCheck(int id) { return Contains(kChecks, id) || Contains(kHighRes, id) || Contains(kAutosave, id); }
bool IsSectionList(int id) { return Contains(kSectionLists, id); }
bool IsSlotList(int id) {
    for (int r : {hh::kRowRange, hh::kRowStart, hh::kRowEnd, hh::kRowPulse, hh::kRowResolution, hh::kRowAveraging, hh::kRowTime})
        for (int s = 0; s < 3; ++s)
            if (G(r, s) == id) return true;
    return false;
}

// Template geometry (dialog units): the label column, three slot columns and the column of buttons.
constexpr int kLabelX = 2, kLabelW = 124;
// The columns start at 128, 190 and 252; the last one ends at 312, just short of the buttons at
// 314.
constexpr int kSlotX = 128, kSlotPitch = 62, kSlotW = 60;
constexpr int kRightX = 314, kRightW = 54;
int SlotX(int s) { return kSlotX + kSlotPitch * s; }
// Row tops and heights.
constexpr std::array<int, 16> kRowY = {16, 31, 50, 64, 78, 92, 106, 120, 134, 148, 162, 176, 190, 209, 223, 258};
constexpr int kFolderY = 237; // the folder label, two lines, between the file name and browse
constexpr int kRowH = 13;
constexpr int kModeY = 2;

} // namespace

// Static, so the column last left upwards is still known when the dialog is opened again.
int CMeasParamsDlg::s_nRememberedCheck = 1264;

// The model takes the global engine, unit and session as they are now, but reads nothing until
// OnInitDialog calls its Init.
CMeasParamsDlg::CMeasParamsDlg(QWidget* parent)
    : CCenteredDialog(175, parent), m_fontLarge(hh::TahomaFont(20, 700)), m_fontSmall(hh::TahomaFont(16, 700)),
      m_model(g_pMeasModule, g_pDistanceUnit, g_pMeasSession) {
    SetTemplate(370, 275, hh::Frame::None);
    Build();
}

CMeasParamsDlg::~CMeasParamsDlg() = default;

// Creates every control in template units and connects the handlers; no values are filled in here.
// The order of creation matters for overlapping controls, since a later sibling lies above an
// earlier one.
void CMeasParamsDlg::Build() {
    const int rows[] = {hh::kRowCheck, hh::kRowBackscatter, hh::kRowIndex, hh::kRowRange, hh::kRowStart, hh::kRowEnd,
                        hh::kRowPulse, hh::kRowResolution, hh::kRowAveraging, hh::kRowTime, hh::kRowHighRes,
                        hh::kRowAutosave, hh::kRowName};
    const int labels[] = {1263, 1297, 1045, 1014, 1005, 1006, 1016, 1017, 1015, 1296, 1294, 1295, 1096};
    AddItem({1271, Ctl::Static, nullptr, kLabelX, kModeY + 2, kLabelW, 12});
    for (size_t i = 0; i < std::size(rows); ++i)
        AddItem({labels[i], Ctl::Static, nullptr, kLabelX, kRowY[U(rows[i])] + 1, kLabelW, kRowH});
    AddItem({1097, Ctl::Static, nullptr, kLabelX, kFolderY + 3, kLabelW, kRowH});

    for (int s = 0; s < 3; ++s) {
        const int x = SlotX(s);
        const auto k = U(s);
        auto* frame = AddItem({kFrames[k], Ctl::GroupBox, nullptr, x - 1, kRowY[0] - 3, kSlotW + 2, 275 - kRowY[0] + 2});
        // The frame spans the whole column and would otherwise share the stacking order of the
        // controls inside it.
        frame->lower();
        // Backgrounds behind the three checks of the column.
        auto back = [&](int id, int row) {
            auto* b = static_cast<CColorStatic*>(AddItem(new CColorStatic(), {id, Ctl::Static, nullptr, x, kRowY[U(row)], kSlotW, kRowH + 1}));
            b->SetBkColor(hh::ButtonFaceColor());
        };
        // Created before the checks so that they lie on top; the checks are narrower, and the
        // colour behind them shows as a border at the sides.
        back(kCheckBacks[k], hh::kRowCheck);
        back(kHighResBacks[k], hh::kRowHighRes);
        back(kAutosaveBacks[k], hh::kRowAutosave);
        auto check = [&](int id, int row, int inset) {
            auto* c = static_cast<CColorButton*>(AddItem(new CColorButton(), {id, Ctl::Button, nullptr, x + inset, kRowY[U(row)] + 1, kSlotW - 2 * inset, kRowH - 1}));
            c->SetBkColor(hh::ButtonFaceColor());
            // `clicked` comes from a press but not from setChecked, so filling the dialog does not
            // run the handler, and OnTabKey has to call it itself.
            connect(c, &QAbstractButton::clicked, this, [this, id] { OnCheckClicked(id); });
        };
        check(kChecks[k], hh::kRowCheck, 2);
        check(kHighRes[k], hh::kRowHighRes, 10);
        check(kAutosave[k], hh::kRowAutosave, 10);

        auto key = [&](int id, int row, int h) {
            AddItem(new CKeyButton(), {id, Ctl::Button, nullptr, x, kRowY[U(row)], kSlotW, h});
        };
        key(G(hh::kRowLoad, s), hh::kRowLoad, 18);
        key(G(hh::kRowApply, s), hh::kRowApply, 18);
        key(G(hh::kRowBrowse, s), hh::kRowBrowse, 14);

        auto value = [&](int id, int spinId, int row, bool index) {
            auto* e = static_cast<CColorEdit*>(AddItem(new CColorEdit(), {id, Ctl::Edit, nullptr, x, kRowY[U(row)], kSlotW - 13, kRowH}));
            // Values come from the spins and the keypad only.
            e->setReadOnly(true);
            AddItem(hh::SpinArrows([this, s, index](int d) { OnSpin(s, index, d); }),
                    {spinId, Ctl::Static, nullptr, x + kSlotW - 12, kRowY[U(row)] - 1, 12, kRowH + 2});
        };
        value(G(hh::kRowBackscatter, s), kBackscatterSpins[k], hh::kRowBackscatter, false);
        value(G(hh::kRowIndex, s), kIndexSpins[k], hh::kRowIndex, true);

        for (int row : {hh::kRowRange, hh::kRowStart, hh::kRowEnd, hh::kRowPulse, hh::kRowResolution, hh::kRowAveraging, hh::kRowTime}) {
            const bool radio = row == hh::kRowAveraging || row == hh::kRowTime;
            // In the averaging and time rows the list gives up 12 units on the left to its radio
            // button.
            const int lx = radio ? x + 12 : x, lw = radio ? kSlotW - 12 : kSlotW;
            const int id = G(row, s);
            auto* list = static_cast<CColorComboBox*>(AddItem(new CColorComboBox(), {id, Ctl::ComboBox, nullptr, lx, kRowY[U(row)], lw, 70}));
            // Only section lengths may be free values; the other lists are sent to the engine as
            // an index and need a listed item.
            list->setEditable(IsSectionList(id));
            // Typed text must not become an item, or the indexes would no longer match the
            // engine's list.
            list->setInsertPolicy(QComboBox::NoInsert);
            connect(list, &QComboBox::activated, this, [this, id](int) { DispatchSelChange(id); });
            if (radio) {
                const int radioId = (row == hh::kRowAveraging ? hh::kAveragingRadios : hh::kTimeRadios)[k];
                auto* r = static_cast<QRadioButton*>(AddItem(new QRadioButton(), {radioId, Ctl::Button, nullptr, x, kRowY[U(row)] + 1, 11, kRowH - 1}));
                // Radios under one parent would otherwise exclude each other across all three
                // columns. The pair of a slot is kept opposite by ShowSlot, which sets both from
                // timeMode.
                r->setAutoExclusive(false);
                connect(r, &QAbstractButton::clicked, this, [this, radioId] { OnCommand(radioId); });
            }
        }
        auto* name = static_cast<CColorEdit*>(AddItem(new CColorEdit(), {G(hh::kRowName, s), Ctl::Edit, nullptr, x, kRowY[U(hh::kRowName)], kSlotW, kRowH}));
        name->setReadOnly(true);
        auto* folder = static_cast<CColorStatic*>(AddItem(new CColorStatic(), {kFolders[k], Ctl::StaticCentre, nullptr, x, kFolderY, kSlotW, 20}));
        folder->setAlignment(Qt::AlignCenter);
        folder->SetBkColor(hh::ButtonFaceColor());
        // The "Auto" labels over the lists: the template's, hidden by the manual mode.
        const int autoRows[] = {hh::kRowRange, hh::kRowStart, hh::kRowEnd, hh::kRowPulse, hh::kRowResolution, hh::kRowAveraging, hh::kRowTime};
        for (size_t i = 0; i < 7; ++i)
            AddItem({kAutoLabels[k][i], Ctl::StaticCentre, u"Auto", x + 14, kRowY[U(autoRows[i])] + 1, kSlotW - 28, kRowH - 2});
    }
    // Browse sits below the folder label.
    AddItem(new CColorComboBox(), {hh::kMeasModeList, Ctl::ComboBox, nullptr, SlotX(0), kModeY, kSlotW, 60});
    connect(Item<QComboBox>(hh::kMeasModeList), &QComboBox::activated, this, [this](int) { DispatchSelChange(hh::kMeasModeList); });

    auto* picture = AddItem({kPicture, Ctl::Static, nullptr, kRightX + 11, 2, 30, 26});
    (void)picture;
    AddItem(new CKeyButton(), {kAnalysis, Ctl::Button, nullptr, kRightX, 32, kRightW, 24});
    AddItem({1298, Ctl::StaticCentre, u" = SETUP", kRightX - 2, 57, kRightW + 4, 11});
    AddItem(new CKeyButton(), {kStart, Ctl::Button, nullptr, kRightX, 74, kRightW, 24});
    AddItem({1299, Ctl::StaticCentre, u" = MEASURE", kRightX - 4, 99, kRightW + 6, 11});
    auto* keyboard = AddItem(new CKeyButton(), {kKeyboard, Ctl::Button, nullptr, kRightX, 120, kRightW, 18});
    // Pressing it leaves the focus in the field it edits.
    keyboard->setFocusPolicy(Qt::NoFocus);
    keyboard->setEnabled(false);
    AddItem({1302, Ctl::StaticCentre, nullptr, kRightX - 2, 139, kRightW + 4, 22});
    AddItem(new CKeyButton(), {IDOK, Ctl::Button, nullptr, kRightX, 196, kRightW, 22});
    AddItem({1300, Ctl::StaticCentre, u" = ENTER", kRightX - 2, 219, kRightW + 4, 11});
    AddItem(new CKeyButton(), {IDCANCEL, Ctl::Button, nullptr, kRightX, 236, kRightW, 22});
    AddItem({1301, Ctl::StaticCentre, u" = ESC", kRightX - 2, 259, kRightW + 4, 11});
    QWidget* defaults = AddItem({kDefaults, Ctl::Button, u"Установить по умолчанию", 0, 0, 10, 10});
    defaults->setEnabled(false);
    defaults->hide();
}

CColorComboBox* CMeasParamsDlg::List(int id) const { return dynamic_cast<CColorComboBox*>(GetDlgItem(id)); }

// Gives the coloured static behind a check, or null when the id is none of the nine checks.
CColorStatic* CMeasParamsDlg::Background(int checkId) const {
    for (size_t k = 0; k < 3; ++k) {
        if (kChecks[k] == checkId) return dynamic_cast<CColorStatic*>(GetDlgItem(kCheckBacks[k]));
        if (kHighRes[k] == checkId) return dynamic_cast<CColorStatic*>(GetDlgItem(kHighResBacks[k]));
        if (kAutosave[k] == checkId) return dynamic_cast<CColorStatic*>(GetDlgItem(kAutosaveBacks[k]));
    }
    return nullptr;
}

// Gives the column a control belongs to, or -1 for one that belongs to none. Radios, folder labels
// and spin arrows are looked up apart, as they are not in the grid.
int CMeasParamsDlg::SlotOf(int id) const {
    for (int r = 0; r < hh::kMeasGridRows; ++r)
        for (int c = 0; c < 3; ++c)
            if (G(r, c) == id) return c;
    for (size_t k = 0; k < 3; ++k)
        if (hh::kAveragingRadios[k] == id || hh::kTimeRadios[k] == id || kFolders[k] == id || kBackscatterSpins[k] == id ||
            kIndexSpins[k] == id)
            return static_cast<int>(k);
    return -1;
}

// Prepares the look first and the values second: layout, texts and fonts, then the model, then the
// columns from it. Columns beyond the engine's wavelengths are switched off and keep no values.
bool CMeasParamsDlg::OnInitDialog() {
    CCenteredDialog::OnInitDialog();
    m_layout.Attach(this);
    m_layout.KeepControlSize(kPicture);
    m_layout.FitToScreen();
    LoadTexts("russian");
    auto* mode = Item<QComboBox>(hh::kMeasModeList);
    mode->addItem(hh::Str(34996));
    for (int s = 0; s < 3; ++s) {
        for (int row : {hh::kRowRange, hh::kRowStart, hh::kRowEnd, hh::kRowPulse, hh::kRowResolution, hh::kRowAveraging,
                        hh::kRowTime, hh::kRowBackscatter, hh::kRowIndex})
            GetDlgItem(G(row, s))->setFont(m_fontSmall);
        GetDlgItem(kHighRes[U(s)])->setFont(m_fontSmall);
        GetDlgItem(kAutosave[U(s)])->setFont(m_fontSmall);
    }
    mode->setFont(m_fontSmall);
    for (int id : {1271, 1263, 1297, 1045, 1014, 1005, 1006, 1294, 1016, 1017, 1015, 1296, 1295, 1096, 1097, 1299, 1298, 1301, 1300, 1302})
        if (QWidget* w = GetDlgItem(id)) w->setFont(m_fontSmall);
    for (int id : kChecks) GetDlgItem(id)->setFont(m_fontLarge);
    for (int id : {int(kAnalysis), int(kStart), int(kKeyboard), IDOK, IDCANCEL}) GetDlgItem(id)->setFont(m_fontSmall);
    // Measures texts against the controls' widths, so it has to follow the fitting to the screen,
    // the texts and the fonts.
    FitTexts();
    if (auto* pic = Item<QLabel>(kPicture)) pic->setPixmap(hh::Bitmap(294, pic->size()));

    // Null without a document or with an empty trace list; loading parameters from a trace then
    // does nothing.
    m_pActiveTrace = g_pDoc && g_pDoc->m_pTraceList->GetCount() > 0 ? g_pDoc->m_pTraceList->GetActiveSorData() : nullptr;
    if (g_pMeasSession) {
        const int measMode = g_pMeasSession->m_nMeasMode;
        // The list holds a single mode, so a session mode of 1 or more is shown as no choice. It
        // comes back as -1 from the list, and the model then keeps the session's mode.
        mode->setCurrentIndex(measMode >= 0 && measMode < mode->count() ? measMode : -1);
    } else {
        mode->setCurrentIndex(-1);
    }
    for (int s = 0; s < 3; ++s) {
        ShowBackscatter(s);
        ShowIndex(s);
    }
    m_model.Init();
    for (int s = 0; s < 3; ++s) {
        const hh::TMeasSlot& slot = m_model.Slot(s);
        Item<QAbstractButton>(kAutosave[U(s)])->setChecked(slot.autosave);
        if (s < m_model.SlotCount()) {
            auto* check = Item<QAbstractButton>(kChecks[U(s)]);
            check->setText(slot.wavelength);
            // The wavelength's name whole beside its box: the large face made smaller in a narrow column.
            const int room = check->width() - check->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, check) -
                             check->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, check) - 2;
            check->setFont(Fitted(m_fontLarge, slot.wavelength, room));
            check->setChecked(slot.measure);
        }
        for (int id : {G(hh::kRowName, s), kFolders[U(s)], G(hh::kRowBrowse, s)}) GetDlgItem(id)->setEnabled(slot.autosave);
    }
    // With two wavelengths this switches off the third column; without any, all three.
    for (int s = m_model.SlotCount(); s < 3; ++s) EnableSlot(s, false);
    for (int s = 0; s < 3; ++s) {
        if (s >= m_model.SlotCount()) continue;
        SetDlgItemText(G(hh::kRowName, s), hh::FoldText(m_model.Slot(s).prefix, 6, 1));
        SetDlgItemText(kFolders[U(s)], hh::FoldText(m_model.Slot(s).folder, 16, 2));
        ShowSlot(s);
        Item<QAbstractButton>(kHighRes[U(s)])->setChecked(m_model.Slot(s).highRes);
        // Has to come after ShowSlot, which sets the radios that decide between the averaging and
        // the time list.
        ApplyModeToSlot(s);
    }
    UpdateCheckCaptions();
    m_nFocusId = 0;
    mode->setFocus();
    return false;
}

void CMeasParamsDlg::FitTexts() {
    for (int id : {1271, 1263, 1297, 1045, 1014, 1005, 1006, 1294, 1016, 1017, 1015, 1296, 1295, 1096, 1097, 1299, 1298,
                   1301, 1300, 1302}) {
        auto* label = Item<QLabel>(id);
        if (!label) continue;
        label->setWordWrap(false);
        // Starts from the label's present font, which OnInitDialog set just before; calling this
        // again can shrink a label further but not enlarge it.
        label->setFont(Fitted(label->font(), label->text(), label->width() - 2));
    }
    for (int id : {int(kAnalysis), int(kStart), int(kKeyboard), IDOK, IDCANCEL}) {
        auto* key = dynamic_cast<CKeyButton*>(GetDlgItem(id));
        key->SetFontsFrom(Fitted(m_fontSmall, key->text(), key->width() - 6));
    }
    for (int s = 0; s < 3; ++s)
        for (int row : {hh::kRowLoad, hh::kRowApply, hh::kRowBrowse}) {
            auto* key = dynamic_cast<CKeyButton*>(GetDlgItem(G(row, s)));
            // Fits the width first; the loop below then shrinks the font again until all lines fit
            // the height, stopping at 10 pixels.
            QFont f = Fitted(hh::TahomaFont(13, 700), key->text(), key->width() - 6);
            // Two lines in the button's height.
            while (f.pixelSize() > 10 && QFontMetrics(f).lineSpacing() * (key->text().count(QLatin1Char('\n')) + 1) > key->height() - 2)
                f.setPixelSize(f.pixelSize() - 1);
            key->SetFontsFrom(f);
        }
}

void CMeasParamsDlg::LoadTexts(const char*) {
    const QString unit = g_pDistanceUnit ? QString::fromLatin1(g_pDistanceUnit->GetNameCurrent()) : QStringLiteral("km");
    // A missing unit counts as metric, matching "km" as the name above and the plain metres of
    // FormatResolution.
    const bool metric = !g_pDistanceUnit || g_pDistanceUnit->type == TDistanceUnit::kKm || g_pDistanceUnit->type == TDistanceUnit::kMetres;
    const struct {
        int id, text;
        QString suffix;
    } texts[] = {
        {1271, 34995, {}}, {1263, 34998, {}}, {1297, 35000, {}}, {1045, 35001, {}}, {1014, 35002, unit},
        {1005, 35003, unit}, {1006, 35004, unit}, {1016, 35005, QStringLiteral("ns")},
        {1017, 35006, metric ? QStringLiteral("m") : QStringLiteral("ft")}, {1015, 35091, {}}, {1296, 35092, {}},
        {1294, 35007, {}}, {1295, 35009, {}}, {1096, 35010, {}}, {1097, 35011, {}}, {kAnalysis, 32974, {}},
        {kKeyboard, 35013, {}}, {kStart, 35014, {}}, {1302, 35015, {}}, {IDOK, 35016, {}}, {IDCANCEL, 35017, {}},
    };
    // The suffix is joined without a space, so a separator has to be part of the string itself.
    for (const auto& t : texts) SetDlgItemText(t.id, hh::Str(t.text) + t.suffix);
    // Two words on a narrow key: one on each line.
    SetDlgItemText(kAnalysis, hh::Str(32974).replace(QLatin1Char(' '), QLatin1Char('\n')));
    for (int s = 0; s < 3; ++s) {
        SetDlgItemText(G(hh::kRowLoad, s), hh::Str(34999));
        SetDlgItemText(G(hh::kRowApply, s), hh::Str(35008));
        SetDlgItemText(G(hh::kRowBrowse, s), hh::Str(35012));
        SetDlgItemText(kHighRes[U(s)], hh::Str(35089));
        SetDlgItemText(kAutosave[U(s)], hh::Str(35089));
    }
}

// ---- showing the model

void CMeasParamsDlg::ShowList(int id, const hh::TParamList& list, bool section) {
    CColorComboBox* combo = List(id);
    if (!combo) return;
    // Clearing and filling changes index and text several times; blocked, these steps reach no
    // listener.
    const QSignalBlocker block(combo);
    combo->clear();
    combo->addItems(list.items);
    combo->setCurrentIndex(list.sel);
    // Comes after setCurrentIndex, which writes the item's own text into the edit. In the other
    // lists the text is a placeholder, seen when nothing is selected, as with a stored pulse the
    // list does not offer.
    if (section) combo->setEditText(list.edit);
    else combo->setPlaceholderText(list.edit);
}

// Copies a model slot to its widgets. Checks, file name and folder are not touched here; they are
// set where they change.
void CMeasParamsDlg::ShowSlot(int slot) {
    const hh::TMeasSlot& s = m_model.Slot(slot);
    ShowList(G(hh::kRowRange, slot), s.range, false);
    ShowList(G(hh::kRowStart, slot), s.start, true);
    ShowList(G(hh::kRowEnd, slot), s.end, true);
    ShowList(G(hh::kRowPulse, slot), s.pulse, false);
    ShowList(G(hh::kRowResolution, slot), s.resolution, false);
    ShowList(G(hh::kRowAveraging, slot), s.averaging, false);
    ShowList(G(hh::kRowTime, slot), s.time, false);
    List(G(hh::kRowAveraging, slot))->setEnabled(s.averaging.enabled);
    List(G(hh::kRowTime, slot))->setEnabled(s.time.enabled);
    Item<QRadioButton>(hh::kAveragingRadios[U(slot)])->setChecked(!s.timeMode);
    Item<QRadioButton>(hh::kTimeRadios[U(slot)])->setChecked(s.timeMode);
    ShowBackscatter(slot);
    ShowIndex(slot);
}

// The opposite of ShowSlot: brings the widgets of one column into the model before the model talks
// to the engine. Backscatter, index, file name and folder are missing because their handlers write
// them to the model directly.
void CMeasParamsDlg::Collect(int slot) {
    if (slot < 0 || slot >= m_model.SlotCount()) return;
    hh::TMeasSlot& s = m_model.Slot(slot);
    auto take = [&](int row, hh::TParamList& list, bool section) {
        CColorComboBox* combo = List(G(row, slot));
        list.sel = combo->currentIndex();
        // For the other lists the model's edit text stays, so the placeholder of an unlisted pulse
        // is not lost.
        if (section) list.edit = combo->currentText();
    };
    take(hh::kRowRange, s.range, false);
    take(hh::kRowStart, s.start, true);
    take(hh::kRowEnd, s.end, true);
    take(hh::kRowPulse, s.pulse, false);
    take(hh::kRowResolution, s.resolution, false);
    take(hh::kRowAveraging, s.averaging, false);
    take(hh::kRowTime, s.time, false);
    s.timeMode = Item<QRadioButton>(hh::kTimeRadios[U(slot)])->isChecked();
    s.measure = Item<QAbstractButton>(kChecks[U(slot)])->isChecked();
    s.highRes = Item<QAbstractButton>(kHighRes[U(slot)])->isChecked();
    s.autosave = Item<QAbstractButton>(kAutosave[U(slot)])->isChecked();
}

void CMeasParamsDlg::CollectAll() {
    for (int s = 0; s < m_model.SlotCount(); ++s) Collect(s);
}

void CMeasParamsDlg::ShowBackscatter(int slot) {
    // The model clamps the value while making the text, so showing it also corrects it. The guard
    // leaves columns without a wavelength blank.
    if (slot < m_model.SlotCount()) SetDlgItemText(G(hh::kRowBackscatter, slot), m_model.ShowBackscatter(slot));
}

void CMeasParamsDlg::ShowIndex(int slot) {
    if (slot < m_model.SlotCount()) SetDlgItemText(G(hh::kRowIndex, slot), m_model.ShowIndex(slot));
}

void CMeasParamsDlg::OnSpin(int slot, bool index, int delta) {
    if (slot >= m_model.SlotCount()) return;
    // Moves the focus first, so that the keypad button afterwards refers to the value just
    // stepped.
    FocusControl(G(index ? hh::kRowIndex : hh::kRowBackscatter, slot));
    if (index) {
        // One step changes the index by 0.00001. At 2.00000 a further step up is clamped by
        // ShowIndex and the value stays.
        m_model.Slot(slot).index += delta * hh::kIndexStep;
        ShowIndex(slot);
    } else {
        m_model.Slot(slot).backscatter += delta * hh::kBackscatterStep;
        ShowBackscatter(slot);
    }
}

// ---- enabling

void CMeasParamsDlg::EnableSlot(int slot, bool enable) {
    // Switches a whole column, including both radios and both of their lists; the distinction
    // between averaging and time has to be made again by ApplyModeToSlot or ShowSlot.
    const auto k = U(slot);
    for (int row : {hh::kRowResolution, hh::kRowPulse, hh::kRowRange, hh::kRowStart, hh::kRowEnd, hh::kRowAveraging, hh::kRowTime}) {
        CColorComboBox* list = List(G(row, slot));
        list->setEnabled(enable);
        if (!enable) list->SetBkColor(hh::ButtonFaceColor());
    }
    for (int id : {G(hh::kRowIndex, slot), G(hh::kRowBackscatter, slot), G(hh::kRowName, slot), kFolders[k], kAutosave[k],
                   kHighRes[k], kChecks[k], kFrames[k], hh::kAveragingRadios[k], hh::kTimeRadios[k], G(hh::kRowBrowse, slot),
                   kBackscatterSpins[k], kIndexSpins[k], G(hh::kRowApply, slot), G(hh::kRowLoad, slot)})
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(enable);
}

void CMeasParamsDlg::ApplyModeToSlot(int slot) {
    // Entry 0 is the manual mode. With no entry chosen the column is left as it is.
    if (Item<QComboBox>(hh::kMeasModeList)->currentIndex() != 0) return;
    for (int row : {hh::kRowResolution, hh::kRowPulse, hh::kRowRange, hh::kRowStart, hh::kRowEnd}) List(G(row, slot))->setEnabled(true);
    // Of this pair only the list whose radio is set may be used; the five lists above are open in
    // any case.
    List(G(hh::kRowAveraging, slot))->setEnabled(Item<QRadioButton>(hh::kAveragingRadios[U(slot)])->isChecked());
    List(G(hh::kRowTime, slot))->setEnabled(Item<QRadioButton>(hh::kTimeRadios[U(slot)])->isChecked());
    for (int id : {hh::kAveragingRadios[U(slot)], hh::kTimeRadios[U(slot)]}) GetDlgItem(id)->setEnabled(true);
    // Raises the lists above the "Auto" labels, which were created later and lie over them until
    // they are hidden.
    for (int row : {hh::kRowResolution, hh::kRowPulse, hh::kRowRange, hh::kRowStart, hh::kRowEnd, hh::kRowAveraging, hh::kRowTime}) List(G(row, slot))->raise();
    for (int id : kAutoLabels[U(slot)]) GetDlgItem(id)->hide();
}

// ---- checks and their backgrounds

void CMeasParamsDlg::ClearBackgrounds() {
    for (size_t k = 0; k < 3; ++k)
        for (int id : {kCheckBacks[k], kHighResBacks[k], kAutosaveBacks[k]})
            if (auto* b = dynamic_cast<CColorStatic*>(GetDlgItem(id))) b->SetBkColor(hh::ButtonFaceColor());
    for (size_t k = 0; k < 3; ++k)
        for (int id : {kChecks[k], kHighRes[k], kAutosave[k]})
            if (auto* c = dynamic_cast<CColorButton*>(GetDlgItem(id))) c->SetBkColor(hh::ButtonFaceColor());
}

// Paints the check and the static behind it alike, so they look like one blue field.
static void Highlight(CMeasParamsDlg& d, int checkId) {
    if (CColorStatic* b = d.Background(checkId)) b->SetBkColor(kBlue);
    if (auto* c = dynamic_cast<CColorButton*>(d.GetDlgItem(checkId))) c->SetBkColor(kBlue);
}

// A ticked wavelength is written in red, the others in black; the high resolution and autosave
// checks keep their colour.
void CMeasParamsDlg::UpdateCheckCaptions() {
    for (int id : kChecks)
        if (auto* c = dynamic_cast<CColorButton*>(GetDlgItem(id))) c->SetTextColor(c->isChecked() ? RGB(255, 0, 0) : RGB(0, 0, 0));
}

void CMeasParamsDlg::OnCheckClicked(int id) {
    ClearBackgrounds();
    Highlight(*this, id);
    const int slot = SlotOf(id);
    if (Contains(kAutosave, id) && slot >= 0) {
        // File name, folder and browse can be used only while autosave is ticked.
        const bool on = Item<QAbstractButton>(id)->isChecked();
        for (int w : {G(hh::kRowName, slot), kFolders[U(slot)], G(hh::kRowBrowse, slot)}) GetDlgItem(w)->setEnabled(on);
    }
    UpdateCheckCaptions();
}

// ---- focus

int CMeasParamsDlg::CurrentControl() const {
    // The flags are asked first, because the focus of a section list really sits in its inner
    // edit, and FocusControl sets them even when no focus event arrives. After that the search
    // climbs from the focused widget to the first one with an id; 0 means none.
    for (size_t i = 0; i < kSectionLists.size(); ++i)
        if (m_abEditFocus[i]) return kSectionLists[i];
    for (QWidget* w = focusWidget(); w && w != this; w = w->parentWidget())
        if (const int id = hh::ControlId(w); id >= 0) return id;
    return 0;
}

void CMeasParamsDlg::OnFocusChange(int id, bool in) {
    // The fields the numeric keypad can edit: section start and end, backscatter and index. The
    // file name is told apart because it opens the letter keyboard.
    const bool keyed = Contains(kSectionLists, id) ||
                       (SlotOf(id) >= 0 && (id == G(hh::kRowBackscatter, SlotOf(id)) || id == G(hh::kRowIndex, SlotOf(id))));
    const bool name = SlotOf(id) >= 0 && id == G(hh::kRowName, SlotOf(id));
    QWidget* keyboard = GetDlgItem(kKeyboard);
    if (in && (keyed || name)) {
        m_nFocusId = id;
        keyboard->setEnabled(true);
    } else if (!in && (keyed || name)) {
        if (keyed) m_nFocusId = 0;
        keyboard->setEnabled(false);
    }
    if (const auto at = std::find(kSectionLists.begin(), kSectionLists.end(), id); at != kSectionLists.end())
        m_abEditFocus[U(static_cast<int>(at - kSectionLists.begin()))] = in;
    // A check loses its highlight when the focus leaves it, whatever way the focus went.
    if (!in && IsCheck(id))
        if (CColorStatic* b = Background(id)) {
            b->SetBkColor(hh::ButtonFaceColor());
            if (auto* c = dynamic_cast<CColorButton*>(GetDlgItem(id))) c->SetBkColor(hh::ButtonFaceColor());
        }
}

bool CMeasParamsDlg::eventFilter(QObject* watched, QEvent* e) {
    // Focus events that arrive while the dialog closes are ignored, as m_bClosing is set before
    // EndDialog.
    if ((e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut) && watched->isWidgetType() && !m_bClosing) {
        auto* w = static_cast<QWidget*>(watched);
        int id = hh::ControlId(w);
        // The edit of a section list stands for its list.
        if (id < 0 && w->parentWidget()) id = hh::ControlId(w->parentWidget());
        if (id >= 0) OnFocusChange(id, e->type() == QEvent::FocusIn);
    }
    return CCenteredDialog::eventFilter(watched, e);
}

void CMeasParamsDlg::FocusControl(int id) {
    QWidget* w = GetDlgItem(id);
    if (!w) return;
    w->setFocus();
    // The focus event is not delivered while the window is inactive: the bookkeeping follows at once.
    for (size_t i = 0; i < kSectionLists.size(); ++i)
        if (kSectionLists[i] != id) m_abEditFocus[i] = false;
    // The focus event may already have run this; a second call for the same control sets the same
    // state again.
    OnFocusChange(id, true);
    if (auto* e = qobject_cast<QLineEdit*>(w)) e->selectAll();
    if (auto* c = qobject_cast<QComboBox*>(w); c && c->lineEdit()) c->lineEdit()->selectAll();
}

// ---- handlers

void CMeasParamsDlg::DispatchSelChange(int id) {
    if (id == hh::kMeasModeList) {
        // The mode list has no parameters of its own in the engine; choosing an entry only opens
        // the lists of each column.
        for (int s = 0; s < m_model.SlotCount(); ++s) ApplyModeToSlot(s);
        return;
    }
    const int slot = SlotOf(id);
    if (slot < 0 || slot >= m_model.SlotCount()) return;
    // The choice stores the whole slot, so edits made in the other fields of the column must be in
    // the model first.
    Collect(slot);
    const int sel = List(id)->currentIndex();
    if (id == G(hh::kRowRange, slot)) m_model.ChooseRange(slot, sel);
    else if (id == G(hh::kRowPulse, slot)) m_model.ChoosePulse(slot, sel);
    else if (id == G(hh::kRowResolution, slot)) m_model.ChooseResolution(slot, sel);
    else if (id == G(hh::kRowAveraging, slot)) m_model.ChooseAveraging(slot, sel);
    else if (id == G(hh::kRowTime, slot)) m_model.ChooseTime(slot, sel);
    else if (id == G(hh::kRowStart, slot) || id == G(hh::kRowEnd, slot)) m_model.ChooseSection(slot, id == G(hh::kRowStart, slot), sel);
    else return;
    // A choice can change other lists too, and a refused section is read back from the engine.
    // Both appear through this one refresh.
    ShowSlot(slot);
}

void CMeasParamsDlg::OnCommand(int id) {
    const int slot = SlotOf(id);
    if (id == kKeyboard) return OnKeyboard();
    if (id == kStart) return OnStart();
    if (id == kAnalysis) return OnAnalysisParams();
    if (slot < 0) return;
    if (id == hh::kAveragingRadios[U(slot)] || id == hh::kTimeRadios[U(slot)]) {
        if (slot >= m_model.SlotCount()) return;
        // Collect takes the averaging, range and resolution choices; the new mode then overrides
        // the radio state it read.
        Collect(slot);
        m_model.SetAveragingMode(id == hh::kAveragingRadios[U(slot)], slot);
        ShowSlot(slot);
    } else if (id == G(hh::kRowLoad, slot)) {
        OnLoadParams(slot);
    } else if (id == G(hh::kRowApply, slot)) {
        // Collects the target columns too, since they are shown again from the model afterwards.
        CollectAll();
        m_model.ApplyToOthers(slot);
        for (int t = 0; t < m_model.SlotCount(); ++t)
            if (t != slot) ShowSlot(t);
    } else if (id == G(hh::kRowBrowse, slot)) {
        OnBrowse(slot);
    }
}

void CMeasParamsDlg::OnLoadParams(int slot) {
    if (!m_pActiveTrace || slot >= m_model.SlotCount()) return;
    Collect(slot);
    // On failure the model's lists stay as collected and the widgets are not touched.
    if (m_model.LoadParams(slot, m_pActiveTrace) != 0) {
        UiServices().MessageBox("Could not load parameters!", "Failed", MB_OK);
        return;
    }
    ShowSlot(slot);
}

void CMeasParamsDlg::OnBrowse(int slot) {
    if (slot >= m_model.SlotCount()) return;
    // Noted before the folder dialog opens, as that takes the focus; the same control gets it back
    // whether or not a folder was chosen.
    const int focused = CurrentControl();
    CFolderDlg folder(this, m_model.Slot(slot).folder);
    if (folder.DoModal() == IDOK) {
        // The model keeps the full path; only the label shows the folded form.
        m_model.Slot(slot).folder = folder.m_strPath;
        SetDlgItemText(kFolders[U(slot)], hh::FoldText(folder.m_strPath, 16, 2));
    }
    FocusControl(focused);
}

void CMeasParamsDlg::OnKeyboard() {
    // The field is the one that last gained the focus; the keyboard button itself takes none, so
    // pressing it does not change this.
    const int id = m_nFocusId;
    const int slot = SlotOf(id);
    if (slot < 0 || slot >= m_model.SlotCount()) return;
    hh::TMeasSlot& s = m_model.Slot(slot);
    auto keypad = [&](const char* title, double value, int decimals, double min, double max, int gapMode, double gap, double* result) {
        CKeypadDlg pad(this);
        pad.Setup(QString::fromLatin1(title), value, decimals, min, max, gapMode, gap);
        const bool ok = pad.DoModal() == IDOK;
        // The result is written only on OK, so a cancelled keypad leaves the caller's value alone.
        if (ok) *result = pad.GetValue();
        return ok;
    };
    auto number = [](const QString& text) { return hh::ReadNumber(text).value_or(0.0); };
    // The gap of 0.5 km in the display unit.
    const double gap = g_pDistanceUnit ? g_pDistanceUnit->FromKmCurrent(hh::kMinSectionKm) : hh::kMinSectionKm;
    double v = 0;
    if (id == G(hh::kRowStart, slot) || id == G(hh::kRowEnd, slot)) {
        Collect(slot);
        const bool start = id == G(hh::kRowStart, slot);
        const double from = number(s.start.edit), to = number(s.end.edit);
        const double range = number(s.range.Selected());
        // The start may run from 0 to the present end, the end from the present start to the
        // chosen range. All numbers are in the display unit, the gap included.
        const bool ok = start ? keypad("L1 = ", from, 4, 0, to, 2, gap, &v) : keypad("L2 = ", to, 4, from, range, 1, gap, &v);
        if (ok) {
            (start ? s.start : s.end).edit = QString::asprintf("%.4f", v);
            List(id)->setEditText((start ? s.start : s.end).edit);
            FocusControl(id);
            // Sends the whole slot from the model, which already holds the typed length; ShowSlot
            // then shows what the engine made of it.
            m_model.ApplySection(slot, start);
            ShowSlot(slot);
        }
    } else if (id == G(hh::kRowBackscatter, slot)) {
        if (keypad("BC = ", s.backscatter, 1, hh::kBackscatterMin, hh::kBackscatterMax, 0, 0, &v)) {
            s.backscatter = v;
            ShowBackscatter(slot);
        }
    } else if (id == G(hh::kRowIndex, slot)) {
        if (keypad("RI = ", s.index, 5, hh::kIndexMin, hh::kIndexMax, 0, 0, &v)) {
            s.index = v;
            ShowIndex(slot);
        }
    } else if (id == G(hh::kRowName, slot)) {
        const hh::TKeyboardSettings* settings = hh::KeyboardSettings();
        CKeyboardDlg keyboard(this, settings && settings->KeybLang() != 0, hh::Str(34971), s.prefix, true);
        // The old name stays when the keyboard is cancelled or when the new name is too long for
        // the disk.
        if (keyboard.DoModal() == IDOK && PrefixFitsDisk(keyboard.m_strResult)) {
            s.prefix = keyboard.m_strResult;
            SetDlgItemText(id, hh::FoldText(s.prefix, 6, 1));
        }
    } else {
        return;
    }
    FocusControl(id);
}

void CMeasParamsDlg::OnAnalysisParams() {
    // Nothing happens while a measurement runs; OnStart holds to the same rule.
    if (g_pMeasSession && g_pMeasSession->IsRunning()) return;
    CAnalysisParamsDlg(g_pDoc ? g_pDoc->m_pFirstView : nullptr, true).DoModal();
    FocusControl(hh::kMeasModeList);
}

bool CMeasParamsDlg::PrefixFitsDisk(const QString& prefix) {
    // Every run's trace would fail its save under a name the disk cannot hold: refused here, with the limit.
    const qsizetype bytes = prefix.trimmed().toUtf8().size();
    // The limit is in UTF-8 bytes, not letters: ten Cyrillic letters count as 20. Outer blanks are
    // not counted, as the model trims them before storing.
    if (bytes <= CMeasSession::kMaxPrefixBytes) return true;
    CMessageDlg(this, hh::WriteFailureText(ENAMETOOLONG) + QStringLiteral(": %1 байт при %2 возможных.")
                          .arg(bytes)
                          .arg(CMeasSession::kMaxPrefixBytes))
        .DoModal();
    return false;
}

// Collects all columns, checks the file names, and lets the model store everything; the dialog
// ends only when that went through. False means it stays open, after a message, with nothing
// stored.
bool CMeasParamsDlg::Apply() {
    CollectAll();
    // A name kept from before (the settings file) is held to the same limit.
    for (int slot = 0; slot < m_model.SlotCount(); ++slot)
        if (!PrefixFitsDisk(m_model.Slot(slot).prefix)) {
            FocusControl(G(hh::kRowName, slot));
            return false;
        }
    // -1 when no mode is chosen, which the model takes as "keep the session's mode".
    const int mode = Item<QComboBox>(hh::kMeasModeList)->currentIndex();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const hh::TMeasParamsModel::TApply r = m_model.Apply(mode);
    // Restored before any message box, so the user does not answer one under the wait cursor.
    QApplication::restoreOverrideCursor();
    if (r == hh::TMeasParamsModel::TApply::NoWavelength) {
        CMessageDlg(this, hh::Str(35094)).DoModal();
        update();
        return false;
    }
    // Set before EndDialog, so focus changes during closing no longer reach the bookkeeping.
    m_bClosing = true;
    EndDialog(IDOK);
    // The values stay in the session for this run of the program.
    if (r == hh::TMeasParamsModel::TApply::SaveFailed) hh::FileNotice(QString::fromStdU16String(UserSettingsPath()), false);
    return true;
}

void CMeasParamsDlg::OnOK() { Apply(); }

// Ends without Apply, so the session's settings stay as they were.
void CMeasParamsDlg::OnCancel() {
    m_bClosing = true;
    EndDialog(IDCANCEL);
}

void CMeasParamsDlg::OnStart() {
    if (g_pMeasSession && g_pMeasSession->IsRunning()) return;
    // The dialog has already ended when the measurement is started, and a refused Apply starts
    // nothing.
    if (Apply() && g_pDoc) g_pDoc->OnMeasStart();
}

// ---- keys

void CMeasParamsDlg::SetRadioLook(int radioId, bool pushed) {
    auto* radio = Item<QRadioButton>(radioId);
    if (!radio) return;
    radio->setProperty("pushedLook", pushed);
    radio->setStyleSheet(pushed ? QStringLiteral("QRadioButton { background: #a0a0a0; border: 2px inset #606060; }") : QString());
    const int slot = SlotOf(radioId);
    const int listId = G(Contains(hh::kAveragingRadios, radioId) ? hh::kRowAveraging : hh::kRowTime, slot);
    if (CColorComboBox* list = List(listId)) list->SetBkColor(pushed ? kBlue : kWhite);
}

void CMeasParamsDlg::OnArrowKey(int vk) {
    const int from = CurrentControl();
    // A missing control counts as disabled, so the walk passes over it.
    const hh::TMeasMove move = hh::MeasParamsNeighbour(
        from, vk, [this](int id) { QWidget* w = GetDlgItem(id); return w && w->isEnabled(); }, s_nRememberedCheck);
    if (!move.target) return;
    // The mark is taken off before the move, as the radio is about to lose the focus; the new
    // target gets one only when it stands in for a list.
    if (Contains(hh::kAveragingRadios, from) || Contains(hh::kTimeRadios, from)) SetRadioLook(from, false);
    FocusControl(move.target);
    if (move.redirected) SetRadioLook(move.target, true);
    // Comes after the focus change, so that only the check now reached, if it is one, is
    // highlighted.
    ClearBackgrounds();
    if (IsCheck(move.target)) Highlight(*this, move.target);
    UpdateCheckCaptions();
}

void CMeasParamsDlg::PopupList(int listId) {
    CColorComboBox* list = List(listId);
    if (!list) return;
    // Converts the list's corner to coordinates of the program's screen area, which the popup is
    // placed by.
    const QPoint top = list->mapTo(this, QPoint(0, 0)) + (geometry().topLeft() - hh::ScreenOrigin());
    list->SetTextColor(RGB(255, 0, 0));
    CSelectDlg popup(this, list, top.x() + list->width() / 2, top.y(), list->currentIndex(), IsSectionList(listId));
    if (popup.DoModal() == IDOK) {
        // A result past the last item can only be the extra entry offered for section lists; it
        // opens the keypad for a free length instead of choosing an item.
        if (popup.m_nResult >= list->count()) {
            list->SetTextColor(RGB(0, 0, 0));
            m_nFocusId = listId;
            OnKeyboard();
            return;
        }
        list->setCurrentIndex(popup.m_nResult);
        if (IsSectionList(listId) && popup.m_nResult >= 0) list->setEditText(list->itemText(popup.m_nResult));
    }
    // setCurrentIndex does not emit `activated`, so the choice is passed on by hand. A cancelled
    // popup also comes through here, with the selection unchanged.
    DispatchSelChange(listId);
    FocusControl(listId);
    list->SetTextColor(RGB(0, 0, 0));
}

// Tab works as the press key: it opens a list, taps a button, toggles a check, switches to a
// radio's mode or opens the keypad, depending on the control that has the focus.
void CMeasParamsDlg::OnTabKey() {
    const int id = CurrentControl();
    const int slot = SlotOf(id);
    if (id == hh::kMeasModeList || IsSlotList(id)) return PopupList(id);
    if (slot < 0) return;
    const auto k = U(slot);
    if (id == G(hh::kRowLoad, slot) || id == G(hh::kRowApply, slot) || id == G(hh::kRowBrowse, slot)) {
        hh::Tap(GetDlgItem(id), QPoint(2, 2));
    } else if (IsCheck(id)) {
        auto* check = Item<QAbstractButton>(id);
        check->setChecked(!check->isChecked());
        // setChecked emits no `clicked`, so the follow-up, such as opening the autosave fields, is
        // called here.
        if (!Contains(kHighRes, id)) OnCheckClicked(id);
    } else if (id == hh::kAveragingRadios[k] || id == hh::kTimeRadios[k]) {
        const bool averaging = id == hh::kAveragingRadios[k];
        SetRadioLook(id, false);
        if (slot < m_model.SlotCount()) {
            Collect(slot);
            m_model.SetAveragingMode(averaging, slot);
            ShowSlot(slot);
        }
        // ShowSlot has just enabled the list of the chosen mode, so the focus can go from the
        // radio to the list itself.
        FocusControl(G(averaging ? hh::kRowAveraging : hh::kRowTime, slot));
    } else if (id == G(hh::kRowBackscatter, slot) || id == G(hh::kRowIndex, slot) || id == G(hh::kRowName, slot)) {
        m_nFocusId = id;
        OnKeyboard();
    }
}

// True means the key is used up, so arrows, Tab and Enter do not reach the focused list or edit.
// Enter applies and closes, while F12 also starts the measurement.
bool CMeasParamsDlg::PreTranslateKey(int vk) {
    switch (vk) {
    case VK_UP:
    case VK_DOWN:
    case VK_LEFT:
    case VK_RIGHT: OnArrowKey(vk); return true;
    case VK_TAB: OnTabKey(); return true;
    case VK_RETURN: Apply(); return true;
    case VK_ESCAPE: OnCancel(); return true;
    case VK_F11: OnAnalysisParams(); return true;
    case VK_F12: OnStart(); return true;
    default: return false;
    }
}

void InstallMeasParamsDlg() {
    // Registers the dialog as a callable, so the document side can open it without knowing this
    // class; each call builds a fresh dialog and returns how it ended.
    TraceDialogs().measParams = [] { return CMeasParamsDlg(nullptr).DoModal(); };
}
