#include "platform/x11/x11_targets.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <span>
#include <system_error>
#include <variant>

#include "platform/bitmap.h"
#include "platform/picture.h"
#include "platform/png_writer.h"
#include "platform/streams.h"

namespace zembo {

namespace {

bool IsGifFormat(uint16_t format) {
  return AsciiLowerCase(ClipboardFormatName(format)) == "gif image";
}

const TMetafileData* StoredMetafile(const StoredClipboardFormat& stored) {
  if (stored.format != CF_ENHMETAFILE) return nullptr;
  const auto* metafile = std::get_if<std::shared_ptr<const TMetafileData>>(&stored.handle);
  return metafile != nullptr ? metafile->get() : nullptr;
}

constexpr const char* kUriListTarget = "text/uri-list";
constexpr const char* kGnomeFilesTarget = "x-special/gnome-copied-files";
constexpr const char* kKdeCutTarget = "application/x-kde-cutselection";

}  // namespace

namespace detail {

const TBitmap* StoredBitmap(const StoredClipboardFormat& stored) {
  if (stored.format != CF_BITMAP) return nullptr;
  const auto* bitmap = std::get_if<std::shared_ptr<const TBitmap>>(&stored.handle);
  return bitmap != nullptr ? bitmap->get() : nullptr;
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

}  // namespace detail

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
    if (const TBitmap* bitmap = detail::StoredBitmap(s)) {
      // A picture of no pixels has no PNG or BMP file; its file list is still offered.
      if (!bitmap->Empty()) pictures.insert(pictures.end(), {"image/png", "image/bmp"});
    } else if (const TMetafileData* metafile = StoredMetafile(s)) {
      // A Windows metafile stays one: there is no conversion to an enhanced one.
      pictures.push_back(metafile->enhanced ? "image/x-emf" : "image/x-wmf");
    } else if (detail::StoredGif(s) != nullptr) {
      pictures.push_back("image/gif");
    } else if (const HGLOBAL* block = detail::StoredDroppedFiles(s)) {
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

namespace detail {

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

}  // namespace detail
}  // namespace zembo
