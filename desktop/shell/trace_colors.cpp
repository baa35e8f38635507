/*
 * Loads and saves the trace colours in the shared user settings and runs the dialog that edits
 * them. The dialog holds each colour twice: in its TTraceColors, which is what gets saved, and in
 * the list item's user data, which is what gets painted. FormShow copies the first into the
 * second, and Change updates both. Painting goes from the list through ColorItemDelegate back to
 * the form's lbxColorsDrawItem. The file is written only by OK, so cancelling leaves it as it was.
 */
#include "desktop/shell/trace_colors.h"

#include "common/ini/ini.h"
#include "desktop/shell/builtin_strings.h"
#include "desktop/shell/localize.h"
#include "desktop/shell/preferences.h"
#include "desktop/shell/tstring_text.h"
#include "desktop/shell/user_settings.h"
#include "platform/ui/qt_canvas.h"
#include "platform/ui/services.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <cstdio>

namespace {

const char kSection[] = "colors";
constexpr int kItemHeight = 16;

// Two digits with a leading zero: "color_00" for index 0, "color_11" for the last. Eight
// characters and the terminator fit the 16 bytes.
void ColorKey(char (&b)[16], int i) {
    std::snprintf(b, sizeof b, "%s%02d", "color_", i);
}

class ColorItemDelegate : public QStyledItemDelegate {
public:
    // The form is the delegate's parent and so deletes it; form_ is a plain pointer back and owns
    // nothing.
    explicit ColorItemDelegate(TfrmSetupColors* form) : QStyledItemDelegate(form), form_(form) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        painter->save();
        TQtCanvas canvas(*painter);
        const QRect r = option.rect;
        // QRect::right() is the last column inside, whereas this rectangle's right edge lies just
        // past it: left 0 and width 100 give right() 99, passed on as 100. The bottom edge works
        // the same way.
        form_->lbxColorsDrawItem(canvas, index.row(), Rect(r.left(), r.top(), r.right() + 1, r.bottom() + 1),
                                 (option.state & QStyle::State_Selected) != 0);
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), kItemHeight);
    }

private:
    TfrmSetupColors* form_;
};

} // namespace

// This table, kDefaults and Colors share one index, which is also the list row and the number in
// the settings key. Reordering one alone would pair names with the wrong colours and reassign
// saved ones.
const int32_t TTraceColors::kNameIds[kCount] = {25004, 25005, 25006, 25007, 25008, 25009,
                                                25010, 25011, 25012, 25013, 25014, 25015};
// Red is in the low byte, then green, then blue: 0x0000FF is pure red, and 0x808000 is saved as
// "0, 128, 128".
const TColor TTraceColors::kDefaults[kCount] = {0x0000FF, 0xFF0000, 0x808000, 0x404080, 0x004080, 0x008000,
                                                0x00C0C0, 0x0000FF, 0x008080, 0x800080, 0xB0E0E0, 0x004080};

void TTraceColors::SetDefault() {
    for (int i = 0; i < kCount; ++i)
        Colors[i] = kDefaults[i];
}

void TTraceColors::Assign(const TTraceColors& source) {
    for (int i = 0; i < kCount; ++i)
        Colors[i] = source.Colors[i];
}

// Overlays the file's colours on the present ones. The constructor has already set the defaults,
// so a missing file, section or key leaves a usable colour.
void TTraceColors::Load() {
    TIni ini;
    if (LoadUserSettings(ini) != TUserSettingsState::Loaded)
        return;
    TIniSection* s = ini.FindSection(kSection);
    if (!s)
        return;
    for (int i = 0; i < kCount; ++i) {
        char key[16];
        ColorKey(key, i);
        const TIniKey* k = s->FindKey(key);
        if (!k || !k->Value() || !*k->Value())
            continue;
        int32_t rgb[3] = {0, 0, 0};
        if (ScanIntList(k->Value(), rgb, 3) < 3)
            continue;
        // Only the low eight bits of each number count, so a part cannot spill into its neighbour:
        // 300 becomes 44 and -1 becomes 255.
        Colors[i] = (static_cast<TColor>(rgb[0]) & 0xFF) | ((static_cast<TColor>(rgb[1]) & 0xFF) << 8) |
                    ((static_cast<TColor>(rgb[2]) & 0xFF) << 16);
    }
}

// Loads the whole file first and changes only its own section in it, since the write replaces the
// file and must carry the other sections along.
int TTraceColors::Save() {
    TIni ini;
    if (LoadUserSettings(ini) == TUserSettingsState::Unreadable)
        return TIni::kCannotWrite; // never replace the other writers' sections with nothing
    TIniSection* s = ini.GetSection(kSection);
    for (int i = 0; i < kCount; ++i) {
        char key[16], value[48];
        ColorKey(key, i);
        std::snprintf(value, sizeof value, "%d, %d, %d", GetRValue(Colors[i]), GetGValue(Colors[i]),
                      GetBValue(Colors[i]));
        s->WriteString(key, value);
    }
    return SaveUserSettings(ini);
}

TfrmSetupColors::TfrmSetupColors(QWidget* owner) : QDialog(owner) {
    setObjectName("TfrmSetupColors");
    setProperty("HelpContext", kHelpContext);
    lblElements = new QLabel(this);
    lblElements->setObjectName("lblElements");
    lblElements->setFrameShape(QFrame::Panel);
    lblElements->setFrameShadow(QFrame::Raised);
    lbxColors = new QListWidget(this);
    lbxColors->setObjectName("lbxColors");
    lbxColors->setUniformItemSizes(true);
    lbxColors->setItemDelegate(new ColorItemDelegate(this));
    lbxColors->installEventFilter(this);
    btnChange = new QPushButton(this);
    btnChange->setObjectName("btnChange");
    btnReset = new QPushButton(this);
    btnReset->setObjectName("btnReset");
    btnOk = new QPushButton(this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    btnCancel = new QPushButton(this);
    btnCancel->setObjectName("btnCancel");

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(btnChange);
    buttons->addWidget(btnReset);
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    auto* list = new QVBoxLayout;
    list->setSpacing(0);
    list->addWidget(lblElements);
    list->addWidget(lbxColors);
    auto* top = new QHBoxLayout(this);
    top->addLayout(list, 1);
    top->addLayout(buttons);

    connect(btnChange, &QPushButton::clicked, this, &TfrmSetupColors::Change);
    connect(lbxColors, &QListWidget::itemDoubleClicked, this, [this] { Change(); });
    connect(btnReset, &QPushButton::clicked, this, &TfrmSetupColors::Reset);
    connect(btnOk, &QPushButton::clicked, this, &TfrmSetupColors::Ok);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmSetupColors::reject);

    // The order matters: this call creates the list items, Load reads the colours, and only then
    // can FormShow store them in the items.
    ApplyStringResources();
    Colors.Load();
    FormShow();
    if (lbxColors->count() > 0)
        lbxColors->setCurrentRow(0);
}

// Clearing the list also drops the colours kept in its items, so a call to FormShow has to follow
// before the rows are painted correctly.
void TfrmSetupColors::ApplyStringResources() {
    TStringResource& strings = ShellStrings();
    lbxColors->clear();
    LocalizeControl(this, &strings, 25001);
    LocalizeControl(lblElements, &strings, 25002);
    LocalizeControl(btnChange, &strings, 25003);
    LocalizeControl(btnReset, &strings, 1002);
    LocalizeControl(btnCancel, &strings, 1001);
    LocalizeControl(btnOk, &strings, 1000);
    QFont f = lbxColors->font();
    f.setFamily(FromCp1251(strings.GetFontName()));
    lbxColors->setFont(f);
    for (int32_t id : TTraceColors::kNameIds)
        lbxColors->addItem(FromCp1251(strings.GetString(id)));
}

void TfrmSetupColors::FormShow() {
    const int n = std::min(TTraceColors::kCount, lbxColors->count());
    // Stored as an unsigned integer because painting and Change read the value back with toUInt.
    for (int i = 0; i < n; ++i)
        lbxColors->item(i)->setData(Qt::UserRole, static_cast<uint>(Colors.Colors[i]));
    lbxColors->viewport()->update();
}

void TfrmSetupColors::lbxColorsDrawItem(TCanvas& canvas, int index, const TRect& rect, bool selected) {
    QListWidgetItem* item = lbxColors->item(index);
    if (!item)
        return;
    canvas.Brush.Style = TBrushStyle::bsSolid;
    canvas.Brush.Color = selected ? clHighlight : clWindow;
    canvas.FillRect(rect);
    const TColor previous = canvas.Brush.Color;
    canvas.Brush.Color = static_cast<TColor>(item->data(Qt::UserRole).toUInt());
    // In a 16 pixel row the swatch is 12 wide and 14 high, leaving a margin of the row's
    // background; the text starts 2 pixels to its right.
    canvas.FillRect(Rect(rect.Left + 2, rect.Top + 1, rect.Left + 14, rect.Bottom - 1));
    canvas.Brush.Color = previous;
    canvas.Font.Color = selected ? clHighlightText : clWindowText;
    canvas.Font.Height = rect.Height() - 3;
    canvas.TextOut(rect.Left + 16, rect.Top, ToCp1251(item->text()).c_str());
}

// Without a current row, item(-1) gives null and nothing happens. A refused colour choice also
// leaves both copies as they were.
void TfrmSetupColors::Change() {
    const int index = lbxColors->currentRow();
    QListWidgetItem* item = lbxColors->item(index);
    if (!item)
        return;
    TColor chosen = 0;
    if (!UiServices().ChooseColor(static_cast<TColor>(item->data(Qt::UserRole).toUInt()), &chosen))
        return;
    // Both copies change together: Save reads this one, while painting reads the item's. Updating
    // one alone would show a colour other than the saved one.
    if (index >= 0 && index < TTraceColors::kCount)
        Colors.Colors[index] = chosen;
    item->setData(Qt::UserRole, static_cast<uint>(chosen));
    lbxColors->viewport()->update();
}

// Changes only the dialog's copy; the defaults reach the file when OK is pressed.
void TfrmSetupColors::Reset() {
    Colors.SetDefault();
    FormShow();
}

// Closes whatever Save returns, because SaveUserSettings itself reports a failed write.
void TfrmSetupColors::Ok() {
    Colors.Save();
    done(mrOk);
}

void TfrmSetupColors::reject() {
    done(mrCancel);
}

// Colors is public, so the items are filled again in case it was changed between construction and
// showing.
void TfrmSetupColors::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

// Space in the list opens the colour choice. Returning true stops the key there, so the list does
// not also act on it.
bool TfrmSetupColors::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lbxColors && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
        Change();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
