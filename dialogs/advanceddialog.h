// TAdvancedDialog: the advanced settings, an ordered list of up to 16 further
// beacon mode/ID pairs that the receiver's switched output reacts to. The
// dialog also keeps the program's current pair list between showings.
#pragma once

#include <string>
#include <vector>

#include "components/stdbutton.h"
#include "components/stdcombo.h"
#include "protocol/tq5blocks.h"
#include "platform/vcl/vcl.h"

class TAdvancedDialog : public TForm {
public:
    explicit TAdvancedDialog(TComponent* owner);
    ~TAdvancedDialog() override;

    // The pair list, for the main window.
    void LoadAliases(const TQ5::CONFIG& config);
    int AliasCount() const;
    // index must lie in 0 .. AliasCount() - 1.
    TQ5::BEACON GetAlias(int index) const;
    void ClearAliases();

    // Message map: WM_COMMAND (selection changes of AliasList).
    void Dispatch(TMessage& message) override;

    // Controls, in design order.
    TStdButton* OKBtn = nullptr;
    TStdButton* CancelBtn = nullptr;
    TStdButton* HelpBtn = nullptr;
    TGroupBox* GroupBox1 = nullptr;
    TLabel* Label4 = nullptr;
    TStdComboBox* ModeCombo = nullptr;
    TLabel* Label5 = nullptr;
    TEdit* IdEdit = nullptr;
    TStdButton* AddBtn = nullptr;
    TStdButton* DeleteBtn = nullptr;
    TBitBtn* UpBtn = nullptr;
    TBitBtn* DownBtn = nullptr;
    TListBox* AliasList = nullptr;

    // Event handlers.
    void FormShow(TObject* Sender);
    void AddBtnClick(TObject* Sender);
    void DeleteBtnClick(TObject* Sender);
    void UpBtnClick(TObject* Sender);
    void DownBtnClick(TObject* Sender);
    void OKBtnClick(TObject* Sender);
    void CancelBtnClick(TObject* Sender);
    void HelpBtnClick(TObject* Sender);
    void AliasListMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);

private:
    int FirstSelected() const;
    int LastSelected() const;
    void ClearSelection();
    void ReadAliasList();

    // The button rule, one button (or the two move buttons) at a time.
    void EnableAddBtn();
    void EnableDeleteBtn();
    void EnableMoveBtns();

    void ShowMessage(const std::string& text, UINT icon);

    std::vector<TQ5::BEACON> aliases_;
};

extern TAdvancedDialog* AdvancedDialog;
