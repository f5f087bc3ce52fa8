// Test support: TIFF files built in the test, in either byte order. Image
// data goes first, behind the header; the one directory follows with its
// entries in the order they were added, then the values too large for an
// entry.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <vector>

#include "support/bytes.h"

namespace zembo::testing {

enum TiffType : uint16_t { tByte = 1, tAscii = 2, tShort = 3, tLong = 4, tRational = 5, tUndefined = 7, tFloat = 11 };

class TiffWriter {
 public:
  explicit TiffWriter(bool bigEndian = false) : big_(bigEndian) {}

  // A tag with its values; RATIONAL values come as numerator, denominator pairs.
  TiffWriter& Tag(uint16_t tag, uint16_t type, std::vector<uint32_t> values) {
    entries_.push_back({tag, type, std::move(values), 0});
    return *this;
  }
  TiffWriter& Short(uint16_t tag, uint32_t value) { return Tag(tag, tShort, {value}); }
  // The last tag added claims this many values, whatever it holds.
  TiffWriter& ClaimCount(uint32_t count) {
    entries_.back().claimedCount = count;
    return *this;
  }
  TiffWriter& Long(uint16_t tag, uint32_t value) { return Tag(tag, tLong, {value}); }

  // Bytes put behind the header; answers their offset.
  uint32_t Data(const Bytes& bytes) {
    const auto offset = static_cast<uint32_t>(8 + data_.size());
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    if (data_.size() % 2 != 0) data_.push_back(0);
    return offset;
  }

  // The blocks as data, with their offsets and byte counts under the tags
  // given (strips: 273, 279; tiles: 324, 325).
  TiffWriter& Blocks(const std::vector<Bytes>& blocks, uint16_t offsetsTag = 273, uint16_t countsTag = 279) {
    std::vector<uint32_t> offsets, counts;
    for (const Bytes& b : blocks) {
      offsets.push_back(Data(b));
      counts.push_back(static_cast<uint32_t>(b.size()));
    }
    Tag(offsetsTag, tLong, offsets);
    return Tag(countsTag, tLong, counts);
  }

  // The usual tags of a picture: size, samples, bits, photometric, compression.
  TiffWriter& Picture(uint32_t width, uint32_t height, uint32_t samples, uint32_t bits, uint32_t photometric,
                      uint32_t compression = 1) {
    Long(256, width).Long(257, height).Short(277, samples);
    Tag(258, tShort, std::vector<uint32_t>(samples, bits));
    return Short(262, photometric).Short(259, compression);
  }

  Bytes Build() const {
    Bytes b;
    b.push_back(big_ ? 'M' : 'I');
    b.push_back(big_ ? 'M' : 'I');
    Put16(b, 42);
    const auto ifd = static_cast<uint32_t>(8 + data_.size());
    Put32(b, ifd);
    b.insert(b.end(), data_.begin(), data_.end());
    Put16(b, static_cast<uint32_t>(entries_.size()));
    uint32_t extra = ifd + 2 + 12 * static_cast<uint32_t>(entries_.size()) + 4;
    Bytes values;
    for (const Entry& e : entries_) {
      Bytes v;
      for (uint32_t x : e.values) PutValue(v, e.type, x);
      const uint32_t count = e.type == tRational ? static_cast<uint32_t>(e.values.size() / 2)
                                                 : static_cast<uint32_t>(e.values.size());
      Put16(b, e.tag);
      Put16(b, e.type);
      Put32(b, e.claimedCount ? e.claimedCount : count);
      if (v.size() <= 4) {
        v.resize(4, 0);
        b.insert(b.end(), v.begin(), v.end());
      } else {
        Put32(b, extra + static_cast<uint32_t>(values.size()));
        values.insert(values.end(), v.begin(), v.end());
      }
    }
    Put32(b, 0);
    b.insert(b.end(), values.begin(), values.end());
    return b;
  }

 private:
  struct Entry {
    uint16_t tag;
    uint16_t type;
    std::vector<uint32_t> values;
    uint32_t claimedCount = 0;
  };

  void Put16(Bytes& b, uint32_t v) const { big_ ? testing::Put16BE(b, v) : testing::Put16(b, v); }
  void Put32(Bytes& b, uint32_t v) const { big_ ? testing::Put32BE(b, v) : testing::Put32(b, v); }
  void PutValue(Bytes& b, uint16_t type, uint32_t v) const {
    switch (type) {
      case tByte:
      case tAscii:
      case tUndefined: b.push_back(static_cast<uint8_t>(v)); break;
      case tShort: Put16(b, v); break;
      default: Put32(b, v); break;  // LONG, FLOAT bits, and each half of a RATIONAL
    }
  }

  bool big_;
  Bytes data_;
  std::vector<Entry> entries_;
};

// Data deflated into a zlib stream, as a TIFF strip holds it.
inline Bytes Deflated(const Bytes& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  compress(out.data(), &size, data.data(), static_cast<uLong>(data.size()));
  out.resize(size);
  return out;
}

// Horizontal differences of 8-bit samples, `stride` bytes apart, in each row.
inline Bytes Differenced(Bytes data, size_t rowBytes, size_t stride) {
  for (size_t row = 0; row < data.size(); row += rowBytes)
    for (size_t i = rowBytes; i-- > stride;) data[row + i] = static_cast<uint8_t>(data[row + i] - data[row + i - stride]);
  return data;
}

}  // namespace zembo::testing
