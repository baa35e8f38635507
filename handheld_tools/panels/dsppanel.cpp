/*
 * Lets the user choose after how much idle time the backlight goes out, separately for battery and
 * external supply, and keeps the choice in the registry. The constructor lays out the controls;
 * OnInitDialog then fills both lists from the row tables and sets boxes and lists from the stored
 * values. Clicks on the boxes just enable or disable a list; OnOK stores both settings and then
 * signals the event. Each supply's time lives under one of two value names, picked by the state of
 * its box, and reading and writing must follow the same choice.
 */
#include "handheld_tools/panels/dsppanel.h"

#include "handheld/controls/colorctl.h"
#include "handheld_tools/panels/pictures.h"
#include "platform/core/cp1251.h"
#include "platform/core/events.h"
#include "platform/core/modules.h"
#include "platform/core/paths.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <cstdio>

const char16_t* const CBacklightSettingsDlg::kCaption = u"Свойства экрана";

// The row with text 0 ends the loop in FillTimeoutList, so it must stay last. A new row also needs
// a case in TimeoutText and a larger array size, here and in the class.
const CBacklightSettingsDlg::TimeoutRow CBacklightSettingsDlg::kBatteryRows[6] = {
    {33036, 15}, {33037, 30}, {33038, 60}, {33039, 120}, {33040, 300}, {0, 0}};
const CBacklightSettingsDlg::TimeoutRow CBacklightSettingsDlg::kExternalRows[4] = {
    {33041, 600}, {33042, 900}, {33043, 1800}, {0, 0}};

// The texts must agree with the seconds paired with the same number in the row tables: 33038 reads
// one minute and stands beside 60. A number without a case gives an empty list entry.
QString CBacklightSettingsDlg::TimeoutText(int n) {
    switch (n) {
    case 33036: return QStringLiteral("15 секунд");
    case 33037: return QStringLiteral("30 секунд");
    case 33038: return QStringLiteral("1 минута");
    case 33039: return QStringLiteral("2 минуты");
    case 33040: return QStringLiteral("5 минут");
    case 33041: return QStringLiteral("10 минут");
    case 33042: return QStringLiteral("15 минут");
    case 33043: return QStringLiteral("30 минут");
    default: return {};
    }
}

CBacklightSettingsDlg::CBacklightSettingsDlg(QWidget* parent) : CPanelDialog(parent) {
    using hh::Ctl;
    // Taller than the instrument's 82 units: this system's drop-down fields are higher than a line.
    SetTemplate(263, 86, hh::Frame::Caption, QString::fromStdU16String(kCaption));
    AddItem(panels::PictureLabel(panels::Picture::Screen), {-1, Ctl::Static, nullptr, 7, 2, 20, 20});
    AddItem({-1, Ctl::Static,
             u"Для продления времени работы батареи Вы можете настроить время автоматического выключения подсветки.",
             42, 5, 215, 17});
    AddItem({-1, Ctl::GroupBox, nullptr, 4, 21, 255, 63});
    m_btnBattery = new CColorButton(QStringLiteral("&Автоматически выключать подсветку при питании от батареи"));
    AddItem(m_btnBattery, {kBattery, Ctl::Button, nullptr, 11, 26, 242, 11});
    AddItem({-1, Ctl::Static, u"&Выключать после", 22, 39, 62, 8});
    m_batteryList = new QComboBox();
    AddItem(m_batteryList, {kBatteryList, Ctl::ComboBox, nullptr, 85, 38, 60, 60});
    AddItem({-1, Ctl::Static, u"простоя.", 148, 39, 76, 8});
    m_btnExternal = new CColorButton(QStringLiteral("Ав&томатически выключать подсветку при питании от ЗУ"));
    AddItem(m_btnExternal, {kExternal, Ctl::Button, nullptr, 11, 55, 237, 11});
    AddItem({-1, Ctl::Static, u"Вы&ключать после", 22, 68, 62, 8});
    m_externalList = new QComboBox();
    AddItem(m_externalList, {kExternalList, Ctl::ComboBox, nullptr, 85, 67, 60, 60});
    AddItem({-1, Ctl::Static, u"простоя.", 148, 68, 31, 8});
    m_btnAdvanced = new QPushButton(QStringLiteral("A&dvanced..."));
    // Keeps Qt from making this the dialog's default button, which Enter would press.
    m_btnAdvanced->setAutoDefault(false);
    AddItem(m_btnAdvanced, {kAdvanced, Ctl::Button, nullptr, 209, 60, 49, 18});
    // Works on the labels that exist at this moment, so it has to follow the last AddItem. The
    // mnemonics of the buttons stay.
    StripLabelMnemonics();
    SetFocusBoxes(m_btnBattery, m_btnExternal);
    SetProgramIcon(panels::ProgramIcon(panels::Picture::Screen));
    // clicked comes from the user and not from setChecked, so OnInitDialog has to set the lists'
    // enabled state itself.
    connect(m_btnBattery, &QCheckBox::clicked, this, [this] { m_batteryList->setEnabled(m_btnBattery->isChecked()); });
    connect(m_btnExternal, &QCheckBox::clicked, this,
            [this] { m_externalList->setEnabled(m_btnExternal->isChecked()); });
}

// A loaded library stays loaded until here, even if its entry point was not found, so
// m_advancedEntry stays usable as long as the dialog exists.
CBacklightSettingsDlg::~CBacklightSettingsDlg() {
    if (m_advanced)
        plat::UnloadModule(m_advanced);
}

// The seconds go in as item data, which FindItemByData searches and OnOK stores; the text is for
// display.
void CBacklightSettingsDlg::FillTimeoutList(QComboBox* list, const TimeoutRow* rows) {
    for (; rows->text; ++rows)
        list->addItem(TimeoutText(rows->text), rows->seconds);
}

int CBacklightSettingsDlg::FindItemByData(QComboBox* list, int seconds) {
    for (int i = 0; i < list->count(); ++i)
        if (list->itemData(i).toInt() == seconds)
            return i;
    // As a combo box index, -1 means no selection. A stored time of 45 matches no row, so the list
    // opens blank and OnOK falls back on the 45 that was read.
    return -1;
}

bool CBacklightSettingsDlg::OnInitDialog() {
    CCenteredDialog::OnInitDialog();
    CenterOnDesktop();
    m_batteryList->clear();
    m_externalList->clear();
    FillTimeoutList(m_batteryList, kBatteryRows);
    // The external list is both tables in a row, eight times from 15 to 1800 seconds.
    FillTimeoutList(m_externalList, kBatteryRows);
    FillTimeoutList(m_externalList, kExternalRows);
    panels::CSettingsRegKey key;
    // The result needs no check: on a key that did not open, ReadDword gives its fallback, so a
    // first start shows both boxes ticked with 15 and 60 seconds.
    key.Open(panels::RegRoot::CurrentUser, kKey);
    const bool useBattery = key.ReadDword(u"UseBattery", 1) != 0;
    const bool useExt = key.ReadDword(u"UseExt", 1) != 0;
    // While a box is off its time is kept under the Old name, so the disabled list still shows
    // what the user last had. This mirrors the branches in OnOK.
    m_batteryRead = static_cast<int>(key.ReadDword(useBattery ? u"BatteryTimeout" : u"OldBatteryTimeout", 15));
    m_externalRead = static_cast<int>(key.ReadDword(useExt ? u"ACTimeout" : u"OldACTimeout", 60));
    m_batteryList->setCurrentIndex(FindItemByData(m_batteryList, m_batteryRead));
    m_externalList->setCurrentIndex(FindItemByData(m_externalList, m_externalRead));
    m_batteryList->setEnabled(useBattery);
    m_btnBattery->setChecked(useBattery);
    m_externalList->setEnabled(useExt);
    m_btnExternal->setChecked(useExt);
    // An advanced page only from the program's own library folder, by a plain name.
    bool advanced = false;
    if (const char16_t* name = key.ReadString(u"AdvancedCPL")) {
        // The name points into the key's own buffer, which the next ReadString or Close frees, so
        // it is copied before anything else is done with it.
        const std::string plain = plat::Utf16ToCp1251(name);
        std::string error;
        if (plat::IsPlainFileName(plain) && (m_advanced = plat::LoadModule(plat::Folder::Lib, plain, error)))
            m_advancedEntry = plat::ModuleSymbol(m_advanced, "BacklightAdvApplet");
        else
            std::fprintf(stderr, "dsppanel: advanced library %s not loaded: %s\n", plain.c_str(),
                         error.empty() ? "not a plain name" : error.c_str());
        advanced = m_advancedEntry != nullptr;
    }
    // Shown when the library was loaded and has the entry point; without an AdvancedCPL value the
    // button stays hidden.
    m_btnAdvanced->setVisible(advanced);
    key.Close();
    ShellInitDialog();
    m_btnBattery->setFocus();
    PaintFocusMark();
    setWindowTitle(QString::fromStdU16String(kCaption));
    // By the MFC convention false says that the focus has been set here, so the framework should
    // not move it to the first control.
    return false;
}

// The two widgets are where Up and Down go when the focus is on none of the dialog's stops.
bool CBacklightSettingsDlg::PreTranslateKey(int vk) {
    return FocusKeys(vk, m_btnBattery, m_externalList);
}

void CBacklightSettingsDlg::OnOK() {
    panels::CSettingsRegKey key;
    // Create rather than Open, as the key may not exist before the first OK.
    key.Create(panels::RegRoot::CurrentUser, kKey);
    // A list left without a selection keeps the time read at opening.
    const int battery = m_batteryList->currentIndex() >= 0 ? m_batteryList->currentData().toInt() : m_batteryRead;
    const int external = m_externalList->currentIndex() >= 0 ? m_externalList->currentData().toInt() : m_externalRead;
    if (m_btnBattery->isChecked()) {
        key.WriteDword(u"UseBattery", 1);
        key.WriteDword(u"BatteryTimeout", static_cast<uint32_t>(battery));
    } else {
        // Switching off moves the time to the other name. With 60 seconds chosen, BatteryTimeout
        // is deleted, UseBattery becomes 0 and OldBatteryTimeout becomes 60, which the next
        // opening reads back.
        key.DeleteValue(u"BatteryTimeout");
        key.WriteDword(u"UseBattery", 0);
        key.WriteDword(u"OldBatteryTimeout", static_cast<uint32_t>(battery));
    }
    if (m_btnExternal->isChecked()) {
        key.WriteDword(u"UseExt", 1);
        key.WriteDword(u"ACTimeout", static_cast<uint32_t>(external));
    } else {
        key.DeleteValue(u"ACTimeout");
        key.WriteDword(u"UseExt", 0);
        key.WriteDword(u"OldACTimeout", static_cast<uint32_t>(external));
    }
    // Signalled after the last write, so that whoever wakes on the event reads the new values.
    if (auto event = plat::CreateNamedEvent("BackLightChangeEvent", false, false))
        event->Set();
    EndDialog(IDOK);
    key.Close();
}
