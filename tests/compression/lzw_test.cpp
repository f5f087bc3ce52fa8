#include "compression/lzw.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/bytes.h"
#include "support/decode_block.h"
#include "support/lzw_codes.h"

namespace zembo {
namespace {

using testing::Bytes;
using testing::EncodeGifLzw;

Bytes Decode(uint8_t minimumCodeSize, const Bytes& packed, int32_t outputCount) {
  TGIFLZWDecoder decoder(minimumCodeSize);
  return testing::DecodeOnce(decoder, packed, outputCount);
}

// Codes of the given widths, packed.
Bytes Pack(const std::vector<std::pair<uint32_t, uint32_t>>& codes) { return testing::PackCodes(codes); }

TEST(GIFLZWDecoder, CodesAsTheirTableMakesThem) {
  struct Case {
    const char* name;
    uint8_t minimumCodeSize;
    Bytes packed;
    int32_t outputCount;
    Bytes expected;
  };
  const Case cases[] = {
      // Size 2: Clear 4, end 5, 3-bit codes; 6 is the first new string. The
      // data ends with the end code, as files do: the zero bits after it in
      // the last byte are not a code.
      {"literals then end", 2, Pack({{4, 3}, {1, 3}, {2, 3}, {5, 3}}), 4, {1, 2, 0xEE, 0xEE}},
      {"a code equal to the next free code", 2, Pack({{4, 3}, {1, 3}, {6, 3}, {5, 3}}), 4, {1, 1, 1, 0xEE}},
      {"a table string", 2, Pack({{4, 3}, {1, 3}, {2, 3}, {6, 3}}), 4, {1, 2, 1, 2}},
      // Entries 6 and 7 are stored with the second and third codes; the
      // fourth code is 4 bits wide.
      {"width grows after entry 2^3 - 1", 2, Pack({{4, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 4}, {9, 4}, {5, 4}}), 7,
       {0, 1, 2, 3, 3, 3, 0xEE}},
      {"decoding goes on after end-of-information", 2, Pack({{1, 3}, {5, 3}, {2, 3}, {6, 3}, {5, 3}}), 5, {1, 2, 1, 2, 0xEE}},
      {"a code beyond the next free code is skipped", 2, Pack({{1, 3}, {7, 3}, {2, 3}, {5, 3}}), 3, {1, 2, 0xEE}},
      {"Clear starts the table over", 2, Pack({{1, 3}, {2, 3}, {4, 3}, {3, 3}, {6, 3}}), 6, {1, 2, 3, 3, 3, 0xEE}},
      // The end code ends in the last byte: the code after it in that byte is
      // not taken; with one more byte it is.
      {"end-of-information in the last byte", 2, Pack({{1, 3}, {2, 3}, {5, 3}, {3, 3}}), 4, {1, 2, 0xEE, 0xEE}},
      {"end-of-information before the last byte", 2, Pack({{1, 3}, {2, 3}, {5, 3}, {3, 3}, {0, 8}}), 4,
       {1, 2, 3, 0}},
      {"a string longer than the room left is cut", 2, Pack({{4, 3}, {1, 3}, {6, 3}, {7, 3}}), 4, {1, 1, 1, 1}},
      {"data that ends early leaves the rest", 2, Pack({{4, 3}, {3, 3}}), 3, {3, 0xEE, 0xEE}},
      {"a new string with nothing before it is skipped", 2, Pack({{4, 3}, {6, 3}, {2, 3}, {5, 3}}), 2, {2, 0xEE}},
      {"size 12 leaves no room for a table", 12, Bytes(16, 0x41), 4, {0xEE, 0xEE, 0xEE, 0xEE}},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.minimumCodeSize, c.packed, c.outputCount), c.expected) << c.name;
}

TEST(GIFLZWDecoder, WidthGrowsToTenBitsOnlyAfterEntry511) {
  // Size 8: 9-bit codes; the first literal stores nothing, each later one
  // stores entry 258, 259, ...; the 255th stores 511, after which codes are
  // 10 bits wide. A width that grew one code early would misread them.
  std::vector<std::pair<uint32_t, uint32_t>> codes{{256, 9}};
  Bytes expected;
  for (uint32_t i = 0; i < 255; ++i) {
    codes.push_back({i, 9});
    expected.push_back(static_cast<uint8_t>(i));
  }
  codes.push_back({258, 10});  // entry 258 = 0 1
  codes.push_back({7, 10});
  expected.insert(expected.end(), {0, 1, 7});
  EXPECT_EQ(Decode(8, Pack(codes), static_cast<int32_t>(expected.size())), expected);
}

TEST(GIFLZWDecoder, AFullTableWithoutClearGoesOnOverItsLastEntry) {
  // Size 2: the first literal, then 4090 literals storing entries 6 to 4095.
  std::vector<std::pair<uint32_t, uint32_t>> codes;
  Bytes expected;
  uint32_t width = 3;
  for (uint32_t k = 0; k < 4091; ++k) {
    codes.push_back({k % 4, width});
    expected.push_back(static_cast<uint8_t>(k % 4));
    const uint32_t stored = k + 5;  // the entry this literal stored (none for the first)
    if (k > 0 && stored == (1u << width) - 1 && width < 12) ++width;
  }
  ASSERT_EQ(width, 12u);
  const uint8_t last = 4090 % 4;
  // Code 4095 is always the next free code now: the previous string and its
  // first byte, one byte longer each time; a literal replaces the entry.
  for (int i = 0; i < 3; ++i) codes.push_back({4095, 12});
  codes.push_back({1, 12});
  codes.push_back({4095, 12});
  expected.insert(expected.end(), {last, last});
  expected.insert(expected.end(), {last, last, last});
  expected.insert(expected.end(), {last, last, last, last});
  expected.insert(expected.end(), {1, 1, 1});
  EXPECT_EQ(Decode(2, Pack(codes), static_cast<int32_t>(expected.size())), expected);
}

TEST(GIFLZWDecoder, DecodesWhatAnEncoderWrote) {
  const auto [noise, runs] = testing::MakeLzwSamples(1);
  Bytes stripes(5000);
  for (size_t i = 0; i < stripes.size(); ++i) stripes[i] = static_cast<uint8_t>((i / 7) % 8);
  struct Case {
    const char* name;
    Bytes pixels;
    uint32_t minimumCodeSize;
  };
  Bytes noise2(noise.size());
  for (size_t i = 0; i < noise.size(); ++i) noise2[i] = noise[i] & 3;
  const Case cases[] = {{"noise, 8 bits", noise, 8}, {"noise, 2 bits", noise2, 2}, {"long runs", runs, 2},
                        {"stripes", stripes, 3}, {"one pixel", {5}, 4}};
  for (const Case& c : cases)
    for (bool clearWhenFull : {true, false}) {
      const Bytes packed = EncodeGifLzw(c.pixels, c.minimumCodeSize, clearWhenFull);
      EXPECT_EQ(Decode(static_cast<uint8_t>(c.minimumCodeSize), packed, static_cast<int32_t>(c.pixels.size())),
                c.pixels)
          << c.name << (clearWhenFull ? "" : ", table kept full");
      // Output that ends within a string is cut there.
      const int32_t shorter = static_cast<int32_t>(c.pixels.size() / 2 + 1);
      EXPECT_EQ(Decode(static_cast<uint8_t>(c.minimumCodeSize), packed, shorter),
                Bytes(c.pixels.begin(), c.pixels.begin() + shorter))
          << c.name;
    }
}

}  // namespace
}  // namespace zembo
