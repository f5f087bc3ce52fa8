// The PNG row filters, undone in place. Each filter predicts a byte from the
// byte one pixel to the left (0 before the first pixel), the byte above and
// the byte above-left; the row stores the difference modulo 256.
#include "formats/png_filters.h"

#include <cstdlib>

namespace zembo {

namespace {

inline uint8_t Paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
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
    case 4:  // Paeth: with no left neighbour the prediction is the byte above
      for (size_t i = 0; i < head; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
      for (size_t i = bpp; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] + Paeth(row[i - bpp], prior[i], prior[i - bpp]));
      break;
    default:  // None, and the types the format does not define
      break;
  }
}

}  // namespace zembo
