/*
 * Drives the tool from inside its own message loop with polling timers, so the window stays live
 * throughout. StartAutomation takes over the message boxes, parses the setting and arms a timer
 * that waits for an idle link. That timer hands over to RunScript, which sets the controls, clicks
 * Send Config and arms another timer to print the final status and close the window. FormMain must
 * exist before StartAutomation finds the option, since the timers are created on it.
 */
#include "tests/app/automation.h"

#include <cstdio>
#include <stdexcept>

#include "app/mainform.h"
#include "dialogs/messagedialog.h"
#include "platform/vcl/vcl.h"

namespace {

const std::string kOption = "--send-config=";
constexpr unsigned kGiveUpMs = 60000;

// Flushed per line because stdout is usually block-buffered when a test reads it through a pipe.
void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int ParseMode(const std::string& text) {
    if (text == "any") return 16;
    // Leaves std::stoi only one or two digits, so it can neither fail nor overflow: "-1" and "007"
    // stop here, while "16" gets through to the range check below.
    if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos)
        throw std::invalid_argument("bad mode '" + text + "'");
    const int mode = std::stoi(text);
    if (mode > 15) throw std::invalid_argument("bad mode '" + text + "'");
    return mode;
}

void RunScript(const TSendConfigScript& script) {
    TFormMain* form = FormMain;
    if (script.useCan) {
        form->UseCanRadio->SetChecked(true);
    } else {
        form->UseOutputRadio->SetChecked(true);
        form->ModeCombo->SetItemIndex(script.modeItem);
        form->ModeComboChange(form->ModeCombo);  // as when the user picks the item
        if (script.id.empty()) {
            form->AnyIdRadio->SetChecked(true);
        } else {
            form->SpecificIdRadio->SetChecked(true);
            form->SpecificIdEdit->SetText(script.id);
        }
    }
    Guarded(form->SetConfigBtn, [form] { form->SetConfigBtn->Click(); });
    // Send Config runs on the exchange thread: its result comes later.
    auto* finish = new TTimer(form);
    finish->SetInterval(20);
    finish->OnTimer = TNotifyEvent::FromFunction([finish, form](TObject*) {
        if (form->ExchangeRunning()) return;
        // Disabled before Close, so a later tick cannot print the status a second time.
        finish->SetEnabled(false);
        Say("status: " + form->StatusBar->SimpleText());
        form->Close();
    });
}

}  // namespace

std::optional<TSendConfigScript> ParseSendConfigOption(const std::vector<std::string>& arguments) {
    std::optional<TSendConfigScript> script;
    for (const std::string& argument : arguments) {
        if (argument.rfind(kOption, 0) != 0) continue;
        const std::string setting = argument.substr(kOption.size());
        TSendConfigScript parsed;
        if (setting == "can") {
            parsed.useCan = true;
        } else {
            // Splits at the first colon: "14:31" gives item 14 and ID "31", "any:any" gives item
            // 16 and leaves the ID empty.
            const auto colon = setting.find(':');
            if (colon == std::string::npos)
                throw std::invalid_argument("--send-config takes can, MODE:any or MODE:ID, not '" + setting + "'");
            parsed.modeItem = ParseMode(setting.substr(0, colon));
            const std::string id = setting.substr(colon + 1);
            if (id != "any") {
                // An empty id means Any ID to RunScript, so "14:" would otherwise pass for
                // "14:any".
                if (id.empty()) throw std::invalid_argument("--send-config needs an ID after the colon");
                parsed.id = id;  // the tool itself judges the ID, as it does typed text
            }
        }
        // The last option wins, but a malformed earlier one still throws.
        script = parsed;
    }
    return script;
}

bool StartAutomation(const std::vector<std::string>& arguments) {
    bool given = false;
    for (const std::string& argument : arguments) given = given || argument.rfind(kOption, 0) == 0;
    if (!given) return false;

    // First, so that no box waits for a person, not even one about a bad setting.
    Application->SetMessageBoxResponder([](const std::string& text, const std::string&, UINT) {
        Say("box: " + text);
        return IDOK;
    });
    // Holds a value here, because the scan above found the option by the same prefix test.
    const auto script = ParseSendConfigOption(arguments);

    // The script runs once the connection cycle is over: connected, and the
    // configuration read as often as the cycle reads it.
    auto* start = new TTimer(FormMain);
    start->SetInterval(20);
    // The script is captured by value since the local is gone when the timer fires.
    start->OnTimer = TNotifyEvent::FromFunction([start, script = *script](TObject*) {
        if (!FormMain->Connected || FormMain->Timer1->Enabled() || FormMain->ExchangeRunning()) return;
        start->SetEnabled(false);
        RunScript(script);
    });

    auto* giveUp = new TTimer(FormMain);
    giveUp->SetInterval(kGiveUpMs);
    giveUp->OnTimer = TNotifyEvent::FromFunction([giveUp](TObject*) {
        giveUp->SetEnabled(false);
        // Limits only the wait for a connection; once connected, the run is left to the other
        // timers.
        if (FormMain->Connected) return;
        Say("status: no receiver");
        FormMain->Close();
    });
    return true;
}
