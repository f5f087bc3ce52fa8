#include "platform/metafile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <utility>

#include "platform/bitmap.h"
#include "platform/clipboard.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#ifdef _WIN32
#include "platform/win32/gdi_metafile.h"
#endif

namespace zembo {

namespace {

// Sizes are given in screen pixels, and a screen pixel is 1/96 inch.
constexpr int64_t kScreenPixelsPerInch = 96;
// EMF frames are measured in hundredths of a millimetre.
constexpr int64_t kHundredthsOfMmPerInch = 2540;

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr size_t kPlaceableHeaderSize = 22;
constexpr size_t kWmfHeaderSize = 18;  // the METAHEADER: 9 words
constexpr uint16_t kMetaSetWindowExt = 0x020C;
constexpr uint16_t kMetaEof = 0x0000;

constexpr uint32_t kEmrHeader = 1;
constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr size_t kEmfHeaderSize = 88;           // the header without its later extensions

// How far a header's own size may run past the end of the file. A metafile
// that lost only its final end-of-file record (6 bytes in a WMF, 20 in an
// EMF), or whose writer miscounted by a few words, still plays; one that
// lacks more than this has lost real records and is treated as damaged.
constexpr uint64_t kSizeSlack = 64;

[[noreturn]] void InvalidMetafile() { throw EInvalidGraphic("Metafile is not valid"); }

// Little-endian fields, read only after the caller has checked the length.
uint16_t U16(std::span<const uint8_t> d, size_t at) {
  return static_cast<uint16_t>(d[at] | (d[at + 1] << 8));
}
int16_t I16(std::span<const uint8_t> d, size_t at) { return static_cast<int16_t>(U16(d, at)); }
uint32_t U32(std::span<const uint8_t> d, size_t at) {
  return static_cast<uint32_t>(U16(d, at)) | (static_cast<uint32_t>(U16(d, at + 2)) << 16);
}
int32_t I32(std::span<const uint8_t> d, size_t at) { return static_cast<int32_t>(U32(d, at)); }

// extent * 96 / unitsPerInch, rounded to the nearest pixel.
int32_t ToPixels(int64_t extent, int64_t unitsPerInch) {
  return static_cast<int32_t>((extent * kScreenPixelsPerInch + unitsPerInch / 2) / unitsPerInch);
}

// The metafile's length: what its header declares, trimmed of bytes that
// follow it in the file (they are not part of the metafile), or what there
// is when the declared size runs slightly past the end.
size_t MetafileLength(uint64_t declared, size_t available, uint64_t minimum) {
  if (declared < minimum) InvalidMetafile();
  if (declared <= available) return static_cast<size_t>(declared);
  if (declared - available > kSizeSlack) InvalidMetafile();
  return available;
}

// Whether a Windows metafile header starts here.
bool IsWmfHeader(std::span<const uint8_t> d) {
  if (d.size() < kWmfHeaderSize) return false;
  uint16_t type = U16(d, 0), headerWords = U16(d, 2), version = U16(d, 4);
  return (type == 1 || type == 2) && headerWords == kWmfHeaderSize / 2 &&
         (version == 0x0100 || version == 0x0300);
}

// A plain WMF carries no size; the window extent is the closest thing to one.
// The first SetWindowExt record wins; the walk stops at the end-of-file
// record, at a record too short to be one, or at one that runs past the data.
std::optional<std::pair<int32_t, int32_t>> FindWindowExtent(std::span<const uint8_t> wmf) {
  size_t at = kWmfHeaderSize;
  while (at + 6 <= wmf.size()) {
    uint64_t recordBytes = uint64_t{U32(wmf, at)} * 2;
    uint16_t function = U16(wmf, at + 4);
    if (recordBytes < 6 || recordBytes > wmf.size() - at || function == kMetaEof) break;
    if (function == kMetaSetWindowExt && recordBytes >= 10) {
      // The parameters are stored in reverse: y first, then x.
      int32_t y = I16(wmf, at + 6), x = I16(wmf, at + 8);
      return std::pair{std::abs(x), std::abs(y)};
    }
    at += static_cast<size_t>(recordBytes);
  }
  return std::nullopt;
}

TMetafileData ReadWmf(std::span<const uint8_t> wmf) {
  size_t length = MetafileLength(uint64_t{U32(wmf, 6)} * 2, wmf.size(), kWmfHeaderSize);
  TMetafileData out;
  out.bytes.assign(wmf.begin(), wmf.begin() + static_cast<ptrdiff_t>(length));
  out.enhanced = false;
  return out;
}

TMetafileData ReadPlaceableWmf(std::span<const uint8_t> file) {
  // The header's checksum (the XOR of its first ten words) is not checked:
  // many writers get it wrong, and the common readers accept such files.
  int64_t left = I16(file, 6), top = I16(file, 8), right = I16(file, 10), bottom = I16(file, 12);
  uint16_t unitsPerInch = U16(file, 14);
  // Without units per inch the bounding box has no size at all.
  if (unitsPerInch == 0) InvalidMetafile();
  std::span<const uint8_t> wmf = file.subspan(kPlaceableHeaderSize);
  if (!IsWmfHeader(wmf)) InvalidMetafile();
  TMetafileData out = ReadWmf(wmf);
  // A box given the wrong way round still describes the same area.
  out.width = ToPixels(std::abs(right - left), unitsPerInch);
  out.height = ToPixels(std::abs(bottom - top), unitsPerInch);
  return out;
}

TMetafileData ReadPlainWmf(std::span<const uint8_t> file) {
  TMetafileData out = ReadWmf(file);
  if (auto extent = FindWindowExtent(out.bytes)) {
    out.width = extent->first;
    out.height = extent->second;
  }
  return out;
}

bool IsEmf(std::span<const uint8_t> d) {
  return d.size() >= kEmfHeaderSize && U32(d, 0) == kEmrHeader && U32(d, 40) == kEmfSignature;
}

TMetafileData ReadEmf(std::span<const uint8_t> file) {
  uint32_t headerSize = U32(file, 4);
  if (headerSize < kEmfHeaderSize || headerSize > file.size()) InvalidMetafile();
  size_t length = MetafileLength(U32(file, 48), file.size(), headerSize);

  TMetafileData out;
  out.bytes.assign(file.begin(), file.begin() + static_cast<ptrdiff_t>(length));
  out.enhanced = true;
  // The frame is the picture's size in hundredths of a millimetre. When a
  // writer left it empty, the bounds (device pixels, both edges inclusive)
  // are the best remaining guess.
  int64_t frameWidth = int64_t{I32(file, 32)} - I32(file, 24);
  int64_t frameHeight = int64_t{I32(file, 36)} - I32(file, 28);
  if (frameWidth > 0 && frameHeight > 0) {
    out.width = ToPixels(frameWidth, kHundredthsOfMmPerInch);
    out.height = ToPixels(frameHeight, kHundredthsOfMmPerInch);
  } else {
    int64_t boundsWidth = int64_t{I32(file, 16)} - I32(file, 8) + 1;
    int64_t boundsHeight = int64_t{I32(file, 20)} - I32(file, 12) + 1;
    if (boundsWidth > 0 && boundsHeight > 0 && boundsWidth <= INT32_MAX && boundsHeight <= INT32_MAX) {
      out.width = static_cast<int32_t>(boundsWidth);
      out.height = static_cast<int32_t>(boundsHeight);
    }
  }
  return out;
}

}  // namespace

const GraphicClass TMetafile::Class{"TMetafile", &TGraphic::Class,
                                    [] { return std::unique_ptr<TGraphic>(new TMetafile); }, nullptr};

TMetafile::TMetafile() = default;

void TMetafile::LoadFromStream(TStream& stream) {
  std::vector<uint8_t> bytes = stream.ReadToEnd();
  std::span<const uint8_t> file(bytes);
  TMetafileData data;
  if (file.size() >= kPlaceableHeaderSize && U32(file, 0) == kPlaceableKey)
    data = ReadPlaceableWmf(file);
  else if (IsEmf(file))
    data = ReadEmf(file);
  else if (IsWmfHeader(file))
    data = ReadPlainWmf(file);
  else
    InvalidMetafile();

#ifdef _WIN32
  // Windows plays the records: what GDI refuses is no metafile there.
  HENHMETAFILE played = CreateEnhancedMetafile(data);
  if (played == nullptr) InvalidMetafile();
  ::DeleteEnhMetaFile(played);
#endif
  data_ = std::make_shared<const TMetafileData>(std::move(data));
  fileBytes_ = std::move(bytes);
}

void TMetafile::SaveToStream(TStream& stream) const {
  stream.WriteBuffer(fileBytes_.data(), static_cast<int64_t>(fileBytes_.size()));
}
void TMetafile::SaveToClipboardFormat(TClipboardData& out) const {
  out.format = CF_ENHMETAFILE;
  out.data = data_;
  out.palette.reset();
}
void TMetafile::Assign(const TGraphic& source) {
  if (source.InheritsFrom(TMetafile::Class)) {
    const auto& other = static_cast<const TMetafile&>(source);
    fileBytes_ = other.fileBytes_;
    data_ = other.data_;
    return;
  }
  TGraphic::Assign(source);
}
void TMetafile::Draw(TCanvas& canvas, const TRect& rect) const {
  canvas.FillRect(rect, clWhite);
#ifdef _WIN32
  if (data_) DrawMetafile(*data_, canvas.Bitmap(), rect);
#endif
}

}  // namespace zembo
