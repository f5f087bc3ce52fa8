#include "formats/tiff_samples.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace zembo {

namespace {

// Floats are brought to 0..1 and then held as fractions of this, so that
// every sample goes through the same integer rounding to 8 bits.
constexpr uint64_t kFloatScale = (uint64_t{1} << 24) - 1;

double HalfToDouble(uint32_t h) {
  const int exponent = static_cast<int>((h >> 10) & 0x1F);
  const double mantissa = h & 0x3FF;
  double v;
  if (exponent == 0)
    v = std::ldexp(mantissa, -24);
  else if (exponent == 31)
    v = mantissa == 0 ? INFINITY : NAN;
  else
    v = std::ldexp(mantissa + 1024, exponent - 25);
  return (h & 0x8000) ? -v : v;
}

// 24-bit floats: a sign, 7 bits of exponent (bias 63) and 16 of mantissa.
double Float24ToDouble(uint32_t f) {
  const int exponent = static_cast<int>((f >> 16) & 0x7F);
  const double mantissa = f & 0xFFFF;
  double v;
  if (exponent == 0)
    v = std::ldexp(mantissa, -62 - 16);
  else if (exponent == 127)
    v = mantissa == 0 ? INFINITY : NAN;
  else
    v = std::ldexp(mantissa + 65536, exponent - 63 - 16);
  return (f & 0x800000) ? -v : v;
}

// v of at most max to 8 bits, rounded to nearest.
inline uint8_t ScaleTo8(uint64_t v, uint64_t max) { return static_cast<uint8_t>((v * 510 + max) / (2 * max)); }

// A premultiplied colour of alpha a (both of the same maximum) as a straight
// 8-bit colour; a colour above its alpha is taken as full.
inline uint8_t Unpremultiply(uint64_t c, uint64_t a) {
  if (a == 0) return 0;
  return static_cast<uint8_t>(std::min<uint64_t>(255, (c * 510 + a) / (2 * a)));
}

inline uint8_t ClampByte(long v) { return static_cast<uint8_t>(std::clamp<long>(v, 0, 255)); }

}  // namespace

TSampleNormaliser::TSampleNormaliser(TSampleLayout layout, uint32_t width)
    : layout_(std::move(layout)), width_(width) {
  rawMax_ = layout_.floating ? kFloatScale : (layout_.bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << layout_.bits) - 1);
  mapEntries_ = static_cast<uint32_t>(layout_.colourMap.size() / 3);
  colour_.assign(size_t{width} * OutputSamples(), 0);
  if (HasAlpha()) alpha_.assign(width, 255);
}

namespace {

uint32_t SamplesOf(TNormalisedSamples output) {
  switch (output) {
    case TNormalisedSamples::nsGrey:
    case TNormalisedSamples::nsIndex: return 1;
    case TNormalisedSamples::nsCMYK: return 4;
    default: return 3;
  }
}

}  // namespace

uint32_t TSampleNormaliser::OutputSamples() const { return SamplesOf(layout_.output); }

uint64_t TSampleNormaliser::BufferBytes(const TSampleLayout& layout, uint64_t width) {
  return width * (SamplesOf(layout.output) + (layout.alphaSample >= 0 ? 1 : 0));
}

uint64_t TSampleNormaliser::StoredRowBytes(const TSampleLayout& layout, uint64_t pixels) {
  if (layout.output == TNormalisedSamples::nsYCbCr && layout.subsamplingX * layout.subsamplingY > 1) {
    const uint64_t units = (pixels + layout.subsamplingX - 1) / layout.subsamplingX;
    return units * (layout.subsamplingX * layout.subsamplingY + 2) * layout.bits / 8;
  }
  const uint64_t perPixel = layout.planar ? 1 : layout.samples;
  return (pixels * perPixel * layout.bits + 7) / 8;
}

uint64_t TSampleNormaliser::Raw(std::span<const uint8_t* const> planes, uint32_t x, uint32_t s) const {
  const uint8_t* row;
  uint64_t index;
  if (layout_.planar) {
    row = planes[s];
    index = x;
  } else {
    row = planes[0];
    index = uint64_t{x} * layout_.samples + s;
  }
  const uint32_t bits = layout_.bits;
  uint64_t v = 0;
  if (bits % 8 == 0) {
    const uint32_t bytes = bits / 8;
    const uint8_t* p = row + index * bytes;
    if (layout_.bigEndian)
      for (uint32_t i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    else
      for (uint32_t i = bytes; i-- > 0;) v = (v << 8) | p[i];
  } else {
    // Packed most significant bit first across the row.
    uint64_t bit = index * bits;
    for (uint32_t left = bits; left > 0;) {
      const uint32_t offset = static_cast<uint32_t>(bit % 8);
      const uint32_t take = std::min(left, 8 - offset);
      const uint32_t chunk = (row[bit / 8] >> (8 - offset - take)) & ((1u << take) - 1);
      v = (v << take) | chunk;
      bit += take;
      left -= take;
    }
  }
  if (!layout_.floating) return v;
  double f;
  switch (bits) {
    case 16: f = HalfToDouble(static_cast<uint32_t>(v)); break;
    case 24: f = Float24ToDouble(static_cast<uint32_t>(v)); break;
    case 32: f = std::bit_cast<float>(static_cast<uint32_t>(v)); break;
    default: f = std::bit_cast<double>(v); break;
  }
  if (!(f > 0)) return 0;  // NaN too
  if (f >= 1) return kFloatScale;
  return static_cast<uint64_t>(std::lround(f * kFloatScale));
}

void TSampleNormaliser::Convert(std::span<const uint8_t* const> planes, uint32_t subRow) {
  if (layout_.output == TNormalisedSamples::nsYCbCr) {
    ConvertYCbCr(planes, subRow);
    return;
  }
  const uint64_t max = rawMax_;
  const bool alpha = HasAlpha();
  const bool premultiplied = alpha && layout_.associatedAlpha;
  const auto alphaSample = static_cast<uint32_t>(alpha ? layout_.alphaSample : 0);
  const uint32_t outSamples = OutputSamples();
  uint8_t* out = colour_.data();
  for (uint32_t x = 0; x < width_; ++x, out += outSamples) {
    uint64_t a = max;
    if (alpha) {
      a = Raw(planes, x, alphaSample);
      alpha_[x] = ScaleTo8(a, max);
    }
    auto colour = [&](uint64_t c) { return premultiplied ? Unpremultiply(c, a) : ScaleTo8(c, max); };
    switch (layout_.output) {
      case TNormalisedSamples::nsGrey: out[0] = ScaleTo8(Raw(planes, x, 0), max); break;
      case TNormalisedSamples::nsIndex: out[0] = static_cast<uint8_t>(Raw(planes, x, 0)); break;
      case TNormalisedSamples::nsCMYK:
        for (uint32_t s = 0; s < 4; ++s) out[s] = colour(Raw(planes, x, s));
        break;
      default:
        if (!layout_.colourMap.empty()) {
          // An index past the map's entries is black.
          const uint64_t index = Raw(planes, x, 0);
          for (uint32_t s = 0; s < 3; ++s) {
            const uint8_t c =
                index < mapEntries_ ? static_cast<uint8_t>(layout_.colourMap[s * size_t{mapEntries_} + index] / 257) : 0;
            out[s] = premultiplied ? Unpremultiply(c, alpha_[x]) : c;
          }
        } else if (layout_.colourSamples == 1) {
          uint64_t grey = Raw(planes, x, 0);
          if (layout_.whiteIsZero) grey = max - grey;
          out[0] = out[1] = out[2] = colour(grey);
        } else {
          for (uint32_t s = 0; s < 3; ++s) out[s] = colour(Raw(planes, x, s));
        }
        break;
    }
  }
}

void TSampleNormaliser::ConvertYCbCr(std::span<const uint8_t* const> planes, uint32_t subRow) {
  const uint32_t sx = layout_.subsamplingX, sy = layout_.subsamplingY;
  const uint32_t unitBytes = sx * sy + 2;
  const auto& ref = layout_.referenceBlackWhite;
  // Black and white levels as the common decoders apply them: luma scaled to
  // 0..255, chroma to ±127 around 128, each truncated towards zero.
  // The levels come from the file: a level that is not a number counts as
  // zero, and one far outside the sample range is held inside what a long
  // takes before it is clamped to a byte.
  auto level = [](long c, float black, float white, float range) {
    const float span = white - black != 0 ? white - black : 1;
    const float v = (static_cast<float>(c) - black) * range / span;
    if (std::isnan(v)) return 0L;
    return static_cast<long>(std::clamp(v, -1024.0f, 1024.0f));
  };
  std::array<uint8_t, 256> luma, blue, red;
  for (int c = 0; c < 256; ++c) {
    luma[c] = ClampByte(level(c, ref[0], ref[1], 255));
    blue[c] = ClampByte(level(c - 128, ref[2] - 128, ref[3] - 128, 127) + 128);
    red[c] = ClampByte(level(c - 128, ref[4] - 128, ref[5] - 128, 127) + 128);
  }
  uint8_t* out = colour_.data();
  if (layout_.planar) {
    for (uint32_t x = 0; x < width_; ++x, out += 3) {
      out[0] = luma[planes[0][x]];
      out[1] = blue[planes[1][x]];
      out[2] = red[planes[2][x]];
    }
    return;
  }
  for (uint32_t x = 0; x < width_; ++x, out += 3) {
    const uint8_t* unit = planes[0] + size_t{x / sx} * unitBytes;
    out[0] = luma[unit[(subRow % sy) * sx + x % sx]];
    out[1] = blue[unit[sx * sy]];
    out[2] = red[unit[sx * sy + 1]];
  }
}

}  // namespace zembo
