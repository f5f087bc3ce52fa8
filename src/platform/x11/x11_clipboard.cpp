#include "platform/x11/x11_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <utility>
#include <variant>

#include "platform/bitmap.h"
#include "platform/bmp_codec.h"
#include "platform/exceptions.h"
#include "platform/picture.h"
#include "platform/png_writer.h"
#include "platform/streams.h"

// Xlib last: it defines macros (None, Bool, Status, ...) that would clash with
// ordinary names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xatom.h>

namespace zembo {

// --- The bytes of the targets ------------------------------------------------

namespace {

bool IsGifFormat(uint16_t format) {
  return AsciiLowerCase(ClipboardFormatName(format)) == "gif image";
}

const TBitmap* StoredBitmap(const StoredClipboardFormat& stored) {
  if (stored.format != CF_BITMAP) return nullptr;
  const auto* bitmap = std::get_if<std::shared_ptr<const TBitmap>>(&stored.handle);
  return bitmap != nullptr ? bitmap->get() : nullptr;
}

const TMetafileData* StoredMetafile(const StoredClipboardFormat& stored) {
  if (stored.format != CF_ENHMETAFILE) return nullptr;
  const auto* metafile = std::get_if<std::shared_ptr<const TMetafileData>>(&stored.handle);
  return metafile != nullptr ? metafile->get() : nullptr;
}

const TGlobalBlock* StoredGif(const StoredClipboardFormat& stored) {
  if (!IsGifFormat(stored.format)) return nullptr;
  const auto* block = std::get_if<HGLOBAL>(&stored.handle);
  return block != nullptr ? block->get() : nullptr;
}

const HGLOBAL* StoredDroppedFiles(const StoredClipboardFormat& stored) {
  if (stored.format != CF_HDROP) return nullptr;
  const auto* block = std::get_if<HGLOBAL>(&stored.handle);
  return block != nullptr && *block ? block : nullptr;
}

constexpr const char* kUriListTarget = "text/uri-list";
constexpr const char* kGnomeFilesTarget = "x-special/gnome-copied-files";
constexpr const char* kKdeCutTarget = "application/x-kde-cutselection";

// The bytes of an offered data target, made from the stored formats; nullopt
// when nothing stored gives that target.
std::optional<std::vector<uint8_t>> EncodeTarget(const std::string& target,
                                                 const std::vector<StoredClipboardFormat>& stored,
                                                 const std::vector<std::string>& fileUris,
                                                 const OwnPicture& own) {
  auto asBytes = [](const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); };
  if (!own.type.empty() && target == own.type) return *own.bytes;
  if (!fileUris.empty()) {
    if (target == kUriListTarget) return asBytes(UriList(fileUris));
    if (target == kGnomeFilesTarget) return asBytes(GnomeCopiedFiles(fileUris));
    if (target == kKdeCutTarget) return asBytes("0");
  }
  for (const StoredClipboardFormat& s : stored) {
    if (const TBitmap* bitmap = StoredBitmap(s)) {
      // A paste is waited for: the quick PNG, about a third of the thorough one's time.
      // The BMP is not made here: it is sent as it is made (SendBMP).
      if (target == "image/png") return EncodePNG(*bitmap, TPNGEffort::quick);
    } else if (const TMetafileData* metafile = StoredMetafile(s)) {
      if (target == (metafile->enhanced ? "image/x-emf" : "image/x-wmf")) return metafile->bytes;
    } else if (const TGlobalBlock* gif = StoredGif(s)) {
      if (target == "image/gif") return gif->bytes;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string PercentEncodePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(path.size());
  for (char c : path) {
    auto byte = static_cast<unsigned char>(c);
    bool keep = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                byte == '~' || byte == '/';
    if (keep) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

namespace {

// The absolute path of the file the name opens. The kernel takes ".." from
// the directory a name has reached, so "s2/../x.bmp" with s2 a link to a
// directory elsewhere names x.bmp in that directory's parent, not the x.bmp
// beside s2. Everything up to the last ".." is therefore resolved on disk;
// what follows it, and names without "..", are only cleaned of "." and
// doubled slashes, which leaves the links the user named in place. When the
// leading part cannot be resolved (the file is gone), the text is cleaned as
// it stands.
std::string PathOfOpenedFile(const std::string& fileName) {
  const std::filesystem::path path(fileName);
  std::error_code error;
  std::filesystem::path absolute = path.is_absolute() ? path : std::filesystem::current_path(error) / path;
  if (error) return ExpandFileName(fileName);
  std::filesystem::path head, tail;
  bool parentSeen = false;
  for (const std::filesystem::path& part : absolute) {
    if (part == "..") {
      head /= tail;
      head /= part;
      tail.clear();
      parentSeen = true;
    } else if (!parentSeen) {
      head /= part;
    } else {
      tail /= part;
    }
  }
  if (!parentSeen) return ExpandFileName(fileName);
  std::filesystem::path resolved = std::filesystem::canonical(head, error);
  if (error) return ExpandFileName(fileName);
  return (resolved / tail).lexically_normal().string();
}

}  // namespace

std::string FileUri(const std::string& fileName) {
  return "file://" + PercentEncodePath(PathOfOpenedFile(fileName));
}

std::string UriList(const std::vector<std::string>& uris) {
  std::string list;
  for (const std::string& uri : uris) list += uri + "\r\n";
  return list;
}

std::string GnomeCopiedFiles(const std::vector<std::string>& uris) {
  // No newline after the last URI: file managers have failed on one.
  std::string text = "copy";
  for (const std::string& uri : uris) text += "\n" + uri;
  return text;
}

std::vector<std::string> OfferedTargets(const std::vector<StoredClipboardFormat>& stored,
                                        const std::string& ownPictureType) {
  std::vector<std::string> pictures;
  if (!ownPictureType.empty()) pictures.push_back(ownPictureType);
  std::vector<std::string> files;
  for (const StoredClipboardFormat& s : stored) {
    if (const TBitmap* bitmap = StoredBitmap(s)) {
      // A picture of no pixels has no PNG or BMP file; its file list is still offered.
      if (!bitmap->Empty()) pictures.insert(pictures.end(), {"image/png", "image/bmp"});
    } else if (const TMetafileData* metafile = StoredMetafile(s)) {
      // A Windows metafile stays one: there is no conversion to an enhanced one.
      pictures.push_back(metafile->enhanced ? "image/x-emf" : "image/x-wmf");
    } else if (StoredGif(s) != nullptr) {
      pictures.push_back("image/gif");
    } else if (const HGLOBAL* block = StoredDroppedFiles(s)) {
      if (!FileNamesFromDroppedFileBlock(*block).empty())
        files.insert(files.end(), {kUriListTarget, kGnomeFilesTarget, kKdeCutTarget});
    }
  }
  pictures.insert(pictures.end(), files.begin(), files.end());
  // Each target once: the first source of it is the one served.
  std::vector<std::string> offered;
  for (const std::string& target : pictures)
    if (std::find(offered.begin(), offered.end(), target) == offered.end()) offered.push_back(target);
  return offered;
}

// --- The connection ------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kTimestampWait = std::chrono::seconds(5);
constexpr auto kTimestampRetry = std::chrono::milliseconds(250);
// A requestor that has not deleted the INCR property for this long is gone.
constexpr auto kStaleTransfer = std::chrono::seconds(5);
constexpr int kIdlePollMilliseconds = 1000;
// Pictures up to this many pixels (a 32-megapixel photograph, 128 MB at 32
// bits) have their PNG made at takeover and kept; larger ones on each
// request, into an unnamed file that the transfer reads as it sends.
constexpr uint64_t kEverydayPixels = uint64_t{1} << 25;

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct XFreeDeleter {
  void operator()(unsigned char* data) const {
    if (data != nullptr) XFree(data);
  }
};
using XPropertyData = std::unique_ptr<unsigned char, XFreeDeleter>;

// What a transfer sends in parts when it is not held whole.
class TPartSource {
 public:
  virtual ~TPartSource() = default;
  virtual uint64_t Size() const = 0;
  // The next bytes, up to count: fewer only at the end.
  virtual size_t Read(uint8_t* out, size_t count) = 0;
};

// The picture's BMP file, made from its rows as it is sent.
class TBMPParts final : public TPartSource {
 public:
  explicit TBMPParts(const TBitmap& bitmap) : file_(bitmap) {}
  uint64_t Size() const override { return file_.Size(); }
  size_t Read(uint8_t* out, size_t count) override { return file_.Read(out, count); }

 private:
  TBMPFileBytes file_;
};

// A file in the temporary directory that no name leads to: the system
// removes it when its descriptor closes, however the process ends.
class TUnnamedFile final : public TStream {
 public:
  TUnnamedFile() {
    const char* tmpdir = std::getenv("TMPDIR");
    for (const char* dir : {tmpdir, "/var/tmp", "/tmp"}) {
      if (dir == nullptr || *dir == '\0') continue;
      fd_ = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
      if (fd_ >= 0) return;
    }
    throw EFCreateError("Cannot create a temporary file. " + std::string(std::strerror(errno)));
  }
  ~TUnnamedFile() override { ::close(fd_); }

  int64_t Read(void* buffer, int64_t count) override {
    int64_t done = 0;
    while (done < count) {
      const ssize_t n = ::read(fd_, static_cast<uint8_t*>(buffer) + done, static_cast<size_t>(count - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += n;
    }
    return done;
  }
  int64_t Write(const void* buffer, int64_t count) override {
    int64_t done = 0;
    while (done < count) {
      const ssize_t n = ::write(fd_, static_cast<const uint8_t*>(buffer) + done, static_cast<size_t>(count - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += n;
    }
    return done;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                       : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                          : SEEK_END;
    return ::lseek(fd_, offset, whence);
  }

 private:
  int fd_ = -1;
};

// An encoding too large to hold beside its picture: written to an unnamed
// file once, then sent from there.
class TFileParts final : public TPartSource {
 public:
  explicit TFileParts(std::unique_ptr<TUnnamedFile> file) : file_(std::move(file)) {
    size_ = static_cast<uint64_t>(file_->Size());
    file_->SetPosition(0);
  }
  uint64_t Size() const override { return size_; }
  size_t Read(uint8_t* out, size_t count) override { return static_cast<size_t>(file_->Read(out, count)); }

 private:
  std::unique_ptr<TUnnamedFile> file_;
  uint64_t size_ = 0;
};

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

// Windows named by BadWindow errors since the last look: requestors that went
// away while we wrote to them. Xlib's default handler would end the process.
// Each with the serial number of the request that failed: the server reuses
// window ids of clients that have gone, so an error only concerns transfers
// begun at or before that request.
struct FailedWindow {
  XID window;
  unsigned long serial;
};

std::vector<FailedWindow>& FailedWindows() {
  static std::vector<FailedWindow> windows;
  return windows;
}

int RecordXError(Display*, XErrorEvent* error) {
  if (error->error_code == BadWindow) FailedWindows().push_back({error->resourceid, error->serial});
  return 0;
}

int ExitWhenConnectionLost(Display*) {
  // The server is gone, and with it every paster: nothing is left to serve.
  _exit(0);
}

// Waits until the connection has input or the deadline passes.
bool WaitForInput(Display* display, Clock::time_point deadline) {
  XFlush(display);
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  pollfd input{ConnectionNumber(display), POLLIN, 0};
  return ::poll(&input, 1, static_cast<int>(left.count())) > 0;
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

namespace {

// Answers pastes until the selection is lost (or a clipboard manager has
// saved it) and every running INCR transfer has ended.
class SelectionServer {
 public:
  SelectionServer(Display* display, Window window, Time ownedSince,
                  const std::vector<StoredClipboardFormat>& stored,
                  const std::vector<std::string>& fileUris, const OwnPicture& own)
      : display_(display), window_(window), ownedSince_(ownedSince), stored_(stored), fileUris_(fileUris),
        own_(own) {
    const char* names[] = {"CLIPBOARD", "TARGETS", "TIMESTAMP", "MULTIPLE", "INCR", "ATOM_PAIR",
                           "CLIPBOARD_MANAGER", "SAVE_TARGETS", "ZEMBO_SAVE_TARGETS"};
    constexpr int kCount = sizeof(names) / sizeof(names[0]);
    Atom atoms[kCount] = {};
    XInternAtoms(display_, const_cast<char**>(names), kCount, False, atoms);
    clipboard_ = atoms[0], targets_ = atoms[1], timestamp_ = atoms[2], multiple_ = atoms[3];
    incr_ = atoms[4], atomPair_ = atoms[5], manager_ = atoms[6], saveTargets_ = atoms[7];
    saveProperty_ = atoms[8];

    std::vector<std::string> offered = OfferedTargets(stored_, own_.type);
    std::vector<char*> targetNames;
    for (std::string& name : offered) targetNames.push_back(name.data());
    std::vector<Atom> targetAtoms(offered.size());
    if (!offered.empty())
      XInternAtoms(display_, targetNames.data(), static_cast<int>(targetNames.size()), False,
                   targetAtoms.data());
    for (size_t i = 0; i < offered.size(); ++i) {
      offered_.push_back({targetAtoms[i], offered[i]});
      if (offered[i] == "image/bmp") bmpTarget_ = targetAtoms[i];
    }

    for (const StoredClipboardFormat& s : stored_) {
      const TBitmap* bitmap = StoredBitmap(s);
      if (bitmap != nullptr && !bitmap->Empty()) {
        bitmap_ = bitmap;
        break;
      }
    }
    largePicture_ = bitmap_ != nullptr && static_cast<uint64_t>(bitmap_->Width()) *
                                                 static_cast<uint64_t>(bitmap_->Height()) > kEverydayPixels;
    if (largePicture_ && own_.type != "image/png") {
      for (const auto& [atom, name] : offered_)
        if (name == "image/png") largePngTarget_ = atom;
    }

    long units = XExtendedMaxRequestSize(display_);
    if (units == 0) units = XMaxRequestSize(display_);
    // A quarter of the largest request, in bytes: room for the request's own header.
    chunkSize_ = static_cast<size_t>(units);
  }

  // stillOwner false: another program took the selection while this one
  // was starting. The requests that came before that are still answered
  // (their programs wait for an answer), up to the SelectionClear.
  void Run(bool stillOwner) {
    if (stillOwner) {
      StartEncodingPng();
      AskClipboardManagerToSave();
    }
    while (!(lost_ || saved_) || !transfers_.empty()) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        Handle(event);
      }
      DropEndedTransfers();
      if ((lost_ || saved_) && transfers_.empty()) break;
      XFlush(display_);
      pollfd input{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&input, 1, kIdlePollMilliseconds);
    }
    // The answers given just before the selection went (in the same batch
    // of events as its SelectionClear) may still be in Xlib's buffer, and the
    // server drops what a client sent just before it vanished: the process
    // ends without closing the display, so it waits here until the server
    // has dealt with every one.
    XSync(display_, False);
  }

 private:
  struct Transfer {
    Window requestor;
    Atom property;
    Atom type;
    std::shared_ptr<const std::vector<uint8_t>> data;
    std::unique_ptr<TPartSource> parts;  // instead of data: made or read as it is sent
    size_t sent = 0;
    bool finished = false;  // the closing zero-length property is written
    Clock::time_point lastProgress;
    unsigned long firstSerial = 0;  // our first request for this transfer
  };

  void AskClipboardManagerToSave() {
    if (XGetSelectionOwner(display_, manager_) == None) return;
    XConvertSelection(display_, manager_, saveTargets_, saveProperty_, window_, ownedSince_);
  }

  void Handle(const XEvent& event) {
    switch (event.type) {
      case SelectionRequest:
        Answer(event.xselectionrequest);
        break;
      case SelectionClear:
        if (event.xselectionclear.selection == clipboard_) lost_ = true;
        break;
      case PropertyNotify:
        if (event.xproperty.state == PropertyDelete)
          ContinueTransfer(event.xproperty.window, event.xproperty.atom);
        break;
      case SelectionNotify:
        // The manager answers with None when it could not save: then we keep serving.
        if (event.xselection.selection == manager_ && event.xselection.target == saveTargets_ &&
            event.xselection.property != None)
          saved_ = true;
        break;
      default:
        break;
    }
  }

  // Server times are 32-bit and wrap around.
  bool NotOlderThanOwnership(Time time) const {
    if (time == CurrentTime) return true;
    return static_cast<int32_t>(static_cast<uint32_t>(time) - static_cast<uint32_t>(ownedSince_)) >= 0;
  }

  void Answer(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = request.display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    // Clients that predate the property field leave it None: the target names the property.
    Atom property = request.property != None ? request.property : request.target;
    if (request.selection == clipboard_ && !lost_ && NotOlderThanOwnership(request.time)) {
      if (request.target == multiple_) {
        if (request.property != None && ConvertMultiple(request.requestor, request.property))
          reply.xselection.property = request.property;
      } else if (Convert(request.requestor, request.target, property)) {
        reply.xselection.property = property;
      }
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
  }

  bool ConvertMultiple(Window requestor, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    if (XGetWindowProperty(display_, requestor, property, 0, 1 << 16, False, AnyPropertyType, &type,
                           &format, &count, &after, &raw) != Success)
      return false;
    XPropertyData data(raw);
    if (data == nullptr || format != 32 || count % 2 != 0) return false;
    // Format 32 data arrives as longs, whatever their size.
    const auto* values = reinterpret_cast<const unsigned long*>(data.get());
    std::vector<Atom> pairs(values, values + count);
    for (size_t i = 0; i < pairs.size(); i += 2) {
      if (pairs[i] == multiple_ || !Convert(requestor, pairs[i], pairs[i + 1])) pairs[i + 1] = None;
    }
    XChangeProperty(display_, requestor, property, type == None ? atomPair_ : type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
    return true;
  }

  bool Convert(Window requestor, Atom target, Atom property) {
    if (property == None) return false;
    if (target == targets_) {
      std::vector<Atom> list{targets_, timestamp_, multiple_};
      for (const auto& offered : offered_) list.push_back(offered.first);
      XChangeProperty(display_, requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
      return true;
    }
    if (target == timestamp_) {
      long time = static_cast<long>(ownedSince_);
      XChangeProperty(display_, requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&time), 1);
      return true;
    }
    if (target == bmpTarget_) return SendBMP(requestor, target, property);
    if (target == largePngTarget_) return SendLargePNG(requestor, target, property);
    std::shared_ptr<const std::vector<uint8_t>> bytes = Data(target);
    if (!bytes) return false;
    if (bytes->size() > chunkSize_) {
      StartTransfer(requestor, property, target, std::move(bytes), nullptr);
    } else {
      static const unsigned char kNothing = 0;
      XChangeProperty(display_, requestor, property, target, 8, PropModeReplace,
                      bytes->empty() ? &kNothing : bytes->data(), static_cast<int>(bytes->size()));
    }
    return true;
  }

  // The picture's BMP file is never held whole: it is a plain copy of the
  // picture, made from its rows as the transfer sends it.
  bool SendBMP(Window requestor, Atom target, Atom property) {
    if (bitmap_ == nullptr) return false;
    try {
      return SendParts(requestor, target, property, std::make_unique<TBMPParts>(*bitmap_));
    } catch (const std::exception&) {
      return false;
    }
  }

  // The PNG of a picture larger than everyday is not held either: made on
  // each request into an unnamed file, and sent from there.
  bool SendLargePNG(Window requestor, Atom target, Atom property) {
    try {
      auto file = std::make_unique<TUnnamedFile>();
      WritePNG(*bitmap_, *file, TPNGEffort::quick);
      return SendParts(requestor, target, property, std::make_unique<TFileParts>(std::move(file)));
    } catch (const std::exception&) {
      return false;  // refused; a later request tries again
    }
  }

  bool SendParts(Window requestor, Atom target, Atom property, std::unique_ptr<TPartSource> parts) {
    if (parts->Size() > chunkSize_) {
      StartTransfer(requestor, property, target, nullptr, std::move(parts));
      return true;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(parts->Size()));
    parts->Read(bytes.data(), bytes.size());
    static const unsigned char kNothing = 0;
    XChangeProperty(display_, requestor, property, target, 8, PropModeReplace,
                    bytes.empty() ? &kNothing : bytes.data(), static_cast<int>(bytes.size()));
    return true;
  }

  // A paste is the common case, and someone waits for it: the PNG of a
  // picture of everyday size is made as soon as the selection is ours, in a
  // thread of its own while this one answers requests. Without a thread it
  // is made on its first request, as it is for a larger picture: the
  // serving process then holds no encoding nobody asked for.
  void StartEncodingPng() {
    auto png = std::find_if(offered_.begin(), offered_.end(),
                            [](const auto& entry) { return entry.second == "image/png"; });
    // The file's own PNG needs no making.
    if (png == offered_.end() || own_.type == "image/png" || largePicture_) return;
    try {
      pngTarget_ = png->first;
      pngEncoding_ = std::async(std::launch::async, [this] {
        return EncodeTarget("image/png", stored_, fileUris_, own_);
      });
    } catch (const std::exception&) {
      pngTarget_ = None;
    }
  }

  // The bytes of a data target other than the BMP and a large picture's
  // PNG. The file's own bytes are served as they are held. The PNG made at
  // takeover is waited for (a request during its making gets the same bytes
  // as one after it); the others are made on their first request and kept
  // for later ones.
  std::shared_ptr<const std::vector<uint8_t>> Data(Atom target) {
    auto cached = cache_.find(target);
    if (cached != cache_.end()) return cached->second;
    auto offered = std::find_if(offered_.begin(), offered_.end(),
                                [&](const auto& entry) { return entry.first == target; });
    if (offered == offered_.end()) return nullptr;
    // Not owned here: the bytes outlive every transfer.
    if (offered->second == own_.type)
      return own_.bytes;
    try {
      std::optional<std::vector<uint8_t>> bytes;
      if (target == pngTarget_ && pngEncoding_.valid()) {
        try {
          bytes = pngEncoding_.get();
        } catch (const std::exception&) {
          // Made again below, as on any request.
        }
      }
      if (!bytes) bytes = EncodeTarget(offered->second, stored_, fileUris_, own_);
      if (!bytes) return nullptr;
      auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(*bytes));
      cache_[target] = shared;
      return shared;
    } catch (const std::exception&) {
      return nullptr;  // refused; a later request tries again
    }
  }

  // Sends the bytes, or what the part source makes or reads as it goes, in parts.
  void StartTransfer(Window requestor, Atom property, Atom type,
                     std::shared_ptr<const std::vector<uint8_t>> bytes, std::unique_ptr<TPartSource> parts) {
    std::erase_if(transfers_, [&](const Transfer& t) {
      return t.requestor == requestor && t.property == property;
    });
    const unsigned long firstSerial = NextRequest(display_);
    // Deletions of the property by the requestor drive the transfer.
    XSelectInput(display_, requestor, PropertyChangeMask);
    // The announced size may be a lower bound.
    const uint64_t size = bytes ? bytes->size() : parts->Size();
    long total = static_cast<long>(std::min<uint64_t>(size, INT32_MAX));
    XChangeProperty(display_, requestor, property, incr_, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&total), 1);
    transfers_.push_back(
        {requestor, property, type, std::move(bytes), std::move(parts), 0, false, Clock::now(), firstSerial});
  }

  void ContinueTransfer(Window requestor, Atom property) {
    auto transfer = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
      return t.requestor == requestor && t.property == property;
    });
    if (transfer == transfers_.end()) return;
    if (transfer->finished) {
      transfers_.erase(transfer);
      StopWatching(requestor);
      return;
    }
    const unsigned char* part;
    size_t count;
    if (transfer->parts) {
      // One part's buffer, whatever the number of transfers: each writes its part before the next is made.
      part_.resize(chunkSize_);
      count = transfer->parts->Read(part_.data(), chunkSize_);
      part = part_.data();
    } else {
      count = std::min(chunkSize_, transfer->data->size() - transfer->sent);
      part = transfer->data->data() + transfer->sent;
    }
    static const unsigned char kNothing = 0;
    XChangeProperty(display_, requestor, property, transfer->type, 8, PropModeReplace, count == 0 ? &kNothing : part,
                    static_cast<int>(count));
    transfer->sent += count;
    transfer->finished = count == 0;
    transfer->lastProgress = Clock::now();
  }

  void StopWatching(Window requestor) {
    bool stillUsed = std::any_of(transfers_.begin(), transfers_.end(),
                                 [&](const Transfer& t) { return t.requestor == requestor; });
    if (!stillUsed) XSelectInput(display_, requestor, NoEventMask);
  }

  // Whether a request of this transfer failed because its requestor is gone
  // (and not an older window that had the same id).
  static bool RequestorVanished(const Transfer& transfer) {
    const auto& failed = FailedWindows();
    return std::any_of(failed.begin(), failed.end(), [&](const FailedWindow& f) {
      return f.window == transfer.requestor && f.serial >= transfer.firstSerial;
    });
  }

  // Transfers whose requestor vanished or stopped reading.
  void DropEndedTransfers() {
    auto now = Clock::now();
    std::vector<Window> dropped;
    std::erase_if(transfers_, [&](const Transfer& t) {
      bool ended = RequestorVanished(t) || now - t.lastProgress > kStaleTransfer;
      if (ended) dropped.push_back(t.requestor);
      return ended;
    });
    for (Window requestor : dropped) StopWatching(requestor);
    FailedWindows().clear();
  }

  Display* display_;
  Window window_;
  Time ownedSince_;
  const std::vector<StoredClipboardFormat>& stored_;
  const std::vector<std::string>& fileUris_;
  const OwnPicture& own_;
  Atom clipboard_, targets_, timestamp_, multiple_, incr_, atomPair_, manager_, saveTargets_, saveProperty_;
  std::vector<std::pair<Atom, std::string>> offered_;
  std::map<Atom, std::shared_ptr<const std::vector<uint8_t>>> cache_;
  Atom pngTarget_ = None;
  Atom bmpTarget_ = None;
  Atom largePngTarget_ = None;  // image/png of a picture larger than everyday
  const TBitmap* bitmap_ = nullptr;  // the stored picture, when it has pixels
  bool largePicture_ = false;        // larger than everyday
  std::vector<uint8_t> part_;
  std::future<std::optional<std::vector<uint8_t>>> pngEncoding_;
  std::vector<Transfer> transfers_;
  size_t chunkSize_ = 0;
  bool lost_ = false;
  bool saved_ = false;
};

// Closes the descriptors from first to last that are open.
void CloseDescriptors(unsigned int first, unsigned int last) {
  if (first > last || ::close_range(first, last, 0) == 0) return;
  // A kernel without close_range: the open ones, as the process lists them.
  std::vector<unsigned int> open;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::string name = entry.path().filename().string();
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
      open.push_back(static_cast<unsigned int>(std::stoul(name)));
  }
  for (unsigned int fd : open)
    if (fd >= first && fd <= last) ::close(static_cast<int>(fd));
}

// Every descriptor above the standard streams except the kept ones.
void CloseInheritedDescriptors(std::vector<int> kept) {
  std::sort(kept.begin(), kept.end());
  unsigned int from = STDERR_FILENO + 1;
  for (int fd : kept) {
    if (fd < static_cast<int>(from)) continue;
    CloseDescriptors(from, static_cast<unsigned int>(fd) - 1);
    from = static_cast<unsigned int>(fd) + 1;
  }
  CloseDescriptors(from, UINT_MAX);
}

// kept: the descriptors serving needs (the X connection, the ready pipe).
void DetachFromCaller(const std::vector<int>& kept) {
  // Out of the caller's session: a terminal that closes once the caller has
  // ended (xterm -e, ssh -t) hangs up its whole session.
  ::setsid();
  // A caller reading our output, as in $(zembo FILE), waits until every copy
  // of its pipe is closed; the serving process must not hold one.
  int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    if (null > STDERR_FILENO) ::close(null);
  }
  // Nor one of any other descriptor it handed down ($(zembo FILE 3>&1), a
  // build tool's pipes), nor the terminal a caller left open: the serving
  // process outlives the caller by hours.
  CloseInheritedDescriptors(kept);
  // Keep no directory busy (an unmounted stick's, say): file names are absolute by now.
  if (::chdir("/") != 0) {
    // The old directory stays current; serving does not depend on it.
  }
}

[[noreturn]] void CannotKeepClipboard(const std::string& why) {
  throw Exception(FormatText("Cannot keep the clipboard: %s", {why}));
}

// The pipe on which the serving process tells the caller that it has taken
// over. Both ends above the standard streams, which the serving process
// points elsewhere.
struct ReadyPipe {
  int read = -1;
  int write = -1;

  void Open() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) CannotKeepClipboard(std::strerror(errno));
    read = AboveStandardStreams(ends[0]);
    write = AboveStandardStreams(ends[1]);
    if (read < 0 || write < 0) {
      int error = errno;
      Close();
      CannotKeepClipboard(std::strerror(error));
    }
  }
  void Close() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
    read = write = -1;
  }
  // Waits for the word of the serving process: false when it ended without one.
  bool WaitForWord() {
    char word = 0;
    ssize_t n;
    do {
      n = ::read(read, &word, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1;
  }
  void SendWord() {
    const char word = 1;
    ssize_t n;
    do {
      n = ::write(write, &word, 1);
    } while (n < 0 && errno == EINTR);
  }

 private:
  static int AboveStandardStreams(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
  }
};

// The copied file's own bytes, when a picture of one file is stored and the
// file is a PNG, JPEG or GIF file; nothing otherwise, or when it cannot be
// read. The bytes the program decoded, when it handed them over; the file
// is read only when it did not.
OwnPicture ReadOwnPicture(const std::vector<StoredClipboardFormat>& stored,
                          const std::vector<std::string>& fileNames,
                          const std::shared_ptr<const std::vector<uint8_t>>& fileBytes) {
  const bool picture = std::any_of(stored.begin(), stored.end(), [](const StoredClipboardFormat& s) {
    return StoredBitmap(s) != nullptr || StoredGif(s) != nullptr;
  });
  if (!picture || fileNames.size() != 1) return {};
  OwnPicture own;
  if (fileBytes) {
    own.type = OwnPictureType(*fileBytes);
    if (!own.type.empty()) own.bytes = fileBytes;
    return own;
  }
  try {
    TFileStream file(fileNames[0], fmOpenRead | fmShareDenyWrite);
    uint8_t head[8] = {};
    const int64_t got = file.Read(head, sizeof head);
    own.type = OwnPictureType(std::span(head, static_cast<size_t>(std::max<int64_t>(got, 0))));
    if (own.type.empty()) return {};
    file.SetPosition(0);
    own.bytes = std::make_shared<const std::vector<uint8_t>>(file.ReadToEnd());
    return own;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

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
  XSetErrorHandler(RecordXError);

  connection->window.Create(display);
  Window window = connection->window.Id();
  connection->clipboard = XInternAtom(display, "CLIPBOARD", False);
  Atom stamp = XInternAtom(display, "ZEMBO_TIMESTAMP", False);

  // Ownership needs a real server time: appending nothing to a property of
  // our window makes the server report one.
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
    if (!time && Clock::now() >= deadline) return false;
  }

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
  if (const HGLOBAL* block = StoredDroppedFiles(stored_.back())) {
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

  ReadyPipe ready;
  ready.Open();
  // A hang-up that comes before the serving process ignores it must not end
  // that process: it is held back from before the fork until then.
  sigset_t hangUp, previousMask;
  sigemptyset(&hangUp);
  sigaddset(&hangUp, SIGHUP);
  ::sigprocmask(SIG_BLOCK, &hangUp, &previousMask);
  const pid_t child = ::fork();
  const int forkError = errno;
  if (child != 0) ::sigprocmask(SIG_SETMASK, &previousMask, nullptr);
  if (child < 0) {
    ready.Close();
    CannotKeepClipboard(std::strerror(forkError));
  }
  if (child > 0) {
    connection_->Abandon();
    ::close(ready.write);
    ready.write = -1;
    // Return only once the serving process is out of this session and holds
    // the clipboard: ending earlier, the end of a terminal session could take
    // it along, and the clipboard would be empty though we reported success.
    bool served = ready.WaitForWord();
    ready.Close();
    if (!served) CannotKeepClipboard("the serving process ended before it took over");
    return;
  }

  ::close(ready.read);
  ready.read = -1;
  ::signal(SIGHUP, SIG_IGN);
  // Our caller may be gone by the time we tell it we are ready.
  ::signal(SIGPIPE, SIG_IGN);
  ::sigprocmask(SIG_SETMASK, &previousMask, nullptr);
  // Before the caller returns: the bytes are those of the file it copied.
  const OwnPicture own = ReadOwnPicture(stored_, fileNames_, fileBytes_);
  DetachFromCaller({ConnectionNumber(display), ready.write});
  XSetIOErrorHandler(ExitWhenConnectionLost);
  // Lost meanwhile means another program copied after us: nothing went
  // wrong, and only the pastes asked before that are left to answer.
  bool owner = connection_->OwnsClipboard();
  ready.SendWord();
  ready.Close();
  try {
    SelectionServer server(display, connection_->window.Id(), connection_->ownedSince, stored_, fileUris_, own);
    server.Run(owner);
  } catch (...) {
    // Nobody is left to tell; the selection simply stops being served.
  }
  // No destructors, no exit handlers: they belong to the program this process was forked from.
  _exit(0);
}

}  // namespace zembo
