// Test support: PNG files built in the test itself, chunk by chunk.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "support/bytes.h"

namespace zembo::testing {

// A chunk with its length, type, data and CRC (spoilt when badCRC).
inline Bytes Chunk(const std::string& type, const Bytes& data, bool badCRC = false) {
  Bytes b;
  Put32BE(b, static_cast<uint32_t>(data.size()));
  b.insert(b.end(), type.begin(), type.end());
  b = Cat(b, data);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
  // (Given no buffer, crc32 answers its starting value instead of going on.)
  if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  Put32BE(b, static_cast<uint32_t>(crc) ^ (badCRC ? 1u : 0u));
  return b;
}

// The header chunk.
inline Bytes IHDR(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType, uint8_t interlace = 0,
                  uint8_t compression = 0) {
  Bytes d;
  Put32BE(d, width);
  Put32BE(d, height);
  d.insert(d.end(), {depth, colorType, compression, 0, interlace});
  return Chunk("IHDR", d);
}

// The bytes as a zlib stream, at the compression level given.
inline Bytes Zlib(const Bytes& raw, int level = 9) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level), Z_OK);
  out.resize(size);
  return out;
}

inline const Bytes kPNGSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// The signature, then the chunks.
inline Bytes Png(std::initializer_list<Bytes> chunks) {
  Bytes b = kPNGSignature;
  for (const Bytes& c : chunks) b = Cat(b, c);
  return b;
}

}  // namespace zembo::testing
