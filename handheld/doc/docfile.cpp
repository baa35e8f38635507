// The document's file and trace-list commands: open (with the other wavelengths saved with a trace),
// add, save, save as (trace groups under one name), remove and move to the front.
#include "handheld/doc/doc.h"

#include "handheld/app/app.h"
#include "handheld/app/mainframe.h"
#include "handheld/filedlg/adddlg.h"
#include "handheld/filedlg/opendlg.h"
#include "handheld/filedlg/savedlg.h"
#include "handheld/filedlg/tracefiles.h"
#include "handheld/filemgr/foldertree.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/kit/question.h"
#include "handheld/kit/strings.h"
#include "handheld/meas/measmodule.h"
#include "handheld/view/tracelist.h"
#include "handheld/view/view.h"

#include "common/trace/sordata.h"
#include "platform/ce/device.h"

#include <algorithm>
#include <memory>
#include <string>

namespace {

// Loads counted from the program's start; traces opened together share 10000 + this count.
int g_nLoadCounter = 0;

QString Q(const TwString& s) { return QString::fromStdU16String(std::u16string(s.text, static_cast<size_t>(s.length))); }
TwString W(const QString& s) { return TwString(s.toStdU16String().c_str()); }

bool MeasurementRunning() { return g_pMeasSession && g_pMeasSession->IsRunning(); }

void Message(const QString& text) {
    CMessageDlg dlg(nullptr, text);
    dlg.DoModal();
}

void NotLoaded(const QString& path) { Message(QStringLiteral("Невозможно загрузить файл ") + path); }

// The other-wavelength paths a trace may name: trace files under the two data roots.
bool AcceptableOtherPath(const QString& path) {
    return hh::IsTraceFile(path, hh::SorExt()) && hh::IsUnderDiskRoot(path) && !path.contains(QChar(0)) &&
           plat::ce::ToHostPath(path.toStdU16String()).error == plat::ce::ERROR_SUCCESS;
}

// The item's path is a file's (a default name such as a stopped run's has no folder).
bool HasFilePath(const CTraceItem& item) {
    const QString path = Q(item.m_strPath);
    return path.contains(QLatin1Char('\\')) || path.contains(QLatin1Char('/'));
}

// The item's path is a file's and that file is there.
bool NamesAStoredFile(const CTraceItem& item) {
    const auto file = plat::ce::GetAttributes(Q(item.m_strPath).toStdU16String());
    return HasFilePath(item) && file && !file->directory;
}

// Another item of the list names the same file: writing this one would put its data under the other's name.
bool FileNamedByAnother(const CTraceList& list, const CTraceItem& item) {
    auto key = [](const TwString& path) { return Q(path).replace(QLatin1Char('/'), QLatin1Char('\\')).toCaseFolded(); };
    const QString mine = key(item.m_strPath);
    for (int i = 0; i < list.GetCount(); ++i) {
        const CTraceItem* other = list.GetItem(i);
        if (other != &item && key(other->m_strPath) == mine) return true;
    }
    return false;
}

// The other wavelengths a trace names, kept to be given back.
struct TLinks {
    uint16_t count = 0;
    std::vector<TString> names;
    std::vector<TwString> wide;
    static TLinks Of(const TSorBlockOZMParameters* ozm) {
        return ozm ? TLinks{ozm->TNWL, ozm->WLNames, ozm->WLNamesW} : TLinks{};
    }
    void Restore(TSorBlockOZMParameters& ozm) const {
        ozm.TNWL = count;
        ozm.WLNames = names;
        ozm.WLNamesW = wide;
    }
};

QString WithoutSorExt(const QString& path) {
    const qsizetype at = path.lastIndexOf(hh::SorExt(), -1, Qt::CaseInsensitive);
    return at >= 0 ? path.left(at) : path;
}

} // namespace

void CLumetraDoc::CollapseFilesGroup() {
    if (CMainFrame* frame = m_pApp ? m_pApp->MainFrame() : nullptr) frame->m_wndControlPanel.ExpandGroup(0, false);
}

void CLumetraDoc::RefillTraceTree() {
    if (CMainFrame* frame = m_pApp ? m_pApp->MainFrame() : nullptr) frame->m_wndControlPanel.FillTraceTree(m_pTraceList);
}

void CLumetraDoc::OnFileOpen() {
    CollapseFilesGroup();
    if (m_bOpenPathPending) {
        ReadLastOpenPath(m_strLastOpenPath);
        m_bOpenPathPending = 0;
    }
    m_bAddMode = 0;
    COpenFileDlg dlg(nullptr, Q(m_strLastOpenPath));
    if (dlg.DoModal() != IDOK || MeasurementRunning()) return;
    m_strLastOpenPath = W(dlg.m_strPath);
    WriteLastOpenPath(m_strLastOpenPath);
    OnOpenDocument(CString(m_strLastOpenPath.text));
    if (m_pFirstView) m_pFirstView->m_bFirstUpdateDone = 0;
    UpdateAllViews(0);
}

bool CLumetraDoc::Serialize(bool storing, const CString& path) {
    if (storing) return true;
    const QString file = QString::fromStdU16String(path);
    auto item = std::make_unique<CTraceItem>(W(file));
    item->GetTitle();
    const int group = 10000 + g_nLoadCounter;
    item->m_nGroup = group;
    // A trace that does not load never enters the list: the list stays as it was.
    if (!hh::LoadTraceItem(*item)) {
        ++g_nLoadCounter;
        NotLoaded(file);
        return false;
    }
    if (m_bAddMode) {
        if (!m_pTraceList->Add(item.get(), false)) return false;
        item.release();
        m_pTraceList->m_nActive = m_pTraceList->GetCount() - 1;
    } else {
        while (m_pTraceList->GetCount() > 0) m_pTraceList->Remove(m_pTraceList->GetCount() - 1, false, CTraceList::kMaxTraces);
        m_pTraceList->Insert(item.get(), 0);
        m_pTraceList->m_nActive = 0;
        item.release();
    }
    CTraceItem* loaded = m_pTraceList->GetItem(m_bAddMode ? m_pTraceList->GetCount() - 1 : 0);
    const TSorBlockOZMParameters* ozm = loaded->m_pSorData->ozmParams;
    std::vector<QString> others;
    if (ozm)
        for (const TwString& name : ozm->WLNamesW) others.push_back(Q(name));
    int answer = IDCANCEL;
    bool yes = false;
    for (const QString& entry : others) {
        if (entry.size() <= 4) continue;
        QString other = entry;
        if (!AcceptableOtherPath(other) || !plat::ce::Exists(other.toStdU16String())) {
            // Moved together with this trace: the same name in this trace's folder.
            other = hh::FolderPart(file) + entry.mid(entry.lastIndexOf(QLatin1Char('\\')) + 1);
            if (!AcceptableOtherPath(other) || !plat::ce::Exists(other.toStdU16String())) continue;
        }
        if (answer != IDOK) {
            CQuestionDlg ask(nullptr, hh::Str(34976), false, QStringLiteral("Группа рефлектограмм"));
            answer = ask.DoModal();
            yes = ask.m_bYes;
        }
        if (answer != IDOK || !yes || other.size() <= 1) continue;
        auto extra = std::make_unique<CTraceItem>(W(other));
        extra->GetTitle();
        if (!hh::LoadTraceItem(*extra)) {
            NotLoaded(other);
            continue;
        }
        extra->m_nGroup = group;
        if (m_pTraceList->Add(extra.get(), false)) extra.release();
    }
    ++g_nLoadCounter;
    return true;
}

void CLumetraDoc::OnFileAdd() {
    CollapseFilesGroup();
    if (m_bOpenPathPending) {
        ReadLastOpenPath(m_strLastOpenPath);
        m_bOpenPathPending = 0;
    }
    hh::SetMeasurementQuery(MeasurementRunning);
    CAddTracesDlg dlg(nullptr, Q(m_strLastOpenPath), 0, m_pTraceList->GetCount(), m_pTraceList, m_bInvertBackground != 0);
    if (dlg.DoModal() != IDOK || MeasurementRunning()) return;
    m_strLastOpenPath = W(dlg.m_strPath);
    WriteLastOpenPath(m_strLastOpenPath);
    CTraceList chosen;
    dlg.GetChosenTraces(&chosen);
    if (chosen.GetCount() + m_pTraceList->GetCount() > CTraceList::kMaxTraces) return;
    m_pTraceList->Append(chosen);
    RefillTraceTree();
    m_bTracesChanged = 1;
    if (m_pTraceList->GetCount() == 0) {
        UpdateAllViews(12);
        return;
    }
    if (m_pTraceList->GetCount() == 1 && m_pFirstView) m_pFirstView->m_bFirstUpdateDone = 0;
    UpdateAllViews(0);
}

namespace {

// A stopped run's trace holds what was measured until the stop: the notice says so.
void SavedNotice(const std::vector<CTraceItem*>& items) {
    const bool partial = std::any_of(items.begin(), items.end(), [](const CTraceItem* item) { return item->m_bPartial != 0; });
    ShowNotice(hh::Str(34986) + (partial ? QStringLiteral("\n") + hh::PartialMeasurementText() : QString()),
               QStringLiteral("!"), partial ? 3 : 1, nullptr);
}

// The files that failed and why, in the user's words, once for the files that failed alike.
QString NotSavedText(const QStringList& names, const QStringList& reasons) {
    return QStringLiteral("Невозможно сохранить файл:\n") + names.join(QLatin1Char('\n')) + QLatin1Char('\n') +
           reasons.join(QLatin1Char('\n'));
}

} // namespace

std::vector<CTraceItem*> CLumetraDoc::SaveItems(const std::vector<CTraceItem*>& items, hh::TSaveOver over) {
    std::vector<CTraceItem*> failed;
    QStringList names, reasons;
    for (CTraceItem* item : items) {
        int reason = 0;
        if (!hh::SaveTraceItem(*item, &reason, over)) {
            failed.push_back(item);
            names << Q(item->m_strPath);
            const QString why = hh::WriteFailureText(reason);
            if (!reasons.contains(why)) reasons << why;
        }
    }
    if (failed.empty())
        SavedNotice(items);
    else
        Message(NotSavedText(names, reasons));
    return failed;
}

bool CLumetraDoc::SaveItemsWhole(const std::vector<CTraceItem*>& items, std::vector<CTraceItem*>& stillWritten) {
    std::vector<int> reasonOf;
    int noteReason = 0;
    if (hh::SaveTraceItems(items, reasonOf, hh::TSaveOver::AnyFile, &stillWritten, &noteReason)) {
        SavedNotice(items);
        return true;
    }
    QStringList names, reasons;
    // The group's note could not be written: the disk named is the system folder's, not the files'.
    if (noteReason) {
        for (const CTraceItem* item : items) names << Q(item->m_strPath);
        reasons << hh::WriteFailureText(noteReason) + QStringLiteral(": ") + hh::SaveNotesFolder();
    }
    for (size_t k = 0; k < items.size(); ++k) {
        if (!reasonOf[k]) continue;
        names << Q(items[k]->m_strPath);
        const QString why = hh::WriteFailureText(reasonOf[k]);
        if (!reasons.contains(why)) reasons << why;
    }
    QString text = NotSavedText(names, reasons);
    if (items.size() > 1 && stillWritten.empty())
        text += QStringLiteral("\nНи один файл группы не записан: рефлектограммы сохранили прежние имена и ссылки");
    for (const CTraceItem* item : stillWritten) text += QStringLiteral("\nЗаписан: ") + Q(item->m_strPath);
    Message(text);
    return false;
}

void CLumetraDoc::OnFileSave() {
    CollapseFilesGroup();
    if (MeasurementRunning() || m_pTraceList->GetCount() == 0) return;
    CTraceItem* active = m_pTraceList->GetActiveItem();
    // A trace without a file of its own, or whose file another trace of the list names, is given a name.
    if (!NamesAStoredFile(*active) || FileNamedByAnother(*m_pTraceList, *active)) {
        OnFileSaveAs();
        return;
    }
    // Each trace goes back to its own file, never to a path another file named, nor to one another trace
    // of the list names.
    std::vector<CTraceItem*> items{active};
    for (int i = 0; i < m_pTraceList->GetCount(); ++i) {
        CTraceItem* item = m_pTraceList->GetItem(i);
        // A member whose name a folder or a link holds now is one too: the check below has the user name
        // its file rather than leave it out unsaid.
        if (item != active && item->m_nGroup == active->m_nGroup && HasFilePath(*item) &&
            !FileNamedByAnother(*m_pTraceList, *item))
            items.push_back(item);
    }
    // A file that no longer holds what its trace was read from or written to (another run took its name,
    // or it was changed from outside) is not written over: the user names the file.
    for (const CTraceItem* item : items)
        if (!hh::FileIsItemsOwn(*item)) {
            OnFileSaveAs();
            return;
        }
    SaveItems(items);
}

void CLumetraDoc::OnFileSaveAs() {
    CollapseFilesGroup();
    if (MeasurementRunning() || m_pTraceList->GetCount() == 0) return;
    if (m_bSavePathPending) {
        ReadLastSavedPath(m_strLastSavedPath);
        m_bSavePathPending = 0;
    }
    CTraceItem* active = m_pTraceList->GetActiveItem();
    const QString start = Q(active->m_strPath).contains(QLatin1Char('\\')) ? Q(active->m_strPath) : Q(m_strLastSavedPath);
    CSaveFileDlg dlg(nullptr, start, m_pTraceList);
    if (dlg.DoModal() != IDOK) return;
    const QString base = WithoutSorExt(hh::FolderPart(dlg.m_strPath) + dlg.m_strFileName);
    m_strLastSavedPath = W(base + hh::SorExt());
    std::vector<CTraceItem*> items;
    std::vector<TwString> oldPaths;
    std::vector<TLinks> oldLinks;
    if (dlg.m_groupIndices.size() == 1) {
        CTraceItem* item = m_pTraceList->GetItem(dlg.m_groupIndices[0]);
        oldPaths.push_back(item->m_strPath);
        oldLinks.push_back(TLinks::Of(item->m_pSorData->ozmParams));
        item->m_strPath = m_strLastSavedPath;
        items.push_back(item);
    } else {
        auto pathOf = [&](int i) {
            return base + QStringLiteral("_") + QString::number(m_pTraceList->GetItem(i)->m_pSorData->genParams->NW) +
                   hh::SorExt();
        };
        // One trace per file: a later member of a wavelength already taken is left out, so no file is written
        // twice and none names itself as its other wavelength.
        std::vector<int> members;
        for (int i : dlg.m_groupIndices) {
            bool taken = false;
            for (int j : members) taken = taken || pathOf(j) == pathOf(i);
            if (!taken) members.push_back(i);
        }
        dlg.m_groupIndices = members;
        for (int i : dlg.m_groupIndices) {
            CTraceItem* item = m_pTraceList->GetItem(i);
            oldPaths.push_back(item->m_strPath);
            oldLinks.push_back(TLinks::Of(item->m_pSorData->ozmParams));
            item->m_strPath = W(pathOf(i));
            m_strLastSavedPath = item->m_strPath;
            TSorBlockOZMParameters* ozm = item->m_pSorData->ozmParams;
            if (ozm) {
                ozm->SetWavelengthNameCount(static_cast<int>(dlg.m_groupIndices.size()) - 1);
                size_t k = 0;
                for (int j : dlg.m_groupIndices) {
                    if (j == i) continue;
                    ozm->WLNamesW[k] = W(pathOf(j));
                    ozm->WLNames[k] = ozm->WLNamesW[k].ToNarrow();
                    ++k;
                }
            }
            items.push_back(item);
        }
    }
    // The user agreed to replace the files that stood under the new names when asked. The group's files are
    // written all or none.
    std::vector<CTraceItem*> written;
    if (!SaveItemsWhole(items, written)) {
        // Every trace keeps the file and the links it had; one whose file could not be taken back names only
        // the files left written with it, so that no file names one that is not there.
        for (size_t k = 0; k < items.size(); ++k) {
            if (std::find(written.begin(), written.end(), items[k]) != written.end()) continue;
            items[k]->m_strPath = oldPaths[k];
            if (TSorBlockOZMParameters* ozm = items[k]->m_pSorData->ozmParams) oldLinks[k].Restore(*ozm);
        }
        if (items.size() > 1)
            for (CTraceItem* item : written) {
                TSorBlockOZMParameters* ozm = item->m_pSorData->ozmParams;
                if (!ozm) continue;
                ozm->SetWavelengthNameCount(static_cast<int>(written.size()) - 1);
                size_t k = 0;
                for (CTraceItem* other : written) {
                    if (other == item) continue;
                    ozm->WLNamesW[k] = other->m_strPath;
                    ozm->WLNames[k] = ozm->WLNamesW[k].ToNarrow();
                    ++k;
                }
                int reason = 0;
                if (!hh::SaveTraceItem(*item, &reason))
                    Message(QStringLiteral("Невозможно сохранить файл:\n") + Q(item->m_strPath) + QLatin1Char('\n') +
                            hh::WriteFailureText(reason));
            }
    }
    RefillTraceTree();
    // The view draws the trace's name from its file: drawn again, it shows the new one.
    m_bTracesChanged = 1;
    if (m_pFirstView) m_pFirstView->update();
    WriteLastSavedPath(m_strLastSavedPath);
}

void CLumetraDoc::RemoveActive(bool menu) {
    if (m_pTraceList->GetCount() == 0 || MeasurementRunning()) return;
    m_pTraceList->Remove(m_pTraceList->m_nActive, false, CTraceList::kMaxTraces);
    m_bTracesChanged = 1;
    const int hint = m_pTraceList->GetCount() == 0 ? 12 : m_pTraceList->m_nActive != 0 ? (menu ? 8 : 7) : (menu ? 6 : 5);
    UpdateAllViews(hint);
    if (m_pTraceList->GetCount() == 1) OnActiveTraceToFront();
    RefillTraceTree();
}

void CLumetraDoc::OnRemoveAllTraces() {
    if (m_pTraceList->GetCount() == 0 || MeasurementRunning()) return;
    while (m_pTraceList->GetCount() > 0) m_pTraceList->Remove(0, false, CTraceList::kMaxTraces);
    m_bTracesChanged = 1;
    UpdateAllViews(13);
    RefillTraceTree();
}

void CLumetraDoc::OnRemoveOtherTraces() {
    if (m_pTraceList->GetCount() < 2 || MeasurementRunning()) return;
    m_pTraceList->Move(m_pTraceList->m_nActive, 0);
    while (m_pTraceList->GetCount() >= 2) m_pTraceList->Remove(1, false, CTraceList::kMaxTraces);
    m_pTraceList->m_nActive = 0;
    m_bTracesChanged = 1;
    UpdateAllViews(6);
    RefillTraceTree();
}

void CLumetraDoc::ActiveToFront(bool menu) {
    // The measurement adds to the same list: nothing moves while it runs.
    if (m_pTraceList->GetCount() == 0 || MeasurementRunning()) return;
    m_pTraceList->Move(m_pTraceList->m_nActive, 0);
    m_pTraceList->m_nActive = 0;
    RefillTraceTree();
    m_bTracesChanged = 1;
    UpdateAllViews(menu ? 6 : 5);
}
