#include "compression/lzw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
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

// The decoder's rules written out plainly, a code at a time, each table
// string held whole: what the decoder must produce for any data.
Bytes DecodeByTheRules(uint8_t minimumCodeSize, const Bytes& packed, size_t outputCount) {
  Bytes out;
  if (minimumCodeSize > TGIFLZWDecoder::kLargestMinimumCodeSize) return out;
  const uint32_t clear = 1u << minimumCodeSize, end = clear + 1, firstFree = clear + 2;
  std::vector<Bytes> table(4096);
  for (uint32_t c = 0; c < clear; ++c) table[c] = {static_cast<uint8_t>(c)};
  uint32_t width = minimumCodeSize + 1u, nextFree = firstFree;
  bool havePrevious = false;
  Bytes previous;
  const uint64_t bitCount = uint64_t{packed.size()} * 8;
  uint64_t at = 0;
  // After a skipped code the next one is taken no earlier than with the byte
  // after it; past the data's last byte, none is.
  int64_t deferredTo = -1;
  const int64_t lastByte = static_cast<int64_t>(packed.size()) - 1;
  while (out.size() < outputCount && at + width <= bitCount) {
    uint32_t code = 0;
    for (uint32_t i = 0; i < width; ++i, ++at) code |= ((packed[at / 8] >> (at % 8)) & 1u) << i;
    const int64_t byte = static_cast<int64_t>((at - 1) / 8);
    if (deferredTo >= 0) {
      if (std::max(byte, deferredTo) > lastByte) break;
      if (byte >= deferredTo) deferredTo = -1;
    }
    if (code == clear) {
      width = minimumCodeSize + 1u;
      nextFree = firstFree;
      havePrevious = false;
      continue;
    }
    Bytes string;
    if (code < clear || (havePrevious && code >= firstFree && code < nextFree)) {
      string = table[code];
    } else if (havePrevious && code == nextFree) {
      string = previous;
      string.push_back(previous[0]);
    } else {
      (void)end;  // end-of-information, codes beyond the table: skipped
      deferredTo = std::max(byte, deferredTo) + 1;
      continue;
    }
    if (havePrevious) {
      table[nextFree] = previous;
      table[nextFree].push_back(string[0]);
      if (nextFree == (1u << width) - 1 && width < 12) ++width;
      if (nextFree < 4095) ++nextFree;
    }
    out.insert(out.end(), string.begin(), string.begin() + std::min(string.size(), outputCount - out.size()));
    previous = string;
    havePrevious = true;
  }
  return out;
}

// Data an encoder wrote, then damaged (bits flipped, cut short), or bytes at
// random; minimum code sizes 1 to 12.
struct TRandomData {
  uint8_t minimumCodeSize;
  Bytes packed;
  int32_t outputCount;
};

TRandomData MakeRandomData(std::mt19937& random) {
  auto below = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  TRandomData data;
  data.minimumCodeSize = static_cast<uint8_t>(1 + below(8));
  if (below(16) == 0) data.minimumCodeSize = static_cast<uint8_t>(9 + below(4));
  const uint32_t colours = 1u << std::min<uint32_t>(data.minimumCodeSize, 8);
  Bytes pixels(1 + below(6000));
  // Runs of a few colours make long strings, single pixels short ones.
  const uint32_t runs = 1 + below(40);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<uint8_t>(below(runs) == 0 || i == 0 ? below(colours) : pixels[i - 1]);
  if (below(5) == 0) {
    // Bytes at random; or all ones, codes beyond the table one after another.
    data.packed.resize(below(3000));
    const bool ones = below(3) == 0;
    for (uint8_t& b : data.packed) b = ones ? 0xFF : static_cast<uint8_t>(random());
  } else {
    data.packed = EncodeGifLzw(pixels, std::max<uint32_t>(2, data.minimumCodeSize), below(2) == 0);
    if (data.minimumCodeSize < 2) data.minimumCodeSize = 2;
    for (uint32_t flips = below(4) == 0 ? below(6) : 0; flips > 0; --flips)
      data.packed[below(static_cast<uint32_t>(data.packed.size()))] ^= static_cast<uint8_t>(1u << below(8));
    if (below(4) == 0) data.packed.resize(below(static_cast<uint32_t>(data.packed.size()) + 1));
  }
  const uint32_t sizes[] = {static_cast<uint32_t>(pixels.size()), 1 + below(20), 1 + below(8000)};
  data.outputCount = static_cast<int32_t>(sizes[below(3)]);
  return data;
}

TEST(GIFLZWDecoder, DecodesAnyDataAsItsRulesSay) {
  // Whole, writing nothing past its strings; whole, writing ahead; in
  // pieces of 8 to 300 bytes, as the GIF reader hands them over.
  std::mt19937 random(20261215);
  for (int round = 0; round < 600; ++round) {
    const TRandomData data = MakeRandomData(random);
    const std::string name = "round " + std::to_string(round) + ", size " + std::to_string(data.minimumCodeSize) +
                             ", " + std::to_string(data.packed.size()) + " bytes in, " +
                             std::to_string(data.outputCount) + " out";
    const Bytes expected = DecodeByTheRules(data.minimumCodeSize, data.packed, static_cast<size_t>(data.outputCount));

    TGIFLZWDecoder exact(data.minimumCodeSize);
    Bytes output = testing::DecodeOnce(exact, data.packed, data.outputCount);
    ASSERT_EQ(exact.OutputProduced(), expected.size()) << name;
    ASSERT_EQ(Bytes(output.begin(), output.begin() + static_cast<ptrdiff_t>(expected.size())), expected) << name;
    ASSERT_EQ(Bytes(output.begin() + static_cast<ptrdiff_t>(expected.size()), output.end()),
              Bytes(output.size() - expected.size(), 0xEE))
        << name << ": bytes past the output written";

    TGIFLZWDecoder ahead(data.minimumCodeSize);
    ahead.AllowWritingAhead();
    output = testing::DecodeOnce(ahead, data.packed, data.outputCount);
    ASSERT_EQ(ahead.OutputProduced(), expected.size()) << name;
    ASSERT_EQ(Bytes(output.begin(), output.begin() + static_cast<ptrdiff_t>(expected.size())), expected) << name;

    TGIFLZWDecoder pieces(data.minimumCodeSize);
    pieces.AllowWritingAhead();
    output.assign(static_cast<size_t>(data.outputCount), 0xEE);
    pieces.Start(output.data(), data.outputCount, static_cast<int64_t>(data.packed.size()));
    Bytes piece;
    size_t next = 0;
    while (!pieces.Finished()) {
      const size_t more = std::min<size_t>(8 + random() % 293, data.packed.size() - next);
      piece.insert(piece.end(), data.packed.begin() + static_cast<ptrdiff_t>(next),
                   data.packed.begin() + static_cast<ptrdiff_t>(next + more));
      next += more;
      const bool last = next == data.packed.size();
      const size_t used = pieces.Continue(piece.data(), piece.size());
      ASSERT_TRUE(last || pieces.Finished() || piece.size() - used < 8) << name;
      piece.erase(piece.begin(), piece.begin() + static_cast<ptrdiff_t>(std::min(used, piece.size())));
    }
    ASSERT_EQ(pieces.OutputProduced(), expected.size()) << name;
    ASSERT_EQ(Bytes(output.begin(), output.begin() + static_cast<ptrdiff_t>(expected.size())), expected) << name;
  }
}

}  // namespace
}  // namespace zembo
