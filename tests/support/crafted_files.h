// Test support: hostile files made from small good ones, for every reader the
// programs reach: the good file itself, cut short, single bits flipped, header
// fields set to their extremes, pictures declaring the largest size the limits
// allow (and one row more), and runs far longer than their rows.
//
// The table test loads about two thousand of them; for a longer hunt set
// ZEMBO_CRAFTED_FLIPS (bit flips per seed file, 12 by default) and
// ZEMBO_CRAFTED_DIR (a folder that receives every file, to feed the programs
// or a fuzzer's corpus).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/bytes.h"

namespace zembo::testing {

struct CraftedFile {
  std::string name;       // the seed and what was done to it
  std::string extension;  // with its dot: the programs pick some readers by it
  Bytes bytes;
};

// In the names of the files whose declared size is one row over the limit.
inline constexpr const char* kOverTheLimit = "one row over the largest size";

// In the names of the seed files themselves, unchanged: each loads.
inline constexpr const char* kAsItIs = "as it is";

// Every crafted file, the same ones on every run: the bit flips come from a
// fixed sequence. maxPixels is the pixel limit the largest-size declarations
// aim at.
std::vector<CraftedFile> CraftedFiles(uint64_t maxPixels, size_t flipsPerSeed);

// The pixel limit's square root (rounded down): a side of the largest square
// picture.
uint32_t LargestSide(uint64_t maxPixels);

}  // namespace zembo::testing
