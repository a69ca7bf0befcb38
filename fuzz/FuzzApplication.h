#pragma once

#include <QCoreApplication>

// The application object that the engine's timers and queued calls need, made once for a
// fuzzer that drives the engine on libFuzzer's (main) thread. It lives until the process ends.
inline void StartCoreApplication(char*** Argv) {
    static int AppArgc = 1;
    static char* AppArgv[] = {(*Argv)[0], nullptr};
    new QCoreApplication(AppArgc, AppArgv);
}
