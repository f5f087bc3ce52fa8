// Test support: GIF LZW data built in the test. A bit packer for codes of
// chosen widths, and a plain encoder (a map of strings, Clear when the table
// is full unless told to keep going) to check the decoder against.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "support/bytes.h"

namespace zembo::testing {

// Codes packed least significant bit first.
class CodeWriter {
 public:
  void Put(uint32_t code, uint32_t width) {
    bits_ |= uint64_t{code} << count_;
    count_ += width;
    while (count_ >= 8) {
      bytes_.push_back(static_cast<uint8_t>(bits_));
      bits_ >>= 8;
      count_ -= 8;
    }
  }
  Bytes Finish() {
    if (count_ > 0) bytes_.push_back(static_cast<uint8_t>(bits_));
    bits_ = 0;
    count_ = 0;
    return bytes_;
  }

 private:
  Bytes bytes_;
  uint64_t bits_ = 0;
  uint32_t count_ = 0;
};

// Encodes pixels (each below 2^minimumCodeSize, 2 <= size <= 8): Clear first,
// end-of-information last. The encoder never defines code 4095: a full GIF
// table keeps that code for the strings it goes on making. With clearWhenFull
// false the table stays full and the encoder goes on with the strings it has.
inline Bytes EncodeGifLzw(const Bytes& pixels, uint32_t minimumCodeSize, bool clearWhenFull = true) {
  const uint32_t clear = 1u << minimumCodeSize;
  CodeWriter out;
  uint32_t width = minimumCodeSize + 1;
  uint32_t next = clear + 2;
  std::map<std::pair<uint32_t, uint8_t>, uint32_t> table;
  out.Put(clear, width);
  int64_t prefix = -1;
  for (uint8_t p : pixels) {
    if (prefix < 0) {
      prefix = p;
      continue;
    }
    auto it = table.find({static_cast<uint32_t>(prefix), p});
    if (it != table.end()) {
      prefix = it->second;
      continue;
    }
    out.Put(static_cast<uint32_t>(prefix), width);
    if (next < 4095) {
      table[{static_cast<uint32_t>(prefix), p}] = next;
      // The decoder stores this string one code later; the code after that
      // is one bit wider once the string took the first code of a new width.
      if (next == (1u << width) && width < 12) ++width;
      ++next;
    } else if (clearWhenFull) {
      out.Put(clear, width);
      table.clear();
      width = minimumCodeSize + 1;
      next = clear + 2;
    }
    prefix = p;
  }
  if (prefix >= 0) out.Put(static_cast<uint32_t>(prefix), width);
  out.Put(clear + 1, width);
  return out.Finish();
}

}  // namespace zembo::testing
