// The list box: single, multiple and extended selection, owner-drawn items.
#pragma once

#include <memory>

#include "platform/vcl/controls.h"

namespace vcl {

enum TListBoxStyle { lbStandard, lbOwnerDrawFixed, lbOwnerDrawVariable };
enum TOwnerDrawStateEnum { odSelected, odGrayed, odDisabled, odChecked, odFocused, odDefault };
using TOwnerDrawState = TSetOf<TOwnerDrawStateEnum>;
using TDrawItemEvent = TClosure<TWinControl*, int, TRect, TOwnerDrawState>;  // Control, Index, Rect, State

// A user's change of the selection sends WM_COMMAND to the parent with
// MAKEWPARAM(0, LBN_SELCHANGE) and lParam = the list box's HWND.
// TabWidth is in dialog units (4 per average character width).
// Owner-drawn (lbOwnerDrawFixed): DrawItem paints each item on Canvas(),
// prepared with the font and the brush (selection colours when selected);
// the focus rectangle follows.
// With ShowHint on and no Hint of its own, the hint under the mouse is the
// whole text of the item there.
class TListBox : public TWinControl {
public:
    explicit TListBox(TComponent* owner);
    ~TListBox() override;

    TStrings* Items() const { return items_.get(); }
    // The current item (the focused one in a multiple-selection list); -1 none.
    int ItemIndex() const;
    void SetItemIndex(int index);
    bool MultiSelect() const { return multiSelect_; }
    void SetMultiSelect(bool multi);
    bool ExtendedSelect() const { return extendedSelect_; }
    void SetExtendedSelect(bool extended);
    bool Selected(int index) const;
    void SetSelected(int index, bool selected);
    void ClearSelection();
    // The item at a client point; with existing false, the index one past the
    // last item for a point below the items, else -1.
    int ItemAtPos(const TPoint& point, bool existing) const;
    TRect ItemRect(int index) const;
    int TopIndex() const;
    int ItemHeight() const { return itemHeight_; }
    void SetItemHeight(int height);
    int TabWidth() const { return tabWidth_; }
    void SetTabWidth(int width);
    // How wide the items are, in pixels: wider than the list, a horizontal
    // scroll bar reaches the rest (0: as wide as the list, no scroll bar).
    int ScrollWidth() const { return scrollWidth_; }
    void SetScrollWidth(int width);
    bool IntegralHeight() const { return integralHeight_; }
    void SetIntegralHeight(bool integral);
    TListBoxStyle Style() const { return listStyle_; }
    void SetStyle(TListBoxStyle style);
    TCanvas* Canvas() const { return canvas_.get(); }
    void Clear() { Items()->Clear(); }
    void SetBounds(int left, int top, int width, int height) override;

    void DefaultHandler(TMessage& message) override;

    TDrawItemEvent OnDrawItem;

protected:
    void CommandNotify(WORD code) override;

public:
    // Paints one owner-drawn item; the base runs OnDrawItem or draws the text.
    virtual void DrawItem(int index, const TRect& rect, TOwnerDrawState state);

private:
    friend class detail::WidgetBridge;
    void ApplyIntegralHeight();
    void SelectionChangedByUser();
    std::unique_ptr<TStrings> items_;
    std::unique_ptr<TCanvas> canvas_;
    bool multiSelect_ = false;
    bool extendedSelect_ = true;
    int itemHeight_ = 13;
    int tabWidth_ = 0;
    int scrollWidth_ = 0;
    bool integralHeight_ = false;
    int requestedHeight_ = 0;
    TListBoxStyle listStyle_ = lbStandard;
    int quietSelection_ = 0;
};

}  // namespace vcl
