/*
 * Lists the buffered traces by title and lets the user pick one. Both the button and the Return
 * key end in OnExtract, which puts the chosen row in m_nSelection and closes with IDOK.
 */
#include "handheld/dialogs/measbufferdlg.h"

#include "handheld/kit/screen.h"
#include "handheld/kit/strings.h"
#include "handheld/view/tracelist.h"

#include <QListWidget>

CMeasBufferDlg::CMeasBufferDlg(QWidget* parent, const std::vector<CTraceItem*>& buffer)
    : CCenteredDialog(337, parent), m_buffer(buffer) {
    using hh::Ctl;
    SetTemplate(210, 150, hh::Frame::Caption);
    AddItem({kGroup, Ctl::GroupBox, nullptr, 4, 2, 202, 120});
    m_list = static_cast<QListWidget*>(AddItem({kList, Ctl::ListBox, nullptr, 10, 14, 190, 102}));
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    AddItem({kExtract, Ctl::DefButton, nullptr, 4, 128, 100, 18});
    AddItem({IDCANCEL, Ctl::Button, nullptr, 108, 128, 98, 18});
}

bool CMeasBufferDlg::OnInitDialog() {
    CCenteredDialog::OnInitDialog();
    LoadTexts("russian");
    for (CTraceItem* item : m_buffer) {
        // An empty entry still takes a line, so that a row number equals its index in m_buffer: in
        // {A, null, B}, B is row 2.
        if (!item) {
            m_list->addItem(QString());
            continue;
        }
        const TwString title = item->GetTitle();
        m_list->addItem(QString::fromUtf16(title.text, title.length));
    }
    m_list->setFocus();
    if (m_list->count() > 0) m_list->setCurrentRow(0);
    return true;
}

void CMeasBufferDlg::LoadTexts(const char*) {
    setWindowTitle(hh::Str(35069));
    SetDlgItemText(kGroup, hh::Str(35160));
    SetDlgItemText(kExtract, hh::Str(35070));
    SetDlgItemText(IDCANCEL, hh::Str(34993));
}

void CMeasBufferDlg::OnExtract() {
    // Only a selected line is a choice.
    const int row = m_list->currentRow();
    // An empty list has current row -1, so the dialog simply stays open.
    if (row < 0 || m_list->selectedItems().isEmpty()) return;
    m_nSelection = row;
    EndDialog(IDOK);
}

void CMeasBufferDlg::OnCommand(int id) {
    if (id == kExtract) OnExtract();
}

bool CMeasBufferDlg::PreTranslateKey(int vk) {
    // Return counts as handled even when nothing was chosen.
    if (vk != VK_RETURN) return false;
    OnExtract();
    return true;
}
