/*
 * Turns one command line into output and an exit status. Run picks the command by its first word,
 * parses the other words against the options that command declares and hands over control. RunCli
 * wraps Run and maps each kind of exception to a message on the error stream and a status. The
 * chosen command travels back through a reference parameter, so it is still known after an
 * exception. Output is flushed and tested even after a handled error, before the status is
 * returned.
 */
#include "cli/Cli.h"

#include <cerrno>
#include <cstring>
#include <istream>
#include <new>
#include <ostream>
#include <string_view>

#include "cli/Command.h"
#include "cli/Text.h"
#include "rtl/SysUtils.h"

namespace {

void PrintGeneralHelp(std::ostream& out) {
    out << "Usage: tarnovex-cli COMMAND [ARGUMENTS] [--json]\n\nCommands:\n";
    std::vector<std::vector<std::string>> rows;
    for (const Command* command : Commands()) {
        rows.push_back({std::string(command->Name()), std::string(command->Summary())});
    }
    PrintTable(out, rows, "  ");
    out << "\n'tarnovex-cli COMMAND --help' describes a command. Exit status: 0 for an answer, 1 "
           "for a\nnumber or file that cannot be used, or evidence that nothing explains, 2 for a "
           "malformed\ncommand.\n";
}

const Command* FindCommand(std::string_view name) {
    for (const Command* command : Commands()) {
        if (command->Name() == name) {
            return command;
        }
    }
    return nullptr;
}

int Run(const std::vector<std::string>& args, CommandIo& io, const Command*& command) {
    if (args.empty()) {
        throw UsageError{"a command is needed"};
    }
    const std::string& name = args.front();
    if (name == "--help" || name == "-h" || name == "help") {
        PrintGeneralHelp(io.out);
        return kExitOk;
    }
    // Set before the arguments are parsed, so that a UsageError thrown later points to this
    // command's own help; for an unknown name it is null and the hint names the general help.
    command = FindCommand(name);
    if (command == nullptr) {
        throw UsageError{"unknown command " + Quote(name)};
    }
    const Arguments arguments(std::vector<std::string>(args.begin() + 1, args.end()),
                              command->Options());
    if (arguments.Has("--help")) {
        io.out << command->Help();
        return kExitOk;
    }
    return command->Run(arguments, io);
}

} // namespace

int RunCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err, Terminals terminals) noexcept {
    CommandIo io{in, out, err, terminals.in, terminals.err};
    const Command* command = nullptr;
    int status = kExitOk;
    // The outer try catches what the handlers below throw themselves, such as a failed allocation
    // while a message is built; leaving a noexcept function by an exception would end the process.
    try {
        try {
            status = Run(args, io, command);
        } catch (const UsageError& e) {
            err << "tarnovex-cli: " << e.message << "\nTry 'tarnovex-cli "
                << (command ? std::string(command->Name()) + " " : std::string()) << "--help'.\n";
            status = kExitUsage;
        } catch (const InputError& e) {
            err << Utf16ToUtf8(ErrorMessageText(Utf8ToUtf16Lossy(e.message))) << '\n';
            status = kExitCalculation;
        } catch (const Exception& e) {
            // The window's own errors, with its full stop.
            err << Utf16ToUtf8(ErrorMessageText(e.Message())) << '\n';
            status = kExitCalculation;
        } catch (const std::bad_alloc&) {
            // This handler has to stand before the one for std::exception, the base class, which
            // would otherwise take it.
            err << "tarnovex-cli: out of memory.\n";
            status = kExitCalculation;
        } catch (const std::exception& e) {
            err << "tarnovex-cli: internal error: " << e.what() << ".\n";
            status = kExitCalculation;
        }
        // An answer that did not reach its reader is no answer.
        errno = 0;
        out.flush();
        if (!out.good()) {
            const int error = errno;
            err << "tarnovex-cli: could not write the output"
                << (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) << ".\n";
            err.flush();
            // Replaces whatever status the run had, kExitUsage included.
            return kExitCalculation;
        }
        err.flush();
        return status;
    } catch (...) {
        // Even the message failed: the status says it.
        return kExitCalculation;
    }
}
