#include "graphic/byte_source.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "compression/decoder.h"
#include "graphic/format_errors.h"
#include "graphic/graphic_strings.h"
#include "platform/exceptions.h"
#include "platform/limits.h"
#include "platform/streams.h"

namespace zembo {

namespace {
// Enough for every header and row of everyday files; Window grows it for
// packets that need more.
constexpr size_t kBufferSize = 256 * 1024;
// Reads this large go straight to their target once the buffer is used up:
// rows are then copied once, not through the buffer.
constexpr size_t kDirectRead = 4 * 1024;
}  // namespace

TByteSource::TByteSource(TStream& stream) : TByteSource(stream, std::string()) {}

TByteSource::TByteSource(TStream& stream, std::string shortName)
    : stream_(stream), shortName_(std::move(shortName)), streamSize_(stream.Size()),
      bufferStart_(stream.Position()) {}

TByteSource::~TByteSource() {
  try {
    Release();
  } catch (...) {
    // Putting the stream back is a courtesy; a stream that cannot seek any
    // more has nothing left to read either.
  }
}

void TByteSource::Release() {
  if (released_) return;
  released_ = true;
  stream_.SetPosition(Position());
}

uint64_t TByteSource::Remaining() const {
  return static_cast<uint64_t>(std::max<int64_t>(0, streamSize_ - Position()));
}

void TByteSource::RaiseReadError() const {
  if (shortName_.empty()) throw EReadError();
  RaiseStreamReadError(shortName_.c_str());
}

size_t TByteSource::Fill(size_t count) {
  const size_t available = end_ - next_;
  if (available >= count) return available;
  // Twice what is asked for, so that a caller asking for the same window
  // again and again refills once per window's worth, not on every call; but
  // no more than the rest of the stream, so small files take small buffers.
  const uint64_t streamLeft = Remaining();
  size_t wanted = std::max<uint64_t>(std::min<uint64_t>(std::max(kBufferSize, 2 * count), streamLeft), count);
  if (wanted > capacity_) {
    // At least doubled, so that windows that grow a little at a time (strips
    // that pack less and less well) reallocate a few times, not every time.
    wanted = std::max<uint64_t>(wanted, std::min<uint64_t>(2 * uint64_t{capacity_}, streamLeft));
    // Filled by the reads below, so not cleared first; the bytes not handed
    // out are carried straight into it.
    auto larger = std::make_unique_for_overwrite<uint8_t[]>(wanted);
    if (available > 0) std::memcpy(larger.get(), buffer_.get() + next_, available);
    buffer_ = std::move(larger);
    capacity_ = wanted;
  } else if (next_ > 0 && available > 0) {
    std::memmove(buffer_.get(), buffer_.get() + next_, available);
  }
  bufferStart_ += static_cast<int64_t>(next_);
  next_ = 0;
  end_ = available;
  stream_.SetPosition(bufferStart_ + static_cast<int64_t>(end_));
  while (end_ < count) {
    const int64_t got = stream_.Read(buffer_.get() + end_, static_cast<int64_t>(capacity_ - end_));
    if (got <= 0) break;
    end_ += static_cast<size_t>(got);
  }
  return end_ - next_;
}

void TByteSource::Seek(int64_t position) {
  position = std::clamp<int64_t>(position, 0, std::max<int64_t>(streamSize_, 0));
  if (position >= bufferStart_ && position <= bufferStart_ + static_cast<int64_t>(end_)) {
    next_ = static_cast<size_t>(position - bufferStart_);
    return;
  }
  bufferStart_ = position;
  next_ = end_ = 0;
}

void TByteSource::Read(void* target, size_t count) {
  if (ReadSome(target, count) != count) RaiseReadError();
}

size_t TByteSource::ReadSome(void* target, size_t count) {
  auto* out = static_cast<uint8_t*>(target);
  size_t done = std::min(count, end_ - next_);
  if (done > 0) std::memcpy(out, buffer_.get() + next_, done);
  next_ += done;
  if (done == count) return done;
  if (count - done >= kDirectRead) {
    // A large block bypasses the buffer: the buffer is empty here.
    const int64_t start = Position();
    bufferStart_ = start;
    next_ = end_ = 0;
    stream_.SetPosition(start);
    while (done < count) {
      const int64_t got = stream_.Read(out + done, static_cast<int64_t>(count - done));
      if (got <= 0) break;
      done += static_cast<size_t>(got);
      bufferStart_ += got;
    }
    return done;
  }
  const size_t got = std::min(Fill(count - done), count - done);
  std::memcpy(out + done, buffer_.get() + next_, got);
  next_ += got;
  return done + got;
}

std::span<const uint8_t> TByteSource::Window(size_t count) {
  if (count > ReaderLimits().maxWorkingBytes) RaiseWorkingMemoryLimit(shortName_.c_str(), count);
  const size_t available = Fill(std::min<uint64_t>(count, Remaining()));
  return {buffer_.get() + next_, available};
}

void TByteSource::Consume(size_t count) { next_ += std::min(count, end_ - next_); }

std::vector<uint8_t> TByteSource::ReadBlock(uint64_t count) {
  if (count > Remaining()) RaiseReadError();
  if (count > ReaderLimits().maxChunkBytes) RaiseChunkLimit(shortName_.c_str(), count);
  std::vector<uint8_t> block(static_cast<size_t>(count));
  Read(block.data(), block.size());
  return block;
}

size_t TByteSource::ReadAt(int64_t position, uint8_t* target, size_t count) {
  Seek(position);
  return ReadSome(target, count);
}

size_t DecodeFromSource(TDecoder& decoder, TByteSource& source, uint8_t* dest, int32_t outputCount,
                        size_t mostInput) {
  const std::span<const uint8_t> window = source.Window(mostInput);
  const uint8_t* packed = window.data();
  // The decoder sees mostInput bytes at most, whatever the buffer holds, so
  // that what it decodes never depends on where a refill happened.
  const auto inputSize = static_cast<int32_t>(
      std::min({window.size(), mostInput, size_t{std::numeric_limits<int32_t>::max()}}));
  decoder.DecodeBlock(packed, dest, inputSize, outputCount);
  const size_t used = decoder.InputUsed();
  source.Consume(used);
  return used;
}

bool PeekHeader(TStream& stream, uint8_t* header, size_t count) {
  const int64_t start = stream.Position();
  if (stream.Size() - start <= static_cast<int64_t>(count)) return false;
  struct PutBack {
    TStream& stream;
    int64_t position;
    ~PutBack() { stream.SetPosition(position); }
  } putBack{stream, start};
  return stream.Read(header, static_cast<int64_t>(count)) == static_cast<int64_t>(count);
}

}  // namespace zembo
