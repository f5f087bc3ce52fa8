/*
 * Recognizes and loads Autodesk cel and pic pictures through the raster graphic's hooks.
 * RecognizesStream only peeks at the header. ParseImageProperties reads the header from the stream
 * to fill in the image properties. PrepareImage then takes the header and the palette from the
 * load's byte source, so DecodeImage finds that source at the first pixel row. DecodeImage copies
 * each row of indices straight into the bitmap.
 */
#include "formats/autodesk.h"

#include <array>

#include "platform/byte_order.h"
#include "platform/streams.h"

namespace zembo {

namespace {

constexpr uint16_t kMagic = 0x9119;
// ParseHeader looks only at the first 12 of these bytes, but the header spans 32 before the
// palette starts.
constexpr size_t kHeaderSize = 32;
constexpr size_t kPaletteSize = 256 * 3;

struct Header {
  uint16_t magic = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t bitsPerPixel = 0;
  uint8_t compression = 0;
};

// Little-endian words: magic at offset 0, width at 2, height at 4, then single bytes for depth
// (10) and compression (11); bytes 6 to 9 go unread.
Header ParseHeader(const uint8_t* bytes) {
  return {GetLE16(&bytes[0]), GetLE16(&bytes[2]), GetLE16(&bytes[4]), bytes[10], bytes[11]};
}

}  // namespace

const GraphicClass TAutodeskGraphic::Class = ReaderClass<TAutodeskGraphic>();

bool TAutodeskGraphic::RecognizesStream(TStream& stream) {
  uint8_t bytes[kHeaderSize];
  if (!PeekHeader(stream, bytes, kHeaderSize)) return false;
  const Header header = ParseHeader(bytes);
  return header.magic == kMagic && header.bitsPerPixel == 8 && header.compression == 0;
}

bool TAutodeskGraphic::ParseImageProperties(TStream& stream, uint32_t imageIndex) {
  TRasterGraphic::ParseImageProperties(stream, imageIndex);
  // What a short read leaves unread stays zero.
  std::array<uint8_t, kHeaderSize> bytes{};
  stream.Read(bytes.data(), kHeaderSize);
  const Header header = ParseHeader(bytes.data());
  if (header.magic != kMagic) return false;
  TImageProperties& p = Properties();
  p.Scheme = TSampleScheme::ssPalette;
  p.PixelWidth = header.width;
  p.PixelHeight = header.height;
  p.SampleBits = 8;
  p.SampleCount = 1;
  p.PixelBits = 8;
  p.CompressionKind = TCompressionKind::ckNone;
  return true;
}

void TAutodeskGraphic::PrepareImage(TImageLoad& load) {
  SetProgressRect({0, 0, 0, 1});  // the bitmap has no width yet
  load.source.Skip(kHeaderSize);
  // Components of 0 to 63, widened to 0 to 252.
  std::array<uint8_t, kPaletteSize> raw{};
  load.source.Read(raw.data(), kPaletteSize);
  TPaletteEntries palette(256);
  for (size_t i = 0; i < 256; ++i)
    palette[i] = {static_cast<uint8_t>(raw[3 * i] << 2), static_cast<uint8_t>(raw[3 * i + 1] << 2),
                  static_cast<uint8_t>(raw[3 * i + 2] << 2), 0};
  SetPixelFormat(TPixelFormat::pf8bit);
  SetPalette(std::move(palette));
  // One byte per pixel, widened before multiplying so a 65535 by 65535 picture (about 4.29e9
  // bytes) does not wrap 32 bits; a 320 by 200 cel needs 64000.
  load.leastDataBytes = uint64_t{load.width} * load.height;
  load.zeroed = false;
}

void TAutodeskGraphic::DecodeImage(TImageLoad& load) {
  for (uint32_t y = 0; y < load.height; ++y) {
    // Rows hold exactly width bytes with no padding, so each read fills one scan line.
    load.source.Read(ScanLine(static_cast<int32_t>(y)), load.width);
    RowProgress(y, load.height);
  }
}

}  // namespace zembo
