// The deflate decoder: zlib-wrapped deflate data, inflated in pieces. One
// stream may be fed over any number of blocks (the PNG reader's image data
// chunks), or each block may be a stream of its own (TIFF strips).
#pragma once

#include <cstdint>
#include <memory>

#include "compression/decoder.h"

namespace zembo {

// The text of the error raised when zlib cannot set up or end a stream.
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
  // Raises EGraphicCompression with kLZ77DecompressionError when it fails.
  void StartDecoding() override;
  // Inflates at most inputSize bytes into at most outputCount bytes and moves
  // both cursors past what was consumed and produced. Once a stream has ended
  // or failed (InflateResult not 0) further blocks do nothing, unless the
  // decoder resets per block. Corrupt data never raises here: callers look
  // at InflateResult.
  void DecodeBlock(const uint8_t*& source, uint8_t*& dest, int32_t inputSize, int32_t outputCount) override;
  // Ends the stream; raises like StartDecoding when zlib reports a failure.
  void FinishDecoding() override;
  void EncodeBlock(const uint8_t*, uint8_t*, uint32_t, uint32_t&) override {}

  // zlib's result of the last DecodeBlock: 0 ok, 1 end of stream, negative
  // an error.
  int32_t InflateResult() const { return inflateResult_; }
  int32_t InflateFlush() const { return inflateFlush_; }
  bool ResetPerBlock() const { return resetPerBlock_; }
  // Input and output room the last DecodeBlock left unused.
  uint32_t InputLeft() const;
  uint32_t OutputLeft() const;

 private:
  struct Stream;  // zlib's stream record, kept out of this header
  std::unique_ptr<Stream> stream_;
  int32_t inflateResult_ = 0;
  int32_t inflateFlush_;
  bool resetPerBlock_;
  bool started_ = false;
};

}  // namespace zembo
