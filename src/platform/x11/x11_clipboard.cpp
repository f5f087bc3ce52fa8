#include "platform/x11/x11_clipboard.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "platform/streams.h"
#include "platform/x11/x11_detach.h"

// Last: it brings in Xlib, whose macros (None, Bool, Status, ...) would clash
// with ordinary names in the headers above.
#include "platform/x11/x11_selection_server.h"

#include <X11/Xatom.h>

namespace zembo {

// --- The connection ------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kTimestampWait = std::chrono::seconds(5);
constexpr auto kTimestampRetry = std::chrono::milliseconds(250);

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

class OwnedWindow {
 public:
  OwnedWindow() = default;
  OwnedWindow(const OwnedWindow&) = delete;
  OwnedWindow& operator=(const OwnedWindow&) = delete;
  ~OwnedWindow() {
    if (window_ != 0) XDestroyWindow(display_, window_);
  }
  void Create(Display* display) {
    display_ = display;
    window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  }
  Window Id() const { return window_; }
  // Forgets the window without destroying it.
  void Release() { window_ = 0; }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

// The connection once the serving process has it: this process exits
// without closing it (closing would end the serving process's ownership), and
// keeping the pointer here keeps it reachable for leak checkers. Volatile: a
// pointer that is never read again would otherwise be optimised away.
Display* volatile g_connectionServedElsewhere = nullptr;

// Waits until the connection has input or the deadline passes.
bool WaitForInput(Display* display, Clock::time_point deadline) {
  XFlush(display);
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  pollfd input{ConnectionNumber(display), POLLIN, 0};
  return ::poll(&input, 1, static_cast<int>(left.count())) > 0;
}

// A real server time, which ownership needs: appending nothing to a
// property of our window makes the server report one. nullopt when none has
// come in time.
std::optional<Time> ServerTime(Display* display, Window window) {
  Atom stamp = XInternAtom(display, "ZEMBO_TIMESTAMP", False);
  XSelectInput(display, window, PropertyChangeMask);
  static const unsigned char kNothing = 0;
  std::optional<Time> time;
  const auto deadline = Clock::now() + kTimestampWait;
  while (!time) {
    // Ask again now and then: under load the first notice has been seen
    // never to arrive (Xvfb, a fresh window), while a second one does.
    XChangeProperty(display, window, stamp, XA_INTEGER, 8, PropModeAppend, &kNothing, 0);
    const auto retry = std::min(deadline, Clock::now() + kTimestampRetry);
    while (!time) {
      // XPending flushes and takes in everything the connection already
      // holds; only then does an empty socket mean nothing has come yet.
      while (!time && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == PropertyNotify && event.xproperty.window == window && event.xproperty.atom == stamp)
          time = event.xproperty.time;
      }
      if (!time && !WaitForInput(display, retry)) break;
    }
    if (!time && Clock::now() >= deadline) return std::nullopt;
  }
  return time;
}

}  // namespace

struct X11ClipboardBackend::Connection {
  DisplayPtr display;
  OwnedWindow window;  // declared after display: destroyed before it closes
  Atom clipboard = 0;
  Time ownedSince = 0;

  bool OwnsClipboard() const { return XGetSelectionOwner(display.get(), clipboard) == window.Id(); }

  void Abandon() {
    window.Release();
    g_connectionServedElsewhere = display.release();
  }
};

// --- The backend ------------------------------------------------------------

X11ClipboardBackend::X11ClipboardBackend() = default;
X11ClipboardBackend::~X11ClipboardBackend() = default;

bool X11ClipboardBackend::Open() {
  if (connection_ && connection_->OwnsClipboard()) return true;
  connection_.reset();

  auto connection = std::make_unique<Connection>();
  connection->display.reset(XOpenDisplay(nullptr));
  Display* display = connection->display.get();
  if (display == nullptr) return false;
  XSetErrorHandler(detail::RecordXError);

  connection->window.Create(display);
  Window window = connection->window.Id();
  connection->clipboard = XInternAtom(display, "CLIPBOARD", False);
  const std::optional<Time> time = ServerTime(display, window);
  if (!time) return false;

  XSetSelectionOwner(display, connection->clipboard, window, *time);
  if (!connection->OwnsClipboard()) return false;
  connection->ownedSince = *time;
  connection_ = std::move(connection);
  return true;
}

void X11ClipboardBackend::Empty() {
  stored_.clear();
  fileUris_.clear();
  fileNames_.clear();
  fileBytes_.reset();
}

void X11ClipboardBackend::SetFileBytes(std::shared_ptr<const std::vector<uint8_t>> bytes) {
  fileBytes_ = std::move(bytes);
}

void X11ClipboardBackend::SetData(uint16_t format, ClipboardHandle handle) {
  std::erase_if(stored_, [&](const StoredClipboardFormat& s) { return s.format == format; });
  stored_.push_back({format, std::move(handle)});
  if (format == CF_HDROP) fileBytes_.reset();
  if (const HGLOBAL* block = detail::StoredDroppedFiles(stored_.back())) {
    // Absolute now, against the working directory the names were given in.
    fileUris_.clear();
    fileNames_.clear();
    for (const std::string& name : FileNamesFromDroppedFileBlock(*block)) {
      fileUris_.push_back(FileUri(name));
      fileNames_.push_back(ExpandFileName(name));
    }
  } else if (format == CF_HDROP) {
    fileUris_.clear();
    fileNames_.clear();
  }
}

void X11ClipboardBackend::Close() {}

void X11ClipboardBackend::HandOver() {
  if (!connection_ || stored_.empty()) return;
  Display* display = connection_->display.get();
  // Served also when another program has taken the clipboard meanwhile:
  // pastes asked before that wait for their answers.
  XSync(display, False);

  detail::ReadyPipe ready;
  ready.Open();
  if (detail::ForkServingProcess(ready) > 0) {
    connection_->Abandon();
    // Return only once the serving process is out of this session and holds
    // the clipboard: ending earlier, the end of a terminal session could take
    // it along, and the clipboard would be empty though we reported success.
    bool served = ready.WaitForWord();
    ready.Close();
    if (!served) detail::CannotKeepClipboard("the serving process ended before it took over");
    return;
  }

  // Before the caller returns: the bytes are those of the file it copied.
  const OwnPicture own = detail::ReadOwnPicture(stored_, fileNames_, fileBytes_);
  detail::DetachFromCaller({ConnectionNumber(display), ready.write});
  XSetIOErrorHandler(detail::ExitWhenConnectionLost);
  // Lost meanwhile means another program copied after us: nothing went
  // wrong, and only the pastes asked before that are left to answer.
  bool owner = connection_->OwnsClipboard();
  ready.SendWord();
  ready.Close();
  try {
    detail::ServeSelection(display, connection_->window.Id(), connection_->ownedSince, stored_, fileUris_, own,
                           owner);
  } catch (...) {
    // Nobody is left to tell; the selection simply stops being served.
  }
  // No destructors, no exit handlers: they belong to the program this process was forked from.
  _exit(0);
}

}  // namespace zembo
