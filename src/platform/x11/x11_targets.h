// The data targets the X11 clipboard offers for the stored formats, and the
// bytes of each: the file lists (text/uri-list and the file managers' own),
// the picture encodings, and a copied picture file's own bytes. No X calls:
// what is offered is decided here, how it is sent is the selection server's.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clipboard.h"
#include "platform/global_memory.h"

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

// Shared by the backend and its selection server; not for other callers.
namespace detail {

// The stored picture, or nullptr when the stored format is another or holds none.
const TBitmap* StoredBitmap(const StoredClipboardFormat& stored);
// The stored GIF file's block, or nullptr when the stored format is another or holds none.
const TGlobalBlock* StoredGif(const StoredClipboardFormat& stored);
// The stored dropped-file block, or nullptr when the stored format is another or holds none.
const HGLOBAL* StoredDroppedFiles(const StoredClipboardFormat& stored);

// The bytes of an offered data target, made from the stored formats; nullopt
// when nothing stored gives that target.
std::optional<std::vector<uint8_t>> EncodeTarget(const std::string& target,
                                                 const std::vector<StoredClipboardFormat>& stored,
                                                 const std::vector<std::string>& fileUris,
                                                 const OwnPicture& own);

// The copied file's own bytes, when a picture of one file is stored and the
// file is a PNG, JPEG or GIF file; nothing otherwise, or when it cannot be
// read. The bytes the program decoded, when it handed them over; the file
// is read only when it did not.
OwnPicture ReadOwnPicture(const std::vector<StoredClipboardFormat>& stored,
                          const std::vector<std::string>& fileNames,
                          const std::shared_ptr<const std::vector<uint8_t>>& fileBytes);

}  // namespace detail
}  // namespace zembo
