/*
 * Shows a copy of the main window's log in a separate window. Follow is handed the whole log each
 * time and compares it with the memo's own lines, so no count of lines has to be kept in step.
 */
#include "app/logwindow.h"

#include <algorithm>
#include <vector>

#include "components/dialoglook.h"

TLogWindow::TLogWindow(TComponent* owner, const std::string& caption, const TFont& logFont) : TForm(owner) {
    SetCaption(caption + " - Log");
    ApplyDialogLook(*this, {biSystemMenu}, poMainFormCenter);
    SetClientWidth(520);
    SetClientHeight(320);

    Memo = new TMemo(this);
    Memo->SetParent(this);
    Memo->SetBounds(8, 8, 504, 273);
    Memo->Font()->Assign(logFont);
    Memo->SetReadOnly(true);
    Memo->SetWordWrap(false);
    Memo->SetScrollBars(ssBoth);

    CloseBtn = new TStdButton(this);
    CloseBtn->SetParent(this);
    CloseBtn->SetBounds(437, 289, 75, 23);
    CloseBtn->SetCaption("Close");
    CloseBtn->SetCancel(true);
    CloseBtn->OnClick = {this, &TLogWindow::CloseBtnClick};
}

void TLogWindow::CloseBtnClick(TObject*) { Close(); }

void TLogWindow::Follow(const TStrings& logLines) {
    if (!Visible()) return;
    const std::vector<std::string> log = logLines.ToVector();
    const std::vector<std::string> shown = Memo->Lines()->ToVector();
    // The size test has to come first, as std::equal reads as many log lines as are shown. With
    // three lines shown and five in the log that begin alike, those at index 3 and 4 are added.
    const bool grown = shown.size() <= log.size() && std::equal(shown.begin(), shown.end(), log.begin());
    // Nothing new: the user's selection and scroll position stay as they are.
    if (grown && shown.size() == log.size()) return;
    TStrings* lines = Memo->Lines();
    if (!grown) lines->Clear();
    for (std::size_t i = grown ? shown.size() : 0; i < log.size(); ++i) lines->Add(log[i]);
    const HWND memo = Memo->Handle();
    SendMessageA(memo, EM_SETSEL, static_cast<WPARAM>(-1), 0);
    SendMessageA(memo, EM_SCROLLCARET, 0, 0);
}
