// TToggleListBox: a list box whose items each carry a tick box at their left.
// The control keeps no tick state: the owner answers OnGetState whenever an
// item is painted or toggled, may refuse a change in OnStateChanging, and
// stores the new state in OnSetState. A click on the tick box or Space on
// the current item toggles it.
#pragma once

#include <memory>

#include "platform/vcl/appmessages.h"
#include "platform/vcl/vcl.h"

using TGetStateEvent = TClosure<TObject*, int, bool&>;             // Sender, item, state
using TSetStateEvent = TClosure<TObject*, int, bool>;              // Sender, item, new_state
using TStateChangingEvent = TClosure<TObject*, int, bool, bool&>;  // Sender, item, new_state, allow_change

class TToggleListBox : public TListBox {
public:
    explicit TToggleListBox(TComponent* owner);
    ~TToggleListBox() override;

    // Message map: WM_LBUTTONDOWN and UM_TOGGLEITEM.
    void Dispatch(TMessage& message) override;
    void UMToggleItem(TMessage& message);
    void WMLButtonDown(TMessage& message);
    void DrawItem(int index, const TRect& rect, TOwnerDrawState state) override;

    // Where the tick box lies within an item.
    void get_box_size(int& x, int& y, int& w, int& h) const;

    TColor TickColor() const { return FTickColor; }
    void SetTickColor(TColor color) { FTickColor = color; }
    bool ShowTicks() const { return FShowTicks; }
    // Repaints the whole control, also when the value does not change.
    void SetShowTicks(bool value);

    TGetStateEvent OnGetState;
    TSetStateEvent OnSetState;
    TStateChangingEvent OnStateChanging;

protected:
    void KeyDown(WORD& key, TShiftState shift) override;

private:
    TColor FTickColor;
    bool FShowTicks = true;
    std::unique_ptr<TBitmap> FTickBitmap;
};
