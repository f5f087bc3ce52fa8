#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "compression/lzw.h"
#include "support/bytes.h"
#include "support/decode_block.h"
#include "support/lzw_codes.h"

namespace zembo {
namespace {

using testing::Bytes;

Bytes Pack(const std::vector<std::pair<uint32_t, uint32_t>>& codes) {
  return testing::PackCodes(codes, testing::TCodeOrder::msbFirst);
}

Bytes Pack9(const std::vector<uint32_t>& codes) {
  testing::CodeWriter writer(testing::TCodeOrder::msbFirst);
  for (uint32_t code : codes) writer.Put(code, 9);
  return writer.Finish();
}

Bytes Decode(const Bytes& packed, int32_t outputCount, TTIFFLZWDecoder& decoder) {
  return testing::DecodeOnce(decoder, packed, outputCount);
}

Bytes Decode(const Bytes& packed, int32_t outputCount) {
  TTIFFLZWDecoder decoder;
  return Decode(packed, outputCount, decoder);
}

TEST(TIFFLZWDecoder, CodesAsTheirTableMakesThem) {
  struct Case {
    const char* name;
    Bytes packed;
    int32_t outputCount;
    Bytes expected;
  };
  const Case cases[] = {
      {"a table string; the end code ends the strip", Pack9({256, 65, 66, 258, 257, 67, 68}), 6,
       {0x41, 0x42, 0x41, 0x42, 0xEE, 0xEE}},
      {"a code equal to the next free code", Pack9({256, 65, 258, 257}), 4, {0x41, 0x41, 0x41, 0xEE}},
      {"a code beyond the next free code is skipped", Pack9({256, 65, 300, 66, 257}), 3, {0x41, 0x42, 0xEE}},
      {"Clear starts the table over", Pack9({65, 66, 256, 67, 258, 257}), 6, {0x41, 0x42, 0x43, 0x43, 0x43, 0xEE}},
      {"a new string with nothing before it is skipped", Pack9({256, 258, 66, 257}), 2, {0x42, 0xEE}},
      {"a string longer than the room left is cut", Pack9({256, 65, 258, 259}), 4, {0x41, 0x41, 0x41, 0x41}},
      {"data that ends early leaves the rest", Pack9({256, 67}), 3, {0x43, 0xEE, 0xEE}},
      {"no data", {}, 2, {0xEE, 0xEE}},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.packed, c.outputCount), c.expected) << c.name;
}

TEST(TIFFLZWDecoder, WidthGrowsOneCodeEarly) {
  // 254 literals after Clear store entries 258 to 510; the code right after
  // the one that stored 510 is 10 bits wide, and the code after the one
  // that stores 1022 is 11 bits wide. A width that grew one code late (as
  // GIF's does) would misread them.
  std::vector<std::pair<uint32_t, uint32_t>> codes{{256, 9}};
  Bytes expected;
  uint32_t width = 9;
  for (uint32_t k = 0; k < 1020; ++k) {
    codes.push_back({k % 256, width});
    expected.push_back(static_cast<uint8_t>(k));
    const uint32_t nextFree = k == 0 ? 258 : 258 + k;  // after this code
    if (nextFree == (1u << width) - 1) ++width;
    if (k == 253) {
      ASSERT_EQ(width, 10u);
    }
  }
  ASSERT_EQ(width, 11u);
  codes.push_back({258, 11});  // entry 258: bytes 0 and 1
  codes.push_back({257, 11});
  expected.insert(expected.end(), {0, 1});
  EXPECT_EQ(Decode(Pack(codes), static_cast<int32_t>(expected.size())), expected);
}

TEST(TIFFLZWDecoder, AFullTableTakesNoNewStringsUntilClear) {
  // Literals store entries up to 4095; after that a code equal to 4096
  // cannot be written, and each further code only reads the table.
  std::vector<std::pair<uint32_t, uint32_t>> codes{{256, 9}};
  Bytes expected;
  uint32_t width = 9;
  for (uint32_t k = 0; k < 3839; ++k) {
    codes.push_back({k % 200, width});
    expected.push_back(static_cast<uint8_t>(k % 200));
    const uint32_t nextFree = k == 0 ? 258 : 258 + k;
    if (nextFree == (1u << width) - 1 && width < 12) ++width;
  }
  ASSERT_EQ(width, 12u);
  // Entry 4095 was stored by the last literal: the previous one and it.
  codes.push_back({4095, 12});
  expected.insert(expected.end(), {3837 % 200, 3838 % 200});
  // Entry 258 (0, 1) is still the first string made, not overwritten.
  codes.push_back({258, 12});
  expected.insert(expected.end(), {0, 1});
  codes.push_back({256, 12});
  codes.push_back({7, 9});
  codes.push_back({258, 9});
  codes.push_back({257, 9});
  expected.insert(expected.end(), {7, 7, 7});
  EXPECT_EQ(Decode(Pack(codes), static_cast<int32_t>(expected.size())), expected);
}

TEST(TIFFLZWDecoder, DecodesWhatAnEncoderWrote) {
  const auto [noise, runs] = testing::MakeLzwSamples(7);
  Bytes gradient(30000);
  for (size_t i = 0; i < gradient.size(); ++i) gradient[i] = static_cast<uint8_t>(i / 37 + (i % 3));
  const std::pair<const char*, Bytes> cases[] = {
      {"noise", noise}, {"long runs", runs}, {"gradient", gradient}, {"one byte", {5}}};
  TTIFFLZWDecoder decoder;  // one decoder for every strip: each starts afresh
  for (const auto& [name, pixels] : cases)
    for (bool clearWhenFull : {true, false}) {
      const Bytes packed = testing::EncodeTiffLzw(pixels, clearWhenFull);
      // One byte of room to spare: the strip ends at its end code.
      EXPECT_EQ(Decode(packed, static_cast<int32_t>(pixels.size() + 1), decoder), testing::Cat(pixels, {0xEE}))
          << name << (clearWhenFull ? "" : ", table kept full");
      EXPECT_EQ(decoder.InputUsed(), packed.size()) << name;
      EXPECT_EQ(decoder.OutputProduced(), pixels.size()) << name;
      // Output that ends within a string is cut there.
      const int32_t shorter = static_cast<int32_t>(pixels.size() / 2 + 1);
      EXPECT_EQ(Decode(packed, shorter, decoder), Bytes(pixels.begin(), pixels.begin() + shorter)) << name;
    }
}

}  // namespace
}  // namespace zembo
