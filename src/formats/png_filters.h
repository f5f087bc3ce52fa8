// The PNG row filters (None, Sub, Up, Average, Paeth), undone in place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zembo {

// Undoes `filter` on the n bytes of row, given the prior row's n bytes (all
// zeros above a first row) and bpp, the bytes of a whole pixel (at least 1).
// Filter types beyond 4 leave the row as stored.
void UnfilterPNGRow(uint8_t filter, uint8_t* row, const uint8_t* prior, size_t bpp, size_t n);

}  // namespace zembo
