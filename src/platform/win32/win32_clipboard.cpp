#ifdef _WIN32

#include "platform/win32/win32_clipboard.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <span>
#include <thread>
#include <utility>

#include "platform/bitmap.h"
#include "platform/bmp_codec.h"
#include "platform/exceptions.h"
#include "platform/limits.h"
#include "platform/picture.h"
#include "platform/png_writer.h"
#include "platform/streams.h"
#include "platform/win32/gdi_metafile.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win32_files.h"
#include "platform/win32/windows_api.h"

namespace zembo {

namespace {

constexpr size_t kDropFilesHeaderSize = 20;
constexpr size_t kFileHeaderSize = 14;   // the BMP file header, which a DIB goes without
constexpr size_t kInfoHeaderSize = 40;
constexpr size_t kV5HeaderSize = 124;

// Another program (a clipboard manager, a remote-desktop client) may hold the
// clipboard for a moment while it reads it.
constexpr auto kOpenPatience = std::chrono::milliseconds(1000);
constexpr auto kOpenRetry = std::chrono::milliseconds(20);

void PutLittleEndian32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// A movable global block of the system's, freed unless the clipboard took it.
class SystemBlock {
 public:
  explicit SystemBlock(size_t size) : handle_(::GlobalAlloc(GMEM_MOVEABLE, std::max<size_t>(size, 1))) {
    if (handle_ == nullptr)
      throw EOutOfResources(FormatText("Not enough memory for %s bytes", {std::to_string(size)}));
  }
  ~SystemBlock() {
    if (handle_ != nullptr) ::GlobalFree(handle_);
  }
  SystemBlock(SystemBlock&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  SystemBlock(const SystemBlock&) = delete;
  SystemBlock& operator=(const SystemBlock&) = delete;

  ::HGLOBAL Handle() const { return handle_; }
  ::HGLOBAL Release() { return std::exchange(handle_, nullptr); }

 private:
  ::HGLOBAL handle_;
};

// Locked for its lifetime.
class LockedBlock {
 public:
  explicit LockedBlock(const SystemBlock& block) : handle_(block.Handle()) {
    bytes_ = static_cast<uint8_t*>(::GlobalLock(handle_));
    if (bytes_ == nullptr) throw EOutOfResources(SystemErrorMessage(::GetLastError()));
  }
  ~LockedBlock() { ::GlobalUnlock(handle_); }
  LockedBlock(const LockedBlock&) = delete;
  LockedBlock& operator=(const LockedBlock&) = delete;
  uint8_t* Bytes() { return bytes_; }

 private:
  ::HGLOBAL handle_;
  uint8_t* bytes_ = nullptr;
};

SystemBlock BlockOf(std::span<const uint8_t> bytes) {
  SystemBlock block(bytes.size());
  LockedBlock locked(block);
  if (!bytes.empty()) std::memcpy(locked.Bytes(), bytes.data(), bytes.size());
  return block;
}

// Stores a handle; from here on it is the clipboard's.
void Put(UINT format, HANDLE handle) {
  if (::SetClipboardData(format, handle) == nullptr) throw Exception(SystemErrorMessage(::GetLastError()));
}

void PutBlock(UINT format, SystemBlock block) {
  Put(format, block.Handle());
  block.Release();
}

// The DIB of a bitmap: its BMP file without the file header. With
// plainHeader, a picture with alpha (whose file has the version 5 header) is
// given the small header instead, its pixels unchanged: the CF_DIB that
// readers of the older format take, beside the CF_DIBV5.
SystemBlock DibOf(const TBitmap& bitmap, bool plainHeader) {
  TBMPFileBytes file(bitmap);
  uint8_t skipped[kFileHeaderSize + kV5HeaderSize];
  const uint64_t dibSize = file.Size() - kFileHeaderSize;
  if (file.Read(skipped, kFileHeaderSize) != kFileHeaderSize) throw EInvalidGraphic("Cannot write the image");
  const uint32_t headerSize = [&] {
    uint8_t first[4];
    file.Read(first, 4);
    std::memcpy(skipped + kFileHeaderSize, first, 4);
    return static_cast<uint32_t>(first[0] | (first[1] << 8) | (first[2] << 16) | (first[3] << 24));
  }();
  const bool shrink = plainHeader && headerSize == kV5HeaderSize;
  const uint64_t size = shrink ? dibSize - kV5HeaderSize + kInfoHeaderSize : dibSize;
  if (size > SIZE_MAX) throw EOutOfResources("The picture is too large for the clipboard");
  SystemBlock block(static_cast<size_t>(size));
  LockedBlock locked(block);
  uint8_t* out = locked.Bytes();
  if (shrink) {
    // The rest of the version 5 header, then its first 40 bytes as the small one.
    file.Read(skipped + kFileHeaderSize + 4, kV5HeaderSize - 4);
    std::memcpy(out, skipped + kFileHeaderSize, kInfoHeaderSize);
    PutLittleEndian32(out, kInfoHeaderSize);
    PutLittleEndian32(out + 16, BI_RGB);
    out += kInfoHeaderSize;
  } else {
    std::memcpy(out, skipped + kFileHeaderSize, 4);
    out += 4;
  }
  const size_t rest = static_cast<size_t>(size) - static_cast<size_t>(out - locked.Bytes());
  if (file.Read(out, rest) != rest) throw EInvalidGraphic("Cannot write the image");
  return block;
}

// The copied file's own bytes when it is a PNG file of reasonable size;
// nothing otherwise or when it cannot be read again. The bytes the program
// decoded, when it handed them over.
std::vector<uint8_t> OwnPNG(const std::vector<std::string>& fileNames,
                            const std::shared_ptr<const std::vector<uint8_t>>& fileBytes) {
  if (fileNames.size() != 1) return {};
  const uint64_t largest = ReaderLimits().maxChunkBytes;
  if (fileBytes) {
    if (fileBytes->size() > largest || OwnPictureType(*fileBytes) != "image/png") return {};
    return *fileBytes;
  }
  try {
    TFileStream file(fileNames[0], fmOpenRead | fmShareDenyWrite);
    if (static_cast<uint64_t>(file.Size()) > largest) return {};
    uint8_t head[8] = {};
    const int64_t got = file.Read(head, sizeof head);
    if (OwnPictureType(std::span(head, static_cast<size_t>(std::max<int64_t>(got, 0)))) != "image/png") return {};
    file.SetPosition(0);
    return file.ReadToEnd();
  } catch (const std::exception&) {
    return {};
  }
}

void PutBitmap(const TBitmap& bitmap, const std::vector<std::string>& fileNames,
               const std::shared_ptr<const std::vector<uint8_t>>& fileBytes) {
  // A picture of no pixels has no DIB or PNG; its file list is still stored.
  if (bitmap.Empty()) return;
  std::vector<uint8_t> png = OwnPNG(fileNames, fileBytes);
  if (png.empty()) png = EncodePNG(bitmap, TPNGEffort::quick);
  PutBlock(::RegisterClipboardFormatW(L"PNG"), BlockOf(png));
  png = {};
  const bool alpha = bitmap.HasAlpha() && bitmap.BitsPerPixel() == 32;
  if (alpha) PutBlock(CF_DIBV5, DibOf(bitmap, false));
  PutBlock(CF_DIB, DibOf(bitmap, true));
}

void PutPalette(const TPaletteEntries& entries) {
  if (entries.empty()) return;
  const size_t count = std::min<size_t>(entries.size(), 256);
  std::vector<uint8_t> storage(sizeof(LOGPALETTE) + count * sizeof(PALETTEENTRY));
  auto* palette = reinterpret_cast<LOGPALETTE*>(storage.data());
  palette->palVersion = 0x300;
  palette->palNumEntries = static_cast<WORD>(count);
  for (size_t i = 0; i < count; ++i) {
    palette->palPalEntry[i] = PALETTEENTRY{entries[i].peRed, entries[i].peGreen, entries[i].peBlue, 0};
  }
  HPALETTE handle = ::CreatePalette(palette);
  if (handle == nullptr) throw EOutOfResources(SystemErrorMessage(::GetLastError()));
  if (::SetClipboardData(CF_PALETTE, handle) == nullptr) {
    const DWORD error = ::GetLastError();
    ::DeleteObject(handle);
    throw Exception(SystemErrorMessage(error));
  }
}

// The metafile as the three formats programs paste: the enhanced metafile,
// the Windows metafile picture, and a bitmap drawn from it on white.
void PutMetafile(const TMetafileData& data) {
  HENHMETAFILE enhanced = CreateEnhancedMetafile(data);
  if (enhanced == nullptr) throw EInvalidGraphic("Metafile is not valid");
  const SIZE size = MetafilePixelSize(data, enhanced);

  // The Windows metafile: the file's own, or converted from the enhanced one.
  std::vector<uint8_t> wmf;
  if (!data.enhanced) {
    wmf = data.bytes;
  } else {
    HDC screen = ::GetDC(nullptr);
    const UINT length = ::GetWinMetaFileBits(enhanced, 0, nullptr, MM_ANISOTROPIC, screen);
    if (length > 0) {
      wmf.resize(length);
      if (::GetWinMetaFileBits(enhanced, length, wmf.data(), MM_ANISOTROPIC, screen) != length) wmf.clear();
    }
    ::ReleaseDC(nullptr, screen);
  }

  if (::SetClipboardData(CF_ENHMETAFILE, enhanced) == nullptr) {
    const DWORD error = ::GetLastError();
    ::DeleteEnhMetaFile(enhanced);
    throw Exception(SystemErrorMessage(error));
  }

  if (!wmf.empty() && wmf.size() <= UINT_MAX) {
    HMETAFILE windows = ::SetMetaFileBitsEx(static_cast<UINT>(wmf.size()), wmf.data());
    if (windows != nullptr) {
      SystemBlock block(sizeof(METAFILEPICT));
      {
        LockedBlock locked(block);
        METAFILEPICT picture{};
        picture.mm = MM_ANISOTROPIC;
        picture.xExt = static_cast<LONG>((int64_t{size.cx} * 2540 + 48) / 96);
        picture.yExt = static_cast<LONG>((int64_t{size.cy} * 2540 + 48) / 96);
        picture.hMF = windows;
        std::memcpy(locked.Bytes(), &picture, sizeof picture);
      }
      if (::SetClipboardData(CF_METAFILEPICT, block.Handle()) == nullptr) {
        const DWORD error = ::GetLastError();
        ::DeleteMetaFile(windows);
        throw Exception(SystemErrorMessage(error));
      }
      block.Release();
    }
  }

  // A metafile too large to draw within the limits goes without its bitmap.
  if (size.cx <= 0 || size.cy <= 0 ||
      uint64_t(size.cx) * uint64_t(size.cy) > ReaderLimits().maxPixels)
    return;
  TBitmap drawn;
  drawn.SetPixelFormat(TPixelFormat::pf24bit);
  drawn.SetSize(size.cx, size.cy);
  drawn.Canvas().FillRect({0, 0, size.cx, size.cy}, clWhite);
  if (DrawMetafile(data, drawn, {0, 0, size.cx, size.cy})) PutBlock(CF_DIB, DibOf(drawn, true));
}

// What a stored format is called in a message.
std::string Describe(uint16_t format) {
  switch (format) {
    case CF_HDROP: return "the file list";
    case CF_BITMAP: return "the picture";
    case CF_PALETTE: return "the palette";
    case CF_ENHMETAFILE: return "the metafile";
    default: break;
  }
  const std::string name = ClipboardFormatName(format);
  return name.empty() ? "format " + std::to_string(format) : "the \"" + name + "\" data";
}

}  // namespace

std::vector<uint8_t> WideDroppedFileBlock(const std::vector<std::wstring>& names) {
  std::vector<uint8_t> block(kDropFilesHeaderSize, 0);
  PutLittleEndian32(block.data(), kDropFilesHeaderSize);
  PutLittleEndian32(block.data() + 16, 1);  // the names are wide characters
  auto putWide = [&](wchar_t c) {
    block.push_back(static_cast<uint8_t>(c & 0xFF));
    block.push_back(static_cast<uint8_t>((c >> 8) & 0xFF));
  };
  for (const std::wstring& name : names) {
    for (wchar_t c : name) putWide(c);
    putWide(L'\0');
  }
  putWide(L'\0');
  return block;
}

Win32ClipboardBackend::Win32ClipboardBackend() = default;

Win32ClipboardBackend::~Win32ClipboardBackend() {
  if (open_) ::CloseClipboard();
  if (window_ != nullptr) ::DestroyWindow(static_cast<HWND>(window_));
}

bool Win32ClipboardBackend::Open() {
  if (open_) return true;
  // Emptying the clipboard makes the opening window its owner, and the
  // system stores data only for an owner: a hidden message-only window.
  if (window_ == nullptr)
    window_ = ::CreateWindowExW(0, L"STATIC", L"zembo", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                ::GetModuleHandleW(nullptr), nullptr);
  if (window_ == nullptr) return false;
  const auto deadline = std::chrono::steady_clock::now() + kOpenPatience;
  while (!::OpenClipboard(static_cast<HWND>(window_))) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kOpenRetry);
  }
  open_ = true;
  fileNames_.clear();
  fileBytes_.reset();
  return true;
}

void Win32ClipboardBackend::Empty() {
  if (open_) ::EmptyClipboard();
  fileNames_.clear();
  fileBytes_.reset();
}

void Win32ClipboardBackend::SetFileBytes(std::shared_ptr<const std::vector<uint8_t>> bytes) {
  fileBytes_ = std::move(bytes);
}

void Win32ClipboardBackend::SetData(uint16_t format, ClipboardHandle handle) {
  if (!open_) throw Exception("Cannot open clipboard");
  try {
    if (const auto* block = std::get_if<HGLOBAL>(&handle)) {
      if (!*block) return;
      if (format == CF_HDROP) {
        fileNames_ = FileNamesFromDroppedFileBlock(*block);
        fileBytes_.reset();
        // Absolute: the program that pastes has a working directory of its own.
        std::vector<std::wstring> names;
        for (const std::string& name : fileNames_) names.push_back(FullPathNameWide(WideFromUtf8(name)));
        PutBlock(CF_HDROP, BlockOf(WideDroppedFileBlock(names)));
      } else {
        const std::string name = ClipboardFormatName(format);
        const UINT system = name.empty() ? format : ::RegisterClipboardFormatW(WideFromUtf8(name).c_str());
        if (system == 0) throw Exception(SystemErrorMessage(::GetLastError()));
        PutBlock(system, BlockOf((*block)->bytes));
      }
    } else if (const auto* bitmap = std::get_if<std::shared_ptr<const TBitmap>>(&handle)) {
      if (*bitmap) PutBitmap(**bitmap, fileNames_, fileBytes_);
    } else if (const auto* palette = std::get_if<std::shared_ptr<const TPaletteEntries>>(&handle)) {
      if (*palette) PutPalette(**palette);
    } else if (const auto* metafile = std::get_if<std::shared_ptr<const TMetafileData>>(&handle)) {
      if (*metafile) PutMetafile(**metafile);
    }
  } catch (const std::exception& error) {
    // Half a transfer would paste as something else than the user copied:
    // what is already stored goes too.
    ::EmptyClipboard();
    fileNames_.clear();
    fileBytes_.reset();
    throw Exception(FormatText("Cannot put %s on the clipboard. %s", {Describe(format), error.what()}));
  }
}

void Win32ClipboardBackend::Close() {
  if (!open_) return;
  ::CloseClipboard();
  open_ = false;
}

}  // namespace zembo

#endif  // _WIN32
