/*
 * Asks for the note of the next send in a single edit line. The owner calls Prepare, shows the
 * dialog modally and reads Note after mrOk; the buttons need no handlers, since their modal
 * results end the loop.
 */
#include "dialogs/notedialog.h"

#include "components/dialoglook.h"
#include "history/records.h"

namespace {

// A note is a line of the history, not a document.
constexpr int kLongestNote = 200;

}  // namespace

TNoteDlg::TNoteDlg(TComponent* owner) : TForm(owner) {
    SetCaption("Note for Next Send");
    SetClientWidth(372);
    SetClientHeight(104);
    ApplyDialogLook(*this, {biSystemMenu}, poScreenCenter);

    PromptLabel = new TLabel(this);
    PromptLabel->SetParent(this);
    PromptLabel->SetAutoSize(false);
    PromptLabel->SetWordWrap(true);
    PromptLabel->SetBounds(8, 8, 356, 28);
    PromptLabel->SetCaption("The next Send Config records this note in its history entry. An empty note records none.");

    NoteEdit = new TEdit(this);
    NoteEdit->SetParent(this);
    NoteEdit->SetBounds(8, 42, 356, 21);
    NoteEdit->SetMaxLength(kLongestNote);
    PromptLabel->SetFocusControl(NoteEdit);

    OKBtn = new TStdButton(this);
    OKBtn->SetParent(this);
    OKBtn->SetBounds(208, 73, 75, 23);
    OKBtn->SetCaption("OK");
    OKBtn->SetDefault(true);
    OKBtn->SetModalResult(mrOk);

    CancelBtn = new TStdButton(this);
    CancelBtn->SetParent(this);
    CancelBtn->SetBounds(289, 73, 75, 23);
    CancelBtn->SetCaption("Cancel");
    CancelBtn->SetCancel(true);
    CancelBtn->SetModalResult(mrCancel);

    NoteEdit->SetTabOrder(0);
    OKBtn->SetTabOrder(1);
    CancelBtn->SetTabOrder(2);
}

void TNoteDlg::Prepare(const std::string& note) {
    NoteEdit->SetText(note);
    // With the old note selected and focused, typing replaces it.
    NoteEdit->SelectAll();
    SetActiveControl(NoteEdit);
}

std::string TNoteDlg::Note() const {
    std::string note = tq5::OneLine(NoteEdit->Text());
    const std::size_t first = note.find_first_not_of(" \t");
    // A note of blanks alone counts as none; substr would throw on npos.
    if (first == std::string::npos) return "";
    // "  wet setup " has its first character at 2 and its last at 10, so 10 - 2 + 1 = 9 characters
    // are kept.
    return note.substr(first, note.find_last_not_of(" \t") - first + 1);
}
