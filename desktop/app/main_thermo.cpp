// The main form's temperature commands: the temperature trace of a temperature-sensing fibre, made from
// the traces of the active window and the stored temperature template, and the threshold dialog.
#include "desktop/app/main_form.h"

#include "analysis/events/editing.h"
#include "analysis/filter/sorfilter.h"
#include "common/ini/ini.h"
#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "common/trace/soremb.h"
#include "desktop/child/child.h"
#include "desktop/files/module_files.h"
#include "desktop/thermo/thermo_th_dialog.h"
#include "desktop/thermo/thermo_thresholds.h"
#include "desktop/thermo/thermo_trace.h"
#include "platform/core/paths.h"
#include "platform/ui/actions.h"
#include "platform/ui/services.h"

#include <cmath>
#include <memory>
#include <string>

namespace {

constexpr int32_t kMultimode = 651;

// [MAIN] of Thermo.ini; a missing file or key gives the default.
struct TThermoSettings {
    double degDb = 0.0135;
    double deltaDbKm = -0.11;
    int32_t as2el = 0;
    int32_t filter = 0;
};

TThermoSettings ReadThermoSettings() {
    TThermoSettings s;
    TIni ini(ThermoIniPath().c_str());
    if (ini.Load() != 0)
        return s;
    s.degDb = ini.ReadFloat("MAIN", "deg_db", s.degDb);
    s.deltaDbKm = ini.ReadFloat("MAIN", "delta_dbkm", s.deltaDbKm);
    s.as2el = ini.ReadInteger("MAIN", "AS2EL", s.as2el);
    s.filter = ini.ReadInteger("MAIN", "Filter", s.filter);
    return s;
}

std::unique_ptr<TSorData> Copy(const TSorData* source) {
    auto copy = std::make_unique<TSorData>();
    copy->Assign(source);
    return copy;
}

bool IsAntiStokes(const TSorData* t) {
    return t && t->ozmParams && t->ozmParams->TYP.CompareNoCase("AS") == 0;
}

bool HoldsSorItem(const TSorData* t) {
    return t->embData->FindItem(TString("SOR")) != nullptr;
}

// Items the trace carries in its file (the linear copy made on loading is not one of them).
int StoredItemCount(const TSorData* t) {
    int n = 0;
    for (int i = 0; i < t->embData->items.count; ++i)
        if (const TEmbData1E* item = t->embData->GetItem(i); item && item->GetWriteFlag())
            ++n;
    return n;
}

void EmbedTrace(TSorData* target, const TSorData* trace) {
    auto* item = new TEmbData1E();
    item->SetDescription(TString("SOR"));
    item->SetSorData(trace);
    target->embData->AddItem(item);
}

// The source's name without its wavelength suffix, "_thermo" before the extension.
std::string ThermoName(TModuleFiles* files, const TString& source) {
    TString name = source;
    if (files)
        files->StripWavelengthSuffix(name, 0);
    std::string text = name.text;
    const size_t slash = text.find_last_of("/\\");
    const size_t dot = text.rfind('.');
    const size_t at = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? dot : text.size();
    return text.insert(at, "_thermo");
}

// A command of a trace window with its tag, as its menu entry would run it.
void RunChildCommand(TfrmChild* child, int32_t tag) {
    TAction command(nullptr, tag);
    child->ActionExecute(&command);
}

} // namespace

void TfrmMain::ThermoSensorTrace() {
    TfrmChild* w = ActiveChild();
    if (!w || !w->RefList.CurrentRef())
        return;
    TRefList& list = w->RefList;
    const TRef* current = list.CurrentRef();
    const bool multimode = current->data->genParams->FT == kMultimode;
    const bool haveTemplate = !RefTemplateT.IsEmpty;
    if (!multimode && !haveTemplate)
        return;
    const TThermoSettings settings = ReadThermoSettings();
    TSorData* templ = RefTemplateT.data;
    std::unique_ptr<TSorData> s, b, a;
    int nameSource = 0;

    if (multimode) {
        s = Copy(current->data);
        if (list.Count() == 2) {
            const TSorData* other = list.Get(list.Current == 0 ? 1 : 0)->data;
            if (IsAntiStokes(other) && StoredItemCount(s.get()) >= 1 && !HoldsSorItem(s.get()))
                EmbedTrace(s.get(), other);
        }
        b = haveTemplate ? Copy(templ) : std::make_unique<TSorData>();
        if (TSorData* r = EmbeddedSorTrace(b.get())) {
            const double tb = DeviceTemperature(b.get());
            const double tr = DeviceTemperature(r);
            r->ozmParams->TEMPK = static_cast<uint16_t>(std::trunc((tb - tr + 273.15) * 100.0 + 0.5));
            TSorData t;
            t.Assign(r);
            b->GetRefDiffEvents(t.keyEvents);
            ScaleThermoTrace(&t, 200, -5.0, settings.degDb, 0);
            CalcThermoTraceRef(s.get(), &t, settings.degDb, -60.0, 140.0);
        } else {
            CalcThermoTraceATP(s.get(), b.get(), -0.2, settings.deltaDbKm, 0.2, 0.0, settings.degDb, 0);
        }
        if (haveTemplate) {
            CopyEventsFromTrace(s.get(), templ);
            // The window's own traces take the template's events too when theirs differ in number.
            if (current->data->keyEvents->TNKE != templ->keyEvents->TNKE)
                RunChildCommand(w, 518);
        }
    } else {
        bool fromTemplate = false;
        for (int i = 0; i < list.Count(); ++i) {
            TSorData* t = list.Get(i)->data;
            if (t->genParams->NW == 1550) {
                b = Copy(t);
                CopyEventsFromTrace(t, templ);
            } else if (t->genParams->NW == 1625 && !IsAntiStokes(t)) {
                s = Copy(t);
                nameSource = i;
                CopyEventsFromTrace(t, templ);
            }
            if (IsAntiStokes(t))
                a = Copy(t);
        }
        if (!b && templ->genParams->NW == 1550) {
            b = Copy(templ);
            fromTemplate = true;
        }
        if (!s || !b)
            return;
        // The merge below already averages the group index into s: the mean is taken of the traces'
        // own indices, not of that result again.
        const double giS = s->fxdParams->GI * 0.00001;
        const double giB = b->fxdParams->GI * 0.00001;
        bool embeddedSor = false;
        if (a)
            EmbedTrace(s.get(), a.get());
        else
            embeddedSor = HoldsSorItem(s.get());
        CopyEventsFromTrace(s.get(), templ);
        if (!fromTemplate)
            CopyEventsFromTrace(b.get(), templ);
        MergeRefEvents(s.get(), b.get(), settings.as2el);
        CalcThermoTraceEvents(s.get(), nullptr, 0.2, settings.degDb);
        CopyEventsFromTrace(s.get(), templ);
        s->genParams->CMT = plat::FileNamePart(RefTemplateT.FileName.text).c_str();
        const double g = (giS + giB) / 2.0;
        const auto groupIndex = static_cast<int32_t>(std::lround(g * 100000.0));
        TSorData* named = list.Get(nameSource)->data;
        if (a)
            named->fxdParams->GI = groupIndex;
        else if (embeddedSor)
            if (TSorData* embedded = EmbeddedSorTrace(named))
                embedded->fxdParams->GI = groupIndex;
        s->fxdParams->DTS = named->fxdParams->DTS;
    }
    w->Modified = true;
    w->RefreshRefs(false);

    const std::string name = ThermoName(Files(), list.Get(nameSource)->FileName);
    TruncateAfterFiberEnd(s.get());
    auto* ref = new TRef(TString(name.c_str()));
    ref->data->Assign(s.get());
    ref->data->InitLevels(); // the degrees' scale, not the source trace's levels
    ref->IsNew = 1;
    TfrmChild* window = NewChildWindow(name);
    if (!window) {
        delete ref;
        return;
    }
    window->ThermoWindow = 1;
    window->ApplyPreferences();
    // Its threshold lines as the temperature thresholds show them.
    double lines[TThermoThresholds::kCount];
    ReadThresholdLines(ThermoIniPath().c_str(), lines);
    for (int i = 0; i < TThermoThresholds::kCount; ++i)
        window->ThresholdLevels[i] = lines[i];
    window->AddRef(ref, true);
    window->Modified = true;
    if (settings.filter != 0)
        RunChildCommand(window, 414);
}

int TfrmMain::GetThermoSensorTrace(TSorData* trace, TSorData* other) {
    if (!trace || !IsAntiStokes(EmbeddedSorTrace(trace)) || RefTemplateT.IsEmpty)
        return 0;
    const TThermoSettings settings = ReadThermoSettings();
    TSorData* templ = RefTemplateT.data;
    if (other) {
        CopyEventsFromTrace(other, templ);
        MergeRefEvents(trace, other, settings.as2el);
    } else {
        // The stored template stays as it is whatever the merge does with its reference.
        const std::unique_ptr<TSorData> reference = Copy(templ);
        MergeRefEvents(trace, reference.get(), settings.as2el);
    }
    CalcThermoTraceEvents(trace, nullptr, 0.2, settings.degDb);
    CopyEventsFromTrace(trace, templ);
    TruncateAfterFiberEnd(trace);
    if (settings.filter != 0) {
        TSorFilter filter(trace);
        filter.ProcessTrace(trace->ozmParams->IsFiltered() ? 0 : 6);
    }
    return 1;
}

void TfrmMain::actModeThermoThresholdExecute() {
    TfrmThermoTH dialog(this);
    if (UiServices().ExecDialog(dialog) != 1)
        return;
    TfrmChild* w = ActiveChild();
    if (!w)
        return;
    // Only the enabled thresholds whose line is to be drawn are shown.
    double lines[TThermoThresholds::kCount];
    ReadThresholdLines(ThermoIniPath().c_str(), lines);
    for (int i = 0; i < TThermoThresholds::kCount; ++i)
        w->ThresholdLevels[i] = lines[i];
    w->RefreshRefs(false);
}
