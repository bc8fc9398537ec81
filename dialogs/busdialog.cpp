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
// The list's frame, and room for a vertical scroll bar, should one come.
constexpr int kListFrame = 6;
constexpr int kScrollBarRoom = 20;
// The smallest screen the dialog must fit whole, list and buttons.
constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;
// What the window frame and title bar take beyond the client area.
constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 40;
constexpr int kMargin = 8;
constexpr int kDesignClientWidth = 372;
// A wrapped line goes on indented, so that it reads as the line before's.
const char* const kContinuation = "      ";
// The labels wrap their words themselves; counted a little narrower, their
// lines never outnumber the height given.
constexpr int kWrapSlack = 4;
const char* const kProblemIntro = "It cannot be used: ";

// Words of text in lines no wider than width in the control's font; a word
// wider than a line is cut where it must be.
std::vector<std::string> Wrap(const TControl* control, const std::string& text, int width, const std::string& indent) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string paragraph = text.substr(start, end - start);
        std::string line;
        std::size_t at = 0;
        while (at < paragraph.size()) {
            const std::size_t space = paragraph.find(' ', at);
            const std::size_t wordEnd = space == std::string::npos ? paragraph.size() : space + 1;
            std::string word = paragraph.substr(at, wordEnd - at);
            at = wordEnd;
            while (!word.empty()) {
                std::string candidate = line + word;
                if (TextWidth(control, candidate) <= width) {
                    line = std::move(candidate);
                    break;
                }
                if (line.find_first_not_of(' ') != std::string::npos) {
                    lines.push_back(line);
                    line = indent;
                    continue;
                }
                // A word wider than a whole line: as much of it as fits.
                std::size_t fits = 1;
                while (fits < word.size() && TextWidth(control, line + word.substr(0, fits + 1)) <= width) ++fits;
                lines.push_back(line + word.substr(0, fits));
                word.erase(0, fits);
                line = indent;
            }
        }
        if (line.find_first_not_of(' ') != std::string::npos || lines.empty() || paragraph.empty())
            lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The dialog's own list stands right under the reason: "tq5ctl buses" would
// only send the user away from it.
std::string WithoutListingAdvice(const std::string& problem) {
    std::string kept;
    std::size_t start = 0;
    while (start < problem.size()) {
        const std::size_t end = std::min(problem.find('\n', start), problem.size());
        const std::string line = problem.substr(start, end - start);
        if (!line.starts_with("'tq5ctl buses'")) kept += (kept.empty() ? "" : "\n") + line;
        start = end + 1;
    }
    return kept;
}

}  // namespace

TBusDlg::TBusDlg(TComponent* owner) : TForm(owner) {
    SetCaption(kBusCaption);
    SetClientWidth(kDesignClientWidth);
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

    ProblemLabel = new TLabel(this);
    ProblemLabel->SetParent(this);
    ProblemLabel->SetAutoSize(false);
    ProblemLabel->SetWordWrap(true);
    ProblemLabel->SetBounds(8, 50, 356, 0);

    ListLabel = new TLabel(this);
    ListLabel->SetParent(this);
    ListLabel->SetBounds(8, 54, 356, 13);
    ListLabel->SetCaption("Buses this computer offers &now (a click takes one):");

    BusList = new TListBox(this);
    BusList->SetParent(this);
    BusList->SetBounds(8, 70, 356, 106);
    BusList->OnClick = {this, &TBusDlg::BusListClick};
    // A wrapped line's whole text under the mouse too.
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

    // Rows as tall as the dialog font needs, whatever font the desktop gives.
    BusList->SetItemHeight(std::max(BusList->ItemHeight(), TextHeight(BusList, "Ag") + 2));

    ListBuses = [] { return candriver::ListBuses(); };
    ChoiceProblem = [](const candriver::BusChoice& choice) -> std::string {
        try {
            candriver::ValidateBus(choice);
        } catch (const std::invalid_argument& e) {
            return e.what();
        }
        return {};
    };
    LayOut(kDesignClientWidth - 2 * kMargin);
}

TBusDlg::~TBusDlg() = default;

void TBusDlg::SetChoice(const candriver::BusChoice& choice) {
    BusEdit->SetText(choice.bus);
    std::string note;
    if (choice.source == candriver::BusSource::CommandLine || choice.source == candriver::BusSource::Environment)
        note = "In force for this run: " + choice.bus + ", from " + candriver::BusChoiceSourceText(choice) +
               ". OK switches to the bus above now and keeps it for runs that name none.";
    choiceNote_ = note;
    const std::string problem = ChoiceProblem ? ChoiceProblem(choice) : std::string();
    problem_ = problem.empty() ? "" : kProblemIntro + WithoutListingAdvice(problem);
    LayOut(BusList->Width());
}

std::string TBusDlg::Bus() const { return BusEdit->Text(); }

std::string TBusDlg::Problem() const { return problem_; }

// Everything top to bottom at the width the list needs, the labels' words
// wrapped to it, and the dialog as large as that, within the smallest screen.
void TBusDlg::LayOut(int listWidth) {
    const int widest = kScreenWidth - kFrameWidth - 2 * kMargin;
    const int width = std::clamp(listWidth, kDesignClientWidth - 2 * kMargin, widest);
    const int lineHeight = TextHeight(ProblemLabel, "Ag");
    int top = 8;
    BusLabel->SetBounds(kMargin, top, width, 13);
    top += 16;
    BusEdit->SetBounds(kMargin, top, width, 21);
    top += 26;
    const std::vector<std::string> problemLines =
        problem_.empty() ? std::vector<std::string>{} : Wrap(ProblemLabel, problem_, width - kWrapSlack, "");
    ProblemLabel->SetCaption(problem_);
    ProblemLabel->SetBounds(kMargin, top, width, lineHeight * static_cast<int>(problemLines.size()));
    ProblemLabel->SetVisible(!problemLines.empty());
    if (!problemLines.empty()) top += ProblemLabel->Height() + 6;
    ListLabel->SetBounds(kMargin, top, width, 13);
    top += 16;
    const std::vector<std::string> noteLines =
        choiceNote_.empty() ? std::vector<std::string>{} : Wrap(ChoiceLabel, choiceNote_, width - kWrapSlack, "");
    const int noteHeight = lineHeight * static_cast<int>(noteLines.size());
    const int below = 6 + noteHeight + 6 + 23 + kMargin;
    const int roomForList = kScreenHeight - kFrameHeight - top - below;
    const int listHeight =
        std::min(listRows_ * BusList->ItemHeight() + kListFrame, std::max(roomForList, 4 * BusList->ItemHeight()));
    BusList->SetBounds(kMargin, top, width, listHeight);
    top += listHeight + 6;
    ChoiceLabel->SetCaption(choiceNote_);
    ChoiceLabel->SetBounds(kMargin, top, width, noteHeight);
    if (noteHeight > 0) top += noteHeight + 6;
    OKBtn->SetBounds(kMargin + width - 156, top, 75, 23);
    CancelBtn->SetBounds(kMargin + width - 75, top, 75, 23);
    top += 23 + kMargin;

    // A dialog already up grows about its middle, so that it stays on the screen.
    const int oldWidth = Width(), oldHeight = Height();
    SetClientWidth(width + 2 * kMargin);
    SetClientHeight(top);
    if (Visible())
        SetBounds(std::max(0, Left() - (Width() - oldWidth) / 2), std::max(0, Top() - (Height() - oldHeight) / 2),
                  Width(), Height());
}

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
    std::vector<std::pair<std::string, std::string>> lines;  // text, bus
    for (const candriver::BusPlugin& plugin : list.plugins) {
        const bool seen = std::any_of(plugin.interfaces.begin(), plugin.interfaces.end(),
                                      [](const candriver::BusInterface& i) { return !i.Pattern(); });
        if (!seen)
            lines.emplace_back(plugin.name + ": no interface found" + (plugin.error.empty() ? "" : ": " + plugin.error),
                               "");
        for (const candriver::BusInterface& i : plugin.interfaces)
            lines.emplace_back(i.can + "   " + i.description, i.can);
    }
    if (!list.adapterFound)
        lines.emplace_back("No CAN adapter found: plug one in; a SocketCAN interface must also be up (see ip link).",
                           "");

    // As wide as the longest line, up to the screen; a longer one wraps.
    int widest = 0;
    for (const auto& line : lines) widest = std::max(widest, TextWidth(BusList, line.first));
    LayOut(widest + kItemMargin + kListFrame + kScrollBarRoom);
    const int room = BusList->Width() - kItemMargin - kListFrame - kScrollBarRoom;

    BusList->Clear();
    itemBuses_.clear();
    for (const auto& [text, bus] : lines) {
        // Each piece of a wrapped line takes the same bus.
        for (const std::string& piece : Wrap(BusList, text, room, kContinuation)) {
            BusList->Items()->Add(piece);
            itemBuses_.push_back(bus);
        }
    }
    listRows_ = BusList->Items()->Count();
    LayOut(BusList->Width());
}

void TBusDlg::BusListClick(TObject*) {
    const int index = BusList->ItemIndex();
    // Filters out a missing selection (-1) and the lines that are mere notes, whose bus is empty.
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
    // Three checks in turn, each run only if the ones before found nothing: empty text, form of
    // the text, then the owner's CheckBus if set. The first problem is shown and the dialog stays
    // open.
    std::string problem = bus.empty() ? "Enter a bus, for example socketcan:can0 or sim." : "";
    if (problem.empty()) {
        try {
            // Called for its exception alone; the parsed result is not used.
            candriver::ParseBus(bus);
        } catch (const std::invalid_argument& e) {
            problem = e.what();
        }
    }
    if (problem.empty() && CheckBus) problem = CheckBus(bus);
    if (!problem.empty()) {
        Application->MessageBox(problem, kBusCaption, MB_OK | MB_ICONWARNING);
        // If the port field is still unfilled it is selected, ready to be typed over; otherwise
        // the whole text is.
        if (!SelectPortField()) {
            BusEdit->SetFocus();
            BusEdit->SelectAll();
        }
        return;
    }
    SetModalResult(mrOk);
}
