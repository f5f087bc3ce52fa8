#include "app/frontend.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <iostream>

#include "app/usage.h"
#include "graphic/format_registry.h"
#include "platform/bitmap.h"
#include "platform/clipboard.h"
#include "platform/command_line.h"
#include "platform/exceptions.h"
#include "platform/global_memory.h"
#include "platform/icon.h"
#include "platform/messages.h"
#include "platform/limits.h"
#include "platform/picture.h"
#include "platform/registry.h"
#include "platform/streams.h"

namespace zembo {

// ".gif" stands in it twice; ".tif", ".eps" and ".jfif" do not stand in it as
// whole entries, though a leading part of any entry passes. ".pal" is the
// palette beside a CUT picture: named on its own, it reaches the picture's
// "Unknown picture file extension" rather than the refusal.
const char* const GraphicExtensions =
    ".tiff.fax.bw.rgba.sgi.cel.pic.tga.vst.icb.vda.win.pcx.pcc.ico.scr.pcd.ppm.pgm.pbm.cut.pal.gif"
    ".bmp.rle.dib.psd.pdd.psp.png.emf.wmf.jpg.jpeg.gif.rla.rpf";

namespace {

constexpr uint32_t kDroppedFileFlags = GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_DDESHARE;
constexpr size_t kDropFilesHeaderSize = 20;

// The registry holds ".jfif" for the platform's JPEG picture, but the filter
// has always refused that name and goes on doing so.
constexpr const char* kRefusedReaderExtensions[] = {"jfif"};

bool Refused(const std::string& extension) {
  for (const char* refused : kRefusedReaderExtensions)
    if (extension == refused) return true;
  return false;
}

}  // namespace

void RegisterShellVerb() {
  TRegistry registry;
  registry.SetRootKey(HKEY_CLASSES_ROOT);
  if (registry.KeyExists(kVerbKey)) return;
  // A key that cannot be created leaves nothing open, and the write reports it.
  registry.OpenKey(kVerbKey, true);
  registry.WriteString("", kVerbLabel);
  registry.CloseKey();
  registry.OpenKey(kVerbCommandKey, true);
  registry.WriteString("", CommandLineProgram() + " \"%1\"");
  registry.CloseKey();
}

void UnregisterShellVerb() {
  TRegistry registry;
  registry.SetRootKey(HKEY_CLASSES_ROOT);
  if (registry.KeyExists(kVerbKey)) registry.DeleteKey(kVerbKey);
}

std::vector<std::string> ReaderExtensions() {
  std::vector<std::string> extensions;
  if (!FormatRegistryExists()) return extensions;
  for (const auto& entry : FormatRegistry().Extensions()) {
    std::string extension = AsciiLowerCase(entry->extension);
    if (extension.empty() || Refused(extension)) continue;
    bool seen = false;
    for (const std::string& e : extensions) seen |= e == extension;
    if (!seen) extensions.push_back(extension);
  }
  return extensions;
}

bool ExtensionAccepted(const std::string& fileName) {
  std::string ext = AsciiLowerCase(ExtractFileExt(fileName));
  if (ext.empty()) return false;
  std::string listed = GraphicExtensions;
  for (const std::string& extension : ReaderExtensions()) listed += "." + extension;
  return listed.find(ext) != std::string::npos;
}

std::shared_ptr<const std::vector<uint8_t>> LoadPicture(const std::string& fileName, TPicture& picture) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  // A file the clipboard offers as it is comes into memory whole, and is
  // decoded from there: what is pasted as the file's own bytes is then what
  // was decoded, even when the file changes meanwhile. Such files are small
  // beside their pictures; beyond the chunk limit the file is read as it is
  // decoded, like every other.
  std::vector<uint8_t> whole;
  uint8_t head[8] = {};
  const int64_t got = file.Read(head, sizeof head);
  file.SetPosition(0);
  if (!OwnPictureType(std::span(head, static_cast<size_t>(std::max<int64_t>(got, 0)))).empty() &&
      static_cast<uint64_t>(file.Size()) <= ReaderLimits().maxChunkBytes)
    whole = file.ReadToEnd();
  TMemoryStream memory(std::move(whole));
  TStream& stream = memory.Size() > 0 ? static_cast<TStream&>(memory) : file;

  const GraphicClass* readerClass = FormatRegistry().ClassFromStream(stream);
  if (readerClass != nullptr) {
    std::unique_ptr<TGraphic> reader = readerClass->create();
    reader->LoadFromFileStream(fileName, stream);
    picture.SetGraphic(reader.get());
  } else {
    picture.LoadFromFileStream(fileName, stream);
  }
  if (memory.Size() == 0) return nullptr;
  return memory.SharedBytes();
}

void WriteDroppedFileBlock(const std::string& fileName, uint8_t* block) {
  // Offset of the file list, little-endian; the drop point, the non-client
  // flag and the wide-character flag stay zero: the name is 8-bit text.
  block[0] = static_cast<uint8_t>(kDropFilesHeaderSize);
  std::memcpy(block + kDropFilesHeaderSize, fileName.data(), fileName.size());
  // The name's terminator and the list's terminator are the block's zero fill.
}

void IconToBitmap(TPicture& picture) {
  try {
    TPicture temporary;
    TBitmap& bitmap = temporary.Bitmap();
    const TGraphic& icon = *picture.Graphic();
    // The format first: the pixels are then allocated once, at 24 bits.
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    bitmap.SetSize(icon.Width(), icon.Height());
    bitmap.SetTransparent(icon.Transparent());
    bitmap.Canvas().Draw(0, 0, icon);
    picture.SetGraphic(nullptr);
    picture.SetGraphic(&bitmap);
  } catch (const std::exception&) {
    MessageBeep(0);
  }
}

void CopyToClipboard(const std::string& fileName, TPicture* picture, std::shared_ptr<const std::vector<uint8_t>> fileBytes) {
  HGLOBAL block = GlobalAlloc(kDroppedFileFlags, fileName.size() + kDropFilesHeaderSize + 2);
  if (!block) return;
  bool handedOver = false;
  try {
    try {
      WriteDroppedFileBlock(fileName, GlobalLock(block));
      Clipboard().Open();
      Clipboard().SetAsHandle(CF_HDROP, block);
      handedOver = true;
      if (fileBytes) Clipboard().SetFileBytes(std::move(fileBytes));
      if (picture != nullptr && picture->Graphic() != nullptr) {
        if (picture->Graphic()->InheritsFrom(TIcon::Class)) IconToBitmap(*picture);
        Clipboard().Assign(*picture->Graphic());
      }
    } catch (...) {
      GlobalUnlock(block);
      Clipboard().Close();
      throw;
    }
    GlobalUnlock(block);
    Clipboard().Close();
  } catch (const std::exception& error) {
    if (!handedOver) GlobalFree(block);
    throw Exception(error.what());
  }
}

int RunZembo(const std::vector<std::string>& args) {
  if (args.empty()) return kExitSuccess;
  const std::string& argument = args[0];
  // Exact words: a file of that name is reached as ./--help.
  if (argument == "--help" || argument == "-h") {
    std::cout << ZemboUsage() << std::flush;
    return kExitSuccess;
  }
  if (argument == "--version") {
    std::cout << VersionLine("zembo") << std::flush;
    return kExitSuccess;
  }
  std::string lower = AsciiLowerCase(argument);
  if (lower == "/r") {
    RegisterShellVerb();
    ShowMessage(kRegisteredMessage);
    return kExitSuccess;
  }
  if (lower == "/u") {
    UnregisterShellVerb();
    ShowMessage(kUnregisteredMessage);
    return kExitSuccess;
  }
  // A refusal: a script must tell it from a copy.
  if (!ExtensionAccepted(argument)) {
    ShowError(kNotGraphicMessage);
    return kExitFailure;
  }
  TPicture picture;
  auto fileBytes = LoadPicture(argument, picture);
  CopyToClipboard(argument, &picture, std::move(fileBytes));
  return kExitSuccess;
}

}  // namespace zembo
