// Test support: LZW data built in the test, as GIF and TIFF hold it. A bit
// packer for codes of chosen widths, and a plain encoder (a map of strings,
// Clear when the table is full unless told to keep going) to check the
// decoders against.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "support/bytes.h"

namespace zembo::testing {

enum class TCodeOrder {
  lsbFirst,  // GIF: each code from the low bits of a byte up
  msbFirst,  // TIFF: each code from the high bits of a byte down
};

// Codes packed in the given bit order.
class CodeWriter {
 public:
  explicit CodeWriter(TCodeOrder order = TCodeOrder::lsbFirst) : order_(order) {}

  void Put(uint32_t code, uint32_t width) {
    if (order_ == TCodeOrder::lsbFirst) {
      bits_ |= uint64_t{code} << count_;
      count_ += width;
      while (count_ >= 8) {
        bytes_.push_back(static_cast<uint8_t>(bits_));
        bits_ >>= 8;
        count_ -= 8;
      }
    } else {
      bits_ = (bits_ << width) | code;
      count_ += width;
      while (count_ >= 8) {
        count_ -= 8;
        bytes_.push_back(static_cast<uint8_t>(bits_ >> count_));
      }
    }
  }
  Bytes Finish() {
    if (count_ > 0)
      bytes_.push_back(static_cast<uint8_t>(order_ == TCodeOrder::lsbFirst ? bits_ : bits_ << (8 - count_)));
    bits_ = 0;
    count_ = 0;
    return bytes_;
  }

 private:
  TCodeOrder order_;
  Bytes bytes_;
  uint64_t bits_ = 0;
  uint32_t count_ = 0;
};

// Codes of the given widths, packed.
inline Bytes PackCodes(const std::vector<std::pair<uint32_t, uint32_t>>& codes,
                       TCodeOrder order = TCodeOrder::lsbFirst) {
  CodeWriter writer(order);
  for (auto [code, width] : codes) writer.Put(code, width);
  return writer.Finish();
}

// How one kind of LZW data lays out its codes and its table.
struct TLzwFlavour {
  TCodeOrder order;
  uint32_t minimumCodeSize;  // Clear is 2^minimumCodeSize, end-of-information one more
  // The width grows with the code after the one that stores entry
  // 2^width - 2 (TIFF), rather than with the one that stores 2^width - 1 (GIF).
  bool earlyChange;
  // The encoder makes strings of codes below this.
  uint32_t tableSize;
  // When clearing a full table: Clear follows the code that made entry 4094
  // at once (TIFF), rather than taking the place of the first string that
  // finds no room (GIF).
  bool clearAfterEntry4094;
};

// Encodes pixels (each below 2^minimumCodeSize): Clear first,
// end-of-information last. With clearWhenFull false the table stays full and
// the encoder goes on with the strings it has.
inline Bytes EncodeLzw(const Bytes& pixels, const TLzwFlavour& flavour, bool clearWhenFull) {
  const uint32_t clear = 1u << flavour.minimumCodeSize;
  const uint32_t startWidth = flavour.minimumCodeSize + 1;
  CodeWriter out(flavour.order);
  uint32_t width = startWidth;
  uint32_t next = clear + 2;
  std::map<std::pair<uint32_t, uint8_t>, uint32_t> table;
  auto startOver = [&] {
    out.Put(clear, width);
    table.clear();
    width = startWidth;
    next = clear + 2;
  };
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
    if (next < flavour.tableSize) {
      // The decoder stores this string one code later; the code after that
      // is one bit wider once the string took the last code of its width
      // (early change: the one before it).
      table[{static_cast<uint32_t>(prefix), p}] = next;
      if (next == (1u << width) - (flavour.earlyChange ? 1 : 0) && width < 12) ++width;
      ++next;
      if (flavour.clearAfterEntry4094 && clearWhenFull && next == 4095) startOver();
    } else if (clearWhenFull) {
      startOver();
    }
    prefix = p;
  }
  if (prefix >= 0) out.Put(static_cast<uint32_t>(prefix), width);
  out.Put(clear + 1, width);
  return out.Finish();
}

// GIF's codes (minimum code size 2 to 8). The encoder never defines code
// 4095: a full GIF table keeps that code for the strings it goes on making.
inline Bytes EncodeGifLzw(const Bytes& pixels, uint32_t minimumCodeSize, bool clearWhenFull = true) {
  return EncodeLzw(pixels, {TCodeOrder::lsbFirst, minimumCodeSize, false, 4095, false}, clearWhenFull);
}

// A TIFF strip's codes: bytes, most significant bit first, the width growing
// one code early.
inline Bytes EncodeTiffLzw(const Bytes& pixels, bool clearWhenFull) {
  return EncodeLzw(pixels, {TCodeOrder::msbFirst, 8, true, 4096, true}, clearWhenFull);
}

// Pixels to encode, from one pseudo-random sequence: 60000 bytes of `noise`,
// then `runs` of up to 3000 of a value below 4, at least 200000 bytes of them.
struct TLzwSamples {
  Bytes noise, runs;
};
inline TLzwSamples MakeLzwSamples(uint32_t seed) {
  auto random = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  TLzwSamples samples{Bytes(60000), {}};
  for (uint8_t& b : samples.noise) b = static_cast<uint8_t>(random());
  while (samples.runs.size() < 200000)
    samples.runs.insert(samples.runs.end(), random() % 3000 + 1, static_cast<uint8_t>(random() % 4));
  return samples;
}

}  // namespace zembo::testing
