#include "formats/photoshop.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "color/color_manager.h"
#include "color/color_strings.h"
#include "compression/rle.h"
#include "graphic/graphic_strings.h"
#include "platform/byte_order.h"
#include "platform/exceptions.h"
#include "platform/limits.h"
#include "platform/streams.h"

namespace zembo {

namespace {

constexpr size_t kHeaderSize = 26;
constexpr const char* kName = "PSD or PDD";

// Colour modes of the header.
constexpr uint16_t kBitmapMode = 0;
constexpr uint16_t kGreyscaleMode = 1;
constexpr uint16_t kIndexedMode = 2;
constexpr uint16_t kRGBMode = 3;
constexpr uint16_t kCMYKMode = 4;
constexpr uint16_t kMultichannelMode = 7;
constexpr uint16_t kDuotoneMode = 8;
constexpr uint16_t kLabMode = 9;

constexpr uint16_t kPackBits = 1;

// Raw colour rows are read in bands of about this many bytes.
constexpr uint64_t kBandBytes = uint64_t{1} << 20;

// The colour palette holds at most 256 entries per plane.
constexpr uint32_t kMostPaletteEntries = 256;

// The channels that make the colour of a pixel; 0 where none can.
unsigned ColourChannels(uint16_t mode) {
  switch (mode) {
    case kGreyscaleMode:
    case kDuotoneMode:
      return 1;
    case kRGBMode:
    case kMultichannelMode:
    case kLabMode:
      return 3;
    case kCMYKMode:
      return 4;
    default:
      return 0;  // bitmap and indexed pictures have no transparency of their own
  }
}

TSampleScheme SchemeOf(uint16_t mode, uint16_t channels, bool alpha) {
  switch (mode) {
    case kBitmapMode:
    case kIndexedMode:
      return mode == kBitmapMode ? TSampleScheme::ssGrey : TSampleScheme::ssPalette;
    case kGreyscaleMode:
    case kDuotoneMode:
      return alpha ? TSampleScheme::ssGreyAlpha : TSampleScheme::ssGrey;
    case kRGBMode:
    case kMultichannelMode:
      // Fewer than three channels cannot make a colour: refused when loaded.
      return channels >= 3 && !alpha ? TSampleScheme::ssRGB : TSampleScheme::ssRGBA;
    case kCMYKMode:
      return TSampleScheme::ssCMYK;
    case kLabMode:
      return TSampleScheme::ssLab;
    default:
      return TSampleScheme::ssNone;
  }
}

// Pictures whose colour is one channel: its values go to the bitmap as they are.
bool IsSingleChannel(TSampleScheme scheme) {
  return scheme == TSampleScheme::ssGrey || scheme == TSampleScheme::ssPalette || scheme == TSampleScheme::ssGreyAlpha;
}

uint32_t ReadBE32(TStream& stream) {
  uint8_t bytes[4];
  stream.ReadBuffer(bytes, 4);
  return GetBE32(bytes);
}

// Whether the layer and mask section, of the given length at the stream's
// position, says the merged picture has transparency of its own: a negative
// layer count, or layers and one of the keys that mark merged transparency.
// Reads only within the section and the stream; leaves the stream anywhere.
bool MergedPictureIsTransparent(TStream& stream, uint32_t sectionLength) {
  const int64_t end = std::min<int64_t>(stream.Position() + sectionLength, stream.Size());
  auto fits = [&](int64_t count) { return stream.Position() + count <= end; };
  if (!fits(4)) return false;
  const uint32_t layerInfoLength = ReadBE32(stream);
  const int64_t layerInfoEnd = stream.Position() + layerInfoLength;
  int16_t layerCount = 0;
  uint8_t bytes[12];
  if (layerInfoLength >= 2 && fits(2)) {
    stream.ReadBuffer(bytes, 2);
    layerCount = static_cast<int16_t>(GetBE16(bytes));
  }
  if (layerCount < 0) return true;
  bool layers = layerCount != 0;
  bool transparencyKey = false;
  // The global layer mask, then further information as keyed entries;
  // 16- and 32-bit files keep their layers in one of them.
  stream.SetPosition(std::min(layerInfoEnd, end));
  if (!fits(4)) return false;
  const uint32_t globalMaskLength = ReadBE32(stream);
  stream.SetPosition(std::min(stream.Position() + int64_t{globalMaskLength}, end));
  while (fits(12)) {
    stream.ReadBuffer(bytes, 12);
    if (std::memcmp(bytes, "8BIM", 4) != 0 && std::memcmp(bytes, "8B64", 4) != 0) break;
    const int64_t next = stream.Position() + GetBE32(bytes + 8);
    const std::string_view key(reinterpret_cast<const char*>(bytes + 4), 4);
    if ((key == "Lr16" || key == "Lr32") && !layers && fits(2)) {
      uint8_t count[2];
      stream.ReadBuffer(count, 2);
      layerCount = static_cast<int16_t>(GetBE16(count));
      if (layerCount < 0) return true;
      layers = layerCount != 0;
    }
    if (key == "Mtrn" || key == "Mt16" || key == "Mt32") transparencyKey = true;
    if (next > end) break;
    stream.SetPosition(next);
  }
  return layers && transparencyKey;
}

}  // namespace

const GraphicClass TPSDGraphic::Class = ReaderClass<TPSDGraphic>();

bool TPSDGraphic::RecognizesStream(TStream& stream) {
  uint8_t header[kHeaderSize];
  if (!PeekHeader(stream, header, kHeaderSize)) return false;
  const bool signature = std::toupper(header[0]) == '8' && std::toupper(header[1]) == 'B' &&
                         std::toupper(header[2]) == 'P' && std::toupper(header[3]) == 'S';
  return signature && GetBE16(header + 4) == 1;
}

bool TPSDGraphic::ParseImageProperties(TStream& stream, uint32_t imageIndex) {
  TRasterGraphic::ParseImageProperties(stream, imageIndex);
  uint8_t header[kHeaderSize];
  stream.ReadBuffer(header, kHeaderSize);
  if (std::memcmp(header, "8BPS", 4) != 0) return false;

  const uint16_t channels = GetBE16(header + 12);
  const uint16_t depth = GetBE16(header + 22);
  const uint16_t mode = GetBE16(header + 24);

  // Colour mode data and image resources; the layers and masks say whether
  // the channel after the colour ones is the merged picture's transparency.
  for (int section = 0; section < 2; ++section)
    stream.Seek(static_cast<int64_t>(ReadBE32(stream)), TSeekOrigin::soCurrent);
  const uint32_t layerSectionLength = ReadBE32(stream);
  const int64_t layerSectionEnd = stream.Position() + layerSectionLength;
  const unsigned colourChannels = ColourChannels(mode);
  alpha_ = colourChannels > 0 && channels > colourChannels && MergedPictureIsTransparent(stream, layerSectionLength);
  stream.SetPosition(layerSectionEnd);

  TImageProperties& p = Properties();
  p.Flags = ifBigEndian;
  if (mode == kBitmapMode) p.Flags |= ifMinIsWhite;
  p.Scheme = SchemeOf(mode, channels, alpha_);
  // A depth no byte holds is no depth at all (its low byte could pass for one).
  p.SampleBits = depth <= 0xFF ? static_cast<uint8_t>(depth) : 0;
  p.FileChannels = static_cast<uint8_t>(channels);
  // The samples a pixel is made of: its colour, and its transparency.
  const unsigned samples = colourChannels == 0 ? 1 : colourChannels + (alpha_ ? 1 : 0);
  p.SampleCount = static_cast<uint8_t>(std::min<unsigned>({channels, samples, 4}));
  p.PixelBits = static_cast<uint8_t>(p.SampleCount * p.SampleBits);
  p.PixelHeight = GetBE32(header + 14);
  p.PixelWidth = GetBE32(header + 18);

  uint8_t compression[2];
  stream.ReadBuffer(compression, 2);
  p.CompressionKind = GetBE16(compression) == kPackBits ? TCompressionKind::ckPackBits : TCompressionKind::ckNone;
  return true;
}

void TPSDGraphic::PrepareImage(TImageLoad& load) {
  TByteSource& source = load.source;
  const TImageProperties& p = ImageProperties();
  source.Skip(kHeaderSize);

  // Colour modes without a conversion would leave the picture undefined.
  if (p.Scheme == TSampleScheme::ssNone) RaiseInvalidImage(kName);

  const bool single = IsSingleChannel(p.Scheme);
  // Samples of 16 bits reach the bitmap as 8; 16-bit grey values and indices
  // as their high byte, taken by the decode step: palettes are made for 8-bit
  // indices.
  TRowFormat stored{p.Scheme, single && p.SampleBits == 16 ? 8u : p.SampleBits, p.SampleCount,
                    TSampleFlags::sfSwapBytes};
  TRowFormat shown{TSampleScheme::ssBGR, p.SampleBits == 16 ? 8u : p.SampleBits, 3};
  switch (p.Scheme) {
    case TSampleScheme::ssPalette:
    case TSampleScheme::ssGrey:
    case TSampleScheme::ssGreyAlpha:
      // Grey with transparency is put into 32-bit pixels by the decode step.
      stored.scheme = shown.scheme = p.Scheme == TSampleScheme::ssPalette ? p.Scheme : TSampleScheme::ssGrey;
      stored.samples = shown.samples = 1;
      break;
    case TSampleScheme::ssRGB:
      shown.samples = p.SampleCount;
      break;
    case TSampleScheme::ssRGBA:
      shown.scheme = TSampleScheme::ssBGRA;
      shown.samples = p.SampleCount;
      break;
    case TSampleScheme::ssCMYK:
      // Its transparency, when it has one, is added by the decode step.
      stored.samples = 4;
      break;
    default:  // ssLab
      stored.samples = 3;
      stored.flags = TSampleFlags::sfSwapBytes | TSampleFlags::sfLabScaledL | TSampleFlags::sfLabOffsetAB;
      break;
  }
  TColorManager& colors = ColorManager();
  colors.Configure(stored, shown);
  // A file without channels is refused as a count of no samples, also where
  // the set-up above takes its count from the colour mode.
  if (p.SampleCount == 0) throw EColorConversionError(strings::kSampleCountMismatch);

  // What the rows can be made of: grey and indexed rows of 1, 8 or 16 bits
  // from the first channel; colour rows, and any with transparency, of 8 or
  // 16 bits from the channels used, which the file must hold.
  const unsigned colourPlanes = single ? 1 : (p.Scheme == TSampleScheme::ssCMYK ? 4 : 3);
  usedPlanes_ = colourPlanes + (alpha_ ? 1 : 0);
  const bool depthFits = p.SampleBits == 8 || p.SampleBits == 16 || (single && !alpha_ && p.SampleBits == 1);
  if (!depthFits || p.FileChannels < usedPlanes_) RaiseInvalidImage(kName);
  SetPixelFormat(alpha_ ? TPixelFormat::pf32bit : colors.BitmapFormatFor(1));

  const uint32_t paletteBytes = source.ReadBE32();
  if (p.Scheme == TSampleScheme::ssPalette) {
    // Three planes of equal length: reds, greens, blues.
    const std::vector<uint8_t> data = source.ReadBlock(paletteBytes);
    const size_t third = data.size() / 3;
    const size_t entries = std::min<size_t>(third, kMostPaletteEntries);
    const std::span<const uint8_t> planes[3] = {std::span(data).subspan(0, entries),
                                                std::span(data).subspan(third, entries),
                                                std::span(data).subspan(2 * third, entries)};
    SetPalette(colors.MakePalette(std::span<const std::span<const uint8_t>>(planes), TPaletteLayout::plPlanar8x3,
                                  static_cast<uint32_t>(entries), false));
  } else {
    source.Skip(paletteBytes);
    if (p.Scheme == TSampleScheme::ssGrey) SetPalette(colors.BuildGreyPalette((p.Flags & ifMinIsWhite) != 0));
  }
  source.Skip(source.ReadBE32());      // image resources
  source.Skip(uint64_t{source.ReadBE32()} + 2);  // layers and masks, then the compression word

  if (load.width == 0 || load.height == 0) return;
  planeRowBytes_ = p.SampleBits == 1 ? (uint64_t{load.width} + 7) / 8 : uint64_t{load.width} * (p.SampleBits / 8);
  const uint64_t usedRows = uint64_t{usedPlanes_} * load.height;
  if (p.CompressionKind == TCompressionKind::ckPackBits) {
    // The row table, and each row packed as tightly as PackBits packs:
    // 128 equal bytes in two.
    load.leastDataBytes = 2 * uint64_t{load.height} * p.FileChannels + usedRows * ((planeRowBytes_ + 127) / 128 * 2);
  } else {
    load.leastDataBytes = usedRows * planeRowBytes_;
  }
  // Every row is written whole: packed rows that come out short are filled
  // with zeros as they are unpacked.
  load.zeroed = false;
}

void TPSDGraphic::DecodeImage(TImageLoad& load) {
  TByteSource& source = load.source;
  const TImageProperties& p = ImageProperties();
  const uint32_t width = load.width, height = load.height;
  const size_t rowBytes = planeRowBytes_;
  const unsigned planes = usedPlanes_;
  const bool packed = p.CompressionKind == TCompressionKind::ckPackBits;
  const bool single = IsSingleChannel(p.Scheme);
  const bool wide = p.SampleBits == 16;
  const bool cmyk = p.Scheme == TSampleScheme::ssCMYK;

  // Packed rows: where each row of the planes used starts in the packed
  // data, which follows the whole row table. The rows of one plane lie
  // together, so each plane's packed rows are read a band at a time as the
  // picture rows need them: the packed data is never held whole.
  std::vector<uint64_t> rowStart;
  int64_t packedStart = 0;
  if (packed) {
    const size_t usedRows = size_t{planes} * height;
    CheckWorkingMemory(10 * uint64_t{usedRows}, ShortName());
    std::vector<uint8_t> table(2 * usedRows);
    source.Read(table.data(), table.size());
    source.Skip(2 * (uint64_t{height} * p.FileChannels - usedRows));
    rowStart.resize(usedRows + 1);
    for (size_t i = 0; i < usedRows; ++i) rowStart[i + 1] = rowStart[i] + GetBE16(&table[2 * i]);
    if (rowStart[usedRows] > source.Remaining()) source.RaiseReadError();
    packedStart = source.Position();
  }
  struct TPackedBand {
    std::unique_ptr<uint8_t[]> bytes;  // filled by reads, so not cleared first
    size_t capacity = 0;
    size_t first = 0, end = 0;  // the rows held, as indices into rowStart
  };
  std::vector<TPackedBand> packedBands(packed ? planes : 0);
  const uint64_t packedBandBytes = kBandBytes / std::max(planes, 1u);
  TPackbitsRLEDecoder decoder;
  // Unpacks row y of a plane into target; bytes the row's data does not reach are zero.
  auto unpackRow = [&](unsigned plane, uint32_t y, uint8_t* target) {
    TPackedBand& band = packedBands[plane];
    const size_t index = size_t{plane} * height + y;
    if (index < band.first || index >= band.end) {
      // This row and those after it in the plane, up to a band's worth of
      // packed bytes; a row longer than that alone.
      const size_t planeEnd = size_t{plane + 1} * height;
      size_t end = index + 1;
      while (end < planeEnd && rowStart[end + 1] - rowStart[index] <= packedBandBytes) ++end;
      const uint64_t bytes = rowStart[end] - rowStart[index];
      if (band.capacity < bytes) {
        band.capacity = static_cast<size_t>(bytes);
        band.bytes = std::make_unique_for_overwrite<uint8_t[]>(band.capacity);
      }
      source.Seek(packedStart + static_cast<int64_t>(rowStart[index]));
      source.Read(band.bytes.get(), static_cast<size_t>(bytes));
      band.first = index;
      band.end = end;
    }
    const uint8_t* input = band.bytes.get() + (rowStart[index] - rowStart[band.first]);
    decoder.DecodeBlock(input, target, static_cast<int32_t>(rowStart[index + 1] - rowStart[index]),
                        static_cast<int32_t>(rowBytes));
    std::memset(target + decoder.OutputUsed(), 0, rowBytes - decoder.OutputUsed());
  };

  if (single && !wide && !alpha_) {
    // Bitmap, grey and indexed rows are the bitmap's rows as they stand.
    for (uint32_t y = 0; y < height; ++y) {
      uint8_t* target = ScanLine(static_cast<int32_t>(y));
      if (packed)
        unpackRow(0, y, target);
      else
        source.Read(target, rowBytes);
      RowProgress(y, height);
    }
    return;
  }

  // Packed rows are unpacked one row of each plane at a time. Raw rows of
  // one picture row lie a plane apart in the file: they are read in bands
  // of rows, each plane's band at once, into a buffer that stays in cache.
  const uint64_t planeBytes = uint64_t{rowBytes} * height;
  const int64_t dataStart = source.Position();
  const uint32_t bandRows =
      packed ? 1 : static_cast<uint32_t>(std::clamp<uint64_t>(kBandBytes / (planes * rowBytes), 1, height));
  CheckWorkingMemory(uint64_t{planes} * bandRows * rowBytes, ShortName());
  std::vector<uint8_t> band(size_t{planes} * bandRows * rowBytes);
  const size_t planeBand = size_t{bandRows} * rowBytes;
  TColorManager& colors = ColorManager();
  const void* sources[5] = {};
  std::vector<uint8_t> colourRow(alpha_ ? 3 * size_t{width} : 0);
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t inBand = y % bandRows;
    if (!packed && inBand == 0) {
      const uint32_t rowsLeft = std::min(bandRows, height - y);
      for (unsigned c = 0; c < planes; ++c) {
        source.Seek(dataStart + static_cast<int64_t>(c * planeBytes + uint64_t{y} * rowBytes));
        source.Read(band.data() + c * planeBand, size_t{rowsLeft} * rowBytes);
      }
    }
    uint8_t* plane[5] = {};
    for (unsigned c = 0; c < planes; ++c) {
      plane[c] = band.data() + c * planeBand + size_t{inBand} * rowBytes;
      if (packed) unpackRow(c, y, plane[c]);
      // Ink is stored inverted: 255 (or 65535) is none. Transparency is not.
      if (cmyk && c < 4)
        for (size_t i = 0; i < rowBytes; ++i) plane[c][i] = static_cast<uint8_t>(255 - plane[c][i]);
      sources[c] = plane[c];
    }
    uint8_t* target = ScanLine(static_cast<int32_t>(y));
    // 16-bit values keep their high byte: the first of each pair.
    const size_t step = wide ? 2 : 1;
    if (single && !alpha_) {
      for (uint32_t x = 0; x < width; ++x) target[x] = plane[0][2 * size_t{x}];
    } else if (single) {
      for (uint32_t x = 0; x < width; ++x) {
        const uint8_t grey = plane[0][step * x];
        uint8_t* pixel = target + 4 * size_t{x};
        pixel[0] = pixel[1] = pixel[2] = grey;
        pixel[3] = plane[1][step * x];
      }
    } else if (alpha_ && p.Scheme != TSampleScheme::ssRGBA) {
      // Colour by the colour manager, then the transparency beside it.
      colors.TransformRow(std::span<const void* const>(sources, planes - 1), colourRow.data(), width);
      const uint8_t* alpha = plane[planes - 1];
      for (uint32_t x = 0; x < width; ++x) {
        std::memcpy(target + 4 * size_t{x}, &colourRow[3 * size_t{x}], 3);
        target[4 * size_t{x} + 3] = alpha[step * x];
      }
    } else {
      colors.TransformRow(std::span<const void* const>(sources, planes), target, width);
    }
    RowProgress(y, height);
  }
  if (alpha_) SetHasAlpha(true);
}

}  // namespace zembo
