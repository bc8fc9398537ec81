// TLogWindow: the main window's log in a window of its own (Ctrl+L), which
// the compact layout has no room for. It follows the log while it is shown.
#pragma once

#include <string>

#include "components/stdbutton.h"
#include "platform/vcl/vcl.h"

class TLogWindow : public TForm {
public:
    // caption: the main window's; logFont: its log's.
    TLogWindow(TComponent* owner, const std::string& caption, const TFont& logFont);

    TMemo* Memo = nullptr;
    TStdButton* CloseBtn = nullptr;

    void CloseBtnClick(TObject* Sender);
    // The log's lines: those added since the last call, or all anew when the
    // log was emptied meanwhile. Nothing while the window is hidden.
    void Follow(const TStrings& log);
};
