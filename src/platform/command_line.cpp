/*
 * Gives the program's arguments and its own path as UTF-8 text, choosing the Windows wide command
 * line or argv when built.
 */
#include "platform/command_line.h"

#include "platform/messages.h"
#ifdef _WIN32
#include "platform/win32/wide_text.h"
#endif

namespace zembo {

std::vector<std::string> ProgramArguments([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#ifdef _WIN32
  return WideCommandLineArguments();
#else
  // With argc 0 or 1 there is nothing after argument 0, and the range below would be empty or
  // reversed.
  if (argc <= 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

std::string CommandLineProgram() {
#ifdef _WIN32
  std::string quoted(1, '"');
  quoted += ApplicationExeName();
  quoted += '"';
  return quoted;
#else
  return ApplicationExeName();
#endif
}

}  // namespace zembo
