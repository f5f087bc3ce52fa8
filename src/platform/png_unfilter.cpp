// The PNG row filters, undone in place. Each filter predicts a byte from the
// byte one pixel to the left (0 before the first pixel), the byte above and
// the byte above-left; the row stores the difference modulo 256.
#include "platform/png_unfilter.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__) && defined(__x86_64__)
#define ZEMBO_PAETH_VECTOR 1
#include <emmintrin.h>
#endif

namespace zembo {

namespace {

void UnPaethScalar(uint8_t* row, const uint8_t* prior, size_t bpp, size_t n) {
  const size_t head = bpp < n ? bpp : n;  // with no left neighbour the prediction is the byte above
  for (size_t i = 0; i < head; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
  for (size_t i = bpp; i < n; ++i)
    row[i] = static_cast<uint8_t>(row[i] + PaethPredictor(row[i - bpp], prior[i], prior[i - bpp]));
}

#ifdef ZEMBO_PAETH_VECTOR

// Each pixel depends on the one decoded before it, so the bytes of a row
// cannot go side by side; the bytes of one pixel can. A pixel of up to eight
// bytes sits in the 16-bit lanes of one register, where the three distances
// never overflow and the choice is made with masks instead of branches that
// smooth pictures mispredict.
template <size_t Bpp>
inline __m128i LoadPixel(const uint8_t* p) {
  uint64_t v = 0;
  std::memcpy(&v, p, Bpp);
  return _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(v)), _mm_setzero_si128());
}

template <size_t Bpp>
inline void StorePixel(uint8_t* p, __m128i lanes) {
  const auto v = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(lanes, lanes)));
  std::memcpy(p, &v, Bpp);
}

inline __m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// One pixel: the prediction from a (the pixel decoded before), b and c,
// added to the stored bytes, keeping only the lanes in keep.
inline __m128i UnPaethPixel(__m128i stored, __m128i a, __m128i b, __m128i c, __m128i keep) {
  const __m128i p = _mm_sub_epi16(b, c);
  const __m128i q = _mm_sub_epi16(a, c);
  // pa = |b - c|, pb = |a - c|, pc = |a + b - 2c|
  const __m128i pa = Abs16(p), pb = Abs16(q), pc = Abs16(_mm_add_epi16(p, q));
  // pb <= pc picks b over c; pa no greater than both picks a.
  const __m128i takeC = _mm_cmpgt_epi16(pb, pc);
  const __m128i bOrC = _mm_or_si128(_mm_and_si128(takeC, c), _mm_andnot_si128(takeC, b));
  const __m128i notA = _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc));
  const __m128i predicted = _mm_or_si128(_mm_and_si128(notA, bOrC), _mm_andnot_si128(notA, a));
  return _mm_and_si128(_mm_add_epi16(stored, _mm_and_si128(predicted, keep)), _mm_set1_epi16(0xFF));
}

template <size_t Bpp>
void UnPaethVector(uint8_t* row, const uint8_t* prior, size_t n) {
  // A row is whole pixels; anything else goes byte by byte.
  if (n % Bpp != 0) return UnPaethScalar(row, prior, Bpp, n);
  // Pixels move in whole loads and stores of 4 or 8 bytes, which cost less
  // than 3 or 6. The bytes past a 3- or 6-byte pixel get no prediction, so
  // the store puts them back as they were read; the last pixel, whose load
  // would reach past the row, moves in its own size.
  constexpr size_t kWide = Bpp <= 4 ? 4 : 8;
  alignas(16) int16_t lanes[8];
  for (size_t k = 0; k < 8; ++k) lanes[k] = k < Bpp ? -1 : 0;
  const __m128i keep = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
  // Before the first pixel a and c are 0, which makes the prediction the
  // byte above, as the filter says.
  __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
  size_t i = 0;
  for (; i + kWide <= n; i += Bpp) {
    const __m128i b = LoadPixel<kWide>(prior + i);
    a = UnPaethPixel(LoadPixel<kWide>(row + i), a, b, c, keep);
    StorePixel<kWide>(row + i, a);
    c = b;
  }
  for (; i < n; i += Bpp) {
    const __m128i b = LoadPixel<Bpp>(prior + i);
    a = UnPaethPixel(LoadPixel<Bpp>(row + i), a, b, c, keep);
    StorePixel<Bpp>(row + i, a);
    c = b;
  }
}

#endif

void UnPaeth(uint8_t* row, const uint8_t* prior, size_t bpp, size_t n) {
#ifdef ZEMBO_PAETH_VECTOR
  switch (bpp) {
    case 3:
      return UnPaethVector<3>(row, prior, n);
    case 4:
      return UnPaethVector<4>(row, prior, n);
    case 6:
      return UnPaethVector<6>(row, prior, n);
    case 8:
      return UnPaethVector<8>(row, prior, n);
    default:
      break;
  }
#endif
  UnPaethScalar(row, prior, bpp, n);
}

}  // namespace

void UnfilterPNGRow(uint8_t filter, uint8_t* row, const uint8_t* prior, size_t bpp, size_t n) {
  const size_t head = bpp < n ? bpp : n;  // bytes without a left neighbour
  switch (filter) {
    case 1:  // Sub
      for (size_t i = bpp; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
      break;
    case 2:  // Up
      for (size_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
      break;
    case 3:  // Average
      for (size_t i = 0; i < head; ++i) row[i] = static_cast<uint8_t>(row[i] + (prior[i] >> 1));
      for (size_t i = bpp; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + ((row[i - bpp] + prior[i]) >> 1));
      break;
    case 4:  // Paeth
      UnPaeth(row, prior, bpp, n);
      break;
    default:  // None, and the types the format does not define
      break;
  }
}

}  // namespace zembo
