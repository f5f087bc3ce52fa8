// The program's text is UTF-8; the Windows API takes and gives UTF-16.
// Everything that crosses between them goes through here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zembo {

// Bytes that are not UTF-8 become U+FFFD, as the system's own conversion makes them.
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

// The system's description of an error code (GetLastError), without its line end.
std::string SystemErrorMessage(unsigned long error);

// The program's arguments after argument 0, taken from the wide command line
// so that names in any script arrive whole.
std::vector<std::string> WideCommandLineArguments();

}  // namespace zembo
