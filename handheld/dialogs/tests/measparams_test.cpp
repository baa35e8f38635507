// The measurement parameters: the text rules, the model's exchange with an engine that keeps one
// parameter set per wavelength, and the dialog as the user works it (F11 / command 1045), with the
// keypad, the popup lists, the notices and the message boxes scripted.
#include "handheld/dialogs/measparams.h"
#include "handheld/dialogs/measparamsdlg.h"

#include "common/ini/ini.h"
#include "common/units/distunit.h"
#include "handheld/controls/colorctl.h"
#include "handheld/controls/keypad.h"
#include "handheld/controls/ownerdraw.h"
#include "handheld/doc/tests/commands_fixture.h"
#include "handheld/filemgr/folderdlg.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/util/globals.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QListWidget>
#include <QRadioButton>
#include <QToolButton>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>

namespace {

namespace fs = std::filesystem;

// ---- the text rules

TEST(MeasParamsTexts, ListsFoldingAndNumbers) {
    // A list from the engine starts with the separator, so "/1/5/10" gives three items and no
    // empty one in front. An empty item ends the list: in "/1//5" the 5 is dropped.
    EXPECT_EQ(hh::SplitParamList("/1/5/10"), (QStringList{"1", "5", "10"}));
    EXPECT_EQ(hh::SplitParamList("/1//5"), (QStringList{"1"}));
    EXPECT_TRUE(hh::SplitParamList("").isEmpty());

    // With one line, a text of up to twice the line length stays whole, and a longer one loses its
    // middle: the 13 letters keep six at either end and "g" goes. With two lines the break falls
    // at half the length, rounded down, and nothing is lost: 26 characters split 13 and 13, 33
    // split 16 and 17.
    const struct {
        QString text;
        int lineLen, lines;
        QString shown;
    } folds[] = {
        {"abcdefghijkl", 6, 1, "abcdefghijkl"},                        // 12: whole
        {"abcdefghijklm", 6, 1, "abcdef~hijklm"},                      // 13: 6 + "~" + 6
        {"\\Hard Disk\\Data\\", 16, 2, "\\Hard" + QString(QChar(0x00A0)) + "Disk\\Data\\"}, // 16: one line, the space unbroken
        {QString(33, 'x').replace(0, 1, "A").replace(32, 1, "Z"), 16, 2,
         "A" + QString(15, 'x') + "~\n" + QString(16, 'x') + "Z"},   // 33: 16, "~", break, last 17
        {"abcdefghijklmnopqrstuvwxyz", 16, 2, "abcdefghijklm~\nnopqrstuvwxyz"},
    };
    for (const auto& f : folds) EXPECT_EQ(hh::FoldText(f.text, f.lineLen, f.lines), f.shown) << f.text.toStdString();
    // The folder of 33 characters keeps its last 17 after the break.
    EXPECT_EQ(hh::FoldText(QString(33, 'y'), 16, 2).section('\n', 1).size(), 17);

    TDistanceUnit km(TDistanceUnit::kKm), m(TDistanceUnit::kMetres), ft(TDistanceUnit::kFeet), kf(TDistanceUnit::kKilofeet);
    // A resolution of zero, or one as small as 0.01, reads as automatic. Other values come in
    // metres, and both foot units show them in feet: 0.5 m is 1.64 ft, also for kilofeet, where
    // 0.00164 would be unreadable.
    EXPECT_EQ(hh::FormatResolution("0", &km), QStringLiteral("Авто"));
    EXPECT_EQ(hh::FormatResolution("0.01", &km), QStringLiteral("Авто"));
    EXPECT_EQ(hh::FormatResolution("0.5", &m), QStringLiteral("0.50"));
    EXPECT_EQ(hh::FormatResolution("0.5", &ft), QStringLiteral("1.64"));
    EXPECT_EQ(hh::FormatResolution("0.5", &kf), QStringLiteral("1.64"));
    // The text is in kilometres whatever the display unit, and the second argument is the number
    // of decimals: 1.5 km in metres is 1500. The "?" that stands for an unknown value passes
    // through unchanged, whatever the decimals.
    EXPECT_EQ(hh::FormatDistance("20", 0, &km), QStringLiteral("20"));
    EXPECT_EQ(hh::FormatDistance("1.5", 0, &m), QStringLiteral("1500"));
    EXPECT_EQ(hh::FormatDistance("2", 5, &km), QStringLiteral("2.00000"));
    EXPECT_EQ(hh::FormatDistance("?", 5, &km), QStringLiteral("?"));
    // The text is in the display unit, the result in hundred-thousandths of a kilometre: 2.5 km
    // gives 250000, and 500 m is 0.5 km, so 50000. A text that is no number gives no value rather
    // than 0, so the caller can tell it from a section that starts at zero.
    EXPECT_EQ(hh::SectionToEngine("2.5", &km), 250000);
    EXPECT_EQ(hh::SectionToEngine("500", &m), 50000);
    EXPECT_EQ(hh::SectionToEngine("abc", &km), std::nullopt);
}

TEST(MeasParamsTexts, RefreshLeavesOutWhatTheChangeDecided) {
    using namespace hh;
    // The first column is the engine's number for the parameter just changed, 0 for none.
    // Averaging (7) and time (8) are not symmetric with themselves: a change of averaging still
    // refreshes the time, and a change of time still refreshes the averaging, as each depends on
    // the other.
    const struct {
        int except;
        unsigned skipped;
    } cases[] = {
        {0, 0},
        {2, kGrpRange | kGrpBackscatter | kGrpIndex},
        {3, kGrpStart | kGrpBackscatter | kGrpIndex},
        {4, kGrpEnd | kGrpBackscatter | kGrpIndex},
        {5, kGrpResolution},
        {7, kGrpAveraging | kGrpPulse | kGrpResolution | kGrpBackscatter | kGrpIndex},
        {8, kGrpTime | kGrpPulse | kGrpResolution | kGrpBackscatter | kGrpIndex},
    };
    for (const auto& c : cases) EXPECT_EQ(RefreshedGroups(c.except), kGrpAll & ~c.skipped) << c.except;
}

TEST(MeasParamsKeys, TheNeighbourGrid) {
    // The controls taken as disabled. The lambda below holds this set by reference, so assigning a
    // new set further down changes the answers of the same lambda.
    std::set<int> off;
    auto enabled = [&](int id) { return !off.count(id); };
    int remembered = 1264;
    // A target of 0 means that the key leads nowhere and the focus stays. The grid does not wrap:
    // Right from 1084 and Left from 1067 both give 0.
    const struct {
        int from, vk, to, redirected;
    } moves[] = {
        {1067, VK_DOWN, 1078, 0}, {1067, VK_RIGHT, 1068, 0}, {1084, VK_RIGHT, 0, 0}, {1067, VK_LEFT, 0, 0},
        {1216, VK_DOWN, 0, 0},    {1219, VK_RIGHT, 1220, 0}, {1220, VK_LEFT, 1219, 0}, {1264, VK_DOWN, 1100, 0},
        {1214, VK_RIGHT, 1076, 0}, {1214, VK_LEFT, 0, 0},    {1222, VK_RIGHT, 0, 0},    {1029, VK_DOWN, 0, 0},
        {1110, VK_LEFT, 0, 0},
    };
    for (const auto& m : moves) {
        const hh::TMeasMove got = hh::MeasParamsNeighbour(m.from, m.vk, enabled, remembered);
        EXPECT_EQ(got.target, m.to) << m.from << " " << m.vk;
        EXPECT_EQ(got.redirected, m.redirected) << m.from << " " << m.vk;
    }
    // Up from a check reaches the mode list and is remembered for Down.
    EXPECT_EQ(hh::MeasParamsNeighbour(1265, VK_UP, enabled, remembered).target, 1110);
    // The last argument is both read and written: Up from 1265 stores it here, and Down from the
    // mode list, with no other hint of the column, goes back to it.
    EXPECT_EQ(remembered, 1265);
    EXPECT_EQ(hh::MeasParamsNeighbour(1110, VK_DOWN, enabled, remembered).target, 1265);

    // Averaging mode: the time list is off, its radio takes the focus.
    off = {1075};
    EXPECT_EQ(hh::MeasParamsNeighbour(1069, VK_DOWN, enabled, remembered).target, 1215);
    // When a radio stands in for its disabled list, the result names both: the focus goes to 1215,
    // and 1075 is reported so that the caller can mark the list the user was heading for.
    EXPECT_EQ(hh::MeasParamsNeighbour(1069, VK_DOWN, enabled, remembered).redirected, 1075);
    // Both lists off: Down and Right to high resolution, Left nowhere, Up from below to the index.
    off = {1069, 1075};
    EXPECT_EQ(hh::MeasParamsNeighbour(1071, VK_DOWN, enabled, remembered).target, 1134);
    EXPECT_EQ(hh::MeasParamsNeighbour(1134, VK_UP, enabled, remembered).target, 1046);
    off = {1076, 1083};
    EXPECT_EQ(hh::MeasParamsNeighbour(1069, VK_RIGHT, enabled, remembered).target, 1135);
    off = {1069, 1075};
    EXPECT_EQ(hh::MeasParamsNeighbour(1076, VK_LEFT, enabled, remembered).target, 0);
    // A slot not in use is passed over: nothing to the right of slot 1.
    off = {1084, 1085, 1086, 1087, 1093, 1094, 1103, 1221, 1222, 1136, 1266};
    EXPECT_EQ(hh::MeasParamsNeighbour(1068, VK_RIGHT, enabled, remembered).target, 0);
    EXPECT_EQ(hh::MeasParamsNeighbour(1076, VK_RIGHT, enabled, remembered).target, 0);
}

// ---- an engine with one parameter set per wavelength

struct TParamSet {
    // The choices offered for one wavelength. The current values below are indexes into these
    // lists, except for the section, which is held in kilometres, so a test that replaces a list
    // must keep the index within it.
    std::vector<std::string> ranges{"1", "5", "10", "20"};
    std::vector<std::string> starts{"0", "1", "2"};
    std::vector<std::string> ends{"5", "4.4", "4"};
    std::vector<std::string> resolutions{"0", "0.5", "1"};
    std::vector<std::string> pulses{"10", "100", "1000"};
    std::vector<std::string> averagings{"1000", "4000", "16000"};
    std::vector<std::string> times{"0:15", "0:30", "1:00"};
    // Zero-based indexes: range 1 is the "5" of the list above, which also matches the default
    // section end of 5 km.
    int range = 1, resolution = 0, pulse = 0, averaging = 0, time = 0;
    double start = 0, end = 5;
    bool timeMode = false, measure = true, highRes = false;
    // Held as scaled integers, the way the engine receives them: -7950 is -79.50 in hundredths,
    // and 146800 is 1.46800 in hundred-thousandths.
    int bc = -7950, ri = 146800;
};

// Shared state between a test and its engine. The engine keeps a reference to it, so a test can
// change the sets or the load result while the dialog is open and read back what was written.
struct TParamScript {
    std::vector<TParamSet> sets;
    int selected = 0;
    std::vector<std::pair<int, std::string>> writes; // (wavelength, "P=V") of every 705 but 1
    // Selections of a wavelength appear here as "1=n" although they are left out of the writes, so
    // this list shows which wavelength was selected before and after an edit.
    std::vector<std::string> order;                  // every 705 and 708 as "P=V"
    int loadResult = 0;
    int loads = 0;
    std::string lasers;
};

// Puts a separator before every item, the first included, which is the form SplitParamList
// expects.
std::string List(const std::vector<std::string>& items) {
    std::string s;
    for (const auto& i : items) s += "/" + i;
    return s;
}

// Answers three service codes from the script: 702 reads a parameter, 705 writes one and 708 loads
// a set from a trace. Other codes go on to ScriptedEngine. Reads and writes apply to the
// wavelength last selected by writing parameter 1, so callers have to select before they touch a
// set.
class ParamEngine : public apptest::ScriptedEngine {
public:
    ParamEngine(const CString& folder, apptest::TEngineScript& base, TParamScript& p)
        : ScriptedEngine(folder, base), p_(p) {}
    int ServiceFunction(int code, int* in, void** out) override {
        // Reading parameter 1 gives the list of wavelengths, not the selected one, and needs no
        // parameter set, so it comes before the test for empty sets.
        if (code == 702 && in && *in == 1) return Answer(p_.lasers, out);
        if (code == 702 && in && !p_.sets.empty()) return Answer(Read(*in), out);
        if (code == 705 && in) {
            int32_t v = 0;
            // For a write, the last argument points straight at a 32-bit value, not at a text
            // pointer as it does for a read, hence the copy of its bytes.
            std::memcpy(&v, out, sizeof v);
            p_.order.push_back(std::to_string(*in) + "=" + std::to_string(v));
            // Parameter 1 selects the wavelength that later reads and writes use. It changes no
            // set, so it returns before the write is recorded.
            if (*in == 1) {
                p_.selected = v;
                return 0;
            }
            p_.writes.emplace_back(p_.selected, std::to_string(*in) + "=" + std::to_string(v));
            Write(*in, v);
            return 0;
        }
        if (code == 708) {
            // Counted before the result is looked at, so a failed load counts too. A load that
            // succeeds moves the range to index 3, which is "20" in the default list, and gives
            // the test something visible to check; a failed one leaves the set alone.
            ++p_.loads;
            p_.order.push_back("708");
            if (p_.loadResult == 0 && !p_.sets.empty()) Set().range = 3;
            return p_.loadResult;
        }
        return ScriptedEngine::ServiceFunction(code, in, out);
    }

private:
    // The remainder wraps a selection past the last set: with two sets, wavelength 2 would use set
    // 0. It needs at least one set, which StartWith provides even for an engine without
    // wavelengths.
    TParamSet& Set() { return p_.sets[static_cast<size_t>(p_.selected) % p_.sets.size()]; }
    int Answer(const std::string& text, void** out) {
        // Overwritten by the next answer: the dialog must copy it at once.
        buffer_ = text;
        *out = buffer_.data();
        return 0;
    }
    static std::string Km(double v) { return QString::asprintf("%.5f", v).toStdString(); }
    std::string Read(int p) {
        TParamSet& s = Set();
        // An index outside the list reads as "?", the same text FormatDistance passes through,
        // instead of reaching past the end of the vector.
        auto at = [](const std::vector<std::string>& v, int i) { return i >= 0 && i < static_cast<int>(v.size()) ? v[static_cast<size_t>(i)] : std::string("?"); };
        switch (p) {
        case 2: return List(s.ranges);
        case 3: return List(s.starts);
        case 4: return List(s.ends);
        case 5: return List(s.resolutions);
        case 6: return List(s.pulses);
        // The mode decides which of 7 and 8 is a list. In averaging mode 7 gives all the choices
        // and 8 the single current time, such as "0:15" without a separator; in time mode it is
        // the other way round. Switching the mode therefore requires reading both again.
        case 7: return s.timeMode ? at(s.averagings, s.averaging) : List(s.averagings);
        case 8: return s.timeMode ? List(s.times) : at(s.times, s.time);
        case 9: return s.timeMode ? "1" : "0";
        case 10: return QString::asprintf("%.5f", s.ri / 100000.0).toStdString();
        case 11: return QString::asprintf("%.2f", s.bc / 100.0).toStdString();
        case 15: return s.measure ? "1" : "0";
        // From 21 on come the current values as text, while 2 to 8 mostly give the choices. With
        // the default set, 2 reads "/1/5/10/20" and 21 reads "5".
        case 21: return at(s.ranges, s.range);
        case 22: return Km(s.start);
        case 23: return Km(s.end);
        case 24: return at(s.resolutions, s.resolution);
        case 25: return at(s.pulses, s.pulse);
        case 26: return at(s.averagings, s.averaging);
        case 27: return at(s.times, s.time);
        default: return "";
        }
    }
    // List parameters arrive as an index, not as the value shown: "6=2" picks the pulse "1000".
    // The section is written through 17 and 18 in hundred-thousandths of a kilometre, though its
    // lists are read through 3 and 4 and its current values through 22 and 23.
    void Write(int p, int32_t v) {
        TParamSet& s = Set();
        switch (p) {
        case 2: s.range = v; break;
        case 5: s.resolution = v; break;
        case 6: s.pulse = v; break;
        case 7: s.averaging = v; break;
        case 8: s.time = v; break;
        case 9: s.timeMode = v != 0; break;
        case 10: s.ri = v; break;
        case 11: s.bc = v; break;
        case 12: s.highRes = v != 0; break;
        case 15: s.measure = v != 0; break;
        case 17: s.start = v / 100000.0; break;
        case 18: s.end = v / 100000.0; break;
        default: break;
        }
    }
    TParamScript& p_;
    std::string buffer_;
};

// Runs the program against ParamEngine. A test calls StartWith, adjusts the sets, then hands
// OnParams a function that works the open dialog and closes it; afterwards it checks the script,
// the session or the settings file.
class MeasParams : public cmdtest::CommandsTest {
protected:
    TParamScript params;

    void SetUp() override {
        CommandsTest::SetUp();
        // Set after the base SetUp, so that nothing done there replaces it, and before Start,
        // which builds the program. The engine gets references to both scripts, not copies.
        g_makeMeasModule = [this](const CString& folder) { return new ParamEngine(folder, engine, params); };
    }
    fs::path SettingsFile() const { return program / "etc_gui" / "ref_user_tavek.ini"; }
    // The program with `n` wavelengths of the engine (names 1310, 1550, 1625, 850 after `prefix`).
    void StartWith(int n, int traces = 0, const std::string& prefix = {}) {
        static const char* names[] = {"1310", "1550", "1625", "850"};
        params.lasers.clear();
        // Rebuilds the sets with default values, so a test has to make its own changes after
        // StartWith. With n = 0 there is still one set, but the list of wavelengths stays empty.
        params.sets.assign(static_cast<size_t>(std::max(n, 1)), TParamSet{});
        for (int i = 0; i < n; ++i) params.lasers += "/" + prefix + names[i];
        engine.lasers = params.lasers;
        Settings(u"[common]\nmeasmode=0\nkeyblang=1\n");
        Start(true);
        if (traces) AddTraces(traces);
        // Forgets what the start itself wrote, so the tests see just the traffic of their own
        // dialogs.
        params.writes.clear();
        params.order.clear();
    }
    // The dialog opened by F11, handed to `act`, which ends it; its result.
    int OnParams(std::function<void(CMeasParamsDlg&)> act, bool byKey = true) {
        // Stays -1 if no dialog opened, which differs from both IDOK and IDCANCEL.
        int result = -1;
        // Queued before the key is sent, because the dialog is modal: the key or command below
        // does not return until the dialog has closed. That is also why result may be captured by
        // reference.
        OnNextDialog([act, &result](QDialog& d) {
            act(dynamic_cast<CMeasParamsDlg&>(d));
            result = d.result();
            return d.result();
        });
        if (byKey)
            Key(Qt::Key_F11);
        else
            Command(CLumetraDoc::ID_MEAS_PARAMS);
        return result;
    }
    static void Keys(std::initializer_list<Qt::Key> keys, QWidget& d) {
        // The focused widget is looked up afresh for each key, since the key before may have moved
        // the focus; the dialog itself takes the key when nothing has the focus.
        for (Qt::Key k : keys) QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &d, k);
    }
    // The next dialog is the keypad: its title kept, each of `typed` entered with OK until one is taken.
    void OnKeypad(std::vector<QString> typed, QString* title = nullptr, int* refusals = nullptr) {
        OnNextDialog([this, typed, title, refusals](QDialog& d) {
            auto& k = dynamic_cast<CKeypadDlg&>(d);
            if (title) *title = k.GetDlgItemText(1083);
            for (const QString& t : typed) {
                // Every text but the last is expected to be refused, so a handler for the message
                // box is queued before it is entered. Comparing addresses rather than texts keeps
                // this right when the same text is typed twice. Without a refusals counter no box
                // is expected.
                if (refusals && &t != &typed.back())
                    OnNextDialog([refusals](QDialog& box) {
                        if (dynamic_cast<CMessageDlg*>(&box)) ++*refusals;
                        return IDOK;
                    });
                static_cast<QLineEdit*>(k.GetDlgItem(CKeypadDlg::kEdit))->setText(t);
                QTest::keyClick(&d, Qt::Key_Return);
            }
            return d.result();
        });
    }
    static int Focus(CMeasParamsDlg& d) { return d.CurrentControl(); }
    static QComboBox* Combo(CMeasParamsDlg& d, int id) { return d.Item<QComboBox>(id); }
    std::vector<std::string> WritesTo(int wavelength) const {
        std::vector<std::string> w;
        for (const auto& [wl, text] : params.writes)
            if (wl == wavelength) w.push_back(text);
        return w;
    }
    int Setting(const char16_t* key) {
        TwIni ini(SettingsFile().u16string().c_str());
        // Two distinct failure values: -100 when the file cannot be loaded, -99 when the key is
        // missing, so a failed check tells which it was.
        if (ini.Load() != 0) return -100;
        return ini.ReadInteger(u"common", key, -99);
    }
};

TEST_F(MeasParams, ColumnsFollowTheEngineWavelengths) {
    const struct {
        int n;
        std::vector<bool> enabled;
    } cases[] = {{1, {true, false, false}}, {2, {true, true, false}}, {3, {true, true, true}}, {4, {true, true, true}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        // The program of the previous round has to be gone before StartWith replaces its parameter
        // sets and builds the next one.
        app.reset();
        StartWith(c.n);
        params.sets[0].ranges = {"1", "5", "10"};
        OnParams([&](CMeasParamsDlg& d) {
            // The dialog has three columns, so a fourth wavelength gets no slot and the count
            // stops at 3.
            EXPECT_EQ(d.Model().SlotCount(), std::min(c.n, 3));
            EXPECT_EQ(d.geometry().size(), QSize(hh::ScreenWidth(), hh::ScreenHeight()));
            for (int s = 0; s < 3; ++s) {
                EXPECT_EQ(d.GetDlgItem(hh::kMeasGrid[0][static_cast<size_t>(s)])->isEnabled(), c.enabled[static_cast<size_t>(s)]) << s;
                EXPECT_EQ(d.GetDlgItem(hh::kMeasGrid[4][static_cast<size_t>(s)])->isEnabled(), c.enabled[static_cast<size_t>(s)]) << s;
            }
            EXPECT_EQ(d.GetDlgItemText(1264), QStringLiteral("1310"));
            // Ticked wavelengths read in red; the engine's lists and current values in the display unit.
            EXPECT_EQ(dynamic_cast<CColorButton*>(d.GetDlgItem(1264))->TextColor(), RGB(255, 0, 0));
            EXPECT_EQ(Combo(d, 1067)->count(), 3);
            EXPECT_EQ(Combo(d, 1067)->currentText(), QStringLiteral("5"));
            EXPECT_EQ(Combo(d, 1078)->currentText(), QStringLiteral("0.00000"));
            EXPECT_EQ(Combo(d, 1079)->currentText(), QStringLiteral("5.00000"));
            EXPECT_EQ(Combo(d, 1071)->currentText(), QStringLiteral("Авто"));
            EXPECT_EQ(d.GetDlgItemText(1088), QStringLiteral("-79.5"));
            EXPECT_EQ(d.GetDlgItemText(1046), QStringLiteral("1.46800"));
            // Averaging mode: the time list is off and the averaging radio is the one checked.
            EXPECT_FALSE(Combo(d, 1075)->isEnabled());
            EXPECT_TRUE(d.Item<QRadioButton>(1214)->isChecked());
            EXPECT_FALSE(d.GetDlgItem(1098)->isVisible()); // "Auto" hidden by the manual mode
            EXPECT_EQ(Focus(d), hh::kMeasModeList);
            QTest::keyClick(&d, Qt::Key_Escape);
        });
        // Nothing was written by opening and cancelling; the engine is left on wavelength 0.
        EXPECT_TRUE(params.writes.empty());
        EXPECT_EQ(params.selected, 0);
    }
}

TEST_F(MeasParams, WithoutAWavelengthOnlyCancelCloses) {
    // Two ways to have nothing to measure: an engine without wavelengths, and one whose single
    // wavelength is not ticked.
    for (int n : {0, 1}) {
        SCOPED_TRACE(n);
        app.reset();
        StartWith(n);
        if (n) params.sets[0].measure = false;
        int messages = 0;
        const int result = OnParams([&](CMeasParamsDlg& d) {
            // Enter and the OK button are both tried below, and each must bring up the message, so
            // two answers are queued beforehand.
            for (int i = 0; i < 2; ++i)
                OnNextDialog([&](QDialog& box) {
                    auto* m = dynamic_cast<CMessageDlg*>(&box);
                    EXPECT_NE(m, nullptr);
                    if (m) {
                        EXPECT_EQ(m->m_strText, QStringLiteral("НЕ ВЫБРАНА\nДЛИНА ВОЛНЫ\nДЛЯ ИЗМЕРЕНИЯ!!!"));
                    }
                    ++messages;
                    return IDOK;
                });
            QTest::keyClick(&d, Qt::Key_Return);
            QTest::mouseClick(d.GetDlgItem(IDOK), Qt::LeftButton);
            EXPECT_TRUE(d.isVisible());
            QTest::keyClick(&d, Qt::Key_Escape);
        });
        EXPECT_EQ(messages, 2);
        EXPECT_EQ(result, IDCANCEL);
        EXPECT_TRUE(session.calls.empty());
    }
}

TEST_F(MeasParams, AnEditInSlotOneGoesToItsWavelengthOnly) {
    StartWith(2);
    OnParams([&](CMeasParamsDlg& d) {
        // Opening the dialog already selects wavelengths to read them; clearing here leaves just
        // the edit, which must select wavelength 1 first and return to 0 at the end.
        params.order.clear();
        Combo(d, 1068)->setCurrentIndex(3);
        // Setting the index from code does not emit activated, which Qt reserves for a choice by
        // the user, so the test emits it by hand.
        emit Combo(d, 1068)->activated(3);
        QTest::keyClick(&d, Qt::Key_Escape);
    });
    ASSERT_FALSE(params.order.empty());
    EXPECT_EQ(params.order.front(), "1=1");
    EXPECT_EQ(params.order.back(), "1=0");
    EXPECT_TRUE(WritesTo(0).empty());
    EXPECT_EQ(params.sets[1].range, 3);
    EXPECT_EQ(params.sets[0].range, 1);
}

TEST_F(MeasParams, SectionChoicesKeepHalfAKilometre) {
    StartWith(1);
    params.sets[0].starts = {"0", "4.6", "4.5"};
    OnParams([&](CMeasParamsDlg& d) {
        auto choose = [&](int id, int index) {
            Combo(d, id)->setCurrentIndex(index);
            emit Combo(d, id)->activated(index);
        };
        choose(1078, 1); // 4.6 .. 5: 0.4 km, the slot is read again
        EXPECT_EQ(Combo(d, 1078)->currentText(), QStringLiteral("0.00000"));
        EXPECT_EQ(params.sets[0].start, 0.0);
        // The section from 4.5 to 5 is exactly half a kilometre, so the limit itself is allowed.
        choose(1078, 2); // 4.5 .. 5: kept
        EXPECT_EQ(Combo(d, 1078)->currentText(), QStringLiteral("4.50000"));
        EXPECT_NEAR(params.sets[0].start, 4.5, 1e-9);
        // A text that is no number restores the slot and writes nothing.
        params.writes.clear();
        // The bad text sits in the end field while the choice is made in the start list: a choice
        // in one checks both, and reading the slot again puts the end back.
        Combo(d, 1079)->setEditText(QStringLiteral("abc"));
        choose(1078, 0);
        EXPECT_EQ(Combo(d, 1079)->currentText(), QStringLiteral("5.00000"));
        EXPECT_TRUE(params.writes.empty());
        // A pulse width goes to the engine at once, last, after the slot as it stood (its resolution an item
        // of the list for the pulse before), and the slot is read again: the resolutions follow the pulse.
        choose(1070, 2);
        ASSERT_FALSE(params.writes.empty());
        EXPECT_EQ(params.writes.back().second, "6=2");
        EXPECT_EQ(std::count(params.writes.begin(), params.writes.end(), std::make_pair(0, std::string("6=2"))), 1);
        EXPECT_EQ(Combo(d, 1070)->currentText(), QStringLiteral("1000"));
        QTest::keyClick(&d, Qt::Key_Escape);
    });
    EXPECT_EQ(params.sets[0].pulse, 2);
}

TEST_F(MeasParams, KeypadValuesAndSpins) {
    StartWith(1);
    // Changed after StartWith and before the dialog opens, as the dialog reads its values on
    // opening.
    params.sets[0].bc = -8200;
    OnParams([&](CMeasParamsDlg& d) {
        // Ten steps up from -82.0 show -81.0; the limits hold.
        auto* up = d.GetDlgItem(1089)->findChild<QToolButton*>("up");
        for (int i = 0; i < 10; ++i) QTest::mouseClick(up, Qt::LeftButton);
        EXPECT_EQ(d.GetDlgItemText(1088), QStringLiteral("-81.0"));
        EXPECT_EQ(Focus(d), 1088);
        // From -81.0 the upper limit is 410 steps of 0.1 away, so 500 clicks run into it and the
        // value must stop at -40.0.
        for (int i = 0; i < 500; ++i) emit up->clicked();
        EXPECT_EQ(d.GetDlgItemText(1088), QStringLiteral("-40.0"));
        auto* down = d.GetDlgItem(1043)->findChild<QToolButton*>("down");
        // Five steps of 0.00001 take the index from 1.46800 to 1.46795.
        for (int i = 0; i < 5; ++i) QTest::mouseClick(down, Qt::LeftButton);
        EXPECT_EQ(d.GetDlgItemText(1046), QStringLiteral("1.46795"));

        // The section end on the keypad: at most the selected range (5 km), 5.1 refused, 5.0000 taken.
        Combo(d, 1079)->setFocus();
        // The on-screen keyboard works on the control remembered here, not on whatever has the
        // focus when its button is pressed; the backscatter case below sets just this field.
        d.m_nFocusId = 1079;
        QString title;
        int refusals = 0;
        OnKeypad({"5.1", "5.0000"}, &title, &refusals);
        ASSERT_TRUE(d.GetDlgItem(CMeasParamsDlg::kKeyboard)->isEnabled());
        QTest::mouseClick(d.GetDlgItem(CMeasParamsDlg::kKeyboard), Qt::LeftButton);
        EXPECT_EQ(title, QStringLiteral("L2 = "));
        EXPECT_EQ(refusals, 1);
        EXPECT_EQ(Combo(d, 1079)->currentText(), QStringLiteral("5.0000"));
        EXPECT_EQ(Focus(d), 1079);
        // The backscatter on the keypad.
        d.m_nFocusId = 1088;
        OnKeypad({"-35", "-60.5"}, &title, &refusals);
        d.OnKeyboard();
        EXPECT_EQ(title, QStringLiteral("BC = "));
        // The counter carries over from the section end: one refusal there and one for -35, which
        // lies above the limit of -40.
        EXPECT_EQ(refusals, 2);
        EXPECT_EQ(d.GetDlgItemText(1088), QStringLiteral("-60.5"));
        QTest::keyClick(&d, Qt::Key_Return);
    });
    // OK writes the values scaled: -60.5 becomes -6050, and 1.46795 becomes 146795.
    EXPECT_EQ(params.sets[0].bc, -6050);
    EXPECT_EQ(params.sets[0].ri, 146795);
    EXPECT_NEAR(params.sets[0].end, 5.0, 1e-9);
}

TEST_F(MeasParams, KeysMoveThroughTheGridAndActivate) {
    StartWith(2);
    // The remembered check is static and outlives the dialog, so it is set here to make the first
    // Down land on 1264 whatever ran before.
    CMeasParamsDlg::s_nRememberedCheck = 1264;
    OnParams([&](CMeasParamsDlg& d) {
        Keys({Qt::Key_Down, Qt::Key_Right}, d);
        EXPECT_EQ(Focus(d), 1265);
        EXPECT_EQ(d.Background(1265)->BkColor(), RGB(0, 0, 255));
        Keys({Qt::Key_Up}, d);
        EXPECT_EQ(Focus(d), hh::kMeasModeList);
        EXPECT_NE(d.Background(1265)->BkColor(), RGB(0, 0, 255));
        QTest::keyClick(&d, Qt::Key_Escape);
    });
    OnParams([&](CMeasParamsDlg& d) {
        Keys({Qt::Key_Down}, d);
        // A new dialog, yet Down goes to 1265: Up in the first one left from that check, and the
        // static field kept it.
        EXPECT_EQ(Focus(d), 1265);
        // Tab inverts the check; the caption turns black.
        Keys({Qt::Key_Tab}, d);
        EXPECT_FALSE(d.Item<QAbstractButton>(1265)->isChecked());
        EXPECT_EQ(dynamic_cast<CColorButton*>(d.GetDlgItem(1265))->TextColor(), RGB(0, 0, 0));
        // Down to slot 1's averaging list, Down again: the time list is off, its radio looks pushed.
        for (int i = 0; i < 9; ++i) Keys({Qt::Key_Down}, d);
        EXPECT_EQ(Focus(d), 1076);
        Keys({Qt::Key_Down}, d);
        EXPECT_EQ(Focus(d), 1218);
        // The focus is on the radio, but the blue marks the disabled list it stands in for, the
        // redirected control of MeasParamsNeighbour.
        EXPECT_EQ(d.List(1083)->BkColor(), RGB(0, 0, 255));
        // Tab there switches to time mode and focuses the time list.
        Keys({Qt::Key_Tab}, d);
        EXPECT_EQ(Focus(d), 1083);
        EXPECT_TRUE(d.List(1083)->isEnabled());
        EXPECT_FALSE(d.List(1076)->isEnabled());
        EXPECT_EQ(d.List(1083)->BkColor(), RGB(255, 255, 255));
        EXPECT_EQ(Combo(d, 1083)->count(), 3);
        // Right finds slot 2 not in use: the focus stays.
        Keys({Qt::Key_Right}, d);
        EXPECT_EQ(Focus(d), 1083);
        // Tab on a list: the popup; its first line chosen with Enter.
        OnNextDialog([](QDialog& popup) {
            auto& p = dynamic_cast<CSelectDlg&>(popup);
            EXPECT_EQ(p.m_list->count(), 3);
            // Row 2 is the third line, "1:00", which reaches the engine as time index 2.
            p.m_list->setCurrentRow(2);
            QTest::keyClick(&popup, Qt::Key_Return);
            return popup.result();
        });
        Keys({Qt::Key_Tab}, d);
        EXPECT_EQ(Combo(d, 1083)->currentIndex(), 2);
        QTest::keyClick(&d, Qt::Key_Escape);
    });
    // The dialog was cancelled, yet the new mode and time remain: edits go to the engine as they
    // are made, and Escape does not take them back.
    EXPECT_TRUE(params.sets[1].timeMode);
    EXPECT_EQ(params.sets[1].time, 2);
    EXPECT_EQ(CMeasParamsDlg::s_nRememberedCheck, 1265);
}

TEST_F(MeasParams, OtherOnASectionListOpensTheKeypad) {
    StartWith(1);
    OnParams([&](CMeasParamsDlg& d) {
        Combo(d, 1078)->setFocus();
        d.m_abEditFocus[0] = true;
        OnNextDialog([](QDialog& popup) {
            auto& p = dynamic_cast<CSelectDlg&>(popup);
            EXPECT_EQ(p.m_list->item(p.m_list->count() - 1)->text(), QStringLiteral("Другое..."));
            p.m_list->setCurrentRow(p.m_list->count() - 1);
            QTest::keyClick(&popup, Qt::Key_Tab);
            return popup.result();
        });
        QString title;
        // Queued after the popup's handler, in the order the two dialogs open: choosing the last
        // line closes the popup and brings up the keypad.
        OnKeypad({"2"}, &title);
        Keys({Qt::Key_Tab}, d);
        EXPECT_EQ(title, QStringLiteral("L1 = "));
        EXPECT_EQ(Combo(d, 1078)->currentText(), QStringLiteral("2.0000"));
        QTest::keyClick(&d, Qt::Key_Escape);
    });
    EXPECT_NEAR(params.sets[0].start, 2.0, 1e-9);
}

TEST_F(MeasParams, LoadingFromTheActiveTrace) {
    StartWith(1);
    OnParams([&](CMeasParamsDlg& d) {
        QTest::mouseClick(d.GetDlgItem(1100), Qt::LeftButton);
        QTest::keyClick(&d, Qt::Key_Escape);
    });
    EXPECT_EQ(params.loads, 0); // no trace: nothing
    AddTraces(1);
    params.loadResult = 5;
    // The answer for the message box that the failed load brings up; the second load succeeds and
    // needs none.
    scripted.messageAnswers.push_back(IDOK);
    OnParams([&](CMeasParamsDlg& d) {
        QTest::mouseClick(d.GetDlgItem(1100), Qt::LeftButton);
        EXPECT_EQ(Combo(d, 1067)->currentText(), QStringLiteral("5"));
        params.loadResult = 0;
        QTest::mouseClick(d.GetDlgItem(1100), Qt::LeftButton);
        // The loaded range shows at once, so the slot is read again after a successful load; after
        // the failed one above it still showed "5".
        EXPECT_EQ(Combo(d, 1067)->currentText(), QStringLiteral("20"));
        QTest::keyClick(&d, Qt::Key_Escape);
    });
    ASSERT_EQ(scripted.Messages().size(), 1u);
    EXPECT_EQ(scripted.Messages()[0].text, "Could not load parameters!");
    EXPECT_EQ(scripted.Messages()[0].caption, "Failed");
    EXPECT_EQ(params.loads, 2);
}

TEST_F(MeasParams, OkSavesTheSessionAndCancelOnlyLeavesTheEngine) {
    StartWith(2);
    g_pMeasSession->m_astrAutosavePath[0] = u"\\Hard Disk\\Data\\";
    g_pMeasSession->m_astrAutosavePath[1] = u"\\Hard Disk\\Data\\";
    const int result = OnParams([&](CMeasParamsDlg& d) {
        Combo(d, 1067)->setCurrentIndex(2);
        emit Combo(d, 1067)->activated(2);
        // Ticks autosave for slot 0. Cancel must keep this out of the session, while the range
        // chosen just before stays in the engine.
        QTest::mouseClick(d.GetDlgItem(1095), Qt::LeftButton);
        QTest::keyClick(&d, Qt::Key_Escape);
    }, false);
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(params.sets[0].range, 2);
    EXPECT_EQ(g_pMeasSession->m_abAutosave[0], 0);

    OnParams([&](CMeasParamsDlg& d) {
        // Autosave of slot 1 enables its name, folder and browse.
        EXPECT_FALSE(d.GetDlgItem(1003)->isEnabled());
        QTest::mouseClick(d.GetDlgItem(1107), Qt::LeftButton);
        for (int id : {1003, 1004, 1219}) EXPECT_TRUE(d.GetDlgItem(id)->isEnabled()) << id;
        EXPECT_EQ(d.Background(1107)->BkColor(), RGB(0, 0, 255));
        // The folder chooser and the file name keyboard.
        OnNextDialog([](QDialog& f) {
            // The spaces at both ends are deliberate: the field shows the path as it was chosen,
            // and OK trims it and adds the closing backslash.
            dynamic_cast<CFolderDlg&>(f).m_strPath = QStringLiteral("  \\Hard Disk\\Data\\Line 7  ");
            return IDOK;
        });
        QTest::mouseClick(d.GetDlgItem(1219), Qt::LeftButton);
        EXPECT_EQ(d.GetDlgItemText(1004), QStringLiteral("  \\Hard") + QChar(0x00A0) + QStringLiteral("Disk\\~\nData\\Line 7  "));
        d.Model().Slot(1).prefix = QStringLiteral(" run ");
        QTest::mouseClick(d.GetDlgItem(1135), Qt::LeftButton); // high resolution of slot 1
        QTest::keyClick(&d, Qt::Key_Return);
    });
    EXPECT_EQ(g_pMeasSession->m_abAutosave[1], 1);
    EXPECT_EQ(g_pMeasSession->m_astrAutosavePath[1], u"\\Hard Disk\\Data\\Line 7\\");
    EXPECT_EQ(g_pMeasSession->m_astrAutosavePrefix[1], u"run");
    EXPECT_EQ(g_pMeasSession->m_abHighResolution[1], 1);
    EXPECT_TRUE(params.sets[1].highRes);
    EXPECT_EQ(Setting(u"measmode"), 0);

    // An empty folder is saved as "\"; a mode the list does not have keeps the session's.
    g_pMeasSession->m_nMeasMode = 3;
    OnParams([&](CMeasParamsDlg& d) {
        EXPECT_EQ(Combo(d, hh::kMeasModeList)->currentIndex(), -1);
        EXPECT_TRUE(d.GetDlgItem(1098)->isVisible() || !d.isVisible());
        d.Model().Slot(0).folder = QStringLiteral("   ");
        QTest::keyClick(&d, Qt::Key_Return);
    });
    EXPECT_EQ(g_pMeasSession->m_astrAutosavePath[0], u"\\");
    EXPECT_EQ(g_pMeasSession->m_nMeasMode, 3);
}

TEST_F(MeasParams, ASettingsFileThatCannotBeWrittenIsNamed) {
    StartWith(1);
    fs::remove(SettingsFile());
    // A directory in the place of the settings file makes writing fail whatever the user's rights
    // are, which a read-only file would not.
    fs::create_directories(SettingsFile());
    OnParams([&](CMeasParamsDlg& d) {
        ExpectNotice();
        QTest::keyClick(&d, Qt::Key_Return);
    });
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].text.indexOf(QStringLiteral("ref_user_tavek.ini")), -1);
}

TEST_F(MeasParams, StartMeasuresAndARunningMeasurementKeepsTheDialogShut) {
    StartWith(1);
    OnParams([&](CMeasParamsDlg& d) { QTest::keyClick(&d, Qt::Key_F12); });
    EXPECT_EQ(session.calls, std::vector<std::string>{"Start"});
    // Set by hand to stand for a measurement in progress. Neither the key nor the command may open
    // the dialog now, and no handler is queued for one.
    g_pMeasSession->m_bRunning = 1;
    Key(Qt::Key_F11);
    Command(CLumetraDoc::ID_MEAS_PARAMS);
    g_pMeasSession->m_bRunning = 0;
    EXPECT_TRUE(scripted.dialogAnswers.empty());
}

TEST_F(MeasParams, EveryCaptionFitsAtBothWidths) {
    for (int width : {640, 800}) {
        SCOPED_TRACE(width);
        app.reset();
        // Set before the program starts, because the dialog takes its size from the screen.
        hh::SetScreenSize(width, 480);
        hh::SetTextMeasurerOverride(nullptr);
        StartWith(3, 0, "SM"); // the instruments' long names
        g_pMeasSession->m_abAutosave[0] = 1;
        g_pMeasSession->m_astrAutosavePath[0] = u"\\Hard Disk\\Data\\";
        g_pMeasSession->m_astrAutosavePrefix[0] = u"meas";
        // One unticked wavelength, so that both states of the checks are laid out and measured.
        params.sets[2].measure = false;
        OnParams([&](CMeasParamsDlg& d) {
            QApplication::processEvents();
            for (QWidget* w : d.Client()->findChildren<QWidget*>()) {
                // Just the visible direct children of the client area: a nested widget's geometry
                // is relative to its own parent and could not be compared with the client
                // rectangle.
                if (!w->isVisible() || w->parentWidget() != d.Client()) continue;
                EXPECT_TRUE(d.Client()->rect().contains(w->geometry())) << hh::ControlId(w);
                QFont font = w->font();
                QString text;
                // A label that wraps its words may have text wider than itself, so its width is
                // not checked; plain labels must fit.
                if (auto* label = qobject_cast<QLabel*>(w); label && !label->wordWrap()) text = label->text();
                if (auto* key = dynamic_cast<CKeyButton*>(w)) text = key->text(), font = key->NormalFont();
                int room = w->width();
                if (auto* check = qobject_cast<QCheckBox*>(w)) {
                    text = check->text();
                    // The box and the gap beside it take part of a check's width, so the caption
                    // has only the rest.
                    room -= check->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, check) +
                            check->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, check);
                }
                const QFontMetrics fm(font);
                for (const QString& line : text.split('\n'))
                    EXPECT_LE(fm.horizontalAdvance(line), room) << hh::ControlId(w) << " " << line.toStdString();
                // For a caption of several lines the height counts too: two lines need twice the
                // line spacing.
                if (text.count('\n') > 0) {
                    EXPECT_LE(fm.lineSpacing() * (text.count('\n') + 1), w->height()) << hh::ControlId(w);
                }
            }
            const QString file = QStringLiteral(HANDHELD_DIALOGS_OUTPUT_DIR "/meas_params_%1x480.png").arg(width);
            EXPECT_TRUE(d.grab().save(file));
            QTest::keyClick(&d, Qt::Key_Escape);
        });
    }
}

} // namespace
