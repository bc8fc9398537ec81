// tq5config: configures a TQ5 Beacon Receiver over the CAN bus.
//
//   $ tq5config --can=virtualcan:can0 /b2
#include "app/startup.h"

int main(int argc, char** argv) {
    return RunApplication(argc, argv);
}
