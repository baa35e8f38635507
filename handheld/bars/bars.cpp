/*
 * Gives the bars their template numbers and sizes in dialog units. Apart from the control panel's
 * group flags, the methods here have empty bodies or answer false, so calling them changes
 * nothing.
 */
#include "handheld/bars/bars.h"

CMainTabBar::CMainTabBar(QWidget* parent) : CDialogBar(152, 516, 93, parent) {}

void CMainTabBar::SetThirdTabText(const QString&) {}

CControlPanel::CControlPanel(QWidget* parent) : CDialogBar(133, 73, 245, parent) {}

void CControlPanel::SetupPanel() {}

void CControlPanel::SlideButtons(bool) {}

void CControlPanel::ExpandGroup(int group, bool expand) {
    // Other group numbers are dropped before the cast, which would turn a negative one into a huge
    // index.
    if (group >= 0 && group < 3) m_bGroupExpanded[static_cast<size_t>(group)] = expand;
}

void CControlPanel::FillTraceTree(const CTraceList*) {}

bool CControlPanel::SelectNextTrace() { return false; }

bool CControlPanel::SelectPrevTrace() { return false; }

CMarkerResultBar::CMarkerResultBar(QWidget* parent) : CDialogBar(288, 402, 12, parent) {}

CKeyControlBar::CKeyControlBar(QWidget* parent) : CDialogBar(382, 367, 90, parent) {}
