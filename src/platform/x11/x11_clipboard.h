// The system clipboard of an X11 desktop. X11 keeps no clipboard data of its
// own: the owner of the CLIPBOARD selection answers every paste. So the
// backend takes the selection, and HandOver leaves a background process
// behind that serves the stored formats until another program takes the
// selection over or a clipboard manager has saved the data.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clipboard.h"

namespace zembo {

// Every byte outside the unreserved characters of a URI and "/" as %XX.
std::string PercentEncodePath(std::string_view path);

// "file://" and the percent-encoded absolute path; a relative name is made
// absolute against the working directory.
std::string FileUri(const std::string& fileName);

// The bytes pasting programs receive for the dropped files: text/uri-list
// (one URI per line, each ended by CRLF) and x-special/gnome-copied-files
// ("copy", then one URI per line, no newline after the last).
std::string UriList(const std::vector<std::string>& uris);
std::string GnomeCopiedFiles(const std::vector<std::string>& uris);

struct StoredClipboardFormat {
  uint16_t format = 0;
  ClipboardHandle handle;
};

// A copied picture file's own bytes, offered as they are when pasting
// programs ask for its type: nothing re-encoded, nothing lost.
struct OwnPicture {
  std::string type;  // as OwnPictureType; empty: nothing offered
  std::shared_ptr<const std::vector<uint8_t>> bytes;
};

// The data targets offered for the stored formats, pictures first (pasting
// programs that take several kinds of data pick the first they know), and
// the picture file's own type before them all.
std::vector<std::string> OfferedTargets(const std::vector<StoredClipboardFormat>& stored,
                                        const std::string& ownPictureType = "");

class X11ClipboardBackend : public ClipboardBackend {
 public:
  X11ClipboardBackend();
  ~X11ClipboardBackend() override;
  X11ClipboardBackend(const X11ClipboardBackend&) = delete;
  X11ClipboardBackend& operator=(const X11ClipboardBackend&) = delete;

  // Connects to $DISPLAY and takes CLIPBOARD with a server timestamp.
  bool Open() override;
  void Empty() override;
  void SetData(uint16_t format, ClipboardHandle handle) override;
  void Close() override;
  void SetFileBytes(std::shared_ptr<const std::vector<uint8_t>> bytes) override;
  // Forks a background process that serves the stored formats. This process
  // returns as soon as that one has left the caller's session (a terminal
  // that closes with the caller no longer reaches it) and holds the
  // clipboard, and must not use the connection again. Raises Exception
  // "Cannot keep the clipboard: ..." when the process cannot be made or ends
  // before it has taken over.
  void HandOver() override;

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
  std::vector<StoredClipboardFormat> stored_;
  std::vector<std::string> fileUris_;  // of the stored dropped-file list
  std::vector<std::string> fileNames_;  // the same files' absolute names
  std::shared_ptr<const std::vector<uint8_t>> fileBytes_;  // of the one file, as the program read it
};

}  // namespace zembo
