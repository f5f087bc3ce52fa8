// zembo-convert INPUT OUTPUT.png|OUTPUT.bmp
#include <exception>
#include <iostream>
#include <string>

#include "app/convert.h"
#include "app/units.h"
#include "app/usage.h"

int main(int argc, char** argv) {
  // Exact words, and only alone: an input of that name is reached as ./--help.
  const std::string option = argc == 2 ? argv[1] : "";
  if (option == "--version") {
    std::cout << zembo::VersionLine("zembo-convert") << std::flush;
    return 0;
  }
  if (argc != 3 && option != "--help" && option != "-h") {
    std::cerr << "usage: zembo-convert INPUT OUTPUT.png|OUTPUT.bmp (zembo-convert --help tells more)\n";
    return 2;
  }
  int exitCode = 0;
  try {
    zembo::InitializeUnits();
    if (argc == 3)
      zembo::RunConvert(argv[1], argv[2]);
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
