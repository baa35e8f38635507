#pragma once
// The measurement parameters of the next run without widgets: one slot per wavelength of the engine
// (at most three), each with its lists of permitted values as the engine answers them, the current
// choices, the free values (section, backscatter coefficient, refractive index) and the program's own
// settings of the slot (autosave, first file name, folder, high resolution). The engine keeps the
// parameters of every wavelength apart: an exchange for one slot selects that slot's wavelength first
// and wavelength 0 again afterwards, so a slot's edits never land in another wavelength's set.
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

class CMeasModule;
class CMeasSession;
class TDistanceUnit;
class TSorData;

namespace hh {

// The engine's parameter numbers (702 reads a text, 705 writes an integer).
enum TMeasParam : int {
    kParWavelength = 1, kParRange = 2, kParStartList = 3, kParEndList = 4, kParResolution = 5, kParPulse = 6,
    kParAveraging = 7, kParTime = 8, kParTimeMode = 9, kParIndex = 10, kParBackscatter = 11, kParHighRes = 12,
    kParMeasure = 15, kParStart = 17, kParEnd = 18, kParCurRange = 21, kParCurStart = 22, kParCurEnd = 23,
    kParCurResolution = 24, kParCurPulse = 25, kParCurAveraging = 26, kParCurTime = 27,
};

// The engine's service function as the dialog uses it. Texts are copied at once (the engine's buffer
// is its own); an engine that is missing or not bound answers with empty texts.
class TParamEngine {
public:
    explicit TParamEngine(CMeasModule* engine) : engine_(engine) {}
    QString Text(int parameter) const;
    void Set(int parameter, int32_t value) const;
    // Code 716 with `input`.
    void Commit(int input) const;
    // Code 708: the parameters of `trace` taken over; the engine's answer (0: done).
    int LoadTrace(TSorData* trace) const;

private:
    CMeasModule* engine_;
};

// A list answer ("/a/b/c") as its elements, up to the first empty one.
QStringList SplitParamList(const QString& answer);
// A flag answer is set when it begins with "1".
inline bool ParamFlag(const QString& answer) { return answer.startsWith(QLatin1Char('1')); }
// A number at the start of the text (as "%lf" reads it); nothing when there is none.
std::optional<double> ReadNumber(const QString& text);
// A distance answer (km) in the display unit with `decimals`; a text that is no number stays as it is.
QString FormatDistance(const QString& km, int decimals, TDistanceUnit* unit);
// A resolution answer (m): "%.2lf" in metres, in feet for the foot-based units, "Авто" up to 0.01.
QString FormatResolution(const QString& metres, TDistanceUnit* unit);
// A section text in the display unit as the engine takes it: (km + 0.000001) x 100000 truncated;
// nothing for a text that is no number.
std::optional<int32_t> SectionToEngine(const QString& text, TDistanceUnit* unit);
// The display form of a first file name (6, 1) or a folder (16, 2).
QString FoldText(const QString& text, int lineLen, int lines);

// What RefreshSlot reads after a change of parameter `except` (0: everything).
enum TParamGroup : unsigned {
    kGrpRange = 1, kGrpStart = 2, kGrpEnd = 4, kGrpAveraging = 8, kGrpTime = 16, kGrpPulse = 32,
    kGrpResolution = 64, kGrpBackscatter = 128, kGrpIndex = 256, kGrpAll = 511,
};
unsigned RefreshedGroups(int except);

// One list of a slot: its items, the selection (-1 none) and, for a section list, its edit text; for
// another list, the stored value that no item is (shown as its empty text).
struct TParamList {
    QStringList items;
    int sel = -1;
    QString edit;
    bool enabled = true;

    void Fill(const QStringList& values) {
        items = values;
        sel = -1;
    }
    // Selects the first item that begins with `text`; a section list shows `text` when none does.
    void SelectText(const QString& text, bool section);
    QString Selected() const { return sel >= 0 && sel < items.size() ? items[sel] : QString(); }
};

struct TMeasSlot {
    QString wavelength;
    bool measure = false;
    TParamList range, start, end, pulse, resolution, averaging, time;
    bool timeMode = false; // the time radio is ticked, else the averaging radio
    double backscatter = 0.0;
    double index = 0.0;
    bool highRes = false;
    bool autosave = false;
    QString prefix, folder;
};

// The backscatter coefficient and refractive index limits and steps.
constexpr double kBackscatterStep = 0.1, kBackscatterMin = -90.0, kBackscatterMax = -40.0;
constexpr double kIndexStep = 0.00001, kIndexMin = 1.0, kIndexMax = 2.0;
// The least section length, km.
constexpr double kMinSectionKm = 0.5;

class TMeasParamsModel {
public:
    static constexpr int kSlots = 3;
    enum class TApply { NoWavelength, Saved, SaveFailed };

    TMeasParamsModel(CMeasModule* engine, TDistanceUnit* unit, CMeasSession* session);

    // Reads the wavelengths and every slot from the engine and the session's settings.
    void Init();
    int SlotCount() const { return m_nSlotCount; }
    // Every wavelength the engine offers (more than three are not addressed).
    const QStringList& Wavelengths() const { return m_wavelengths; }
    TMeasSlot& Slot(int s) { return m_slots[static_cast<size_t>(s)]; }
    const TMeasSlot& Slot(int s) const { return m_slots[static_cast<size_t>(s)]; }
    const TParamEngine& Engine() const { return m_engine; }

    void RefreshSlot(int except, int slot);
    void StoreSlots(bool all, int slot);
    void ApplySection(int slot, bool start);
    void SetAveragingMode(bool byAveraging, int slot);
    void ApplyToOthers(int slot);
    // Code 708 for the slot: -1 without a trace, else the engine's answer (0: the slot read again).
    int LoadParams(int slot, TSorData* trace);
    // Stores every slot and the session's settings and saves them; nothing without a ticked wavelength.
    TApply Apply(int measMode);

    // The choices the lists' handlers make.
    void ChooseRange(int slot, int index);
    // The pulse decides how finely the cycles sample: the resolutions and times are read again.
    void ChoosePulse(int slot, int index);
    void ChooseResolution(int slot, int index);
    void ChooseAveraging(int slot, int index);
    void ChooseTime(int slot, int index);
    // An item of a section list chosen: kept when at least 0.5 km remain between start and end, else
    // the slot is read again from the engine. True when kept.
    bool ChooseSection(int slot, bool start, int index);

    // Clamped to the limits, as shown ("%.1lf", "%.5lf").
    QString ShowBackscatter(int slot);
    QString ShowIndex(int slot);

    int m_nCurSlot = 0;
    bool m_bInitialising = false;

private:
    // Selects the slot's wavelength for one exchange and wavelength 0 after it (nested: once).
    class Selected {
    public:
        Selected(TMeasParamsModel& m, int slot);
        ~Selected();
        Selected(const Selected&) = delete;
        Selected& operator=(const Selected&) = delete;

    private:
        TMeasParamsModel& m_;
    };
    void StoreOne(int slot);
    void SetIndex(int parameter, int index);
    void SetSection(int parameter, const QString& text);

    TParamEngine m_engine;
    TDistanceUnit* m_pUnit;
    CMeasSession* m_pSession;
    QStringList m_wavelengths;
    int m_nSlotCount = 0;
    int m_nSelectDepth = 0;
    std::array<TMeasSlot, kSlots> m_slots;
};

} // namespace hh
