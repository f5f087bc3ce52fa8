// The system clipboard of an X11 desktop. X11 keeps no clipboard data of its
// own: the owner of the CLIPBOARD selection answers every paste. So the
// backend takes the selection, and HandOver leaves a background process
// behind that serves the stored formats until another program takes the
// selection over or a clipboard manager has saved the data. What is offered
// and its bytes are in x11_targets.h, the serving in x11_selection_server.h,
// the serving process's leaving of its caller in x11_detach.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "platform/x11/x11_targets.h"

namespace zembo {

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
