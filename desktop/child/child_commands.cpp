// The trace commands the main form forwards to the active window, dispatched by the action's Tag.
#include "desktop/child/child.h"
#include "analysis/autoan/autoan_api.h"
#include "analysis/thresholds/thresholds.h"
#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "desktop/child/child_host.h"
#include "desktop/refbox/refbox.h"
#include "platform/ui/actions.h"

#include <QMdiSubWindow>

namespace {

struct TZoomPair {
    TZoomCommand x;
    TZoomCommand y;
};

// Tags 601..611: the zoom of each axis.
bool ZoomOfTag(int32_t tag, TZoomPair& zoom) {
    static constexpr TZoomPair kZoom[] = {
        {zcInLarge, zcNone},  {zcInSmall, zcNone}, {zcOutSmall, zcNone}, {zcOutLarge, zcNone},
        {zcAll, zcNone},      {zcNone, zcInLarge}, {zcNone, zcInSmall},  {zcNone, zcOutSmall},
        {zcNone, zcOutLarge}, {zcNone, zcAll},     {zcAll, zcAll},
    };
    if (tag < 601 || tag > 611)
        return false;
    zoom = kZoom[tag - 601];
    return true;
}

// What a zoom command's enabling asks of the display: one step in that direction.
bool ZoomProbeOfTag(int32_t tag, TZoomPair& probe) {
    switch (tag) {
    case 601:
    case 602:
        probe = {zcInSmall, zcNone};
        return true;
    case 603:
    case 604:
        probe = {zcOutLarge, zcNone};
        return true;
    case 605:
        probe = {zcAll, zcNone};
        return true;
    case 606:
    case 607:
        probe = {zcNone, zcInSmall};
        return true;
    case 608:
    case 609:
        probe = {zcNone, zcOutLarge};
        return true;
    case 610:
        probe = {zcNone, zcAll};
        return true;
    case 611:
        probe = {zcAll, zcAll};
        return true;
    default:
        return false;
    }
}

bool RegimeOfTag(int32_t tag, TRefRegime& regime) {
    switch (tag) {
    case 401:
        regime = rgLength;
        return true;
    case 402:
        regime = rgApprox;
        return true;
    case 403:
        regime = rgDamping;
        return true;
    case 404:
        regime = rgReflection;
        return true;
    case 413:
        regime = rgORL;
        return true;
    case 421:
        regime = rgDeadZone;
        return true;
    default:
        return false;
    }
}

} // namespace

bool TfrmChild::AnyTraceMeasured() {
    for (const TRef* ref : RefList.Items)
        if (ref && host_.TraceMeasured(ref))
            return true;
    return false;
}

void TfrmChild::AnalyseCurrentTrace() {
    TRef* ref = RefList.CurrentRef();
    if (!ref)
        return;
    TSorData* data = ref->data;
    // The trace's own thresholds, given to the analysis as they stand.
    TTH thresholds;
    thresholds.THLoss = data->fxdParams->LT * 0.001;
    thresholds.THRef = -data->fxdParams->RT * 0.001;
    thresholds.THEnd = data->fxdParams->ET * 0.001;
    thresholds.dBkm = data->ozmParams->CT * 0.001;
    thresholds.GivenThresholds = 1;
    TAutoData request;
    request.trace = data;
    request.thresholds = &thresholds;
    if (host_.RunAnalysis(AUTOAN_ANALYSE, request) != 0) {
        Modified = true;
        RebuildEvents(true);
    }
}

void TfrmChild::ZoomByTag(TAction* action) {
    TZoomPair zoom{};
    if (action && ZoomOfTag(action->Tag, zoom))
        RefBox->Zoom(zoom.x, zoom.y);
}

void TfrmChild::ActionExecute(TAction* action) {
    if (!action)
        return;
    const int32_t tag = action->Tag;
    if (tag >= 601 && tag <= 699) {
        ZoomByTag(action);
        return;
    }
    RefBox->DoExit();
    TRefRegime regime = rgNone;
    if (tag == 102) {
        // The window's own close query decides; the MDI frame closes with it.
        if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget()))
            sub->close();
        else
            close();
        return;
    } else if (tag == 103) {
        TRef* first = RefList.Get(0);
        if (first && (first->IsNew || first->IsPdf))
            SaveAs();
        else
            Save(true);
    } else if (tag == 105) {
        SaveAs();
    } else if (RegimeOfTag(tag, regime)) {
        RefBox->SetRegime(regime);
        RefreshValues(true);
        if (tag == 401 || tag == 402)
            ActionUpdate(action);
    } else if (tag == 508) {
        SelectRefFromMainList();
        RebuildEvents(true);
    } else if (tag == 409) {
        AnalyseCurrentTrace();
    } else {
        CompareExecute(tag);
    }
    RefBox->Repaint();
    if (!closed_)
        RefBox->DoEnter();
}

void TfrmChild::ActionUpdate(TAction* action) {
    if (!action)
        return;
    action->setEnabled(false);
    if (RefList.Count() == 0)
        return;
    const int32_t tag = action->Tag;
    const TRefRegime current = RefBox->Regime();
    TZoomPair probe{};
    TRefRegime regime = rgNone;
    if (ZoomProbeOfTag(tag, probe)) {
        action->setEnabled(RefBox->CanDoZoom(probe.x, probe.y));
    } else if (RegimeOfTag(tag, regime)) {
        if (tag != 421)
            action->setChecked(current == regime);
        const bool notForTemperature = tag == 404 || tag == 413;
        action->setEnabled(!(notForTemperature && IsThermoTrace()));
    } else if (tag == 102) {
        action->setEnabled(true);
    } else if (tag == 103 || tag == 105) {
        const TRef* ref = RefList.CurrentRef();
        action->setEnabled(!(RefList.Current > 0 && ref && ref->IsAdded));
    } else if (tag == 508) {
        action->setEnabled(current != rgDeadZone);
    } else if (tag == 409) {
        action->setEnabled(!AnyTraceMeasured() && host_.AnalysisAvailable() && !IsThermoTrace());
    } else {
        CompareUpdate(action);
    }
}
