/*
 * Decodes xz streams through liblzma, a whole stream in each DecodeBlock. Stream owns the liblzma
 * state and ends it when destroyed. StartDecoding creates that state, DecodeBlock creates it if it
 * is missing and starts a fresh decoder on it each call, and FinishDecoding frees it. Failures
 * raise EGraphicCompression naming the cause, except a cut-off stream, which only sets
 * endedEarly_.
 */
#include "compression/lzma.h"

#include <lzma.h>

#include <algorithm>
#include <string>

#include "platform/limits.h"
#include "platform/messages.h"

namespace zembo {

namespace {

// Turns a liblzma result into a reason for the error message. A memory-limit error means the
// stream's dictionary would exceed ReaderLimits().maxWorkingBytes.
[[noreturn]] void RaiseLZMAError(lzma_ret code) {
  const char* what;
  switch (code) {
    case LZMA_MEM_ERROR: what = "out of memory"; break;
    case LZMA_MEMLIMIT_ERROR: what = "the data needs more working memory than a picture may take"; break;
    case LZMA_FORMAT_ERROR: what = "the data is not an xz stream"; break;
    case LZMA_OPTIONS_ERROR: what = "the stream uses options this decoder does not know"; break;
    case LZMA_DATA_ERROR: what = "the data is damaged"; break;
    default: what = "the data cannot be decoded"; break;
  }
  RaiseCompressionError(FormatText(kLZMADecompressionError, {what}));
}

}  // namespace

struct TLZMADecoder::Stream {
  Stream() = default;
  ~Stream() { lzma_end(&state); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  // LZMA_STREAM_INIT lets lzma_end run on this state even if no decoder was ever started on it.
  lzma_stream state = LZMA_STREAM_INIT;
};

TLZMADecoder::TLZMADecoder() = default;
TLZMADecoder::~TLZMADecoder() = default;

void TLZMADecoder::StartDecoding() { stream_ = std::make_unique<Stream>(); }

void TLZMADecoder::DecodeBlock(const uint8_t*& source, uint8_t*& dest, int32_t inputSize, int32_t outputCount) {
  inputUsed_ = 0;
  endedEarly_ = false;
  if (!stream_) StartDecoding();
  lzma_stream& s = stream_->state;
  // A new stream for every strip; the decoder keeps its allocations when the
  // next stream's dictionary fits them.
  const lzma_ret started = lzma_stream_decoder(&s, ReaderLimits().maxWorkingBytes, 0);
  if (started != LZMA_OK) RaiseLZMAError(started);
  s.next_in = source;
  s.avail_in = inputSize > 0 ? static_cast<size_t>(inputSize) : 0;
  s.next_out = dest;
  s.avail_out = outputCount > 0 ? static_cast<size_t>(outputCount) : 0;
  lzma_ret result = LZMA_OK;
  while (s.avail_out > 0) {
    const size_t before = s.avail_in + s.avail_out;
    // Everything there is of the stream is at hand: finishing lets the
    // decoder tell a cut-off stream (no progress) from one that ended.
    result = lzma_code(&s, LZMA_FINISH);
    if (result == LZMA_STREAM_END) break;
    // With LZMA_FINISH this means the input ran out before the stream's end, so it is flagged
    // rather than raised.
    if (result == LZMA_BUF_ERROR) {
      endedEarly_ = true;
      break;
    }
    if (result != LZMA_OK) RaiseLZMAError(result);
    // When a call makes no progress at all, the stream counts as cut off only if no input was
    // left.
    if (s.avail_in + s.avail_out == before) {
      endedEarly_ = s.avail_in == 0;
      break;
    }
  }
  const auto consumed = static_cast<size_t>(s.next_in - source);
  const auto produced = static_cast<size_t>(s.next_out - dest);
  inputUsed_ = consumed;
  source += consumed;
  dest += produced;
}

void TLZMADecoder::FinishDecoding() { stream_.reset(); }

}  // namespace zembo
