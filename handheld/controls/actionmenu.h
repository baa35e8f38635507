#pragma once
// Pop-up menus shown as columns of finger-sized keys: every command item is drawn in the key look, 35
// pixels high and 10 pixels wide per character of its caption, blue with white underlined text under
// the stylus. Menus of the program are built from their resources (LoadMenuResource).
#include <QMenu>
#include <QPoint>

#include <memory>
#include <vector>

namespace hh {

// Item state bits as the menu routines report them.
constexpr unsigned MF_BYPOSITION = 0x400;
constexpr unsigned MF_GRAYED = 0x1;
constexpr unsigned MF_POPUP = 0x10;
constexpr unsigned MF_OWNERDRAW = 0x100;
constexpr unsigned MF_SEPARATOR = 0x800;
// Showing flags.
constexpr unsigned TPM_TOPALIGN = 0x0;
constexpr unsigned TPM_BOTTOMALIGN = 0x20;
constexpr unsigned TPM_RETURNCMD = 0x100;

// Fills `into` with the first pop-up of menu resource `id` (297, 325, 326, 340, 342): command items
// carry their identifier as data. False for an unknown menu.
bool LoadMenuResource(int id, QMenu& into);

class TActionMenuStyle;

} // namespace hh

class CActionMenu : public QMenu {
public:
    explicit CActionMenu(QWidget* parent = nullptr);
    ~CActionMenu() override;
    CActionMenu(const CActionMenu&) = delete;
    CActionMenu& operator=(const CActionMenu&) = delete;

    // Turns every command item of `menu` and of its submenus into a key; a submenu's own entry keeps
    // its plain look. An item without identifier (a separator) stops the conversion with
    // std::invalid_argument; the items before it stay converted. Callers pass the action menu itself.
    void ConvertToOwnerDraw(QMenu* menu);
    // The next item drawn is drawn highlighted.
    void SetHighlightNext(bool on) { m_bHighlightNext = on; }

    // Shows the menu at `at` (device screen coordinates) with its top, or with TPM_BOTTOMALIGN its bottom
    // edge there, and waits for the choice. With TPM_RETURNCMD the chosen command (0 for none); without
    // it the command goes to the owner (a dialog's OnCommand) and the result is whether one was chosen.
    int TrackPopupMenu(unsigned flags, QPoint at, QWidget* owner);
    // Where TrackPopupMenu puts the menu on the host for `at` and `flags`.
    QPoint PopupPosition(unsigned flags, QPoint at);

    // The menu routines: item count (-1 for no menu), command identifier at a position (all bits set
    // for a submenu entry or a position outside), state bits (0 when there is no such item), caption.
    static int GetItemCount(const QMenu* menu);
    static unsigned GetItemID(const QMenu* menu, int position);
    static unsigned GetItemState(const QMenu* menu, unsigned item, unsigned flags);
    static QString GetItemText(int position, const QMenu* menu);

    // Converted items' captions and the submenus met, in conversion order.
    const std::vector<QString>& ItemTexts() const { return m_itemTexts; }
    const std::vector<QMenu*>& SubMenus() const { return m_subMenus; }

private:
    friend class hh::TActionMenuStyle;
    void Convert(QMenu* menu);

    std::vector<QMenu*> m_subMenus;
    std::vector<QString> m_itemTexts;
    QFont m_fontNormal;
    QFont m_fontUnderline;
    bool m_bHighlightNext = false;
    std::unique_ptr<hh::TActionMenuStyle> style_;
};
