/*
 * Lists five settings programs as icons and starts the chosen one as a separate process. Enter,
 * Tab and a double tap all end in RunSettingsProgram, which takes the row number as its index into
 * kPrograms, so the table and the list share one order. Starting a program leaves the dialog open.
 * Leaving through OnCancel flushes the registry first.
 */
#include "handheld/settings/devsettings.h"

#include "common/base/logfile.h"
#include "handheld/kit/look.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/kit/screen.h"
#include "handheld/kit/strings.h"
#include "handheld/util/globals.h"
#include "platform/ce/device.h"
#include "platform/ce/process.h"
#include "platform/core/cp1251.h"

#include <QFontMetrics>
#include <QListWidget>
#include <QPushButton>

#include <iterator>
#include <string>

// The order here is the order on screen, and the row number is the lookup key. The header declares
// the array size as well, so a new entry changes both. A null last field means that no control
// panel warning is logged.
const CDeviceSettingsDlg::TSettingsProgram CDeviceSettingsDlg::kPrograms[5] = {
    {35095, 354, u"\\Hard Disk\\Software\\ControlPanel\\kbdpanel.exe", u"CPLMAIN.CPL 2"},
    {35099, 356, u"\\Hard Disk\\Software\\ControlPanel\\dsppanel.exe", u"CPLMAIN.CPL 7"},
    {35097, 357, u"\\Hard Disk\\Software\\ControlPanel\\penpanel.exe", u"CPLMAIN.CPL 9"},
    {35098, 353, u"\\Hard Disk\\Software\\ControlPanel\\clockpanel.exe", u"CPLMAIN.CPL 13"},
    {35100, 359, u"\\Hard Disk\\Software\\ControlPanel\\tonepanel.exe", nullptr},
};

CDeviceSettingsDlg::CDeviceSettingsDlg(QWidget* parent) : CCenteredDialog(351, parent) {
    using hh::Ctl;
    // Wider than the instrument's 221 units: three entries to a row, "Яркость/Контрастность" whole in this
    // system's font.
    SetTemplate(390, 156, hh::Frame::Caption);
    m_list = hh::NewSettingsList();
    AddItem(m_list, {kList, Ctl::ListBox, nullptr, 5, 5, 380, 120});
    AddItem(new QPushButton(), {IDCANCEL, Ctl::Button, nullptr, 144, 132, 101, 19});
    connect(m_list, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { RunSettingsProgram(m_list->row(item)); });
}

bool CDeviceSettingsDlg::OnInitDialog() {
    CCenteredDialog::OnInitDialog();
    LoadTexts("russian");
    // Makes three columns: a contents width of 382 gives (382 - 4) / 3 = 126 pixels per cell. The
    // height leaves room for the 32 pixel icon and two lines of text, so a long label can wrap.
    m_list->setGridSize(QSize((m_list->contentsRect().width() - 4) / 3, 36 + 2 * QFontMetrics(m_list->font()).height() + 6));
    m_list->clear();
    for (const TSettingsProgram& p : kPrograms) {
        auto* item = new QListWidgetItem(QIcon(hh::Bitmap(p.icon, QSize(32, 32))), hh::Str(p.text));
        item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
        m_list->addItem(item);
    }
    m_list->setFocus();
    m_list->setCurrentRow(0);
    return false;
}

void CDeviceSettingsDlg::LoadTexts(const char*) {
    setWindowTitle(hh::Str(35103));
    SetDlgItemText(IDCANCEL, hh::Str(35101));
}

bool CDeviceSettingsDlg::PreTranslateKey(int vk) {
    if (vk != VK_RETURN && vk != VK_TAB) return false;
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    // This tests the selection, not the current row, which can remain after the selection is
    // cleared. Returning false leaves the key to the dialog.
    if (selected.isEmpty()) return false;
    RunSettingsProgram(m_list->row(selected.front()));
    return true;
}

void CDeviceSettingsDlg::OnCancel() {
    // A failed flush is only logged, so it can't keep the dialog open.
    if (const int err = plat::ce::FlushRegistry(); err != plat::ce::ERROR_SUCCESS && g_pLogFile)
        g_pLogFile->Error('S', "registry not flushed, error", std::to_string(err).c_str());
    CCenteredDialog::OnCancel();
}

void CDeviceSettingsDlg::RunSettingsProgram(int index) {
    if (index < 0 || index >= static_cast<int>(std::size(kPrograms))) return;
    const TSettingsProgram& p = kPrograms[index];
    // The settings program runs on this program's screen and centres on it: the size goes with it in the
    // environment, as the programs read it, the arguments stay none.
    const QByteArray before = qgetenv("LUMETRA_SCREEN");
    // qgetenv gives an empty array both for an unset and for an empty variable, so this flag
    // decides between restoring and removing it.
    const bool had = qEnvironmentVariableIsSet("LUMETRA_SCREEN");
    // Changes this process's own environment, for example to "800x480", just for the start; both
    // outcomes below pass through the restore.
    qputenv("LUMETRA_SCREEN", QByteArray::number(hh::ScreenWidth()) + 'x' + QByteArray::number(hh::ScreenHeight()));
    const int err = plat::ce::StartProcess(p.program, {});
    if (had)
        qputenv("LUMETRA_SCREEN", before);
    else
        qunsetenv("LUMETRA_SCREEN");
    if (err == plat::ce::ERROR_SUCCESS) return;
    if (g_pLogFile) {
        const std::string program = plat::Utf16ToCp1251(p.program);
        g_pLogFile->Error('S', "settings program not started:", (program + " (error " + std::to_string(err) + ")").c_str());
        if (p.controlPanel)
            g_pLogFile->Warning('S', "no control panel on this system, not started: CTLPNL.EXE",
                                plat::Utf16ToCp1251(p.controlPanel).c_str());
    }
    // A tap that starts nothing would otherwise look like a tap that missed.
    const QString why = err == plat::ce::ERROR_FILE_NOT_FOUND ? QStringLiteral("программа не найдена")
                                                              : QStringLiteral("ошибка %1").arg(err);
    ShowNotice(QStringLiteral("Не удалось запустить\n%1\n(%2).").arg(QString::fromStdU16String(p.program), why),
               windowTitle(), 5, this);
}
