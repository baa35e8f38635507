/*
 * Builds pop-up menus from built-in tables, turns their commands into drawn keys and runs them
 * modally. LoadMenuResource fills a QMenu, storing each command's identifier as the action's data;
 * conversion then marks those actions with the "ownerDraw" property and installs one shared style.
 * That property is the link between the halves: the style reads it at paint time to decide which
 * items to draw itself. Fill a menu before converting it, since actions added later carry no mark
 * and fall to the base style's drawing.
 */
#include "handheld/controls/actionmenu.h"

#include "handheld/controls/ownerdraw.h"
#include "handheld/kit/dialog.h"
#include "handheld/kit/look.h"
#include "handheld/kit/screen.h"

#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>

#include <algorithm>
#include <stdexcept>

namespace hh {

namespace {

struct TMenuEntry {
    unsigned id; // 0 opens the submenu that follows
    const char16_t* text;
    bool grayed = false;
    // Read by Fill only when `id` is 0; entries under a command would be ignored.
    std::vector<TMenuEntry> sub = {};
};

// The tables are static, so the returned pointer stays valid after the call. An unlisted id gives
// null, which LoadMenuResource turns into false before touching the menu.
const std::vector<TMenuEntry>* MenuResource(int id) {
    static const std::vector<TMenuEntry> m297 = {
        {32925, u"Удалить"}, {32926, u"Вписать в экран"}, {32927, u"Удалить все"},
        {32928, u"Удалить все кроме активной"}};
    static const std::vector<TMenuEntry> m325 = {
        {32933, u"ПАРАМЕТРЫ АНАЛИЗА..."}, {32934, u"ПРИМЕНИТЬ АВТОМАТ"}, {32930, u"УДАЛИТЬ ВСЕ ОТМЕТКИ"}};
    static const std::vector<TMenuEntry> m326 = {
        {32935, u"CОЗДАТЬ"}, {0, u"ПРИМЕНИТЬ", false, {{32959, u"Нет шаблона", true}}}, {32938, u"ОЧИСТИТЬ"}};
    static const std::vector<TMenuEntry> m340 = {
        {32946, u"МАРКЕРЫ ОТМЕТКИ"}, {32947, u"СОЗДАТЬ ОТМЕТКУ"}, {32948, u"УДАЛИТЬ ОТМЕТКУ"},
        {32949, u"ПЕРЕМЕСТИТЬ ОТМЕТКУ"}, {32950, u"УДАЛИТЬ ВСЕ"}};
    static const std::vector<TMenuEntry> m342 = {
        {32771, u"СОЗДАТЬ ПАПКУ"}, {32953, u"УДАЛИТЬ"}, {32954, u"ПЕРЕИМЕНОВАТЬ"},
        {32955, u"КОПИРОВАТЬ"}, {32956, u"ВЫРЕЗАТЬ"}, {32957, u"ВСТАВИТЬ"}};
    switch (id) {
    case 297: return &m297;
    case 325: return &m325;
    case 326: return &m326;
    case 340: return &m340;
    case 342: return &m342;
    default: return nullptr;
    }
}

// Appends to whatever `menu` already holds and recurses for submenus, which addMenu creates as
// children of their parent menu. A submenu's own action gets no data; the item queries recognise
// it by its menu() instead.
void Fill(QMenu& menu, const std::vector<TMenuEntry>& entries) {
    for (const TMenuEntry& e : entries) {
        const QString text = QString::fromStdU16String(e.text);
        if (e.id == 0) {
            QMenu* sub = menu.addMenu(text);
            Fill(*sub, e.sub);
            continue;
        }
        QAction* a = menu.addAction(text);
        a->setData(e.id);
        a->setEnabled(!e.grayed);
    }
}

} // namespace

bool LoadMenuResource(int id, QMenu& into) {
    const std::vector<TMenuEntry>* entries = MenuResource(id);
    if (!entries) return false;
    Fill(into, *entries);
    return true;
}

// Draws and sizes the converted items of one action menu and its submenus; everything else is the
// base style's.
class TActionMenuStyle : public QProxyStyle {
public:
    explicit TActionMenuStyle(CActionMenu& owner) : owner_(owner) {}

    // The style option doesn't say which action it describes, so the action is found from the menu
    // by the centre of the item's rectangle. Null when the widget is not a QMenu or no action lies
    // there.
    static QAction* ActionOf(const QStyleOption* option, const QWidget* widget) {
        auto* menu = qobject_cast<const QMenu*>(widget);
        return menu ? menu->actionAt(option->rect.center()) : nullptr;
    }
    static bool Converted(const QAction* a) { return a && a->property("ownerDraw").toBool(); }

    // Decides by item type, not by the ownerDraw mark, so submenu entries and separators keep the
    // base style's size. A caption of 7 characters such as "УДАЛИТЬ" asks for 70 by 35 pixels,
    // whatever the font measures.
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override {
        auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (type == CT_MenuItem && item && item->menuItemType == QStyleOptionMenuItem::Normal)
            return QSize(10 * static_cast<int>(item->text.size()), 35);
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    }

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_MenuHMargin || metric == PM_MenuVMargin) return 0;
        if (metric == PM_MenuPanelWidth) return 1;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* p,
                     const QWidget* widget) const override {
        auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        // Returning here leaves m_bHighlightNext set, so a pending highlight passes over submenu
        // entries and waits for the next converted item.
        if (element != CE_MenuItem || !item || !Converted(ActionOf(option, widget)))
            return QProxyStyle::drawControl(element, option, p, widget);
        const bool grayed = !(item->state & State_Enabled);
        const bool highlighted = (item->state & State_Selected) != 0;
        const bool blue = highlighted || owner_.m_bHighlightNext;
        TColor text = RGB(0, 0, 0);
        if (grayed) text = FadeColor(text, kDrawBackground);
        p->save();
        // A greyed item gets the inactive face, which for a push button is the raised one.
        DrawButtonFace(*p, item->rect, highlighted && !grayed);
        p->setFont(blue ? owner_.m_fontUnderline : owner_.m_fontNormal);
        const QRect caption = item->rect.adjusted(2, 2, -2, -2);
        // Comes after the fading on purpose: a highlighted item has white text even when greyed.
        // The fill is inset by 2 pixels so that the edge of the button face stays visible.
        if (blue) {
            p->fillRect(caption, ToQColor(kHighlightBlue));
            text = RGB(255, 255, 255);
        }
        p->setPen(ToQColor(text));
        DrawCaption(*p, caption, item->text);
        p->restore();
        // The flag serves one drawn item, then is cleared.
        owner_.m_bHighlightNext = false;
    }

private:
    // A reference, since drawControl is const yet has to clear the owner's flag. The menu owns the
    // style, so the reference stays valid while the style exists.
    CActionMenu& owner_;
};

} // namespace hh

CActionMenu::CActionMenu(QWidget* parent)
    : QMenu(parent), m_fontNormal(hh::TahomaFont(14, 900)), m_fontUnderline(m_fontNormal),
      style_(std::make_unique<hh::TActionMenuStyle>(*this)) {
    m_fontUnderline.setUnderline(true);
}

CActionMenu::~CActionMenu() {
    // The style goes before the submenus, which QObject deletes after this body.
    for (QMenu* sub : m_subMenus) sub->setStyle(nullptr);
    setStyle(nullptr);
}

void CActionMenu::ConvertToOwnerDraw(QMenu* menu) { Convert(menu); }

// Recursive: each submenu is recorded before it is converted, so the destructor can detach the
// style from it even if the conversion throws halfway. Converting the same menu twice would append
// its captions and submenus to the lists again.
void CActionMenu::Convert(QMenu* menu) {
    if (!menu) return;
    // QWidget::setStyle takes no ownership; style_ keeps the object alive for all the menus that
    // share it.
    menu->setStyle(style_.get());
    const int n = GetItemCount(menu);
    for (int i = 0; i < n; ++i) {
        QAction* a = menu->actions().at(i);
        if (QMenu* sub = a->menu()) {
            m_subMenus.push_back(sub);
            Convert(sub);
            continue;
        }
        const unsigned id = GetItemID(menu, i);
        if (id == 0 || id == ~0u) throw std::invalid_argument("menu item without a command");
        m_itemTexts.push_back(GetItemText(i, menu));
        a->setProperty("ownerDraw", true);
    }
    // The new style changes the item sizes, so the menu is resized once its items are done.
    menu->adjustSize();
}

int CActionMenu::GetItemCount(const QMenu* menu) { return menu ? static_cast<int>(menu->actions().size()) : -1; }

unsigned CActionMenu::GetItemID(const QMenu* menu, int position) {
    if (!menu || position < 0 || position >= GetItemCount(menu)) return ~0u;
    const QAction* a = menu->actions().at(position);
    // A submenu entry reports all bits set and a separator 0, which is why Convert rejects both
    // values as commands.
    if (a->menu()) return ~0u;
    return a->isSeparator() ? 0u : a->data().toUInt();
}

// Without MF_BYPOSITION, `item` is a command identifier; if several items share it, the last one
// counts. Submenus and separators can be found only by position. A greyed converted command gives
// 0x101, while an enabled unconverted one gives 0, the same as a missing item.
unsigned CActionMenu::GetItemState(const QMenu* menu, unsigned item, unsigned flags) {
    if (!menu) return 0;
    const QAction* found = nullptr;
    const QList<QAction*> actions = menu->actions();
    if (flags & hh::MF_BYPOSITION) {
        if (item < static_cast<unsigned>(actions.size())) found = actions.at(static_cast<int>(item));
    } else {
        for (const QAction* a : actions)
            if (!a->menu() && !a->isSeparator() && a->data().toUInt() == item) found = a;
    }
    if (!found) return 0;
    unsigned state = 0;
    if (!found->isEnabled()) state |= hh::MF_GRAYED;
    if (found->menu()) state |= hh::MF_POPUP;
    if (found->isSeparator()) state |= hh::MF_SEPARATOR;
    if (found->property("ownerDraw").toBool()) state |= hh::MF_OWNERDRAW;
    return state;
}

QString CActionMenu::GetItemText(int position, const QMenu* menu) {
    if (!menu || position < 0 || position >= GetItemCount(menu)) return {};
    return menu->actions().at(position)->text().left(512);
}

QPoint CActionMenu::PopupPosition(unsigned flags, QPoint at) {
    // Applies the style's polish before the size is asked for, as the alignment and the clamping
    // both depend on it.
    ensurePolished();
    QPoint host = at + hh::ScreenOrigin();
    const QSize size = sizeHint();
    if (flags & hh::TPM_BOTTOMALIGN) host.ry() -= size.height();
    // Kept on the device's screen, as the system's menus are: the SETUP key's menu opens at (77, 300)
    // and is taller than the 180 pixels below that.
    const QPoint origin = hh::ScreenOrigin();
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires. A menu larger than the screen therefore starts at its left or top edge. With a
    // 480-pixel screen and a menu 212 pixels high, the lowest top is 268, so a request for 300
    // moves up to 268.
    host.setX(std::clamp(host.x(), origin.x(), std::max(origin.x(), origin.x() + hh::ScreenWidth() - size.width())));
    host.setY(std::clamp(host.y(), origin.y(), std::max(origin.y(), origin.y() + hh::ScreenHeight() - size.height())));
    return host;
}

int CActionMenu::TrackPopupMenu(unsigned flags, QPoint at, QWidget* owner) {
    QAction* chosen = exec(PopupPosition(flags, at));
    // Dismissing the menu gives a null action and so 0, the value that stands for no choice.
    const int id = chosen && !chosen->menu() ? chosen->data().toInt() : 0;
    if (flags & hh::TPM_RETURNCMD) return id;
    if (id == 0) return 0;
    // An owner that is null or not a CDialogBase gets no command, yet the result is still 1.
    if (auto* dialog = dynamic_cast<CDialogBase*>(owner)) dialog->OnCommand(id);
    return 1;
}
