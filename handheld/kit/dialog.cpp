/*
 * Runs template-style dialogs on Qt: controls sit on a client widget inside a painted border and
 * caption, and are found by the number in their "ctrlId" property. Both ways of opening a dialog
 * call OnInitDialog before showing it, and EndDialog stops the timers and calls OnDestroy once per
 * opening. An event filter on the child widgets offers each key press to PreTranslateKey before
 * the focused control gets it. Window rectangles are relative to hh::ScreenOrigin(), child
 * rectangles to the child's parent.
 */
#include "handheld/kit/dialog.h"
#include "handheld/util/stringutils.h"

#include "handheld/kit/look.h"
#include "handheld/kit/screen.h"
#include "handheld/kit/timers.h"
#include "platform/ui/services.h"
#include "platform/ui/text.h"

#include <QAbstractButton>
#include <QApplication>
#include <QChildEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>

namespace hh {

namespace {
// A QPointer turns null when the window is destroyed, so MainWindow() then returns null instead of
// a dangling pointer.
QPointer<QWidget> gMainWindow;
}

void SetMainWindow(QWidget* window) { gMainWindow = window; }
QWidget* MainWindow() { return gMainWindow; }

// Gives -1 for a null widget and for one that was never given an id.
int ControlId(const QWidget* widget) {
    if (!widget) return -1;
    const QVariant id = widget->property("ctrlId");
    return id.isValid() ? id.toInt() : -1;
}

QString WindowText(const QWidget* widget) {
    if (!widget) return {};
    if (auto* l = qobject_cast<const QLabel*>(widget)) return l->text();
    if (auto* b = qobject_cast<const QAbstractButton*>(widget)) return b->text();
    if (auto* e = qobject_cast<const QLineEdit*>(widget)) return e->text();
    if (auto* g = qobject_cast<const QGroupBox*>(widget)) return g->title();
    return widget->windowTitle();
}

// Both events are delivered before Tap returns, so whatever the control does on a click has
// already run by then.
void Tap(QWidget* control, QPoint at) {
    const QPointF pos(at), global = control->mapToGlobal(pos);
    QMouseEvent press(QEvent::MouseButtonPress, pos, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(control, &press);
    // A release reports the buttons still held after it, hence NoButton here and LeftButton in the
    // press.
    QMouseEvent release(QEvent::MouseButtonRelease, pos, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(control, &release);
}

// Works out the pixels the field leaves for text, then has the number shortened until it fits in
// the field's own font. A null field or an empty text gives the text back unchanged.
QString NumberThatFits(const QWidget* field, const QString& text) {
    if (!field || text.isEmpty()) return text;
    int room = field->contentsRect().width();
    if (auto* e = qobject_cast<const QLineEdit*>(field)) {
        QStyleOptionFrame option;
        option.initFrom(e);
        option.rect = e->rect();
        option.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, e) : 0;
        const QMargins margins = e->textMargins();
        // The line edit keeps two pixels each side and one for its caret.
        room = e->style()->subElementRect(QStyle::SE_LineEditContents, &option, e).width() - margins.left() -
               margins.right() - 5;
    } else if (auto* l = qobject_cast<const QLabel*>(field)) {
        // A negative indent is QLabel's automatic one: half the width of an "x" when the label has
        // a frame, otherwise none.
        const int indent = l->indent() >= 0 ? l->indent() : (l->frameWidth() > 0 ? l->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 : 0);
        // A contents width of 60 with margin 2 and indent 3 leaves 53; the indent counts on one
        // side only.
        room -= 2 * l->margin() + indent;
    }
    const QFontMetrics metrics = field->fontMetrics();
    const std::string fitted = ShortenNumberToFit(text.toStdString(), [&](const std::string& s) {
        return metrics.horizontalAdvance(QString::fromStdString(s)) <= room;
    });
    return QString::fromStdString(fitted);
}

} // namespace hh

CDialogBase::CDialogBase() : CDialogBase(0, nullptr) {}

namespace {

// Insets of the client area in the window: left/right/bottom border, top border plus caption bar.
int BorderOf(hh::Frame frame) { return frame == hh::Frame::None ? 0 : hh::kBorderWidth; }
int CaptionOf(hh::Frame frame) { return frame == hh::Frame::Caption ? hh::kCaptionHeight : 0; }

} // namespace

CDialogBase::CDialogBase(int templateId, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), templateId_(templateId), parent_(parent),
      client_(new QWidget(this)) {
    setObjectName(QStringLiteral("dialog%1").arg(templateId));
    client_->setObjectName(QStringLiteral("client"));
    // The templates' "System" 8 on the device.
    setFont(hh::TahomaFont(13, QFont::Normal));
    // Modal is the default; CreateModeless takes it back.
    setModal(true);
    PlaceClient();
}

// The timer callbacks hold `this`, so none may outlive the dialog.
CDialogBase::~CDialogBase() { StopTimers(); }

// Falls back to the main window when there is no parent; the result can still be null.
QWidget* CDialogBase::Owner() const { return parent_ ? parent_.data() : hh::MainWindow(); }

namespace {

constexpr const char* kWorkingWindow = "hhWorkingWindow";

// Hides the visible top-level windows marked by MarkWorkingWindow, sparing `except`, so that none
// stays up beside a modal dialog.
void HideWorkingWindows(const QWidget* except) {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window != except && window->isVisible() && window->property(kWorkingWindow).toBool()) window->hide();
}

} // namespace

void hh::MarkWorkingWindow(QWidget* window) { window->setProperty(kWorkingWindow, true); }

int CDialogBase::DoModal() {
    // Clearing the flag and the result lets one object be opened again: its next EndDialog runs
    // OnDestroy anew.
    destroyed_ = false;
    setResult(0);
    HideWorkingWindows(this);
    OnInitDialog();
    return UiServices().ExecDialog(*this);
}

bool CDialogBase::CreateModeless(bool visible) {
    destroyed_ = false;
    // Must come before show(), since Qt ignores a change of modality while the window is visible.
    setModal(false);
    OnInitDialog();
    if (visible) show();
    return true;
}

void CDialogBase::EndDialog(int result) {
    QDialog::done(result);
    // A second call still sets the result but does not repeat the clean-up. The flag is set before
    // OnDestroy, so an OnDestroy that ends the dialog again does not recurse.
    if (destroyed_) return;
    destroyed_ = true;
    StopTimers();
    OnDestroy();
}

// Closes the dialog with whatever result it already has.
void CDialogBase::DestroyWindow() { EndDialog(result()); }

// The size is that of the client area in dialog units. The frame is added in pixels: with border b
// and caption c, a client of 200 by 100 needs a window of 200 + 2b by 100 + 2b + c. frame_ is set
// first because MoveWindow places the client by it.
void CDialogBase::SetTemplate(int cx, int cy, hh::Frame frame, const QString& title, int x, int y) {
    frame_ = frame;
    setWindowTitle(title);
    const TRect r = hh::DluRect(x, y, cx, cy);
    const int b = BorderOf(frame);
    MoveWindow(r.Left, r.Top, r.Width() + 2 * b, r.Height() + 2 * b + CaptionOf(frame));
}

// The inverse of the sum in SetTemplate; a window smaller than its frame gives an empty client,
// not a negative one.
void CDialogBase::PlaceClient() {
    const int b = BorderOf(frame_), c = CaptionOf(frame_);
    client_->setGeometry(b, b + c, std::max(width() - 2 * b, 0), std::max(height() - 2 * b - c, 0));
}

QWidget* CDialogBase::AddItem(const hh::TDlgItem& item) {
    const QString text = item.text ? QString::fromStdU16String(item.text) : QString();
    QWidget* w = nullptr;
    switch (item.kind) {
    case hh::Ctl::Button:
    case hh::Ctl::DefButton: {
        auto* b = new QPushButton(text, client_);
        b->setDefault(item.kind == hh::Ctl::DefButton);
        // Buttons go through the other overload, which connects their click and sets id, name and
        // place.
        return AddItem(b, item);
    }
    case hh::Ctl::Static:
    case hh::Ctl::StaticCentre:
    case hh::Ctl::StaticRight: {
        auto* l = new QLabel(client_);
        // Names of files and traces are shown as they are: never read as markup.
        l->setTextFormat(Qt::PlainText);
        l->setText(text);
        l->setWordWrap(true);
        const Qt::Alignment h = item.kind == hh::Ctl::StaticCentre  ? Qt::AlignHCenter
                                : item.kind == hh::Ctl::StaticRight ? Qt::AlignRight
                                                                    : Qt::AlignLeft;
        l->setAlignment(h | Qt::AlignTop);
        w = l;
        break;
    }
    case hh::Ctl::ListBox: {
        // The device's list boxes scroll vertically only.
        auto* list = new QListWidget(client_);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        w = list;
        break;
    }
    case hh::Ctl::ComboBox: w = new QComboBox(client_); break;
    case hh::Ctl::Edit: w = new QLineEdit(text, client_); break;
    case hh::Ctl::GroupBox: w = new QGroupBox(text, client_); break;
    }
    w->setProperty("ctrlId", item.id);
    w->setObjectName(QStringLiteral("ctrl%1").arg(item.id));
    MoveChild(w, hh::DluRect(item.x, item.y, item.cx, item.cy));
    return w;
}

// Takes in a ready-made control. It becomes a child of the client widget, which then owns it.
QWidget* CDialogBase::AddItem(QWidget* control, const hh::TDlgItem& item) {
    control->setParent(client_);
    if (auto* b = qobject_cast<QAbstractButton*>(control)) {
        // The id is copied because the click comes long after the `item` reference may have gone.
        const int id = item.id;
        connect(b, &QAbstractButton::clicked, this, [this, id] {
            if (id == IDOK) OnOK();
            else if (id == IDCANCEL) OnCancel();
            else OnCommand(id);
        });
    }
    control->setProperty("ctrlId", item.id);
    control->setObjectName(QStringLiteral("ctrl%1").arg(item.id));
    MoveChild(control, hh::DluRect(item.x, item.y, item.cx, item.cy));
    return control;
}

// Searches all levels and returns the first match, so ids should be unique. Do not ask for -1:
// that is what ControlId gives widgets without an id.
QWidget* CDialogBase::GetDlgItem(int id) const {
    for (QWidget* w : findChildren<QWidget*>())
        if (hh::ControlId(w) == id) return w;
    return nullptr;
}

// An unknown id gives a null widget, on which every cast fails, so nothing happens. Other kinds of
// control are left alone too.
void CDialogBase::SetDlgItemText(int id, const QString& text) {
    QWidget* w = GetDlgItem(id);
    if (auto* l = qobject_cast<QLabel*>(w)) l->setText(text);
    else if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(text);
    else if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(text);
    else if (auto* g = qobject_cast<QGroupBox*>(w)) g->setTitle(text);
}

QString CDialogBase::GetDlgItemText(int id) const { return hh::WindowText(GetDlgItem(id)); }

TRect CDialogBase::GetWindowRect() const {
    const QRect g = geometry();
    const QPoint o = hh::ScreenOrigin();
    // Right and Bottom lie one past the last pixel, while QRect::right() is the last pixel itself:
    // left 10 and width 100 give 110, not 109.
    return TRect(g.left() - o.x(), g.top() - o.y(), g.left() - o.x() + g.width(), g.top() - o.y() + g.height());
}

TRect CDialogBase::GetClientRect() const { return TRect(0, 0, client_->width(), client_->height()); }

void CDialogBase::MoveWindow(const TRect& rect) {
    const QPoint o = hh::ScreenOrigin();
    setGeometry(rect.Left + o.x(), rect.Top + o.y(), std::max(rect.Width(), 0), std::max(rect.Height(), 0));
    // Now, not at the resize event, which a hidden window gets only when it is shown.
    PlaceClient();
}

TRect CDialogBase::ChildRect(const QWidget* child) {
    const QRect g = child->geometry();
    return TRect(g.left(), g.top(), g.left() + g.width(), g.top() + g.height());
}

void CDialogBase::MoveChild(QWidget* child, const TRect& rect) {
    int height = std::max(rect.Height(), 0);
    if (qobject_cast<QComboBox*>(child)) {
        // A combo box's template height includes its dropped list. With height 100 and a field of
        // 22, the control becomes 22 high and 78 is kept as "droppedHeight". The field never
        // exceeds the given height.
        const int field = std::min(height, std::max(hh::kComboFieldHeight, child->sizeHint().height()));
        child->setProperty("droppedHeight", height - field);
        height = field;
    }
    child->setGeometry(rect.Left, rect.Top, std::max(rect.Width(), 0), height);
}

void CDialogBase::SetTimer(unsigned id, unsigned periodMs) {
    // Starting an id again replaces its timer; otherwise the old one would run on with its handle
    // lost.
    KillTimer(id);
    timers_[id] = hh::Timers().Start(static_cast<int>(periodMs), [this, id] { OnTimer(id); });
}

void CDialogBase::KillTimer(unsigned id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    hh::Timers().Stop(it->second);
    timers_.erase(it);
}

void CDialogBase::StopTimers() {
    for (const auto& [id, handle] : timers_) hh::Timers().Stop(handle);
    timers_.clear();
}

const hh::TTextMeasurer& CDialogBase::Measurer() const {
    if (const hh::TTextMeasurer* m = hh::TextMeasurerOverride()) return *m;
    // Built anew on each call so that it follows the dialog's current font. The returned reference
    // therefore holds only until the next call.
    fontMeasurer_ = std::make_unique<hh::TFontMeasurer>(font());
    return *fontMeasurer_;
}

// Taps the middle of the control that has the focus within this dialog, and does nothing when
// there is none.
void CDialogBase::TapFocusedControl() {
    if (QWidget* target = focusWidget()) hh::Tap(target, QPoint(target->width() / 2, target->height() / 2));
}

intptr_t CDialogBase::OnMessage(int, intptr_t, intptr_t) { return 0; }

bool CDialogBase::event(QEvent* e) {
    if (DispatchPosted(e, *this)) return true;
    // Here rather than in keyPressEvent: QWidget::event would take Tab for moving the focus first.
    if (e->type() == QEvent::KeyPress && !delivering_ && HandleKey(static_cast<QKeyEvent*>(e))) return true;
    return QDialog::event(e);
}

// Puts the filter on the object and on all widgets below it. Callers pass widgets only, which the
// cast relies on. Qt keeps a filter once per object, so watching a widget twice does not handle
// its events twice.
void CDialogBase::Watch(QObject* object) {
    // A window of its own (a combo box's dropped list, an owned dialog) handles its keys itself.
    if (object != this && static_cast<QWidget*>(object)->isWindow()) return;
    object->installEventFilter(this);
    for (QObject* child : object->children())
        if (child->isWidgetType()) Watch(child);
}

void CDialogBase::childEvent(QChildEvent* e) {
    if (e->added() && e->child()->isWidgetType()) Watch(e->child());
    QDialog::childEvent(e);
}

// A key without a virtual code, or one PreTranslateKey declines, returns false and goes on its
// normal way.
bool CDialogBase::HandleKey(QKeyEvent* e) {
    const int vk = hh::VirtualKeyFromQt(e->key());
    if (vk == 0 || !PreTranslateKey(vk)) return false;
    e->accept();
    return true;
}

bool CDialogBase::eventFilter(QObject* watched, QEvent* e) {
    // childEvent hears only of the dialog's direct children; widgets added deeper down are caught
    // here.
    if (e->type() == QEvent::ChildAdded) {
        QObject* child = static_cast<QChildEvent*>(e)->child();
        if (child->isWidgetType()) Watch(child);
    } else if (e->type() == QEvent::MouseButtonPress && watched == client_) {
        // Also the presses a control passed on (a static text takes none).
        auto* m = static_cast<QMouseEvent*>(e);
        // The position is already in client coordinates. The press is not used up and still
        // reaches the client widget.
        if (m->button() == Qt::LeftButton) OnLButtonDown(m->position().toPoint());
    } else if (e->type() == QEvent::KeyPress && watched != this && !delivering_) {
        auto* key = static_cast<QKeyEvent*>(e);
        if (HandleKey(key)) return true;
        // Delivered here, so that the dialog knows the key was offered when the control passes it on.
        delivering_ = true;
        // This delivery passes through the filter again, where `delivering_` lets it go on to the
        // control. If the control ignores the key, Qt hands it up the parents to the dialog's
        // keyPressEvent.
        QCoreApplication::sendEvent(watched, e);
        delivering_ = false;
        // Accepting the key and returning true ends the outer delivery; otherwise Qt would pass
        // the same key up the parents a second time.
        key->accept();
        return true;
    }
    return QDialog::eventFilter(watched, e);
}

void CDialogBase::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
    // Goes to OnCancel, where QDialog itself would call reject().
    case Qt::Key_Escape: OnCancel(); return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The default button, as the framework presses it; without one the dialog's OK.
        for (QPushButton* b : findChildren<QPushButton*>())
            if (b->isDefault() && b->isVisible() && b->isEnabled()) {
                // click() takes the same path as a tap, through the connection made in AddItem. A
                // hidden or disabled default button is passed over.
                b->click();
                return;
            }
        OnOK();
        return;
    default: QDialog::keyPressEvent(e);
    }
}

void CDialogBase::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    PlaceClient();
    // Comes after PlaceClient, so that OnSize finds the client area at its new size. The numbers
    // passed are the whole window's.
    OnSize(0, width(), height());
}

void CDialogBase::paintEvent(QPaintEvent* e) {
    QDialog::paintEvent(e);
    if (frame_ == hh::Frame::None) return;
    QPainter p(this);
    p.setPen(QColor(0, 0, 0));
    // A one-pixel pen draws one pixel beyond the rectangle's width and height, so both are reduced
    // by one to keep the right and bottom lines visible.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    if (frame_ != hh::Frame::Caption) return;
    // The bar fills the strip just above the client, which PlaceClient starts at border plus
    // caption height.
    const QRect bar(hh::kBorderWidth, hh::kBorderWidth, width() - 2 * hh::kBorderWidth, hh::kCaptionHeight);
    p.fillRect(bar, QColor(0, 0, 128));
    p.setPen(QColor(255, 255, 255));
    p.setFont(hh::TahomaFont(13, QFont::Bold));
    p.drawText(bar.adjusted(4, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter, windowTitle());
}

bool CCenteredDialog::OnInitDialog() {
    CDialogBase::OnInitDialog();
    const TRect r = GetWindowRect();
    // Only a dialog still at 0,0 after the base initialisation is centred, so a position set
    // earlier is kept. On a screen 640 wide, a dialog 200 wide goes to x = 220.
    if (Owner() && r.Left == 0 && r.Top == 0) {
        const int x = (hh::ScreenWidth() - r.Width()) / 2;
        const int y = (hh::ScreenHeight() - r.Height()) / 2;
        MoveWindow(x, y, r.Width(), r.Height());
    }
    return true;
}
