#include "formats/targa.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "color/color_manager.h"
#include "compression/rle.h"
#include "graphic/graphic_strings.h"
#include "platform/byte_order.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace zembo {

namespace {

constexpr const char* kTooLargeToSave = "Cannot save image. A Targa file holds at most 65535 x 65535 pixels.";
constexpr size_t kHeaderSize = 18;

// Descriptor bits: pixels of a row stored right to left; rows stored from the top.
constexpr uint8_t kRightToLeft = 0x10;
constexpr uint8_t kTopDown = 0x20;

// Bytes of one stored pixel; 0 for a depth the format does not know.
uint32_t PixelSize(uint8_t depth) {
  switch (depth) {
    case 8: return 1;
    case 15:
    case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    default: return 0;
  }
}

bool IsGreyType(uint8_t type) { return type == 3 || type == 11; }
bool IsRunLengthType(uint8_t type) { return type >= 9 && type <= 11; }
bool HasPixelData(uint8_t type) { return (type >= 1 && type <= 3) || IsRunLengthType(type); }
// Grey images of 16 bits hold grey and alpha, a byte each.
bool IsGreyAlpha(uint8_t type, uint8_t depth) { return IsGreyType(type) && depth == 16; }

// Grey and alpha pairs to blue, green, red, alpha.
void ExpandGreyAlpha(const uint8_t* source, uint8_t* target, size_t pixels) {
  for (size_t x = 0; x < pixels; ++x, source += 2, target += 4) {
    target[0] = target[1] = target[2] = source[0];
    target[3] = source[1];
  }
}

void MirrorRow(uint8_t* row, size_t pixels, size_t pixelSize) {
  if (pixels < 2) return;
  uint8_t* left = row;
  uint8_t* right = row + (pixels - 1) * pixelSize;
  uint8_t swap[4];
  for (; left < right; left += pixelSize, right -= pixelSize) {
    std::memcpy(swap, left, pixelSize);
    std::memcpy(left, right, pixelSize);
    std::memcpy(right, swap, pixelSize);
  }
}

// Whether any alpha byte of a row of 32-bit pixels is not zero.
bool RowHasAlpha(const uint8_t* row, size_t pixels) {
  uint8_t any = 0;
  for (size_t x = 0; x < pixels; ++x) any |= row[4 * x + 3];
  return any != 0;
}

}  // namespace

const GraphicClass TTargaGraphic::Class = ReaderClass<TTargaGraphic>();

bool TTargaGraphic::RecognizesStream(TStream& stream) {
  uint8_t h[kHeaderSize];
  if (!PeekHeader(stream, h, kHeaderSize)) return false;
  const uint8_t type = h[2], mapType = h[1], entrySize = h[7], depth = h[16];
  // The entry size is tested also without a colour map: writers fill it in.
  return (type <= 3 || IsRunLengthType(type)) && mapType <= 1 &&
         (entrySize == 15 || entrySize == 16 || entrySize == 24 || entrySize == 32) && PixelSize(depth) != 0;
}

TTargaGraphic::Header TTargaGraphic::ParseHeader(const uint8_t* h) {
  Header header;
  header.idLength = h[0];
  header.colorMapType = h[1];
  header.imageType = h[2];
  header.colorMapOrigin = GetLE16(h + 3);
  header.colorMapLength = GetLE16(h + 5);
  header.colorMapEntrySize = h[7];
  header.width = GetLE16(h + 12);
  header.height = GetLE16(h + 14);
  header.pixelDepth = h[16];
  header.descriptor = h[17];
  return header;
}

bool TTargaGraphic::ParseImageProperties(TStream& stream, uint32_t imageIndex) {
  TRasterGraphic::ParseImageProperties(stream, imageIndex);
  uint8_t bytes[kHeaderSize];
  stream.ReadBuffer(bytes, kHeaderSize);
  const Header header = ParseHeader(bytes);
  TImageProperties& p = Properties();
  p.PixelWidth = header.width;
  p.PixelHeight = header.height;
  p.SampleBits = 8;
  switch (header.pixelDepth) {
    case 8:
      p.Scheme = IsGreyType(header.imageType) ? TSampleScheme::ssGrey : TSampleScheme::ssPalette;
      p.SampleCount = 1;
      break;
    case 15:
    case 16:
      if (IsGreyAlpha(header.imageType, header.pixelDepth)) {
        p.Scheme = TSampleScheme::ssGreyAlpha;
        p.SampleCount = 2;
      } else {
        p.Scheme = TSampleScheme::ssRGB;
        p.SampleBits = 5;
        p.SampleCount = 3;
      }
      break;
    case 24:
      p.Scheme = TSampleScheme::ssRGB;
      p.SampleCount = 3;
      break;
    case 32:
      p.Scheme = TSampleScheme::ssRGBA;
      p.SampleCount = 4;
      break;
    default:
      p.Scheme = TSampleScheme::ssNone;
      p.SampleCount = 0;
      break;
  }
  p.PixelBits = static_cast<uint8_t>(p.SampleCount * p.SampleBits);
  p.CompressionKind = IsRunLengthType(header.imageType) ? TCompressionKind::ckRunLength : TCompressionKind::ckNone;
  return true;
}

void TTargaGraphic::ReadColorMap(TByteSource& source, const Header& header) {
  if (header.colorMapType != 1) return;
  // The whole map is read, also entries beyond the 256 a palette holds and
  // entries of a size we cannot use, so that the pixels are found after it.
  const size_t entryBytes = (size_t{header.colorMapEntrySize} + 7) / 8;
  std::vector<uint8_t> map(entryBytes * header.colorMapLength);
  source.Read(map.data(), map.size());
  if (IsGreyType(header.imageType) || header.pixelDepth != 8) return;  // no use for a palette

  // The map's first entry stands for pixel index `origin`: the entries take
  // their places from there, indices below it (and past the map) are black.
  const uint32_t origin = std::min<uint32_t>(header.colorMapOrigin, 256);
  const uint32_t count = std::min<uint32_t>(header.colorMapLength, 256 - origin);
  TColorManager& colors = ColorManager();
  TPaletteEntries entries;
  switch (header.colorMapEntrySize) {
    case 24:
      entries = colors.MakePalette(map, TPaletteLayout::plPacked8x3, count, true);
      break;
    case 32:
      entries = colors.MakePalette(map, TPaletteLayout::plPacked8x4, count, true);
      break;
    case 15:
    case 16: {
      // Five bits a component, shifted up; the low bits stay zero.
      entries.resize(count);
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t v = map[2 * i] | (map[2 * i + 1] << 8);
        entries[i].peRed = static_cast<uint8_t>((v & 0x7C00) >> 7);
        entries[i].peGreen = static_cast<uint8_t>((v & 0x3E0) >> 2);
        entries[i].peBlue = static_cast<uint8_t>((v & 0x1F) << 3);
      }
      break;
    }
    default:
      return;  // an entry size we cannot read: the bitmap keeps its own palette
  }
  entries.resize(count);
  entries.insert(entries.begin(), origin, TPaletteEntry{});
  SetPalette(std::move(entries));
}

void TTargaGraphic::PrepareImage(TImageLoad& load) {
  const TImageProperties& p = ImageProperties();
  uint8_t bytes[kHeaderSize];
  load.source.Read(bytes, kHeaderSize);
  const Header header = ParseHeader(bytes);
  header_ = header;
  load.source.Skip(header.idLength);

  TColorManager& colors = ColorManager();
  const bool greyAlpha = IsGreyAlpha(header.imageType, header.pixelDepth);
  if (greyAlpha) {
    // Grey and alpha become blue, green, red and alpha in the reader itself.
    colors.Configure({TSampleScheme::ssGreyAlpha, p.SampleBits, 2, TSampleFlags{}},
                     {TSampleScheme::ssBGRA, p.SampleBits, 4});
  } else {
    colors.Configure({p.Scheme, p.SampleBits, p.SampleCount, TSampleFlags{}},
                     {TSampleScheme::ssBGR, p.SampleBits, p.SampleCount});
  }
  SetPixelFormat(colors.BitmapFormatFor(1));

  if (IsGreyType(header.imageType) && !greyAlpha) SetPalette(colors.BuildGreyPalette(false));
  ReadColorMap(load.source, header);

  // A file without pixel data (type 0, or a type the format does not know)
  // gives an empty picture: nothing could fill it.
  if (!HasPixelData(header.imageType)) {
    load.width = load.height = 0;
    return;
  }
  // Raw rows need all their bytes, packed ones at least a packet for every
  // 128 pixels, whose missing rows stay black.
  const uint64_t pixels = uint64_t{header.width} * header.height;
  const uint32_t pixelSize = PixelSize(header.pixelDepth);
  const bool packed = IsRunLengthType(header.imageType);
  load.leastDataBytes = packed ? (pixels + 127) / 128 * (1 + pixelSize) : pixels * pixelSize;
  load.zeroed = packed;
}

void TTargaGraphic::DecodeImage(TImageLoad& load) {
  if (IsRunLengthType(header_.imageType))
    DecodeRunLengthRows(load.source, header_);
  else
    ReadRawRows(load.source, header_);
}

TTargaGraphic::RowLayout TTargaGraphic::LayoutOf(const Header& header) {
  RowLayout l;
  l.width = header.width;
  l.height = header.height;
  l.greyAlpha = IsGreyAlpha(header.imageType, header.pixelDepth);
  l.topDown = (header.descriptor & kTopDown) != 0;
  l.mirrored = (header.descriptor & kRightToLeft) != 0;
  l.withAlpha = l.greyAlpha || header.pixelDepth == 32;
  l.pixelSize = PixelSize(header.pixelDepth);
  l.bitmapPixelSize = l.greyAlpha ? 4 : l.pixelSize;
  return l;
}

void TTargaGraphic::ReadRawRows(TByteSource& source, const Header& header) {
  const auto [width, height, greyAlpha, topDown, mirrored, withAlpha, pixelSize, bitmapPixelSize] =
      LayoutOf(header);
  const size_t rowBytes = size_t{width} * pixelSize;
  bool anyAlpha = false;

  // Top-down rows stored as they are, without padding, lie back to back in
  // the bitmap: one read takes the whole picture.
  if (topDown && !mirrored && !greyAlpha && rowBytes == RowStride()) {
    uint8_t* pixels = ScanLine(0);
    source.Read(pixels, rowBytes * height);
    for (uint32_t r = 0; r < height; ++r) {
      if (withAlpha && !anyAlpha) anyAlpha = RowHasAlpha(pixels + r * rowBytes, width);
      RowProgress(r, height);
    }
    SetHasAlpha(anyAlpha);
    return;
  }

  std::vector<uint8_t> work(greyAlpha ? rowBytes : 0);
  for (uint32_t r = 0; r < height; ++r) {
    uint8_t* row = ScanLine(static_cast<int32_t>(topDown ? r : height - 1 - r));
    if (greyAlpha) {
      source.Read(work.data(), rowBytes);
      ExpandGreyAlpha(work.data(), row, width);
    } else {
      source.Read(row, rowBytes);
    }
    if (mirrored) MirrorRow(row, width, bitmapPixelSize);
    if (withAlpha && !anyAlpha) anyAlpha = RowHasAlpha(row, width);
    RowProgress(r, height);
  }
  if (withAlpha) SetHasAlpha(anyAlpha);
}

void TTargaGraphic::DecodeRunLengthRows(TByteSource& source, const Header& header) {
  const auto [width, height, greyAlpha, topDown, mirrored, withAlpha, pixelSize, bitmapPixelSize] =
      LayoutOf(header);
  // Packets may cross rows: one decoder takes the rows in file order and
  // carries a cut packet over. Before each row the source holds what the row
  // could take if every pixel came in a packet of its own.
  const size_t worstRow = size_t{width} * (1 + pixelSize);
  TTargaRLEDecoder decoder(header.pixelDepth);
  decoder.StartDecoding();
  std::vector<uint8_t> work(greyAlpha ? size_t{width} * pixelSize : 0);
  bool anyAlpha = false;
  for (uint32_t r = 0; r < height; ++r) {
    uint8_t* row = ScanLine(static_cast<int32_t>(topDown ? r : height - 1 - r));
    if (greyAlpha) {
      // Pixels the data does not reach stay black and transparent.
      std::fill(work.begin(), work.end(), uint8_t{0});
      DecodeFromSource(decoder, source, work.data(), static_cast<int32_t>(width), worstRow);
      ExpandGreyAlpha(work.data(), row, width);
    } else {
      DecodeFromSource(decoder, source, row, static_cast<int32_t>(width), worstRow);
    }
    if (mirrored) MirrorRow(row, width, bitmapPixelSize);
    if (withAlpha && !anyAlpha) anyAlpha = RowHasAlpha(row, width);
    RowProgress(r, height);
  }
  decoder.FinishDecoding();
  if (withAlpha) SetHasAlpha(anyAlpha);
}

void TTargaGraphic::SaveToStream(TStream& stream) const {
  // Progress reports go to the listener only; nothing of this graphic changes.
  TTargaGraphic& self = const_cast<TTargaGraphic&>(*this);
  TRect rect{0, 0, Width(), 1};
  self.Progress(TProgressStage::psStarting, 0, false, rect, strings::kPreparing);

  const TPixelFormat format = PixelFormat();
  uint32_t pixelSize;
  switch (format) {
    case TPixelFormat::pf1bit:
    case TPixelFormat::pf4bit:
    case TPixelFormat::pf8bit: pixelSize = 1; break;
    case TPixelFormat::pf15bit:
    case TPixelFormat::pf16bit: pixelSize = 2; break;
    case TPixelFormat::pf24bit: pixelSize = 3; break;
    default: pixelSize = 4; break;  // the screen's format and custom ones hold 32 bits
  }
  if (Empty()) return;

  const uint32_t width = static_cast<uint32_t>(Width()), height = static_cast<uint32_t>(Height());
  // The header holds 16-bit sizes: a larger bitmap would make a file that
  // describes another picture.
  if (width > 0xFFFF || height > 0xFFFF) throw EInvalidGraphicOperation(kTooLargeToSave);
  const bool colorMapped = pixelSize == 1;
  uint8_t h[kHeaderSize] = {};
  h[1] = colorMapped ? 1 : 0;
  h[2] = colorMapped ? 9 : 10;
  PutLE16(h + 5, 256);
  h[7] = 24;
  PutLE16(h + 12, width);
  PutLE16(h + 14, height);
  h[16] = static_cast<uint8_t>(8 * pixelSize);
  h[17] = kTopDown;
  stream.WriteBuffer(h, kHeaderSize);

  if (colorMapped) {
    uint8_t map[256 * 3] = {};
    const TPaletteEntries& palette = Palette();
    for (size_t i = 0; i < palette.size() && i < 256; ++i) {
      map[3 * i] = palette[i].peBlue;
      map[3 * i + 1] = palette[i].peGreen;
      map[3 * i + 2] = palette[i].peRed;
    }
    stream.WriteBuffer(map, sizeof map);
  }
  self.Progress(TProgressStage::psEnding, 0, false, rect, "");
  self.Progress(TProgressStage::psStarting, 0, false, rect, strings::kTransfering);

  // Rows of 1 and 4 bits are widened to a byte an index; 5-6-5 pixels
  // become the 5-5-5 pixels the format stores.
  const size_t rowBytes = size_t{width} * pixelSize;
  const bool widen = format == TPixelFormat::pf1bit || format == TPixelFormat::pf4bit;
  const bool repack = format == TPixelFormat::pf16bit;
  std::vector<uint8_t> work(widen || repack ? rowBytes : 0);
  std::vector<uint8_t> packed(2 * rowBytes);
  TTargaRLEDecoder encoder(8 * pixelSize);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = ScanLine(static_cast<int32_t>(y));
    if (format == TPixelFormat::pf1bit) {
      for (size_t x = 0; x < width; ++x) work[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
      row = work.data();
    } else if (format == TPixelFormat::pf4bit) {
      for (size_t x = 0; x < width; ++x) work[x] = (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
      row = work.data();
    } else if (repack) {
      for (size_t x = 0; x < width; ++x) {
        const uint32_t v = row[2 * x] | (row[2 * x + 1] << 8);
        PutLE16(work.data() + 2 * x, ((v >> 1) & 0x7FE0) | (v & 0x1F));
      }
      row = work.data();
    }
    uint32_t stored = 0;
    encoder.EncodeBlock(row, packed.data(), width, stored);
    stream.WriteBuffer(packed.data(), stored);
    self.Progress(TProgressStage::psRunning, 0, false, rect, "");
    ++rect.Top;
    ++rect.Bottom;
  }
  self.Progress(TProgressStage::psEnding, 0, false, rect, "");
}

}  // namespace zembo
