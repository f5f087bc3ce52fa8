// The converters that change colour space: CMYK, CIE L*a*b*, YCbCr and
// Photo YCC into RGB or BGR. Each handles 8 and 16 bits per sample on each
// side and writes nothing for any other depth; none of them applies gamma.
#include <algorithm>
#include <cmath>

#include "color/converters.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace zembo {

namespace {

// round(x × f / 2^14), halves rounded up: what the vector path computes from
// a factor in 14-bit fixed point.
int FixedProduct(int x, int factor) { return (2 * x * factor + (1 << 14)) >> 15; }

}  // namespace

void BuildYCbCrTables(TYCbCrTables& tables, const std::array<float, 3>& coefficients, bool photoYCC) {
  const float kR = coefficients[0];
  const float kG = coefficients[1];
  const float kB = coefficients[2];
  const float crR = 2 - 2 * kR;
  const float cbB = 2 - 2 * kB;
  const auto crG = static_cast<float>(static_cast<long double>(kR) * crR / kG);
  const auto cbG = static_cast<float>(static_cast<long double>(kB) * cbB / kG);
  tables.crOffset = photoYCC ? 137 : 128;
  tables.cbOffset = photoYCC ? 156 : 128;
  // Products in extended precision, rounded to nearest with ties to even.
  // The weights may come from a file: products far beyond any real weight's
  // (infinite, or not a number after a division by a zero weight) are held
  // at a bound that still saturates every pixel, not converted out of range.
  auto round = [](long double v) {
    constexpr long double kBound = 1 << 24;
    if (!(v > -kBound)) v = v != v ? 0 : -kBound;
    if (v > kBound) v = kBound;
    return static_cast<int32_t>(std::nearbyint(v));
  };
  auto& lookup = tables.lookup;
  for (int i = 0; i < 256; ++i) {
    const long double r = i - tables.crOffset;
    const long double b = i - tables.cbOffset;
    lookup[0][i] = round(r * crR);
    lookup[1][i] = round(b * cbB);
    lookup[2][i] = -round(r * crG);
    lookup[3][i] = -round(b * cbG);
  }

  // The fixed-point factors stand in for the tables only where they give
  // every entry exactly; odd weights simply keep the table path.
  const float factors[4] = {crR, cbB, crG, cbG};
  tables.factorsExact = true;
  for (int t = 0; t < 4; ++t) {
    const long double scaled = std::nearbyint(static_cast<long double>(factors[t]) * (1 << 14));
    if (!(scaled >= 0 && scaled <= 32767)) {
      tables.factorsExact = false;
      break;
    }
    tables.factors[t] = static_cast<int16_t>(scaled);
    const int offset = (t == 0 || t == 2) ? tables.crOffset : tables.cbOffset;
    const int sign = t < 2 ? 1 : -1;
    for (int i = 0; i < 256 && tables.factorsExact; ++i)
      tables.factorsExact = lookup[t][i] == sign * FixedProduct(i - offset, tables.factors[t]);
  }
}

namespace {

bool IsColourDepth(uint8_t bits) { return bits == 8 || bits == 16; }

inline uint8_t Clamp8(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Writes one pixel's three colour samples in the target's order.
template <bool ToRGB>
inline void PutColour8(uint8_t* t, uint8_t red, uint8_t green, uint8_t blue) {
  t[0] = ToRGB ? red : blue;
  t[1] = green;
  t[2] = ToRGB ? blue : red;
}
template <bool ToRGB>
inline void PutColour16(uint8_t* t, uint16_t red, uint16_t green, uint16_t blue) {
  Store16(t, ToRGB ? red : blue);
  Store16(t + 2, green);
  Store16(t + 4, ToRGB ? blue : red);
}
// An 8-bit colour into an 8- or 16-bit target (widened by × 257).
template <bool ToRGB>
inline void PutColour(uint8_t* t, bool wideTarget, uint8_t red, uint8_t green, uint8_t blue) {
  if (wideTarget)
    PutColour16<ToRGB>(t, static_cast<uint16_t>(red * 257), static_cast<uint16_t>(green * 257),
                       static_cast<uint16_t>(blue * 257));
  else
    PutColour8<ToRGB>(t, red, green, blue);
}

// Three or four sample cursors over planes or interleaved samples.
struct TCursors {
  std::array<const uint8_t*, 4> at{};
  size_t step = 0;  // bytes per converted pixel
};

TCursors MakeCursors(std::span<const void* const> sources, bool planar, size_t count, size_t sampleSize) {
  TCursors cursors;
  if (planar) {
    for (size_t k = 0; k < count; ++k) cursors.at[k] = static_cast<const uint8_t*>(sources[k]);
    cursors.step = sampleSize;
  } else {
    const auto* base = static_cast<const uint8_t*>(sources[0]);
    for (size_t k = 0; k < count; ++k) cursors.at[k] = base + k * sampleSize;
    cursors.step = count * sampleSize;
  }
  return cursors;
}

// Reads a 16-bit sample in the source's byte order.
template <bool Swap>
inline uint16_t Sample16(const uint8_t* p) {
  const uint16_t v = Load16(p);
  return Swap ? Swap16(v) : v;
}

// The pixel loop shared by this file's converters: pixel(s, t) converts the
// source pixel at byte offset s into the target at byte offset t.
template <class Pixel>
void RunPixels(size_t sourceStep, size_t targetStep, uint32_t pixels, uint8_t pixelMask, Pixel pixel) {
  size_t s = 0;
  size_t t = 0;
  ForEachPixel(
      pixels, pixelMask,
      [&] {
        pixel(s, t);
        s += sourceStep;
        t += targetStep;
      },
      [&] { t += targetStep; });
}

size_t TargetStep(const TRowContext& context) {
  return (HasFlag(context.targetFlags, TSampleFlags::sfAlpha) ? 4 : 3) * (context.targetBits / 8);
}

// ---- CMYK ----------------------------------------------------------------

template <bool ToRGB>
uint32_t ConvertCMYKBlocks(const uint8_t* source, uint8_t* target, uint32_t pixels);


// With black at full strength the result is black whatever the inks; with no
// black each channel is the complement of its ink.
inline uint8_t CMYK8(unsigned x, unsigned k) {
  return Clamp8(255 - static_cast<int>(x - MulDivWord(static_cast<uint16_t>(x), static_cast<uint16_t>(k), 255) + k));
}
inline uint16_t CMYKInk16(uint16_t x, uint16_t k) {
  return static_cast<uint16_t>(x - MulDivWord(x, k, 65535) + k);
}

template <bool ToRGB, bool Swap>
void RunCMYK16(const TCursors& c, size_t targetStep, bool wideTarget, uint8_t* target, uint32_t pixels,
               uint8_t pixelMask) {
  const uint8_t *const cyan = c.at[0], *const magenta = c.at[1], *const yellow = c.at[2], *const black = c.at[3];
  RunPixels(c.step, targetStep, pixels, pixelMask, [&](size_t s, size_t t) {
    const uint16_t k = Sample16<Swap>(black + s);
    const uint16_t red = CMYKInk16(Sample16<Swap>(cyan + s), k);
    const uint16_t green = CMYKInk16(Sample16<Swap>(magenta + s), k);
    const uint16_t blue = CMYKInk16(Sample16<Swap>(yellow + s), k);
    if (wideTarget)
      PutColour16<ToRGB>(target + t, static_cast<uint16_t>(65535 - red), static_cast<uint16_t>(65535 - green),
                         static_cast<uint16_t>(65535 - blue));
    else
      PutColour8<ToRGB>(target + t, Clamp8(255 - red * 255 / 65535), Clamp8(255 - green * 255 / 65535),
                        Clamp8(255 - blue * 255 / 65535));
  });
}

template <bool ToRGB>
void ConvertCMYK(const TRowContext& context, std::span<const void* const> sources, uint8_t* target,
                 uint32_t pixels, uint8_t pixelMask) {
  if (!IsColourDepth(context.sourceBits) || !IsColourDepth(context.targetBits)) return;
  const size_t sampleSize = context.sourceBits / 8;
  const TCursors c = MakeCursors(sources, sources.size() == 4, 4, sampleSize);
  const size_t targetStep = TargetStep(context);
  const bool wideTarget = context.targetBits == 16;
  if (context.sourceBits == 8) {
    // Whole interleaved rows go sixteen pixels at a time where the processor
    // allows; the rest of the row takes the loop below.
    uint32_t done = 0;
    if (sources.size() != 4 && !wideTarget && targetStep == 3 && pixelMask == 0xFF)
      done = ConvertCMYKBlocks<ToRGB>(c.at[0], target, pixels);
    target += done * targetStep;
    pixels -= done;
    const size_t skipped = done * c.step;
    const uint8_t *const cyan = c.at[0] + skipped, *const magenta = c.at[1] + skipped,
                         *const yellow = c.at[2] + skipped, *const black = c.at[3] + skipped;
    auto run = [&](auto wide) {
      RunPixels(c.step, targetStep, pixels, pixelMask, [&](size_t s, size_t t) {
        const unsigned k = black[s];
        PutColour<ToRGB>(target + t, wide, CMYK8(cyan[s], k), CMYK8(magenta[s], k), CMYK8(yellow[s], k));
      });
    };
    // The target width as a compile-time constant keeps the test out of the loop.
    if (wideTarget)
      run(std::true_type{});
    else
      run(std::false_type{});
  } else if (HasFlag(context.sourceFlags, TSampleFlags::sfSwapBytes)) {
    RunCMYK16<ToRGB, true>(c, targetStep, wideTarget, target, pixels, pixelMask);
  } else {
    RunCMYK16<ToRGB, false>(c, targetStep, wideTarget, target, pixels, pixelMask);
  }
}

// ---- CIE L*a*b* ----------------------------------------------------------

// L*a*b* relative to a D65 white, through CIE XYZ into sRGB: the linear
// colours are encoded with the sRGB transfer curve, so that a mid grey
// (L* = 50) comes out as the 119 a screen shows for it rather than the 47 of
// its linear light.
inline double EncodeSRGB(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

template <bool ToRGB>
void PutLab(uint8_t* t, bool wideTarget, double l, double a, double b) {
  constexpr double kEpsilon = 216.0 / 24389.0;
  constexpr double kKappa = 24389.0 / 27.0;
  const double fy = (l + 16) / 116;
  const double fx = fy + a / 500;
  const double fz = fy - b / 200;
  auto inverse = [&](double f) { return f * f * f > kEpsilon ? f * f * f : (116 * f - 16) / kKappa; };
  const double x = 0.950456 * inverse(fx);
  const double y = l > kKappa * kEpsilon ? fy * fy * fy : l / kKappa;
  const double z = 1.088754 * inverse(fz);
  auto channel = [](double v) {
    const double scaled = std::nearbyint(255 * EncodeSRGB(std::clamp(v, 0.0, 1.0)));
    return static_cast<uint8_t>(scaled);
  };
  const uint8_t red = channel(3.2404542 * x - 1.5371385 * y - 0.4985314 * z);
  const uint8_t green = channel(-0.9692660 * x + 1.8760108 * y + 0.0415560 * z);
  const uint8_t blue = channel(0.0556434 * x - 0.2040259 * y + 1.0572252 * z);
  PutColour<ToRGB>(t, wideTarget, red, green, blue);
}

// 16-bit samples are read as the 8-bit encodings with eight more bits of
// precision: L (and unsigned a, b) over 257, signed a and b over 256. So
// 65535 is the 8-bit 255, and a signed 16-bit a* of 256 × n is the 8-bit n.
template <bool ToRGB>
void ConvertLab(const TRowContext& context, std::span<const void* const> sources, uint8_t* target,
                uint32_t pixels, uint8_t pixelMask) {
  if (!IsColourDepth(context.sourceBits) || !IsColourDepth(context.targetBits)) return;
  const bool planar = sources.size() > 1;
  if (planar && sources.size() < 3) return;
  const bool wide = context.sourceBits == 16;
  const TCursors c = MakeCursors(sources, planar, 3, wide ? 2 : 1);
  const bool scaledL = HasFlag(context.sourceFlags, TSampleFlags::sfLabScaledL);
  const bool offsetAB = HasFlag(context.sourceFlags, TSampleFlags::sfLabOffsetAB);
  const bool swap = HasFlag(context.sourceFlags, TSampleFlags::sfSwapBytes);
  const bool wideTarget = context.targetBits == 16;
  auto read = [&](const uint8_t* p) -> unsigned {
    if (!wide) return *p;
    return swap ? Sample16<true>(p) : Sample16<false>(p);
  };
  const double unit = wide ? 257.0 : 1.0;
  const double signedUnit = wide ? 256.0 : 1.0;
  RunPixels(c.step, TargetStep(context), pixels, pixelMask, [&](size_t s, size_t t) {
    double l = read(c.at[0] + s) / unit;
    if (scaledL) l /= 2.55;
    auto chroma = [&](unsigned raw) -> double {
      if (offsetAB) return raw / unit - 128;
      // Without the offset a* and b* are two's complement of the sample width.
      const int value = wide ? static_cast<int16_t>(raw) : static_cast<int8_t>(raw);
      return value / signedUnit;
    };
    PutLab<ToRGB>(target + t, wideTarget, l, chroma(read(c.at[1] + s)), chroma(read(c.at[2] + s)));
  });
}

// ---- YCbCr and Photo YCC -------------------------------------------------

template <bool ToRGB, bool Wide, bool Swap>
void RunYCbCrTables(const TCursors& c, size_t targetStep, bool wideTarget, const TYCbCrTables& tables,
                    uint8_t* target, uint32_t pixels, uint8_t pixelMask) {
  const int32_t* crToRed = tables.lookup[0].data();
  const int32_t* cbToBlue = tables.lookup[1].data();
  const int32_t* crToGreen = tables.lookup[2].data();
  const int32_t* cbToGreen = tables.lookup[3].data();
  // 16-bit samples are reduced to 8 bits before the lookups.
  auto read = [](const uint8_t* p) -> unsigned {
    if constexpr (Wide)
      return Scale16To8(Sample16<Swap>(p));
    else
      return *p;
  };
  const uint8_t *const luma = c.at[0], *const blueChroma = c.at[1], *const redChroma = c.at[2];
  auto run = [&](auto wide) {
    RunPixels(c.step, targetStep, pixels, pixelMask, [&](size_t s, size_t t) {
      const int y = static_cast<int>(read(luma + s));
      const unsigned cb = read(blueChroma + s);
      const unsigned cr = read(redChroma + s);
      PutColour<ToRGB>(target + t, wide, Clamp8(y + crToRed[cr]), Clamp8(y + cbToGreen[cb] + crToGreen[cr]),
                       Clamp8(y + cbToBlue[cb]));
    });
  };
  if (wideTarget)
    run(std::true_type{});
  else
    run(std::false_type{});
}

// Photo YCC from 16 bits to 16 bits keeps the full precision.
template <bool ToRGB, bool Swap>
void RunPhotoYCC16(const TCursors& c, size_t targetStep, uint8_t* target, uint32_t pixels, uint8_t pixelMask) {
  auto word = [](float v) { return static_cast<uint16_t>(std::clamp(std::nearbyint(v), 0.0f, 65535.0f)); };
  RunPixels(c.step, targetStep, pixels, pixelMask, [&](size_t s, size_t t) {
    const float y = 1.3584f * Sample16<Swap>(c.at[0] + s);
    const float c1 = static_cast<float>(Sample16<Swap>(c.at[1] + s)) - 40092;
    const float c2 = static_cast<float>(Sample16<Swap>(c.at[2] + s)) - 35209;
    PutColour16<ToRGB>(target + t, word(y + 1.8215f * c2), word(y - 0.9271435f * c2 - 0.4302726f * c1),
                       word(y + 2.2179f * c1));
  });
}

// Byte shuffles for sixteen 3-byte pixels: gathering sample k of every
// pixel from the three 16-byte parts of a 48-byte block, and scattering three
// 16-sample vectors back into the parts. 0x80 marks a byte to be zeroed.
struct TTripleShuffles {
  uint8_t gather[3][3][16];   // [sample][part][byte]
  uint8_t scatter[3][3][16];  // [part][sample][byte]
};
constexpr TTripleShuffles MakeTripleShuffles() {
  TTripleShuffles s{};
  for (int sample = 0; sample < 3; ++sample)
    for (int part = 0; part < 3; ++part)
      for (int i = 0; i < 16; ++i) {
        const int from = 3 * i + sample - 16 * part;
        s.gather[sample][part][i] = from >= 0 && from < 16 ? static_cast<uint8_t>(from) : 0x80;
        const int j = 16 * part + i;
        s.scatter[part][sample][i] = j % 3 == sample ? static_cast<uint8_t>(j / 3) : 0x80;
      }
  return s;
}
constexpr TTripleShuffles kTripleShuffles = MakeTripleShuffles();

#if defined(__x86_64__) || defined(__i386__)

__attribute__((target("ssse3"))) inline __m128i LoadShuffle(const uint8_t* mask) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask));
}

// Sixteen pixels at a time with byte shuffles and 16-bit fixed-point
// products; packing with unsigned saturation is the clamp to 0..255.
template <bool ToRGB>
__attribute__((target("ssse3"))) uint32_t ConvertYCbCrBlocksSSSE3(const uint8_t* source, uint8_t* target,
                                                                   uint32_t pixels, const TYCbCrTables& tables) {
  const auto& sh = kTripleShuffles;
  __m128i gather[3][3], scatter[3][3];
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      gather[a][b] = LoadShuffle(sh.gather[a][b]);
      scatter[a][b] = LoadShuffle(sh.scatter[a][b]);
    }
  const __m128i zero = _mm_setzero_si128();
  const __m128i crOffset = _mm_set1_epi16(tables.crOffset);
  const __m128i cbOffset = _mm_set1_epi16(tables.cbOffset);
  const __m128i crToRed = _mm_set1_epi16(tables.factors[0]);
  const __m128i cbToBlue = _mm_set1_epi16(tables.factors[1]);
  const __m128i crToGreen = _mm_set1_epi16(tables.factors[2]);
  const __m128i cbToGreen = _mm_set1_epi16(tables.factors[3]);
  uint32_t done = 0;
  for (; done + 16 <= pixels; done += 16) {
    const uint8_t* in = source + 3 * static_cast<size_t>(done);
    const __m128i part[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32))};
    __m128i sample[3];
    for (int k = 0; k < 3; ++k)
      sample[k] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(part[0], gather[k][0]),
                                            _mm_shuffle_epi8(part[1], gather[k][1])),
                               _mm_shuffle_epi8(part[2], gather[k][2]));
    __m128i red[2], green[2], blue[2];
    for (int half = 0; half < 2; ++half) {
      auto widen = [&](__m128i v) { return half == 0 ? _mm_unpacklo_epi8(v, zero) : _mm_unpackhi_epi8(v, zero); };
      const __m128i y = widen(sample[0]);
      // Twice the centred chroma: the rounding multiply divides by 2^15.
      const __m128i cb = _mm_slli_epi16(_mm_sub_epi16(widen(sample[1]), cbOffset), 1);
      const __m128i cr = _mm_slli_epi16(_mm_sub_epi16(widen(sample[2]), crOffset), 1);
      red[half] = _mm_add_epi16(y, _mm_mulhrs_epi16(cr, crToRed));
      blue[half] = _mm_add_epi16(y, _mm_mulhrs_epi16(cb, cbToBlue));
      green[half] = _mm_sub_epi16(_mm_sub_epi16(y, _mm_mulhrs_epi16(cb, cbToGreen)), _mm_mulhrs_epi16(cr, crToGreen));
    }
    const __m128i r = _mm_packus_epi16(red[0], red[1]);
    const __m128i g = _mm_packus_epi16(green[0], green[1]);
    const __m128i b = _mm_packus_epi16(blue[0], blue[1]);
    const __m128i first = ToRGB ? r : b;
    const __m128i third = ToRGB ? b : r;
    uint8_t* out = target + 3 * static_cast<size_t>(done);
    for (int p = 0; p < 3; ++p) {
      const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(first, scatter[p][0]),
                                                  _mm_shuffle_epi8(g, scatter[p][1])),
                                     _mm_shuffle_epi8(third, scatter[p][2]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * p), v);
    }
  }
  return done;
}

// Sixteen CMYK pixels at a time. 255 − (X − X·K div 255 + K) equals
// (255 − X)·(255 − K) div 255 for bytes, and p div 255 equals p·0x8081 div 2^23
// for every 16-bit p, so each channel is one product, one high product and a shift.
template <bool ToRGB>
__attribute__((target("ssse3"))) uint32_t ConvertCMYKBlocksSSSE3(const uint8_t* source, uint8_t* target,
                                                                  uint32_t pixels) {
  const auto& sh = kTripleShuffles;
  __m128i scatter[3][3];
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) scatter[a][b] = LoadShuffle(sh.scatter[a][b]);
  // Within 16 bytes (four pixels), group the bytes by ink: C0..C3, M0..M3, Y0..Y3, K0..K3.
  const __m128i byInk = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  const __m128i zero = _mm_setzero_si128();
  const __m128i full = _mm_set1_epi8(static_cast<char>(0xFF));
  const __m128i reciprocal = _mm_set1_epi16(static_cast<short>(0x8081));
  uint32_t done = 0;
  for (; done + 16 <= pixels; done += 16) {
    const uint8_t* in = source + 4 * static_cast<size_t>(done);
    __m128i part[4];
    for (int p = 0; p < 4; ++p)
      part[p] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * p)), byInk);
    const __m128i cm01 = _mm_unpacklo_epi32(part[0], part[1]);  // C0-7 of parts 0, 1 then M
    const __m128i yk01 = _mm_unpackhi_epi32(part[0], part[1]);
    const __m128i cm23 = _mm_unpacklo_epi32(part[2], part[3]);
    const __m128i yk23 = _mm_unpackhi_epi32(part[2], part[3]);
    // The complements of the inks, 16 pixels each: cyan, magenta, yellow, black.
    const __m128i ink[4] = {_mm_xor_si128(_mm_unpacklo_epi64(cm01, cm23), full),
                            _mm_xor_si128(_mm_unpackhi_epi64(cm01, cm23), full),
                            _mm_xor_si128(_mm_unpacklo_epi64(yk01, yk23), full),
                            _mm_xor_si128(_mm_unpackhi_epi64(yk01, yk23), full)};
    const __m128i black[2] = {_mm_unpacklo_epi8(ink[3], zero), _mm_unpackhi_epi8(ink[3], zero)};
    __m128i colour[3];  // red from cyan, green from magenta, blue from yellow
    for (int c = 0; c < 3; ++c) {
      __m128i halves[2];
      for (int half = 0; half < 2; ++half) {
        const __m128i x = half == 0 ? _mm_unpacklo_epi8(ink[c], zero) : _mm_unpackhi_epi8(ink[c], zero);
        halves[half] = _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(x, black[half]), reciprocal), 7);
      }
      colour[c] = _mm_packus_epi16(halves[0], halves[1]);
    }
    const __m128i first = ToRGB ? colour[0] : colour[2];
    const __m128i third = ToRGB ? colour[2] : colour[0];
    uint8_t* out = target + 3 * static_cast<size_t>(done);
    for (int p = 0; p < 3; ++p) {
      const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(first, scatter[p][0]),
                                                  _mm_shuffle_epi8(colour[1], scatter[p][1])),
                                     _mm_shuffle_epi8(third, scatter[p][2]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * p), v);
    }
  }
  return done;
}

// The same two kernels on 256-bit registers: each 128-bit lane works on its
// own block of sixteen pixels, so the shuffles stay within lanes and the
// code is the 16-pixel code twice as wide.
__attribute__((target("avx2"))) inline __m256i LoadLanes(const uint8_t* low, const uint8_t* high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}
__attribute__((target("avx2"))) inline void StoreLanes(uint8_t* low, uint8_t* high, __m256i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(low), _mm256_castsi256_si128(v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(high), _mm256_extracti128_si256(v, 1));
}
__attribute__((target("avx2"))) inline __m256i BroadcastShuffle(const uint8_t* mask) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mask)));
}

template <bool ToRGB>
__attribute__((target("avx2"))) uint32_t ConvertYCbCrBlocksAVX2(const uint8_t* source, uint8_t* target,
                                                                 uint32_t pixels, const TYCbCrTables& tables) {
  const auto& sh = kTripleShuffles;
  __m256i gather[3][3], scatter[3][3];
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      gather[a][b] = BroadcastShuffle(sh.gather[a][b]);
      scatter[a][b] = BroadcastShuffle(sh.scatter[a][b]);
    }
  const __m256i zero = _mm256_setzero_si256();
  const __m256i crOffset = _mm256_set1_epi16(tables.crOffset);
  const __m256i cbOffset = _mm256_set1_epi16(tables.cbOffset);
  const __m256i crToRed = _mm256_set1_epi16(tables.factors[0]);
  const __m256i cbToBlue = _mm256_set1_epi16(tables.factors[1]);
  const __m256i crToGreen = _mm256_set1_epi16(tables.factors[2]);
  const __m256i cbToGreen = _mm256_set1_epi16(tables.factors[3]);
  uint32_t done = 0;
  for (; done + 32 <= pixels; done += 32) {
    const uint8_t* in = source + 3 * static_cast<size_t>(done);
    const __m256i part[3] = {LoadLanes(in, in + 48), LoadLanes(in + 16, in + 64), LoadLanes(in + 32, in + 80)};
    __m256i sample[3];
    for (int k = 0; k < 3; ++k)
      sample[k] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(part[0], gather[k][0]),
                                                  _mm256_shuffle_epi8(part[1], gather[k][1])),
                                  _mm256_shuffle_epi8(part[2], gather[k][2]));
    __m256i red[2], green[2], blue[2];
    for (int half = 0; half < 2; ++half) {
      // Lambdas do not take on the function's target, so the widening is spelled out.
      __m256i wide[3];
      for (int k = 0; k < 3; ++k)
        wide[k] = half == 0 ? _mm256_unpacklo_epi8(sample[k], zero) : _mm256_unpackhi_epi8(sample[k], zero);
      const __m256i y = wide[0];
      const __m256i cb = _mm256_slli_epi16(_mm256_sub_epi16(wide[1], cbOffset), 1);
      const __m256i cr = _mm256_slli_epi16(_mm256_sub_epi16(wide[2], crOffset), 1);
      red[half] = _mm256_add_epi16(y, _mm256_mulhrs_epi16(cr, crToRed));
      blue[half] = _mm256_add_epi16(y, _mm256_mulhrs_epi16(cb, cbToBlue));
      green[half] = _mm256_sub_epi16(_mm256_sub_epi16(y, _mm256_mulhrs_epi16(cb, cbToGreen)),
                                     _mm256_mulhrs_epi16(cr, crToGreen));
    }
    const __m256i r = _mm256_packus_epi16(red[0], red[1]);
    const __m256i g = _mm256_packus_epi16(green[0], green[1]);
    const __m256i b = _mm256_packus_epi16(blue[0], blue[1]);
    const __m256i first = ToRGB ? r : b;
    const __m256i third = ToRGB ? b : r;
    uint8_t* out = target + 3 * static_cast<size_t>(done);
    for (int p = 0; p < 3; ++p) {
      const __m256i v = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(first, scatter[p][0]),
                                                        _mm256_shuffle_epi8(g, scatter[p][1])),
                                        _mm256_shuffle_epi8(third, scatter[p][2]));
      StoreLanes(out + 16 * p, out + 48 + 16 * p, v);
    }
  }
  return done;
}

template <bool ToRGB>
__attribute__((target("avx2"))) uint32_t ConvertCMYKBlocksAVX2(const uint8_t* source, uint8_t* target,
                                                                uint32_t pixels) {
  const auto& sh = kTripleShuffles;
  __m256i scatter[3][3];
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) scatter[a][b] = BroadcastShuffle(sh.scatter[a][b]);
  const __m256i byInk = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5,
                                         9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i full = _mm256_set1_epi8(static_cast<char>(0xFF));
  const __m256i reciprocal = _mm256_set1_epi16(static_cast<short>(0x8081));
  uint32_t done = 0;
  for (; done + 32 <= pixels; done += 32) {
    const uint8_t* in = source + 4 * static_cast<size_t>(done);
    __m256i part[4];
    for (int p = 0; p < 4; ++p) part[p] = _mm256_shuffle_epi8(LoadLanes(in + 16 * p, in + 64 + 16 * p), byInk);
    const __m256i cm01 = _mm256_unpacklo_epi32(part[0], part[1]);
    const __m256i yk01 = _mm256_unpackhi_epi32(part[0], part[1]);
    const __m256i cm23 = _mm256_unpacklo_epi32(part[2], part[3]);
    const __m256i yk23 = _mm256_unpackhi_epi32(part[2], part[3]);
    const __m256i ink[4] = {_mm256_xor_si256(_mm256_unpacklo_epi64(cm01, cm23), full),
                            _mm256_xor_si256(_mm256_unpackhi_epi64(cm01, cm23), full),
                            _mm256_xor_si256(_mm256_unpacklo_epi64(yk01, yk23), full),
                            _mm256_xor_si256(_mm256_unpackhi_epi64(yk01, yk23), full)};
    const __m256i black[2] = {_mm256_unpacklo_epi8(ink[3], zero), _mm256_unpackhi_epi8(ink[3], zero)};
    __m256i colour[3];
    for (int c = 0; c < 3; ++c) {
      __m256i halves[2];
      for (int half = 0; half < 2; ++half) {
        const __m256i x = half == 0 ? _mm256_unpacklo_epi8(ink[c], zero) : _mm256_unpackhi_epi8(ink[c], zero);
        halves[half] = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_mullo_epi16(x, black[half]), reciprocal), 7);
      }
      colour[c] = _mm256_packus_epi16(halves[0], halves[1]);
    }
    const __m256i first = ToRGB ? colour[0] : colour[2];
    const __m256i third = ToRGB ? colour[2] : colour[0];
    uint8_t* out = target + 3 * static_cast<size_t>(done);
    for (int p = 0; p < 3; ++p) {
      const __m256i v = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(first, scatter[p][0]),
                                                        _mm256_shuffle_epi8(colour[1], scatter[p][1])),
                                        _mm256_shuffle_epi8(third, scatter[p][2]));
      StoreLanes(out + 16 * p, out + 48 + 16 * p, v);
    }
  }
  return done;
}

#endif

// Converts as many whole blocks of sixteen pixels as the vector path can and
// answers how many pixels it converted (0 without the processor support or
// with factors that do not reproduce the tables).
template <bool ToRGB>
uint32_t ConvertYCbCrBlocks(const uint8_t* source, uint8_t* target, uint32_t pixels, const TYCbCrTables& tables) {
#if defined(__x86_64__) || defined(__i386__)
  const TInstructionSet set = ActiveInstructionSet();
  if (!tables.factorsExact) return 0;
  uint32_t done = 0;
  if (set >= TInstructionSet::isAVX2) done = ConvertYCbCrBlocksAVX2<ToRGB>(source, target, pixels, tables);
  if (set >= TInstructionSet::isSSSE3)
    done += ConvertYCbCrBlocksSSSE3<ToRGB>(source + 3 * static_cast<size_t>(done),
                                           target + 3 * static_cast<size_t>(done), pixels - done, tables);
  return done;
#endif
  (void)source;
  (void)target;
  (void)pixels;
  (void)tables;
  return 0;
}

// As ConvertYCbCrBlocks, for CMYK.
template <bool ToRGB>
uint32_t ConvertCMYKBlocks(const uint8_t* source, uint8_t* target, uint32_t pixels) {
#if defined(__x86_64__) || defined(__i386__)
  const TInstructionSet set = ActiveInstructionSet();
  uint32_t done = 0;
  if (set >= TInstructionSet::isAVX2) done = ConvertCMYKBlocksAVX2<ToRGB>(source, target, pixels);
  if (set >= TInstructionSet::isSSSE3)
    done += ConvertCMYKBlocksSSSE3<ToRGB>(source + 4 * static_cast<size_t>(done),
                                          target + 3 * static_cast<size_t>(done), pixels - done);
  return done;
#endif
  (void)source;
  (void)target;
  (void)pixels;
  return 0;
}

template <bool ToRGB, bool PhotoYCC>
void ConvertYCbCr(const TRowContext& context, std::span<const void* const> sources, uint8_t* target,
                  uint32_t pixels, uint8_t pixelMask) {
  if (!IsColourDepth(context.sourceBits) || !IsColourDepth(context.targetBits)) return;
  const bool planar = sources.size() > 1;
  if (planar && sources.size() < 3) return;
  const bool wide = context.sourceBits == 16;
  const bool wideTarget = context.targetBits == 16;
  const bool swap = HasFlag(context.sourceFlags, TSampleFlags::sfSwapBytes);
  const TCursors c = MakeCursors(sources, planar, 3, wide ? 2 : 1);
  const size_t targetStep = TargetStep(context);
  const auto& tables = *context.yCbCr;
  if (PhotoYCC && wide && wideTarget) {
    if (swap)
      RunPhotoYCC16<ToRGB, true>(c, targetStep, target, pixels, pixelMask);
    else
      RunPhotoYCC16<ToRGB, false>(c, targetStep, target, pixels, pixelMask);
  } else if (!wide) {
    // Whole interleaved 8-bit rows go sixteen pixels at a time where the
    // processor and the factors allow; the rest of the row takes the tables.
    uint32_t done = 0;
    if (!planar && !wideTarget && targetStep == 3 && pixelMask == 0xFF)
      done = ConvertYCbCrBlocks<ToRGB>(c.at[0], target, pixels, tables);
    // Only the three cursors in use move on; the fourth stays null.
    TCursors rest = c;
    for (size_t k = 0; k < 3; ++k) rest.at[k] += done * c.step;
    RunYCbCrTables<ToRGB, false, false>(rest, targetStep, wideTarget, tables, target + done * targetStep,
                                        pixels - done, pixelMask);
  } else if (swap) {
    RunYCbCrTables<ToRGB, true, true>(c, targetStep, wideTarget, tables, target, pixels, pixelMask);
  } else {
    RunYCbCrTables<ToRGB, true, false>(c, targetStep, wideTarget, tables, target, pixels, pixelMask);
  }
}

}  // namespace

void ConvertCMYKToBGR(const TRowContext& context, std::span<const void* const> sources, uint8_t* target,
                      uint32_t pixels, uint8_t pixelMask) {
  ConvertCMYK<false>(context, sources, target, pixels, pixelMask);
}
void ConvertCMYKToRGB(const TRowContext& context, std::span<const void* const> sources, uint8_t* target,
                      uint32_t pixels, uint8_t pixelMask) {
  ConvertCMYK<true>(context, sources, target, pixels, pixelMask);
}
void ConvertLabToBGR(const TRowContext& context, std::span<const void* const> sources, uint8_t* target,
                     uint32_t pixels, uint8_t pixelMask) {
  ConvertLab<false>(context, sources, target, pixels, pixelMask);
}
void ConvertLabToRGB(const TRowContext& context, std::span<const void* const> sources, uint8_t* target,
                     uint32_t pixels, uint8_t pixelMask) {
  ConvertLab<true>(context, sources, target, pixels, pixelMask);
}
void ConvertYCbCrToBGR(const TRowContext& context, std::span<const void* const> sources, uint8_t* target,
                       uint32_t pixels, uint8_t pixelMask) {
  ConvertYCbCr<false, false>(context, sources, target, pixels, pixelMask);
}
void ConvertYCbCrToRGB(const TRowContext& context, std::span<const void* const> sources, uint8_t* target,
                       uint32_t pixels, uint8_t pixelMask) {
  ConvertYCbCr<true, false>(context, sources, target, pixels, pixelMask);
}
void ConvertPhotoYCCToBGR(const TRowContext& context, std::span<const void* const> sources, uint8_t* target,
                          uint32_t pixels, uint8_t pixelMask) {
  ConvertYCbCr<false, true>(context, sources, target, pixels, pixelMask);
}
void ConvertPhotoYCCToRGB(const TRowContext& context, std::span<const void* const> sources, uint8_t* target,
                          uint32_t pixels, uint8_t pixelMask) {
  ConvertYCbCr<true, true>(context, sources, target, pixels, pixelMask);
}

}  // namespace zembo
