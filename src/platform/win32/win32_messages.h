// Message boxes, the beep and the program's path on Windows.
#pragma once

#include <cstdint>
#include <string>

namespace zembo {

enum class TMessageStream : uint8_t { output, error };

// The text also goes to the standard stream; the box appears only when that
// stream leads nowhere, as for a program started from Explorer: a console,
// a pipe or a file (a script, a test) reads the text instead and nothing
// waits for a click.
bool NeedsMessageBox(TMessageStream stream);
// A modal box with the text and an OK button; the error form has the error icon.
void ShowMessageBox(const std::string& title, const std::string& text, bool error);

void SystemBeep(unsigned type);

// The running program's full path, from the system's wide answer.
std::string ModuleFileName();

}  // namespace zembo
