// Writing GIF image data: the sub-block writer and the LZW encoder with its
// hash table of strings.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/streams.h"

namespace zembo {

// A stream that only the GIF writer uses: plain reads, writes and seeks are
// refused with "Invalid stream operation".
class TGIFStream : public TStream {
 public:
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
};

// Collects bytes into data sub-blocks of up to 255 bytes, each written with
// its length byte in front.
class TGIFWriter : public TGIFStream {
 public:
  explicit TGIFWriter(TStream& target) : target_(target) {}
  // Writes what is left, unless an error is already on its way.
  ~TGIFWriter() override;
  TGIFWriter(const TGIFWriter&) = delete;
  TGIFWriter& operator=(const TGIFWriter&) = delete;

  void WriteByte(uint8_t value) {
    buffer_[fill_++] = value;
    if (fill_ == buffer_.size()) Flush();
  }
  // Writes the sub-block in the buffer, if any.
  void Flush();

 private:
  TStream& target_;
  std::array<uint8_t, 256> buffer_{};  // [0] is the sub-block's length
  size_t fill_ = 1;
};

// The strings of the encoder: a slot holds key shl 12 or code, the key being
// prefix shl 8 or pixel; all bits set when empty. 8192 slots, found by a mask
// of the key's bits and probed one after another: a slot costs a shift, an xor
// and a mask, where a division by a prime size would lengthen every pixel's
// step by several cycles. The table never holds more than 3837 strings, so
// half of it or more stays empty and probes end soon.
class THashTable {
 public:
  static constexpr uint32_t kSize = 8192;
  static constexpr uint32_t kEmpty = 0xFFFFFFFF;

  void Clear() { slots_.fill(kEmpty); }
  // The slot that holds the key, or the empty slot where it would go.
  uint32_t Find(uint32_t key) const {
    uint32_t slot = Slot(key);
    for (;;) {
      const uint32_t value = slots_[slot];
      if (value == kEmpty || (value >> 12) == key) return slot;
      slot = NextSlot(slot);
    }
  }
  uint32_t At(uint32_t slot) const { return slots_[slot]; }
  void Set(uint32_t slot, uint32_t key, uint32_t code) { slots_[slot] = (key << 12) | code; }
  static uint32_t Slot(uint32_t key) { return (key ^ (key >> 12)) & (kSize - 1); }
  static uint32_t NextSlot(uint32_t slot) {
    return (slot + 1) & (kSize - 1);
  }
  const uint32_t* Slots() const { return slots_.data(); }

 private:
  std::array<uint32_t, kSize> slots_;
};

// The image data of one frame: the code size byte, the LZW codes in data
// sub-blocks, and the 0 byte that ends them.
class TLZWEncoder {
 public:
  // pixels holds width x height indices, rows top-down; an interlaced frame
  // is written in the four passes. A pixel not below colorCount raises
  // "Color not in color table".
  void Compress(TStream& stream, std::span<const uint8_t> pixels, int width, int height, bool interlaced,
                int bitsPerPixel, int colorCount);

 private:
  void Output(TGIFWriter& writer, int code);
  // Encodes the pixels from p to end after prefix; answers the prefix left.
  // kCheck: whether a pixel may lie beyond the colours.
  template <bool kCheck>
  int EncodeRun(TGIFWriter& writer, const uint8_t* p, const uint8_t* end, int prefix, int colorCount);

  int initialCodeSize_ = 0;
  int codeSize_ = 0;
  int maxCode_ = 0;
  int clearCode_ = 0;
  int endCode_ = 0;
  int nextFree_ = 0;
  bool clearFlag_ = false;
  uint64_t bucket_ = 0;
  int bucketBits_ = 0;
  THashTable table_;
};

}  // namespace zembo
