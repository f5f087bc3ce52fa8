#include "formats/pcx.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "color/color_manager.h"
#include "compression/rle.h"
#include "platform/byte_order.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace zembo {

namespace {

constexpr size_t kHeaderSize = 128;
constexpr size_t kPaletteBlockSize = 769;  // the byte 12, then 256 × red, green, blue
constexpr uint8_t kPaletteMarker = 12;

// Version 3 files carry no palette of their own: they use the 16 colours of
// the system palette.
constexpr uint8_t kStandardPalette[16 * 3] = {
    0,   0,   0,   128, 0,   0,   0,   128, 0,   128, 128, 0,   0,   0,   128, 128,
    0,   128, 0,   128, 128, 128, 128, 128, 192, 192, 192, 255, 0,   0,   0,   255,
    0,   255, 255, 0,   0,   0,   255, 255, 0,   255, 0,   255, 255, 255, 255, 255,
};

// The fewest bytes of run-length data that decode to count bytes: two bytes
// give at most 63, one byte on its own one.
uint64_t LeastPackedBytes(uint64_t count) {
  const uint64_t pairs = count / 63, rest = count % 63;
  return 2 * pairs + (rest == 0 ? 0 : rest == 1 ? 1 : 2);
}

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

}  // namespace

const GraphicClass TPCXGraphic::Class = ReaderClass<TPCXGraphic>();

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
  h = Header{};
  h.manufacturer = raw[0];
  h.version = raw[1];
  h.encoding = raw[2];
  h.bitsPerPixel = raw[3];
  h.xMin = GetLE16(raw + 4);
  h.yMin = GetLE16(raw + 6);
  h.xMax = GetLE16(raw + 8);
  h.yMax = GetLE16(raw + 10);
  h.dpiX = GetLE16(raw + 12);
  h.dpiY = GetLE16(raw + 14);
  std::memcpy(h.palette.data(), raw + 16, h.palette.size());
  h.planes = raw[65];
  h.bytesPerLine = GetLE16(raw + 66);
  h.paletteInfo = GetLE16(raw + 68);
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

void TPCXGraphic::PrepareImage(TImageLoad& load) {
  TByteSource& source = load.source;
  const Header& h = header_;
  const TImageProperties& p = ImageProperties();
  source.Skip(kHeaderSize);
  const int64_t dataStart = source.Position();

  // Only the layouts a bitmap can show; the colour manager would offer a
  // format for some others (three 1-bit planes, 16-bit samples) whose rows
  // do not fit it.
  const uint32_t planes = p.SampleCount, bits = p.SampleBits;
  // Of four 8-bit planes the fourth is alpha: the planes go to the bitmap's
  // blue, green, red and alpha bytes.
  const bool alphaPlane = planes == 4 && bits == 8;
  TColorManager& colors = ColorManager();
  colors.Configure({alphaPlane ? TSampleScheme::ssRGBA : p.Scheme, p.SampleBits, p.SampleCount},
                   {alphaPlane                            ? TSampleScheme::ssBGRA
                    : p.Scheme == TSampleScheme::ssPalette ? TSampleScheme::ssPalette
                                                           : TSampleScheme::ssBGR,
                    p.PixelBits == 2 ? 4u : p.SampleBits, p.SampleCount});

  RowPlan plan;
  TPixelFormat format;
  if (planes == 1 && (bits == 1 || bits == 2 || bits == 4 || bits == 8)) {
    plan.layout = RowLayout::kPacked;
    format = colors.BitmapFormatFor(1);
  } else if (planes == 4 && bits == 1) {
    plan.layout = RowLayout::kFourBitPlanes;
    format = TPixelFormat::pf4bit;
  } else if ((planes == 3 || planes == 4) && bits == 8) {
    plan.layout = RowLayout::kColourPlanes;
    format = planes == 3 ? TPixelFormat::pf24bit : TPixelFormat::pf32bit;
  } else {
    RaiseInvalidColorFormat(ShortName());
  }

  // A plane row must hold the pixels of the row.
  if (h.bytesPerLine < (uint64_t{load.width} * bits + 7) / 8) RaiseInvalidImage(ShortName());
  plan.fullRow = size_t{planes} * h.bytesPerLine;
  plan.packed = p.CompressionKind == TCompressionKind::ckRunLength;

  // The palette block of 8-bit images ends the file.
  plan.dataEnd = dataStart + static_cast<int64_t>(source.Remaining());
  std::vector<uint8_t> trailerPalette;
  if (format == TPixelFormat::pf8bit && source.Remaining() >= kPaletteBlockSize) {
    source.Seek(plan.dataEnd - static_cast<int64_t>(kPaletteBlockSize));
    if (source.ReadByte() == kPaletteMarker) {
      trailerPalette.resize(kPaletteBlockSize - 1);
      source.Read(trailerPalette.data(), trailerPalette.size());
      plan.dataEnd -= static_cast<int64_t>(kPaletteBlockSize);
    }
    source.Seek(dataStart);
  }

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
  plan_ = plan;
  // Raw rows are read whole; run-length rows that the data does not reach
  // stay black. The palette block after the data counts too.
  const uint64_t decodedSize = uint64_t{plan.fullRow} * load.height;
  const uint64_t trailer = static_cast<uint64_t>(dataStart + static_cast<int64_t>(source.Remaining()) - plan.dataEnd);
  load.leastDataBytes = (plan.packed ? LeastPackedBytes(decodedSize) : decodedSize) + trailer;
  load.zeroed = plan.packed;
}

void TPCXGraphic::DecodeImage(TImageLoad& load) {
  TByteSource& source = load.source;
  const RowPlan& plan = plan_;
  const uint32_t width = load.width, height = load.height;
  const size_t bytesPerLine = header_.bytesPerLine;
  TColorManager& colors = ColorManager();
  // Rows the bitmap shows as they are stored go straight into it.
  const bool straight = plan.layout == RowLayout::kPacked && colors.SourceBits() == colors.TargetBits() &&
                        plan.fullRow <= RowStride();
  // One row buffer whatever the picture: rows are read or decoded one at a time.
  std::vector<uint8_t> row(straight ? 0 : plan.fullRow);
  TPCXRLEDecoder decoder;
  decoder.StartDecoding();
  // Two bytes of packed data give at least one byte of the row.
  const size_t mostInput = 2 * plan.fullRow;
  auto readRow = [&](uint8_t* target) {
    if (!plan.packed) {
      source.Read(target, plan.fullRow);
      return;
    }
    const auto dataLeft = static_cast<size_t>(std::max<int64_t>(0, plan.dataEnd - source.Position()));
    DecodeFromSource(decoder, source, target, static_cast<int32_t>(plan.fullRow), std::min(mostInput, dataLeft));
  };
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* target = ScanLine(static_cast<int32_t>(y));
    if (straight) {
      readRow(target);
      RowProgress(y, height);
      continue;
    }
    if (plan.packed) std::fill(row.begin(), row.end(), uint8_t{0});
    readRow(row.data());
    switch (plan.layout) {
      case RowLayout::kPacked:
        colors.TransformRow(row.data(), target, width);
        break;
      case RowLayout::kFourBitPlanes:
        CombineBitPlanes(row.data(), bytesPerLine, target, width);
        break;
      case RowLayout::kColourPlanes: {
        const uint8_t* r = row.data();
        const void* const sources[4] = {r, r + bytesPerLine, r + 2 * bytesPerLine, r + 3 * bytesPerLine};
        colors.TransformRow(std::span<const void* const>(sources, ImageProperties().SampleCount), target, width);
        break;
      }
    }
    RowProgress(y, height);
  }
  decoder.FinishDecoding();
  if (plan.layout == RowLayout::kColourPlanes && ImageProperties().SampleCount == 4) SetHasAlpha(true);
}

}  // namespace zembo
