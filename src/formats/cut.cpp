#include "formats/cut.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "compression/rle.h"
#include "platform/byte_order.h"
#include "platform/picture.h"
#include "platform/streams.h"

namespace zembo {

namespace {

constexpr size_t kHeaderSize = 6;
// A row is described by a 16-bit length word: with the word itself and its
// end byte no well-formed row is longer.
constexpr size_t kLongestRow = 2 + 0xFFFF + 1;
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
  std::error_code error;
  return std::filesystem::is_regular_file(FilePath(fileName), error);
}

// Pictures and their palettes come from systems where the case of a name
// does not matter, so UP.CUT may stand beside UP.PAL. When the exact name is
// missing, the one name in its directory that equals it but for the case of
// ASCII letters takes its place; with several such names none is preferred
// and the exact name stays.
std::string PaletteFileNear(const std::string& exactName) {
  std::error_code error;
  if (std::filesystem::exists(std::filesystem::symlink_status(FilePath(exactName), error))) return exactName;
  const std::filesystem::path exact = FilePath(exactName);
  const std::string wanted = AsciiLowerCase(FileNameOf(exact.filename()));
  const std::filesystem::path folder = exact.has_parent_path() ? exact.parent_path() : ".";
  std::string found;
  int matches = 0;
  std::filesystem::directory_iterator entries(folder, error), end;
  for (; !error && entries != end; entries.increment(error)) {
    if (AsciiLowerCase(FileNameOf(entries->path().filename())) != wanted) continue;
    if (++matches > 1) return exactName;
    found = FileNameOf(exact.parent_path() / entries->path().filename());
  }
  return matches == 1 ? found : exactName;
}

}  // namespace

const GraphicClass TCUTGraphic::Class = ReaderClass<TCUTGraphic>();

bool TCUTGraphic::RecognizesStream(TStream&) { return false; }

void TCUTGraphic::LoadFromFileStream(const std::string& fileName, TStream& stream) {
  paletteFileName_ = PaletteFileNear(ChangeFileExt(fileName, ".pal"));
  TRasterGraphic::LoadFromFileStream(fileName, stream);
}

bool TCUTGraphic::ParseImageProperties(TStream& stream, uint32_t imageIndex) {
  TRasterGraphic::ParseImageProperties(stream, imageIndex);
  SetPixelFormat(TPixelFormat::pf8bit);
  std::array<uint8_t, 4> size{};
  stream.ReadBuffer(size.data(), 4);
  TImageProperties& p = Properties();
  p.PixelWidth = GetLE16(&size[0]);
  p.PixelHeight = GetLE16(&size[2]);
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
  const size_t count = std::min<size_t>(size_t{GetLE16(&block[12])} + 1, 256);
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

void TCUTGraphic::PrepareImage(TImageLoad& load) {
  load.source.Skip(kHeaderSize);
  SetProgressRect({0, 0, static_cast<int32_t>(load.width), 0});
  SetPixelFormat(TPixelFormat::pf8bit);
  if (load.width != 0 && load.height != 0) SetPalette(ReadPalette());
  // Rows the data does not reach stay black.
  load.leastDataBytes = SmallestRowSize(load.width) * load.height;
  load.zeroed = true;
}

void TCUTGraphic::DecodeImage(TImageLoad& load) {
  TCUTRLEDecoder decoder;
  decoder.StartDecoding();
  for (uint32_t y = 0; y < load.height; ++y) {
    DecodeFromSource(decoder, load.source, ScanLine(static_cast<int32_t>(y)), static_cast<int32_t>(load.width),
                     kLongestRow);
    RowProgress(y, load.height);
  }
  decoder.FinishDecoding();
}

}  // namespace zembo
