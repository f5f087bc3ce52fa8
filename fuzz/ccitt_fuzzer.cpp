// The fax decoders on their own: whatever the codes say, they may not read
// past their input or write past their output, and leave the input as it
// was. Both buffers are sized exactly, so the address sanitizer sees any
// step over their ends.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "compression/ccitt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zembo;
  if (size < 5) return 0;
  // Byte 0: the decoder, fill order and word alignment; 1-2: the row width;
  // 3-4: the output size.
  const bool fax3 = (data[0] & 1) != 0, reverseBits = (data[0] & 2) != 0, words = (data[0] & 4) != 0;
  const uint32_t rowWidth = data[1] | ((data[2] & 0x0F) << 8);
  const int32_t outputCount = data[3] | (data[4] << 8);
  const std::vector<uint8_t> input(data + 5, data + size);
  const std::vector<uint8_t> original = input;
  std::vector<uint8_t> output(static_cast<size_t>(outputCount));

  std::unique_ptr<TCCITTDecoder> decoder;
  if (fax3)
    decoder = std::make_unique<TCCITTFax3Decoder>(0, reverseBits, words, rowWidth);
  else
    decoder = std::make_unique<TCCITTMHDecoder>(0, reverseBits, words, rowWidth);
  const uint8_t* source = input.data();
  uint8_t* dest = output.data();
  decoder->DecodeBlock(source, dest, static_cast<int32_t>(input.size()), outputCount);
  if (source != input.data() || dest != output.data() || input != original) __builtin_trap();
  if (decoder->InputUsed() > input.size()) __builtin_trap();
  return 0;
}
