#include "formats/paintshop.h"

#include <algorithm>
#include <array>
#include <memory>
#include <bit>
#include <zlib.h>
#include <cctype>
#include <cstring>
#include <span>
#include <string_view>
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
constexpr uint16_t kCompositeImageBlock = 9;
constexpr uint16_t kCompositeBankBlock = 16;
constexpr uint16_t kCompositeAttributesBlock = 17;
constexpr uint16_t kJPEGCompositeBlock = 18;
constexpr uint16_t kGroupExtensionBlock = 25;

// The composite attributes: chunk length, width, height, depth, compression,
// plane count, colour count, kind of picture.
constexpr size_t kCompositeAttributesSize = 24;
constexpr uint16_t kFullComposite = 0;

// Fields of the layer information.
constexpr size_t kLayerRect = 1;        // left, top, right, bottom
constexpr size_t kSavedLayerRect = 17;  // the part stored, within the layer's own
constexpr size_t kOpacity = 33;
constexpr size_t kLayerFlags = 35;
constexpr size_t kMaskRect = 38;
constexpr size_t kSavedMaskRect = 54;
constexpr size_t kMaskDisabled = 71;
constexpr uint8_t kVisibleFlag = 1;
constexpr uint8_t kMaskFlag = 2;

// What a channel holds, by its bitmap type.
constexpr uint16_t kTransparencyBitmap = 1;
constexpr uint16_t kUserMaskBitmap = 2;
constexpr uint16_t kCompositeTransparencyBitmap = 9;
bool IsTransparency(uint16_t bitmapType) {
  return bitmapType == kTransparencyBitmap || bitmapType == kCompositeTransparencyBitmap;
}

// The planes of one layer while it is laid: colour channels 0 to 3, then its
// transparency and its mask.
constexpr size_t kTransparencyPlane = 4;
constexpr size_t kMaskPlane = 5;
constexpr size_t kPlaneCount = 6;

// Compression of the channels.
constexpr uint16_t kNoCompression = 0;
constexpr uint16_t kRunLength = 1;
constexpr uint16_t kDeflate = 2;

// The palette holds at most 256 entries of 4 bytes.
constexpr uint32_t kMostPaletteEntries = 256;
// Deflate packs at best about 1032 bytes into one; a run of the run-length
// code, two bytes, makes at most 127.
constexpr uint64_t kBestPacking = 1032;
constexpr uint64_t kBestRunLengthPacking = 64;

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

const GraphicClass TPSPGraphic::Class = ReaderClass<TPSPGraphic>();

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

uint64_t TPSPGraphic::StrideOf(uint32_t width) const {
  switch (ImageProperties().SampleBits) {
    case 1: return (uint64_t{width} + 7) / 8;
    case 4: return uint64_t{width} / 2 + 1;
    default: return width;
  }
}

void TPSPGraphic::PrepareImage(TImageLoad& load) {
  TByteSource& source = load.source;
  const TImageProperties& p = ImageProperties();
  Attributes a;
  ReadAttributes(source, load.base, a);
  const uint16_t version = a.majorVersion;
  source.Seek(a.end);

  TColorManager& colors = ColorManager();
  colors.Configure({p.Scheme, p.SampleBits, p.SampleCount, TSampleFlags{}},
                   {p.Scheme == TSampleScheme::ssRGB ? TSampleScheme::ssBGR : p.Scheme, p.SampleBits, p.SampleCount});
  SetPixelFormat(colors.BitmapFormatFor(1));
  if (p.SampleBits != 1 && p.SampleBits != 4 && p.SampleBits != 8) RaiseInvalidColorFormat(ShortName());
  // No decoder exists for JPEG channels or unknown compressions.
  if (compression_ > kDeflate)
    RaiseFormatErrorFmt(strings::kImageNotSupported, {strings::kCompressionScheme, ShortName()});

  // The blocks: the palette, the composite image bank and the layer bank.
  const size_t blockSize = BlockHeaderSize(version);
  uint8_t header[14];
  bool layerBankSeen = false, rasterLayerSeen = false;
  std::vector<TLayerPlan> layers;
  std::vector<TLayerPlan> composite;
  TLayerPlan firstRaster;
  palette_.clear();
  // Reads the channel blocks' headers of a layer: whether one of them is its
  // transparency, and where a layer that holds none at all ends.
  auto scanChannels = [&](TLayerPlan& layer) {
    for (uint16_t i = 0; i < layer.channelCount && source.Remaining() >= blockSize + 16; ++i) {
      source.Read(header, blockSize);
      const int64_t next = source.Position() + ParseBlockHeader(header, version).length;
      if (version >= 4) source.Skip(4);  // chunk length
      uint8_t info[kChannelInfoSize];
      source.Read(info, kChannelInfoSize);
      const uint16_t bitmapType = GetLE16(info + 8);
      if (IsTransparency(bitmapType) && GetLE16(info + 10) == 0) layer.hasTransparency = true;
      source.Seek(next);
    }
  };
  // Whether the next bytes start a block of their own.
  auto atBlock = [&] {
    if (source.Remaining() < blockSize) return false;
    const int64_t here = source.Position();
    uint8_t marker[4];
    source.Read(marker, 4);
    source.Seek(here);
    return std::memcmp(marker, "~BK\0", 4) == 0;
  };

  while (!source.AtEnd() && source.PeekByte() == '~') {
    source.Read(header, blockSize);
    const BlockHeader block = ParseBlockHeader(header, version);
    const int64_t next = source.Position() + block.length;
    if (block.type == kPaletteBlock) {
      if (version >= 4) source.Skip(4);  // chunk length
      const uint32_t entries = std::min(source.ReadLE32(), kMostPaletteEntries);
      std::vector<uint8_t> data(size_t{entries} * 4);
      source.Read(data.data(), data.size());
      palette_ = colors.MakePalette(std::span<const uint8_t>(data), TPaletteLayout::plPacked8x4, entries, true);
      SetPalette(palette_);
    } else if (block.type == kCompositeBankBlock && version >= 4 && composite.empty()) {
      // Attributes of each stored picture, then the pictures in the same
      // order: a full-size one in the file's own depth is the picture as
      // the file shows it; thumbnails and JPEG copies are not.
      const int64_t chunk = source.Position();
      source.Seek(chunk + source.ReadLE32());
      struct Stored {
        uint32_t width, height;
        uint16_t depth, compression, type;
      };
      std::vector<Stored> stored;
      size_t pictures = 0;
      while (source.Position() < next && source.Remaining() >= blockSize) {
        source.Read(header, blockSize);
        const BlockHeader sub = ParseBlockHeader(header, version);
        const int64_t subNext = source.Position() + sub.length;
        if (sub.type == kCompositeAttributesBlock) {
          uint8_t f[kCompositeAttributesSize];
          source.Read(f, sizeof f);
          stored.push_back({GetLE32(f + 4), GetLE32(f + 8), GetLE16(f + 12), GetLE16(f + 14), GetLE16(f + 22)});
        } else if (sub.type == kCompositeImageBlock || sub.type == kJPEGCompositeBlock) {
          const size_t index = pictures++;
          if (sub.type == kCompositeImageBlock && index < stored.size()) {
            const Stored& s = stored[index];
            const uint16_t depth = p.SampleBits == 8 && p.SampleCount == 3 ? 24 : p.SampleBits;
            if (s.type == kFullComposite && s.width == load.width && s.height == load.height && s.depth == depth &&
                s.compression <= kDeflate) {
              const int64_t bitmapChunk = source.Position();
              const uint32_t bitmapChunkLength = source.ReadLE32();
              source.Skip(2);  // bitmap count
              TLayerPlan picture;
              picture.channelCount = source.ReadLE16();
              source.Seek(bitmapChunk + bitmapChunkLength);
              picture.channels = source.Position();
              picture.compression = s.compression;
              picture.width = s.width, picture.height = s.height;
              picture.composite = true;
              scanChannels(picture);
              composite.push_back(picture);
            }
          }
        }
        source.Seek(subNext);
      }
    } else if (block.type == kLayerBankBlock && !layerBankSeen) {
      layerBankSeen = true;
      // Groups (later versions) come before the layers they hold; a hidden
      // group hides all of them. Each entry: the layers it has yet to hold.
      struct Group {
        uint32_t left;
        bool visible;
      };
      std::vector<Group> groups;
      while (source.Position() < next && source.Remaining() >= blockSize) {
        source.Read(header, blockSize);
        const BlockHeader sub = ParseBlockHeader(header, version);
        if (sub.type != kLayerBlock) break;
        const int64_t layerNext = source.Position() + sub.length;
        uint8_t info[kLayerInfoSize];
        uint16_t channels = 0;
        uint32_t groupLayers = 0;
        bool group = false;
        if (version >= 4) {
          const int64_t chunk = source.Position();
          const uint32_t chunkLength = source.ReadLE32();
          source.Skip(source.ReadLE16());  // the name
          source.Read(info, kLayerInfoSize);
          source.Seek(chunk + chunkLength);
          // Later versions follow the layer information with blocks of
          // their own: a group's count of layers, and others not used here.
          while (atBlock() && source.Position() < layerNext) {
            source.Read(header, blockSize);
            const BlockHeader extension = ParseBlockHeader(header, version);
            const int64_t extensionNext = source.Position() + extension.length;
            if (extension.type == kGroupExtensionBlock) {
              source.Skip(4);  // chunk length
              groupLayers = source.ReadLE32();
              group = true;
            }
            source.Seek(extensionNext);
          }
        } else {
          source.Skip(kVersion3NameSize);
          source.Read(info, kLayerInfoSize);
        }
        // Groups that hold all their layers end before this one; it belongs
        // to the innermost group left.
        while (!groups.empty() && groups.back().left == 0) groups.pop_back();
        bool visible = (info[kLayerFlags] & kVisibleFlag) != 0;
        for (const Group& g : groups) visible = visible && g.visible;
        if (!groups.empty()) --groups.back().left;
        if (group && groupLayers > 0) groups.push_back({groupLayers, visible});

        const uint8_t type = info[0];
        if (type == 0 || (type == 1 && version >= 4)) {
          if (version >= 4) {
            const int64_t bitmapChunk = source.Position();
            const uint32_t bitmapChunkLength = source.ReadLE32();
            source.Skip(2);  // bitmap count
            channels = source.ReadLE16();
            source.Seek(bitmapChunk + bitmapChunkLength);
          } else {
            source.Skip(2);  // bitmap count
            channels = source.ReadLE16();
          }
          // Moves left and top by a rectangle's corner and gives its size: a
          // saved rectangle's corner counts from its own rectangle's.
          auto rect = [&](size_t at, int64_t& left, int64_t& top, uint32_t& width, uint32_t& height) {
            const auto l = static_cast<int32_t>(GetLE32(info + at)), t = static_cast<int32_t>(GetLE32(info + at + 4));
            const auto r = static_cast<int32_t>(GetLE32(info + at + 8));
            const auto b = static_cast<int32_t>(GetLE32(info + at + 12));
            left += l, top += t;
            width = static_cast<uint32_t>(std::clamp<int64_t>(int64_t{r} - l, 0, UINT32_MAX));
            height = static_cast<uint32_t>(std::clamp<int64_t>(int64_t{b} - t, 0, UINT32_MAX));
          };
          TLayerPlan layer;
          uint32_t w = 0, h = 0;  // the sizes of the outer rectangles, not needed
          // The saved rectangle lies within the layer's own one, and holds
          // what the file stores of it.
          rect(kLayerRect, layer.left, layer.top, w, h);
          rect(kSavedLayerRect, layer.left, layer.top, layer.width, layer.height);
          rect(kMaskRect, layer.maskLeft, layer.maskTop, w, h);
          rect(kSavedMaskRect, layer.maskLeft, layer.maskTop, layer.maskWidth, layer.maskHeight);
          layer.masked = (info[kLayerFlags] & kMaskFlag) != 0 && info[kMaskDisabled] == 0;
          layer.opacity = info[kOpacity];
          layer.channelCount = channels;
          layer.channels = source.Position();
          layer.compression = compression_;
          scanChannels(layer);
          if (!rasterLayerSeen) {
            // Shown on its own when no layer is visible: the whole canvas.
            firstRaster = layer;
            firstRaster.left = firstRaster.top = 0;
            firstRaster.width = load.width, firstRaster.height = load.height;
            firstRaster.opacity = 255;
            firstRaster.masked = false;
          }
          rasterLayerSeen = true;
          if (visible && layer.width > 0 && layer.height > 0) layers.push_back(layer);
        }
        source.Seek(layerNext);
      }
    }
    source.Seek(next);
  }
  // Without a raster layer there is nothing to show.
  if (!rasterLayerSeen && composite.empty()) RaiseInvalidImage(ShortName());
  // A file whose layers are all hidden or empty (some writers leave the
  // layer information blank) shows its first raster layer, as it always has.
  if (layers.empty()) layers.push_back(firstRaster);
  layers_ = composite.empty() ? std::move(layers) : std::move(composite);

  // One layer covering the canvas, wholly opaque, is the picture itself.
  whole_ = false;
  if (layers_.size() == 1) {
    const TLayerPlan& only = layers_[0];
    whole_ = only.left == 0 && only.top == 0 && only.width == load.width && only.height == load.height &&
             only.opacity == 255 && !only.hasTransparency && !only.masked;
  }
  if (!whole_) {
    // Layers lie over each other with their transparency: the canvas is a
    // 32-bit picture, transparent where no layer covers it.
    SetPixelFormat(TPixelFormat::pf32bit);
  }
  // A layer's planes may be smaller than the picture, so the bound is loose:
  // one plane of the picture at the best packing there is.
  load.leastDataBytes = 0;
  if (!layers_.empty()) {
    int64_t first = layers_[0].channels;
    for (const TLayerPlan& layer : layers_) first = std::min(first, layer.channels);
    source.Seek(first);
    load.leastDataBytes = StrideOf(load.width) * load.height / kBestPacking;
  }
  load.zeroed = true;  // short channels leave rows black, and uncovered pixels transparent
}

std::array<TPSPGraphic::TChannelSpot, TPSPGraphic::kPlanes> TPSPGraphic::LocateChannels(TByteSource& source,
                                                                                        const TLayerPlan& layer) {
  const TImageProperties& p = ImageProperties();
  const uint16_t version = static_cast<uint16_t>(p.FormatVersion);
  const uint64_t imageBytes = StrideOf(layer.width) * layer.height;
  const uint64_t transparencyBytes = uint64_t{layer.width} * layer.height;
  const uint64_t maskBytes = uint64_t{layer.maskWidth} * layer.maskHeight;
  const unsigned colourPlanes = p.Scheme == TSampleScheme::ssRGB ? 4 : 1;
  static_assert(kPlanes == kPlaneCount);
  std::array<TChannelSpot, kPlanes> spots{};

  source.Seek(layer.channels);
  const size_t blockSize = BlockHeaderSize(version);
  uint8_t header[14];
  for (uint16_t i = 0; i < layer.channelCount; ++i) {
    source.Read(header, blockSize);
    const int64_t next = source.Position() + ParseBlockHeader(header, version).length;
    if (version >= 4) source.Skip(4);  // chunk length
    uint8_t info[kChannelInfoSize];
    source.Read(info, kChannelInfoSize);
    // A channel's data lies within its block.
    const uint64_t compressedLength =
        std::min<uint64_t>(GetLE32(info), static_cast<uint64_t>(std::max<int64_t>(next - source.Position(), 0)));
    const uint32_t uncompressedLength = GetLE32(info + 4);
    const uint16_t bitmapType = GetLE16(info + 8);
    const uint16_t channelType = GetLE16(info + 10);
    size_t plane = kPlaneCount;
    uint64_t planeBytes = 0;
    if (IsTransparency(bitmapType)) {
      if (channelType == 0) plane = kTransparencyPlane, planeBytes = transparencyBytes;
    } else if (bitmapType == kUserMaskBitmap) {
      if (channelType == 0 && layer.masked) plane = kMaskPlane, planeBytes = maskBytes;
    } else if (channelType < colourPlanes) {
      plane = channelType, planeBytes = imageBytes;
    }
    if (plane < kPlaneCount && !spots[plane].present) {
      // No more than the channel's data can make: a layer may claim any
      // size, and what its channels leave out reads as zero.
      const uint64_t packing = layer.compression == kNoCompression ? 1
                               : layer.compression == kRunLength   ? kBestRunLengthPacking
                                                                    : kBestPacking;
      spots[plane] = {true, source.Position(), compressedLength,
                      std::min({planeBytes, uint64_t{uncompressedLength}, compressedLength * packing,
                                uint64_t{INT32_MAX}})};
    }
    // The next channel follows this block, whatever this one held.
    source.Seek(next);
  }
  return spots;
}

void TPSPGraphic::ReadLayerPlanes(TByteSource& source, const TLayerPlan& layer,
                                  std::vector<std::vector<uint8_t>>& planes) {
  const std::array<TChannelSpot, kPlanes> spots = LocateChannels(source, layer);
  planes.assign(kPlaneCount, {});
  uint64_t allocated = 0;
  for (size_t plane = 0; plane < kPlaneCount; ++plane) {
    const TChannelSpot& spot = spots[plane];
    if (!spot.present) continue;
    allocated += spot.wanted;
    CheckWorkingMemory(allocated, ShortName());
    std::vector<uint8_t>& target = planes[plane];
    target.resize(spot.wanted);
    source.Seek(spot.dataAt);
    if (layer.compression == kNoCompression) {
      source.Read(target.data(), spot.wanted);
    } else if (spot.wanted > 0) {
      const std::vector<uint8_t> packed = source.ReadBlock(spot.compressedLength);
      const uint8_t* input = packed.data();
      uint8_t* output = target.data();
      const auto inputSize = static_cast<int32_t>(packed.size());
      const auto outputCount = static_cast<int32_t>(spot.wanted);
      if (layer.compression == kRunLength) {
        TPSPRLEDecoder decoder;
        decoder.DecodeBlock(input, output, inputSize, outputCount);
      } else {
        TLZ77Decoder decoder(TLZ77Decoder::kFinish, false);
        decoder.StartDecoding();
        decoder.DecodeBlock(input, output, inputSize, outputCount);
        const int32_t result = decoder.InflateResult();
        decoder.FinishDecoding();
        // A channel larger than the plane stops short of its end.
        if (result < 0 && result != Z_BUF_ERROR) RaiseFormatErrorFmt(strings::kCompressionError, {ShortName()});
      }
    }
  }
}

void TPSPGraphic::DecodeImage(TImageLoad& load) {
  if (whole_)
    DecodeWholeLayer(load);
  else
    CompositeLayers(load);
}

namespace {

// One deflated channel inflated a row at a time, so a picture of three
// channels needs three rows at once rather than three whole planes. What the
// channel does not hold (it may stop short, or claim less than the plane)
// reads as zero, as in a plane filled from it.
class TDeflatedRows {
 public:
  TDeflatedRows(std::vector<uint8_t> packed, uint64_t wanted, size_t rowBytes)
      : packed_(std::move(packed)), input_(packed_.data()), row_(rowBytes), left_(wanted) {
    decoder_.StartDecoding();
  }
  ~TDeflatedRows() { decoder_.FinishDecoding(); }
  TDeflatedRows(const TDeflatedRows&) = delete;
  TDeflatedRows& operator=(const TDeflatedRows&) = delete;

  // The next row; fails as a whole plane would on damaged data.
  const uint8_t* Next(std::string_view shortName) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(left_, row_.size()));
    uint8_t* output = row_.data();
    if (count > 0 && !ended_) {
      const auto inputLeft = static_cast<int32_t>(packed_.size() - static_cast<size_t>(input_ - packed_.data()));
      decoder_.DecodeBlock(input_, output, inputLeft, static_cast<int32_t>(count));
      const int32_t result = decoder_.InflateResult();
      if (result < 0 && result != Z_BUF_ERROR) RaiseFormatErrorFmt(strings::kCompressionError, {shortName});
      ended_ = result != 0;
    }
    const auto made = static_cast<size_t>(output - row_.data());
    std::fill(row_.begin() + static_cast<std::ptrdiff_t>(made), row_.end(), uint8_t{0});
    left_ -= std::min<uint64_t>(left_, row_.size());
    return row_.data();
  }

 private:
  std::vector<uint8_t> packed_;
  const uint8_t* input_;
  std::vector<uint8_t> row_;
  uint64_t left_;  // bytes the channel may still give
  bool ended_ = false;
  TLZ77Decoder decoder_{TLZ77Decoder::kPartialFlush, false};
};

}  // namespace

void TPSPGraphic::DecodeWholeLayer(TImageLoad& load) {
  const TImageProperties& p = ImageProperties();
  const uint32_t height = load.height;
  const uint64_t stride = StrideOf(load.width);
  const bool colour = p.Scheme == TSampleScheme::ssRGB;
  TColorManager& colors = ColorManager();

  if (colour && layers_[0].compression == kDeflate) {
    const std::array<TChannelSpot, kPlanes> spots = LocateChannels(load.source, layers_[0]);
    std::vector<std::unique_ptr<TDeflatedRows>> channels;
    uint64_t packedBytes = 0;
    for (unsigned i = 1; i < 4; ++i) {
      const TChannelSpot& spot = spots[i];
      std::vector<uint8_t> packed;
      if (spot.present && spot.wanted > 0) {
        packedBytes += spot.compressedLength;
        CheckWorkingMemory(packedBytes, ShortName());
        load.source.Seek(spot.dataAt);
        packed = load.source.ReadBlock(spot.compressedLength);
      }
      channels.push_back(std::make_unique<TDeflatedRows>(std::move(packed), spot.present ? spot.wanted : 0,
                                                         static_cast<size_t>(stride)));
    }
    for (uint32_t y = 0; y < height; ++y) {
      const void* const sources[3] = {channels[0]->Next(ShortName()), channels[1]->Next(ShortName()),
                                      channels[2]->Next(ShortName())};
      colors.TransformRow(std::span<const void* const>(sources), ScanLine(static_cast<int32_t>(y)), load.width);
      RowProgress(y, height);
    }
    return;
  }

  std::vector<std::vector<uint8_t>> planes;
  ReadLayerPlanes(load.source, layers_[0], planes);
  // Planes the channels left short read as zero: black rows.
  const unsigned first = colour ? 1 : 0, end = colour ? 4 : 1;
  CheckWorkingMemory((end - first) * stride * height, ShortName());
  for (unsigned i = first; i < end; ++i) planes[i].resize(stride * height);

  for (uint32_t y = 0; y < height; ++y) {
    const size_t offset = size_t{y} * stride;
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

void TPSPGraphic::CompositeLayers(TImageLoad& load) {
  const TImageProperties& p = ImageProperties();
  const bool colour = p.Scheme == TSampleScheme::ssRGB;
  const unsigned bits = p.SampleBits;
  // Indexed and grey layers take their colours from the palette block; grey
  // ones without it are an even ramp.
  TPaletteEntries palette = palette_;
  if (!colour && palette.empty() && p.Scheme == TSampleScheme::ssGrey) {
    const unsigned levels = 1u << bits;
    for (unsigned i = 0; i < levels; ++i) {
      const auto v = static_cast<uint8_t>(i * 255 / (levels - 1));
      palette.push_back({v, v, v, 0});
    }
  }
  auto at = [](const std::vector<uint8_t>& plane, uint64_t index) -> uint8_t {
    return index < plane.size() ? plane[index] : 0;
  };

  std::vector<std::vector<uint8_t>> planes;
  for (const TLayerPlan& layer : layers_) {
    ReadLayerPlanes(load.source, layer, planes);
    const uint64_t stride = StrideOf(layer.width);
    // The part of the layer on the canvas.
    const int64_t x0 = std::max<int64_t>(layer.left, 0);
    const int64_t y0 = std::max<int64_t>(layer.top, 0);
    const int64_t x1 = std::min<int64_t>(layer.left + layer.width, load.width);
    // Rows past the end of what the channels hold are not laid: a layer
    // claims its size, its data shows how much of it there is.
    uint64_t dataRows = 0;
    for (unsigned i = colour ? 1 : 0; i < (colour ? 4u : 1u); ++i)
      dataRows = std::max<uint64_t>(dataRows, (planes[i].size() + stride - 1) / std::max<uint64_t>(stride, 1));
    const int64_t y1 = std::min<int64_t>(layer.top + static_cast<int64_t>(std::min<uint64_t>(dataRows, layer.height)),
                                         load.height);
    const bool transparency = layer.hasTransparency;
    const bool masked = layer.masked;
    for (int64_t y = y0; y < y1; ++y) {
      uint8_t* row = ScanLine(static_cast<int32_t>(y));
      const auto ly = static_cast<uint64_t>(y - layer.top);
      const int64_t my = y - layer.maskTop;
      for (int64_t x = x0; x < x1; ++x) {
        const auto lx = static_cast<uint64_t>(x - layer.left);
        unsigned alpha = layer.opacity;
        if (transparency) alpha = alpha * at(planes[kTransparencyPlane], ly * layer.width + lx) / 255;
        if (masked) {
          // Outside the stored part of the mask nothing is hidden.
          const int64_t mx = x - layer.maskLeft;
          if (mx >= 0 && my >= 0 && mx < layer.maskWidth && my < layer.maskHeight)
            alpha = alpha * at(planes[kMaskPlane], static_cast<uint64_t>(my) * layer.maskWidth +
                                                       static_cast<uint64_t>(mx)) / 255;
        }
        if (alpha == 0) continue;
        uint8_t r, g, b;
        if (colour) {
          const uint64_t i = ly * stride + lx;
          r = at(planes[1], i), g = at(planes[2], i), b = at(planes[3], i);
        } else {
          // Indices of 1, 4 or 8 bits, the leftmost in the high bits.
          const uint64_t bit = lx * bits;
          const uint8_t byte = at(planes[0], ly * stride + bit / 8);
          const unsigned index = (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
          const TPaletteEntry e = index < palette.size() ? palette[index] : TPaletteEntry{};
          r = e.peRed, g = e.peGreen, b = e.peBlue;
        }
        // Normal blending of straight colours: the layer over what is below.
        uint8_t* pixel = row + 4 * x;
        const unsigned below = pixel[3];
        const unsigned weight = alpha * 255 + below * (255 - alpha);  // the result's alpha, times 255
        auto blend = [&](uint8_t source, uint8_t target) {
          return static_cast<uint8_t>((source * alpha * 255 + target * below * (255 - alpha) + weight / 2) / weight);
        };
        pixel[0] = blend(b, pixel[0]);
        pixel[1] = blend(g, pixel[1]);
        pixel[2] = blend(r, pixel[2]);
        pixel[3] = static_cast<uint8_t>((weight + 127) / 255);
      }
    }
  }

  bool transparent = false;
  for (uint32_t y = 0; y < load.height; ++y) {
    const uint8_t* row = ScanLine(static_cast<int32_t>(y));
    for (uint32_t x = 0; x < load.width && !transparent; ++x) transparent = row[4 * size_t{x} + 3] != 255;
    RowProgress(y, load.height);
  }
  SetHasAlpha(transparent);
}

}  // namespace zembo
