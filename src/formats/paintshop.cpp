#include "formats/paintshop.h"

#include <algorithm>
#include <bit>
#include <zlib.h>
#include <cctype>
#include <cstring>
#include <span>
#include <vector>

#include "color/color_manager.h"
#include "compression/deflate.h"
#include "compression/rle.h"
#include "graphic/graphic_strings.h"
#include "platform/byte_order.h"
#include "platform/exceptions.h"
#include "platform/limits.h"
#include "platform/streams.h"

namespace zembo {

namespace {

constexpr size_t kHeaderSize = 36;
constexpr char kSignature[] = "Paint Shop Pro Image File";
constexpr size_t kSignatureLength = sizeof(kSignature) - 1;
constexpr size_t kAttributesSize = 42;
constexpr size_t kLayerInfoSize = 115;
constexpr size_t kVersion3NameSize = 256;
constexpr size_t kChannelInfoSize = 12;

constexpr uint16_t kPaletteBlock = 2;
constexpr uint16_t kLayerBankBlock = 3;
constexpr uint16_t kLayerBlock = 4;

// Compression of the channels.
constexpr uint16_t kNoCompression = 0;
constexpr uint16_t kRunLength = 1;
constexpr uint16_t kDeflate = 2;

// The palette holds at most 256 entries of 4 bytes.
constexpr uint32_t kMostPaletteEntries = 256;
// Deflate packs at best about 1032 bytes into one.
constexpr uint64_t kBestPacking = 1032;

bool HasSignature(const uint8_t* header) {
  for (size_t i = 0; i < kSignatureLength; ++i)
    if (std::toupper(header[i]) != std::toupper(static_cast<unsigned char>(kSignature[i]))) return false;
  return true;
}

size_t BlockHeaderSize(uint16_t majorVersion) { return majorVersion == 3 ? 14 : 10; }

struct BlockHeader {
  uint8_t marker = 0;  // '~' in every block
  uint16_t type = 0;
  uint32_t length = 0;  // of the data after the header
};

BlockHeader ParseBlockHeader(const uint8_t* bytes, uint16_t majorVersion) {
  // Version 3 puts an initial data length before the total.
  return {bytes[0], GetLE16(bytes + 4), GetLE32(bytes + (majorVersion == 3 ? 10 : 6))};
}

// The header and the first block, the image attributes, from either reader:
// the stream while parsing, the byte source while loading.
struct Attributes {
  uint8_t header[kHeaderSize] = {};
  uint8_t fields[kAttributesSize] = {};
  uint16_t majorVersion = 0;
  int64_t end = 0;  // stream offset after the attributes block
};

template <typename Reader>
void ReadAttributes(Reader& reader, int64_t position, Attributes& a) {
  reader.Read(a.header, kHeaderSize);
  a.majorVersion = GetLE16(a.header + 32);
  if (!HasSignature(a.header) || a.majorVersion < 3) return;
  uint8_t block[14];
  const size_t blockSize = BlockHeaderSize(a.majorVersion);
  reader.Read(block, blockSize);
  const int64_t start = position + static_cast<int64_t>(kHeaderSize + blockSize);
  uint8_t chunkLength[4];
  if (a.majorVersion >= 4) reader.Read(chunkLength, 4);
  reader.Read(a.fields, kAttributesSize);
  a.end = start + ParseBlockHeader(block, a.majorVersion).length;
}

struct StreamReader {
  TStream& stream;
  void Read(void* target, size_t count) { stream.ReadBuffer(target, static_cast<int64_t>(count)); }
};

}  // namespace

const GraphicClass TPSPGraphic::Class = ReaderClass<TPSPGraphic>("TPSPGraphic");

bool TPSPGraphic::RecognizesStream(TStream& stream) {
  uint8_t header[kHeaderSize];
  if (!PeekHeader(stream, header, kHeaderSize)) return false;
  return HasSignature(header) && GetLE16(header + 32) >= 3;
}

bool TPSPGraphic::ParseImageProperties(TStream& stream, uint32_t imageIndex) {
  TRasterGraphic::ParseImageProperties(stream, imageIndex);
  Attributes a;
  StreamReader reader{stream};
  const int64_t position = stream.Position();
  ReadAttributes(reader, position, a);
  if (!HasSignature(a.header) || a.majorVersion < 3) return false;
  stream.SetPosition(a.end);

  const uint8_t* f = a.fields;
  const uint16_t depth = GetLE16(f + 19);
  TImageProperties& p = Properties();
  p.FormatVersion = a.majorVersion;
  if (depth == 24) {
    p.SampleBits = 8;
    p.SampleCount = 3;
    p.Scheme = TSampleScheme::ssRGB;
  } else {
    p.SampleBits = static_cast<uint8_t>(depth);
    p.SampleCount = 1;
    p.Scheme = f[27] != 0 ? TSampleScheme::ssGrey : TSampleScheme::ssPalette;
  }
  p.PixelBits = static_cast<uint8_t>(p.SampleBits * p.SampleCount);
  p.PixelWidth = GetLE32(f);
  p.PixelHeight = GetLE32(f + 4);
  compression_ = GetLE16(f + 17);
  static constexpr TCompressionKind kKinds[] = {TCompressionKind::ckNone, TCompressionKind::ckRunLength,
                                                TCompressionKind::ckDeflate, TCompressionKind::ckJPEG};
  p.CompressionKind = compression_ < 4 ? kKinds[compression_] : TCompressionKind::ckUnknown;
  const auto resolution = static_cast<float>(std::bit_cast<double>(uint64_t{GetLE32(f + 8)} |
                                                                    uint64_t{GetLE32(f + 12)} << 32));
  p.DpiX = f[16] == 2 ? resolution * 2.54f : resolution;
  p.DpiY = p.DpiX;
  return true;
}

void TPSPGraphic::PrepareImage(TImageLoad& load) {
  TByteSource& source = load.source;
  const TImageProperties& p = ImageProperties();
  Attributes a;
  ReadAttributes(source, load.base, a);
  const uint16_t version = a.majorVersion;
  source.Seek(a.end);

  TColorManager& colors = ColorManager();
  colors.SetSourceFlags(TSampleFlags{});
  colors.SetSourceBits(p.SampleBits);
  colors.SetTargetBits(p.SampleBits);
  colors.SetSourceSamples(p.SampleCount);
  colors.SetTargetSamples(p.SampleCount);
  colors.SetSourceScheme(p.Scheme);
  colors.SetTargetScheme(p.Scheme == TSampleScheme::ssRGB ? TSampleScheme::ssBGR : p.Scheme);
  SetPixelFormat(colors.BitmapFormatFor(1));
  switch (p.SampleBits) {
    case 1: rowStride_ = (uint64_t{load.width} + 7) / 8; break;
    case 4: rowStride_ = uint64_t{load.width} / 2 + 1; break;
    case 8: rowStride_ = load.width; break;
    default: RaiseInvalidColorFormat(ShortName());
  }
  // No decoder exists for JPEG channels or unknown compressions.
  if (compression_ > kDeflate)
    RaiseFormatErrorFmt(strings::kImageNotSupported, {strings::kCompressionScheme, ShortName()});

  // The blocks: the palette, and the first raster layer of the layer bank.
  const size_t blockSize = BlockHeaderSize(version);
  uint8_t header[14];
  bool layerFound = false;
  layerChannels_ = 0;
  int64_t channelsStart = 0;
  while (!source.AtEnd() && source.PeekByte() == '~') {
    source.Read(header, blockSize);
    const BlockHeader block = ParseBlockHeader(header, version);
    const int64_t next = source.Position() + block.length;
    if (block.type == kPaletteBlock) {
      if (version >= 4) source.Skip(4);  // chunk length
      const uint32_t entries = std::min(source.ReadLE32(), kMostPaletteEntries);
      std::vector<uint8_t> data(size_t{entries} * 4);
      source.Read(data.data(), data.size());
      SetPalette(colors.MakePalette(std::span<const uint8_t>(data), TPaletteLayout::plPacked8x4, entries, true));
    } else if (block.type == kLayerBankBlock && !layerFound) {
      while (source.Remaining() >= blockSize) {
        source.Read(header, blockSize);
        const BlockHeader layer = ParseBlockHeader(header, version);
        if (layer.type != kLayerBlock) break;
        const int64_t layerNext = source.Position() + layer.length;
        uint8_t info[kLayerInfoSize];
        uint16_t channels = 0;
        if (version >= 4) {
          const int64_t chunk = source.Position();
          const uint32_t chunkLength = source.ReadLE32();
          source.Skip(source.ReadLE16());  // the name
          source.Read(info, kLayerInfoSize);
          source.Seek(chunk + chunkLength);
          const int64_t bitmapChunk = source.Position();
          const uint32_t bitmapChunkLength = source.ReadLE32();
          source.Skip(2);  // bitmap count
          channels = source.ReadLE16();
          source.Seek(bitmapChunk + bitmapChunkLength);
        } else {
          source.Skip(kVersion3NameSize);
          source.Read(info, kLayerInfoSize);
          source.Skip(2);  // bitmap count
          channels = source.ReadLE16();
        }
        const uint8_t type = info[0];
        if (type == 0 || (type == 1 && version >= 4)) {
          layerFound = true;
          layerChannels_ = channels;
          channelsStart = source.Position();
          break;
        }
        source.Seek(layerNext);
      }
    }
    source.Seek(next);
  }
  // Without a raster layer there is nothing to show.
  if (!layerFound) RaiseInvalidImage(ShortName());
  if (layerChannels_ > 3) {
    colors.SetTargetScheme(TSampleScheme::ssBGRA);
    SetPixelFormat(TPixelFormat::pf32bit);
  }
  source.Seek(channelsStart);
  // A layer's planes may be smaller than the picture, so the bound is loose:
  // one plane of the picture at the best packing there is.
  load.leastDataBytes = rowStride_ * load.height / kBestPacking;
  load.zeroed = true;  // short channels leave rows black, and the alpha of 32-bit rows is not written
}

void TPSPGraphic::DecodeImage(TImageLoad& load) {
  TByteSource& source = load.source;
  const TImageProperties& p = ImageProperties();
  const uint16_t version = static_cast<uint16_t>(p.FormatVersion);
  const uint32_t height = load.height;
  const uint64_t planeBytes = rowStride_ * height;
  const bool colour = p.Scheme == TSampleScheme::ssRGB;

  // Channel type 0 (the single channel of grey and indexed layers), then
  // red, green and blue; each as large as the picture's plane, whatever
  // length the file gives it, so that missing rows stay black.
  const unsigned planeCount = colour ? 4 : 1;
  CheckWorkingMemory(planeCount * planeBytes, ShortName());
  std::vector<std::vector<uint8_t>> planes(planeCount, std::vector<uint8_t>(planeBytes));

  const size_t blockSize = BlockHeaderSize(version);
  uint8_t header[14];
  for (uint16_t i = 0; i < layerChannels_; ++i) {
    source.Read(header, blockSize);
    const int64_t next = source.Position() + ParseBlockHeader(header, version).length;
    if (version >= 4) source.Skip(4);  // chunk length
    uint8_t info[kChannelInfoSize];
    source.Read(info, kChannelInfoSize);
    // A channel's data lies within its block.
    const uint64_t compressedLength =
        std::min<uint64_t>(GetLE32(info), static_cast<uint64_t>(std::max<int64_t>(next - source.Position(), 0)));
    const uint32_t uncompressedLength = GetLE32(info + 4);
    const uint16_t channelType = GetLE16(info + 10);
    if (channelType < planeCount) {
      uint8_t* target = planes[channelType].data();
      const uint64_t wanted = std::min<uint64_t>(uncompressedLength, planeBytes);
      if (compression_ == kNoCompression) {
        source.Read(target, std::min<uint64_t>(compressedLength, wanted));
      } else {
        const std::vector<uint8_t> packed = source.ReadBlock(compressedLength);
        const uint8_t* input = packed.data();
        const auto inputSize = static_cast<int32_t>(packed.size());
        const auto outputCount = static_cast<int32_t>(wanted);
        if (compression_ == kRunLength) {
          TPSPRLEDecoder decoder;
          decoder.DecodeBlock(input, target, inputSize, outputCount);
        } else {
          TLZ77Decoder decoder(TLZ77Decoder::kFinish, false);
          decoder.StartDecoding();
          decoder.DecodeBlock(input, target, inputSize, outputCount);
          const int32_t result = decoder.InflateResult();
          decoder.FinishDecoding();
          // A channel larger than the picture's plane stops short of its end.
          if (result < 0 && result != Z_BUF_ERROR) RaiseFormatErrorFmt(strings::kCompressionError, {ShortName()});
        }
      }
    }
    // The next channel follows this block, whatever this one held.
    source.Seek(next);
  }

  TColorManager& colors = ColorManager();
  for (uint32_t y = 0; y < height; ++y) {
    const size_t offset = size_t{y} * rowStride_;
    uint8_t* target = ScanLine(static_cast<int32_t>(y));
    if (colour) {
      const void* const sources[3] = {planes[1].data() + offset, planes[2].data() + offset,
                                      planes[3].data() + offset};
      colors.TransformRow(std::span<const void* const>(sources), target, load.width);
    } else {
      colors.TransformRow(planes[0].data() + offset, target, load.width);
    }
    RowProgress(y, height);
  }
}

}  // namespace zembo
