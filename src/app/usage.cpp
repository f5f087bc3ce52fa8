/*
 * Builds the help and version texts of both programs. The formats line is computed on each call
 * from ReaderExtensions, so the help lists whatever the format registry holds at that moment. The
 * version comes from the build's ZEMBO_VERSION definition.
 */
#include "app/usage.h"

#include "app/frontend.h"

#ifndef ZEMBO_VERSION
// Used when the build defines no version, so VersionLine still prints a program name and a word.
#define ZEMBO_VERSION "unknown"
#endif

namespace zembo {

namespace {

// The heading, then each extension with a space before it and no dot, then a newline; with {"png",
// "gif"} this gives "Formats (by extension, any case): png gif\n". Before the registry exists it
// is the heading alone.
std::string FormatsLine() {
  std::string line = "Formats (by extension, any case):";
  for (const std::string& extension : ReaderExtensions()) line += " " + extension;
  return line + "\n";
}

}  // namespace

std::string VersionLine(const std::string& program) { return program + " " + ZEMBO_VERSION + "\n"; }

std::string ZemboUsage() {
  // Adjacent literals join into one; adding FormatsLine's std::string makes the rest of the chain
  // a std::string.
  return "Usage: zembo FILE\n"
         "       zembo /r | /u\n"
         "       zembo --help | --version\n"
         "\n"
         "Puts FILE on the clipboard twice: as the file itself, for a file manager or\n"
         "mail client, and as its decoded picture, for a paint program or chat app.\n"
         "The file's content decides which reader loads it; its extension (or a\n"
         "leading part of one) must be among the formats below.\n"
         "\n"
         "  FILE          copy the file and its picture (a file named like an\n"
         "                option is reached as ./--help)\n"
         "  /r            add \"Zembo to Clipboard\" to the file managers' menus\n"
         "  /u            remove it again\n"
         "  -h, --help    print this help\n"
         "  --version     print the version\n"
         "\n" +
         FormatsLine() +
         "\n"
         "/r writes under $XDG_DATA_HOME (default ~/.local/share):\n"
         "  applications/zembo.desktop, kio/servicemenus/zembo.desktop,\n"
         "  nautilus/scripts/Zembo to Clipboard, nemo/actions/zembo.nemo_action\n"
         "\n"
         "Exit status:\n"
         "  0  copied; /r, /u, --help or --version done; or no argument at all\n"
         "  1  \"Not a graphic format!\", or an error (its message on stderr)\n"
         "\n"
         "See zembo(1).\n";
}

std::string ConvertUsage() {
  // The exit statuses listed here must stay in step with the 0, 1 and 2 that zembo-convert's main
  // returns.
  return "Usage: zembo-convert INPUT OUTPUT.png|OUTPUT.bmp\n"
         "       zembo-convert --help | --version\n"
         "\n"
         "Loads INPUT exactly as zembo does and writes its picture's bitmap to\n"
         "OUTPUT, as PNG or BMP by OUTPUT's extension. An input named like an\n"
         "option is reached as ./--help.\n"
         "\n" +
         FormatsLine() +
         "\n"
         "Exit status:\n"
         "  0  written\n"
         "  1  INPUT refused or unreadable, or OUTPUT not written (message on stderr)\n"
         "  2  wrong number of arguments\n"
         "\n"
         "See zembo-convert(1).\n";
}

}  // namespace zembo
