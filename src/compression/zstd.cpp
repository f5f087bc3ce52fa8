#include "compression/zstd.h"

#include <zstd.h>

#include <algorithm>
#include <string>

#include "platform/limits.h"
#include "platform/messages.h"

namespace zembo {

namespace {

// The window log the decoder allows: the library's own default ceiling (128
// MiB), lowered to what the limits let a decoder hold.
int WindowLogLimit() {
  constexpr int kDefaultLimit = 27;
  constexpr int kSmallest = 10;
  const uint64_t budget = ReaderLimits().maxWorkingBytes;
  int log = kSmallest;
  while (log < kDefaultLimit && (uint64_t{1} << (log + 1)) <= budget) ++log;
  return log;
}

[[noreturn]] void RaiseZstdError(size_t code) {
  RaiseCompressionError(FormatText(kZstdDecompressionError, {ZSTD_getErrorName(code)}));
}

}  // namespace

struct TZstdDecoder::Context {
  Context() : stream(ZSTD_createDStream()) {}
  ~Context() { ZSTD_freeDStream(stream); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ZSTD_DStream* stream;
};

TZstdDecoder::TZstdDecoder() = default;
TZstdDecoder::~TZstdDecoder() = default;

void TZstdDecoder::StartDecoding() {
  context_ = std::make_unique<Context>();
  if (context_->stream == nullptr) RaiseCompressionError(FormatText(kZstdDecompressionError, {"out of memory"}));
  const size_t set = ZSTD_DCtx_setParameter(context_->stream, ZSTD_d_windowLogMax, WindowLogLimit());
  if (ZSTD_isError(set)) RaiseZstdError(set);
}

void TZstdDecoder::DecodeBlock(const uint8_t*& source, uint8_t*& dest, int32_t inputSize, int32_t outputCount) {
  inputUsed_ = 0;
  endedEarly_ = false;
  if (!context_) StartDecoding();
  ZSTD_DStream* stream = context_->stream;
  ZSTD_DCtx_reset(stream, ZSTD_reset_session_only);
  ZSTD_inBuffer in{source, inputSize > 0 ? static_cast<size_t>(inputSize) : 0, 0};
  ZSTD_outBuffer out{dest, outputCount > 0 ? static_cast<size_t>(outputCount) : 0, 0};
  // 0 once a frame has ended and nothing of the next one has been read.
  size_t pending = 0;
  while (in.pos < in.size && out.pos < out.size) {
    const size_t before = in.pos + out.pos;
    pending = ZSTD_decompressStream(stream, &out, &in);
    if (ZSTD_isError(pending)) RaiseZstdError(pending);
    // With room on both sides and no progress the library waits for more.
    if (in.pos + out.pos == before) break;
  }
  // The output may fill up before the library has written out what it has
  // decoded: it holds no more for this strip.
  endedEarly_ = pending != 0 && in.pos == in.size && out.pos < out.size;
  inputUsed_ = in.pos;
  source += in.pos;
  dest += out.pos;
}

void TZstdDecoder::FinishDecoding() { context_.reset(); }

}  // namespace zembo
