#include "platform/png_filter.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace zembo {
namespace {

// The filters as the PNG format defines them, one byte at a time, and the
// choice by the smallest sum of the filtered bytes taken as signed values,
// the first of equal sums winning in the order None, Sub, Up, Paeth.
std::vector<uint8_t> ReferenceFilter(const std::vector<uint8_t>& row, const std::vector<uint8_t>& above,
                                     size_t bpp) {
  const size_t n = row.size();
  const std::array<uint8_t, 4> types{0, 1, 2, 4};
  std::vector<uint8_t> best;
  long bestSum = -1;
  for (uint8_t type : types) {
    std::vector<uint8_t> out{type};
    long sum = 0;
    for (size_t i = 0; i < n; ++i) {
      const int a = i >= bpp ? row[i - bpp] : 0, b = above[i], c = i >= bpp ? above[i - bpp] : 0;
      int predicted = 0;
      if (type == 1) predicted = a;
      if (type == 2) predicted = b;
      if (type == 4) {
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      const auto v = static_cast<uint8_t>(row[i] - predicted);
      out.push_back(v);
      sum += std::abs(static_cast<int>(static_cast<int8_t>(v)));
    }
    if (bestSum < 0 || sum < bestSum) {
      bestSum = sum;
      best = out;
    }
  }
  return best;
}

// Rows of every pixel width, lengths around the sixteen-byte blocks, and data
// that makes each filter win somewhere, equal sums included: the vector and
// the plain code must give the reference's filter type and bytes for every row.
TEST(PngRowFilter, ChoosesWhatThePlainDefinitionChooses) {
  enum Kind { kNoise, kGradient, kFlat, kSmallNoise, kExtremes };
  const char* const kindNames[] = {"noise", "gradient", "flat", "small noise", "extremes"};
  std::mt19937 random(1234);
  std::array<size_t, 5> wins{};  // by filter type
  size_t rows = 0;
  for (TPngFilterCode code : {TPngFilterCode::fcVector, TPngFilterCode::fcPlain}) {
    for (size_t bpp : {1, 2, 3, 4, 6, 8}) {
      for (size_t pixels : {1, 2, 3, 5, 7, 11, 16, 17, 33, 100, 257}) {
        for (Kind kind : {kNoise, kGradient, kFlat, kSmallNoise, kExtremes}) {
          const size_t n = pixels * bpp;
          SCOPED_TRACE(::testing::Message() << (code == TPngFilterCode::fcVector ? "vector" : "plain")
                                            << ", " << bpp << " bytes a pixel, " << n << " bytes, "
                                            << kindNames[kind]);
          TPngRowFilter filter(n, bpp, code);
          std::vector<uint8_t> above(n, 0);
          for (int y = 0; y < 6; ++y) {
            std::vector<uint8_t> row(n);
            for (size_t i = 0; i < n; ++i) {
              const auto r = static_cast<uint8_t>(random());
              switch (kind) {
                case kNoise: row[i] = r; break;
                case kGradient: row[i] = static_cast<uint8_t>(3 * (i / bpp) + 5 * y + 40 * (i % bpp)); break;
                case kFlat: row[i] = static_cast<uint8_t>(y % 3 == 2 ? 0 : 100 + y); break;
                case kSmallNoise: row[i] = static_cast<uint8_t>(128 + y + (r & 3) - 1); break;
                case kExtremes: row[i] = r & 1 ? 0x80 : r & 2 ? 0x7F : r & 4 ? 0xFF : 0; break;
              }
            }
            uint8_t* place = filter.NextRow();
            std::copy(row.begin(), row.end(), place);
            const std::span<const uint8_t> got = filter.Filter();
            const std::vector<uint8_t> expected = ReferenceFilter(row, above, bpp);
            ASSERT_EQ(std::vector<uint8_t>(got.begin(), got.end()), expected) << "row " << y;
            ++wins[expected[0]];
            ++rows;
            above = row;
          }
        }
      }
    }
  }
  // The data reaches every choice, so each one was compared.
  for (uint8_t type : {0, 1, 2, 4}) EXPECT_GT(wins[type], rows / 50) << "filter type " << int{type};
  if (!HavePngFilterVectors()) GTEST_SKIP() << "this build has no vector filters: the plain ones were checked";
}

}  // namespace
}  // namespace zembo
