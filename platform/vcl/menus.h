// Pop-up menus: a control's right-click menu of items, each running its
// OnClick when chosen.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/actnlist.h"
#include "platform/vcl/classes.h"

class QAction;
class QMenu;

namespace vcl {

// One entry of a menu. A caption of "-" makes it a separator; '&' marks the
// accelerator.
class TMenuItem : public TComponent {
public:
    explicit TMenuItem(TComponent* owner);
    ~TMenuItem() override;

    std::string Caption() const;
    void SetCaption(const std::string& caption);
    // Shown beside the caption only: the key itself belongs to an action of
    // the form, so that it works while the menu is closed.
    TShortCut ShortCut() const { return shortCut_; }
    void SetShortCut(TShortCut shortCut);
    bool Enabled() const;
    void SetEnabled(bool enabled);

    // Runs OnClick (inside the exception boundary) when the item is enabled;
    // what choosing the item does.
    void Click();

    TNotifyEvent OnClick;

    // The item's Qt action: layer internals and tests.
    QAction* Action() const { return action_.get(); }

private:
    std::unique_ptr<QAction> action_;
    TShortCut shortCut_ = scNone;
};

// A control shows it on a right click (TControl::SetPopupMenu); a control
// without one leaves the click to its parent, so the form's menu serves the
// controls on it (an edit keeps its own).
class TPopupMenu : public TComponent {
public:
    explicit TPopupMenu(TComponent* owner);
    ~TPopupMenu() override;

    // The item stays the owner's; the menu lists it until it goes.
    void Add(TMenuItem* item);
    int Count() const { return static_cast<int>(items_.size()); }
    TMenuItem* Items(int index) const { return items_.at(static_cast<std::size_t>(index)); }

    // Shows the menu at a screen point and returns at once; the chosen
    // item's OnClick runs from the event loop. OnPopup runs first.
    void Popup(int x, int y);

    TNotifyEvent OnPopup;

    // The Qt menu: layer internals and tests.
    QMenu* Menu() const { return menu_.get(); }

private:
    std::unique_ptr<QMenu> menu_;
    std::vector<TMenuItem*> items_;
};

}  // namespace vcl
