// The Zstandard decoder: TIFF strips and tiles of Compression 50000, each a
// zstd frame (or several, one after another) of its own.
#pragma once

#include <cstdint>
#include <memory>

#include "compression/decoder.h"

namespace zembo {

// The text of the error raised for data that cannot be decoded; the
// library's account of what is wrong goes in the placeholder.
inline constexpr const char* kZstdDecompressionError = "ZSTD decompression error: %s.";

class TZstdDecoder : public TDecoder {
 public:
  TZstdDecoder();
  ~TZstdDecoder() override;
  TZstdDecoder(const TZstdDecoder&) = delete;
  TZstdDecoder& operator=(const TZstdDecoder&) = delete;

  // Sets up the decompression context. A frame may ask for a window of at
  // most 128 MiB, and no more than the limits' working memory.
  void StartDecoding() override;
  // Decodes the inputSize bytes at source, a strip that starts a new frame,
  // into at most outputCount bytes, and moves both cursors past what was
  // consumed and produced. Decoding stops when the output is full; data
  // that ends within a frame leaves the output it did not reach as it was.
  // Damaged data, or a frame that wants too large a window, raises
  // EGraphicCompression (kZstdDecompressionError).
  void DecodeBlock(const uint8_t*& source, uint8_t*& dest, int32_t inputSize, int32_t outputCount) override;
  // Frees the context.
  void FinishDecoding() override;
  void EncodeBlock(const uint8_t*, uint8_t*, uint32_t, uint32_t&) override {}

  // Whether the last DecodeBlock's data ended within a frame.
  bool EndedEarly() const { return endedEarly_; }

 private:
  struct Context;  // the library's state, kept out of this header
  std::unique_ptr<Context> context_;
  bool endedEarly_ = false;
};

}  // namespace zembo
