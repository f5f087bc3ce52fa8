// The 4-bit ThunderScan decoder (TIFF Compression 32809). Pixels are 4 bits,
// two to a byte, the first in the high nibble. Each packed byte is a run of
// the last pixel, two or three small differences from it, or a raw pixel.
#pragma once

#include <cstdint>

#include "compression/decoder.h"

namespace zembo {

class TThunderDecoder : public TDecoder {
 public:
  explicit TThunderDecoder(uint32_t rowWidth) : rowWidth_(rowWidth) {}

  // Decodes rows of rowWidth pixels from inputSize bytes into outputCount
  // bytes, never writing past them. Leaves source and dest where they were.
  void DecodeBlock(const uint8_t*& source, uint8_t*& dest, int32_t inputSize, int32_t outputCount) override;
  void EncodeBlock(const uint8_t*, uint8_t*, uint32_t, uint32_t&) override {}

  uint32_t RowWidth() const { return rowWidth_; }

 private:
  uint32_t rowWidth_;
};

}  // namespace zembo
