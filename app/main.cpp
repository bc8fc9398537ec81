// tq5config: configures a TQ5 Beacon Receiver over the CAN bus.
//
//   $ tq5config --can=virtualcan:can0 /b2
#include "app/startup.h"
#include "platform/cmdline/runtimefolder.h"

int main(int argc, char** argv) {
    cmdline::UsePrivateRuntimeFolder();
    return RunApplication(argc, argv);
}
