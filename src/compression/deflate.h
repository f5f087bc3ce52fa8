// The deflate decoder: zlib-wrapped deflate data, inflated in pieces. One
// stream may be fed over any number of blocks (the PNG reader's image data
// chunks), or each block may be a stream of its own (TIFF strips).
#pragma once

#include <cstdint>
#include <memory>

#include "compression/decoder.h"

namespace zembo {

// The text of the error raised when a stream cannot be set up or ended. The
// inflater underneath needs no resources of its own, so today neither fails.
inline constexpr const char* kLZ77DecompressionError = "LZ77 decompression error.";

class TLZ77Decoder : public TDecoder {
 public:
  // zlib's flush arguments the readers pass.
  static constexpr int kPartialFlush = 1;
  static constexpr int kFinish = 4;

  // inflateFlush goes to every inflate call; resetPerBlock starts a new
  // stream with every DecodeBlock.
  TLZ77Decoder(int inflateFlush, bool resetPerBlock);
  ~TLZ77Decoder() override;
  TLZ77Decoder(const TLZ77Decoder&) = delete;
  TLZ77Decoder& operator=(const TLZ77Decoder&) = delete;

  // Sets up the stream (zlib header expected, window of up to 32 KiB).
  void StartDecoding() override;
  // Inflates at most inputSize bytes into at most outputCount bytes and moves
  // both cursors past what was consumed and produced. Once a stream has ended
  // or failed (InflateResult not 0) further blocks do nothing, unless the
  // decoder resets per block. Corrupt data never raises here: callers look
  // at InflateResult.
  void DecodeBlock(const uint8_t*& source, uint8_t*& dest, int32_t inputSize, int32_t outputCount) override;
  // Ends the stream.
  void FinishDecoding() override;
  void EncodeBlock(const uint8_t*, uint8_t*, uint32_t, uint32_t&) override {}

  // The result of the last DecodeBlock, in zlib's codes: 0 ok, 1 end of
  // stream (checksum verified), -5 no progress (or, with kFinish, no end),
  // 2 a preset dictionary wanted, other negatives an error.
  int32_t InflateResult() const { return inflateResult_; }
  int32_t InflateFlush() const { return inflateFlush_; }
  bool ResetPerBlock() const { return resetPerBlock_; }
  // Input and output room the last DecodeBlock left unused. When a stream
  // has ended, InputLeft also counts bytes after its end that arrived with an
  // earlier block (the inflater reads a few bytes ahead), so that a nonzero
  // value always means data followed the stream.
  uint32_t InputLeft() const;
  uint32_t OutputLeft() const;

 private:
  struct Stream;  // the inflater's state, kept out of this header
  std::unique_ptr<Stream> stream_;
  int32_t inflateResult_ = 0;
  int32_t inflateFlush_;
  bool resetPerBlock_;
  bool started_ = false;
};

}  // namespace zembo
