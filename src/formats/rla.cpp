#include "formats/rla.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include "color/color_manager.h"
#include "compression/rle.h"
#include "graphic/graphic_strings.h"
#include "platform/byte_order.h"
#include "platform/streams.h"

namespace zembo {

namespace {

constexpr size_t kHeaderSize = 740;
constexpr uint16_t kRevision = 0xFFFE;
constexpr float kScreenGamma = 2.2f;

// A text field: up to its first zero byte, at most its full width.
std::string TextField(const uint8_t* bytes, size_t width) {
  const auto* begin = reinterpret_cast<const char*>(bytes);
  return std::string(begin, strnlen(begin, width));
}

std::string AsciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

int16_t GetBESigned16(const uint8_t* p) { return static_cast<int16_t>(GetBE16(p)); }

}  // namespace

const GraphicClass TRLAGraphic::Class = ReaderClass<TRLAGraphic>();

TRLAGraphic::Header TRLAGraphic::ParseHeader(const uint8_t* bytes) {
  Header h;
  h.activeLeft = GetBESigned16(bytes + 8);
  h.activeRight = GetBESigned16(bytes + 10);
  h.activeBottom = GetBESigned16(bytes + 12);
  h.activeTop = GetBESigned16(bytes + 14);
  h.colorChannels = GetBESigned16(bytes + 20);
  h.matteChannels = GetBESigned16(bytes + 22);
  h.revision = GetBE16(bytes + 26);
  h.gamma = TextField(bytes + 28, 16);
  h.channelSpace = AsciiLower(TextField(bytes + 580, 32));
  h.channelBits = GetBESigned16(bytes + 658);
  return h;
}

bool TRLAGraphic::RecognizesStream(TStream& stream) {
  uint8_t bytes[kHeaderSize];
  if (!PeekHeader(stream, bytes, kHeaderSize)) return false;
  const Header h = ParseHeader(bytes);
  return h.revision == kRevision && (h.channelSpace == "rgb" || h.channelSpace == "xyz");
}

std::optional<float> TRLAGraphic::ParseGammaText(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // from_chars reads the C locale's notation, whatever locale the program runs in.
  float value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

bool TRLAGraphic::ParseImageProperties(TStream& stream, uint32_t imageIndex) {
  TRasterGraphic::ParseImageProperties(stream, imageIndex);
  uint8_t bytes[kHeaderSize];
  stream.ReadBuffer(bytes, kHeaderSize);
  const Header& h = header_ = ParseHeader(bytes);

  TImageProperties& p = Properties();
  p.Flags = ifBigEndian;
  p.SampleCount = static_cast<uint8_t>(h.colorChannels + (h.matteChannels == 1 ? 1 : 0));
  p.SampleBits = static_cast<uint8_t>(h.channelBits);
  p.PixelBits = static_cast<uint8_t>(p.SampleBits * p.SampleCount);
  if (h.channelSpace == "rgb")
    p.Scheme = h.matteChannels > 0 ? TSampleScheme::ssRGBA : TSampleScheme::ssRGB;
  else if (h.channelSpace == "xyz")
    return false;
  p.GammaValue = ParseGammaText(h.gamma).value_or(1.0f);
  p.CompressionKind = TCompressionKind::ckRunLength;
  // A window whose right edge lies left of its left edge holds nothing.
  const int32_t width = int32_t{h.activeRight} - h.activeLeft + 1;
  p.PixelWidth = width > 0 ? static_cast<uint32_t>(width) : 0;
  p.PixelHeight = static_cast<uint32_t>(std::abs(int32_t{h.activeBottom} - h.activeTop) + 1);
  p.RowsBottomUp = h.activeBottom < h.activeTop;
  return true;
}

void TRLAGraphic::PrepareImage(TImageLoad& load) {
  TByteSource& source = load.source;
  TImageProperties& p = Properties();
  source.Skip(kHeaderSize);

  // Only three colour channels, with one matte channel or none, match the
  // red, green, blue (and alpha) samples the conversion writes.
  if (p.Scheme == TSampleScheme::ssNone) throw EColorConversionError(strings::kNoConversionMethod);
  const bool matte = p.Scheme == TSampleScheme::ssRGBA;
  if (header_.colorChannels != 3 || (matte && header_.matteChannels != 1))
    throw EColorConversionError(strings::kSampleCountMismatch);
  channels_ = matte ? 4 : 3;

  // Channels of more than 8 bits hold two bytes a sample and reach the
  // colour manager widened to 16 bits.
  const unsigned bits = p.SampleBits;
  bytesPerSample_ = bits > 8 ? 2 : 1;
  TColorManager& colors = ColorManager();
  colors.Configure({p.Scheme, bits > 8 && bits <= 16 ? 16u : bits, p.SampleCount},
                   {matte ? TSampleScheme::ssBGRA : TSampleScheme::ssBGR, std::min(bits, 8u), p.SampleCount});
  SetPixelFormat(colors.BitmapFormatFor(1));
  if (p.GammaValue != 1.0f) {
    colors.ConfigureGamma(p.GammaValue, kScreenGamma);
    colors.SetTargetFlags(colors.TargetFlags() | TSampleFlags::sfGamma);
    p.Flags |= ifApplyGamma;
  }
  if (load.width == 0) return;

  // The scanline table; then every row of every channel needs at least its
  // byte count and one two-byte packet per 128 bytes.
  offsets_.resize(load.height);
  if (uint64_t{4} * load.height > source.Remaining()) source.RaiseReadError();
  source.Read(offsets_.data(), 4 * size_t{load.height});
  for (uint32_t& offset : offsets_) offset = GetBE32(reinterpret_cast<const uint8_t*>(&offset));
  const uint64_t rowBytes = uint64_t{load.width} * bytesPerSample_;
  load.leastDataBytes = uint64_t{load.height} * channels_ * (2 + (rowBytes + 127) / 128 * 2);
  load.zeroed = false;
}

void TRLAGraphic::DecodeImage(TImageLoad& load) {
  TByteSource& source = load.source;
  const uint32_t width = load.width, height = load.height;
  const size_t rowBytes = size_t{width} * bytesPerSample_;
  const bool wide = bytesPerSample_ == 2;
  const unsigned bits = ImageProperties().SampleBits;
  TColorManager& colors = ColorManager();

  // The decoded channels, and for wide channels their samples as the colour
  // manager takes them (16 bits, low byte first).
  std::unique_ptr<uint8_t[]> planes = std::make_unique_for_overwrite<uint8_t[]>(channels_ * rowBytes);
  std::unique_ptr<uint8_t[]> samples;
  if (wide) samples = std::make_unique_for_overwrite<uint8_t[]>(channels_ * rowBytes);
  const void* sources[4] = {};
  for (unsigned c = 0; c < channels_; ++c)
    sources[c] = (wide ? samples.get() : planes.get()) + c * rowBytes;

  TRLADecoder decoder;
  decoder.StartDecoding();
  for (uint32_t i = 0; i < height; ++i) {
    source.Seek(load.base + int64_t{offsets_[i]});
    for (unsigned c = 0; c < channels_; ++c) {
      uint8_t count[2];
      source.Read(count, 2);
      const size_t n = GetBE16(count);
      const std::span<const uint8_t> packed = source.Window(n);
      if (packed.size() < n) source.RaiseReadError();
      uint8_t* plane = planes.get() + c * rowBytes;
      // What the data leaves undecoded stays black.
      std::memset(plane, 0, rowBytes);
      const uint8_t* in = packed.data();
      uint8_t* out = plane;
      decoder.DecodeBlock(in, out, static_cast<int32_t>(n), static_cast<int32_t>(rowBytes));
      source.Consume(n);
      if (wide) {
        // A plane of high bytes, then one of low bytes; samples of fewer
        // than 16 bits are stretched over the 16-bit range.
        uint8_t* target = samples.get() + c * rowBytes;
        const uint32_t mask = (1u << bits) - 1;
        for (uint32_t x = 0; x < width; ++x) {
          uint32_t v = (uint32_t{plane[x]} << 8 | plane[width + x]) & mask;
          if (bits < 16) v = (v << (16 - bits)) | (v >> (2 * bits - 16));
          target[2 * x] = static_cast<uint8_t>(v);
          target[2 * x + 1] = static_cast<uint8_t>(v >> 8);
        }
      }
    }
    const uint32_t row = ImageProperties().RowsBottomUp ? height - 1 - i : i;
    colors.TransformRow(std::span<const void* const>(sources, channels_), ScanLine(static_cast<int32_t>(row)),
                        width);
    RowProgress(i, height);
  }
  decoder.FinishDecoding();
  if (channels_ == 4) SetHasAlpha(true);
}

}  // namespace zembo
