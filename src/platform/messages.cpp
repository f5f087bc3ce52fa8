/*
 * Prints messages, errors and warnings on stdout or stderr, and, when the platform check passes,
 * also shows them in a window. Each public Show function writes its stream first, then hands the
 * same title and text to ShowWindow, which chooses the Windows or X11 route at compile time.
 * HandleException builds its text with ErrorBoxText and returns the exit code 1. ApplicationTitle
 * and ErrorBoxText cut the directory off ApplicationExeName with kPathDelimiters.
 */
#include "platform/messages.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstdio>
#include <iostream>

#include "platform/exceptions.h"
#include "platform/picture.h"
#if defined(_WIN32)
#include "platform/win32/win32_messages.h"
#elif ZEMBO_HAVE_X11
#include "platform/x11/message_window.h"
#endif

namespace zembo {

namespace {

// Started from a file manager, nobody reads our output: with no terminal on
// any of the standard streams and a display at hand, messages also appear
// in a window.
[[maybe_unused]] bool NeedsWindow() {
  // A terminal on any one stream means someone can read the text there, so no window is opened.
  if (::isatty(STDIN_FILENO) || ::isatty(STDOUT_FILENO) || ::isatty(STDERR_FILENO)) return false;
  const char* display = std::getenv("DISPLAY");
  // An unset or empty DISPLAY means there is no X server to show a window on.
  return display != nullptr && display[0] != '\0';
}

// onError: the text went to stderr (an error or a warning), not stdout.
void ShowWindow([[maybe_unused]] const std::string& title, [[maybe_unused]] const std::string& text,
                [[maybe_unused]] bool onError) {
#if defined(_WIN32)
  // Started from Explorer nobody reads the standard streams either.
  if (NeedsMessageBox(onError ? TMessageStream::error : TMessageStream::output))
    ShowMessageBox(title, text, onError);
#elif ZEMBO_HAVE_X11
  if (NeedsWindow()) ShowMessageWindow(title, text);
#endif
}

}  // namespace

void ShowMessage(const std::string& text) {
  std::cout << text << std::endl;
  ShowWindow(ApplicationTitle(), text, false);
}

void ShowError(const std::string& text) {
  std::cerr << text << std::endl;
  ShowWindow(ApplicationTitle(), text, true);
}

void ShowWarning(const std::string& caption, const std::string& text) {
  std::cerr << caption << ": " << text << std::endl;
  // The caption, not the application's title, becomes the window title.
  ShowWindow(caption, text, true);
}

std::string ErrorBoxText(const std::exception& error) {
  // Exceptions outside the Exception hierarchy are all reported under the class name "Exception".
  const auto* own = dynamic_cast<const Exception*>(&error);
  std::string className = own ? own->ClassName() : "Exception";
  std::string message = error.what();
  std::string moduleName = ApplicationExeName();
  size_t slash = moduleName.find_last_of(kPathDelimiters);
  if (slash != std::string::npos) moduleName.erase(0, slash + 1);
  char address[32];
  // The low 32 bits of the exception object's address, as eight upper-case hex digits:
  // 0x7FFD12345678 gives "12345678".
  std::snprintf(address, sizeof address, "%08lX",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&error) & 0xFFFFFFFFu));
  // Keeps the full stop from doubling: "Disk full." stays as it is, while "Disk full" gains ".".
  std::string dot = (!message.empty() && message.back() == '.') ? "" : ".";
  return FormatText("Exception %s in module %s at %s.\n%s%s\n",
                    {className, moduleName, address, message, dot});
}

int HandleException(const std::exception& error) {
  const std::string text = ErrorBoxText(error);
  // The text already ends in a newline, so a flush is enough here.
  std::cerr << text << std::flush;
  ShowWindow("Application Error", text, true);
  return 1;
}

void MessageBeep([[maybe_unused]] unsigned type) {
#if defined(_WIN32)
  SystemBeep(type);
#else
  if (::isatty(STDERR_FILENO)) std::cerr << '\a' << std::flush;
#endif
}

std::string ApplicationExeName() {
#if defined(_WIN32)
  return ModuleFileName();
#else
  char path[PATH_MAX];
  // readlink writes no terminating null, so the string is built from the n bytes it reports.
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  // On failure the fixed name "zembo" stands in for the path.
  if (n <= 0) return "zembo";
  return std::string(path, static_cast<size_t>(n));
#endif
}

std::string ApplicationTitle() {
  std::string name = ApplicationExeName();
  size_t slash = name.find_last_of(kPathDelimiters);
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace zembo
