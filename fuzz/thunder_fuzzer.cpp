// The ThunderScan decoder on its own: whatever the bytes say, it may not
// read past its input or write past its output. Both buffers are sized
// exactly, so the address sanitizer sees any step over their ends.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "compression/thunder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zembo;
  if (size < 4) return 0;
  const uint32_t rowWidth = data[0] | (data[1] << 8);
  const int32_t outputCount = data[2] | (data[3] << 8);
  const std::vector<uint8_t> input(data + 4, data + size);
  std::vector<uint8_t> output(static_cast<size_t>(outputCount));

  TThunderDecoder decoder(rowWidth);
  const uint8_t* source = input.data();
  uint8_t* dest = output.data();
  decoder.DecodeBlock(source, dest, static_cast<int32_t>(input.size()), outputCount);
  if (source != input.data() || dest != output.data() || decoder.InputUsed() > input.size()) __builtin_trap();
  return 0;
}
