#include "formats/cut.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "compression/rle.h"
#include "graphic/graphic_strings.h"
#include "platform/picture.h"
#include "platform/streams.h"

namespace zembo {

namespace {

constexpr const char* kShortName = "CUT";
constexpr int64_t kHeaderSize = 6;
// The fewest bytes a row of the given width can take: its length word, one
// repeat packet (two bytes) per 127 pixels, the end byte.
uint64_t SmallestRowSize(uint64_t width) { return 2 + 2 * ((width + 126) / 127) + 1; }

// Palette files come in blocks of 512 bytes. The first holds the highest
// index at offset 12 and its entries from offset 40; entries of six bytes
// (red, green, blue, 16 bits each) never start beyond offset 506, so the
// next block takes over from its offset 0.
constexpr int64_t kPaletteBlockSize = 512;
constexpr size_t kFirstEntryOffset = 40;
constexpr size_t kLastEntryOffset = 506;
constexpr size_t kEntrySize = 6;

bool IsRegularFile(const std::string& fileName) {
  struct stat st {};
  return ::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

const GraphicClass TCUTGraphic::Class{"TCUTGraphic", &TRasterGraphic::Class,
                                      [] { return std::unique_ptr<TGraphic>(new TCUTGraphic); },
                                      &TCUTGraphic::RecognizesStream};

bool TCUTGraphic::RecognizesStream(TStream&) { return false; }

void TCUTGraphic::LoadFromFile(const std::string& fileName) {
  paletteFileName_ = ChangeFileExt(fileName, ".pal");
  TRasterGraphic::LoadFromFile(fileName);
}

bool TCUTGraphic::ParseImageProperties(TStream& stream, uint32_t imageIndex) {
  TRasterGraphic::ParseImageProperties(stream, imageIndex);
  SetPixelFormat(TPixelFormat::pf8bit);
  std::array<uint8_t, 4> size{};
  stream.ReadBuffer(size.data(), 4);
  TImageProperties& p = Properties();
  p.PixelWidth = size[0] | (size[1] << 8);
  p.PixelHeight = size[2] | (size[3] << 8);
  p.Scheme = TSampleScheme::ssPalette;
  p.SampleBits = 8;
  p.SampleCount = 1;
  p.PixelBits = 8;
  p.CompressionKind = TCompressionKind::ckRunLength;
  return true;
}

TPaletteEntries TCUTGraphic::ReadPalette() const {
  if (paletteFileName_.empty() || !IsRegularFile(paletteFileName_)) {
    TPaletteEntries grey(256);
    for (size_t i = 0; i < grey.size(); ++i) {
      const auto level = static_cast<uint8_t>(i);
      grey[i] = {level, level, level, 0};
    }
    return grey;
  }

  TFileStream file(paletteFileName_, fmOpenRead);
  std::array<uint8_t, kPaletteBlockSize> block{};
  file.ReadBuffer(block.data(), kPaletteBlockSize);
  // The bitmap has room for 256 entries; further ones are not read.
  const size_t count = std::min<size_t>(static_cast<size_t>(block[12] | (block[13] << 8)) + 1, 256);
  TPaletteEntries palette(count);
  size_t offset = kFirstEntryOffset;
  for (TPaletteEntry& entry : palette) {
    if (offset > kLastEntryOffset) {
      file.ReadBuffer(block.data(), kPaletteBlockSize);
      offset = 0;
    }
    // Only the low byte of each 16-bit component counts.
    entry = {block[offset], block[offset + 2], block[offset + 4], 0};
    offset += kEntrySize;
  }
  return palette;
}

void TCUTGraphic::LoadFromStream(TStream& stream) {
  ReleaseImage();
  const int64_t base = stream.Position();
  basePosition_ = static_cast<uint32_t>(base);
  ParseImageProperties(stream, 0);
  const uint32_t width = Properties().PixelWidth;
  const uint32_t height = Properties().PixelHeight;
  if (uint64_t{width} * height > kMaxImagePixels) RaiseFormatErrorFmt(strings::kInvalidImage, {kShortName});
  if (width == 0 || height == 0) return;  // an empty picture
  // Refuse, before allocating, a size that even the best-packed rows would
  // need more data for than the file holds.
  if (stream.Size() - base - kHeaderSize < static_cast<int64_t>(SmallestRowSize(width) * height))
    RaiseFormatErrorFmt(strings::kStreamReadError, {kShortName});
  stream.SetPosition(base + kHeaderSize);

  SetProgressRect({0, 0, static_cast<int32_t>(width), 0});
  StartProgress(strings::kTransfering);
  SetPixelFormat(TPixelFormat::pf8bit);
  try {
    SetPalette(ReadPalette());
    // Rows the data does not reach stay black: the bitmap starts zeroed.
    SetSize(static_cast<int32_t>(width), static_cast<int32_t>(height));
    DecodeRows(stream, width, height);
  } catch (...) {
    ReleaseImage();  // a failed load leaves no half picture behind
    throw;
  }
  EndProgress();
}

void TCUTGraphic::DecodeRows(TStream& stream, uint32_t width, uint32_t height) {
  const std::vector<uint8_t> data = stream.ReadToEnd();
  const uint8_t* source = data.data();
  const uint8_t* const end = data.data() + data.size();
  TCUTRLEDecoder decoder;
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = ScanLine(static_cast<int32_t>(y));
    const auto left = std::min<size_t>(static_cast<size_t>(end - source), std::numeric_limits<int32_t>::max());
    decoder.DecodeBlock(source, row, static_cast<int32_t>(left), static_cast<int32_t>(width));
    RowProgress(y, height);
  }
}

}  // namespace zembo
