// Test support: TIFF files built in the test, in either byte order, with
// 32-bit offsets or 64-bit ones. Image data goes first, behind the header;
// the one directory follows with its entries in the order they were added,
// then the values too large for an entry. Asked to, the directory and its
// values come first instead, as some writers place them (a file cut short
// then keeps its directory).
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "support/bytes.h"

namespace zembo::testing {

enum TiffType : uint16_t {
  tByte = 1,
  tAscii = 2,
  tShort = 3,
  tLong = 4,
  tRational = 5,
  tUndefined = 7,
  tFloat = 11,
  tLong8 = 16,
};

class TiffWriter {
 public:
  // wideOffsets: version 43, whose counts, offsets and value fields are 8 bytes.
  explicit TiffWriter(bool bigEndian = false, bool wideOffsets = false) : big_(bigEndian), wide_(wideOffsets) {}

  // A tag with its values; RATIONAL values come as numerator, denominator pairs.
  TiffWriter& Tag(uint16_t tag, uint16_t type, const std::vector<uint32_t>& values) {
    return Tag64(tag, type, std::vector<uint64_t>(values.begin(), values.end()));
  }
  TiffWriter& Tag64(uint16_t tag, uint16_t type, std::vector<uint64_t> values) {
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
    const auto offset = static_cast<uint32_t>(HeaderSize() + data_.size());
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    if (data_.size() % 2 != 0) data_.push_back(0);
    return offset;
  }

  // The blocks as data, with their offsets and byte counts under the tags
  // given (strips: 273, 279; tiles: 324, 325).
  // given (strips: 273, 279; tiles: 324, 325), of the type given.
  TiffWriter& Blocks(const std::vector<Bytes>& blocks, uint16_t offsetsTag = 273, uint16_t countsTag = 279,
                     uint16_t type = tLong) {
    std::vector<uint64_t> offsets, counts;
    for (const Bytes& b : blocks) {
      offsets.push_back(Data(b));
      counts.push_back(b.size());
    }
    Tag64(offsetsTag, type, offsets);
    dataOffsets_.push_back(entries_.size() - 1);
    return Tag64(countsTag, type, counts);
  }

  TiffWriter& DirectoryFirst() {
    directoryFirst_ = true;
    return *this;
  }

  // The usual tags of a picture: size, samples, bits, photometric, compression.
  TiffWriter& Picture(uint32_t width, uint32_t height, uint32_t samples, uint32_t bits, uint32_t photometric,
                      uint32_t compression = 1) {
    Long(256, width).Long(257, height).Short(277, samples);
    Tag(258, tShort, std::vector<uint32_t>(samples, bits));
    return Short(262, photometric).Short(259, compression);
  }

  Bytes Build() const {
    const size_t field = wide_ ? 8 : 4;
    const size_t directoryBytes = (wide_ ? 8 + 20 * entries_.size() + 8 : 2 + 12 * entries_.size() + 4);
    // The values too large for their entries, laid out first to learn their size.
    std::vector<Bytes> encoded;
    size_t valueBytes = 0;
    for (const Entry& e : entries_) {
      Bytes v;
      for (uint64_t x : e.values) PutValue(v, e.type, x);
      if (v.size() > field) valueBytes += v.size();
      encoded.push_back(std::move(v));
    }
    const uint64_t ifd = directoryFirst_ ? HeaderSize() : HeaderSize() + data_.size();
    uint64_t extra = ifd + directoryBytes;
    // With the directory first, data moves behind it and its values.
    const uint64_t dataShift = directoryFirst_ ? directoryBytes + valueBytes : 0;

    Bytes b;
    b.push_back(big_ ? 'M' : 'I');
    b.push_back(big_ ? 'M' : 'I');
    Put16(b, wide_ ? 43 : 42);
    if (wide_) {
      Put16(b, 8);
      Put16(b, 0);
    }
    PutOffset(b, ifd);
    if (!directoryFirst_) b.insert(b.end(), data_.begin(), data_.end());
    wide_ ? PutOffset(b, entries_.size()) : Put16(b, static_cast<uint32_t>(entries_.size()));
    Bytes values;
    for (size_t i = 0; i < entries_.size(); ++i) {
      const Entry& e = entries_[i];
      Bytes v = encoded[i];
      if (dataShift != 0 && std::find(dataOffsets_.begin(), dataOffsets_.end(), i) != dataOffsets_.end()) {
        v.clear();
        for (uint64_t x : e.values) PutValue(v, e.type, x + dataShift);
      }
      const uint64_t count = e.type == tRational ? e.values.size() / 2 : e.values.size();
      Put16(b, e.tag);
      Put16(b, e.type);
      wide_ ? PutOffset(b, e.claimedCount ? e.claimedCount : count)
            : Put32(b, static_cast<uint32_t>(e.claimedCount ? e.claimedCount : count));
      if (v.size() <= field) {
        v.resize(field, 0);
        b.insert(b.end(), v.begin(), v.end());
      } else {
        PutOffset(b, extra + values.size());
        values.insert(values.end(), v.begin(), v.end());
      }
    }
    PutOffset(b, 0);
    b.insert(b.end(), values.begin(), values.end());
    if (directoryFirst_) b.insert(b.end(), data_.begin(), data_.end());
    return b;
  }

 private:
  struct Entry {
    uint16_t tag;
    uint16_t type;
    std::vector<uint64_t> values;
    uint64_t claimedCount = 0;
  };

  size_t HeaderSize() const { return wide_ ? 16 : 8; }
  void Put16(Bytes& b, uint64_t v) const {
    big_ ? testing::Put16BE(b, static_cast<uint32_t>(v)) : testing::Put16(b, static_cast<uint32_t>(v));
  }
  void Put32(Bytes& b, uint64_t v) const {
    big_ ? testing::Put32BE(b, static_cast<uint32_t>(v)) : testing::Put32(b, static_cast<uint32_t>(v));
  }
  void Put64(Bytes& b, uint64_t v) const {
    Put32(b, big_ ? v >> 32 : v);
    Put32(b, big_ ? v : v >> 32);
  }
  void PutOffset(Bytes& b, uint64_t v) const { wide_ ? Put64(b, v) : Put32(b, v); }
  void PutValue(Bytes& b, uint16_t type, uint64_t v) const {
    switch (type) {
      case tByte:
      case tAscii:
      case tUndefined: b.push_back(static_cast<uint8_t>(v)); break;
      case tShort: Put16(b, v); break;
      case tLong8: Put64(b, v); break;
      default: Put32(b, v); break;  // LONG, FLOAT bits, and each half of a RATIONAL
    }
  }

  bool big_;
  bool wide_;
  bool directoryFirst_ = false;
  Bytes data_;
  std::vector<Entry> entries_;
  std::vector<size_t> dataOffsets_;  // entries that hold offsets of data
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
