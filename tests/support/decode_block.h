// Test support: one call of a decoder's DecodeBlock, as the strip and frame
// readers make it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "support/bytes.h"

namespace zembo::testing {

// One call into an output buffer of exactly outputCount bytes filled with
// 0xEE, so that bytes the decoder did not write show and a step past the
// end is the address sanitizer's to see. The call leaves the caller's
// pointers where they were.
template <typename Decoder>
Bytes DecodeOnce(Decoder& decoder, const Bytes& packed, int32_t outputCount) {
  Bytes output(static_cast<size_t>(outputCount), 0xEE);
  const uint8_t* source = packed.data();
  uint8_t* dest = output.data();
  decoder.DecodeBlock(source, dest, static_cast<int32_t>(packed.size()), outputCount);
  EXPECT_EQ(source, packed.data());
  EXPECT_EQ(dest, output.data());
  return output;
}

}  // namespace zembo::testing
