// Traces moving between windows: the program's compare buffer and event templates, and traces carried
// inside another trace's EmbData block.
#include "analysis/autoan/autoan_api.h"
#include "analysis/events/editing.h"
#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "common/trace/sorozmparams.h"
#include "desktop/child/child.h"
#include "platform/core/paths.h"
#include "desktop/child/child_host.h"
#include "desktop/files/module_files.h"
#include "desktop/refbox/refbox.h"
#include "desktop/shell/preferences.h"
#include "platform/ui/actions.h"

#include <QLabel>

#include <string>

namespace {

constexpr int32_t kTemperatureMode = 2;

std::string Text(const TString& s) {
    return s.c_str() ? std::string(s.c_str()) : std::string();
}

// "link.sor" with "_emb" becomes "link_emb.sor"; a name without extension takes the suffix at its end.
std::string WithSuffix(const std::string& path, const char* suffix) {
    const size_t dot = plat::FileNamePart(path).rfind('.');
    if (dot == std::string::npos)
        return path + suffix;
    const size_t at = plat::FolderPart(path).size() + dot;
    return path.substr(0, at) + suffix + path.substr(at);
}

bool Usable(const TRef* slot) {
    return slot && !slot->IsEmpty;
}

// The item that holds an embedded trace, or null (an item named "SOR" without a trace counts as none).
TEmbData1E* EmbeddedTraceItem(const TRef* ref) {
    if (!ref || !ref->data->embData)
        return nullptr;
    TEmbData1E* item = ref->data->embData->FindItem("SOR");
    return item && item->GetSorData() ? item : nullptr;
}

// Shows the file-name part of a slot and the full name as its hint; blank when the slot is empty and
// blankWhenEmpty.
void ShowSlotName(QLabel* label, const TRef* slot, bool blankWhenEmpty) {
    if (!label)
        return;
    const bool blank = !slot || (blankWhenEmpty && slot->IsEmpty);
    const std::string full = blank ? std::string() : Text(slot->FileName);
    label->setText(QString::fromLocal8Bit(plat::FileNamePart(full).c_str()));
    label->setToolTip(QString::fromLocal8Bit(full.c_str()));
}

} // namespace

bool TfrmChild::BufferFitsWindow() {
    const TRef* buffer = Host().CompareBuffer();
    if (!Usable(buffer))
        return false;
    const bool temperature = buffer->data->GetDataMode() == kTemperatureMode;
    return temperature == IsThermoTrace();
}

void TfrmChild::PasteFromBuffer() {
    const TRef* buffer = Host().CompareBuffer();
    // A trace of the other kind would be drawn on a scale it does not have.
    if (!Usable(buffer) || !RefList.CanAdd() || !BufferFitsWindow())
        return;
    TRef* only = RefList.Count() == 1 ? RefList.Get(0) : nullptr;
    if (only && only->data->dataPts->GetPointCount() == 0) {
        // A window made for a measurement that never ran takes the buffer as its own trace.
        only->data->Assign(buffer->data);
        only->FileName = buffer->FileName;
        only->IsNew = 1;
        only->IsAdded = 1;
        SetCaption(plat::FileNamePart(Text(buffer->FileName)));
        Modified = true;
        RefreshRefs(true);
        UpdateMainRefList(false);
        return;
    }
    auto* ref = new TRef;
    ref->Assign(buffer);
    ref->IsAdded = 1;
    if (!RefList.Add(ref))
        delete ref;
    UpdateMainRefList(false);
}

void TfrmChild::DeleteCurrentRef() {
    const TRef* ref = RefList.CurrentRef();
    // Only comparison traces leave a window: its file traces are what it saves.
    if (RefList.Current <= 0 || !ref || !ref->IsAdded)
        return;
    RefList.Delete(RefList.Current);
    const TRefRegime regime = RefBox->Regime();
    RefBox->SetRegime(rgNone);
    RefBox->SetRegime(regime);
    UpdateMainRefList(false);
    RebuildEvents(true);
}

bool TfrmChild::DropEmptySeriesRef(int index) {
    const TRef* ref = RefList.Get(index);
    // The first trace is the window's own: a window with nothing measured keeps it and says so on Save.
    if (index <= 0 || !ref || ref->IsAdded || !ref->IsNew || ref->data->dataPts->GetPointCount() > 0)
        return false;
    RefList.Delete(index);
    // The names left must still tell the wavelengths apart, and none may link the file never written.
    if (RefList.GetFileRefCount() > 1) {
        if (TModuleFiles* files = host_.Files())
            files->SetWavelengthNames(&RefList);
    } else if (TRef* first = RefList.Get(0); first && first->data->ozmParams) {
        first->data->ozmParams->SetWavelengthNameCount(0);
    }
    const TRefRegime regime = RefBox->Regime();
    RefBox->SetRegime(rgNone);
    RefBox->SetRegime(regime);
    RefreshRefs(false);
    UpdateMainRefList(false);
    RebuildEvents(true);
    UpdateStatusBar();
    return true;
}

void TfrmChild::ApplyTemplate(const TRef* source) {
    TRef* ref = RefList.CurrentRef();
    if (!Usable(source) || !ref)
        return;
    CopyEventsFromTrace(ref->data, source->data);
    if (Host().Preferences().CopyDescript)
        ref->data->CopyDescription(source->data, false);
    RebuildEvents(true);
    Modified = true;
}

void TfrmChild::SeparateEmbeddedTrace(bool deleteItem) {
    TRef* current = RefList.CurrentRef();
    const TEmbData1E* item = EmbeddedTraceItem(current);
    if (!item)
        return;
    const TSorData* embedded = item->GetSorData();
    auto* ref = new TRef;
    ref->Assign(current);
    ref->data->Assign(embedded);
    ref->data->InitLevels();
    const bool as = embedded->ozmParams && embedded->ozmParams->TYP.CompareNoCase("AS") == 0;
    ref->FileName = WithSuffix(Text(current->FileName), as ? "_AS" : "_emb").c_str();
    ref->IsAdded = 1;
    if (ref->data->keyEvents->TNKE < 2) {
        TAutoData request;
        request.trace = ref->data;
        request.thresholds = nullptr;
        Host().RunAnalysis(AUTOAN_ANALYSE_END_ONLY, request);
    }
    const bool added = RefList.Add(ref);
    if (!added)
        delete ref;
    UpdateMainRefList(false);
    // The item stays where the window could not take its trace: deleting it would lose the trace.
    if (deleteItem && added)
        DeleteEmbeddedTrace();
}

void TfrmChild::DeleteEmbeddedTrace() {
    TRef* ref = RefList.CurrentRef();
    if (!EmbeddedTraceItem(ref))
        return;
    TSorBlockEmbData& emb = *ref->data->embData;
    for (int i = 0; i < emb.items.count; ++i) {
        if (emb.items.items[i]->description.CompareNoCase("SOR") == 0) {
            emb.DeleteItem(i);
            return;
        }
    }
}

bool TfrmChild::CompareExecute(int32_t tag) {
    TChildHost& host = Host();
    auto copyInto = [](TRef* slot, const TRef* source) {
        if (slot && source)
            slot->Assign(source);
    };
    switch (tag) {
    case 501:
        copyInto(host.CompareBuffer(), RefList.CurrentRef());
        return true;
    case 514:
        copyInto(host.CompareBuffer(), RefList.Get(0));
        return true;
    case 516:
        copyInto(host.CompareBuffer(), RefList.Get(host.PasteIndex()));
        return true;
    case 504:
        copyInto(host.CompareTemplate(), RefList.CurrentRef());
        return true;
    case 517:
        copyInto(host.CompareTemplateT(), RefList.CurrentRef());
        return true;
    case 502:
        PasteFromBuffer();
        return true;
    case 503:
        DeleteCurrentRef();
        return true;
    case 505:
        ApplyTemplate(host.CompareTemplate());
        return true;
    case 518:
        ApplyTemplate(host.CompareTemplateT());
        return true;
    case 506:
    case 519:
        if (TRef* slot = tag == 506 ? host.CompareTemplate() : host.CompareTemplateT())
            slot->IsEmpty = 1;
        return true;
    case 513:
        SeparateEmbeddedTrace(true);
        return true;
    case 515:
        DeleteEmbeddedTrace();
        return true;
    default:
        return false;
    }
}

bool TfrmChild::CompareUpdateFirst(TAction* action) {
    TChildHost& host = Host();
    const TRef* current = RefList.CurrentRef();
    bool enabled = false;
    switch (action->Tag) {
    case 502:
        ShowSlotName(lblRefBufferName, host.CompareBuffer(), false);
        enabled = RefList.CanAdd() && BufferFitsWindow();
        break;
    case 503:
        enabled = RefList.Current > 0 && current && current->IsAdded;
        break;
    case 506:
        enabled = Usable(host.CompareTemplate());
        break;
    case 519:
        enabled = Usable(host.CompareTemplateT());
        break;
    default:
        return false;
    }
    action->setEnabled(enabled);
    return true;
}

bool TfrmChild::CompareUpdateSecond(TAction* action) {
    TChildHost& host = Host();
    bool enabled = false;
    switch (action->Tag) {
    case 501:
    case 514:
    case 516:
        ShowSlotName(lblRefBufferName, host.CompareBuffer(), false);
        enabled = true;
        break;
    case 504:
        ShowSlotName(lblRefTemplateName, host.CompareTemplate(), true);
        enabled = true;
        break;
    case 517:
        ShowSlotName(lblRefTemplateTName, host.CompareTemplateT(), true);
        enabled = true;
        break;
    case 505:
        enabled = Usable(host.CompareTemplate());
        break;
    case 518:
        enabled = Usable(host.CompareTemplateT());
        break;
    case 513:
    case 515:
        enabled = EmbeddedTraceItem(RefList.CurrentRef()) != nullptr;
        break;
    default:
        return false;
    }
    action->setEnabled(enabled);
    return true;
}
