#include "formats/png.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "color/color_manager.h"
#include "compression/deflate.h"
#include "graphic/graphic_strings.h"
#include "platform/byte_order.h"
#include "platform/exceptions.h"
#include "platform/limits.h"
#include "platform/messages.h"
#include "platform/png_unfilter.h"
#include "platform/streams.h"

namespace zembo {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr size_t kSignatureSize = sizeof kSignature;
constexpr size_t kChunkHeaderSize = 8;
constexpr size_t kCRCSize = 4;
constexpr uint32_t kHeaderDataSize = 13;
constexpr const char* kName = "PNG";
constexpr const char* kDataAfterImage = "Extra compressed data found in %s file after the end of the image.";
// No chunk may be longer than this, whatever the file holds.
constexpr uint32_t kLargestChunk = 0x7FFFFFFF;
// The most bytes one byte of deflate data can stand for (a 258-byte match in
// two bits): a file with less image data than its picture needs by this
// measure cannot fill it.
constexpr uint64_t kMostInflateRatio = 1032;

// Chunk types compare without regard to letter case.
bool IsType(const uint8_t* type, const char* name) {
  for (int i = 0; i < 4; ++i)
    if ((type[i] & 0xDF) != (static_cast<uint8_t>(name[i]) & 0xDF)) return false;
  return true;
}

bool IsCritical(const uint8_t* type) { return (type[0] & 0x20) == 0; }

uint32_t ChunkCRC(const uint8_t* type, const uint8_t* data, size_t length) {
  uLong crc = crc32(0, type, 4);
  // zlib takes lengths as 32-bit values; chunks are below 2^31 bytes. An
  // empty chunk's data may have no address, and given none crc32 answers its
  // starting value instead of going on: empty chunks add nothing.
  if (length > 0) crc = crc32(crc, data, static_cast<uInt>(length));
  return static_cast<uint32_t>(crc);
}

void CheckChunkLength(uint32_t length) {
  if (length > kLargestChunk || length > ReaderLimits().maxChunkBytes) RaiseChunkLimit(kName, length);
}

[[noreturn]] void RaiseCRCError() { RaiseFormatErrorFmt(strings::kCRCError, {kName}); }

// Unsigned 16-bit multiply-divides of the background and key colour rules.
uint8_t Scale16(uint16_t v) { return static_cast<uint8_t>(uint32_t{v} * 255 / 65535); }
uint8_t Five(uint16_t v) { return static_cast<uint8_t>(uint32_t{v} * 15 / 3); }

// A grey sample of a background or key colour as the bitmap holds it.
uint8_t GreySample(uint16_t v, uint8_t depth) {
  if (depth == 2) return Five(v);
  if (depth == 16) return Scale16(v);
  return static_cast<uint8_t>(v);
}

uint8_t ColorSample(uint16_t v, uint8_t depth) { return depth == 16 ? Scale16(v) : static_cast<uint8_t>(v); }

// Sample i of a row of samples of the given depth, as stored.
uint16_t RawSample(const uint8_t* row, size_t i, uint8_t depth) {
  switch (depth) {
    case 16: return GetBE16(row + 2 * i);
    case 8: return row[i];
    default: {
      const size_t bit = i * depth;
      return static_cast<uint16_t>((row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1));
    }
  }
}

// Pixel x of a row of the given bitmap format, as an index (indexed formats)
// or blue, green, red (24-bit).
unsigned IndexAt(const uint8_t* row, size_t x, TPixelFormat format) {
  switch (format) {
    case TPixelFormat::pf1bit: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case TPixelFormat::pf4bit: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
    default: return row[x];
  }
}

struct Pass {
  uint32_t rowStart, columnStart, rowStep, columnStep;
  uint8_t pixelMask;
};
constexpr Pass kAdam7[7] = {{0, 0, 8, 8, 0x80}, {0, 4, 8, 8, 0x08}, {4, 0, 8, 4, 0x88}, {0, 2, 4, 4, 0x22},
                            {2, 0, 4, 2, 0xAA}, {0, 1, 2, 2, 0x55}, {1, 0, 2, 1, 0xFF}};

}  // namespace

const GraphicClass TPNGGraphic::Class = ReaderClass<TPNGGraphic>();

bool TPNGGraphic::RecognizesStream(TStream& stream) {
  uint8_t bytes[kSignatureSize];
  return PeekHeader(stream, bytes, kSignatureSize) && std::memcmp(bytes, kSignature, kSignatureSize) == 0;
}

bool TPNGGraphic::ParseImageProperties(TStream& stream, uint32_t imageIndex) {
  TRasterGraphic::ParseImageProperties(stream, imageIndex);
  uint8_t signature[kSignatureSize];
  stream.ReadBuffer(signature, kSignatureSize);
  if (std::memcmp(signature, kSignature, kSignatureSize) != 0) return false;

  uint8_t chunk[kChunkHeaderSize];
  std::vector<uint8_t> data;
  // The data of the chunk whose header is in `chunk`, its CRC checked. The
  // length is checked against the file and the limits before allocating.
  auto readData = [&] {
    const uint32_t length = GetBE32(chunk);
    CheckChunkLength(length);
    if (length > static_cast<uint64_t>(std::max<int64_t>(stream.Size() - stream.Position(), 0)))
      throw EReadError();
    data.resize(length);
    stream.ReadBuffer(data.data(), length);
    uint8_t stored[kCRCSize];
    stream.ReadBuffer(stored, kCRCSize);
    if (GetBE32(stored) != ChunkCRC(chunk + 4, data.data(), data.size())) RaiseCRCError();
  };

  stream.ReadBuffer(chunk, kChunkHeaderSize);
  if (!IsType(chunk + 4, "IHDR")) return false;
  TImageProperties& p = Properties();
  p.Flags |= ifBigEndian;
  readData();
  if (data.size() < kHeaderDataSize) return false;  // a header too short to hold the image's size
  p.PixelWidth = GetBE32(data.data());
  p.PixelHeight = GetBE32(data.data() + 4);
  if (p.PixelWidth == 0 || p.PixelHeight == 0) return false;
  p.CompressionKind = data[10] == 0 ? TCompressionKind::ckDeflate : TCompressionKind::ckUnknown;
  p.SampleBits = data[8];
  p.SampleCount = 1;
  switch (data[9]) {
    case 0: p.Scheme = TSampleScheme::ssGrey; break;
    case 2: p.Scheme = TSampleScheme::ssRGB; p.SampleCount = 3; break;
    case 3: p.Scheme = TSampleScheme::ssPalette; break;
    case 4: p.Scheme = TSampleScheme::ssGreyAlpha; break;  // the alpha shows in HasAlphaSamples
    case 6: p.Scheme = TSampleScheme::ssRGBA; p.SampleCount = 4; break;
    default: p.Scheme = TSampleScheme::ssNone; break;
  }
  p.PixelBits = static_cast<uint8_t>(p.SampleCount * p.SampleBits);
  p.FilterMethod = data[11];
  p.IsInterlaced = data[12] != 0;
  p.HasAlphaSamples = p.Scheme == TSampleScheme::ssGreyAlpha || p.Scheme == TSampleScheme::ssRGBA ||
                      p.Scheme == TSampleScheme::ssBGRA;

  for (;;) {
    stream.ReadBuffer(chunk, kChunkHeaderSize);
    if (IsType(chunk + 4, "gAMA")) {
      readData();
      if (data.size() < 4) return false;
      p.GammaValue = static_cast<float>(GetBE32(data.data())) / 100000.0f;
      return true;
    }
    stream.Seek(int64_t{GetBE32(chunk)} + int64_t{kCRCSize}, TSeekOrigin::soCurrent);
    if (IsType(chunk + 4, "IEND")) return true;
  }
}

void TPNGGraphic::ReadChunkHeader(TByteSource& source) {
  uint8_t bytes[kChunkHeaderSize];
  source.Read(bytes, kChunkHeaderSize);
  chunk_.length = GetBE32(bytes);
  std::memcpy(chunk_.type, bytes + 4, 4);
}

void TPNGGraphic::ReadChunkData(TByteSource& source, uint32_t least) {
  CheckChunkLength(chunk_.length);
  chunkData_ = source.ReadBlock(chunk_.length);
  uint8_t stored[kCRCSize];
  source.Read(stored, kCRCSize);
  if (GetBE32(stored) != ChunkCRC(chunk_.type, chunkData_.data(), chunkData_.size())) RaiseCRCError();
  // Shorter data than the reader takes from the chunk is a damaged file.
  if (chunkData_.size() < least) RaiseInvalidImage(kName);
}

void TPNGGraphic::SkipChunk(TByteSource& source) {
  source.Skip(uint64_t{chunk_.length} + kCRCSize);
}

uint32_t TPNGGraphic::SetUpColors() {
  TColorManager& colors = ColorManager();
  const uint8_t depth = header_.bitDepth;
  auto accepts = [depth](std::initializer_list<uint8_t> depths) {
    return std::find(depths.begin(), depths.end(), depth) != depths.end();
  };
  // The source flags (16-bit samples high byte first) are set when a load
  // starts, the target's gamma flag by a gamma chunk, which may come before
  // a palette that sets the colours up again.
  uint32_t stride = 1;
  switch (header_.colorType) {
    case 0:
      if (!accepts({1, 2, 4, 8, 16})) RaiseInvalidColorFormat(kName);
      colors.Configure({TSampleScheme::ssGrey, depth, 1},
                       {TSampleScheme::ssGrey, depth == 2 ? 4u : depth == 16 ? 8u : depth, 1});
      SetPixelFormat(colors.BitmapFormatFor(1));
      SetPalette(colors.BuildGreyPalette(false));
      stride = (depth + 7u) / 8;
      break;
    case 2:
      if (!accepts({8, 16})) RaiseInvalidColorFormat(kName);
      colors.Configure({TSampleScheme::ssRGB, depth, 3}, {TSampleScheme::ssBGR, 8, 3});
      SetPixelFormat(TPixelFormat::pf24bit);
      stride = depth * 3u / 8;
      break;
    case 3:
      if (!accepts({1, 2, 4, 8})) RaiseInvalidColorFormat(kName);
      colors.Configure({TSampleScheme::ssPalette, depth, 1}, {TSampleScheme::ssPalette, depth == 2 ? 4u : depth, 1});
      SetPixelFormat(colors.BitmapFormatFor(1));
      stride = 1;
      break;
    case 4:
      // Grey with alpha keeps its alpha: the reader spreads each pair into a
      // 32-bit pixel itself (ConvertRow), as no converter does.
      if (!accepts({8, 16})) RaiseInvalidColorFormat(kName);
      colors.Configure({TSampleScheme::ssGreyAlpha, depth, 2}, {TSampleScheme::ssBGRA, 8, 4});
      SetPixelFormat(TPixelFormat::pf32bit);
      SetHasAlpha(true);
      stride = depth * 2u / 8;
      break;
    case 6:
      if (!accepts({8, 16})) RaiseInvalidColorFormat(kName);
      colors.Configure({TSampleScheme::ssRGBA, depth, 4}, {TSampleScheme::ssBGRA, 8, 4});
      SetPixelFormat(TPixelFormat::pf32bit);
      SetHasAlpha(true);
      stride = depth * 4u / 8;
      break;
    default:
      RaiseInvalidColorFormat(kName);
  }
  colorsSetUp_ = true;
  return stride;
}

void TPNGGraphic::ReadBackground() {
  const uint8_t type = header_.colorType, depth = header_.bitDepth;
  const uint8_t* d = chunkData_.data();
  if (type == 0 || type == 4)
    backgroundColor_ = GreySample(GetBE16(d), depth);
  else if (type == 2 || type == 6)
    backgroundColor_ = RGB(ColorSample(GetBE16(d), depth), ColorSample(GetBE16(d + 2), depth),
                           ColorSample(GetBE16(d + 4), depth));
  else
    backgroundColor_ = d[0];
}

void TPNGGraphic::ReadKeyColor() {
  const uint8_t* d = chunkData_.data();
  const uint8_t depth = header_.bitDepth;
  if (header_.colorType == 0) {
    keySamples_[0] = GetBE16(d);
    const uint8_t g = GreySample(keySamples_[0], depth);
    keyColor_ = RGB(g, g, g);
  } else if (header_.colorType == 2) {
    for (int i = 0; i < 3; ++i) keySamples_[i] = GetBE16(d + 2 * i);
    keyColor_ = RGB(ColorSample(keySamples_[0], depth), ColorSample(keySamples_[1], depth),
                    ColorSample(keySamples_[2], depth));
  } else if (header_.colorType == 3) {
    // One alpha for each of the first palette entries; the rest are opaque.
    paletteAlpha_.assign(chunkData_.begin(), chunkData_.begin() + std::min<size_t>(chunkData_.size(), 256));
  }
}

bool TPNGGraphic::HandleAncillary(TByteSource& source, bool apply) {
  const uint8_t* type = chunk_.type;
  const uint8_t colorType = header_.colorType;
  if (IsType(type, "PLTE")) {
    if (chunk_.length % 3 != 0) RaiseFormatErrorFmt(strings::kInvalidPalette, {kName});
    ReadChunkData(source);
    if (apply && colorType == 3) {
      pixelStride_ = SetUpColors();
      SetPalette(ColorManager().MakePalette(chunkData_, TPaletteLayout::plPacked8x3, chunk_.length / 3, false));
    }
    return true;
  }
  if (IsType(type, "gAMA")) {
    ReadChunkData(source, 4);
    if (apply) {
      TColorManager& colors = ColorManager();
      colors.ConfigureGamma(static_cast<float>(GetBE32(chunkData_.data())) / 100000.0f, 2.2f);
      colors.SetTargetFlags(colors.TargetFlags() | TSampleFlags::sfGamma);
      Properties().Flags |= ifApplyGamma;
    }
    return true;
  }
  if (IsType(type, "bKGD")) {
    const bool grey = colorType == 0 || colorType == 4, rgb = colorType == 2 || colorType == 6;
    ReadChunkData(source, grey ? 2 : rgb ? 6 : 1);
    if (apply) ReadBackground();
    return true;
  }
  if (IsType(type, "tRNS")) {
    ReadChunkData(source, colorType == 0 ? 2 : colorType == 2 ? 6 : 0);
    if (apply) ReadKeyColor();
    return true;
  }
  return false;
}

void TPNGGraphic::PrepareImage(TImageLoad& load) {
  TByteSource& source = load.source;
  source.Skip(kSignatureSize);
  backgroundColor_ = clWhite;
  keyColor_ = kNoKeyColor;
  paletteAlpha_.clear();
  transparencyAlpha_ = false;
  convertedPalette_.clear();
  dataAfterStream_ = false;
  colorsSetUp_ = false;
  pixelStride_ = 1;
  SetTransparent(false);
  SetHasAlpha(false);
  chunkData_.clear();
  ColorManager().SetSourceFlags(TSampleFlags::sfSwapBytes);  // 16-bit samples are stored high byte first
  // Gamma applies only to the load whose file asks for it.
  ColorManager().SetTargetFlags(ColorManager().TargetFlags() & ~TSampleFlags::sfGamma);

  ReadChunkHeader(source);
  ReadChunkData(source, kHeaderDataSize);
  const uint8_t* d = chunkData_.data();
  header_ = {GetBE32(d), GetBE32(d + 4), d[8], d[9], d[10], d[11], d[12]};
  if (ImageProperties().CompressionKind != TCompressionKind::ckDeflate)
    RaiseFormatErrorFmt(strings::kImageNotSupported, {strings::kCompressionScheme, kName});

  for (;;) {
    ReadChunkHeader(source);
    if (IsType(chunk_.type, "IDAT")) break;
    if (HandleAncillary(source, true)) continue;
    SkipChunk(source);
    if (IsType(chunk_.type, "IEND")) {
      load.width = load.height = 0;  // no image data: an empty picture
      return;
    }
    if (IsCritical(chunk_.type)) RaiseFormatError(strings::kUnknownCriticalChunk);
  }

  if (!colorsSetUp_) pixelStride_ = SetUpColors();
  if (keyColor_ != kNoKeyColor) {
    SetTransparentColor(keyColor_);
    SetTransparent(true);
  }
  if (TransparencyBecomesAlpha()) UseAlphaBitmap();
  // The bytes of every row, filter bytes included, however the passes cut them.
  const uint64_t rowBits = uint64_t{header_.width} * header_.bitDepth;
  const uint64_t sampleStride = header_.bitDepth == 16 ? pixelStride_ / 2 : pixelStride_;
  const uint64_t rawBytes = ((rowBits + 7) / 8 * sampleStride + 1) * header_.height;
  load.leastDataBytes = rawBytes / kMostInflateRatio;
  // The passes write every pixel, so nothing needs clearing first; the
  // background colour would be painted over everywhere. Except that rows of
  // packed pixels, written pixel by pixel in the interlaced passes, would
  // keep whatever the memory held in the bits past their last pixel.
  load.zeroed = header_.interlace == 1 && header_.bitDepth < 8;
}

void TPNGGraphic::FeedRow(TByteSource& source, TLZ77Decoder& decoder, uint8_t* dest, size_t count) {
  // A stream that ended with an earlier row leaves this one unfilled.
  if (count > 0 && decoder.InflateResult() == Z_STREAM_END)
    RaiseFormatErrorFmt(strings::kExtraCompressedData, {kName});
  while (count > 0) {
    if (decoder.InputLeft() == 0) {
      chunkData_.clear();
      inputOffset_ = 0;
      while (chunkData_.empty()) {
        if (!IsType(chunk_.type, "IDAT")) {
          // Out of image data. zlib may still hold output, or know that the
          // stream is complete, without having said so: one call without
          // input tells. Otherwise the rest of the row keeps what the buffer held.
          if (decoder.InflateResult() == 0) Inflate(decoder, nullptr, 0, dest, count);
          return;
        }
        ReadChunkData(source);
        ReadChunkHeader(source);
      }
    }
    const uint8_t* input = chunkData_.data() + inputOffset_;
    Inflate(decoder, input, chunkData_.size() - inputOffset_, dest, count);
  }
}

void TPNGGraphic::Inflate(TLZ77Decoder& decoder, const uint8_t* input, size_t inputSize, uint8_t*& dest,
                          size_t& count) {
  const uint8_t* start = input;
  uint8_t* output = dest;
  decoder.DecodeBlock(input, output, static_cast<int32_t>(inputSize), static_cast<int32_t>(count));
  inputOffset_ += static_cast<size_t>(input - start);
  const auto produced = static_cast<size_t>(output - dest);
  dest += produced;
  count -= produced;
  const int32_t result = decoder.InflateResult();
  if (result == Z_STREAM_END) {
    // The stream ended: the row must be complete. A stream that ends before
    // the picture is full fails with the next row.
    if (count != 0) RaiseFormatErrorFmt(strings::kExtraCompressedData, {kName});
    // Bytes after the end of the stream in the chunk that holds its end are
    // padding: the picture is whole, so it is shown with a warning. A chunk
    // none of whose bytes the stream needed (the inflater reads ahead, so the
    // stream may end only once the next chunk is given) is a further image
    // data chunk, consumed like any the picture does not need.
    const size_t used = static_cast<size_t>(input - start);
    const size_t leftInChunk = inputSize - used;
    const bool strandedInEarlierChunk = decoder.InputLeft() > leftInChunk;
    if (strandedInEarlierChunk || (used > 0 && leftInChunk > 0)) dataAfterStream_ = true;
    return;
  }
  // Without input, zlib's "no progress" only means the data ran out.
  if (result != Z_OK && !(inputSize == 0 && result == Z_BUF_ERROR))
    RaiseFormatErrorFmt(strings::kCompressionError, {kName});
}

bool TPNGGraphic::TransparencyBecomesAlpha() const {
  switch (header_.colorType) {
    case 0:
    case 2:
      return keyColor_ != kNoKeyColor;
    case 3: {
      // Alphas of entries the palette does not have, or all of 255, change nothing.
      const size_t entries = std::min(paletteAlpha_.size(), Palette().size());
      return std::any_of(paletteAlpha_.begin(), paletteAlpha_.begin() + static_cast<ptrdiff_t>(entries),
                         [](uint8_t a) { return a != 255; });
    }
    default:
      return false;
  }
}

void TPNGGraphic::UseAlphaBitmap() {
  transparencyAlpha_ = true;
  convertedFormat_ = PixelFormat();
  if (header_.colorType != 2) convertedPalette_ = Palette();
  SetPixelFormat(TPixelFormat::pf32bit);
  SetHasAlpha(true);
}

void TPNGGraphic::ConvertRowWithTransparency(const uint8_t* row, uint8_t* target, uint8_t pixelMask) {
  const uint8_t depth = header_.bitDepth, colorType = header_.colorType;
  // The colours come from the colour set-up (depth, gamma, 2-bit samples
  // widened to 4 bits) exactly as they would without alpha; the alpha from
  // the stored samples.
  ColorManager().TransformRow(row, convertedRow_.data(), header_.width, pixelMask);
  uint8_t mask = pixelMask;
  size_t stored = 0;  // the pass's pixels are stored one after another
  for (uint32_t x = 0; x < header_.width; ++x, mask = static_cast<uint8_t>((mask << 1) | (mask >> 7))) {
    if ((mask & 0x80) == 0) continue;
    uint8_t* pixel = target + size_t{x} * 4;
    uint8_t alpha = 255;
    if (colorType == 2) {
      std::memcpy(pixel, convertedRow_.data() + size_t{x} * 3, 3);
      // The key matches the stored samples exactly, before gamma and at 16 bits.
      if (RawSample(row, 3 * stored, depth) == keySamples_[0] &&
          RawSample(row, 3 * stored + 1, depth) == keySamples_[1] &&
          RawSample(row, 3 * stored + 2, depth) == keySamples_[2])
        alpha = 0;
    } else {
      const unsigned sample = RawSample(row, stored, depth);
      const unsigned index = IndexAt(convertedRow_.data(), x, convertedFormat_);
      // Indices past the palette show black, as in an indexed bitmap.
      const TPaletteEntry entry = index < convertedPalette_.size() ? convertedPalette_[index] : TPaletteEntry{};
      pixel[0] = entry.peBlue;
      pixel[1] = entry.peGreen;
      pixel[2] = entry.peRed;
      if (colorType == 3)
        alpha = sample < paletteAlpha_.size() ? paletteAlpha_[sample] : 255;
      else if (sample == keySamples_[0])
        alpha = 0;
    }
    pixel[3] = alpha;
    ++stored;
  }
}

void TPNGGraphic::ConvertRow(const uint8_t* row, int32_t y, uint8_t pixelMask) {
  uint8_t* target = ScanLine(y);
  if (transparencyAlpha_) {
    ConvertRowWithTransparency(row, target, pixelMask);
    return;
  }
  if (header_.colorType != 4) {
    ColorManager().TransformRow(row, target, header_.width, pixelMask);
    return;
  }
  // Grey and alpha. 16-bit samples reduce as the colour manager reduces
  // them; the grey passes through the gamma table as the grey ramp does.
  const size_t sample = header_.bitDepth / 8;
  const bool gamma = HasFlag(ColorManager().TargetFlags(), TSampleFlags::sfGamma);
  const auto& table = ColorManager().GammaTable();
  auto reduce = [sample](const uint8_t* p) {
    return sample == 1 ? p[0] : static_cast<uint8_t>(((p[0] << 8) | p[1]) / 257);
  };
  uint8_t mask = pixelMask;
  for (uint32_t x = 0; x < header_.width; ++x) {
    if (mask & 0x80) {
      const uint8_t grey = reduce(row), a = reduce(row + sample);
      const uint8_t g = gamma ? table[grey] : grey;
      uint8_t* pixel = target + size_t{x} * 4;
      pixel[0] = pixel[1] = pixel[2] = g;
      pixel[3] = a;
      row += 2 * sample;
    }
    mask = static_cast<uint8_t>((mask << 1) | (mask >> 7));
  }
}

void TPNGGraphic::DecodePasses(TByteSource& source, TLZ77Decoder& decoder) {
  const uint32_t width = header_.width, height = header_.height;
  const size_t bpp = pixelStride_;
  const size_t sampleStride = header_.bitDepth == 16 ? pixelStride_ / 2 : pixelStride_;
  auto rowSize = [&](uint64_t pixels) { return (pixels * header_.bitDepth + 7) / 8 * sampleStride + 1; };
  const uint64_t fullRow = rowSize(width);
  // Rows converted before their alpha is added, in the colour set-up's format.
  const uint64_t convertedBytes =
      transparencyAlpha_ ? (uint64_t{width} * zembo::BitsPerPixel(convertedFormat_) + 7) / 8 : 0;
  CheckWorkingMemory(2 * fullRow + convertedBytes + chunkData_.capacity(), kName);
  convertedRow_.assign(static_cast<size_t>(convertedBytes), 0);
  // Two rows alternate as current and prior; the prior row of a first row is zeros.
  std::vector<uint8_t> rows(static_cast<size_t>(2 * fullRow), 0);
  uint8_t* current = rows.data();
  uint8_t* prior = rows.data() + fullRow;

  if (header_.interlace != 1) {
    for (uint32_t y = 0; y < height; ++y) {
      FeedRow(source, decoder, current, fullRow);
      UnfilterPNGRow(current[0], current + 1, prior + 1, bpp, fullRow - 1);
      ConvertRow(current + 1, static_cast<int32_t>(y), 0xFF);
      std::swap(current, prior);
      RowProgress(y, height);
    }
    return;
  }
  for (int p = 0; p < 7; ++p) {
    const Pass& pass = kAdam7[p];
    if (width <= pass.columnStart) continue;
    const auto size = static_cast<size_t>(rowSize((width + pass.columnStep - pass.columnStart - 1) / pass.columnStep));
    std::memset(prior, 0, size);
    for (uint32_t y = pass.rowStart; y < height; y += pass.rowStep) {
      FeedRow(source, decoder, current, size);
      UnfilterPNGRow(current[0], current + 1, prior + 1, bpp, size - 1);
      ConvertRow(current + 1, static_cast<int32_t>(y), pass.pixelMask);
      std::swap(current, prior);
      if (p == 6) RowProgress(y + pass.rowStep, height);
    }
  }
}

void TPNGGraphic::DecodeImage(TImageLoad& load) {
  TByteSource& source = load.source;
  TLZ77Decoder decoder(TLZ77Decoder::kPartialFlush, false);
  decoder.StartDecoding();
  chunkData_.clear();
  inputOffset_ = 0;
  DecodePasses(source, decoder);
  if (dataAfterStream_) ShowWarning(strings::kWarning, FormatText(kDataAfterImage, {kName}));
  // Image data chunks the picture did not need are read (and checked).
  while (IsType(chunk_.type, "IDAT")) {
    ReadChunkData(source);
    ReadChunkHeader(source);
  }
  for (;;) {
    // A second run of image data after another chunk: the picture is
    // complete, so whatever it holds is data beyond the image's.
    if (IsType(chunk_.type, "IDAT")) RaiseFormatErrorFmt(strings::kExtraCompressedData, {kName});
    if (!HandleAncillary(source, false)) {
      SkipChunk(source);
      if (IsType(chunk_.type, "IEND")) break;
      if (IsCritical(chunk_.type)) RaiseFormatError(strings::kUnknownCriticalChunk);
    }
    ReadChunkHeader(source);
  }
  chunkData_ = {};
  convertedRow_ = {};
  decoder.FinishDecoding();
}

void DecodePNGIconEntry(std::span<const uint8_t> entry, TBitmap& image) {
  TMemoryStream stream(entry.data(), entry.size());
  if (!TPNGGraphic::RecognizesStream(stream)) RaiseInvalidImage(kName);
  TPNGGraphic png;
  png.LoadFromStream(stream);
  image.Assign(png);
  image.SetTransparent(png.Transparent());
  image.SetTransparentColor(png.TransparentColor());
}

}  // namespace zembo
