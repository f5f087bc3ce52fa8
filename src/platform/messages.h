// Messages to the user and the default exception handler.
#pragma once

#include <exception>
#include <string>

namespace zembo {

// The plain message box: the text and an OK button. Printed on stdout.
void ShowMessage(const std::string& text);
// A refusal: the plain message box, printed on stderr, since the program
// then ends with a failure's exit code.
void ShowError(const std::string& text);
// A warning box: the text under the caption, with the warning icon. Printed
// on stderr as "caption: text".
void ShowWarning(const std::string& caption, const std::string& text);

// The text of the error box for an exception that left the main program:
// "Exception %s in module %s at %p.\n%s%s\n" (class name, program file,
// an address, the message, and "." when the message does not end with one).
std::string ErrorBoxText(const std::exception& error);
// Shows the error box (stderr) and answers the exit code, 1.
int HandleException(const std::exception& error);

// The system's default beep.
void MessageBeep(unsigned type);

// The full path of the running program file (argument 0 as the platform reports it).
std::string ApplicationExeName();
// The program's file name without the directory: the application title.
std::string ApplicationTitle();

}  // namespace zembo
