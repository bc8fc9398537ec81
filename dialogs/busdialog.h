// TBusDlg: "CAN Bus", where the user names the bus the tool talks on: an edit
// box with the current --can= text and, under it, the buses this computer
// offers now (as "tq5ctl buses" lists them); a click on one takes it into the
// edit box; a form to fill in (virtualcan:tcp://127.0.0.1:PORT/can0) comes
// with its PORT selected for typing. OK refuses a text that names no bus (a
// PORT left as it stands among them) and keeps the rest when the owner's
// check finds nothing wrong with it; Cancel changes nothing. A bus in force
// that cannot be used comes with the reason under the edit box. Every line
// shows whole (a long one wraps) and the dialog, list and buttons, fits a
// 1024x768 screen.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/stdbutton.h"
#include "link/worker.h"
#include "platform/candriver/buslist.h"
#include "platform/vcl/vcl.h"

class TBusDlg : public TForm {
public:
    explicit TBusDlg(TComponent* owner);
    ~TBusDlg() override;

    // The bus now and where it came from: the edit box's text, and a note
    // when --can or TQ5_CAN chose it for this run.
    void SetChoice(const candriver::BusChoice& choice);
    // The text in the edit box.
    std::string Bus() const;
    // Why the bus SetChoice was given cannot be used, as the dialog says it; "".
    std::string Problem() const;

    // What OK checks of a well-formed bus text: the reason the bus cannot be
    // used, or "" (none set: any well-formed text).
    std::function<std::string(const std::string& bus)> CheckBus;
    // Where the list comes from; runs on the dialog's worker while the dialog
    // is up (default candriver::ListBuses).
    std::function<candriver::BusList()> ListBuses;
    // Why a bus in force cannot be used, or "" (default candriver::ValidateBus's reason).
    std::function<std::string(const candriver::BusChoice& choice)> ChoiceProblem;

    // Message map: WM_BUSES_LISTED, the list has arrived (posted by the worker).
    void Dispatch(TMessage& message) override;

    // Controls, in design order.
    TLabel* BusLabel = nullptr;
    TEdit* BusEdit = nullptr;
    TLabel* ProblemLabel = nullptr;
    TLabel* ListLabel = nullptr;
    TListBox* BusList = nullptr;
    TLabel* ChoiceLabel = nullptr;
    TStdButton* OKBtn = nullptr;
    TStdButton* CancelBtn = nullptr;

    void FormShow(TObject* Sender);
    void BusListClick(TObject* Sender);
    void OKBtnClick(TObject* Sender);

    // The bus text behind each item of BusList ("" for one that names none).
    const std::vector<std::string>& ItemBuses() const { return itemBuses_; }

private:
    void StartListing();
    // Selects the PORT of a form in the edit box, focused; false without one.
    bool SelectPortField();
    void ShowList(const candriver::BusList& list);
    // Places the controls for a list this wide and listRows_ rows high.
    void LayOut(int listWidth);

    bool listing_ = false;  // a listing is under way; its list comes with WM_BUSES_LISTED
    std::vector<std::string> itemBuses_;
    std::string problem_;
    std::string choiceNote_;
    int listRows_ = 8;                     // until the list has come
    std::unique_ptr<tq5::Worker> lister_;  // made at the first showing, when the window has its handle
};
