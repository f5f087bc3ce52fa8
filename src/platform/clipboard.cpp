/*
 * Keeps one clipboard for the process, reached through Clipboard(), which starts with an
 * unavailable backend until SetClipboardBackend swaps in another. TClipboard counts nested Open
 * and Close calls, so only the outermost pair reaches the backend. The first store after that
 * outermost open empties the clipboard, and later stores add to it. SetAsHandle and Assign each
 * wrap their store in their own Open and Close, and close again if the store throws. Alongside sit
 * helpers that number registered format names, read names from a dropped-file block and recognise
 * PNG, JPEG and GIF data by their first bytes.
 */
#include "platform/clipboard.h"

#include <algorithm>

#include "platform/byte_order.h"
#include "platform/exceptions.h"
#include "platform/picture.h"

namespace zembo {

namespace {

std::vector<std::string>& RegisteredFormats() {
  static std::vector<std::string> names;
  return names;
}

std::unique_ptr<TClipboard>& TheClipboard() {
  static std::unique_ptr<TClipboard> clipboard;
  return clipboard;
}

}  // namespace

// The first 32-bit field is the offset where the names start; a nonzero field at offset 16 marks
// wide-character names, which are not read, so an empty list results.
std::vector<std::string> FileNamesFromDroppedFileBlock(const HGLOBAL& block) {
  constexpr size_t kHeaderSize = 20, kWideNamesFlagOffset = 16;
  std::vector<std::string> names;
  if (!block) return names;
  const std::vector<uint8_t>& bytes = block->bytes;
  if (bytes.size() < kHeaderSize) return names;
  if (GetLE32(bytes.data() + kWideNamesFlagOffset) != 0) return names;
  size_t at = GetLE32(bytes.data());
  while (at < bytes.size()) {
    auto first = bytes.begin() + static_cast<std::ptrdiff_t>(at);
    auto terminator = std::find(first, bytes.end(), uint8_t{0});
    // An empty name ends the list; a name running off the block is not one.
    if (terminator == first || terminator == bytes.end()) break;
    names.emplace_back(first, terminator);
    // The next name starts just past the terminator: a name "a.txt" at offset 20 ends at 25, so
    // reading resumes at 26.
    at = static_cast<size_t>(terminator - bytes.begin()) + 1;
  }
  return names;
}

// Gives a MIME type for PNG, JPEG or GIF from the leading bytes, or an empty string for anything
// else, including a head shorter than the signature.
std::string OwnPictureType(std::span<const uint8_t> head) {
  static constexpr uint8_t kPng[] = {137, 'P', 'N', 'G', 13, 10, 26, 10};
  auto startsWith = [&](std::span<const uint8_t> signature) {
    return head.size() >= signature.size() && std::equal(signature.begin(), signature.end(), head.begin());
  };
  if (startsWith(kPng)) return "image/png";
  if (head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return "image/jpeg";
  static constexpr uint8_t kGif87[] = {'G', 'I', 'F', '8', '7', 'a'}, kGif89[] = {'G', 'I', 'F', '8', '9', 'a'};
  if (startsWith(kGif87) || startsWith(kGif89)) return "image/gif";
  return {};
}

uint16_t RegisterClipboardFormat(const std::string& name) {
  auto& names = RegisteredFormats();
  std::string lower = AsciiLowerCase(name);
  // Matching ignores ASCII case, so registering "myformat" after "MyFormat" returns the first
  // number and keeps the first spelling.
  for (size_t i = 0; i < names.size(); ++i)
    if (AsciiLowerCase(names[i]) == lower) return static_cast<uint16_t>(0xC000 + i);
  names.push_back(name);
  return static_cast<uint16_t>(0xC000 + names.size() - 1);
}

std::string ClipboardFormatName(uint16_t format) {
  const auto& names = RegisteredFormats();
  if (format < 0xC000 || format - 0xC000u >= names.size()) return {};
  return names[format - 0xC000u];
}

// --- RecordingClipboardBackend -----------------------------------------------

bool RecordingClipboardBackend::Open() {
  calls.push_back(openSucceeds ? "open" : "open failed");
  return openSucceeds;
}

void RecordingClipboardBackend::Empty() {
  calls.push_back("empty");
  contents.clear();
  fileBytes.reset();
}

void RecordingClipboardBackend::SetData(uint16_t format, ClipboardHandle handle) {
  calls.push_back("set " + std::to_string(format));
  // A second SetData for the same format replaces the earlier entry and moves it to the end of the
  // list.
  std::erase_if(contents, [&](const Entry& e) { return e.format == format; });
  contents.push_back({format, std::move(handle)});
}

void RecordingClipboardBackend::Close() { calls.push_back("close"); }

void RecordingClipboardBackend::SetFileBytes(std::shared_ptr<const std::vector<uint8_t>> bytes) {
  calls.push_back("file bytes");
  fileBytes = std::move(bytes);
}

const RecordingClipboardBackend::Entry* RecordingClipboardBackend::Find(uint16_t format) const {
  for (const Entry& e : contents)
    if (e.format == format) return &e;
  return nullptr;
}

// --- TClipboard --------------------------------------------------------------

TClipboard::TClipboard(std::unique_ptr<ClipboardBackend> backend) : backend_(std::move(backend)) {}

void TClipboard::SetBackend(std::unique_ptr<ClipboardBackend> backend) {
  backend_ = std::move(backend);
  // The counts are reset so the new backend gets its own Open before any store.
  openRefCount_ = 0;
  emptied_ = false;
}

void TClipboard::Open() {
  if (openRefCount_ == 0) {
    // If the backend refuses to open, the count stays at zero.
    if (!backend_->Open()) throw Exception("Cannot open clipboard");
    emptied_ = false;
  }
  ++openRefCount_;
}

void TClipboard::Close() {
  if (openRefCount_ == 0) return;
  if (--openRefCount_ == 0) backend_->Close();
}

// The first store after opening empties the clipboard; later ones add to it.
void TClipboard::Adding() {
  if (openRefCount_ > 0 && !emptied_) {
    emptied_ = true;
    backend_->Empty();
  }
}

void TClipboard::SetAsHandle(uint16_t format, ClipboardHandle handle) {
  Open();
  try {
    Adding();
    backend_->SetData(format, std::move(handle));
  } catch (...) {
    Close();
    throw;
  }
  Close();
}

void TClipboard::SetFileBytes(std::shared_ptr<const std::vector<uint8_t>> bytes) { backend_->SetFileBytes(std::move(bytes)); }

void TClipboard::Assign(const TGraphic& graphic) {
  Open();
  try {
    Adding();
    TClipboardData data;
    graphic.SaveToClipboardFormat(data);
    backend_->SetData(data.format, std::move(data.data));
    // The palette goes in during the same open, after the data, so Adding's one emptying cannot
    // remove it.
    if (data.palette) backend_->SetData(CF_PALETTE, data.palette);
  } catch (...) {
    Close();
    throw;
  }
  Close();
}

TClipboard& Clipboard() {
  auto& clipboard = TheClipboard();
  if (!clipboard) clipboard = std::make_unique<TClipboard>(std::make_unique<UnavailableClipboardBackend>());
  return *clipboard;
}

void SetClipboardBackend(std::unique_ptr<ClipboardBackend> backend) {
  Clipboard().SetBackend(std::move(backend));
}

void HandOverClipboard() { Clipboard().Backend().HandOver(); }

}  // namespace zembo
