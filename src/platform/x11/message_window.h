// A small modal window with a text and an OK button, for messages when the
// program was started from a file manager and no terminal shows its output.
#pragma once

#include <string>

namespace zembo {

// Shows the window on $DISPLAY and waits until the user closes it. Answers
// false, showing nothing, when no display can be opened.
bool ShowMessageWindow(const std::string& title, const std::string& text);

}  // namespace zembo
