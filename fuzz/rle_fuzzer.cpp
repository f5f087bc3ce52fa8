// The run-length decoders on their own: whatever the packed bytes say, no
// decoder may read past its input or write past its output. Both buffers are
// sized exactly, so the address sanitizer sees any step over their ends.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "compression/rle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zembo;
  if (size < 3) return 0;
  const uint8_t kind = data[0] % 8;
  const int32_t outputCount = data[1] | ((data[2] & 0x0F) << 8);
  const std::vector<uint8_t> input(data + 3, data + size);

  std::unique_ptr<TDecoder> decoder;
  size_t outputBytes = static_cast<size_t>(outputCount);
  switch (kind) {
    case 0: decoder = std::make_unique<TPackbitsRLEDecoder>(); break;
    case 1: decoder = std::make_unique<TPCXRLEDecoder>(); break;
    case 2: decoder = std::make_unique<TSGIRLEDecoder>(8); break;
    case 3: decoder = std::make_unique<TSGIRLEDecoder>(16); break;
    case 4: decoder = std::make_unique<TCUTRLEDecoder>(); break;
    case 5: decoder = std::make_unique<TPSPRLEDecoder>(); break;
    case 6: decoder = std::make_unique<TRLADecoder>(); break;
    default: {
      static const uint32_t kDepths[] = {8, 15, 16, 24, 32, 12};
      const uint32_t bits = kDepths[(data[2] >> 4) % 6];
      decoder = std::make_unique<TTargaRLEDecoder>(bits);
      outputBytes = static_cast<size_t>(outputCount) * ((bits + 1) / 8);
      break;
    }
  }

  // Several blocks in a row, as readers call them; the decoders that move
  // source go on from where they stopped.
  decoder->StartDecoding();
  const uint8_t* source = input.data();
  for (int block = 0; block < 4; ++block) {
    std::vector<uint8_t> output(outputBytes);
    uint8_t* dest = output.data();
    const int32_t left = static_cast<int32_t>(input.data() + input.size() - source);
    decoder->DecodeBlock(source, dest, left, outputCount);
    if (source < input.data() || source > input.data() + input.size()) __builtin_trap();
    if (decoder->InputUsed() > static_cast<size_t>(left)) __builtin_trap();
  }
  decoder->FinishDecoding();

  if (kind == 7 && outputCount > 0) {
    // The encoder's output fits in twice the row.
    std::vector<uint8_t> packed(2 * input.size() + 1);
    uint32_t stored = 0;
    const uint32_t pixels = static_cast<uint32_t>(input.size() / (outputBytes / outputCount));
    decoder->EncodeBlock(input.data(), packed.data(), pixels, stored);
    if (stored > packed.size()) __builtin_trap();
  }
  return 0;
}
