/*
 * Wraps Qt's QAction and QMenu as menu items and pop-up menus. A right click enters at RoutePopup,
 * which has the control's menu run OnPopup and then show itself. Choosing an item fires its
 * action's triggered signal, which leads through Click to OnClick.
 */
#include "platform/vcl/menus.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QKeySequence>
#include <QMenu>

#include "platform/vcl/detail.h"

namespace vcl {

TMenuItem::TMenuItem(TComponent* owner) : TComponent(owner), action_(std::make_unique<QAction>()) {
    // The action is also the connection's context, so the captured this is not used once the item
    // has destroyed it.
    QObject::connect(action_.get(), &QAction::triggered, action_.get(), [this] { Click(); });
}

TMenuItem::~TMenuItem() = default;

// SetCaption blanks a separator's text, so "-" is rebuilt from the flag.
std::string TMenuItem::Caption() const { return action_->isSeparator() ? "-" : detail::FromQ(action_->text()); }

void TMenuItem::SetCaption(const std::string& caption) {
    // A separator's text would be drawn beside its line.
    action_->setSeparator(caption == "-");
    action_->setText(caption == "-" ? QString() : detail::ToQ(caption));
}

void TMenuItem::SetShortCut(TShortCut shortCut) {
    shortCut_ = shortCut;
    // The low byte is the virtual key, the modifiers are flags above it: scCtrl with 'S' gives
    // 0x53, then Qt::CTRL is added.
    int keys = detail::QtKeyFromVirtualKey(static_cast<WORD>(shortCut & 0xFF));
    if (shortCut & scShift) keys |= Qt::SHIFT;
    if (shortCut & scCtrl) keys |= Qt::CTRL;
    if (shortCut & scAlt) keys |= Qt::ALT;
    action_->setShortcut(shortCut == scNone ? QKeySequence() : QKeySequence(keys));
    // Only while the menu itself has the keyboard, so that the form's action
    // does not run twice.
    action_->setShortcutContext(Qt::WidgetShortcut);
    action_->setShortcutVisibleInContextMenu(true);
}

bool TMenuItem::Enabled() const { return action_->isEnabled(); }

void TMenuItem::SetEnabled(bool enabled) { action_->setEnabled(enabled); }

void TMenuItem::Click() {
    // Code can call Click directly, bypassing Qt's own check for disabled actions.
    if (!Enabled() || action_->isSeparator() || !OnClick) return;
    Guarded(this, [this] { OnClick(this); });
}

TPopupMenu::TPopupMenu(TComponent* owner) : TComponent(owner), menu_(std::make_unique<QMenu>()) {}

TPopupMenu::~TPopupMenu() = default;

void TPopupMenu::Add(TMenuItem* item) {
    items_.push_back(item);
    menu_->addAction(item->Action());
}

void TPopupMenu::Popup(int x, int y) {
    // Runs before the menu shows, so the handler can still change its items.
    if (OnPopup) Guarded(this, [this] { OnPopup(this); });
    menu_->popup(QPoint(x, y));
}

namespace detail {

bool WidgetBridge::RoutePopup(QContextMenuEvent* event) {
    TPopupMenu* menu = control_ ? control_->PopupMenu() : nullptr;
    // False leaves the event unaccepted.
    if (!menu) return false;
    const QPoint at = event->globalPos();
    Guarded(control_, [&] { menu->Popup(at.x(), at.y()); });
    event->accept();
    return true;
}

}  // namespace detail

}  // namespace vcl
