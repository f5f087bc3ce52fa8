// The Windows clipboard. Windows keeps what is stored after the program
// ends, so nothing is left running: the handles simply belong to the
// clipboard. Each stored format becomes the system's formats that pasting
// programs read:
//
//   dropped-file list  CF_HDROP with wide, absolute names
//   bitmap             "PNG" (the copied file's own bytes when it is a PNG),
//                      CF_DIBV5 with alpha when the picture has real alpha,
//                      CF_DIB; the system makes CF_BITMAP from them
//   palette            CF_PALETTE
//   metafile           CF_ENHMETAFILE, CF_METAFILEPICT and, drawn, CF_DIB
//   registered names   the same name registered with the system ("GIF Image")
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.h"

namespace zembo {

// A DROPFILES block with wide names: the 20-byte header with the wide flag
// set, each name and its terminator, and the terminating empty name.
std::vector<uint8_t> WideDroppedFileBlock(const std::vector<std::wstring>& names);

class Win32ClipboardBackend : public ClipboardBackend {
 public:
  Win32ClipboardBackend();
  ~Win32ClipboardBackend() override;
  Win32ClipboardBackend(const Win32ClipboardBackend&) = delete;
  Win32ClipboardBackend& operator=(const Win32ClipboardBackend&) = delete;

  // Another program may hold the clipboard for a moment: tried again for
  // about a second before giving up.
  bool Open() override;
  void Empty() override;
  // A format that cannot be stored in full empties the clipboard, so that no
  // half transfer stays, and raises Exception naming what failed.
  void SetData(uint16_t format, ClipboardHandle handle) override;
  void Close() override;
  void SetFileBytes(std::shared_ptr<const std::vector<uint8_t>> bytes) override;

 private:
  void* window_ = nullptr;  // the clipboard's owner: a message-only window
  bool open_ = false;
  std::vector<std::string> fileNames_;  // of the stored dropped-file list, as given
  std::shared_ptr<const std::vector<uint8_t>> fileBytes_;  // of the one file, as the program read it
};

}  // namespace zembo
