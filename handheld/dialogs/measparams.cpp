/*
 * Turns the engine's numbered service calls into per-wavelength slots that can be shown and
 * edited, and writes edited slots back. Reading runs from the engine's text through list splitting
 * and unit formatting into a slot's lists; storing sends list indexes and scaled integers the
 * other way. The engine works on one selected wavelength at a time, so the exchanges for a slot
 * share a counted selection whose outermost holder puts wavelength 0 back. A choice stores the
 * whole slot and then reads back the groups it may have changed, so the slot must hold what the
 * screen shows before such a call.
 */
#include "handheld/dialogs/measparams.h"

#include "common/base/logfile.h"
#include "common/units/distunit.h"
#include "handheld/kit/strings.h"
#include "handheld/meas/measmodule.h"
#include "handheld/meas/meassession.h"
#include "handheld/util/globals.h"
#include "platform/core/cp1251.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace hh {

// ---- engine

QString TParamEngine::Text(int parameter) const {
    if (!engine_) return {};
    int in = parameter;
    void* out = nullptr;
    // The number goes in by address and the engine answers by pointing `out` at a text of its own;
    // a pointer that is still null means no answer and becomes an empty string.
    engine_->ServiceFunction(702, &in, &out);
    if (!out) return {};
    return QString::fromStdU16String(plat::Cp1251ToUtf16(static_cast<const char*>(out)));
}

void TParamEngine::Set(int parameter, int32_t value) const {
    if (!engine_) return;
    int in = parameter;
    void* out = nullptr;
    // The value travels inside the pointer variable: its four bytes overwrite the start of `out`,
    // the rest stays as nullptr left it, and the engine receives the address of `out`.
    std::memcpy(&out, &value, sizeof value);
    engine_->ServiceFunction(705, &in, &out);
}

void TParamEngine::Commit(int input) const {
    if (!engine_) return;
    int in = input;
    void* out = nullptr;
    engine_->ServiceFunction(716, &in, &out);
}

int TParamEngine::LoadTrace(TSorData* trace) const {
    if (!engine_) return 0;
    int in = 0;
    void* out = trace;
    return engine_->ServiceFunction(708, &in, &out);
}

// ---- texts

QStringList SplitParamList(const QString& answer) {
    QStringList items;
    // The added "/" closes the last element. "/a/b" becomes "", "a", "b", "", and the loop takes a
    // and b and stops at the empty end; an empty answer splits into two empty fields and gives an
    // empty list.
    const QStringList fields = (answer + QLatin1Char('/')).split(QLatin1Char('/'));
    // Field 0 is what stands before the first "/".
    for (qsizetype k = 1; k < fields.size(); ++k) {
        if (fields[k].isEmpty()) break;
        items << fields[k];
    }
    return items;
}

std::optional<double> ReadNumber(const QString& text) {
    const std::string s = text.toStdString();
    double v = 0;
    // Reads only the leading number, so "12.5 km" gives 12.5; text after it is ignored, and a text
    // that starts with no number gives nothing.
    if (std::sscanf(s.c_str(), "%lf", &v) != 1) return std::nullopt;
    return v;
}

QString FormatDistance(const QString& km, int decimals, TDistanceUnit* unit) {
    const std::optional<double> v = ReadNumber(km);
    if (!v) return km;
    const double shown = unit ? unit->FromKmCurrent(*v) : *v;
    return QString::asprintf("%.*f", decimals, shown);
}

QString FormatResolution(const QString& metres, TDistanceUnit* unit) {
    const std::optional<double> v = ReadNumber(metres);
    // No number and a value up to 0.01 share one text. Otherwise metres are shown, or divided by
    // 0.3048 for a foot-based unit: 0.5 becomes "1.64".
    if (!v || *v <= 0.01) return Str(32774);
    const bool feet = unit && unit->type != TDistanceUnit::kKm && unit->type != TDistanceUnit::kMetres;
    return QString::asprintf("%.2f", feet ? *v / 0.3048 : *v);
}

std::optional<int32_t> SectionToEngine(const QString& text, TDistanceUnit* unit) {
    const std::optional<double> v = ReadNumber(text);
    if (!v) return std::nullopt;
    const double km = unit ? unit->ToKmCurrent(*v) : *v;
    // The result counts hundred-thousandths of a kilometre, that is centimetres. 2.5 km becomes
    // 2.500001 x 100000 = 250000.1 and is cut to 250000; the small addend keeps a value lying just
    // under a whole step from losing that step.
    return static_cast<int32_t>((km + 0.000001) * 100000.0);
}

QString FoldText(const QString& text, int lineLen, int lines) {
    QString t = text;
    if (lines > 1) {
        const qsizetype at = t.indexOf(QStringLiteral(" Disk\\"));
        // The disk's name stays on one line, read as it is written everywhere else.
        if (at >= 0) t[at] = QChar(0x00A0);
    }
    const qsizetype n = t.size();
    if (lines == 1) {
        // With lineLen 6, up to 12 characters stay whole; 13 or more keep the first 6 and the last
        // 6 around a "~", and the middle is dropped.
        if (n <= 2 * lineLen) return t;
        return t.left(lineLen) + QLatin1Char('~') + t.right(lineLen);
    }
    if (n <= lineLen) return t;
    const qsizetype half = n / 2;
    // With lineLen 16, a text of 20 is cut into 10 and 10 and loses nothing, and 33 still splits
    // into 16 and 17. From 34 on, half exceeds the line, so only the first and last 16 remain.
    if (half <= lineLen) return t.left(half) + QStringLiteral("~\n") + t.mid(half);
    return t.left(lineLen) + QStringLiteral("~\n") + t.right(lineLen);
}

// Gives the bit set of groups to read again after a change. The group just changed is left out, so
// its list and selection stay as the user set them, along with groups the change is taken not to
// touch: after kParResolution the mask is 511 - 64 = 447. A number without a case, 0 included,
// reads everything.
unsigned RefreshedGroups(int except) {
    switch (except) {
    case kParRange: return kGrpAll & ~(kGrpRange | kGrpBackscatter | kGrpIndex);
    case kParStartList: return kGrpAll & ~(kGrpStart | kGrpBackscatter | kGrpIndex);
    case kParEndList: return kGrpAll & ~(kGrpEnd | kGrpBackscatter | kGrpIndex);
    case kParResolution: return kGrpAll & ~kGrpResolution;
    case kParPulse: return kGrpAll & ~kGrpPulse;
    case kParAveraging: return kGrpAll & ~(kGrpAveraging | kGrpPulse | kGrpResolution | kGrpBackscatter | kGrpIndex);
    case kParTime: return kGrpAll & ~(kGrpTime | kGrpPulse | kGrpResolution | kGrpBackscatter | kGrpIndex);
    case kParTimeMode: return kGrpAll & ~kGrpBackscatter;
    case kParIndex: return kGrpAll & ~kGrpIndex;
    default: return kGrpAll;
    }
}

// The first item that begins with the text wins, so the order of the items matters and an empty
// text matches the first one. A section list takes over the whole matching item as its edit text:
// "2.5" against "2.5000" shows "2.5000".
void TParamList::SelectText(const QString& text, bool section) {
    sel = -1;
    for (qsizetype i = 0; i < items.size(); ++i)
        if (items[i].startsWith(text)) {
            sel = static_cast<int>(i);
            break;
        }
    if (section) edit = sel >= 0 ? items[sel] : text;
}

// ---- model

TMeasParamsModel::TMeasParamsModel(CMeasModule* engine, TDistanceUnit* unit, CMeasSession* session)
    : m_engine(engine), m_pUnit(unit), m_pSession(session) {}

// Only the outermost scope selects; an inner one just raises the counter. Nested scopes must
// therefore be for the same slot, because a different slot inside would not be selected.
TMeasParamsModel::Selected::Selected(TMeasParamsModel& m, int slot) : m_(m) {
    if (m_.m_nSelectDepth++ == 0) m_.m_engine.Set(kParWavelength, slot);
}

// Runs on every way out of the enclosing method, early returns included, so wavelength 0 comes
// back once the last scope ends.
TMeasParamsModel::Selected::~Selected() {
    if (--m_.m_nSelectDepth == 0) m_.m_engine.Set(kParWavelength, 0);
}

// Fills the model in two passes over the engine: first each slot's name and measure flag, then its
// lists. All three slots are reset and take the session's settings, even those that have no
// wavelength.
void TMeasParamsModel::Init() {
    m_wavelengths = SplitParamList(m_engine.Text(kParWavelength));
    m_nSlotCount = static_cast<int>(std::min<qsizetype>(m_wavelengths.size(), kSlots));
    if (m_wavelengths.size() > kSlots && g_pLogFile)
        g_pLogFile->Warning('S', "measurement parameters: wavelengths without a column:",
                            std::to_string(m_wavelengths.size() - kSlots).c_str());
    for (int s = 0; s < kSlots; ++s) {
        TMeasSlot& slot = Slot(s);
        slot = TMeasSlot{};
        if (m_pSession) {
            const auto k = static_cast<size_t>(s);
            slot.autosave = m_pSession->m_abAutosave[k] != 0;
            slot.highRes = m_pSession->m_abHighResolution[k] != 0;
            slot.prefix = QString::fromStdU16String(m_pSession->m_astrAutosavePrefix[k]);
            slot.folder = QString::fromStdU16String(m_pSession->m_astrAutosavePath[k]);
        }
    }
    for (int s = 0; s < m_nSlotCount; ++s) {
        Slot(s).wavelength = m_wavelengths[s];
        m_engine.Set(kParWavelength, s);
        Slot(s).measure = ParamFlag(m_engine.Text(kParMeasure));
    }
    for (int s = 0; s < m_nSlotCount; ++s) {
        m_engine.Set(kParWavelength, s);
        // With this flag set, RefreshSlot opens no Selected scope, which would jump back to
        // wavelength 0 after each slot; the selection made just above stays in force, and 0 is
        // selected once at the end.
        m_bInitialising = true;
        RefreshSlot(0, s);
    }
    m_bInitialising = false;
    m_nCurSlot = 0;
    m_engine.Set(kParWavelength, 0);
}

void TMeasParamsModel::RefreshSlot(int except, int slot) {
    if (slot < 0 || slot >= m_nSlotCount) return;
    // While initialising the slot's wavelength is already selected, and stays so for the caller.
    std::optional<Selected> scope;
    if (!m_bInitialising) {
        m_nCurSlot = slot;
        scope.emplace(*this, slot);
    }
    TMeasSlot& s = Slot(slot);
    const unsigned groups = RefreshedGroups(except);
    const int sectionDecimals = m_pUnit ? m_pUnit->GetDecimalsCurrent() : 5;
    auto distances = [&](int list, int decimals) {
        QStringList items = SplitParamList(m_engine.Text(list));
        for (QString& item : items) item = FormatDistance(item, decimals, m_pUnit);
        return items;
    };
    if (groups & kGrpRange) {
        s.range.Fill(distances(kParRange, 0));
        // The current value is formatted exactly like the items, with the same unit and decimals;
        // otherwise the match by beginning would miss. The section and resolution groups below
        // depend on the same rule.
        s.range.SelectText(FormatDistance(m_engine.Text(kParCurRange), 0, m_pUnit), false);
    }
    if (groups & kGrpStart) {
        s.start.Fill(distances(kParStartList, sectionDecimals));
        s.start.SelectText(FormatDistance(m_engine.Text(kParCurStart), sectionDecimals, m_pUnit), true);
    }
    if (groups & kGrpEnd) {
        s.end.Fill(distances(kParEndList, sectionDecimals));
        s.end.SelectText(FormatDistance(m_engine.Text(kParCurEnd), sectionDecimals, m_pUnit), true);
    }
    auto modeLook = [&](bool timeMode) {
        s.averaging.enabled = !timeMode;
        s.time.enabled = timeMode;
        s.timeMode = timeMode;
    };
    if (groups & kGrpAveraging) {
        const bool t = ParamFlag(m_engine.Text(kParTimeMode));
        // In time mode the averaging answer is taken as one value, not as a "/" list, so it is
        // wrapped whole and selected by index 0. The time group does the same with the roles
        // swapped, and either group alone sets the enabled state of both lists.
        s.averaging.Fill(t ? QStringList{m_engine.Text(kParAveraging)} : SplitParamList(m_engine.Text(kParAveraging)));
        s.averaging.SelectText(m_engine.Text(kParCurAveraging), false);
        modeLook(t);
        if (t) s.averaging.sel = 0;
    }
    if (groups & kGrpTime) {
        const bool t = ParamFlag(m_engine.Text(kParTimeMode));
        s.time.Fill(t ? SplitParamList(m_engine.Text(kParTime)) : QStringList{m_engine.Text(kParTime)});
        s.time.SelectText(m_engine.Text(kParCurTime), false);
        modeLook(t);
        if (!t) s.time.sel = 0;
    }
    if (groups & kGrpPulse) {
        s.pulse.Fill(SplitParamList(m_engine.Text(kParPulse)));
        // Only the very pulse: a stored one the board cannot fire ("10", left out of the list) is not
        // "100". It stays stored, shown as the list's empty text, and the run says why it cannot measure.
        const QString current = m_engine.Text(kParCurPulse);
        s.pulse.SelectText(current, false);
        if (s.pulse.Selected() != current) s.pulse.sel = -1;
        s.pulse.edit = s.pulse.sel < 0 ? current : QString();
    }
    if (groups & kGrpResolution) {
        QStringList items = SplitParamList(m_engine.Text(kParResolution));
        for (QString& item : items) item = FormatResolution(item, m_pUnit);
        s.resolution.Fill(items);
        s.resolution.SelectText(FormatResolution(m_engine.Text(kParCurResolution), m_pUnit), false);
    }
    // An answer that is no number leaves the value as it was.
    if (groups & kGrpBackscatter) {
        if (const auto v = ReadNumber(m_engine.Text(kParBackscatter))) s.backscatter = *v;
        ShowBackscatter(slot);
    }
    if (groups & kGrpIndex) {
        if (const auto v = ReadNumber(m_engine.Text(kParIndex))) s.index = *v;
        ShowIndex(slot);
    }
}

void TMeasParamsModel::SetIndex(int parameter, int index) {
    // A list without a selection writes nothing.
    if (index >= 0) m_engine.Set(parameter, index);
}

void TMeasParamsModel::SetSection(int parameter, const QString& text) {
    if (const auto v = SectionToEngine(text, m_pUnit)) m_engine.Set(parameter, *v);
}

namespace {

// The value in units of 1/scale, truncated; the shown value's last digit survives its binary form
// (1.46795 x 100000 is 146794.99...).
int32_t Scaled(double value, double scale) {
    // The cast cuts toward zero, so the nudge follows the sign: -81.5 at scale 100 becomes
    // -8150.000001 and then -8150.
    return static_cast<int32_t>(value * scale + (value < 0 ? -1e-6 : 1e-6));
}

} // namespace

// Writes to whatever wavelength is selected, so the caller must have selected the slot's. The
// resolution follows the range because setting a range puts the engine back on automatic
// resolution. Lists go out as indexes and must still match the lists the engine last gave; a
// selection of -1 leaves the engine's value alone.
void TMeasParamsModel::StoreOne(int slot) {
    const TMeasSlot& s = Slot(slot);
    m_engine.Set(kParMeasure, s.measure ? 1 : 0);
    SetIndex(kParRange, s.range.sel);
    SetIndex(kParPulse, s.pulse.sel);
    SetSection(kParStart, s.start.edit);
    SetSection(kParEnd, s.end.edit);
    SetIndex(kParResolution, s.resolution.sel);
    m_engine.Set(kParBackscatter, Scaled(s.backscatter, 100.0));
    m_engine.Set(kParIndex, Scaled(s.index, 100000.0));
    m_engine.Set(kParTimeMode, s.timeMode ? 1 : 0);
    SetIndex(kParAveraging, s.averaging.sel);
    SetIndex(kParTime, s.time.sel);
}

// One slot is written under its own selection and nothing more. The full store also sends high
// resolution, copies it to the session and commits each wavelength before going on to the next.
void TMeasParamsModel::StoreSlots(bool all, int slot) {
    if (!all) {
        if (slot < 0 || slot >= m_nSlotCount) return;
        Selected scope(*this, slot);
        StoreOne(slot);
        return;
    }
    for (int s = 0; s < m_nSlotCount; ++s) {
        m_engine.Set(kParWavelength, s);
        StoreOne(s);
        m_nCurSlot = s;
        if (m_pSession) m_pSession->m_abHighResolution[static_cast<size_t>(s)] = Slot(s).highRes ? 1 : 0;
        m_engine.Set(kParHighRes, Slot(s).highRes ? 1 : 0);
        m_engine.Commit(8);
    }
}

void TMeasParamsModel::ApplySection(int slot, bool start) {
    if (slot < 0 || slot >= m_nSlotCount) return;
    Selected scope(*this, slot);
    const QString from = Slot(slot).start.edit, to = Slot(slot).end.edit;
    StoreSlots(false, slot);
    // The section is sent a second time so that it is the last thing written before the lists are
    // read back. The list of the edited end is left out of that reading.
    SetSection(kParStart, from);
    SetSection(kParEnd, to);
    RefreshSlot(start ? kParStartList : kParEndList, slot);
}

void TMeasParamsModel::SetAveragingMode(bool byAveraging, int slot) {
    if (slot < 0 || slot >= m_nSlotCount) return;
    Selected scope(*this, slot);
    TMeasSlot& s = Slot(slot);
    SetIndex(kParRange, s.range.sel);
    // The range puts the engine on Auto: the resolution shown comes back, for the times of its cycle.
    SetIndex(kParResolution, s.resolution.sel);
    if (byAveraging) {
        m_engine.Set(kParTimeMode, 0);
        s.averaging.Fill(SplitParamList(m_engine.Text(kParAveraging)));
        s.averaging.SelectText(m_engine.Text(kParCurAveraging), false);
        s.time.Fill({m_engine.Text(kParTime)});
        s.time.sel = 0;
    } else {
        m_engine.Set(kParTimeMode, 1);
        s.time.Fill(SplitParamList(m_engine.Text(kParTime)));
        s.time.SelectText(m_engine.Text(kParCurTime), false);
        s.averaging.Fill({m_engine.Text(kParAveraging)});
        s.averaging.sel = 0;
    }
    s.averaging.enabled = byAveraging;
    s.time.enabled = !byAveraging;
    s.timeMode = !byAveraging;
}

// Changes the model only; the engine hears of it at the next store. Name, measure flag,
// backscatter, index and the autosave settings stay each slot's own.
void TMeasParamsModel::ApplyToOthers(int slot) {
    if (slot < 0 || slot >= m_nSlotCount) return;
    const TMeasSlot& from = Slot(slot);
    for (int t = 0; t < m_nSlotCount; ++t) {
        if (t == slot) continue;
        TMeasSlot& to = Slot(t);
        to.averaging.enabled = from.averaging.enabled;
        to.time.enabled = from.time.enabled;
        to.timeMode = from.timeMode;
        // Only the index of the range is copied, since each slot keeps its own range items; an
        // index beyond the target's list becomes no selection.
        to.range.sel = from.range.sel < to.range.items.size() ? from.range.sel : -1;
        for (auto list : {&TMeasSlot::start, &TMeasSlot::end, &TMeasSlot::resolution, &TMeasSlot::pulse,
                          &TMeasSlot::averaging, &TMeasSlot::time}) {
            // The list is copied whole, then its enabled state is put back. For averaging and time
            // that state was taken from the source a few lines up, so those assignments must come
            // before this loop.
            const bool enabled = (to.*list).enabled;
            to.*list = from.*list;
            (to.*list).enabled = enabled;
        }
    }
}

int TMeasParamsModel::LoadParams(int slot, TSorData* trace) {
    if (!trace || slot < 0 || slot >= m_nSlotCount) return -1;
    Selected scope(*this, slot);
    const int r = m_engine.LoadTrace(trace);
    if (r == 0) RefreshSlot(0, slot);
    return r;
}

TMeasParamsModel::TApply TMeasParamsModel::Apply(int measMode) {
    bool any = false;
    for (int s = 0; s < m_nSlotCount; ++s) any = any || Slot(s).measure;
    // Leaves before anything is written to the engine or the session.
    if (!any) return TApply::NoWavelength;
    // No mode chosen keeps the session's.
    if (m_pSession && measMode >= 0) m_pSession->m_nMeasMode = measMode;
    StoreSlots(true, 0);
    if (!m_pSession) return TApply::Saved;
    for (int s = 0; s < m_nSlotCount; ++s) {
        const auto k = static_cast<size_t>(s);
        m_pSession->m_abAutosave[k] = Slot(s).autosave ? 1 : 0;
        m_pSession->m_astrAutosavePrefix[k] = Slot(s).prefix.trimmed().toStdU16String();
        QString folder = Slot(s).folder.trimmed();
        // The stored folder ends in a backslash in every case: "D:\x" becomes "D:\x\", and an
        // empty folder becomes a single backslash.
        if (folder.isEmpty() || !folder.endsWith(QLatin1Char('\\'))) folder += QLatin1Char('\\');
        m_pSession->m_astrAutosavePath[k] = folder.toStdU16String();
    }
    return m_pSession->SaveSettings(CString()) ? TApply::Saved : TApply::SaveFailed;
}

void TMeasParamsModel::ChooseRange(int slot, int index) {
    if (slot < 0 || slot >= m_nSlotCount) return;
    Selected scope(*this, slot);
    Slot(slot).range.sel = index;
    StoreSlots(false, slot);
    // Sent again after the full store, which wrote the old resolution behind the range; this
    // repeat leaves the engine on automatic, and the refresh then reads what it chose.
    SetIndex(kParRange, index);
    RefreshSlot(kParRange, slot);
}

void TMeasParamsModel::ChoosePulse(int slot, int index) {
    if (slot < 0 || slot >= m_nSlotCount || index < 0) return;
    Selected scope(*this, slot);
    // The slot as shown first, with the pulse before (which the engine holds): its resolution is an item
    // of the list built for that pulse.
    TParamList& pulse = Slot(slot).pulse;
    // With -1 the full store skips the pulse, so the resolution index is still written against the
    // old pulse; the new one follows by itself below.
    pulse.sel = -1;
    StoreSlots(false, slot);
    pulse.sel = index;
    pulse.edit = QString();
    SetIndex(kParPulse, index);
    RefreshSlot(kParPulse, slot);
}

void TMeasParamsModel::ChooseResolution(int slot, int index) {
    if (slot < 0 || slot >= m_nSlotCount) return;
    Selected scope(*this, slot);
    Slot(slot).resolution.sel = index;
    StoreSlots(false, slot);
    // No second write is needed here, as the full store already sends the resolution after range
    // and pulse.
    RefreshSlot(kParResolution, slot);
}

void TMeasParamsModel::ChooseAveraging(int slot, int index) {
    if (slot < 0 || slot >= m_nSlotCount) return;
    Selected scope(*this, slot);
    Slot(slot).averaging.sel = index;
    StoreSlots(false, slot);
    SetIndex(kParAveraging, index);
    RefreshSlot(kParAveraging, slot);
}

void TMeasParamsModel::ChooseTime(int slot, int index) {
    if (slot < 0 || slot >= m_nSlotCount) return;
    Selected scope(*this, slot);
    Slot(slot).time.sel = index;
    StoreSlots(false, slot);
    SetIndex(kParTime, index);
    RefreshSlot(kParTime, slot);
}

// Tries the chosen item in the model first. Both ends are compared in km, so 2.0 and 2.4 km are
// refused, while 2.3 - 1.8, a hair under 0.5 in binary, passes by the tolerance.
bool TMeasParamsModel::ChooseSection(int slot, bool start, int index) {
    if (slot < 0 || slot >= m_nSlotCount) return false;
    Selected scope(*this, slot);
    TMeasSlot& s = Slot(slot);
    TParamList& list = start ? s.start : s.end;
    list.sel = index;
    if (index >= 0 && index < list.items.size()) list.edit = list.items[index];
    const auto from = ReadNumber(s.start.edit), to = ReadNumber(s.end.edit);
    const auto km = [&](double v) { return m_pUnit ? m_pUnit->ToKmCurrent(v) : v; };
    // A little tolerance: 0.5 km shown with the unit's decimals must pass.
    if (from && to && km(*to) - km(*from) >= kMinSectionKm - 1e-9) {
        StoreSlots(false, slot);
        SetSection(kParStart, s.start.edit);
        SetSection(kParEnd, s.end.edit);
        RefreshSlot(start ? kParStartList : kParEndList, slot);
        return true;
    }
    // Nothing was sent to the engine, so reading the slot again puts the former section back in
    // place of the refused one.
    RefreshSlot(0, slot);
    return false;
}

// Clamps the stored value itself through the reference, not just the text: -95 becomes -90 in the
// slot, and later stores send -90. ShowIndex works the same way.
QString TMeasParamsModel::ShowBackscatter(int slot) {
    double& v = Slot(slot).backscatter;
    if (v >= kBackscatterMax) v = kBackscatterMax;
    else if (v <= kBackscatterMin) v = kBackscatterMin;
    return QString::asprintf("%.1f", v);
}

QString TMeasParamsModel::ShowIndex(int slot) {
    double& v = Slot(slot).index;
    if (v >= kIndexMax) v = kIndexMax;
    else if (v <= kIndexMin) v = kIndexMin;
    return QString::asprintf("%.5f", v);
}

} // namespace hh
