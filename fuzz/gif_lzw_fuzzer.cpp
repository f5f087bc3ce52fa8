// The GIF LZW decoder on its own: whatever the codes say, it may not read
// past its input or write past its output, and what it reports produced
// must lie within the output. Both buffers are sized exactly, so the address
// sanitizer sees any step over their ends.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "compression/lzw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zembo;
  if (size < 3) return 0;
  // Sizes 0 to 15: the ones beyond 11 must decode nothing.
  const uint8_t minimumCodeSize = data[0] & 0x0F;
  const int32_t outputCount = data[1] | (data[2] << 8);
  const std::vector<uint8_t> input(data + 3, data + size);
  std::vector<uint8_t> output(static_cast<size_t>(outputCount));

  TGIFLZWDecoder decoder(minimumCodeSize);
  const uint8_t* source = input.data();
  uint8_t* dest = output.data();
  decoder.DecodeBlock(source, dest, static_cast<int32_t>(input.size()), outputCount);
  if (source != input.data() || dest != output.data()) __builtin_trap();
  if (decoder.OutputProduced() > output.size() || decoder.InputUsed() > input.size()) __builtin_trap();
  if (minimumCodeSize > TGIFLZWDecoder::kLargestMinimumCodeSize && decoder.OutputProduced() != 0) __builtin_trap();
  return 0;
}
