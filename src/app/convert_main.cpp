// zembo-convert INPUT OUTPUT.png|OUTPUT.bmp
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app/convert.h"
#include "app/units.h"
#include "app/usage.h"
#include "platform/command_line.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = zembo::ProgramArguments(argc, argv);
  // Exact words, and only alone: an input of that name is reached as ./--help.
  const std::string option = args.size() == 1 ? args[0] : "";
  if (option == "--version") {
    std::cout << zembo::VersionLine("zembo-convert") << std::flush;
    return 0;
  }
  if (args.size() != 2 && option != "--help" && option != "-h") {
    std::cerr << "usage: zembo-convert INPUT OUTPUT.png|OUTPUT.bmp (zembo-convert --help tells more)\n";
    return 2;
  }
  int exitCode = 0;
  try {
    zembo::InitializeUnits();
    if (args.size() == 2)
      zembo::RunConvert(args[0], args[1]);
    else
      std::cout << zembo::ConvertUsage() << std::flush;
  } catch (const std::exception& error) {
    // A tool's error: the message alone, on stderr.
    std::cerr << "zembo-convert: " << error.what() << '\n';
    exitCode = 1;
  }
  zembo::FinalizeUnits();
  return exitCode;
}
