// zembo-convert INPUT OUTPUT.png|OUTPUT.bmp
#include <exception>
#include <iostream>

#include "app/convert.h"
#include "app/units.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: zembo-convert INPUT OUTPUT.png|OUTPUT.bmp\n";
    return 2;
  }
  int exitCode = 0;
  try {
    zembo::InitializeUnits();
    zembo::RunConvert(argv[1], argv[2]);
  } catch (const std::exception& error) {
    // A tool's error: the message alone, on stderr.
    std::cerr << "zembo-convert: " << error.what() << '\n';
    exitCode = 1;
  }
  zembo::FinalizeUnits();
  return exitCode;
}
