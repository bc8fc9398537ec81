#include "dialogs/busdialog.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

#include "components/dialoglook.h"
#include "platform/vcl/appmessages.h"

namespace {

const char* const kBusCaption = "CAN Bus";
// Room beside an item's text in the bus list: its indent and the end's.
constexpr int kItemMargin = 8;

}  // namespace

TBusDlg::TBusDlg(TComponent* owner) : TForm(owner) {
    SetCaption(kBusCaption);
    SetClientWidth(372);
    SetClientHeight(252);
    ApplyDialogLook(*this, {biSystemMenu}, poScreenCenter);
    OnShow = {this, &TBusDlg::FormShow};

    BusLabel = new TLabel(this);
    BusLabel->SetParent(this);
    BusLabel->SetBounds(8, 8, 356, 13);
    BusLabel->SetCaption("&Bus (as --can= takes it):");

    BusEdit = new TEdit(this);
    BusEdit->SetParent(this);
    BusEdit->SetBounds(8, 24, 356, 21);
    BusLabel->SetFocusControl(BusEdit);

    ListLabel = new TLabel(this);
    ListLabel->SetParent(this);
    ListLabel->SetBounds(8, 54, 356, 13);
    ListLabel->SetCaption("Buses this computer offers &now (a click takes one):");

    BusList = new TListBox(this);
    BusList->SetParent(this);
    BusList->SetBounds(8, 70, 356, 106);
    BusList->OnClick = {this, &TBusDlg::BusListClick};
    // Its lines are longer than the list is wide: each whole under the mouse.
    BusList->SetShowHint(true);
    ListLabel->SetFocusControl(BusList);

    ChoiceLabel = new TLabel(this);
    ChoiceLabel->SetParent(this);
    ChoiceLabel->SetAutoSize(false);
    ChoiceLabel->SetWordWrap(true);
    ChoiceLabel->SetBounds(8, 182, 356, 39);

    OKBtn = new TStdButton(this);
    OKBtn->SetParent(this);
    OKBtn->SetBounds(208, 221, 75, 23);
    OKBtn->SetCaption("OK");
    OKBtn->SetDefault(true);
    OKBtn->OnClick = {this, &TBusDlg::OKBtnClick};

    CancelBtn = new TStdButton(this);
    CancelBtn->SetParent(this);
    CancelBtn->SetBounds(289, 221, 75, 23);
    CancelBtn->SetCaption("Cancel");
    CancelBtn->SetCancel(true);
    CancelBtn->SetModalResult(mrCancel);

    BusEdit->SetTabOrder(0);
    BusList->SetTabOrder(1);
    OKBtn->SetTabOrder(2);
    CancelBtn->SetTabOrder(3);

    ListBuses = [] { return candriver::ListBuses(); };
}

TBusDlg::~TBusDlg() = default;

void TBusDlg::SetChoice(const candriver::BusChoice& choice) {
    BusEdit->SetText(choice.bus);
    std::string note;
    if (choice.source == candriver::BusSource::CommandLine || choice.source == candriver::BusSource::Environment)
        note = "In force for this run: " + choice.bus + ", from " + candriver::BusChoiceSourceText(choice) +
               ". OK switches to the bus above now and keeps it for runs that name none.";
    ChoiceLabel->SetCaption(note);
}

std::string TBusDlg::Bus() const { return BusEdit->Text(); }

void TBusDlg::FormShow(TObject*) {
    BusEdit->SetFocus();
    BusEdit->SelectAll();
    StartListing();
}

void TBusDlg::StartListing() {
    // A listing still going from the last showing brings its list when it ends.
    if (listing_) return;
    if (!lister_) {
        const HWND window = Handle();
        lister_ = std::make_unique<tq5::Worker>([window] { PostMessageA(window, WM_BUSES_LISTED, 0, 0); });
    }
    BusList->Clear();
    BusList->Items()->Add("Looking for buses...");
    itemBuses_.assign(1, "");
    listing_ = true;
    auto found = std::make_shared<candriver::BusList>();
    lister_->Post([found, list = ListBuses] { *found = list(); },
                  [this, found](std::exception_ptr error) {
                      listing_ = false;
                      if (!error) {
                          ShowList(*found);
                          return;
                      }
                      BusList->Clear();
                      try {
                          std::rethrow_exception(error);
                      } catch (const std::exception& e) {
                          BusList->Items()->Add(std::string("The buses could not be listed: ") + e.what());
                      } catch (...) {
                          BusList->Items()->Add("The buses could not be listed.");
                      }
                      itemBuses_.assign(1, "");
                  });
}

void TBusDlg::Dispatch(TMessage& message) {
    if (message.Msg != WM_BUSES_LISTED) {
        TForm::Dispatch(message);
        return;
    }
    if (lister_) lister_->Collect();
}

void TBusDlg::ShowList(const candriver::BusList& list) {
    BusList->Clear();
    itemBuses_.clear();
    const auto add = [this](const std::string& text, const std::string& bus) {
        BusList->Items()->Add(text);
        itemBuses_.push_back(bus);
    };
    for (const candriver::BusPlugin& plugin : list.plugins) {
        const bool seen = std::any_of(plugin.interfaces.begin(), plugin.interfaces.end(),
                                      [](const candriver::BusInterface& i) { return !i.Pattern(); });
        if (!seen) add(plugin.name + ": no interface found" + (plugin.error.empty() ? "" : ": " + plugin.error), "");
        for (const candriver::BusInterface& i : plugin.interfaces) add(i.can + "   " + i.description, i.can);
    }
    if (!list.adapterFound)
        add("No CAN adapter found: plug one in; a SocketCAN interface must also be up (see ip link).", "");
    // The longest line scrolls into view.
    int widest = 0;
    for (const std::string& text : BusList->Items()->ToVector()) widest = std::max(widest, TextWidth(BusList, text));
    BusList->SetScrollWidth(widest + kItemMargin);
}

void TBusDlg::BusListClick(TObject*) {
    const int index = BusList->ItemIndex();
    if (index < 0 || index >= static_cast<int>(itemBuses_.size()) ||
        itemBuses_[static_cast<std::size_t>(index)].empty())
        return;
    const candriver::BusInterface item{itemBuses_[static_cast<std::size_t>(index)], ""};
    BusEdit->SetText(item.can);
    // A form to fill in: the user types the port over its field at once.
    if (item.Pattern()) SelectPortField();
}

bool TBusDlg::SelectPortField() {
    const auto at = Bus().find(candriver::BusInterface::kPortField);
    if (at == std::string::npos) return false;
    BusEdit->SetFocus();
    BusEdit->SetSelStart(static_cast<int>(at));
    BusEdit->SetSelLength(static_cast<int>(std::char_traits<char>::length(candriver::BusInterface::kPortField)));
    return true;
}

void TBusDlg::OKBtnClick(TObject*) {
    const std::string bus = Bus();
    std::string problem = bus.empty() ? "Enter a bus, for example socketcan:can0 or sim." : "";
    if (problem.empty()) {
        try {
            candriver::ParseBus(bus);
        } catch (const std::invalid_argument& e) {
            problem = e.what();
        }
    }
    if (problem.empty() && CheckBus) problem = CheckBus(bus);
    if (!problem.empty()) {
        Application->MessageBox(problem, kBusCaption, MB_OK | MB_ICONWARNING);
        if (!SelectPortField()) {
            BusEdit->SetFocus();
            BusEdit->SelectAll();
        }
        return;
    }
    SetModalResult(mrOk);
}
