// The main window's configuration editing (the Switched Output and Advanced
// configuration groups, and Close), its configuration files and its history.
#include <QDateTime>

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "app/historyrecords.h"
#include "app/mainform.h"

#include "history/records.h"
#include "dialogs/advanceddialog.h"
#include "dialogs/historydialog.h"
#include "dialogs/notedialog.h"
#include "link/configfile.h"
#include "link/outputfile.h"

namespace {

using tq5::kAnyModeItem;
const char* const kAnyModeText = "Any Mode";
const char* const kAdvancedText = "Advanced";
// The status that names a note just taken for the next send.
const char* const kNoteStatus = "Note for the next Send Config: ";
constexpr int kNoteMargin = 12;

}  // namespace

// ---------------------------------------------------------------------------
// Configuration editing

void TFormMain::SetCheckedQuietly(TRadioButton* button, bool checked) {
    const TNotifyEvent handler = button->OnClick;
    button->OnClick = nullptr;
    button->SetChecked(checked);
    button->OnClick = handler;
}

void TFormMain::SetCheckedQuietly(TCheckBox* box, bool checked) {
    const TNotifyEvent handler = box->OnClick;
    box->OnClick = nullptr;
    box->SetChecked(checked);
    box->OnClick = handler;
}

void TFormMain::ShowAnyIdQuietly() {
    SetCheckedQuietly(AnyIdRadio, true);
    SetCheckedQuietly(SpecificIdRadio, false);
    SpecificIdEdit->SetText("");
}

void TFormMain::ConfigToControls(const TQ5::CONFIG& config) {
    const tq5::ConfigView view = tq5::ViewOfConfig(config);
    SetCheckedQuietly(UseCanRadio, view.overCan);
    SetCheckedQuietly(UseOutputRadio, !view.overCan);
    SetCheckedQuietly(AdvancedCheck, view.advanced);
    EnableModeAndId(view.ModeEnabled(), view.SpecificIdEnabled());
    ModeCombo->Items()->SetStrings(kAnyModeItem, view.advanced ? kAdvancedText : kAnyModeText);
    ModeCombo->SetItemIndex(view.modeItem);
    SetCheckedQuietly(AnyIdRadio, view.anyId);
    SetCheckedQuietly(SpecificIdRadio, view.specificId);
    SpecificIdEdit->SetText(view.idText);
}

tq5::ConfigView TFormMain::ControlsView() const {
    tq5::ConfigView view;
    view.overCan = UseCanRadio->Checked();
    view.advanced = AdvancedCheck->Checked();
    view.modeItem = ModeCombo->ItemIndex();
    view.anyId = AnyIdRadio->Checked();
    view.specificId = SpecificIdRadio->Checked();
    view.idText = SpecificIdEdit->Text();
    for (int i = 0; i < AdvancedDialog->AliasCount(); ++i) view.pairs.push_back(AdvancedDialog->GetAlias(i));
    return view;
}

bool TFormMain::ControlsToConfig(TQ5::CONFIG& config, bool showMessages) {
    const tq5::ViewedConfig viewed = tq5::ConfigOfView(ControlsView());
    TWinControl* focus = SpecificIdEdit;
    std::string text;
    switch (viewed.refusal) {
    case tq5::ViewRefusal::None: config = viewed.config; return true;
    case tq5::ViewRefusal::NoMode:
        text = "Select a mode and try again.";
        focus = ModeCombo;
        break;
    case tq5::ViewRefusal::NoId: text = "Enter an id and try again."; break;
    case tq5::ViewRefusal::IdOutOfRange: text = Format("The id must be in the range 0 to %u.", viewed.idLimit); break;
    }
    if (showMessages) {
        ShowBox(text, MB_OK | MB_ICONWARNING);
        focus->SetFocus();
    }
    return false;
}

void TFormMain::ModeComboChange(TObject*) {
    const bool any = ModeCombo->ItemIndex() == kAnyModeItem;
    SpecificIdRadio->SetEnabled(!any);
    SpecificIdEdit->SetEnabled(!any);
    if (any && !AnyIdRadio->Checked()) ShowAnyIdQuietly();
}

void TFormMain::SpecificIdEditClick(TObject*) {
    if (SpecificIdRadio->Enabled()) SetCheckedQuietly(SpecificIdRadio, true);
}

void TFormMain::UseCanRadioClick(TObject*) {
    ModeCombo->SetItemIndex(kAnyModeItem);
    ShowAnyIdQuietly();
    EnableModeAndId(false, false);
}

void TFormMain::UseOutputRadioClick(TObject*) {
    const bool adv = AdvancedCheck->Checked();
    const bool any = ModeCombo->ItemIndex() == kAnyModeItem;
    EnableModeAndId(!adv, !adv && !any);
}

void TFormMain::AnyIdRadioClick(TObject*) { SpecificIdEdit->SetText(""); }

void TFormMain::SpecificIdRadioClick(TObject*) { SpecificIdEdit->SetFocus(); }

void TFormMain::EnableModeAndId(bool mode, bool specificId) {
    ModeCombo->SetEnabled(mode);
    ModeLabel->SetEnabled(mode);
    AnyIdRadio->SetEnabled(mode);
    SpecificIdRadio->SetEnabled(specificId);
    SpecificIdEdit->SetEnabled(specificId);
}

void TFormMain::ShowAnyModeItem(bool advanced) {
    ModeCombo->Items()->SetStrings(kAnyModeItem, advanced ? kAdvancedText : kAnyModeText);
    ModeCombo->SetItemIndex(kAnyModeItem);
    ShowAnyIdQuietly();
}

void TFormMain::AdvancedCheckClick(TObject*) {
    if (AdvancedCheck->Checked()) {
        if (AdvancedDialog->ShowModal() == mrCancel || AdvancedDialog->AliasCount() == 0) {
            SetCheckedQuietly(AdvancedCheck, false);
            return;
        }
        ShowAnyModeItem(true);
        EnableModeAndId(false, false);
        return;
    }
    if (AdvancedDialog->AliasCount() > 0) {
        if (ShowBox("Are you sure you want to delete all of the Advanced Settings?", MB_OKCANCEL | MB_ICONWARNING) ==
            IDCANCEL) {
            SetCheckedQuietly(AdvancedCheck, true);
            return;
        }
        AdvancedDialog->ClearAliases();
    }
    ShowAnyModeItem(false);
    EnableModeAndId(!UseCanRadio->Checked(), false);
}

void TFormMain::AdvancedBtnClick(TObject*) {
    const bool had = AdvancedDialog->AliasCount() > 0;
    SetCheckedQuietly(AdvancedCheck, true);
    const TModalResult result = AdvancedDialog->ShowModal();
    const bool has = AdvancedDialog->AliasCount() > 0;
    SetCheckedQuietly(AdvancedCheck, has);
    if (result == mrCancel || (!had && !has)) return;
    ShowAnyModeItem(has);
    EnableModeAndId(!has && !UseCanRadio->Checked(), false);
}

void TFormMain::CloseBtnClick(TObject* Sender) {
    // An exchange gives up first; then the usual steps.
    if (ExchangeRunning()) {
        Exchanges->CloseAfterExchange([this, Sender] { CloseBtnClick(Sender); });
        return;
    }
    AbortCalBtnClick(Sender);
    if (ControlsChanged() &&
        ShowBox("You have changed the configuration, do you want to send it to the Beacon Receiver?",
                MB_YESNO | MB_ICONWARNING) == IDYES)
        WriteConfigClick(Sender);
    // After the send, when one started: its result and box come first.
    WhenFree([this] { Close(); });
}

bool TFormMain::ControlsChanged() {
    TQ5::CONFIG config{};
    // Controls left as they were for a mode they cannot show were not edited.
    const tq5::ConfigView stored = tq5::ViewOfConfig(CurrentConfig);
    const bool untouched = tq5::ModeNotShowable(stored) && tq5::SameView(ControlsView(), stored);
    return !untouched && (!ControlsToConfig(config, false) || !TQ5::SameConfig(config, CurrentConfig));
}

// ---------------------------------------------------------------------------
// Configuration files and the history

void TFormMain::ShowConfig(const TQ5::CONFIG& config) {
    ConfigToControls(config);
    AdvancedDialog->LoadAliases(config);
}

// Read and checked as tq5ctl send reads it; a file with more in it than the
// controls show is refused, since Send Config would send without it.
void TFormMain::OpenFileClick(TObject*) {
    if (!OpenDialog1->Execute()) return;
    const std::string path = OpenDialog1->FileName();
    TQ5::CONFIG config{};
    try {
        config = TQ5::ParseConfigFile(TQ5::ReadConfigFileText(path), path);
    } catch (const std::runtime_error& e) {
        ShowBox(std::string("The configuration file was not opened:\n") + e.what(), MB_OK | MB_ICONWARNING);
        return;
    }
    if (const std::string unshown = tq5::UnshownParts(config); !unshown.empty()) {
        ShowBox("The configuration file was not opened: it sets " + unshown + ", which this window cannot show.\n" +
                    path + "\nSend it with tq5ctl send instead.",
                MB_OK | MB_ICONWARNING);
        return;
    }
    ShowConfig(config);
    RememberFile(path);
    SetStatus("Opened " + ExtractFileName(path) + "; Send Config sends it");
    LogLine("Configuration file opened: " + path);
}

// Both choosers start at the file last opened or saved.
void TFormMain::RememberFile(const std::string& path) {
    OpenDialog1->SetFileName(path);
    SaveDialog1->SetFileName(path);
}

// The same file as tq5ctl get -o writes, replaced safely.
void TFormMain::SaveFileClick(TObject*) {
    TQ5::CONFIG config{};
    if (!ControlsToConfig(config, true)) return;
    const std::string text = TQ5::ConfigFileText(config);
    if (!SaveDialog1->Execute()) return;
    const std::string path = SaveDialog1->FileName();
    try {
        // The file's own rules decide what it can hold, before anything is replaced.
        TQ5::ParseConfigFile(text, path);
        tq5::OutputFile file(path);
        file.Write(text);
    } catch (const std::runtime_error& e) {
        ShowBox(std::string("The configuration file was not saved:\n") + e.what(), MB_OK | MB_ICONWARNING);
        return;
    }
    RememberFile(path);
    SetStatus("Saved " + ExtractFileName(path));
    LogLine("Configuration file saved: " + path);
}

// The dialog shows at once; the records come from the history's thread
// while it is up, so that a busy or distant database never holds the window.
void TFormMain::HistoryClick(TObject*) {
    if (!FHistory) {
        ShowBox("There is no history: tq5config was started with --no-history.", MB_OK | MB_ICONINFORMATION);
        return;
    }
    if (!FHistoryDlg) FHistoryDlg = new THistoryDlg(this);
    if (FHistoryDlg->Visible()) return;
    const tq5::ReceiverHistory receiver =
        tq5::HistoryOf({Bus.bus, Connected ? static_cast<int>(BaseId) : -1, FFirmware, FDeviceInfo});
    FHistoryDlg->Prepare(receiver.shown, "Reading the history...");
    auto listed = std::make_shared<tq5::HistoryList>();
    const int listing = ++FHistoryListing;
    FHistory->Post([receiver, listed](tq5::History& history) { *listed = history.List(receiver.filter); },
                   [this, listed, listing] {
                       // A dialog closed meanwhile, or showing a later listing, takes nothing.
                       if (listing != FHistoryListing || !FHistoryDlg->Visible()) return;
                       FHistoryDlg->SetRecords(std::move(listed->records), listed->warning);
                   });
    // Restore asks before it loads an entry of another receiver than this one.
    FHistoryDlg->SetConnected(
        Connected ? std::optional<tq5::ReceiverIdentity>({Bus.bus, static_cast<int>(BaseId), FDeviceInfo})
                  : std::nullopt);
    const TModalResult result = FHistoryDlg->ShowModal();
    ++FHistoryListing;
    const tq5::HistoryRecord* chosen = FHistoryDlg->Chosen();
    if (result == mrOk && chosen) {
        const bool before = FHistoryDlg->ChosenBefore();
        RestoreBlock(tq5::RestoredBlock(*chosen, before), tq5::RestoredBlockName(*chosen, chosen->id, before),
                     tq5::RestoreDetails(chosen->id, tq5::RestoredBlockKind(*chosen, before)));
    }
}

// Into the controls only: Send Config sends it, and until then Close asks.
void TFormMain::RestoreBlock(const std::vector<std::uint8_t>& block, const std::string& name,
                             const std::string& details) {
    const std::optional<TQ5::CONFIG> config = tq5::ConfigOfBlock(block);
    if (!config) {
        ShowBox("This entry was not restored: its block has an incorrect version or CRC.", MB_OK | MB_ICONWARNING);
        return;
    }
    if (const std::string unshown = tq5::UnshownParts(*config); !unshown.empty()) {
        ShowBox("This entry was not restored: its block sets " + unshown +
                    ", which this window cannot show.\nSend it with tq5ctl restore instead.",
                MB_OK | MB_ICONWARNING);
        return;
    }
    ShowConfig(*config);
    // A send of this block, the controls unchanged, is the restore's.
    FRestored = {tq5::SealedBlock(*config), details};
    SetStatus("Restored " + name + "; Send Config sends it");
}

void TFormMain::Record(tq5::HistoryRecord record) {
    FLastRead = tq5::HeldAfter(record, FLastRead);
    if (!FHistory) return;
    record = tq5::OfReceiver(std::move(record),
                             {Bus.bus, Connected ? static_cast<int>(BaseId) : -1, FFirmware, FDeviceInfo});
    record.timeUtc = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    record.exitStatus = -1;
    auto warning = std::make_shared<std::string>();
    FHistory->Post([record, warning](tq5::History& history) mutable { *warning = history.Add(record).warning; },
                   [this, warning] { ShowHistoryWarning(*warning); });
}

void TFormMain::ShowHistoryWarning(const std::string& warning) {
    // A write that works again makes the next problem news.
    if (warning.empty()) {
        FHistoryWarning.clear();
        return;
    }
    if (warning == FHistoryWarning) return;
    FHistoryWarning = warning;
    SetStatus(warning);
    LogLine(warning);
}

// ---------------------------------------------------------------------------
// The note for the next send

void TFormMain::NoteClick(TObject*) {
    if (!FNoteDlg) FNoteDlg = new TNoteDlg(this);
    if (FNoteDlg->Visible()) return;
    FNoteDlg->Prepare(FSendNote);
    if (FNoteDlg->ShowModal() != mrOk) return;
    const std::string note = FNoteDlg->Note();
    SetSendNote(note);
    SetStatus(note.empty() ? std::string("No note for the next Send Config") : kNoteStatus + note);
}

void TFormMain::SetSendNote(const std::string& note) {
    FSendNote = note;
    NoteLabel->SetHint(note.empty() ? "" : "The next Send Config records this note: " + note);
    UpdateNoteLabel();
}

void TFormMain::UpdateNoteLabel() {
    // Not twice: the status that says the note was taken has it whole.
    const std::string& status = StatusBar->SimpleText();
    if (FSendNote.empty() || status.starts_with(kNoteStatus)) {
        NoteLabel->SetVisible(false);
        return;
    }
    int room = StatusBar->Width() - TextWidth(StatusBar, status) - kNoteMargin;
    if (ReceiverLabel->Visible()) room -= ReceiverLabel->Width();
    if (ProgressBar->Visible()) room -= ProgressBar->Width();
    // The whole note where the status leaves room for it, else the word; the hint has it whole.
    std::string caption = "Note: " + FSendNote;
    if (TextWidth(StatusBar, caption) + kNoteMargin > room) caption = "Note";
    NoteLabel->SetCaption(caption);
    NoteLabel->SetWidth(TextWidth(StatusBar, caption) + kNoteMargin);
    NoteLabel->SetVisible(NoteLabel->Width() <= room);
}
