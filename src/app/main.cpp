// zembo FILE | /r | /u | --help | --version
#include <exception>
#include <string>
#include <vector>

#include "app/frontend.h"
#include "app/platform_setup.h"
#include "app/units.h"
#include "platform/clipboard.h"
#include "platform/command_line.h"
#include "platform/messages.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = zembo::ProgramArguments(argc, argv);
  int exitCode = 0;
  try {
    zembo::InstallPlatformBackends();
    zembo::InitializeUnits();
    exitCode = zembo::RunZembo(args);
    // Only a backend that holds a completed transfer does anything here.
    zembo::HandOverClipboard();
  } catch (const std::exception& error) {
    exitCode = zembo::HandleException(error);
  }
  zembo::FinalizeUnits();
  return exitCode;
}
