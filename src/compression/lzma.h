// The LZMA decoder: TIFF strips and tiles of Compression 34925, each an xz
// stream (LZMA2 data with its check) of its own.
#pragma once

#include <cstdint>
#include <memory>

#include "compression/decoder.h"

namespace zembo {

// The text of the error raised for data that cannot be decoded; what is
// wrong with it goes in the placeholder.
inline constexpr const char* kLZMADecompressionError = "LZMA decompression error: %s.";

class TLZMADecoder : public TDecoder {
 public:
  TLZMADecoder();
  ~TLZMADecoder() override;
  TLZMADecoder(const TLZMADecoder&) = delete;
  TLZMADecoder& operator=(const TLZMADecoder&) = delete;

  void StartDecoding() override;
  // Decodes the xz stream of inputSize bytes at source into at most
  // outputCount bytes, and moves both cursors past what was consumed and
  // produced. Decoding stops when the output is full; data that ends early
  // leaves the output it did not reach as it was. Damaged data, or a stream
  // whose dictionary needs more than the limits' working memory, raises
  // EGraphicCompression (kLZMADecompressionError).
  void DecodeBlock(const uint8_t*& source, uint8_t*& dest, int32_t inputSize, int32_t outputCount) override;
  // Frees the decoder's memory.
  void FinishDecoding() override;
  void EncodeBlock(const uint8_t*, uint8_t*, uint32_t, uint32_t&) override {}

  // Whether the last DecodeBlock's data ended before its stream did.
  bool EndedEarly() const { return endedEarly_; }

 private:
  struct Stream;  // the library's state, kept out of this header
  std::unique_ptr<Stream> stream_;
  bool endedEarly_ = false;
};

}  // namespace zembo
