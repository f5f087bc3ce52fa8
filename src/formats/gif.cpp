#include "formats/gif.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "compression/lzw.h"
#include "platform/byte_order.h"
#include "platform/exceptions.h"
#include "platform/limits.h"
#include "platform/streams.h"

namespace zembo {

namespace {

constexpr size_t kSignatureSize = 6;
constexpr size_t kScreenSize = 7;
constexpr size_t kDescriptorSize = 9;  // after the separator
constexpr size_t kSniffSize = 22;

constexpr uint8_t kExtensionIntroducer = 0x21;
constexpr uint8_t kImageSeparator = 0x2C;
constexpr uint8_t kTrailer = 0x3B;

constexpr uint8_t kPlainTextLabel = 0x01;
constexpr uint8_t kGraphicControlLabel = 0xF9;
constexpr uint8_t kCommentLabel = 0xFE;
constexpr uint8_t kApplicationLabel = 0xFF;

// Packed bytes of the screen and image descriptors.
constexpr uint8_t kHasColorTable = 0x80;
constexpr uint8_t kInterlaced = 0x40;
constexpr uint8_t kTableSizeField = 0x07;

uint32_t ColorTableEntries(uint8_t packed) { return 2u << (packed & kTableSizeField); }

bool HasSignature(const uint8_t* bytes) {
  return std::toupper(bytes[0]) == 'G' && std::toupper(bytes[1]) == 'I' && std::toupper(bytes[2]) == 'F';
}

// The header parse reads the stream itself; the load reads through its byte
// source. Both skip extensions the same way.
struct StreamReader {
  TStream& stream;
  uint8_t ReadByte() {
    uint8_t b;
    stream.ReadBuffer(&b, 1);
    return b;
  }
  void Skip(uint64_t count) { stream.Seek(static_cast<int64_t>(count), TSeekOrigin::soCurrent); }
};

struct SourceReader {
  TByteSource& source;
  uint8_t ReadByte() { return source.ReadByte(); }
  void Skip(uint64_t count) { source.Skip(count); }
};

template <typename Reader>
void SkipSubBlocks(Reader& reader) {
  for (uint8_t size = reader.ReadByte(); size != 0; size = reader.ReadByte()) reader.Skip(size);
}

// Passes over extensions, and over any byte that is neither an extension nor
// a separator, up to an image separator or the trailer; answers which.
template <typename Reader>
uint8_t SkipExtensions(Reader& reader) {
  for (;;) {
    uint8_t b = reader.ReadByte();
    if (b == kExtensionIntroducer) {
      b = reader.ReadByte();
      switch (b) {
        case kPlainTextLabel:
          reader.Skip(reader.ReadByte());
          SkipSubBlocks(reader);
          break;
        case kGraphicControlLabel:
          reader.Skip(uint64_t{reader.ReadByte()} + 1);  // the block and its terminator
          break;
        case kCommentLabel:
        case kApplicationLabel:
          SkipSubBlocks(reader);
          break;
        default:
          break;  // an unknown label: the scan goes on from the byte after it
      }
    }
    if (b == kImageSeparator || b == kTrailer) return b;
  }
}

// Two decimal digits, or the conversion error the version text deserves.
uint32_t VersionNumber(const uint8_t* version) {
  if (!std::isdigit(version[0]) || !std::isdigit(version[1]))
    throw EConvertError(FormatText("'%s' is not a valid integer value",
                                   {std::string(reinterpret_cast<const char*>(version), 2)}));
  return static_cast<uint32_t>((version[0] - '0') * 10 + (version[1] - '0'));
}

// The fewest bytes of LZW data that could hold so many pixels. Below a
// minimum code size of 2 no code can name a table string, so each pixel takes
// a code of at least one bit. Else the k-th code of a stream names at most k
// bytes (each new string is one byte longer than one already written) and
// takes at least 3 bits.
uint64_t LeastDataBytes(uint64_t pixels, uint8_t minimumCodeSize) {
  if (minimumCodeSize < 2) return (pixels + 7) / 8;
  uint64_t codes = 0, most = 0;
  while (most < pixels) most += ++codes;
  return (3 * codes + 7) / 8;
}

TPaletteEntries ReadColorTable(TByteSource& source, uint8_t packed) {
  const uint32_t count = ColorTableEntries(packed);
  uint8_t rgb[256 * 3];
  source.Read(rgb, size_t{count} * 3);
  TPaletteEntries palette(count);
  for (uint32_t i = 0; i < count; ++i) palette[i] = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 0};
  return palette;
}

}  // namespace

const GraphicClass TGIFGraphic::Class = ReaderClass<TGIFGraphic>();

bool TGIFGraphic::RecognizesStream(TStream& stream) {
  uint8_t bytes[kSniffSize];
  return PeekHeader(stream, bytes, kSniffSize) && HasSignature(bytes);
}

bool TGIFGraphic::ParseImageProperties(TStream& stream, uint32_t imageIndex) {
  TRasterGraphic::ParseImageProperties(stream, imageIndex);
  uint8_t signature[kSignatureSize];
  stream.ReadBuffer(signature, kSignatureSize);
  if (!HasSignature(signature)) return false;

  TImageProperties& p = Properties();
  p.FormatVersion = VersionNumber(signature + 3);
  p.Scheme = TSampleScheme::ssPalette;
  p.SampleCount = 1;
  p.SampleBits = 8;
  p.CompressionKind = TCompressionKind::ckLZW;

  uint8_t screen[kScreenSize];
  stream.ReadBuffer(screen, kScreenSize);
  if (screen[4] & kHasColorTable) {
    p.SampleBits = static_cast<uint8_t>((screen[4] & kTableSizeField) + 1);
    stream.Seek(int64_t{3} << p.SampleBits, TSeekOrigin::soCurrent);
  }
  StreamReader reader{stream};
  if (SkipExtensions(reader) == kImageSeparator) {
    uint8_t image[kDescriptorSize];
    stream.ReadBuffer(image, kDescriptorSize);
    const uint16_t width = GetLE16(image + 4), height = GetLE16(image + 6);
    p.PixelWidth = width != 0 ? width : GetLE16(screen);
    p.PixelHeight = height != 0 ? height : GetLE16(screen + 2);
    p.HasLocalPalette = (image[8] & kHasColorTable) != 0;
    if (p.HasLocalPalette) p.SampleBits = static_cast<uint8_t>((image[8] & kTableSizeField) + 1);
    p.IsInterlaced = (image[8] & kInterlaced) != 0;
  }
  p.PixelBits = static_cast<uint8_t>(p.SampleCount * p.SampleBits);
  return true;
}

void TGIFGraphic::PrepareImage(TImageLoad& load) {
  TByteSource& source = load.source;
  source.Skip(kSignatureSize);
  uint8_t screen[kScreenSize];
  source.Read(screen, kScreenSize);
  SetPixelFormat(TPixelFormat::pf8bit);
  TPaletteEntries global;
  if (screen[4] & kHasColorTable) {
    global = ReadColorTable(source, screen[4]);
    SetPalette(global);
  }

  SourceReader reader{source};
  if (SkipExtensions(reader) != kImageSeparator) {
    // No image: an empty bitmap with the global colours.
    load.width = load.height = 0;
    return;
  }
  uint8_t image[kDescriptorSize];
  source.Read(image, kDescriptorSize);
  if (image[8] & kHasColorTable) {
    // The local table takes the place of the global table's first entries
    // only: indices past a shorter local table keep their global colours.
    TPaletteEntries local = ReadColorTable(source, image[8]);
    if (local.size() < global.size()) {
      std::copy(local.begin(), local.end(), global.begin());
      local = std::move(global);
    }
    SetPalette(std::move(local));
  }

  minimumCodeSize_ = source.ReadByte();
  // Larger code sizes leave no room for the table's own codes.
  if (minimumCodeSize_ > TGIFLZWDecoder::kLargestMinimumCodeSize) RaiseInvalidImage(ShortName());
  load.leastDataBytes = LeastDataBytes(uint64_t{load.width} * load.height, minimumCodeSize_);
  // Every pixel is written: those the data does not reach become index 0.
  load.zeroed = false;
}

uint64_t TGIFGraphic::MeasureImageData(TByteSource& source, uint64_t otherWorkingBytes) {
  // A sub-block that runs past the end of the file counts with what the file
  // holds.
  const int64_t start = source.Position();
  uint64_t total = 0;
  for (int size = source.PeekByte(); size > 0; size = source.PeekByte()) {
    source.Consume(1);
    const uint64_t held = std::min<uint64_t>(static_cast<uint64_t>(size), source.Remaining());
    total += held;
    source.Skip(held);
  }
  if (total > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) RaiseChunkLimit(ShortName(), total);
  CheckWorkingMemory(total + otherWorkingBytes, ShortName());
  source.Seek(start);
  return total;
}

void TGIFGraphic::DecodeImageData(TByteSource& source, uint64_t total, uint8_t* target, uint64_t pixels) {
  TGIFLZWDecoder decoder(minimumCodeSize_);
  // Every byte past what the data reaches is cleared below.
  decoder.AllowWritingAhead();
  decoder.Start(target, static_cast<int32_t>(pixels), static_cast<int64_t>(total));

  // Pieces of many sub-blocks, small enough to stay in the processor's
  // cache; the bytes the decoder leaves of one go in front of the next.
  constexpr size_t kPieceSize = 32 * 1024;
  constexpr size_t kLargestSubBlock = 255;
  const auto piece = std::make_unique_for_overwrite<uint8_t[]>(kPieceSize + kLargestSubBlock);
  size_t held = 0;
  uint64_t filled = 0;
  int size = source.PeekByte();
  while (!decoder.Finished()) {
    while (held < kPieceSize && filled < total) {
      size_t got;
      if (size > 0) {
        source.Consume(1);
        got = source.ReadSome(piece.get() + held, static_cast<size_t>(std::min<uint64_t>(size, total - filled)));
        size = source.PeekByte();
      } else {
        // The file no longer holds what it held when it was measured: the
        // rest reads as zero.
        got = static_cast<size_t>(std::min<uint64_t>(total - filled, kPieceSize - held));
        std::memset(piece.get() + held, 0, got);
      }
      held += got;
      filled += got;
    }
    const size_t used = decoder.Continue(piece.get(), held);
    held -= std::min(used, held);
    std::memmove(piece.get(), piece.get() + used, held);
  }
  // Data past a full picture is passed over: the stream is left after all of it.
  for (; size > 0 && filled < total; size = source.PeekByte()) {
    source.Consume(1);
    const uint64_t count = std::min<uint64_t>(size, total - filled);
    source.Skip(count);
    filled += count;
  }
  std::memset(target + decoder.OutputProduced(), 0, pixels - decoder.OutputProduced());
}

void TGIFGraphic::DecodeImage(TImageLoad& load) {
  const uint32_t width = load.width, height = load.height;
  const uint64_t pixels = uint64_t{width} * height;
  if (pixels > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
    RaiseWorkingMemoryLimit(ShortName(), pixels);
  const bool interlaced = ImageProperties().IsInterlaced;
  // Rows without padding lie back to back in the bitmap: the whole picture
  // is then decoded in place.
  const bool inPlace = !interlaced && RowStride() == width;
  const uint64_t total = MeasureImageData(load.source, inPlace ? 0 : pixels);
  std::unique_ptr<uint8_t[]> indices;
  uint8_t* target = inPlace ? ScanLine(0) : (indices = std::make_unique_for_overwrite<uint8_t[]>(pixels)).get();
  DecodeImageData(load.source, total, target, pixels);

  if (inPlace) {
    for (uint32_t y = 0; y < height; ++y) RowProgress(y, height);
    return;
  }
  if (!interlaced) {
    for (uint32_t y = 0; y < height; ++y) {
      std::memcpy(ScanLine(static_cast<int32_t>(y)), target + size_t{y} * width, width);
      RowProgress(y, height);
    }
    return;
  }
  // Interlaced rows come in four passes: every 8th row from 0, every 8th
  // from 4, every 4th from 2, every 2nd from 1. Progress follows the last.
  struct Pass {
    uint32_t first, step;
  };
  const Pass passes[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
  const uint8_t* row = target;
  for (const Pass& pass : passes) {
    const bool reports = pass.first == 1;
    for (uint32_t y = pass.first; y < height; y += pass.step, row += width) {
      std::memcpy(ScanLine(static_cast<int32_t>(y)), row, width);
      if (reports) RowProgress(y + pass.step, height);
    }
  }
}

}  // namespace zembo
