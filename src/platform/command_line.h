// The program's command line, as UTF-8 text on every system.
#pragma once

#include <string>
#include <vector>

namespace zembo {

// The arguments after argument 0. On Windows they come from the wide
// command line, so that any file name arrives whole; argc and argv are then
// not used.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// The running program's full path as a command line written for the system
// names it. Windows splits an unquoted path at its blanks and would start
// "C:\Program.exe" for "C:\Program Files\...", so there it is quoted; the
// Linux file-manager entries quote it themselves and take it as it is.
std::string CommandLineProgram();

}  // namespace zembo
