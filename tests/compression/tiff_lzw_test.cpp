#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "compression/lzw.h"
#include "support/bytes.h"

namespace zembo {
namespace {

using testing::Bytes;

// Codes packed most significant bit first, as TIFF strips hold them.
class MSBCodeWriter {
 public:
  void Put(uint32_t code, uint32_t width) {
    bits_ = (bits_ << width) | code;
    count_ += width;
    while (count_ >= 8) {
      count_ -= 8;
      bytes_.push_back(static_cast<uint8_t>(bits_ >> count_));
    }
  }
  Bytes Finish() {
    if (count_ > 0) bytes_.push_back(static_cast<uint8_t>(bits_ << (8 - count_)));
    count_ = 0;
    return bytes_;
  }

 private:
  Bytes bytes_;
  uint64_t bits_ = 0;
  uint32_t count_ = 0;
};

Bytes Pack(const std::vector<std::pair<uint32_t, uint32_t>>& codes) {
  MSBCodeWriter writer;
  for (auto [code, width] : codes) writer.Put(code, width);
  return writer.Finish();
}

Bytes Pack9(const std::vector<uint32_t>& codes) {
  MSBCodeWriter writer;
  for (uint32_t code : codes) writer.Put(code, 9);
  return writer.Finish();
}

// A plain encoder: Clear first, end-of-information last; the width grows one
// code early, as the decoder expects. With clearWhenFull false a full table
// stays full and the encoder goes on with the strings it has.
Bytes EncodeTiffLzw(const Bytes& pixels, bool clearWhenFull) {
  MSBCodeWriter out;
  uint32_t width = 9;
  uint32_t next = 258;
  std::map<std::pair<uint32_t, uint8_t>, uint32_t> table;
  out.Put(256, width);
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
    if (next < 4096) {
      // The decoder stores each entry one code later, and widens the code
      // after the one that stores entry 2^width - 2.
      table[{static_cast<uint32_t>(prefix), p}] = next;
      if (next == (1u << width) - 1 && width < 12) ++width;
      ++next;
      if (next == 4095 && clearWhenFull) {
        out.Put(256, width);
        table.clear();
        width = 9;
        next = 258;
      }
    }
    prefix = p;
  }
  if (prefix >= 0) out.Put(static_cast<uint32_t>(prefix), width);
  out.Put(257, width);
  return out.Finish();
}

// One call into an output buffer of exactly outputCount bytes filled with
// 0xEE, so that bytes the decoder did not write show and a step past the
// end is the address sanitizer's to see.
Bytes Decode(const Bytes& packed, int32_t outputCount, TTIFFLZWDecoder& decoder) {
  Bytes output(static_cast<size_t>(outputCount), 0xEE);
  const uint8_t* source = packed.data();
  uint8_t* dest = output.data();
  decoder.DecodeBlock(source, dest, static_cast<int32_t>(packed.size()), outputCount);
  EXPECT_EQ(source, packed.data());
  EXPECT_EQ(dest, output.data());
  return output;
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
  uint32_t seed = 7;
  auto random = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  Bytes noise(60000), runs, gradient(30000);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  while (runs.size() < 200000) runs.insert(runs.end(), random() % 3000 + 1, static_cast<uint8_t>(random() % 4));
  for (size_t i = 0; i < gradient.size(); ++i) gradient[i] = static_cast<uint8_t>(i / 37 + (i % 3));
  const std::pair<const char*, Bytes> cases[] = {
      {"noise", noise}, {"long runs", runs}, {"gradient", gradient}, {"one byte", {5}}};
  TTIFFLZWDecoder decoder;  // one decoder for every strip: each starts afresh
  for (const auto& [name, pixels] : cases)
    for (bool clearWhenFull : {true, false}) {
      const Bytes packed = EncodeTiffLzw(pixels, clearWhenFull);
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
