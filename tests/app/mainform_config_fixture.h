// The main window with a link to the receiver model set up directly, no
// connection cycle, and what the configuration tests do with its controls.
#pragma once

#include "tests/app/mainform_fixture.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace apptest {

constexpr int kAnyItem = 16;

class ConfigTest : public MainFormTest {
protected:
    void SetUp() override {
        MainFormTest::SetUp();
        InstallSim();
        form->OnShow = nullptr;  // no connection cycle: the link is set up directly
        ConnectDirectly();
    }

    void FocusElsewhere() { form->CloseBtn->SetFocus(); }

    // As the user picks an item: the selection, then OnChange.
    void PickMode(int item) {
        form->ModeCombo->SetItemIndex(item);
        form->ModeComboChange(form->ModeCombo);
    }
    // A switched-output block with this mode item and ID text.
    void ChooseOutput(int item, const std::string& id) {
        form->ConfigToControls(MakeConfig(0, 0, 0));
        PickMode(item);
        if (id.empty()) {
            form->AnyIdRadio->SetChecked(true);
        } else {
            form->SpecificIdRadio->SetChecked(true);
            form->SpecificIdEdit->SetText(id);
        }
    }
    // Runs a handler as the layer runs it for a click: inside its exception boundary.
    // The exchange it starts runs to its end.
    void Click(TControl* control) {
        Guarded(control, [control] { control->Click(); });
        Settle();
    }
    // Answers the advanced settings dialog once it is shown.
    static void AnswerAdvancedDialog(TModalResult result, std::vector<TQ5::BEACON> pairs = {}) {
        Later([result, pairs] {
            if (result == mrOk) {
                AdvancedDialog->AliasList->Items()->Clear();
                for (const auto& p : pairs)
                    AdvancedDialog->AliasList->Items()->Add(Format("Mode %u\tID %u", p.mode, p.id));
                AdvancedDialog->OKBtn->Click();
            } else {
                AdvancedDialog->CancelBtn->Click();
            }
        });
    }
    std::vector<TQ5::BEACON> DialogPairs() const {
        std::vector<TQ5::BEACON> pairs;
        for (int i = 0; i < AdvancedDialog->AliasCount(); ++i) pairs.push_back(AdvancedDialog->GetAlias(i));
        return pairs;
    }
    TQ5::CONFIG EePage() const {
        const auto bytes = ModelPage(sim::kPageEeConfig);
        TQ5::CONFIG config{};
        EXPECT_EQ(bytes.size(), sizeof config);
        std::memcpy(&config, bytes.data(), std::min(bytes.size(), sizeof config));
        return config;
    }
    void ExpectBox(std::size_t index, const std::string& text, UINT flags) const {
        ASSERT_GT(boxes.size(), index);
        EXPECT_EQ(boxes[index].text, text);
        EXPECT_EQ(boxes[index].caption, kCaption);
        EXPECT_EQ(boxes[index].flags, flags);
    }
};

}  // namespace apptest
