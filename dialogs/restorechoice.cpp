/*
 * Turns one history record into a choice between two configurations and fits the dialog around the
 * resulting captions. The constructor creates the controls and their fixed texts; Prepare fills in
 * the rest from what Options returns and lays everything out, so it has to run before the dialog
 * is shown. The choice lives in the radio buttons themselves, which the OK handler consults before
 * it lets the dialog close.
 */
#include "dialogs/restorechoice.h"

#include <algorithm>
#include <optional>

#include "components/dialoglook.h"
#include "dialogs/historydetail.h"
#include "history/blockdiff.h"
#include "history/localtime.h"
#include "history/records.h"
#include "protocol/tq5blocks.h"

namespace {

constexpr int kChoiceMargin = 8;
constexpr int kNarrowestChoice = 440;
// Room left on a 1024-pixel screen.
constexpr int kWidestChoice = 960;
// The radio's box, its gap before the caption and some room after it.
constexpr int kRadioBox = 40;
constexpr int kChoiceButtonWidth = 75;

const char* const kBeforeWords = "The configuration the receiver held before it";

// The optional is tested first because validation dereferences it; a block that yields no
// configuration is simply not usable.
bool Usable(const std::vector<std::uint8_t>& block) {
    std::optional<TQ5::CONFIG> config = tq5::RecordedConfig(block);
    return config && TQ5::ValidateConfig(*config);
}

// Changes only ASCII a to z, so an empty text or one starting with a digit or other byte comes
// back as it was.
std::string Capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

std::string Named(const std::string& words, const std::vector<std::uint8_t>& block) {
    const std::string summary = tq5::ControlsSummary(block);
    return words + ": " + (summary.empty() ? "no block" : summary);
}

}  // namespace

TRestoreChoiceDlg::TRestoreChoiceDlg(TComponent* owner) : TForm(owner) {
    SetCaption("Restore");
    SetClientWidth(kNarrowestChoice);
    SetClientHeight(140);
    ApplyDialogLook(*this, {biSystemMenu}, poScreenCenter);

    PromptLabel = new TLabel(this);
    PromptLabel->SetParent(this);
    PromptLabel->SetAutoSize(false);
    PromptLabel->SetWordWrap(true);

    RowRadio = new TRadioButton(this);
    RowRadio->SetParent(this);
    BeforeRadio = new TRadioButton(this);
    BeforeRadio->SetParent(this);

    SendLabel = new TLabel(this);
    SendLabel->SetParent(this);
    SendLabel->SetCaption("It goes into the controls only: Send Config sends it.");

    OKBtn = new TStdButton(this);
    OKBtn->SetParent(this);
    OKBtn->SetCaption("OK");
    OKBtn->SetDefault(true);
    // OK has no modal result of its own, unlike Cancel: the handler decides whether the dialog may
    // close.
    OKBtn->OnClick = {this, &TRestoreChoiceDlg::OKBtnClick};

    CancelBtn = new TStdButton(this);
    CancelBtn->SetParent(this);
    CancelBtn->SetCaption("Cancel");
    CancelBtn->SetCancel(true);
    CancelBtn->SetModalResult(mrCancel);

    RowRadio->SetTabOrder(0);
    BeforeRadio->SetTabOrder(1);
    OKBtn->SetTabOrder(2);
    CancelBtn->SetTabOrder(3);
}

std::vector<TRestoreChoiceDlg::TOption> TRestoreChoiceDlg::Options(const tq5::HistoryRecord& record) {
    std::vector<TOption> options;
    // Added even when the block is unusable, so the list is never empty and Prepare can take
    // element 0 unchecked.
    options.push_back({false, Capitalised(Named(HistoryRowBlockWords(record), record.block)), Usable(record.block)});
    // For a read, a recorded earlier block is ignored even if there is one.
    if (record.operation != "read" && !record.before.empty())
        options.push_back({true, Named(kBeforeWords, record.before), Usable(record.before)});
    return options;
}

void TRestoreChoiceDlg::Prepare(const tq5::HistoryRecord& record) {
    const std::vector<TOption> options = Options(record);
    RowRadio->SetCaption(options[0].caption);
    RowRadio->SetEnabled(options[0].usable);
    const bool before = options.size() > 1;
    // Without a second option the radio stays visible and its caption gives the reason: a read, or
    // an earlier block that is not known.
    BeforeRadio->SetCaption(before ? options[1].caption
                            : record.operation == "read"
                                ? std::string(kBeforeWords) + ": the same, a read changes nothing"
                                : std::string(kBeforeWords) + ": not known");
    // The test of before must come first, as options[1] does not exist when it is false.
    BeforeRadio->SetEnabled(before && options[1].usable);
    // The row's block unless only the one from before can be loaded.
    if (options[0].usable || !BeforeRadio->Enabled())
        RowRadio->SetChecked(true);
    else
        BeforeRadio->SetChecked(true);

    PromptLabel->SetCaption("Which configuration of history entry " + std::to_string(record.id) + " (" +
                            tq5::LocalTime(record.timeUtc) + ", " + record.operation + " " + record.outcome +
                            ") goes into the controls?");
    // As wide as the longest line needs, within a small screen.
    int width = kNarrowestChoice;
    for (const TControl* radio : {static_cast<TControl*>(RowRadio), static_cast<TControl*>(BeforeRadio)})
        width = std::max(width, TextWidth(radio, radio->Caption()) + kRadioBox + 2 * kChoiceMargin);
    // A caption 500 pixels wide asks for 500 + 40 + 16 = 556; one of 1000 asks for 1056 and is
    // held to 960.
    width = std::min(width, kWidestChoice);
    const int inner = width - 2 * kChoiceMargin;
    const int line = TextHeight(PromptLabel, "Ag");
    // The prompt label does not size itself, so its height is worked out here, for one line or
    // two.
    const int promptLines = TextWidth(PromptLabel, PromptLabel->Caption()) > inner ? 2 : 1;
    PromptLabel->SetBounds(kChoiceMargin, kChoiceMargin, inner, promptLines * line + 2);
    // From here top runs down the rows. With a line height of 13 and a one-line prompt it is 31,
    // 54, 81 and then 104 for the buttons, giving a client height of 135.
    int top = PromptLabel->Top() + PromptLabel->Height() + kChoiceMargin;
    RowRadio->SetBounds(kChoiceMargin, top, inner, line + 6);
    top += line + 10;
    BeforeRadio->SetBounds(kChoiceMargin, top, inner, line + 6);
    top += line + 6 + kChoiceMargin;
    SendLabel->SetBounds(kChoiceMargin, top, inner, line + 2);
    top += line + 2 + kChoiceMargin;
    // Placed before OK, whose position is taken from it: at width 440 Cancel starts at 357 and OK
    // at 276.
    CancelBtn->SetBounds(width - kChoiceMargin - kChoiceButtonWidth, top, kChoiceButtonWidth, 23);
    OKBtn->SetBounds(CancelBtn->Left() - 6 - kChoiceButtonWidth, top, kChoiceButtonWidth, 23);
    SetClientWidth(width);
    SetClientHeight(top + 23 + kChoiceMargin);
    SetActiveControl(RowRadio->Checked() ? RowRadio : BeforeRadio);
}

void TRestoreChoiceDlg::OKBtnClick(TObject*) {
    const TRadioButton* checked = RowRadio->Checked() ? RowRadio : BeforeRadio->Checked() ? BeforeRadio : nullptr;
    // When neither block is usable the row's radio is checked but disabled, so OK does nothing and
    // the dialog stays open.
    if (checked && checked->Enabled()) SetModalResult(mrOk);
}
