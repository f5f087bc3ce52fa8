#include "formats/sgi.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "color/color_manager.h"
#include "compression/rle.h"
#include "graphic/graphic_strings.h"
#include "platform/byte_order.h"
#include "platform/exceptions.h"
#include "platform/limits.h"
#include "platform/streams.h"

namespace zembo {

namespace {

constexpr size_t kHeaderSize = 512;
constexpr uint16_t kMagic = 474;

// Where the packed data of one row of one channel lies, from the base
// position; a length of 0 is a row outside the file, which stays black.
struct RowExtent {
  uint64_t start = 0;
  uint32_t length = 0;
};

}  // namespace

const GraphicClass TSGIGraphic::Class = ReaderClass<TSGIGraphic>();

bool TSGIGraphic::RecognizesStream(TStream& stream) {
  uint8_t header[kHeaderSize];
  if (!PeekHeader(stream, header, kHeaderSize)) return false;
  const uint16_t dimension = GetBE16(header + 4);
  return GetBE16(header) == kMagic && (header[3] == 1 || header[3] == 2) && dimension >= 1 && dimension <= 3;
}

bool TSGIGraphic::ParseImageProperties(TStream& stream, uint32_t imageIndex) {
  TRasterGraphic::ParseImageProperties(stream, imageIndex);
  uint8_t raw[kHeaderSize];
  stream.ReadBuffer(raw, kHeaderSize);
  Header& h = header_;
  h = Header{};
  h.magic = GetBE16(raw);
  h.storage = raw[2];
  h.bytesPerSample = raw[3];
  h.dimension = GetBE16(raw + 4);
  h.xSize = GetBE16(raw + 6);
  h.ySize = GetBE16(raw + 8);
  h.zSize = GetBE16(raw + 10);
  if (h.magic != kMagic) return false;

  TImageProperties& p = Properties();
  p.Flags = ifBigEndian;
  p.SampleBits = static_cast<uint8_t>(8 * h.bytesPerSample);
  p.PixelWidth = h.xSize;
  p.PixelHeight = h.ySize;
  p.SampleCount = static_cast<uint8_t>(h.zSize);
  p.Scheme = p.SampleCount == 3   ? TSampleScheme::ssRGB
             : p.SampleCount == 4 ? TSampleScheme::ssRGBA
                                  : TSampleScheme::ssPalette;
  p.PixelBits = static_cast<uint8_t>(p.SampleBits * p.SampleCount);
  p.CompressionKind = h.storage == 1 ? TCompressionKind::ckRunLength : TCompressionKind::ckNone;
  return true;
}

void TSGIGraphic::PrepareImage(TImageLoad& load) {
  const Header& h = header_;
  const TImageProperties& p = ImageProperties();
  load.source.Skip(kHeaderSize);

  const unsigned channels = p.SampleCount;
  Mode mode;
  if (channels == 1)
    mode = h.bytesPerSample == 1 ? Mode::kGrey8 : Mode::kGrey16;
  else if (channels == 2)
    mode = Mode::kGreyAlpha;
  else if (channels == 4)
    mode = Mode::kRGBA;
  else
    mode = Mode::kRGB;  // or no channels at all, refused below

  // Samples are stored high byte first. Only 8 and 16 bits pass: other
  // sample sizes end in the colour manager's error, before a file without
  // channels is refused.
  TColorManager& colors = ColorManager();
  const unsigned bits = 8u * h.bytesPerSample;
  constexpr TSampleFlags kSwap = TSampleFlags::sfSwapBytes;
  switch (mode) {
    case Mode::kGrey8:
      colors.Configure({TSampleScheme::ssPalette, bits, 1, kSwap}, {TSampleScheme::ssPalette, 8, 1});
      break;
    case Mode::kGrey16:
      colors.Configure({TSampleScheme::ssGrey, bits, 1, kSwap}, {TSampleScheme::ssGrey, 8, 1});
      break;
    case Mode::kGreyAlpha:
    case Mode::kRGBA:
      colors.Configure({TSampleScheme::ssRGBA, bits, 4, kSwap}, {TSampleScheme::ssBGRA, 8, 4});
      break;
    case Mode::kRGB:
      colors.Configure({TSampleScheme::ssRGB, bits, 3, kSwap}, {TSampleScheme::ssBGR, 8, 3});
      break;
  }
  if (channels == 0) throw EColorConversionError(strings::kSampleCountMismatch);
  mode_ = mode;
  usedChannels_ = mode == Mode::kGreyAlpha ? 2 : mode == Mode::kRGB ? 3 : mode == Mode::kRGBA ? 4 : 1;
  SetPixelFormat(colors.BitmapFormatFor(1));
  if (mode == Mode::kGrey8 || mode == Mode::kGrey16) SetPalette(colors.BuildGreyPalette(false));

  // Packed files: both row tables, and data for every sample (two samples
  // of packed data give at most 127). Verbatim files: every plane.
  const uint64_t sampleSize = h.bytesPerSample;
  const uint64_t samples = uint64_t{load.width} * load.height * usedChannels_;
  if (p.CompressionKind == TCompressionKind::ckRunLength)
    load.leastDataBytes = 8 * uint64_t{load.height} * channels + (samples + 126) / 127 * 2 * sampleSize;
  else
    load.leastDataBytes = samples * sampleSize;
  // Packed grey rows are decoded straight into the bitmap, whose rows must
  // then start black; every other row is written whole.
  load.zeroed = p.CompressionKind == TCompressionKind::ckRunLength && mode == Mode::kGrey8;
}

void TSGIGraphic::DecodeImage(TImageLoad& load) {
  TByteSource& source = load.source;
  const Header& h = header_;
  const Mode mode = mode_;
  const unsigned used = usedChannels_;
  const uint32_t width = load.width, height = load.height;
  const int64_t base = load.base;
  const size_t sampleSize = h.bytesPerSample;
  const size_t planeRowBytes = size_t{width} * sampleSize;
  const uint64_t planeBytes = uint64_t{planeRowBytes} * height;
  // Bytes from the base position to the end of the file.
  const uint64_t fileSize = static_cast<uint64_t>(source.Position() - base) + source.Remaining();
  const bool packed = ImageProperties().CompressionKind == TCompressionKind::ckRunLength;
  const uint64_t tableEntries = uint64_t{height} * ImageProperties().SampleCount;
  TColorManager& colors = ColorManager();

  // Packed rows: their extents, capped at what a row can use (no row needs
  // more than two samples per pixel) and at the end of the file.
  const size_t rowCount = size_t{used} * height;
  std::vector<RowExtent> extents;
  // The file's packed rows, when read at once; filled by the read, so not cleared first.
  std::unique_ptr<uint8_t[]> packedData;
  uint64_t packedStart = 0;
  std::vector<uint8_t> readBuffer;  // one row at a time otherwise
  const uint64_t usefulLength = (2 * uint64_t{width} + 2) * sampleSize;
  if (packed) {
    std::vector<uint8_t> table(rowCount * 4);
    source.Seek(base + static_cast<int64_t>(kHeaderSize));
    source.Read(table.data(), table.size());
    extents.resize(rowCount);
    for (size_t i = 0; i < rowCount; ++i) extents[i].start = GetBE32(&table[4 * i]);
    source.Seek(base + static_cast<int64_t>(kHeaderSize + 4 * tableEntries));
    source.Read(table.data(), table.size());
    uint64_t lowest = UINT64_MAX, highest = 0, total = 0;
    for (size_t i = 0; i < rowCount; ++i) {
      RowExtent& e = extents[i];
      if (e.start >= fileSize) continue;
      e.length = static_cast<uint32_t>(
          std::min({uint64_t{GetBE32(&table[4 * i])} * sampleSize, usefulLength, fileSize - e.start}));
      if (e.length == 0) continue;
      lowest = std::min(lowest, e.start);
      highest = std::max(highest, e.start + e.length);
      total += e.length;
    }
    // Rows that lie together are read in one go; rows scattered over a
    // large file are fetched one by one, so memory stays bounded by the picture.
    if (total > 0 && highest - lowest <= 2 * total + 65536 && highest - lowest <= ReaderLimits().maxWorkingBytes) {
      packedStart = lowest;
      packedData = std::make_unique_for_overwrite<uint8_t[]>(highest - lowest);
      source.Seek(base + static_cast<int64_t>(lowest));
      source.Read(packedData.get(), highest - lowest);
    } else {
      readBuffer.resize(usefulLength);
    }
  }
  TSGIRLEDecoder decoder(static_cast<uint8_t>(8 * sampleSize));
  decoder.StartDecoding();
  auto decodeRow = [&](size_t index, uint8_t* target) {
    const RowExtent& e = extents[index];
    if (e.length == 0) return;
    const uint8_t* packedRow;
    size_t available = e.length;
    if (packedData) {
      packedRow = packedData.get() + (e.start - packedStart);
    } else {
      available = source.ReadAt(base + static_cast<int64_t>(e.start), readBuffer.data(), e.length);
      packedRow = readBuffer.data();
    }
    decoder.DecodeBlock(packedRow, target, static_cast<int32_t>(available), static_cast<int32_t>(planeRowBytes));
  };

  // Verbatim planes other than a lone 8-bit one are read whole: their rows
  // are far apart in the file.
  std::unique_ptr<uint8_t[]> planes;
  if (mode != Mode::kGrey8) {
    const uint64_t planeMemory = packed ? used * planeRowBytes : used * planeBytes;
    CheckWorkingMemory(planeMemory, ShortName());
    planes = std::make_unique_for_overwrite<uint8_t[]>(planeMemory);
    if (!packed) {
      source.Seek(base + static_cast<int64_t>(kHeaderSize));
      source.Read(planes.get(), planeMemory);
    }
  }

  const uint8_t* plane[4] = {};
  for (uint32_t r = 0; r < height; ++r) {
    uint8_t* target = ScanLine(static_cast<int32_t>(height - 1 - r));  // the first row is the bottom one
    if (mode == Mode::kGrey8) {
      if (packed) {
        decodeRow(r, target);
      } else {
        source.Seek(base + static_cast<int64_t>(kHeaderSize + size_t{r} * planeRowBytes));
        source.Read(target, planeRowBytes);
      }
      RowProgress(r, height);
      continue;
    }
    for (unsigned c = 0; c < used; ++c) {
      if (packed) {
        uint8_t* buffer = planes.get() + c * planeRowBytes;
        std::memset(buffer, 0, planeRowBytes);
        decodeRow(r + size_t{c} * height, buffer);
        plane[c] = buffer;
      } else {
        plane[c] = planes.get() + (size_t{c} * height + r) * planeRowBytes;
      }
    }
    switch (mode) {
      case Mode::kGrey16:
        colors.TransformRow(plane[0], target, width);
        break;
      case Mode::kGreyAlpha: {
        const void* const sources[4] = {plane[0], plane[0], plane[0], plane[1]};
        colors.TransformRow(std::span<const void* const>(sources), target, width);
        break;
      }
      case Mode::kRGB: {
        const void* const sources[3] = {plane[0], plane[1], plane[2]};
        colors.TransformRow(std::span<const void* const>(sources), target, width);
        break;
      }
      default: {
        const void* const sources[4] = {plane[0], plane[1], plane[2], plane[3]};
        colors.TransformRow(std::span<const void* const>(sources), target, width);
        break;
      }
    }
    RowProgress(r, height);
  }
  decoder.FinishDecoding();
  if (mode == Mode::kGreyAlpha || mode == Mode::kRGBA) SetHasAlpha(true);
}

}  // namespace zembo
