// The gamma table and the converters that move samples without changing
// colour space: RGB and BGR with or without alpha, grey and grey with alpha,
// and palette indices of 1 to 16 bits.
#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

#include "color/converters.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace zembo {

void BuildGammaTable(std::array<uint8_t, 256>& table, float fileGamma, float screenGamma, uint8_t sourceBits,
                     uint8_t targetBits) {
  const float exponent = static_cast<float>(1.0L / (static_cast<long double>(fileGamma) * screenGamma));
  // Shallow sources take their range from the target depth. The table has
  // 256 entries whatever the depths say, so the range stops there.
  const unsigned sourceHigh = sourceBits >= 8 ? 255u : std::min(255u, (1u << targetBits) - 1);
  const unsigned targetHigh = targetBits >= 8 ? 255u : (1u << targetBits) - 1;
  for (unsigned i = 0; i <= sourceHigh; ++i) {
    const long double x = static_cast<long double>(i) / sourceHigh;
    // nearbyint rounds to nearest, ties to even, in the default rounding mode.
    table[i] = static_cast<uint8_t>(std::nearbyint(targetHigh * std::pow(x, static_cast<long double>(exponent))));
  }
}

namespace {

bool IsColourDepth(uint8_t bits) { return bits == 8 || bits == 16; }
bool IsPackedDepth(uint8_t bits) { return bits == 1 || bits == 2 || bits == 4 || bits == 8; }

// Component operations: each reads one source sample at p and returns the
// target sample. They are template arguments of the pixel loops, so the
// choice is made once per row and the loop itself holds no indirect call.
struct Pass8 {
  uint8_t operator()(const uint8_t* p) const { return *p; }
};
struct Gamma8 {
  const uint8_t* table;
  uint8_t operator()(const uint8_t* p) const { return table[*p]; }
};
// v × 257 reads the same in either byte order, so widened samples need no
// separate byte swap under sfSwapBytes.
template <class Inner>
struct Widen {
  Inner inner;
  uint16_t operator()(const uint8_t* p) const { return static_cast<uint16_t>(inner(p) * 257); }
};
template <bool Swap>
struct Read16 {
  uint16_t operator()(const uint8_t* p) const {
    const uint16_t v = Load16(p);
    return Swap ? Swap16(v) : v;
  }
};
template <bool Swap>
struct Scale16 {
  uint8_t operator()(const uint8_t* p) const { return Scale16To8(Read16<Swap>{}(p)); }
};
template <bool Swap>
struct Scale16Gamma {
  const uint8_t* table;
  uint8_t operator()(const uint8_t* p) const { return table[Scale16To8(Read16<Swap>{}(p))]; }
};

inline void Put(uint8_t* p, uint8_t v) { *p = v; }
inline void Put(uint8_t* p, uint16_t v) { Store16(p, v); }

// The pixel loop of the RGB family. Cursors are byte offsets from the first,
// second and third colour sample and the alpha sample; target sample k comes
// from cursor k.
template <bool CopyAlpha, class Colour, class Alpha>
void RunRGB(const std::array<const uint8_t*, 4>& cursor, size_t sourceStep, uint8_t* target, size_t targetStep,
            uint32_t pixels, uint8_t pixelMask, Colour colour, Alpha alpha) {
  using Out = std::invoke_result_t<Colour, const uint8_t*>;
  constexpr size_t kOut = sizeof(Out);
  // Local copies: stores through byte pointers could alias the array.
  const uint8_t* const c0 = cursor[0];
  const uint8_t* const c1 = cursor[1];
  const uint8_t* const c2 = cursor[2];
  const uint8_t* const ca = cursor[3];
  size_t s = 0;
  size_t t = 0;
  ForEachPixel(
      pixels, pixelMask,
      [&] {
        Put(target + t + 2 * kOut, colour(c2 + s));
        Put(target + t + kOut, colour(c1 + s));
        Put(target + t, colour(c0 + s));
        if constexpr (CopyAlpha) Put(target + t + 3 * kOut, alpha(ca + s));
        s += sourceStep;
        t += targetStep;
      },
      [&] { t += targetStep; });
}

template <class Colour, class Alpha>
void RunRGB(bool copyAlpha, const std::array<const uint8_t*, 4>& cursor, size_t sourceStep, uint8_t* target,
            size_t targetStep, uint32_t pixels, uint8_t pixelMask, Colour colour, Alpha alpha) {
  if (copyAlpha)
    RunRGB<true>(cursor, sourceStep, target, targetStep, pixels, pixelMask, colour, alpha);
  else
    RunRGB<false>(cursor, sourceStep, target, targetStep, pixels, pixelMask, colour, alpha);
}

// Sixteen bytes as one value: the compiler maps the byte-wise operations
// below onto vector registers.
using TBytes16 = uint8_t __attribute__((vector_size(16)));

// Byte j of a run of 3-byte pixels, with j counted from a pixel start, sits
// at j mod 3 within its pixel; one mask per position and per 16-byte part of
// a 48-byte block (16 pixels), set where that part's bytes have the position.
struct TTripleMasks {
  std::array<std::array<uint8_t, 16>, 3> position[3];
};
constexpr TTripleMasks MakeTripleMasks() {
  TTripleMasks masks{};
  for (unsigned position = 0; position < 3; ++position)
    for (unsigned part = 0; part < 3; ++part)
      for (unsigned i = 0; i < 16; ++i) masks.position[position][part][i] = (16 * part + i) % 3 == position ? 0xFF : 0;
  return masks;
}
constexpr TTripleMasks kTripleMasks = MakeTripleMasks();

inline TBytes16 Load16Bytes(const uint8_t* p) {
  TBytes16 v;
  std::memcpy(&v, p, 16);
  return v;
}

#if defined(__x86_64__) || defined(__i386__)
// Five pixels per 16-byte load and store: the sixteenth byte of each store is
// the first byte of the next pixel, which the next store (or the caller's
// byte-wise tail, which always follows) writes properly.
__attribute__((target("ssse3"))) void SwapOrder24SSSE3(const uint8_t* source, uint8_t* target, size_t bytes,
                                                       size_t& done) {
  const __m128i exchange = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  size_t j = 0;
  for (; j + 16 <= bytes; j += 15) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + j));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + j), _mm_shuffle_epi8(v, exchange));
  }
  done = j;
}
#endif

// Runs the shuffle path where the processor has it, leaving `done` at the
// first byte still to convert; answers whether it ran.
bool SwapOrder24Shuffled(const uint8_t* source, uint8_t* target, size_t bytes, size_t& done) {
#if defined(__x86_64__) || defined(__i386__)
  if (MayUse(TInstructionSet::isSSSE3)) {
    SwapOrder24SSSE3(source, target, bytes, done);
    return true;
  }
#endif
  (void)source;
  (void)target;
  (void)bytes;
  (void)done;
  return false;
}

// Exchanges the first and third byte of 3-byte pixels. Target byte j takes
// source byte j + 2, j or j − 2 by its position in the pixel, so three
// shifted loads and three masks make sixteen target bytes at a time. The
// first pixel and the tail go byte by byte, so that no load reaches before
// or past the source row and no store past the target row.
void SwapOrder24(const uint8_t* source, uint8_t* target, uint32_t pixels) {
  const size_t bytes = 3 * static_cast<size_t>(pixels);
  auto swapPixel = [&](size_t j) {
    const uint8_t first = source[j];
    target[j + 1] = source[j + 1];
    target[j] = source[j + 2];
    target[j + 2] = first;
  };
  size_t j = 0;
  if (SwapOrder24Shuffled(source, target, bytes, j)) {
    for (; j < bytes; j += 3) swapPixel(j);
    return;
  }
  if (bytes >= 3) {
    swapPixel(0);
    j = 3;
  }
  TBytes16 fromNext[3], fromSame[3], fromPrevious[3];
  for (unsigned part = 0; part < 3; ++part) {
    std::memcpy(&fromNext[part], kTripleMasks.position[0][part].data(), 16);
    std::memcpy(&fromSame[part], kTripleMasks.position[1][part].data(), 16);
    std::memcpy(&fromPrevious[part], kTripleMasks.position[2][part].data(), 16);
  }
  for (; j + 50 <= bytes; j += 48) {
    for (unsigned part = 0; part < 3; ++part) {
      const size_t o = j + 16 * part;
      const TBytes16 v = (Load16Bytes(source + o + 2) & fromNext[part]) | (Load16Bytes(source + o) & fromSame[part]) |
                         (Load16Bytes(source + o - 2) & fromPrevious[part]);
      std::memcpy(target + o, &v, 16);
    }
  }
  for (; j < bytes; j += 3) swapPixel(j);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("ssse3"))) size_t SwapOrder32SSSE3(const uint8_t* source, uint8_t* target, size_t pixels) {
  const __m128i exchange = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  size_t i = 0;
  for (; i + 4 <= pixels; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 4 * i), _mm_shuffle_epi8(v, exchange));
  }
  return i;
}
#endif

// Exchanges the first and third byte of 4-byte pixels, keeping the fourth;
// four pixels per shuffle where the processor has it.
void SwapOrder32(const uint8_t* source, uint8_t* target, uint32_t pixels) {
  size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (MayUse(TInstructionSet::isSSSE3)) i = SwapOrder32SSSE3(source, target, pixels);
#endif
  for (; i < pixels; ++i) {
    uint32_t w;
    std::memcpy(&w, source + 4 * i, 4);
    w = (w & 0xFF00FF00u) | ((w >> 16) & 0xFFu) | ((w & 0xFFu) << 16);
    std::memcpy(target + 4 * i, &w, 4);
  }
}

// Reduces 16-bit samples to 8 bits, v div 257, without a division: for
// v = 256·h + l, v div 257 is h when l >= h and h − 1 otherwise, a rule on
// bytes that the compiler turns into vector code.
#if defined(__x86_64__) || defined(__i386__)
// Sixteen samples at a time; answers how many it reduced.
template <bool Swap>
__attribute__((target("ssse3"))) size_t Reduce16To8SSSE3(const uint8_t* source, uint8_t* target, size_t samples) {
  // Gathers the high bytes of eight samples into the low half and the low bytes into the high half.
  const __m128i split = Swap ? _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15)
                             : _mm_setr_epi8(1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10, 12, 14);
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  size_t i = 0;
  for (; i + 16 <= samples; i += 16) {
    const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * i)), split);
    const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * i + 16)), split);
    const __m128i high = _mm_unpacklo_epi64(a, b);
    const __m128i low = _mm_unpackhi_epi64(a, b);
    // 0xFF where low >= high: those keep high, the others take high − 1.
    const __m128i keep = _mm_cmpeq_epi8(_mm_subs_epu8(high, low), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i),
                     _mm_add_epi8(_mm_sub_epi8(high, one), _mm_and_si128(keep, one)));
  }
  return i;
}
#endif

template <bool Swap>
void Reduce16To8(const uint8_t* source, uint8_t* target, size_t samples) {
  size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (MayUse(TInstructionSet::isSSSE3)) i = Reduce16To8SSSE3<Swap>(source, target, samples);
#endif
  for (; i < samples; ++i) {
    const uint8_t high = source[2 * i + (Swap ? 0 : 1)];
    const uint8_t low = source[2 * i + (Swap ? 1 : 0)];
    target[i] = static_cast<uint8_t>(high - (low < high ? 1 : 0));
  }
}

// The RGB and BGR converters: the same family with or without the first and
// third sample exchanging places.
template <bool SwapOrder>
void ConvertRGBFamily(const TRowContext& context, std::span<const void* const> sources, uint8_t* target,
                      uint32_t pixels, uint8_t pixelMask) {
  if (!IsColourDepth(context.sourceBits) || !IsColourDepth(context.targetBits)) return;
  const bool sourceAlpha = HasFlag(context.sourceFlags, TSampleFlags::sfAlpha);
  const bool targetAlpha = HasFlag(context.targetFlags, TSampleFlags::sfAlpha);
  const bool gamma = HasFlag(context.targetFlags, TSampleFlags::sfGamma);
  const bool swap = HasFlag(context.sourceFlags, TSampleFlags::sfSwapBytes);
  const size_t sourceSize = context.sourceBits / 8;
  const size_t targetSize = context.targetBits / 8;
  const bool planar = sources.size() > 1;
  bool copyAlpha = sourceAlpha && targetAlpha;

  std::array<const uint8_t*, 4> cursor{};
  size_t sourceStep;
  if (planar) {
    // Three colour planes are needed; without an alpha plane the target's
    // alpha is left as it is.
    if (sources.size() < 3) return;
    for (size_t k = 0; k < 3; ++k) cursor[k] = static_cast<const uint8_t*>(sources[k]);
    if (copyAlpha && sources.size() < 4) copyAlpha = false;
    if (copyAlpha) cursor[3] = static_cast<const uint8_t*>(sources[3]);
    sourceStep = sourceSize;
  } else {
    const auto* base = static_cast<const uint8_t*>(sources[0]);
    for (size_t k = 0; k < 4; ++k) cursor[k] = base + k * sourceSize;
    sourceStep = (sourceAlpha ? 4 : 3) * sourceSize;
  }
  if constexpr (SwapOrder) std::swap(cursor[0], cursor[2]);
  const size_t targetStep = (targetAlpha ? 4 : 3) * targetSize;

  // Whole rows of equal layout need no per-sample work.
  if (!planar && pixelMask == 0xFF && sourceStep == targetStep && context.sourceBits == context.targetBits &&
      !(context.sourceBits == 8 ? gamma : swap)) {
    const auto* base = static_cast<const uint8_t*>(sources[0]);
    if (!SwapOrder) {
      std::memcpy(target, base, static_cast<size_t>(pixels) * targetStep);
      return;
    }
    if (targetStep == 3) return SwapOrder24(base, target, pixels);
    if (targetStep == 4) return SwapOrder32(base, target, pixels);
  }

  // 16-bit rows into 8-bit rows of the same layout: reduce a chunk of
  // samples in source order on the stack, then place it as above.
  if (!planar && pixelMask == 0xFF && context.sourceBits == 16 && context.targetBits == 8 && !gamma &&
      sourceStep == 2 * targetStep) {
    const auto* base = static_cast<const uint8_t*>(sources[0]);
    constexpr uint32_t kChunk = 256;
    uint8_t reduced[4 * kChunk];
    for (uint32_t done = 0; done < pixels; done += kChunk) {
      const uint32_t n = std::min(kChunk, pixels - done);
      const size_t samples = n * targetStep;
      if (swap)
        Reduce16To8<true>(base + done * sourceStep, reduced, samples);
      else
        Reduce16To8<false>(base + done * sourceStep, reduced, samples);
      uint8_t* out = target + done * targetStep;
      if (!SwapOrder)
        std::memcpy(out, reduced, samples);
      else if (targetStep == 3)
        SwapOrder24(reduced, out, n);
      else
        SwapOrder32(reduced, out, n);
    }
    return;
  }

  const uint8_t* table = context.gamma->data();
  auto run = [&](auto colour, auto alpha) {
    RunRGB(copyAlpha, cursor, sourceStep, target, targetStep, pixels, pixelMask, colour, alpha);
  };
  if (context.sourceBits == 8 && context.targetBits == 8) {
    if (gamma)
      run(Gamma8{table}, Pass8{});
    else
      run(Pass8{}, Pass8{});
  } else if (context.sourceBits == 8) {
    if (gamma)
      run(Widen<Gamma8>{{table}}, Widen<Pass8>{});
    else
      run(Widen<Pass8>{}, Widen<Pass8>{});
  } else if (context.targetBits == 8) {
    if (gamma && swap)
      run(Scale16Gamma<true>{table}, Scale16<true>{});
    else if (gamma)
      run(Scale16Gamma<false>{table}, Scale16<false>{});
    else if (swap)
      run(Scale16<true>{}, Scale16<true>{});
    else
      run(Scale16<false>{}, Scale16<false>{});
  } else {
    if (swap)
      run(Read16<true>{}, Read16<true>{});
    else
      run(Read16<false>{}, Read16<false>{});
  }
}

// One target sample per pixel from every sourceStep-th byte offset.
template <class Op>
void RunSingle(const uint8_t* source, size_t sourceStep, uint8_t* target, uint32_t pixels, uint8_t pixelMask,
               Op op) {
  using Out = std::invoke_result_t<Op, const uint8_t*>;
  size_t s = 0;
  size_t t = 0;
  ForEachPixel(
      pixels, pixelMask,
      [&] {
        Put(target + t, op(source + s));
        s += sourceStep;
        t += sizeof(Out);
      },
      [&] { t += sizeof(Out); });
}

// Reads samples of 1, 2, 4 or 8 bits, most significant bits first; a byte is
// only fetched when its first sample is wanted.
class TPackedReader {
 public:
  TPackedReader(const uint8_t* source, unsigned bits)
      : source_(source), bits_(bits), mask_(static_cast<uint8_t>((1u << bits) - 1)) {}
  uint8_t Next() {
    if (left_ == 0) {
      current_ = *source_++;
      left_ = 8;
    }
    left_ -= bits_;
    return static_cast<uint8_t>((current_ >> left_) & mask_);
  }

 private:
  const uint8_t* source_;
  unsigned bits_;
  uint8_t mask_;
  unsigned left_ = 0;
  uint8_t current_ = 0;
};

// Writes samples of 1, 2, 4 or 8 bits into their bit positions, most
// significant first, keeping the other bits of each byte.
class TPackedWriter {
 public:
  TPackedWriter(uint8_t* target, unsigned bits)
      : target_(target), bits_(static_cast<int>(bits)), mask_((1u << bits) - 1), shift_(8 - bits_) {}
  void Put(unsigned value) {
    *target_ = static_cast<uint8_t>((*target_ & ~(mask_ << shift_)) | (value << shift_));
    Skip();
  }
  void Skip() {
    shift_ -= bits_;
    if (shift_ < 0) {
      ++target_;
      shift_ = 8 - bits_;
    }
  }

 private:
  uint8_t* target_;
  int bits_;
  unsigned mask_;
  int shift_;
};

// Every byte value spread to eight bytes of 0 or 255, for 1-bit samples widened to 8 bits.
constexpr std::array<uint64_t, 256> MakeBitSpreadTable() {
  std::array<uint64_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b)
    for (unsigned k = 0; k < 8; ++k)
      if (b & (0x80u >> k)) table[b] |= uint64_t{0xFF} << (8 * k);
  return table;
}
constexpr std::array<uint64_t, 256> kBitSpread = MakeBitSpreadTable();

// Widens whole source bytes of S-bit samples to one byte per sample through
// `map`; the pixels of a last partial byte go through the packed reader.
template <unsigned S>
void ExpandToBytes(const uint8_t* source, uint8_t* target, uint32_t pixels, const uint8_t* map) {
  constexpr unsigned kPerByte = 8 / S;
  constexpr unsigned kMask = (1u << S) - 1;
  const size_t whole = pixels / kPerByte;
  for (size_t i = 0; i < whole; ++i) {
    const unsigned b = source[i];
    if constexpr (S == 1) {
      std::memcpy(target + 8 * i, &kBitSpread[b], 8);  // the table's bytes are laid out for little endian
    } else {
      for (unsigned k = 0; k < kPerByte; ++k) target[kPerByte * i + k] = map[(b >> (8 - S * (k + 1))) & kMask];
    }
  }
  TPackedReader rest(source + whole, S);
  for (size_t p = whole * kPerByte; p < pixels; ++p) target[p] = map[rest.Next()];
}

}  // namespace

void ConvertRGBSameOrder(const TRowContext& context, std::span<const void* const> sources, uint8_t* target,
                         uint32_t pixels, uint8_t pixelMask) {
  ConvertRGBFamily<false>(context, sources, target, pixels, pixelMask);
}

void ConvertRGBSwapOrder(const TRowContext& context, std::span<const void* const> sources, uint8_t* target,
                         uint32_t pixels, uint8_t pixelMask) {
  ConvertRGBFamily<true>(context, sources, target, pixels, pixelMask);
}

void ConvertGrey(const TRowContext& context, std::span<const void* const> sources, uint8_t* target,
                 uint32_t pixels, uint8_t pixelMask) {
  if (!IsColourDepth(context.sourceBits) || !IsColourDepth(context.targetBits)) return;
  const auto* source = static_cast<const uint8_t*>(sources[0]);
  const bool alpha = HasFlag(context.sourceFlags, TSampleFlags::sfAlpha);
  const bool swap = HasFlag(context.sourceFlags, TSampleFlags::sfSwapBytes);
  const size_t sourceSize = context.sourceBits / 8;
  const size_t sourceStep = (alpha ? 2 : 1) * sourceSize;
  if (context.sourceBits == context.targetBits && !alpha && !swap && pixelMask == 0xFF) {
    std::memcpy(target, source, static_cast<size_t>(pixels) * sourceSize);
    return;
  }
  if (context.sourceBits == 8 && context.targetBits == 8)
    RunSingle(source, sourceStep, target, pixels, pixelMask, Pass8{});
  else if (context.sourceBits == 8)
    RunSingle(source, sourceStep, target, pixels, pixelMask, Widen<Pass8>{});
  else if (context.targetBits == 8 && swap)
    RunSingle(source, sourceStep, target, pixels, pixelMask, Scale16<true>{});
  else if (context.targetBits == 8)
    RunSingle(source, sourceStep, target, pixels, pixelMask, Scale16<false>{});
  else if (swap)
    RunSingle(source, sourceStep, target, pixels, pixelMask, Read16<true>{});
  else
    RunSingle(source, sourceStep, target, pixels, pixelMask, Read16<false>{});
}

// Depths other than 1, 2, 4 and 8 leave the row untouched, as every
// converter does with a depth outside its table.
void ConvertPackedBits(const TRowContext& context, std::span<const void* const> sources, uint8_t* target,
                       uint32_t pixels, uint8_t pixelMask) {
  const unsigned sourceBits = context.sourceBits;
  const unsigned targetBits = context.targetBits;
  if (!IsPackedDepth(context.sourceBits) || !IsPackedDepth(context.targetBits)) return;
  const auto* source = static_cast<const uint8_t*>(sources[0]);
  if (sourceBits == targetBits && pixelMask == 0xFF) {
    std::memcpy(target, source, (static_cast<size_t>(sourceBits) * pixels + 7) / 8);
    return;
  }
  // Every possible source value mapped once, instead of a division per pixel.
  const unsigned sourceMax = (1u << sourceBits) - 1;
  const unsigned targetMax = (1u << targetBits) - 1;
  std::array<uint8_t, 256> map;
  for (unsigned v = 0; v <= sourceMax; ++v)
    map[v] = static_cast<uint8_t>(MulDivWord(static_cast<uint16_t>(v), static_cast<uint16_t>(targetMax),
                                             static_cast<uint16_t>(sourceMax)));
  if (pixelMask == 0xFF && targetBits == 8) {
    if (sourceBits == 1) return ExpandToBytes<1>(source, target, pixels, map.data());
    if (sourceBits == 2) return ExpandToBytes<2>(source, target, pixels, map.data());
    if (sourceBits == 4) return ExpandToBytes<4>(source, target, pixels, map.data());
  }
  TPackedReader reader(source, sourceBits);
  TPackedWriter writer(target, targetBits);
  ForEachPixel(
      pixels, pixelMask, [&] { writer.Put(map[reader.Next()]); }, [&] { writer.Skip(); });
}

void ConvertIndexed16To16(const TRowContext& context, std::span<const void* const> sources, uint8_t* target,
                          uint32_t pixels, uint8_t pixelMask) {
  const auto* source = static_cast<const uint8_t*>(sources[0]);
  if (HasFlag(context.sourceFlags, TSampleFlags::sfSwapBytes))
    RunSingle(source, 2, target, pixels, pixelMask, Read16<true>{});
  else if (pixelMask == 0xFF)
    std::memcpy(target, source, 2 * static_cast<size_t>(pixels));
  else
    RunSingle(source, 2, target, pixels, pixelMask, Read16<false>{});
}

void ConvertIndexed16ToPacked(const TRowContext& context, std::span<const void* const> sources, uint8_t* target,
                              uint32_t pixels, uint8_t pixelMask) {
  if (!IsPackedDepth(context.targetBits)) return;
  const auto* source = static_cast<const uint8_t*>(sources[0]);
  const bool swap = HasFlag(context.sourceFlags, TSampleFlags::sfSwapBytes);
  const auto targetMax = static_cast<uint16_t>((1u << context.targetBits) - 1);
  TPackedWriter writer(target, context.targetBits);
  size_t s = 0;
  ForEachPixel(
      pixels, pixelMask,
      [&] {
        uint16_t v = Load16(source + s);
        if (swap) v = Swap16(v);
        writer.Put(MulDivWord(v, targetMax, 65535));
        s += 2;
      },
      [&] { writer.Skip(); });
}

void ConvertIndexedPackedTo16(const TRowContext& context, std::span<const void* const> sources, uint8_t* target,
                              uint32_t pixels, uint8_t pixelMask) {
  if (!IsPackedDepth(context.sourceBits)) return;
  const auto* source = static_cast<const uint8_t*>(sources[0]);
  const auto sourceMax = static_cast<uint16_t>((1u << context.sourceBits) - 1);
  TPackedReader reader(source, context.sourceBits);
  size_t t = 0;
  // v × 65535 div (2^S − 1) repeats one byte pattern (0x5555, 0x1111, v × 257, ...)
  // and so reads the same in either byte order: sfSwapBytes needs no work here.
  ForEachPixel(
      pixels, pixelMask,
      [&] {
        Store16(target + t, MulDivWord(reader.Next(), 65535, sourceMax));
        t += 2;
      },
      [&] { t += 2; });
}

}  // namespace zembo
