// Messages in a window when no terminal shows the output, as when a file
// manager starts the program; the user closes the window to go on.
#if ZEMBO_HAVE_X11

#include <gtest/gtest.h>
#include <unistd.h>
// After gtest: Xlib defines None and other short macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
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

void PressKey(Display* display, Window window, KeySym key) {
  XEvent event{};
  event.xkey.type = KeyPress;
  event.xkey.display = display;
  event.xkey.window = window;
  event.xkey.root = DefaultRootWindow(display);
  event.xkey.keycode = XKeysymToKeycode(display, key);
  event.xkey.same_screen = True;
  XSendEvent(display, window, True, KeyPressMask, &event);
  XFlush(display);
}

// Whether the window shows the text of its OK button, the last thing the
// program draws when it paints the window: so everything else is drawn by
// then. The button is 80 x 26 pixels, centred, 16 pixels above the bottom;
// its text is the only black inside its frame.
bool ShowsOk(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return false;
  const int left = (attributes.width - 80) / 2 + 1, top = attributes.height - 16 - 26 + 1;
  XImage* image = XGetImage(display, window, left, top, 78, 24, AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  bool found = false;
  const unsigned long black = BlackPixel(display, DefaultScreen(display));
  for (int y = 0; y < image->height && !found; ++y)
    for (int x = 0; x < image->width && !found; ++x) found = XGetPixel(image, x, y) == black;
  XDestroyImage(image);
  return found;
}

// The window may go while we look at it: that is an answer, not a reason to end the tests.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

class MessageWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    previousHandler_ = XSetErrorHandler(IgnoreXError);
    std::string why;
    if (!server_.Start(&why)) GTEST_SKIP() << why;
    display_.reset(XOpenDisplay(server_.DisplayName().c_str()));
    ASSERT_TRUE(display_);
    home_ = std::filesystem::temp_directory_path() / ("zembo-window-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home_);
  }
  void TearDown() override {
    std::filesystem::remove_all(home_);
    display_.reset();
    XSetErrorHandler(previousHandler_);
  }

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
      Display* display = display_.get();
      EXPECT_TRUE(testing::WaitUntil([&] { return ShowsOk(display, window); }, std::chrono::seconds(10)))
          << "the window was not painted";
      // Still waiting after a key that does not close the window: it paints
      // the window again when asked, and it takes its events in order.
      PressKey(display, window, XK_a);
      XClearArea(display, window, 0, 0, 0, 0, True);
      XSync(display, False);
      EXPECT_TRUE(testing::WaitUntil([&] { return ShowsOk(display, window); }, std::chrono::seconds(10)))
          << "the program did not wait for the user";
      PressKey(display, window, XK_Return);
    }
    return zembo.Finish(std::chrono::seconds(10));
  }

  int (*previousHandler_)(Display*, XErrorEvent*) = nullptr;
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
