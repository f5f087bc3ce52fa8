#include "platform/png_filter.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#define ZEMBO_PNG_FILTER_SSE2 1
#else
#define ZEMBO_PNG_FILTER_SSE2 0
#endif

#include "platform/png_unfilter.h"

namespace zembo {

namespace {

enum : uint8_t { kNone = 0, kSub = 1, kUp = 2, kPaeth = 4 };

// The buffers: the two rows (current and above), then the Sub, Up and Paeth
// candidates.
constexpr size_t kRows = 2;
constexpr size_t kBuffers = kRows + 3;
constexpr size_t kSubBuffer = 2, kUpBuffer = 3, kPaethBuffer = 4;

// The filter loop reads two rows and writes three at the same offsets. On
// many processors a load whose address matches a recent store's in its low
// twelve bits is held back until the store's address is known in full (4K
// aliasing); buffers a whole number of pages apart, as separate large
// allocations come, would make every load of a row wait for a candidate's
// store, or not, depending on where the allocator put them. All five live in
// one allocation instead, their starts spread across the page.
constexpr size_t kPageBytes = 4096;
constexpr size_t kPageSpread = kPageBytes / kBuffers / 64 * 64;  // 768

size_t RoundUp(size_t value, size_t step) { return (value + step - 1) / step * step; }

uint64_t Magnitude(uint8_t v) {
  int s = static_cast<int8_t>(v);
  return static_cast<uint64_t>(s < 0 ? -s : s);
}

// The candidates of one row and their sums (None, Sub, Up, Paeth), a byte
// at a time. left and leftAbove may point before the rows: the zero bytes there.
void FilterPlain(const uint8_t* cur, const uint8_t* prior, size_t n, size_t bpp, uint8_t* sub, uint8_t* up,
                 uint8_t* paeth, std::array<uint64_t, 4>& sums) {
  uint64_t none = 0, left = 0, above = 0, diagonal = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t a = cur[i - bpp], b = prior[i], c = prior[i - bpp];
    sub[i] = static_cast<uint8_t>(cur[i] - a);
    up[i] = static_cast<uint8_t>(cur[i] - b);
    paeth[i] = static_cast<uint8_t>(cur[i] - PaethPredictor(a, b, c));
    none += Magnitude(cur[i]);
    left += Magnitude(sub[i]);
    above += Magnitude(up[i]);
    diagonal += Magnitude(paeth[i]);
  }
  sums = {none, left, above, diagonal};
}

#if ZEMBO_PNG_FILTER_SSE2

// The Paeth predictor of eight pixels' bytes widened to 16 bits, chosen as
// the plain predictor chooses, ties included.
__m128i PaethPredict16(__m128i a, __m128i b, __m128i c) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bc = _mm_sub_epi16(b, c);
  const __m128i ac = _mm_sub_epi16(a, c);
  const __m128i abc = _mm_add_epi16(bc, ac);
  const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
  const __m128i pb = _mm_max_epi16(ac, _mm_sub_epi16(zero, ac));
  const __m128i pc = _mm_max_epi16(abc, _mm_sub_epi16(zero, abc));
  // c where pb > pc, else b.
  const __m128i takeC = _mm_cmpgt_epi16(pb, pc);
  const __m128i bOrC = _mm_or_si128(_mm_and_si128(takeC, c), _mm_andnot_si128(takeC, b));
  // a unless pa > pb or pa > pc.
  const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
  return _mm_or_si128(_mm_and_si128(notA, bOrC), _mm_andnot_si128(notA, a));
}

// |v| of sixteen signed bytes as unsigned bytes: min(v, -v) taken unsigned
// (-128 stays 128), added up in the two halves of the result.
__m128i AddMagnitudes(__m128i sums, __m128i v, __m128i keep) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i magnitude = _mm_and_si128(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), keep);
  return _mm_add_epi64(sums, _mm_sad_epu8(magnitude, zero));
}

uint64_t Total(__m128i sums) {
  alignas(16) std::array<uint64_t, 2> halves;
  _mm_store_si128(reinterpret_cast<__m128i*>(halves.data()), sums);
  return halves[0] + halves[1];
}

// As FilterPlain, sixteen bytes at a time. The rows and candidates have room
// for whole blocks of sixteen past n; the bytes past n are written but not
// counted.
void FilterVector(const uint8_t* cur, const uint8_t* prior, size_t n, size_t bpp, uint8_t* sub, uint8_t* up,
                  uint8_t* paeth, std::array<uint64_t, 4>& sums) {
  // keepTable + 16 - k: k bytes of 0xFF, then zeros.
  alignas(16) static constexpr std::array<uint8_t, 32> keepTable = {
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const __m128i zero = _mm_setzero_si128();
  const __m128i all = _mm_set1_epi8(-1);
  __m128i none = zero, left = zero, above = zero, diagonal = zero;
  for (size_t i = 0; i < n; i += 16) {
    const __m128i keep =
        n - i >= 16 ? all
                    : _mm_loadu_si128(reinterpret_cast<const __m128i*>(keepTable.data() + 16 - (n - i)));
    const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(cur + i));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i - bpp));
    const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(prior + i));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + i - bpp));
    const __m128i s = _mm_sub_epi8(x, a);
    const __m128i u = _mm_sub_epi8(x, b);
    const __m128i predicted =
        _mm_packus_epi16(PaethPredict16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero),
                                        _mm_unpacklo_epi8(c, zero)),
                         PaethPredict16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero),
                                        _mm_unpackhi_epi8(c, zero)));
    const __m128i p = _mm_sub_epi8(x, predicted);
    _mm_store_si128(reinterpret_cast<__m128i*>(sub + i), s);
    _mm_store_si128(reinterpret_cast<__m128i*>(up + i), u);
    _mm_store_si128(reinterpret_cast<__m128i*>(paeth + i), p);
    none = AddMagnitudes(none, x, keep);
    left = AddMagnitudes(left, s, keep);
    above = AddMagnitudes(above, u, keep);
    diagonal = AddMagnitudes(diagonal, p, keep);
  }
  sums = {Total(none), Total(left), Total(above), Total(diagonal)};
}

#endif

}  // namespace

bool HavePngFilterVectors() { return ZEMBO_PNG_FILTER_SSE2 != 0; }

TPngRowFilter::TPngRowFilter(size_t rowBytes, size_t pixelBytes, TPngFilterCode code)
    : rowBytes_(rowBytes),
      pixelBytes_(std::clamp<size_t>(pixelBytes, 1, 16)),
      vector_(code == TPngFilterCode::fcVector && HavePngFilterVectors()) {
  // Room for the lead, the row and a last whole block of sixteen, then
  // whole pages, then the spread that moves each buffer to another place in
  // its page than the one before.
  stride_ = RoundUp(kLead + RoundUp(rowBytes_, 16), kPageBytes) + kPageSpread;
  storage_.assign(kBuffers * stride_ + 64, 0);
  const auto address = reinterpret_cast<uintptr_t>(storage_.data());
  base_ = storage_.data() + (RoundUp(address, 64) - address);
  Buffer(kSubBuffer)[-1] = kSub;
  Buffer(kUpBuffer)[-1] = kUp;
  Buffer(kPaethBuffer)[-1] = kPaeth;
}

uint8_t* TPngRowFilter::NextRow() {
  current_ = 1 - current_;
  return Buffer(current_);
}

std::span<const uint8_t> TPngRowFilter::Filter() {
  const uint8_t* cur = Buffer(current_);
  const uint8_t* prior = Buffer(1 - current_);
  uint8_t* sub = Buffer(kSubBuffer);
  uint8_t* up = Buffer(kUpBuffer);
  uint8_t* paeth = Buffer(kPaethBuffer);
  std::array<uint64_t, 4> sums{};
#if ZEMBO_PNG_FILTER_SSE2
  if (vector_)
    FilterVector(cur, prior, rowBytes_, pixelBytes_, sub, up, paeth, sums);
  else
#endif
    FilterPlain(cur, prior, rowBytes_, pixelBytes_, sub, up, paeth, sums);

  // The first of equal sums wins, in the order None, Sub, Up, Paeth.
  const std::array<const uint8_t*, 4> candidates{cur, sub, up, paeth};
  size_t best = 0;
  for (size_t k = 1; k < sums.size(); ++k)
    if (sums[k] < sums[best]) best = k;
  return {candidates[best] - 1, rowBytes_ + 1};
}

}  // namespace zembo
