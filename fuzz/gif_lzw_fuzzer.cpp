// The GIF LZW decoder on its own: whatever the codes say, it may not read
// past its input or write past its output, and what it reports produced
// must lie within the output. Both buffers are sized exactly, so the address
// sanitizer sees any step over their ends. The same data is decoded three
// ways, which must agree: whole, writing nothing past its strings; whole,
// writing ahead; in pieces, as the GIF reader hands sub-blocks over.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "compression/lzw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zembo;
  if (size < 3) return 0;
  // Sizes 0 to 15: the ones beyond 11 must decode nothing. The high half of
  // the byte chooses the pieces' size, 8 to 563 bytes.
  const uint8_t minimumCodeSize = data[0] & 0x0F;
  const size_t pieceSize = 8 + size_t{data[0]} / 16 * 37;
  const int32_t outputCount = data[1] | (data[2] << 8);
  const std::vector<uint8_t> input(data + 3, data + size);
  std::vector<uint8_t> output(static_cast<size_t>(outputCount), 0xEE);

  TGIFLZWDecoder decoder(minimumCodeSize);
  const uint8_t* source = input.data();
  uint8_t* dest = output.data();
  decoder.DecodeBlock(source, dest, static_cast<int32_t>(input.size()), outputCount);
  if (source != input.data() || dest != output.data()) __builtin_trap();
  const size_t produced = decoder.OutputProduced();
  if (produced > output.size() || decoder.InputUsed() > input.size()) __builtin_trap();
  if (minimumCodeSize > TGIFLZWDecoder::kLargestMinimumCodeSize && produced != 0) __builtin_trap();
  for (size_t i = produced; i < output.size(); ++i)
    if (output[i] != 0xEE) __builtin_trap();

  std::vector<uint8_t> ahead(output.size());
  TGIFLZWDecoder aheadDecoder(minimumCodeSize);
  aheadDecoder.AllowWritingAhead();
  source = input.data();
  dest = ahead.data();
  aheadDecoder.DecodeBlock(source, dest, static_cast<int32_t>(input.size()), outputCount);
  const auto producedEnd = static_cast<ptrdiff_t>(produced);
  if (aheadDecoder.OutputProduced() != produced ||
      !std::equal(ahead.begin(), ahead.begin() + producedEnd, output.begin()))
    __builtin_trap();

  // Pieces own their bytes exactly, so a read past one shows.
  std::vector<uint8_t> pieces(output.size());
  TGIFLZWDecoder piecesDecoder(minimumCodeSize);
  piecesDecoder.AllowWritingAhead();
  piecesDecoder.Start(pieces.data(), outputCount, static_cast<int64_t>(input.size()));
  std::vector<uint8_t> carried;
  size_t next = 0;
  while (!piecesDecoder.Finished()) {
    const size_t more = std::min(pieceSize, input.size() - next);
    std::vector<uint8_t> piece(carried);
    piece.insert(piece.end(), input.begin() + static_cast<ptrdiff_t>(next),
                 input.begin() + static_cast<ptrdiff_t>(next + more));
    next += more;
    const bool last = next == input.size();
    const size_t used = piecesDecoder.Continue(piece.data(), piece.size());
    if (!last && !piecesDecoder.Finished() && (used > piece.size() || piece.size() - used >= 8)) __builtin_trap();
    carried.assign(piece.begin() + static_cast<ptrdiff_t>(std::min(used, piece.size())), piece.end());
  }
  if (piecesDecoder.OutputProduced() != produced ||
      !std::equal(pieces.begin(), pieces.begin() + producedEnd, output.begin()))
    __builtin_trap();
  return 0;
}
