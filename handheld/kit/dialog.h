#pragma once
// The bases of every handheld dialog. A dialog is built from its template (positions in dialog units) in
// code, keeps the size and place its template gives, and is run modally through the replaceable UI
// service, so that flows are scripted in tests. Hardware keys reach PreTranslateKey before any control
// sees them: a filter on every child makes sure a list or a button does not keep the arrows, Tab or Enter
// for itself.
#include "handheld/kit/messages.h"
#include "handheld/kit/textlayout.h"
#include "platform/ui/ui_types.h"

#include <QDialog>
#include <QPointer>

#include <map>
#include <memory>

namespace hh {

// The frame a template gives its window. The device draws no desktop decorations of its own, so the
// dialog draws its border and caption bar itself; the template size is the client area inside them.
enum class Frame { None, Border, Caption };
constexpr int kBorderWidth = 1;
constexpr int kCaptionHeight = 20;
// The edit field of a combo box; the rest of its template rectangle is the dropped-down list.
constexpr int kComboFieldHeight = 21;

// Kinds of template controls.
enum class Ctl { Button, DefButton, Static, StaticCentre, StaticRight, ListBox, ComboBox, Edit, GroupBox };

// One control of a template: id, kind, text, and x, y, width, height in dialog units.
struct TDlgItem {
    int id;
    Ctl kind;
    const char16_t* text;
    int x, y, cx, cy;
};

// The program's main window: the owner of dialogs created without a parent, as the framework makes it.
void SetMainWindow(QWidget* window);
QWidget* MainWindow();

// A window that stands only while the program works ("please wait"): a modal dialog hides every such
// window before it shows, so that none stays drawn behind a box or a question.
void MarkWorkingWindow(QWidget* window);

// The id of a template control (its "ctrlId" property), -1 for other widgets.
int ControlId(const QWidget* widget);
// The text a control shows (label, button, edit, group box), else its window title.
QString WindowText(const QWidget* widget);
// A left-button press and release at `at` (the control's coordinates), as a tap of the stylus.
void Tap(QWidget* control, QPoint at);

// The number text as the field shows it whole: decimals rounded away until it fits the field's text room
// with the field's font, never its leading digits (a field scrolled or centred on a long text hides them).
QString NumberThatFits(const QWidget* field, const QString& text);

} // namespace hh

class CDialogBase : public QDialog, public CMessageTarget {
public:
    CDialogBase();
    CDialogBase(int templateId, QWidget* parent);
    ~CDialogBase() override;
    CDialogBase(const CDialogBase&) = delete;
    CDialogBase& operator=(const CDialogBase&) = delete;

    // Runs OnInitDialog, then the dialog modally through UiServices().ExecDialog; the result code.
    int DoModal();
    // Modeless: OnInitDialog, then shown when the template says so.
    bool CreateModeless(bool visible);
    // Ends a modal run with `result` (or hides a modeless dialog), then OnDestroy.
    void EndDialog(int result);
    void DestroyWindow();

    int TemplateId() const { return templateId_; }
    // The parent given, else the main window.
    QWidget* Owner() const;

    // ---- template
    // Client size and position in dialog units, and the window's frame.
    void SetTemplate(int cx, int cy, hh::Frame frame, const QString& title = {}, int x = 0, int y = 0);
    // The client area: the parent of every control of the dialog.
    QWidget* Client() const { return client_; }
    QWidget* AddItem(const hh::TDlgItem& item);
    // Places a control the dialog made itself (an owner-drawn key, a colour control) as the template item
    // (its kind is not used); a button's click reaches OnOK, OnCancel or OnCommand as the template's do.
    QWidget* AddItem(QWidget* control, const hh::TDlgItem& item);
    QWidget* GetDlgItem(int id) const;
    template <class T> T* Item(int id) const { return qobject_cast<T*>(GetDlgItem(id)); }
    void SetDlgItemText(int id, const QString& text);
    QString GetDlgItemText(int id) const;
    // A read-out's number, shortened by its precision where the field is too narrow for it.
    void SetDlgItemNumber(int id, const QString& text) { SetDlgItemText(id, hh::NumberThatFits(GetDlgItem(id), text)); }

    // ---- geometry: the window in screen coordinates of the device (frame included), controls in client
    // coordinates
    TRect GetWindowRect() const;
    TRect GetClientRect() const;
    void MoveWindow(const TRect& rect);
    void MoveWindow(int x, int y, int width, int height) { MoveWindow(TRect(x, y, x + width, y + height)); }
    static TRect ChildRect(const QWidget* child);
    // A combo box's rectangle includes its dropped-down list, as on the device: the field keeps its height.
    static void MoveChild(QWidget* child, const TRect& rect);

    // ---- timers, fired into OnTimer while they run
    void SetTimer(unsigned id, unsigned periodMs);
    void KillTimer(unsigned id);
    bool HasTimer(unsigned id) const { return timers_.count(id) != 0; }

    // The dialog's text measurer: the one set for tests, else its font's.
    const hh::TTextMeasurer& Measurer() const;
    // Acts as a tap on the focused control: a left-button press and release at its centre.
    void TapFocusedControl();

    // ---- what derived dialogs override
    virtual bool OnInitDialog() { return true; }
    // Sets the caption and control texts from the string table; the name selects nothing.
    virtual void LoadTexts(const char* textSet) { (void)textSet; }
    // Buttons of the template: IDOK runs OnOK, IDCANCEL OnCancel, every other one OnCommand.
    virtual void OnCommand(int id) { (void)id; }
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    // A hardware key (virtual-key code) before the controls get it; true when handled (consumed).
    virtual bool PreTranslateKey(int vk) {
        (void)vk;
        return false;
    }
    virtual void OnTimer(unsigned id) { (void)id; }
    // A press of the stylus on the client area (client coordinates) that no control took for itself.
    virtual void OnLButtonDown(QPoint at) { (void)at; }
    virtual void OnDestroy() {}
    // Size changes of the dialog: type 0 restored, 1 minimised, 2 maximised.
    virtual void OnSize(int type, int cx, int cy) { (void)type, (void)cx, (void)cy; }
    intptr_t OnMessage(int message, intptr_t wParam, intptr_t lParam) override;

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void childEvent(QChildEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }

private:
    void Watch(QObject* object);
    bool HandleKey(QKeyEvent* e);
    void StopTimers();
    void PlaceClient();

    int templateId_ = 0;
    hh::Frame frame_ = hh::Frame::None;
    QPointer<QWidget> parent_;
    QWidget* client_;
    std::map<unsigned, int> timers_;
    bool destroyed_ = false;
    mutable std::unique_ptr<hh::TFontMeasurer> fontMeasurer_;
    // Set while a key the dialog passed on goes to its control (and, when the control ignores it, on to
    // the dialog), so that it is not offered twice.
    bool delivering_ = false;
};

// Centres itself on the screen when it has an owner and its template places it at (0, 0).
class CCenteredDialog : public CDialogBase {
public:
    CCenteredDialog(int templateId, QWidget* parent) : CDialogBase(templateId, parent) {}
    bool OnInitDialog() override;
};
