// The clipboard object: counted open and close, the adding rule, handles and
// graphics. The system clipboard itself sits behind ClipboardBackend.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/graphic.h"

namespace zembo {

constexpr uint16_t CF_BITMAP = 2;
constexpr uint16_t CF_PALETTE = 9;
constexpr uint16_t CF_ENHMETAFILE = 14;
constexpr uint16_t CF_HDROP = 15;

// The file names of a dropped-file block (a 20-byte header whose first
// little-endian word is the offset of the list, then zero-terminated names
// ending with an empty one). A block that is too short, points outside
// itself, or holds wide-character names yields no names: this program writes
// 8-bit names only.
std::vector<std::string> FileNamesFromDroppedFileBlock(const HGLOBAL& block);

// The type under which a picture file's own bytes are offered, from its
// first bytes: "image/png", "image/jpeg" or "image/gif"; empty for others.
std::string OwnPictureType(std::span<const uint8_t> head);

// Registered formats get numbers from 0xC000 up; the same name gets the same number.
uint16_t RegisterClipboardFormat(const std::string& name);
// The name of a registered format, or empty for a standard or unknown one.
std::string ClipboardFormatName(uint16_t format);

class ClipboardBackend {
 public:
  virtual ~ClipboardBackend() = default;
  virtual bool Open() = 0;
  virtual void Empty() = 0;
  virtual void SetData(uint16_t format, ClipboardHandle handle) = 0;
  virtual void Close() = 0;
  // The copied file's bytes as the program read them for its picture. A
  // backend that offers a picture file's own bytes serves these instead of
  // reading the file again: by then it may have been rewritten. Cleared with
  // the clipboard's contents.
  virtual void SetFileBytes(std::shared_ptr<const std::vector<uint8_t>> bytes) { (void)bytes; }
  // Called once after a successful transfer, before the program ends: a
  // system whose clipboard dies with its owner keeps the data alive here.
  virtual void HandOver() {}
};

// The backend of a machine without a clipboard: nothing can be opened.
class UnavailableClipboardBackend : public ClipboardBackend {
 public:
  bool Open() override { return false; }
  void Empty() override {}
  void SetData(uint16_t, ClipboardHandle) override {}
  void Close() override {}
};

// Remembers every call and the data stored; tests read it back.
class RecordingClipboardBackend : public ClipboardBackend {
 public:
  struct Entry {
    uint16_t format;
    ClipboardHandle handle;
  };
  bool openSucceeds = true;
  std::vector<std::string> calls;  // "open", "empty", "set 15", "close"
  std::vector<Entry> contents;     // what the clipboard holds now
  std::shared_ptr<const std::vector<uint8_t>> fileBytes;  // as given with SetFileBytes

  bool Open() override;
  void Empty() override;
  void SetData(uint16_t format, ClipboardHandle handle) override;
  void Close() override;
  void SetFileBytes(std::shared_ptr<const std::vector<uint8_t>> bytes) override;
  const Entry* Find(uint16_t format) const;
};

class TClipboard {
 public:
  explicit TClipboard(std::unique_ptr<ClipboardBackend> backend);

  void Open();   // "Cannot open clipboard" when the system clipboard cannot be opened
  void Close();
  void SetAsHandle(uint16_t format, ClipboardHandle handle);
  void Assign(const TGraphic& graphic);
  // Hands the backend the bytes of the file whose name the clipboard holds
  // (see ClipboardBackend::SetFileBytes); call it after storing the name.
  void SetFileBytes(std::shared_ptr<const std::vector<uint8_t>> bytes);

  ClipboardBackend& Backend() { return *backend_; }
  void SetBackend(std::unique_ptr<ClipboardBackend> backend);

 private:
  void Adding();

  std::unique_ptr<ClipboardBackend> backend_;
  int openRefCount_ = 0;
  bool emptied_ = false;
};

// The one clipboard object of the process, created on first use with the
// platform's backend.
TClipboard& Clipboard();
// Installs the backend of the process's clipboard (the program, or a test).
void SetClipboardBackend(std::unique_ptr<ClipboardBackend> backend);
// Lets the process clipboard's backend keep what was stored once this program ends.
void HandOverClipboard();

}  // namespace zembo
