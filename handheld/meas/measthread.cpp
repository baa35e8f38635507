// The measurement thread: wavelength slot by slot, it prepares the engine, steps the measurement, keeps
// the newest trace in the trace list, stamps, analyses and autosaves it. Only the GUI thread touches the
// list, its items, the view and the wait window: every such call and every message is one synchronised
// call, during which this thread waits.
#include "handheld/meas/measmodule.h"

#include "analysis/thresholds/thresholds.h"
#include "common/base/logfile.h"
#include "common/trace/sordata.h"
#include "handheld/filedlg/saverecovery.h"
#include "handheld/filedlg/tracefiles.h"
#include "handheld/kit/messages.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/kit/question.h"
#include "handheld/kit/strings.h"
#include "handheld/util/dualstring.h"
#include "handheld/util/globals.h"
#include "handheld/view/tracelist.h"
#include "handheld/meas/measview.h"
#include "platform/ce/device.h"
#include "platform/core/cp1251.h"
#include "platform/core/version_resource.h"
#include "platform/ui/sync.h"

#include <QThread>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>

namespace {

constexpr int kEnded = 10001;
constexpr int kStopFailed = 875;
constexpr int kDeviceErrorFirst = 814; // the engine's device and module errors: 814 + code
constexpr int kDeviceErrorLast = 869;
constexpr int kNoAnswer = kDeviceErrorFirst + 1;
constexpr int kWaitText = 35093;
constexpr int kNoticeFull = 34964;
constexpr int kStepQuestion = 35181;
constexpr int kDefaultNamePrefix = 32916;
constexpr int kWaitTextControl = 1094;

// A threshold in thousandths, rounded as the trace fields take it.
uint16_t Thousandths(double value) {
    const double v = value * 1000.0 + 0.5;
    if (!(v > 0)) return 0;
    if (v >= std::numeric_limits<uint16_t>::max()) return std::numeric_limits<uint16_t>::max();
    return static_cast<uint16_t>(v);
}

TString Narrow(const CString& text) { return TString(plat::Utf16ToCp1251(text).c_str()); }

} // namespace

// One run of the thread over the session's slots.
struct TMeasRun {
    CMeasSession& s;
    CMeasModule& engine;
    const TMeasRunContext& ctx;
    std::unique_ptr<CWaitDlg> wait;

    TMeasRun(CMeasSession& session, CMeasModule& e) : s(session), engine(e), ctx(session.m_ctx) {}

    void Send(int message, intptr_t wParam, intptr_t lParam) {
        CMeasView* view = ctx.view;
        Synchronize([&] {
            if (view) SendMessage(view->MeasTarget(), message, wParam, lParam);
        });
    }
    intptr_t Self() const { return reinterpret_cast<intptr_t>(&s); }

    std::string Param(int selector, int* result = nullptr) {
        int in = selector;
        void* out = nullptr;
        const int r = engine.ServiceFunction(702, &in, &out);
        if (result) *result = r;
        return out ? static_cast<const char*>(out) : "";
    }
    void SetParam(int parameter, int32_t value) {
        int in = parameter;
        void* out = nullptr;
        std::memcpy(&out, &value, sizeof value);
        engine.ServiceFunction(705, &in, &out);
    }
    int Service(int code, int input) {
        int in = input;
        void* out = nullptr;
        return engine.ServiceFunction(code, &in, &out);
    }

    void ShowWait(bool show) {
        Synchronize([&] {
            if (!wait) {
                wait = std::make_unique<CWaitDlg>(nullptr);
                wait->Create();
            }
            wait->ShowWindow(show);
            if (show) {
                wait->repaint();
                if (QWidget* text = wait->GetDlgItem(kWaitTextControl)) text->repaint();
            }
        });
    }
    void DestroyWait() {
        Synchronize([&] {
            if (wait) wait->DestroyWindow();
            wait.reset();
        });
    }
    void Finish() {
        Synchronize([&] { s.OnFinished(); });
    }
    // A run of several autosaved wavelengths notes its files before each autosave, so that a start after a
    // stop in between can make them name each other: those saved so far with what was written to them, and
    // `pending` (empty: none), the one about to be written.
    void NoteRunFiles(size_t slot, const CString& pending) {
        int autosaved = 0;
        for (uint8_t on : s.m_abAutosave) autosaved += on ? 1 : 0;
        if (autosaved < 2) return;
        std::vector<hh::TLinkSaveFile> files;
        for (size_t k = 0; k < s.m_astrRunFile.size(); ++k)
            if (!s.m_astrRunFile[k].empty() && (k != slot || pending.empty()))
                files.push_back({s.m_astrRunFile[k], s.m_astrRunSum[k], true});
        if (!pending.empty()) files.push_back({pending, std::string(), true});
        if (const int err = hh::BeginLinkSave(files)) s.m_nRunNoteError = err;
    }
    static std::string HostOf(const CString& device) {
        const plat::ce::HostPath p = plat::ce::ToHostPath(device);
        return p ? p.path : std::string();
    }

    // The run ends with an error: currentSlot stays at the failed slot, so the next start resumes there.
    void ErrorEnd(int code) {
        // A resumed run notes its files again; until then they are not the link re-save's.
        hh::EndLinkSave();
        Send(WM_MEAS_ERROR, 0, code);
        s.m_bRunning = 0;
        s.m_pLastTrace = nullptr;
        DestroyWait();
    }

    // A slot that fails after its first read-out: its trace was never written, so it names no file (the
    // planned autosave name is the next good trace's), and it is no member of the run a next start resumes.
    // Its averaging ended there: the trace is read by its own figures and, short of the averages planned,
    // is a partial measurement as a stopped one is, in the list and in any file it is saved to.
    bool SlotFailed(CTraceItem* item, int code, int slot) {
        if (item)
            Synchronize([&] {
                TSorData& t = *item->m_pSorData;
                const int scale = t.ozmParams && t.ozmParams->NASF ? t.ozmParams->NASF : 1;
                const int planned = t.workRecord.PlannedSteps;
                const bool shortOfPlan = planned <= 0 || static_cast<int>(t.fxdParams->NAV) / scale < planned;
                EndOfSlotStamps(*item, slot);
                if (!s.m_bLive && shortOfPlan) {
                    item->m_bPartial = 1;
                    MarkPartialTrace(t);
                }
                item->m_strPath = TwString(DefaultName(t).c_str());
                item->m_nGroup = -1;
                if (ctx.view) ctx.view->TraceNamesChanged();
            });
        ErrorEnd(code);
        return false;
    }

    CString DefaultName(const TSorData& trace) const {
        return hh::StrW(kDefaultNamePrefix) + FormatString("%02u_%d", g_nMeasRunCounter, static_cast<int>(trace.genParams->NW));
    }

    int Prepare() {
        const int mode = s.m_bLive ? 600 : 601;
        int r = engine.MeasPrepare(mode);
        // A board that fails here is started again on the link it was started with (the controller, the
        // run number and the slot stay), and prepared once more.
        if (r >= kDeviceErrorFirst && r <= kDeviceErrorLast && ctx.linkKind != 0) {
            if (g_pLogFile) g_pLogFile->Warning('M', "MeasPrepare", ("device error " + std::to_string(r) + ", instrument started again").c_str());
            if (engine.InitOTDR(ctx.linkKind, ctx.linkText.c_str(), ctx.linkSpeed) == 0) r = engine.MeasPrepare(mode);
        }
        return r;
    }

    // A board started again while the program was idle has lost its link: the slot's first request gets
    // no answer. The instrument is started again on its link, the slot's laser and settings given again,
    // and the slot prepared anew; false when the board is really gone.
    bool StartAgain(int slot) {
        if (ctx.linkKind == 0) return false;
        if (g_pLogFile) g_pLogFile->Warning('M', "MeasStep", "no answer, instrument started again");
        if (engine.InitOTDR(ctx.linkKind, ctx.linkText.c_str(), ctx.linkSpeed) != 0) return false;
        SetParam(1, slot);
        Service(716, 15);
        return engine.MeasPrepare(s.m_bLive ? 600 : 601) == 0;
    }

    void Stamp(TSorData& t) {
        if (t.ozmParams) t.ozmParams->KQFL = 7;
        TSorBlockSupplierParameters& sup = *t.supParams;
        const TString engineModel = sup.MFID;
        sup.MFID = Narrow(ctx.deviceType);
        sup.OTDR = Narrow(ctx.serialNumber);
        const std::string omsn = sup.OMSN.text;
        const size_t slash = omsn.find('/');
        if (slash != std::string::npos) {
            sup.OMID = TString((omsn.substr(0, slash) + " " + sup.OMID.text).c_str());
            sup.OMSN = TString(omsn.substr(slash + 1).c_str());
        } else {
            sup.OMID = TString((std::string(engineModel.text) + " " + sup.OMID.text).c_str());
        }
    }

    void EndOfSlotStamps(CTraceItem& item, int slot) {
        TSorData& t = *item.m_pSorData;
        // The slot's measurement is over, stopped or not: from here on the trace's own figures are read
        // (its spacing and averages, as its file stores them), not those of the run that filled it.
        t.workRecord.AcqState = 0;
        if (TTH* th = ctx.thresholds ? ctx.thresholds(slot) : nullptr) {
            t.fxdParams->LT = Thousandths(th->THLoss);
            t.fxdParams->RT = Thousandths(-th->THRef);
            t.fxdParams->ET = Thousandths(th->THEnd);
            if (t.ozmParams) t.ozmParams->CT = Thousandths(th->dBkm);
        }
        t.supParams->SR = TString(plat::GetVersionStrings(nullptr).fileVersion.c_str());
    }

    // The slot's measurement. False when the run ended here (error).
    bool MeasureSlot(int slot, bool& stoppedByUser) {
        const size_t si = static_cast<size_t>(slot);
        ShowWait(true);
        Service(716, 15);
        int r = Prepare();
        if (r != 0) {
            ErrorEnd(r);
            return false;
        }
        CTraceItem* item = nullptr;
        TSorData* trace = nullptr;
        s.m_pLastTrace = nullptr;
        bool stoppedHere = false;
        bool startedAgain = false;
        for (;;) {
            Send(WM_MEAS_PROGRESS, Self(), 0);
            if (trace) {
                int32_t startX = 0, endX = 0;
                Synchronize([&] {
                    if (ctx.view) {
                        startX = ctx.view->GetViewStartX();
                        endX = ctx.view->GetViewEndX();
                    }
                });
                double window[2] = {trace->DistanceToTime(startX / 10000.0) * 0.2, trace->DistanceToTime(endX / 10000.0) * 0.2};
                int in = 1;
                engine.ServiceFunction(722, &in, reinterpret_cast<void**>(window));
            }
            TSorData* delivered = trace;
            if (s.m_bStopRequested) {
                r = engine.MeasStop(&delivered, 0);
                if (r == kStopFailed) return SlotFailed(item, r, slot);
                stoppedHere = true;
            } else {
                if (s.m_bSwitchRequested) {
                    r = engine.MeasStop(&delivered, 1);
                    if (r == kStopFailed) return SlotFailed(item, r, slot);
                    s.m_bLive = !s.m_bLive;
                    r = engine.MeasPrepare(s.m_bLive ? 600 : 601);
                    if (r != 0) return SlotFailed(item, r, slot);
                    s.m_bSwitchRequested = 0;
                }
                r = engine.MeasStep(&delivered);
                if (r == kEnded) break;
                if (r == kNoAnswer && !item && !startedAgain) {
                    startedAgain = true;
                    if (StartAgain(slot)) continue;
                }
                if (r != 0) return SlotFailed(item, r, slot);
            }
            // A stop before the first trace leaves nothing to keep.
            if (!delivered) break;
            trace = delivered;
            s.m_pLastTrace = trace;
            CString name;
            if (!item) {
                s.m_abAutosaveThisRun[si] = s.m_abAutosave[si];
                // The files the listed traces and this run's slots carry keep their numbers, stored or
                // not: a new file under such a name would be written over by a later save of that trace,
                // or be linked to as another run's file.
                std::vector<CString> taken;
                Synchronize([&] {
                    if (CTraceList* list = ctx.traceList)
                        for (int i = 0; i < list->GetCount(); ++i) {
                            const TwString& path = list->GetItem(i)->m_strPath;
                            taken.emplace_back(path.text, static_cast<size_t>(path.length));
                        }
                });
                for (const CString& file : s.m_astrRunFile)
                    if (!file.empty()) taken.push_back(file);
                name = s.m_abAutosave[si] ? s.MakeAutosaveName(slot, taken) + u".sor" : DefaultName(*trace);
                if (s.m_abAutosave[si]) s.m_astrLastAutosaveName[si] = name.substr(0, name.size() - 4);
            }
            Synchronize([&] {
                CTraceList* list = ctx.traceList;
                if (!item) {
                    item = new CTraceItem(TwString(name.c_str()));
                    item->m_pSorData->Assign(trace);
                    item->m_nGroup = static_cast<int>(5000 + g_nMeasRunCounter);
                    item->m_bMeasured = 1;
                    if (list) {
                        list->Insert(item, 0);
                        list->m_nActive = 0;
                    }
                    if (ctx.view) {
                        ctx.view->SaveZoom();
                        ctx.view->m_bFirstTrace = 1;
                    }
                } else {
                    item->m_pSorData->Assign(trace);
                    if (list && list->GetCount() > 0 && list->GetItem(0) == item && !list->IsSameScale()) {
                        if (ctx.view) ctx.view->SaveZoom();
                        list->UpdateScale(true);
                        if (ctx.view) {
                            ctx.view->ZoomToFit(false);
                            ctx.view->RestoreZoom();
                        }
                    }
                }
                Stamp(*item->m_pSorData);
                if (ctx.listChanged) *ctx.listChanged = 1;
            });
            Send(WM_MEAS_PROGRESS, Self(), 1);
            ShowWait(false);
            if (stoppedHere) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stoppedByUser = stoppedHere;
        // A slot that ended before any trace makes no item and reports nothing.
        if (!item) return true;

        Synchronize([&] { EndOfSlotStamps(*item, slot); });
        Send(WM_MEAS_AUTOANALYSIS, 0, ctx.applyAnalysis ? *ctx.applyAnalysis : 0);
        // An averaged measurement stopped before its end holds fewer averages than it was set to.
        // The file says so too, for whoever opens it later.
        if (stoppedHere && !s.m_bLive) Synchronize([&] {
            item->m_bPartial = 1;
            MarkPartialTrace(*item->m_pSorData);
        });
        if (!s.m_abAutosaveThisRun[si] || s.m_bUserStopped) {
            if (s.m_bUserStopped) Synchronize([&] { item->m_strPath = TwString(DefaultName(*item->m_pSorData).c_str()); });
            Send(WM_MEAS_SAVED, 0, 0);
        } else {
            CString folder = s.m_astrAutosavePath[si];
            while (!folder.empty() && (folder.back() == u'\\' || folder.back() == u'/')) folder.pop_back();
            if (folder.empty() || !plat::ce::IsDirectory(folder)) {
                Synchronize([&] { item->m_strPath = TwString(DefaultName(*item->m_pSorData).c_str()); });
                Send(WM_MEAS_SAVED, Self(), 0);
            } else {
                bool saved = false;
                int reason = 0;
                QString taken; // the planned name, where something appeared under it while the slot measured
                hh::TNameHolder takenBy = hh::TNameHolder::File;
                Synchronize([&] {
                    const auto path = [&] { return CString(item->m_strPath.text, size_t(item->m_strPath.length)); };
                    NoteRunFiles(si, path());
                    saved = hh::SaveTraceItem(*item, &reason);
                    // Whatever appeared under the planned name (a file, a folder, a link) is kept: the trace
                    // takes the next free number.
                    for (int attempt = 0; !saved && (reason == EEXIST || reason == EISDIR) && attempt < 20; ++attempt) {
                        if (taken.isEmpty()) {
                            taken = QString::fromStdU16String(path());
                            takenBy = hh::NameHolder(taken);
                        }
                        std::vector<CString> names{path()};
                        if (CTraceList* list = ctx.traceList)
                            for (int i = 0; i < list->GetCount(); ++i) {
                                const TwString& listed = list->GetItem(i)->m_strPath;
                                names.emplace_back(listed.text, static_cast<size_t>(listed.length));
                            }
                        for (const CString& file : s.m_astrRunFile)
                            if (!file.empty()) names.push_back(file);
                        const CString next = s.MakeAutosaveName(slot, names) + u".sor";
                        if (next == path()) break;
                        item->m_strPath = TwString(next.c_str());
                        s.m_astrLastAutosaveName[si] = next.substr(0, next.size() - 4);
                        NoteRunFiles(si, path());
                        saved = hh::SaveTraceItem(*item, &reason);
                    }
                    // The planned name was never written: kept, it would be the next run's name too, and a
                    // later SAVE would write this trace over that run's file.
                    if (saved) {
                        s.m_astrRunFile[si] = path();
                        s.m_astrRunSum[si] = hh::FileSum(HostOf(path()));
                        NoteRunFiles(si, CString());
                        if (!taken.isEmpty() && ctx.view) ctx.view->TraceNamesChanged();
                    } else {
                        NoteRunFiles(si, CString());
                        item->m_strPath = TwString(DefaultName(*item->m_pSorData).c_str());
                        s.m_astrLastAutosaveName[si].clear();
                        if (ctx.view) ctx.view->TraceNamesChanged();
                    }
                });
                // The notice names the file written and, where something else held the planned name, what held it.
                const QString takenText = takenBy == hh::TNameHolder::Folder ? QStringLiteral("Имя %1 занято папкой: она не заменена")
                                          : takenBy == hh::TNameHolder::Link ? QStringLiteral("Имя %1 занято ссылкой: по ней ничего не записано")
                                                                             : QStringLiteral("Имя %1 занято другим файлом: он не заменён");
                const QString note = taken.isEmpty() ? QString() : takenText.arg(taken.mid(taken.lastIndexOf(QLatin1Char('\\')) + 1));
                const intptr_t told = note.isEmpty() ? 0 : reinterpret_cast<intptr_t>(&note);
                Send(WM_MEAS_SAVED, saved ? told : reason, saved ? 1 : kMeasSaveFailed);
            }
        }
        Synchronize([&] {
            auto* copy = new CTraceItem;
            *copy = *item;
            if (ctx.view)
                ctx.view->AddToMeasBuffer(copy);
            else
                delete copy;
        });
        s.m_anMeasured[si] = 1;
        return true;
    }

    // Whether the list has a place for every wavelength the run has still to measure (one in live mode,
    // which stays on its first). Only a list near its limit asks the engine which wavelengths are on; the
    // selection is given back as found.
    bool RoomForRun(int initialIndex) {
        int count = 0;
        Synchronize([&] { count = ctx.traceList ? ctx.traceList->GetCount() : 0; });
        if (count + CMeasSession::kSlots <= CTraceList::kMaxTraces) return true;
        const TString lasers = TString((Param(1) + "/").c_str());
        int needed = 0;
        for (int slot = s.m_nCurrentSlot; slot < CMeasSession::kSlots; ++slot) {
            bool exists = true;
            for (int f = 0; f <= slot && exists; ++f) exists = CDualString::GetField(lasers, f).length > 0;
            if (!exists) continue;
            SetParam(1, slot);
            if (!Param(15).starts_with('0')) ++needed;
        }
        SetParam(1, initialIndex);
        if (s.m_bLive) needed = std::min(needed, 1);
        return count + needed <= CTraceList::kMaxTraces;
    }

    void Run() {
        s.m_bRunning = 1;
        Send(WM_MEAS_STARTED, Self(), 0);
        ShowWait(true);
        int initialIndex = 0;
        Param(20, &initialIndex);
        s.m_nMeasuredCount = 0;
        if (s.m_nMeasMode == 1) {
            const int r = Service(723, 20);
            if (r == 0) {
                bool yes = false;
                Synchronize([&] {
                    CQuestionDlg question(ctx.view ? ctx.view->MeasWindow() : nullptr, hh::Str(kStepQuestion), false);
                    yes = question.DoModal() == IDOK && question.m_bYes;
                });
                if (!yes) {
                    s.m_bRunning = 0;
                    Finish();
                    DestroyWait();
                    return;
                }
            } else if (r == -1) {
                ErrorEnd(-1);
                return;
            }
        }
        // The whole run needs a place in the list for each wavelength it measures: refused before the first
        // is measured, so that no run leaves a wavelength's file without its partner.
        if (!RoomForRun(initialIndex)) {
            s.m_bRunning = 0;
            Finish();
            Synchronize([&] { ShowNotice(hh::Str(kNoticeFull), QStringLiteral("!"), 5, ctx.view ? ctx.view->MeasWindow() : nullptr); });
            DestroyWait();
            return;
        }
        bool stoppedByUser = false;
        int selected = initialIndex;
        for (; s.m_nCurrentSlot < CMeasSession::kSlots; s.m_nCurrentSlot = s.m_nCurrentSlot + 1) {
            const int slot = s.m_nCurrentSlot;
            const TString lasers = TString((Param(1) + "/").c_str());
            bool exists = true;
            for (int f = 0; f <= slot && exists; ++f) exists = CDualString::GetField(lasers, f).length > 0;
            if (!exists) continue;
            const int selectedBefore = selected;
            SetParam(1, slot);
            selected = slot;
            if (Param(15).starts_with('0')) continue;
            if (stoppedByUser) break;
            // Only a slot about to be measured needs room in the list: a full list after the run's last
            // slot refuses nothing. A refused slot leaves the selection as it found it.
            int count = 0;
            Synchronize([&] { count = ctx.traceList ? ctx.traceList->GetCount() : 0; });
            if (count > CTraceList::kMaxTraces - 1) {
                SetParam(1, selectedBefore);
                s.m_bRunning = 0;
                Finish();
                Synchronize([&] { ShowNotice(hh::Str(kNoticeFull), QStringLiteral("!"), 5, ctx.view ? ctx.view->MeasWindow() : nullptr); });
                DestroyWait();
                return;
            }
            ++s.m_nMeasuredCount;
            if (!MeasureSlot(slot, stoppedByUser)) return;
        }
        SetParam(1, initialIndex);
        s.m_bRunning = 0;
        s.m_pLastTrace = nullptr;
        Finish();
        DestroyWait();
    }
};

void MeasThreadProc(CMeasSession* session) {
    // Without an engine or a list to measure into, the run ends before it began.
    if (!g_pMeasModule || !session->m_ctx.traceList) {
        session->m_bRunning = 0;
        return;
    }
    TMeasRun run(*session, *g_pMeasModule);
    run.Run();
}
