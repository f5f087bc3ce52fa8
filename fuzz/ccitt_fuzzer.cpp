// The fax decoders on their own: whatever the codes say, they may not read
// past their input or write past their output, and leave the input as it
// was. Both buffers are sized exactly, so the address sanitizer sees any
// step over their ends.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "compression/ccitt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zembo;
  // The warning about damaged data goes to stderr only, never to a window.
  static const bool noDisplay = ::unsetenv("DISPLAY") == 0;
  (void)noDisplay;
  if (size < 5) return 0;
  // Byte 0: the decoder, fill order and word alignment, two-dimensional
  // Group 3 rows, Group 4; 1-2: the row width; 3-4: the output size.
  const bool fax3 = (data[0] & 1) != 0, reverseBits = (data[0] & 2) != 0, words = (data[0] & 4) != 0;
  const bool twoDimensional = (data[0] & 8) != 0, fax4 = (data[0] & 16) != 0;
  const uint32_t rowWidth = data[1] | ((data[2] & 0x0F) << 8);
  const int32_t outputCount = data[3] | (data[4] << 8);
  const std::vector<uint8_t> input(data + 5, data + size);
  const std::vector<uint8_t> original = input;
  std::vector<uint8_t> output(static_cast<size_t>(outputCount));

  auto makeDecoder = [&]() -> std::unique_ptr<TCCITTDecoder> {
    if (fax4) return std::make_unique<TCCITTFax4Decoder>(0, reverseBits, rowWidth);
    if (fax3) return std::make_unique<TCCITTFax3Decoder>(twoDimensional ? 1 : 0, reverseBits, words, rowWidth);
    return std::make_unique<TCCITTMHDecoder>(0, reverseBits, words, rowWidth);
  };
  const std::unique_ptr<TCCITTDecoder> decoder = makeDecoder();
  const uint8_t* source = input.data();
  uint8_t* dest = output.data();
  decoder->DecodeBlock(source, dest, static_cast<int32_t>(input.size()), outputCount);
  if (source != input.data() || dest != output.data() || input != original) __builtin_trap();
  if (decoder->InputUsed() > input.size()) __builtin_trap();

  // A second strip (the first half of the data) decodes the same with this
  // decoder as with a fresh one: nothing of the first strip is left over.
  std::vector<uint8_t> again(output.size()), fresh(output.size());
  const int32_t half = static_cast<int32_t>(input.size() / 2);
  dest = again.data();
  decoder->DecodeBlock(source, dest, half, outputCount);
  dest = fresh.data();
  makeDecoder()->DecodeBlock(source, dest, half, outputCount);
  if (again != fresh) __builtin_trap();
  return 0;
}
