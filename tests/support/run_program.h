// Test support: runs one of the built programs and collects what it printed.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace zembo::testing {

struct ProgramResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs build/<program> (or the program at an absolute path) with the arguments in directory cwd (empty: the
// current one), with extra "NAME=value" environment settings.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& environment = {},
                         const std::string& cwd = "");

// Runs build/<program> as the leader of a session on a terminal of its own,
// as xterm -e or ssh -t do, and closes the terminal the moment the program
// ends (killed past the timeout). out holds what the terminal showed.
ProgramResult RunProgramOnClosingTerminal(const std::string& program, const std::vector<std::string>& args,
                                          const std::vector<std::string>& environment = {},
                                          std::chrono::milliseconds timeout = std::chrono::seconds(20));

std::string ProgramPath(const std::string& program);

// Runs a command line through the POSIX shell (also from the Windows build
// under Wine, which starts Unix programs); answers 0 when it succeeded.
int RunShell(const std::string& command);

}  // namespace zembo::testing
