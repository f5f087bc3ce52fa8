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

// 8009 slots; a slot holds key shl 12 or code, the key being prefix shl 8 or
// pixel; all bits set when empty.
class THashTable {
 public:
  static constexpr uint32_t kSize = 8009;
  static constexpr uint32_t kEmpty = 0xFFFFFFFF;

  void Clear() { slots_.fill(kEmpty); }
  // The slot that holds the key, or the empty slot where it would go.
  uint32_t Find(uint32_t key) const {
    uint32_t slot = (key ^ (key >> 4)) % kSize;
    for (;;) {
      const uint32_t value = slots_[slot];
      if (value == kEmpty || (value >> 12) == key) return slot;
      // The probes double the slot modulo the prime size, which keeps them in
      // a cycle of 4004 slots: more than the table ever holds.
      slot = slot == 0 ? kSize - 1 : (2 * slot >= kSize ? 2 * slot - kSize : 2 * slot);
    }
  }
  uint32_t At(uint32_t slot) const { return slots_[slot]; }
  void Set(uint32_t slot, uint32_t key, uint32_t code) { slots_[slot] = (key << 12) | code; }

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
