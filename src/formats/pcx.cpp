#include "formats/pcx.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "color/color_manager.h"
#include "graphic/graphic_strings.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace zembo {

namespace {

constexpr const char* kShortName = "PCX";
constexpr int64_t kHeaderSize = 128;
constexpr int64_t kPaletteBlockSize = 769;  // the byte 12, then 256 × red, green, blue
constexpr uint8_t kPaletteMarker = 12;

// Version 3 files carry no palette of their own: they use the 16 colours of
// the system palette.
constexpr uint8_t kStandardPalette[16 * 3] = {
    0,   0,   0,   128, 0,   0,   0,   128, 0,   128, 128, 0,   0,   0,   128, 128,
    0,   128, 0,   128, 128, 128, 128, 128, 192, 192, 192, 255, 0,   0,   0,   255,
    0,   255, 255, 0,   0,   0,   255, 255, 0,   255, 0,   255, 255, 255, 255, 255,
};

[[noreturn]] void DataEndsEarly() { RaiseFormatErrorFmt(strings::kStreamReadError, {kShortName}); }
[[noreturn]] void InvalidLayout() { RaiseFormatErrorFmt(strings::kInvalidImage, {kShortName}); }

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// How the planes of a row become a bitmap row.
enum class RowLayout { kPacked, kFourBitPlanes, kColourPlanes };

// For each byte of a bit plane, its eight bits spread to the nibbles of four
// target bytes (first pixel in the high nibble of the first byte), so that
// four planes combine with three shifts and ors per eight pixels.
struct NibbleSpread {
  uint32_t table[256];
  constexpr NibbleSpread() : table() {
    for (uint32_t b = 0; b < 256; ++b) {
      uint32_t v = 0;
      for (uint32_t j = 0; j < 4; ++j) {
        const uint32_t high = (b >> (7 - 2 * j)) & 1;
        const uint32_t low = (b >> (6 - 2 * j)) & 1;
        v |= ((high << 4) | low) << (8 * j);
      }
      table[b] = v;
    }
  }
};
constexpr NibbleSpread kSpread;

// Four planes of one bit each, bytesPerLine apart, into 4-bit pixels: plane k
// gives bit k of each pixel.
void CombineBitPlanes(const uint8_t* row, size_t bytesPerLine, uint8_t* target, uint32_t width) {
  const uint8_t* p0 = row;
  const uint8_t* p1 = row + bytesPerLine;
  const uint8_t* p2 = row + 2 * bytesPerLine;
  const uint8_t* p3 = row + 3 * bytesPerLine;
  const size_t targetBytes = (size_t{width} * 4 + 7) / 8;
  for (size_t i = 0, t = 0; t < targetBytes; ++i, t += 4) {
    const uint32_t v = kSpread.table[p0[i]] | (kSpread.table[p1[i]] << 1) | (kSpread.table[p2[i]] << 2) |
                       (kSpread.table[p3[i]] << 3);
    const size_t n = std::min<size_t>(4, targetBytes - t);
    for (size_t j = 0; j < n; ++j) target[t + j] = static_cast<uint8_t>(v >> (8 * j));
  }
}

// Run-length rows, decoded one at a time from the stream through a small
// buffer: a run may carry on from one row into the next, so the rest of a
// cut-off run is kept for the next row. Where the data ends, rows are black.
class TPackedRows {
 public:
  TPackedRows(TStream& stream, int64_t dataSize) : stream_(stream), left_(dataSize), chunk_(kChunkSize) {}

  void Fill(uint8_t* out, size_t count) {
    size_t i = 0;
    while (i < count) {
      if (runCount_ > 0) {
        const size_t n = std::min<size_t>(runCount_, count - i);
        std::memset(out + i, runValue_, n);
        i += n;
        runCount_ -= static_cast<uint32_t>(n);
        continue;
      }
      if (next_ == end_ && !Refill()) break;
      // Packets wholly inside the buffer.
      const uint8_t* in = chunk_.data() + next_;
      const uint8_t* const inEnd = chunk_.data() + end_;
      while (i < count && in != inEnd) {
        const uint8_t b = *in;
        if (b < 0xC0) {
          out[i++] = b;
          ++in;
          continue;
        }
        if (in + 1 == inEnd) break;
        const size_t n = b & 0x3Fu;
        const uint8_t value = in[1];
        in += 2;
        const size_t k = std::min(n, count - i);
        std::memset(out + i, value, k);
        i += k;
        if (k < n) runCount_ = static_cast<uint32_t>(n - k), runValue_ = value;
      }
      next_ = static_cast<size_t>(in - chunk_.data());
      // A run's control byte that ends the buffer: its value comes with the next read.
      if (i < count && next_ + 1 == end_ && chunk_[next_] >= 0xC0) {
        const uint8_t control = chunk_[next_++];
        if (!Refill()) break;
        runCount_ = control & 0x3Fu;
        runValue_ = chunk_[next_++];
      }
    }
    if (i < count) std::memset(out + i, 0, count - i);
  }

 private:
  static constexpr size_t kChunkSize = 64 * 1024;

  // The next part of the data into the buffer; false at its end.
  bool Refill() {
    if (left_ <= 0) return false;
    const int64_t got = stream_.Read(chunk_.data(), std::min<int64_t>(left_, kChunkSize));
    if (got <= 0) {
      left_ = 0;
      return false;
    }
    left_ -= got;
    next_ = 0;
    end_ = static_cast<size_t>(got);
    return true;
  }

  TStream& stream_;
  int64_t left_;  // bytes of packed data not yet read from the stream
  std::vector<uint8_t> chunk_;
  size_t next_ = 0, end_ = 0;
  uint32_t runCount_ = 0;
  uint8_t runValue_ = 0;
};

}  // namespace

const GraphicClass TPCXGraphic::Class{"TPCXGraphic", &TRasterGraphic::Class,
                                      [] { return std::unique_ptr<TGraphic>(new TPCXGraphic); },
                                      &TPCXGraphic::RecognizesStream};

bool TPCXGraphic::RecognizesStream(TStream& stream) {
  uint8_t header[kHeaderSize];
  if (!PeekHeader(stream, header, kHeaderSize)) return false;
  const uint8_t manufacturer = header[0], version = header[1], encoding = header[2];
  return (manufacturer == 10 || manufacturer == 12) &&
         (version == 0 || version == 2 || version == 3 || version == 5) && encoding <= 1;
}

bool TPCXGraphic::ParseImageProperties(TStream& stream, uint32_t imageIndex) {
  TRasterGraphic::ParseImageProperties(stream, imageIndex);
  uint8_t raw[kHeaderSize];
  stream.ReadBuffer(raw, kHeaderSize);
  Header& h = header_;
  h.manufacturer = raw[0];
  h.version = raw[1];
  h.encoding = raw[2];
  h.bitsPerPixel = raw[3];
  h.xMin = Get16(raw + 4);
  h.yMin = Get16(raw + 6);
  h.xMax = Get16(raw + 8);
  h.yMax = Get16(raw + 10);
  h.dpiX = Get16(raw + 12);
  h.dpiY = Get16(raw + 14);
  std::memcpy(h.palette.data(), raw + 16, h.palette.size());
  h.planes = raw[65];
  h.bytesPerLine = Get16(raw + 66);
  h.paletteInfo = Get16(raw + 68);
  if (h.manufacturer != 10 && h.manufacturer != 205) return false;

  TImageProperties& p = Properties();
  // A maximum below the minimum wraps to a huge size, which the load refuses.
  p.PixelWidth = static_cast<uint32_t>(h.xMax) - h.xMin + 1;
  p.PixelHeight = static_cast<uint32_t>(h.yMax) - h.yMin + 1;
  p.SampleCount = h.planes;
  p.SampleBits = h.bitsPerPixel;
  p.PixelBits = static_cast<uint8_t>(h.planes * h.bitsPerPixel);
  p.Scheme = p.PixelBits > 8 ? TSampleScheme::ssRGB : TSampleScheme::ssPalette;
  p.CompressionKind = h.encoding == 1 ? TCompressionKind::ckRunLength : TCompressionKind::ckNone;
  p.DpiX = h.dpiX;
  p.DpiY = h.dpiY;
  return true;
}

void TPCXGraphic::LoadFromStream(TStream& stream) {
  ReleaseImage();
  basePosition_ = static_cast<uint32_t>(stream.Position());
  currentStream_ = &stream;
  if (!ParseImageProperties(stream, 0)) return;  // not ours: an empty picture, no error
  try {
    LoadImage(stream);
  } catch (...) {
    ReleaseImage();  // a failed load leaves no half picture behind
    throw;
  }
}

void TPCXGraphic::LoadImage(TStream& stream) {
  const Header h = header_;
  const TImageProperties& p = ImageProperties();
  const int64_t dataStart = stream.Position();  // just past the header
  SetProgressRect({0, 0, Width(), 1});
  StartProgress(strings::kPreparing);
  int64_t dataSize = std::max<int64_t>(0, stream.Size() - dataStart);

  TColorManager& colors = ColorManager();
  colors.SetSourceScheme(p.Scheme);
  colors.SetSourceBits(p.SampleBits);
  colors.SetSourceSamples(p.SampleCount);
  colors.SetTargetScheme(p.Scheme == TSampleScheme::ssPalette ? TSampleScheme::ssPalette : TSampleScheme::ssBGR);
  colors.SetTargetBits(p.PixelBits == 2 ? 4 : p.SampleBits);
  colors.SetTargetSamples(p.SampleCount);

  // Only the layouts a bitmap can show; the colour manager would offer a
  // format for some others (three 1-bit planes, 16-bit samples) whose rows
  // do not fit it.
  const uint32_t planes = p.SampleCount, bits = p.SampleBits;
  RowLayout layout;
  TPixelFormat format;
  if (planes == 1 && (bits == 1 || bits == 2 || bits == 4 || bits == 8)) {
    layout = RowLayout::kPacked;
    format = colors.BitmapFormatFor(1);
  } else if (planes == 4 && bits == 1) {
    layout = RowLayout::kFourBitPlanes;
    format = TPixelFormat::pf4bit;
  } else if ((planes == 3 || planes == 4) && bits == 8) {
    layout = RowLayout::kColourPlanes;
    format = planes == 3 ? TPixelFormat::pf24bit : TPixelFormat::pf32bit;
    if (planes == 4) {
      // The fourth plane is alpha: the planes go to the bitmap's blue,
      // green, red and alpha bytes.
      colors.SetSourceScheme(TSampleScheme::ssRGBA);
      colors.SetTargetScheme(TSampleScheme::ssBGRA);
    }
  } else {
    RaiseFormatErrorFmt(strings::kInvalidColorFormat, {kShortName});
  }

  const uint32_t width = p.PixelWidth, height = p.PixelHeight;
  CheckImageSize(width, height, FormatText(strings::kStreamReadError, {kShortName}));
  // A plane row must hold the pixels of the row.
  if (h.bytesPerLine < (uint64_t{width} * bits + 7) / 8) InvalidLayout();
  const size_t fullRow = size_t{planes} * h.bytesPerLine;
  const uint64_t decodedSize = uint64_t{fullRow} * height;

  // The palette block of 8-bit images ends the file.
  std::vector<uint8_t> trailerPalette;
  if (format == TPixelFormat::pf8bit && dataSize >= kPaletteBlockSize) {
    stream.SetPosition(stream.Size() - kPaletteBlockSize);
    uint8_t marker = 0;
    stream.ReadBuffer(&marker, 1);
    if (marker == kPaletteMarker) {
      trailerPalette.resize(kPaletteBlockSize - 1);
      stream.ReadBuffer(trailerPalette.data(), static_cast<int64_t>(trailerPalette.size()));
      dataSize -= kPaletteBlockSize;
    }
    stream.SetPosition(dataStart);
  }

  // Refuse what the data could not fill before allocating for it: two bytes
  // of run-length data give at most 63.
  const bool packed = p.CompressionKind == TCompressionKind::ckRunLength;
  const uint64_t mostOutput =
      packed ? uint64_t(dataSize / 2) * 63 + uint64_t(dataSize % 2) : uint64_t(dataSize);
  if (decodedSize > mostOutput) DataEndsEarly();

  SetPixelFormat(format);
  if (format != TPixelFormat::pf24bit && format != TPixelFormat::pf32bit) {
    if (h.version == 3 && format != TPixelFormat::pf1bit) {
      SetPalette(colors.MakePalette(kStandardPalette, TPaletteLayout::plPacked8x3, 16, false));
    } else if (format == TPixelFormat::pf1bit) {
      SetPalette(colors.BuildGreyPalette(false));
    } else if (format == TPixelFormat::pf4bit) {
      SetPalette(h.paletteInfo == 2 ? colors.BuildGreyPalette(false)
                                    : colors.MakePalette(h.palette, TPaletteLayout::plPacked8x3, 16, false));
    } else if (!trailerPalette.empty()) {
      SetPalette(colors.MakePalette(trailerPalette, TPaletteLayout::plPacked8x3, 256, false));
    } else if (h.paletteInfo == 2) {
      SetPalette(colors.BuildGreyPalette(false));
    }
  }
  // Whole rows written by the conversion leave nothing of the bitmap to clear.
  const uint64_t bitmapBits = format == TPixelFormat::pf1bit   ? 1
                              : format == TPixelFormat::pf4bit ? 4
                              : format == TPixelFormat::pf8bit ? 8
                              : format == TPixelFormat::pf24bit ? 24
                                                                : 32;
  if ((uint64_t{width} * bitmapBits) % 32 == 0)
    SetSizeForOverwrite(static_cast<int32_t>(width), static_cast<int32_t>(height));
  else
    SetSize(static_cast<int32_t>(width), static_cast<int32_t>(height));

  // One row buffer whatever the picture: rows are read or decoded one at a time.
  std::vector<uint8_t> row;
  TPackedRows packedRows(stream, packed ? dataSize : 0);
  EndProgress();

  StartProgress(strings::kTransfering);
  // Rows the bitmap shows as they are stored go straight into it.
  const bool straight = layout == RowLayout::kPacked && colors.SourceBits() == colors.TargetBits() &&
                        fullRow <= RowStride();
  if (!straight) row.resize(fullRow);
  auto readRow = [&](uint8_t* target) {
    if (packed)
      packedRows.Fill(target, fullRow);
    else
      stream.ReadBuffer(target, static_cast<int64_t>(fullRow));
  };
  for (uint32_t y = 0; y < height; ++y) {
    if (straight) {
      readRow(ScanLine(static_cast<int32_t>(y)));
      RowProgress(y, height);
      continue;
    }
    readRow(row.data());
    uint8_t* target = ScanLine(static_cast<int32_t>(y));
    switch (layout) {
      case RowLayout::kPacked:
        colors.TransformRow(row.data(), target, width);
        break;
      case RowLayout::kFourBitPlanes:
        CombineBitPlanes(row.data(), h.bytesPerLine, target, width);
        break;
      case RowLayout::kColourPlanes: {
        const uint8_t* r = row.data();
        const void* const sources[4] = {r, r + h.bytesPerLine, r + 2 * size_t{h.bytesPerLine},
                                        r + 3 * size_t{h.bytesPerLine}};
        colors.TransformRow(std::span<const void* const>(sources, planes), target, width);
        break;
      }
    }
    RowProgress(y, height);
  }
  if (planes == 4 && bits == 8) SetHasAlpha(true);
  EndProgress();
}

}  // namespace zembo
