/*
 * Runs the command-line client. It parses the arguments and exits with 2 and a usage hint on a
 * usage error. It prints help or the version and exits with 0, or else returns what TDaqClient's
 * Run returns.
 */
#include "tools/daqclient/ClientOptions.h"
#include "tools/daqclient/DaqClient.h"

#include <iostream>
#include <string>
#include <vector>

int main(int Argc, char** Argv) {
    const std::vector<std::string> Arguments(Argv + 1, Argv + Argc);
    TClientOptions Options;
    try {
        Options = ParseClientOptions(Arguments);
    } catch (const EUsageError& E) {
        std::cerr << "daqclient: " << E.what() << " (see daqclient --help)" << std::endl;
        return 2;
    }
    if (Options.Help) {
        std::cout << ClientHelpText();
        return 0;
    }
    if (Options.Version) {
        std::cout << ClientVersionText() << std::endl;
        return 0;
    }
    return TDaqClient(std::move(Options), std::cout, std::cerr).Run();
}
