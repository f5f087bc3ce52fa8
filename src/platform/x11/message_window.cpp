/*
 * Shows a fixed-size modal message window with core Xlib calls: the text is split into lines and
 * measured with the "fixed" font, or estimated without it, the window is sized and centred from
 * that, and an event loop redraws on exposure. It ends on Enter, Escape or space, a full click on
 * OK, or the window manager's close. The connection and font are held by unique_ptrs, the font
 * declared later so it is freed before the connection closes on any return.
 */
#include "platform/x11/message_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace zembo {

namespace {

constexpr int kMargin = 16;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 26;

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
struct FontFreer {
  Display* display;
  void operator()(XFontStruct* font) const { XFreeFont(display, font); }
};

// Carriage returns are dropped so CRLF text splits like LF; trailing empty lines go but one line
// stays, so "a\n\n" gives {"a"} and "" gives {""}.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines(1);
  for (char c : text) {
    if (c == '\n') {
      lines.emplace_back();
    } else if (c != '\r') {
      lines.back() += c;
    }
  }
  while (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace

bool ShowMessageWindow(const std::string& title, const std::string& text) {
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) return false;
  Display* dpy = display.get();
  const int screen = DefaultScreen(dpy);

  std::unique_ptr<XFontStruct, FontFreer> font(XLoadQueryFont(dpy, "fixed"), FontFreer{dpy});
  // Without the font, ascent 10, descent 3 and 6 pixels per character still give the layout its
  // sizes.
  const int ascent = font ? font->ascent : 10, descent = font ? font->descent : 3;
  const int lineHeight = ascent + descent + 2;
  auto textWidth = [&](const std::string& s) {
    return font ? XTextWidth(font.get(), s.data(), static_cast<int>(s.size())) : 6 * static_cast<int>(s.size());
  };

  const std::vector<std::string> lines = SplitLines(text);
  int width = kButtonWidth;
  for (const std::string& line : lines) width = std::max(width, textWidth(line));
  // Widest line or the button plus margins, capped at 40 pixels under the screen width, then
  // raised to 240: a 100-pixel line gives 132, raised to 240.
  width = std::min(width + 2 * kMargin, DisplayWidth(dpy, screen) - 40);
  width = std::max(width, 240);
  const int textHeight = static_cast<int>(lines.size()) * lineHeight;
  // Three lines at lineHeight 15 give 16 + 45 + 16 + 26 + 16 = 119.
  const int height = kMargin + textHeight + kMargin + kButtonHeight + kMargin;
  // Centred across, a third of the way down.
  const int x = (DisplayWidth(dpy, screen) - width) / 2, y = (DisplayHeight(dpy, screen) - height) / 3;

  const unsigned long white = WhitePixel(dpy, screen), black = BlackPixel(dpy, screen);
  Window window = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), x, y, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), 1, black, white);
  XStoreName(dpy, window, title.c_str());
  Atom dialogType = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  XChangeProperty(dpy, window, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&dialogType), 1);
  Atom deleteWindow = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  // The close button then arrives as a ClientMessage the loop can end on, rather than the manager
  // dropping the connection.
  XSetWMProtocols(dpy, window, &deleteWindow, 1);
  // A fixed size: the text is laid out once.
  XSizeHints hints{};
  hints.flags = PMinSize | PMaxSize | PPosition;
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  hints.x = x, hints.y = y;
  XSetWMNormalHints(dpy, window, &hints);
  XSelectInput(dpy, window, ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask);

  GC gc = XCreateGC(dpy, window, 0, nullptr);
  if (font) XSetFont(dpy, gc, font->fid);
  XSetForeground(dpy, gc, black);
  XMapRaised(dpy, window);

  const int buttonX = (width - kButtonWidth) / 2, buttonY = height - kMargin - kButtonHeight;
  auto inButton = [&](int px, int py) {
    return px >= buttonX && px < buttonX + kButtonWidth && py >= buttonY && py < buttonY + kButtonHeight;
  };
  bool pressedInButton = false;
  for (bool done = false; !done;) {
    XEvent event;
    XNextEvent(dpy, &event);
    switch (event.type) {
      case Expose:
        // Only the last of a run of Expose events redraws, and it redraws everything.
        if (event.xexpose.count != 0) break;
        for (size_t i = 0; i < lines.size(); ++i)
          XDrawString(dpy, window, gc, kMargin, kMargin + ascent + static_cast<int>(i) * lineHeight,
                      lines[i].data(), static_cast<int>(lines[i].size()));
        XDrawRectangle(dpy, window, gc, buttonX, buttonY, kButtonWidth - 1, kButtonHeight - 1);
        XDrawString(dpy, window, gc, buttonX + (kButtonWidth - textWidth("OK")) / 2,
                    buttonY + (kButtonHeight + ascent - descent) / 2, "OK", 2);
        break;
      case KeyPress: {
        KeySym key = XLookupKeysym(&event.xkey, 0);
        // Index 0 reads the unshifted keysym.
        done = key == XK_Return || key == XK_KP_Enter || key == XK_Escape || key == XK_space;
        break;
      }
      case ButtonPress:
        // A click counts only when press and release both fall inside the button, so pressing
        // there and dragging out cancels.
        pressedInButton = inButton(event.xbutton.x, event.xbutton.y);
        break;
      case ButtonRelease:
        done = pressedInButton && inButton(event.xbutton.x, event.xbutton.y);
        break;
      case ClientMessage:
        done = static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow;
        break;
      default:
        break;
    }
  }
  // Freed while the connection is still open; it closes on return.
  XFreeGC(dpy, gc);
  XDestroyWindow(dpy, window);
  return true;
}

}  // namespace zembo
