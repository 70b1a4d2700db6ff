// tarnovex-cli: the window's calculation and the disk order from parity sightings, for the
// command line and for scripts.
#include <iostream>
#include <string>
#include <vector>

#include "cli/Cli.h"

int main(int argc, char* argv[]) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return RunCli(args, std::cin, std::cout, std::cerr);
}
