// Messages in a window when no terminal shows the output, as when a file
// manager starts the program; the user closes the window to go on.
#if ZEMBO_HAVE_X11

#include <gtest/gtest.h>
#include <unistd.h>
// After gtest: Xlib defines None and other short macros.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/run_program.h"
#include "support/xvfb.h"

namespace zembo {
namespace {

using testing::PrivateXServer;
using testing::RunningTool;

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

// A top-level window with that title, or 0.
Window FindWindow(Display* display, const std::string& title) {
  Window root = DefaultRootWindow(display), parent, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name != nullptr) {
      if (title == name) found = children[i];
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

void PressReturn(Display* display, Window window) {
  XEvent event{};
  event.xkey.type = KeyPress;
  event.xkey.display = display;
  event.xkey.window = window;
  event.xkey.root = DefaultRootWindow(display);
  event.xkey.keycode = XKeysymToKeycode(display, XK_Return);
  event.xkey.same_screen = True;
  XSendEvent(display, window, True, KeyPressMask, &event);
  XFlush(display);
}

class MessageWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!server_.Start(&why)) GTEST_SKIP() << why;
    display_.reset(XOpenDisplay(server_.DisplayName().c_str()));
    ASSERT_TRUE(display_);
    home_ = std::filesystem::temp_directory_path() / ("zembo-window-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home_);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  // Runs zembo without a terminal, waits for its window, checks that the
  // program waits for the user, then closes the window with Return.
  testing::ToolResult RunAndClose(const std::string& argument, const std::string& title) {
    RunningTool zembo({testing::ProgramPath("zembo"), argument},
                      {server_.DisplayVariable(), "XDG_DATA_HOME=" + (home_ / "data").string()});
    Window window = 0;
    bool shown = testing::WaitUntil([&] { return (window = FindWindow(display_.get(), title)) != 0; },
                                    std::chrono::seconds(10));
    EXPECT_TRUE(shown) << "no window titled " << title;
    if (shown) {
      usleep(200'000);
      EXPECT_EQ(::kill(zembo.Pid(), 0), 0) << "the program did not wait for the user";
      PressReturn(display_.get(), window);
    }
    return zembo.Finish(std::chrono::seconds(10));
  }

  PrivateXServer server_;
  std::unique_ptr<Display, DisplayCloser> display_;
  std::filesystem::path home_;
};

TEST_F(MessageWindow, PlainMessageWaitsForOk) {
  auto r = RunAndClose("/u", "zembo");
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Zembo unregistered\n");  // printed as well
}

TEST_F(MessageWindow, ErrorBoxWaitsForOkThenEndsWithCodeOne) {
  auto r = RunAndClose((home_ / "missing.bmp").string(), "Application Error");
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
}

}  // namespace
}  // namespace zembo

#endif  // ZEMBO_HAVE_X11
