// The PNG row filters (None, Sub, Up, Average, Paeth), undone in place: the
// one way both PNG readers undo them. The Paeth predictor is also the
// writer's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace zembo {

// The byte of a, b (above) and c (above-left) nearest to a + b - c, ties
// going to a, then b. Written without branches: on photographs the winner is
// close to random, and a mispredicted branch per byte costs more than the
// arithmetic.
inline int PaethPredictor(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  const int bOrC = pb <= pc ? b : c;
  return ((pa <= pb) & (pa <= pc)) ? a : bOrC;
}

// Undoes `filter` on the n bytes of row, given the prior row's n bytes (all
// zeros above a first row) and bpp, the bytes of a whole pixel (at least 1).
// Filter types beyond 4 leave the row as stored.
void UnfilterPNGRow(uint8_t filter, uint8_t* row, const uint8_t* prior, size_t bpp, size_t n);

}  // namespace zembo
