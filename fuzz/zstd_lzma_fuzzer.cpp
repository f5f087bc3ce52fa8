// The ZSTD and LZMA strip decoders on their own: whatever the data, they may
// only raise their own error, never read past the strip or write past the
// output, and never take more memory than the limits allow. Buffers are
// sized exactly, so the address sanitizer sees any step over their ends.
//
// Input: one byte choosing the decoder (low bit) and, with the next, the
// output size; then two strips, split at the third byte's share of the rest.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "compression/decoder.h"
#include "compression/lzma.h"
#include "compression/zstd.h"
#include "platform/limits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zembo;
  // A window or dictionary of up to 1 MiB: the seeds' strips are written with
  // small ones, and every decoder allocates what the stream declares, which
  // would otherwise cost more than the decoding.
  static const bool limited = [] {
    TReaderLimits limits = ReaderLimits();
    limits.maxWorkingBytes = uint64_t{1} << 20;
    SetReaderLimits(limits);
    return true;
  }();
  (void)limited;
  if (size < 3) return 0;
  const bool zstd = (data[0] & 1) != 0;
  // Up to 64 KiB: a strip of a few kilobytes seldom unpacks to more, and
  // clearing larger buffers would cost most of the harness's time.
  const size_t outputSize = ((size_t{data[0]} >> 1 & 0x0F) << 8 | data[1]) * 16 + 1;
  const size_t split = (size - 3) * data[2] / 255;
  data += 3;
  size -= 3;
  const std::vector<uint8_t> strips[2] = {std::vector<uint8_t>(data, data + split),
                                          std::vector<uint8_t>(data + split, data + size)};
  TZstdDecoder zstdDecoder;
  TLZMADecoder lzmaDecoder;
  TDecoder& decoder = zstd ? static_cast<TDecoder&>(zstdDecoder) : lzmaDecoder;
  decoder.StartDecoding();
  for (const std::vector<uint8_t>& strip : strips) {
    std::vector<uint8_t> output(outputSize);
    const uint8_t* source = strip.data();
    uint8_t* dest = output.data();
    try {
      decoder.DecodeBlock(source, dest, static_cast<int32_t>(strip.size()), static_cast<int32_t>(output.size()));
    } catch (const EGraphicCompression&) {
      continue;
    }
    if (source > strip.data() + strip.size() || dest > output.data() + output.size()) __builtin_trap();
  }
  decoder.FinishDecoding();
  return 0;
}
