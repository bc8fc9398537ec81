// TNoteDlg: "Note for Next Send", the user's words for the next Send
// Config ("Spa 2027, wet setup"), which its history entry keeps. An empty
// note takes the note away.
#pragma once

#include <string>

#include "components/stdbutton.h"
#include "platform/vcl/vcl.h"

class TNoteDlg : public TForm {
public:
    explicit TNoteDlg(TComponent* owner);

    // Before showing: the note that waits now, "" for none.
    void Prepare(const std::string& note);
    // Once ShowModal has given mrOk: the note in one line, without blanks at its ends.
    std::string Note() const;

    TLabel* PromptLabel = nullptr;
    TEdit* NoteEdit = nullptr;
    TStdButton* OKBtn = nullptr;
    TStdButton* CancelBtn = nullptr;
};
