#include "compression/deflate.h"

#include <zlib.h>
#if ZEMBO_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include "platform/vector_registers.h"

namespace zembo {

#if ZEMBO_HAVE_ISAL

// The inflater underneath is ISA-L's streaming one: on the PNG reader's
// row-sized calls it runs well over twice as fast as zlib's, and it resumes
// from any input or output split as zlib's does. Callers still see zlib's
// result codes, which is what the readers were written against; the mapping
// is in DecodeBlock.
struct TLZ77Decoder::Stream {
  // Left as it comes (see the constructor): isal_inflate_init sets up what
  // the inflater reads, and the rest is some 80 KiB of tables and history
  // that it writes before reading.
  inflate_state state;
  // What the last DecodeBlock was given and left, kept here rather than read
  // back from the state: a block that does not run the inflater still
  // reports its input as unused.
  uint32_t availIn = 0;
  uint32_t availOut = 0;
  // Bytes after the stream's end taken in with an earlier block.
  uint32_t stranded = 0;
  // Whether the stream's first byte has been looked at (see DecodeBlock).
  bool windowChecked = false;
};

namespace {

void StartStream(inflate_state& state, bool& windowChecked) {
  windowChecked = false;
  isal_inflate_init(&state);
  // The zlib header is read and checked, and the Adler-32 after the data is
  // verified against the output.
  state.crc_flag = ISAL_ZLIB;
}

}  // namespace

TLZ77Decoder::TLZ77Decoder(int inflateFlush, bool resetPerBlock)
    : stream_(std::make_unique_for_overwrite<Stream>()), inflateFlush_(inflateFlush), resetPerBlock_(resetPerBlock) {}

TLZ77Decoder::~TLZ77Decoder() = default;

void TLZ77Decoder::StartDecoding() {
  // The inflater's state lives in Stream and holds no other resource, so
  // setting it up cannot fail.
  StartStream(stream_->state, stream_->windowChecked);
  stream_->availIn = stream_->availOut = stream_->stranded = 0;
  inflateResult_ = Z_OK;
  started_ = true;
}

void TLZ77Decoder::DecodeBlock(const uint8_t*& source, uint8_t*& dest, int32_t inputSize, int32_t outputCount) {
  Stream& s = *stream_;
  inflate_state& state = s.state;
  inputUsed_ = 0;
  s.stranded = 0;
  s.availIn = inputSize > 0 ? static_cast<uint32_t>(inputSize) : 0;
  if (!started_) {
    // Without a stream there is nothing to inflate into; report it as zlib would.
    inflateResult_ = Z_STREAM_ERROR;
    return;
  }
  if (resetPerBlock_) {
    StartStream(state, s.windowChecked);
    inflateResult_ = Z_OK;
  }
  if (inflateResult_ != Z_OK) return;
  if (!s.windowChecked && s.availIn > 0) {
    // A header that claims a window over 32 KiB is not a valid stream. The
    // inflater would go on regardless; zlib, whose answers the readers
    // expect, refuses it.
    s.windowChecked = true;
    if ((source[0] >> 4) > 7) {
      inflateResult_ = Z_DATA_ERROR;
      return;
    }
  }
  s.availOut = outputCount > 0 ? static_cast<uint32_t>(outputCount) : 0;
  state.next_in = const_cast<uint8_t*>(source);  // the inflater's API is not const-correct; it never writes the input
  state.avail_in = s.availIn;
  state.next_out = dest;
  state.avail_out = s.availOut;
  const int status = isal_inflate(&state);
  ClearUpperVectorHalves();
  auto consumed = static_cast<size_t>(state.next_in - source);
  const auto produced = static_cast<size_t>(state.next_out - dest);
  s.availIn = state.avail_in;
  if (status == ISAL_DECOMP_OK && state.block_state == ISAL_BLOCK_FINISH) {
    // The inflater reads input ahead in whole bytes; at the stream's end the
    // bytes it holds are data after the stream, which zlib would have left
    // unread. Those from this block go back to the caller. Any taken with an
    // earlier block cannot, so InputLeft counts them: the caller still learns
    // that the stream was followed by more data.
    const auto held = static_cast<size_t>(state.read_in_length / 8);
    const size_t back = held < consumed ? held : consumed;
    consumed -= back;
    s.availIn += static_cast<uint32_t>(back);
    s.stranded = static_cast<uint32_t>(held - back);
  }
  s.availOut = state.avail_out;
  inputUsed_ = consumed;
  source += consumed;
  dest += produced;

  if (status == ISAL_NEED_DICT) {
    inflateResult_ = Z_NEED_DICT;  // a preset dictionary: the readers' streams never have one
  } else if (status < 0) {
    inflateResult_ = Z_DATA_ERROR;  // bad header, block, code, distance or checksum
  } else if (state.block_state == ISAL_BLOCK_FINISH) {
    inflateResult_ = Z_STREAM_END;  // checksum verified, all output handed over
  } else if ((consumed == 0 && produced == 0) || inflateFlush_ == kFinish) {
    // zlib's "no progress": nothing could be done with what was given, or a
    // call meant to finish the stream did not.
    inflateResult_ = Z_BUF_ERROR;
  } else {
    inflateResult_ = Z_OK;
  }
}

void TLZ77Decoder::FinishDecoding() { started_ = false; }

uint32_t TLZ77Decoder::InputLeft() const { return stream_->availIn + stream_->stranded; }
uint32_t TLZ77Decoder::OutputLeft() const { return stream_->availOut; }

#else  // zlib's inflater, where ISA-L is not at hand (the Windows build)

// zlib reads no byte past the stream's end, so what it leaves unread is
// exactly the input left, and it refuses windows over 32 KiB itself.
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
  inflateResult_ = Z_OK;
  if (inflateInit(&stream_->z) != Z_OK) RaiseCompressionError(kLZ77DecompressionError);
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
  inflateEnd(&stream_->z);
}

uint32_t TLZ77Decoder::InputLeft() const { return stream_->z.avail_in; }
uint32_t TLZ77Decoder::OutputLeft() const { return stream_->z.avail_out; }

#endif

}  // namespace zembo
