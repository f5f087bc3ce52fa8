#include "compression/ccitt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/environment.h"
#include "support/reference_image.h"
#include "support/tiff_strips.h"

namespace zembo {
namespace {

using testing::Bytes;

// Codes written as text, most significant bit first; spaces are for the
// reader. The last byte is filled up with zeros.
Bytes Bits(const std::string& text) {
  Bytes bytes;
  int count = 0;
  for (char c : text) {
    if (c == ' ') continue;
    if (count % 8 == 0) bytes.push_back(0);
    if (c == '1') bytes.back() |= static_cast<uint8_t>(0x80 >> (count % 8));
    ++count;
  }
  return bytes;
}

Bytes Reversed(Bytes bytes) {
  for (uint8_t& b : bytes) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
      if (b & (1 << i)) r |= static_cast<uint8_t>(0x80 >> i);
    b = r;
  }
  return bytes;
}

enum class Kind { kMH, kMHWords, kFax3, kFax3TwoD, kFax4 };

std::unique_ptr<TCCITTDecoder> MakeDecoder(Kind kind, bool reverseBits, uint32_t rowWidth) {
  switch (kind) {
    case Kind::kFax3: return std::make_unique<TCCITTFax3Decoder>(0, reverseBits, false, rowWidth);
    case Kind::kFax3TwoD: return std::make_unique<TCCITTFax3Decoder>(1, reverseBits, false, rowWidth);
    case Kind::kFax4: return std::make_unique<TCCITTFax4Decoder>(0, reverseBits, rowWidth);
    default: return std::make_unique<TCCITTMHDecoder>(0, reverseBits, kind == Kind::kMHWords, rowWidth);
  }
}

// One strip into an output of exactly outputCount bytes filled with 0xEE:
// the decoder clears it first. damaged: what the decoder says of the data.
Bytes Decode(Kind kind, bool reverseBits, uint32_t rowWidth, const Bytes& packed, int32_t outputCount,
             bool* damaged = nullptr) {
  Bytes output(static_cast<size_t>(outputCount), 0xEE);
  const Bytes input = packed;
  const uint8_t* source = input.data();
  uint8_t* dest = output.data();
  const std::unique_ptr<TCCITTDecoder> decoder = MakeDecoder(kind, reverseBits, rowWidth);
  decoder->DecodeBlock(source, dest, static_cast<int32_t>(input.size()), outputCount);
  EXPECT_EQ(source, input.data());
  EXPECT_EQ(dest, output.data());
  EXPECT_EQ(input, packed) << "the input is left as it was";
  EXPECT_LE(decoder->InputUsed(), input.size());
  if (damaged) *damaged = decoder->DataDamaged();
  return output;
}

TEST(CCITTDecoder, TreesHoldEveryCodeOfTheTables) {
  // Each tree is complete (every node has two children or none) and has a
  // leaf for each of its 64 terminating and 40 make-up codes, the
  // end-of-line code and the four invalid codes: a code typed twice or one
  // that starts another would break either.
  const TCCITTMHDecoder decoder(0, false, false, 8);
  for (const TStateArray* tree : {&decoder.WhiteTree(), &decoder.BlackTree()}) {
    int leaves = 0;
    for (const TStateEntry& node : *tree) {
      EXPECT_EQ(node.child[0] == 0, node.child[1] == 0);
      if (node.child[0] == 0) ++leaves;
    }
    EXPECT_EQ(leaves, 64 + 40 + 1 + 4);
  }
  auto valueOf = [](const TStateArray& tree, const std::string& bits) {
    uint32_t node = 0;
    for (char c : bits) node = tree[node].child[c - '0'];
    return tree[node].value;
  };
  EXPECT_EQ(valueOf(decoder.WhiteTree(), "00110101"), 0);
  EXPECT_EQ(valueOf(decoder.WhiteTree(), "010011011"), 1728);
  EXPECT_EQ(valueOf(decoder.BlackTree(), "0000001100101"), 1728);
  EXPECT_EQ(valueOf(decoder.BlackTree(), "000000011111"), 2560);
  EXPECT_EQ(valueOf(decoder.BlackTree(), "000000000001"), kCCITTEndOfLine);
  EXPECT_EQ(valueOf(decoder.WhiteTree(), "000000001"), kCCITTInvalidCode);
}

TEST(CCITTDecoder, DecodesRuns) {
  struct Case {
    const char* name;
    Kind kind;
    uint32_t rowWidth;
    std::string bits;
    int32_t outputCount;
    Bytes expected;
  };
  const std::string eol = "000000000001 ";
  const Case cases[] = {
      {"white 3, black 7", Kind::kMH, 10, "1000 00011", 2, {0x1F, 0xC0}},
      {"a black run across bytes", Kind::kMH, 20, "1100 0000100 1100", 3, {0x07, 0xFE, 0x00}},
      // White 64 + 3, black 128 + 5: pixels 67 to 199.
      {"make-up codes", Kind::kMH, 200, "11011 1000 000011001000 0011", 25,
       testing::Cat(Bytes(8, 0), testing::Cat({0x1F}, Bytes(16, 0xFF)))},
      // White 0, black 2560 + 63, white 64 + 13.
      {"an extended make-up code", Kind::kMH, 2700, "00110101 000000011111 000001100111 11011 000011", 338,
       testing::Cat(Bytes(327, 0xFF), testing::Cat({0xFE}, Bytes(10, 0)))},
      {"a run longer than the row is cut", Kind::kMH, 10, "1011 00001101000 0000 00111", 4,
       {0x0F, 0xC0, 0x00, 0x00}},
      {"the last code may end with the data", Kind::kMH, 8, "0111 0010", 1, {0x3F}},
      {"a code cut by the end of the data is dropped", Kind::kMH, 8, "0111 0000", 1, {0x00}},
      // Row 1 ends at the byte's end: the next row's codes start on the
      // next byte, and with word alignment on the next even byte.
      {"rows start on a byte", Kind::kMH, 8, "10011 000 00110101 000101", 2, {0x00, 0xFF}},
      {"rows start on a word", Kind::kMHWords, 8, "10011 000 11111111 00110101 000101", 2, {0x00, 0xFF}},
      {"Group 3 rows after end-of-line codes", Kind::kFax3, 10, eol + "1000 00011 " + eol + "0111 11 0111", 4,
       {0x1F, 0xC0, 0x30, 0x00}},
      {"Group 3 skips to the first end-of-line code", Kind::kFax3, 10,
       "1111 0110 0011 " + eol + "1000 00011", 2, {0x1F, 0xC0}},
      {"Group 3 fill bits before end-of-line codes", Kind::kFax3, 10,
       "0000 " + eol + "1000 00011 0000000 " + eol + "0111 11 0111", 4, {0x1F, 0xC0, 0x30, 0x00}},
      // The first row ends early at an end-of-line code; the next starts
      // right after it (white 8, black 8).
      {"an end-of-line code within a row", Kind::kFax3, 16, eol + "0111 10 " + eol + "10011 000101", 4,
       {0x38, 0x00, 0x00, 0xFF}},
      // Real faxes end rows filled by make-up codes without the terminating
      // code 0, and put fill zeros before the end-of-line code of a row that
      // ends early: neither may cost the row or the next one.
      {"make-up codes that fill the row", Kind::kFax3, 64, eol + "00110101 0000001111 " + eol + "11011 0 " + eol + "1000", 16,
       testing::Cat(Bytes(8, 0xFF), Bytes(8, 0))},
      {"fill zeros before an end-of-line code", Kind::kFax3, 16,
       eol + "0111 10 0000 " + eol + "10011 000101", 4, {0x38, 0x00, 0x00, 0xFF}},
      {"rows beyond the output are not written", Kind::kFax3, 8, eol + "0111 0010 " + eol + "0111 0010", 1, {0x3F}},
  };
  for (const Case& c : cases) {
    const Bytes packed = Bits(c.bits);
    EXPECT_EQ(Decode(c.kind, false, c.rowWidth, packed, c.outputCount), c.expected) << c.name;
    EXPECT_EQ(Decode(c.kind, true, c.rowWidth, Reversed(packed), c.outputCount), c.expected)
        << c.name << ", fill order 2";
  }
}

// Rows of width pixels, black from..to-1 for each pair in each row.
Bytes BlackRows(uint32_t width, const std::vector<std::vector<std::pair<uint32_t, uint32_t>>>& rows) {
  const size_t rowBytes = (width + 7) / 8;
  Bytes bytes(rowBytes * rows.size(), 0);
  for (size_t y = 0; y < rows.size(); ++y)
    for (const auto& [from, to] : rows[y])
      for (uint32_t x = from; x < to; ++x) bytes[y * rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  return bytes;
}

TEST(CCITTDecoder, DecodesTwoDimensionalRows) {
  struct Case {
    std::string name;
    Kind kind;
    uint32_t rowWidth;
    std::string bits;
    Bytes expected;
    bool damaged;
  };
  // Mode codes.
  const std::string v0 = "1 ", vr1 = "011 ", vl1 = "010 ", h = "001 ", pass = "0001 ";
  const std::string vertical[7] = {"0000010 ", "000010 ", "010 ", "1 ", "011 ", "000011 ", "0000011 "};
  const std::string eol = "000000000001 ";
  // Width 16, black 4 to 9: two-dimensional after an all white row (white
  // 4 and black 6 in horizontal mode, then vertical 0 to the row's end), and
  // one-dimensional (white 4, black 6, white 6).
  const std::string rowA = h + "1011 0010 " + v0, rowA1D = "1011 0010 1110 ";
  std::vector<Case> cases = {
      {"horizontal, then vertical against it", Kind::kFax4, 16, rowA + v0 + vr1 + v0,
       BlackRows(16, {{{4, 10}}, {{4, 11}}}), false},
      // Black 2-3 and 8-9; below it a pass over the first pair leaves its
      // pixels white, then black 8 to 10.
      {"pass mode", Kind::kFax4, 16, h + "0111 11 " + h + "1011 11 " + v0 + pass + v0 + vr1 + v0,
       BlackRows(16, {{{2, 4}, {8, 10}}, {{8, 11}}}), false},
      // b2 is the row's end: the black run goes on to it.
      {"pass mode in a black run", Kind::kFax4, 16, rowA + v0 + pass, BlackRows(16, {{{4, 10}}, {{4, 16}}}), false},
      // b1 at the row's first pixel: a1 is 0, right of the imagined a0.
      {"a row that starts black", Kind::kFax4, 16, h + "00110101 10 " + v0 + v0 + v0 + v0,
       BlackRows(16, {{{0, 3}}, {{0, 3}}}), false},
      // The reference row's last change is its width.
      {"an odd width with the last pixel black", Kind::kFax4, 13, h + "001000 010 " + v0 + v0,
       BlackRows(13, {{{12, 13}}, {{12, 13}}}), false},
      {"vertical codes at the row's end", Kind::kFax4, 13, "0000011 " + vertical[0] + v0,
       BlackRows(13, {{}, {{10, 13}}}), false},
      {"the end-of-block code ends the strip", Kind::kFax4, 16, rowA + eol + eol + "1111 1111",
       BlackRows(16, {{{4, 10}}, {}, {}}), false},
      {"Group 3 rows tagged one- and two-dimensional", Kind::kFax3TwoD, 16,
       eol + "1 " + rowA1D + eol + "0 " + v0 + vr1 + v0, BlackRows(16, {{{4, 10}}, {{4, 11}}}), false},
      // The second row ends at an end-of-line code after black 4 to 9; the
      // third starts right after it.
      {"Group 3 end-of-line code within a two-dimensional row", Kind::kFax3TwoD, 16,
       eol + "1 " + rowA1D + eol + "0 " + v0 + v0 + eol + "1 0111 11 001000",
       BlackRows(16, {{{4, 10}}, {{4, 10}}, {{2, 4}}}), false},
      {"Group 3 fill bits before end-of-line codes", Kind::kFax3TwoD, 16,
       "0000 " + eol + "1 " + rowA1D + "0000000 " + eol + "0 " + v0 + vr1 + v0,
       BlackRows(16, {{{4, 10}}, {{4, 11}}}), false},
      // Damage: an extension code (not decoded), a1 left of a0, data that
      // ends within a row. Group 4 keeps what came before and leaves the
      // rest white; Group 3 goes on after the next end-of-line code, against
      // the damaged row.
      {"Group 4 after an invalid code", Kind::kFax4, 16, rowA + v0 + v0 + "0000001 111 " + v0 + v0,
       BlackRows(16, {{{4, 10}}, {{4, 10}}, {}}), true},
      {"Group 4 a1 left of a0", Kind::kFax4, 16, h + "0111 11 " + h + "1011 11 " + v0 + v0 + vertical[0] + v0 + v0,
       BlackRows(16, {{{2, 4}, {8, 10}}, {}, {}}), true},
      {"Group 4 data cut within a row", Kind::kFax4, 16, rowA + v0 + v0, BlackRows(16, {{{4, 10}}, {{4, 10}}, {}}),
       true},
      {"Group 4 no data", Kind::kFax4, 16, "", BlackRows(16, {{}}), true},
      {"Group 3 after an invalid code", Kind::kFax3TwoD, 16,
       eol + "1 " + rowA1D + eol + "0 " + v0 + v0 + "0000001 111 " + v0 + eol + "0 " + v0 + vr1 + v0,
       BlackRows(16, {{{4, 10}}, {{4, 10}}, {{4, 11}}}), true},
  };
  // Each vertical mode against black 4 to 9: a1 is b1 + offset, then black
  // to the reference row's next change.
  for (int offset = -3; offset <= 3; ++offset)
    cases.push_back({"vertical " + std::to_string(offset), Kind::kFax4, 16, rowA + vertical[offset + 3] + v0 + v0,
                     BlackRows(16, {{{4, 10}}, {{static_cast<uint32_t>(4 + offset), 10}}}), false});

  // No display: a warning goes to stderr only.
  const char* display = std::getenv("DISPLAY");
  const std::string savedDisplay = display ? display : "";
  ::unsetenv("DISPLAY");
  ::testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    const Bytes packed = Bits(c.bits);
    const auto outputCount = static_cast<int32_t>(c.expected.size());
    bool damaged = false;
    EXPECT_EQ(Decode(c.kind, false, c.rowWidth, packed, outputCount, &damaged), c.expected) << c.name;
    EXPECT_EQ(damaged, c.damaged) << c.name;
    EXPECT_EQ(Decode(c.kind, true, c.rowWidth, Reversed(packed), outputCount, &damaged), c.expected)
        << c.name << ", fill order 2";
    EXPECT_EQ(damaged, c.damaged) << c.name << ", fill order 2";
  }
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  if (display) ::setenv("DISPLAY", savedDisplay.c_str(), 1);
  EXPECT_NE(warnings.find(std::string("Warning: ") + kFaxDataDamaged + "\n"), std::string::npos);
}

TEST(CCITTDecoder, WarnsOncePerImageOfDamagedStrips) {
  TCCITTFax4Decoder decoder(0, false, 16);
  const Bytes packed = Bits("0000001");
  const char* display = std::getenv("DISPLAY");
  const std::string savedDisplay = display ? display : "";
  ::unsetenv("DISPLAY");
  ::testing::internal::CaptureStderr();
  for (int strip = 0; strip < 3; ++strip) {
    Bytes output(4);
    const uint8_t* source = packed.data();
    uint8_t* dest = output.data();
    decoder.DecodeBlock(source, dest, static_cast<int32_t>(packed.size()), 4);
    EXPECT_TRUE(decoder.DataDamaged());
  }
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  if (display) ::setenv("DISPLAY", savedDisplay.c_str(), 1);
  EXPECT_EQ(warnings, std::string("Warning: ") + kFaxDataDamaged + "\n");
}

// A fax's strips decoded one by one against its reference decode: a pixel
// is black where the reference is dark.
void ExpectFaxDecodes(const std::string& sample,
                      const std::function<std::unique_ptr<TDecoder>(const testing::TiffStrips&)>& makeDecoder) {
  const testing::TiffStrips tiff = testing::ReadTiffStrips(testing::SamplePath("tiff/" + sample));
  const testing::RgbaImage reference = testing::ReadPng(testing::SamplePath("tiff/" + sample + ".ref.png"));
  const uint32_t width = tiff.Field(256), height = tiff.Field(257);
  const uint32_t rowsPerStrip = tiff.Field(278, height);
  ASSERT_EQ(reference.width, static_cast<int>(width));
  ASSERT_EQ(reference.height, static_cast<int>(height));
  ASSERT_FALSE(tiff.strips.empty());
  const size_t rowBytes = (width + 7) / 8;
  const std::unique_ptr<TDecoder> decoder = makeDecoder(tiff);
  size_t wrong = 0;
  for (size_t s = 0; s < tiff.strips.size(); ++s) {
    const uint32_t firstRow = static_cast<uint32_t>(s) * rowsPerStrip;
    const uint32_t rows = std::min(rowsPerStrip, height - firstRow);
    Bytes output(rows * rowBytes);
    const uint8_t* source = tiff.strips[s].data();
    uint8_t* dest = output.data();
    decoder->DecodeBlock(source, dest, static_cast<int32_t>(tiff.strips[s].size()),
                         static_cast<int32_t>(output.size()));
    for (uint32_t y = 0; y < rows; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        const bool black = output[y * rowBytes + x / 8] & (0x80 >> (x % 8));
        const bool dark = reference.pixels[4 * (size_t{firstRow + y} * width + x)] < 128;
        wrong += black != dark;
      }
  }
  EXPECT_EQ(wrong, 0u) << sample;
}

TEST(CCITTDecoder, DecodesRealFaxesAsPeersDo) {
  auto fax3 = [](const testing::TiffStrips& tiff) -> std::unique_ptr<TDecoder> {
    return std::make_unique<TCCITTFax3Decoder>(tiff.Field(292), tiff.Field(266, 1) == 2, false, tiff.Field(256));
  };
  auto modifiedHuffman = [](const testing::TiffStrips& tiff) -> std::unique_ptr<TDecoder> {
    return std::make_unique<TCCITTMHDecoder>(0, tiff.Field(266, 1) == 2, false, tiff.Field(256));
  };
  ExpectFaxDecodes("g3test.tif", fax3);          // fill order 2
  ExpectFaxDecodes("g3aoe_combifax.tif", fax3);  // end-of-line codes with fill bits
  ExpectFaxDecodes("mh_ghostscript.tif", modifiedHuffman);
}

}  // namespace
}  // namespace zembo
