// The TIFF LZW decoder on its own: whatever the codes say, it may not read
// past its input or write past its output, and what it reports produced and
// used must lie within them. Both buffers are sized exactly, so the address
// sanitizer sees any step over their ends.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "compression/lzw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zembo;
  if (size < 2) return 0;
  const int32_t outputCount = data[0] | (data[1] << 8);
  const std::vector<uint8_t> input(data + 2, data + size);
  std::vector<uint8_t> output(static_cast<size_t>(outputCount));

  TTIFFLZWDecoder decoder;
  const uint8_t* source = input.data();
  uint8_t* dest = output.data();
  decoder.DecodeBlock(source, dest, static_cast<int32_t>(input.size()), outputCount);
  if (source != input.data() || dest != output.data()) __builtin_trap();
  if (decoder.OutputProduced() > output.size() || decoder.InputUsed() > input.size()) __builtin_trap();
  return 0;
}
