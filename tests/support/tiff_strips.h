// Test support: the strips of a sample TIFF file's first image, and the
// fields a decoder needs, read without the TIFF reader, so that a decoder
// can be checked on real data by itself.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/bytes.h"

namespace zembo::testing {

struct TiffStrips {
  // Each field of the first directory, as its values (short and long
  // fields; others as their bytes).
  std::map<uint16_t, std::vector<uint32_t>> fields;
  std::vector<Bytes> strips;

  uint32_t Field(uint16_t tag, uint32_t otherwise = 0) const {
    auto it = fields.find(tag);
    return it == fields.end() || it->second.empty() ? otherwise : it->second[0];
  }
};

inline TiffStrips ReadTiffStrips(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const Bytes data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  TiffStrips result;
  if (data.size() < 8) return result;
  const bool big = data[0] == 'M';
  auto u16 = [&](size_t at) -> uint32_t {
    if (at + 2 > data.size()) return 0;
    return big ? (data[at] << 8 | data[at + 1]) : (data[at + 1] << 8 | data[at]);
  };
  auto u32 = [&](size_t at) -> uint32_t {
    if (at + 4 > data.size()) return 0;
    return big ? (u16(at) << 16 | u16(at + 2)) : (u16(at + 2) << 16 | u16(at));
  };
  const size_t directory = u32(4);
  const uint32_t count = u16(directory);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = directory + 2 + 12 * i;
    const uint16_t tag = static_cast<uint16_t>(u16(entry));
    const uint32_t type = u16(entry + 2), n = u32(entry + 4);
    const uint32_t size = type == 3 ? 2 : type == 4 ? 4 : 1;
    const size_t at = size * n <= 4 ? entry + 8 : u32(entry + 8);
    std::vector<uint32_t>& values = result.fields[tag];
    for (uint32_t k = 0; k < n && at + size * (k + 1) <= data.size(); ++k)
      values.push_back(size == 2 ? u16(at + 2 * k) : size == 4 ? u32(at + 4 * k) : data[at + k]);
  }
  const std::vector<uint32_t>& offsets = result.fields[273];
  const std::vector<uint32_t>& counts = result.fields[279];
  for (size_t i = 0; i < offsets.size() && i < counts.size(); ++i) {
    const size_t from = std::min<size_t>(offsets[i], data.size());
    const size_t to = std::min<size_t>(from + counts[i], data.size());
    result.strips.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(from),
                               data.begin() + static_cast<std::ptrdiff_t>(to));
  }
  return result;
}

}  // namespace zembo::testing
