// The one way readers take bytes from a stream: buffered, with exact reads
// that raise the format's read error, look-ahead without consuming, a window
// that keeps a packet whole across refills, and range reads capped by what
// the file holds and by the reader limits.
//
// Packed data reaches a decoder one of two ways: whole, as a block
// (ReadBlock: a strip, a tile), or streamed through Window and Consume, the
// decoder taking what it can and the rest carried over (run-length rows that
// cross rows, compressed data spread over chunks or sub-blocks: each piece's
// bytes are offered in turn). DecodeFromSource does the second for one call.
//
// The source reads ahead of what it hands out. When it is destroyed (or
// Release is called) the stream is put back just after the last byte handed
// out, so whoever reads the stream next finds it where the reader stopped.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/byte_order.h"

namespace zembo {

class TStream;
class TDecoder;

class TByteSource {
 public:
  // Reads that end early raise the platform's read error ("Stream read error").
  explicit TByteSource(TStream& stream);
  // Reads that end early raise "Stream read error in <shortName> file.".
  TByteSource(TStream& stream, std::string shortName);
  ~TByteSource();
  TByteSource(const TByteSource&) = delete;
  TByteSource& operator=(const TByteSource&) = delete;

  // The stream offset of the next byte handed out.
  int64_t Position() const { return bufferStart_ + static_cast<int64_t>(next_); }
  // Bytes between Position() and the end of the stream.
  uint64_t Remaining() const;
  bool AtEnd() const { return Remaining() == 0; }
  // Moves to a stream offset (clamped to the end of the stream).
  void Seek(int64_t position);
  void Skip(uint64_t count) { Seek(Position() + static_cast<int64_t>(std::min<uint64_t>(count, Remaining()))); }

  // Exactly count bytes, or the read error.
  void Read(void* target, size_t count);
  uint8_t ReadByte() {
    if (next_ == end_ && Fill(1) == 0) RaiseReadError();
    return buffer_[next_++];
  }
  // Numbers of two and four bytes in either byte order, or the read error.
  uint16_t ReadLE16() { return GetLE16(ReadArray<2>().data()); }
  uint32_t ReadLE32() { return GetLE32(ReadArray<4>().data()); }
  uint16_t ReadBE16() { return GetBE16(ReadArray<2>().data()); }
  uint32_t ReadBE32() { return GetBE32(ReadArray<4>().data()); }
  // The next byte without consuming it; -1 at the end of the stream.
  int PeekByte() {
    if (next_ == end_ && Fill(1) == 0) return -1;
    return buffer_[next_];
  }
  // Up to count bytes; fewer only at the end of the stream.
  size_t ReadSome(void* target, size_t count);

  // At least count bytes from the position in one piece, fewer only where
  // the stream ends; bytes not yet consumed are carried over when the buffer
  // is refilled, so a packet that crossed the old buffer's end arrives whole.
  // Nothing is consumed: Consume says how much was used. Refuses counts
  // beyond the working-memory limit.
  std::span<const uint8_t> Window(size_t count);
  void Consume(size_t count);
  // The bytes from the position that are already read ahead: a Window of
  // no more than these costs no read and no copy.
  size_t Buffered() const { return end_ - next_; }

  // The count bytes at the position as a block of their own, for data a
  // decoder takes whole (a strip, a chunk). Raises the read error when the
  // file does not hold them, before allocating, and a format error beyond
  // the chunk limit.
  std::vector<uint8_t> ReadBlock(uint64_t count);
  // Up to count bytes from a stream offset, fewer where the file ends (no
  // error): rows addressed by a table of offsets.
  size_t ReadAt(int64_t position, uint8_t* target, size_t count);

  // Puts the stream just after the last byte handed out.
  void Release();

  [[noreturn]] void RaiseReadError() const;
  const std::string& ShortName() const { return shortName_; }

 private:
  template <size_t N>
  std::array<uint8_t, N> ReadArray() {
    std::array<uint8_t, N> bytes;
    Read(bytes.data(), N);
    return bytes;
  }
  // Makes at least count bytes available after next_ (fewer at the end of
  // the stream); answers how many are.
  size_t Fill(size_t count);

  TStream& stream_;
  std::string shortName_;  // empty: the platform's read error
  int64_t streamSize_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t capacity_ = 0;
  int64_t bufferStart_;  // stream offset of buffer_[0]
  size_t next_ = 0;      // first byte not handed out
  size_t end_ = 0;       // end of the valid bytes
  bool released_ = false;
};

// Decodes outputCount units into dest through a decoder that reads from the
// source's window, then consumes what the decoder used. mostInput is the
// most packed data one call may need (a packet crossing the window's end is
// then never cut while the file has more). Answers the bytes used.
size_t DecodeFromSource(TDecoder& decoder, TByteSource& source, uint8_t* dest, int32_t outputCount,
                        size_t mostInput);

// For content tests: the count bytes at the stream's position, with the
// position put back whatever happens. False, with nothing to test, unless
// more than count bytes remain.
bool PeekHeader(TStream& stream, uint8_t* header, size_t count);

}  // namespace zembo
