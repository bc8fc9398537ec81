// The main window's way into the station window.
#include "app/mainform.h"

#include "app/stationform.h"

void TFormMain::StationClick(TObject*) {
    WhenFree([this] {
        if (CalibrationHoldsLink()) return;
        const std::string title = OpenDialog1->Title();
        OpenDialog1->SetTitle("Station: Golden Configuration File");
        const bool chosen = OpenDialog1->Execute();
        OpenDialog1->SetTitle(title);
        if (!chosen) return;
        ++FPresencePaused;
        const bool cycling = Timer1->Enabled() || Connected;
        Timer1->SetEnabled(false);
        RunStationWindow(this, {OpenDialog1->FileName(), Bus.bus, FHistoryLocation, "", ""});
        --FPresencePaused;
        if (Connected) {
            PresenceTimer->SetEnabled(false);
            Connected = false;
            if (!FBaseGiven) BaseId = 0;
            FChosenInfo.clear();
            FLastRead.clear();
            FFirmware = -1;
            FDeviceInfo.clear();
            UpdateReceiverPanel();
        }
        if (!cycling) return;
        Timer1->SetInterval(10);
        Timer1->SetEnabled(true);
    });
}
