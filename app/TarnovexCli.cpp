// tarnovex-cli: the window's calculation, the disk order from parity sightings and the
// arrays' member images, for the command line and for scripts.
#include <iostream>

#include "cli/Cli.h"
#include "cli/console/Console.h"

int main(int argc, char* argv[]) {
    PrepareStandardStreams();
    return RunCli(ProcessArguments(argc, argv), std::cin, std::cout, std::cerr,
                  StandardTerminals());
}
