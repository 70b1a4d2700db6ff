// The table of commands: each is defined in a file of its own.
#include <vector>

#include "cli/Command.h"

const Command& ThePositionCommand();
const Command& TheSolveCommand();
const Command& TheMapCommand();
const Command& TheCheckCommand();
const Command& TheAssembleCommand();
const Command& TheDetectCommand();

const std::vector<const Command*>& Commands() {
    static const std::vector<const Command*> commands = {
        &ThePositionCommand(), &TheSolveCommand(),    &TheMapCommand(),
        &TheCheckCommand(),    &TheAssembleCommand(), &TheDetectCommand()};
    return commands;
}
