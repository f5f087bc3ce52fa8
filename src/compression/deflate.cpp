#include "compression/deflate.h"

#include <zlib.h>

namespace zembo {

struct TLZ77Decoder::Stream {
  z_stream z{};  // zero-filled: zlib takes null allocators as its defaults
};

TLZ77Decoder::TLZ77Decoder(int inflateFlush, bool resetPerBlock)
    : stream_(std::make_unique<Stream>()), inflateFlush_(inflateFlush), resetPerBlock_(resetPerBlock) {}

TLZ77Decoder::~TLZ77Decoder() {
  // A load that failed before FinishDecoding still frees zlib's state.
  if (started_) inflateEnd(&stream_->z);
}

void TLZ77Decoder::StartDecoding() {
  if (started_) {
    inflateEnd(&stream_->z);
    started_ = false;
  }
  stream_->z = z_stream{};
  inflateResult_ = 0;
  if (inflateInit(&stream_->z) < 0) RaiseCompressionError(kLZ77DecompressionError);
  started_ = true;
}

void TLZ77Decoder::DecodeBlock(const uint8_t*& source, uint8_t*& dest, int32_t inputSize, int32_t outputCount) {
  z_stream& z = stream_->z;
  inputUsed_ = 0;
  z.next_in = const_cast<Bytef*>(source);  // zlib's API is not const-correct; it never writes the input
  z.avail_in = inputSize > 0 ? static_cast<uInt>(inputSize) : 0;
  if (!started_) {
    // Without a stream there is nothing to inflate into; report it as zlib would.
    inflateResult_ = Z_STREAM_ERROR;
    return;
  }
  if (resetPerBlock_) inflateResult_ = inflateReset(&z);
  if (inflateResult_ != Z_OK) return;
  z.next_out = dest;
  z.avail_out = outputCount > 0 ? static_cast<uInt>(outputCount) : 0;
  inflateResult_ = inflate(&z, inflateFlush_);
  inputUsed_ = static_cast<size_t>(z.next_in - source);
  source = z.next_in;
  dest = z.next_out;
}

void TLZ77Decoder::FinishDecoding() {
  if (!started_) return;
  started_ = false;
  if (inflateEnd(&stream_->z) < 0) RaiseCompressionError(kLZ77DecompressionError);
}

uint32_t TLZ77Decoder::InputLeft() const { return stream_->z.avail_in; }
uint32_t TLZ77Decoder::OutputLeft() const { return stream_->z.avail_out; }

}  // namespace zembo
