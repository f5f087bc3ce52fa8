// The deflate decoder on its own, fed in pieces the way the PNG reader feeds
// it: whatever the stream holds, each call stays within the input and output
// it was given, moves its cursors by what InputLeft and OutputLeft say, and
// never raises. Every piece lives in a buffer of its own exact size, so the
// address sanitizer sees any step over an end.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "compression/deflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zembo;
  if (size < 3) return 0;
  const int flush = (data[0] & 1) ? TLZ77Decoder::kFinish : TLZ77Decoder::kPartialFlush;
  const bool reset = (data[0] & 2) != 0;
  const size_t inputPiece = size_t{data[1]} + 1, outputPiece = size_t{data[2]} * 4 + 1;
  const uint8_t* stream = data + 3;
  size_t left = size - 3;

  TLZ77Decoder decoder(flush, reset);
  decoder.StartDecoding();
  size_t produced = 0;
  // A bound on the calls: a stream cannot make output without input forever.
  for (int calls = 0; calls < 4096 && produced < (size_t{1} << 20); ++calls) {
    const size_t take = std::min(inputPiece, left);
    std::vector<uint8_t> input(stream, stream + take);
    std::vector<uint8_t> output(outputPiece);
    const uint8_t* in = input.data();
    uint8_t* out = output.data();
    decoder.DecodeBlock(in, out, static_cast<int32_t>(take), static_cast<int32_t>(outputPiece));
    const auto used = static_cast<size_t>(in - input.data());
    const auto written = static_cast<size_t>(out - output.data());
    if (used > take || written > outputPiece || used != decoder.InputUsed()) __builtin_trap();
    if (decoder.InflateResult() == 0 && (decoder.InputLeft() != take - used || decoder.OutputLeft() != outputPiece - written))
      __builtin_trap();
    stream += used;
    left -= used;
    produced += written;
    if (decoder.InflateResult() != 0 && !reset) break;
    if (used == 0 && written == 0 && (left == 0 || reset)) break;
  }
  decoder.FinishDecoding();
  return 0;
}
