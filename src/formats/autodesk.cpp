#include "formats/autodesk.h"

#include <array>

#include "graphic/graphic_strings.h"
#include "platform/streams.h"

namespace zembo {

namespace {

constexpr const char* kShortName = "Autodesk";
constexpr uint16_t kMagic = 0x9119;
constexpr int64_t kHeaderSize = 32;
constexpr int64_t kPaletteSize = 256 * 3;

struct Header {
  uint16_t magic = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t bitsPerPixel = 0;
  uint8_t compression = 0;
};

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// What a short read leaves unread stays zero.
Header ReadHeader(TStream& stream) {
  std::array<uint8_t, kHeaderSize> bytes{};
  stream.Read(bytes.data(), kHeaderSize);
  return {Get16(&bytes[0]), Get16(&bytes[2]), Get16(&bytes[4]), bytes[10], bytes[11]};
}

[[noreturn]] void DataEndsEarly() { RaiseFormatErrorFmt(strings::kStreamReadError, {kShortName}); }

}  // namespace

const GraphicClass TAutodeskGraphic::Class{"TAutodeskGraphic", &TRasterGraphic::Class,
                                           [] { return std::unique_ptr<TGraphic>(new TAutodeskGraphic); },
                                           &TAutodeskGraphic::RecognizesStream};

bool TAutodeskGraphic::RecognizesStream(TStream& stream) {
  const int64_t start = stream.Position();
  if (stream.Size() - start <= kHeaderSize) return false;
  const Header header = ReadHeader(stream);
  stream.SetPosition(start);
  return header.magic == kMagic && header.bitsPerPixel == 8 && header.compression == 0;
}

bool TAutodeskGraphic::ParseImageProperties(TStream& stream, uint32_t imageIndex) {
  TRasterGraphic::ParseImageProperties(stream, imageIndex);
  const Header header = ReadHeader(stream);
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

void TAutodeskGraphic::LoadFromStream(TStream& stream) {
  ReleaseImage();
  const int64_t base = stream.Position();
  basePosition_ = static_cast<uint32_t>(base);
  if (!ParseImageProperties(stream, 0)) RaiseFormatErrorFmt(strings::kInvalidImage, {kShortName});
  const uint64_t width = Properties().PixelWidth;
  const uint64_t height = Properties().PixelHeight;
  // Refuse what the file cannot fill before anything is allocated for it.
  if (width * height > kMaxImagePixels) RaiseFormatErrorFmt(strings::kInvalidImage, {kShortName});
  if (stream.Size() - base < kHeaderSize + kPaletteSize + static_cast<int64_t>(width * height))
    DataEndsEarly();

  stream.SetPosition(base);
  SetProgressRect({0, 0, Width(), 1});
  StartProgress(strings::kTransfering);
  ReadHeader(stream);

  // Components of 0 to 63, widened to 0 to 252.
  std::array<uint8_t, kPaletteSize> raw{};
  stream.ReadBuffer(raw.data(), kPaletteSize);
  TPaletteEntries palette(256);
  for (size_t i = 0; i < 256; ++i)
    palette[i] = {static_cast<uint8_t>(raw[3 * i] << 2), static_cast<uint8_t>(raw[3 * i + 1] << 2),
                  static_cast<uint8_t>(raw[3 * i + 2] << 2), 0};
  SetPixelFormat(TPixelFormat::pf8bit);
  SetPalette(std::move(palette));

  if (width > 0 && height > 0) {
    try {
      ReadPixels(stream, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    } catch (...) {
      ReleaseImage();  // a failed load leaves no half picture behind
      throw;
    }
  }
  EndProgress();
}

void TAutodeskGraphic::ReadPixels(TStream& stream, uint32_t width, uint32_t height) {
  // Rows without padding fill every byte of the bitmap.
  if (width % 4 == 0) {
    SetSizeForOverwrite(static_cast<int32_t>(width), static_cast<int32_t>(height));
  } else {
    SetSize(static_cast<int32_t>(width), static_cast<int32_t>(height));
  }
  for (uint32_t y = 0; y < height; ++y) {
    if (stream.Read(ScanLine(static_cast<int32_t>(y)), width) != width) DataEndsEarly();
    RowProgress(y, height);
  }
}

}  // namespace zembo
