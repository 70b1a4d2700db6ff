// The process's arguments and standard streams as each platform hands them over: UTF-8
// arguments, output bytes that reach their reader unchanged, and text that shows right on a
// console.
#pragma once

#include <string>
#include <vector>

#include "cli/Cli.h"

/// Returns the program's arguments, without its name, in UTF-8 (on Windows read as UTF-16
/// from the system, not through the ANSI code page).
std::vector<std::string> ProcessArguments(int argc, char* argv[]);

/// Sets up the standard streams before anything is written: output in binary, text on a
/// console shown as UTF-8, and a closed standard stream kept unusable so that no file the
/// program opens later takes its place (writes to it then fail, and are reported).
void PrepareStandardStreams();

/// Returns which standard streams a person sits at.
Terminals StandardTerminals();
