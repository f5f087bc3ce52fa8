#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "platform/bitmap.h"
#include "platform/png_writer.h"
#include "platform/x11/x11_transfer_parts.h"

// Last: it brings in Xlib, whose macros would clash with the headers above.
#include "platform/x11/x11_selection_server.h"

#include <X11/Xatom.h>

namespace zembo::detail {

namespace {

using Clock = std::chrono::steady_clock;

// A requestor that has not deleted the INCR property for this long is gone.
constexpr auto kStaleTransfer = std::chrono::seconds(5);
constexpr int kIdlePollMilliseconds = 1000;
// Pictures up to this many pixels (a 32-megapixel photograph, 128 MB at 32
// bits) have their PNG made at takeover and kept; larger ones on each
// request, into an unnamed file that the transfer reads as it sends.
constexpr uint64_t kEverydayPixels = uint64_t{1} << 25;

struct XFreeDeleter {
  void operator()(unsigned char* data) const {
    if (data != nullptr) XFree(data);
  }
};
using XPropertyData = std::unique_ptr<unsigned char, XFreeDeleter>;

// Windows named by BadWindow errors since the last look: requestors that went
// away while we wrote to them. Each with the serial number of the request
// that failed: the server reuses window ids of clients that have gone, so an
// error only concerns transfers begun at or before that request.
struct FailedWindow {
  XID window;
  unsigned long serial;
};

std::vector<FailedWindow>& FailedWindows() {
  static std::vector<FailedWindow> windows;
  return windows;
}

// The serving loop and what it keeps between events: the offered targets'
// atoms, the encodings made so far, the running INCR transfers.
class SelectionServer {
 public:
  SelectionServer(Display* display, Window window, Time ownedSince,
                  const std::vector<StoredClipboardFormat>& stored,
                  const std::vector<std::string>& fileUris, const OwnPicture& own)
      : display_(display), window_(window), ownedSince_(ownedSince), stored_(stored), fileUris_(fileUris),
        own_(own) {
    InternProtocolAtoms();
    InternOfferedTargets();
    FindPicture();
    long units = XExtendedMaxRequestSize(display_);
    if (units == 0) units = XMaxRequestSize(display_);
    // A quarter of the largest request, in bytes: room for the request's own header.
    chunkSize_ = static_cast<size_t>(units);
  }

  void Run(bool stillOwner) {
    if (stillOwner) {
      StartEncodingPng();
      AskClipboardManagerToSave();
    }
    while (!Finished()) {
      HandlePendingEvents();
      DropEndedTransfers();
      if (Finished()) break;
      WaitForEvents();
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

  // --- Setting up --------------------------------------------------------------

  void InternProtocolAtoms() {
    const char* names[] = {"CLIPBOARD", "TARGETS", "TIMESTAMP", "MULTIPLE", "INCR", "ATOM_PAIR",
                           "CLIPBOARD_MANAGER", "SAVE_TARGETS", "ZEMBO_SAVE_TARGETS"};
    constexpr int kCount = sizeof(names) / sizeof(names[0]);
    Atom atoms[kCount] = {};
    XInternAtoms(display_, const_cast<char**>(names), kCount, False, atoms);
    clipboard_ = atoms[0], targets_ = atoms[1], timestamp_ = atoms[2], multiple_ = atoms[3];
    incr_ = atoms[4], atomPair_ = atoms[5], manager_ = atoms[6], saveTargets_ = atoms[7];
    saveProperty_ = atoms[8];
  }

  void InternOfferedTargets() {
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
  }

  // The stored picture with pixels, and whether its PNG is made on each request.
  void FindPicture() {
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
  }

  void AskClipboardManagerToSave() {
    if (XGetSelectionOwner(display_, manager_) == None) return;
    XConvertSelection(display_, manager_, saveTargets_, saveProperty_, window_, ownedSince_);
  }

  // --- The events --------------------------------------------------------------

  bool Finished() const { return (lost_ || saved_) && transfers_.empty(); }

  void HandlePendingEvents() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      Handle(event);
    }
  }

  void WaitForEvents() {
    XFlush(display_);
    pollfd input{ConnectionNumber(display_), POLLIN, 0};
    ::poll(&input, 1, kIdlePollMilliseconds);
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
        NoteManagerAnswer(event.xselection);
        break;
      default:
        break;
    }
  }

  void NoteManagerAnswer(const XSelectionEvent& answer) {
    // The manager answers with None when it could not save: then we keep serving.
    if (answer.selection == manager_ && answer.target == saveTargets_ && answer.property != None) saved_ = true;
  }

  // --- The requests ------------------------------------------------------------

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
    if (target == targets_) return SendTargets(requestor, property);
    if (target == timestamp_) return SendTimestamp(requestor, property);
    if (target == bmpTarget_) return SendBMP(requestor, target, property);
    if (target == largePngTarget_) return SendLargePNG(requestor, target, property);
    return SendData(requestor, target, property);
  }

  bool SendTargets(Window requestor, Atom property) {
    std::vector<Atom> list{targets_, timestamp_, multiple_};
    for (const auto& offered : offered_) list.push_back(offered.first);
    XChangeProperty(display_, requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
    return true;
  }

  bool SendTimestamp(Window requestor, Atom property) {
    long time = static_cast<long>(ownedSince_);
    XChangeProperty(display_, requestor, property, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&time), 1);
    return true;
  }

  // Whole when it fits in one request, through INCR otherwise.
  bool SendData(Window requestor, Atom target, Atom property) {
    std::shared_ptr<const std::vector<uint8_t>> bytes = Data(target);
    if (!bytes) return false;
    if (bytes->size() > chunkSize_) {
      StartTransfer(requestor, property, target, std::move(bytes), nullptr);
    } else {
      WriteBytes(requestor, property, target, bytes->data(), bytes->size());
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
    WriteBytes(requestor, property, target, bytes.data(), bytes.size());
    return true;
  }

  // Replaces the property with the bytes, as 8-bit data of the type.
  void WriteBytes(Window requestor, Atom property, Atom type, const uint8_t* bytes, size_t count) {
    static const unsigned char kNothing = 0;
    XChangeProperty(display_, requestor, property, type, 8, PropModeReplace, count == 0 ? &kNothing : bytes,
                    static_cast<int>(count));
  }

  // --- The encodings -----------------------------------------------------------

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

  // --- The INCR transfers ------------------------------------------------------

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
    WriteBytes(requestor, property, transfer->type, part, count);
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

}  // namespace

int RecordXError(Display*, XErrorEvent* error) {
  if (error->error_code == BadWindow) FailedWindows().push_back({error->resourceid, error->serial});
  return 0;
}

int ExitWhenConnectionLost(Display*) {
  // The server is gone, and with it every paster: nothing is left to serve.
  _exit(0);
}

void ServeSelection(Display* display, Window window, Time ownedSince,
                    const std::vector<StoredClipboardFormat>& stored, const std::vector<std::string>& fileUris,
                    const OwnPicture& own, bool stillOwner) {
  SelectionServer server(display, window, ownedSince, stored, fileUris, own);
  server.Run(stillOwner);
}

}  // namespace zembo::detail
