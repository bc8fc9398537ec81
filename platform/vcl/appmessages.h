// The program's own window messages, all numbers in one place. They live in
// the class-library layer because it is the one folder that the main window,
// the dialogs, the calibration thread and the components may all include.
//
// A message reaches only the window whose handle it was posted or sent to, and
// a handle is never reused, so numbers must differ only among the messages of
// one window: the checks below fail the build when two of them share one.
#pragma once

#include <initializer_list>

#include "platform/vcl/messages.h"

// The main window (TFormMain).
// From the calibration thread. Posted: status text (the layer's owned copy,
// read with MessageText).
constexpr UINT WM_CAL_STATUS = WM_APP + 1;
// Posted: wParam 1 shows the prompt with the text, 0 hides it.
constexpr UINT WM_CAL_PROMPT = WM_APP + 2;
// Sent: wParam points to the text (a std::string), lParam holds the message
// box flags; the result is the answer.
constexpr UINT WM_CAL_QUESTION = WM_APP + 3;
// Posted: wParam 1 when the run was aborted, 0 when it completed.
constexpr UINT WM_CAL_FINISHED = WM_APP + 5;
// Posted by the exchange thread when an exchange's work has ended.
constexpr UINT WM_EXCHANGE_DONE = WM_APP + 6;
// Posted while an exchange runs: a status text (owned copy), wParam the steps
// done so far out of TQ5::kSendConfigSteps (Send Config's progress).
constexpr UINT WM_EXCHANGE_STATUS = WM_APP + 7;
// Posted by the history's thread when a job with the history has ended.
constexpr UINT WM_HISTORY_DONE = WM_APP + 8;
// Posted while an exchange waits for the bus lock: the holder's name (owned
// copy), and an empty text once the wait is over.
constexpr UINT WM_EXCHANGE_WAITING = WM_APP + 9;

// The CAN Bus dialog (TBusDlg), from its own worker: the list has arrived.
// It shares WM_CAL_STATUS's number, which is harmless: it is posted only to
// the dialog's handle, and the dialog passes no message on to the main window.
constexpr UINT WM_BUSES_LISTED = WM_APP + 1;

// The toggle list box (TToggleListBox), to itself: wParam the item index,
// lParam 0.
constexpr UINT UM_TOGGLEITEM = WM_USER + 2001;

namespace vcl {

// True when no two of the messages share a number.
constexpr bool AllDistinct(std::initializer_list<UINT> messages) {
    for (const UINT* a = messages.begin(); a != messages.end(); ++a) {
        for (const UINT* b = a + 1; b != messages.end(); ++b) {
            if (*a == *b) return false;
        }
    }
    return true;
}

}  // namespace vcl

static_assert(vcl::AllDistinct({WM_CAL_STATUS, WM_CAL_PROMPT, WM_CAL_QUESTION, WM_CAL_FINISHED, WM_EXCHANGE_DONE,
                                WM_EXCHANGE_STATUS, WM_HISTORY_DONE, WM_EXCHANGE_WAITING}),
              "two messages of the main window share a number");
